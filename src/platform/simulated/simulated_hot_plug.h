#pragma once

#include "platform/device_notifications.h"

#include <vector>

namespace rerovo_vuz::simulation {

/// Hot-plug news that the simulation makes itself. Any thread.
class SimulatedHotPlug {
public:
    std::unique_ptr<platform::DeviceNotifications::Subscription> subscribe(platform::DeviceNotifications::Callback);
    /// Calls the subscribers on this thread.
    void announce(platform::DeviceChange change);

private:
    /// Its lock is what makes the end of a subscription wait for a call.
    using Listener = Guarded<platform::DeviceNotifications::Callback>;
    class Subscription;

    Guarded<std::vector<std::weak_ptr<Listener>>> m_listeners;
};

} // namespace rerovo_vuz::simulation
