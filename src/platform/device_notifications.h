#pragma once

#include "base/status.h"
#include "platform/port.h"

#include <functional>
#include <memory>

namespace rerovo_vuz::platform {

enum class DeviceChange { Arrival, Removal };

/// Tells when a capture device is plugged in or pulled out. Any thread.
class DeviceNotifications {
public:
    using Callback = std::function<void(DeviceChange)>;

    /// Destroying it waits for a callback that is running, and no other follows. So the callback must not destroy it.
    class Subscription {
    public:
        virtual ~Subscription() = default;
    };

    virtual ~DeviceNotifications() = default;

    /// `callback` runs on a thread of the adapter's choosing; an arriving device can be opened by then.
    /// A failure leaves `subscription` as it was; its win32Error() is the system's own number.
    virtual Status subscribe(Callback callback, std::unique_ptr<Subscription>& subscription) = 0;
};

Port<DeviceNotifications>& deviceNotifications();

} // namespace rerovo_vuz::platform
