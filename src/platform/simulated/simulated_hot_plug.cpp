/*
 * Passes arrivals and removals on to subscribers. The list holds listeners weakly and the
 * subscription owns its listener, so dropping the subscription is enough to end it.
 */
#include "platform/simulated/simulated_hot_plug.h"

namespace rerovo_vuz::simulation {

using platform::DeviceNotifications;

class SimulatedHotPlug::Subscription final : public DeviceNotifications::Subscription {
public:
    explicit Subscription(std::shared_ptr<Listener> listener)
        : m_listener(std::move(listener))
    {
    }
    // announce() may own the listener for a moment too, so releasing the pointer alone would not
    // stop a call.
    ~Subscription() override { m_listener->set({}); }

private:
    std::shared_ptr<Listener> m_listener;
};

std::unique_ptr<DeviceNotifications::Subscription> SimulatedHotPlug::subscribe(DeviceNotifications::Callback callback)
{
    auto listener = std::make_shared<Listener>(std::move(callback));
    m_listeners.with([&](auto& listeners) {
        // Ended subscriptions leave expired entries behind, which are cleared out here.
        std::erase_if(listeners, std::mem_fn(&std::weak_ptr<Listener>::expired));
        listeners.push_back(listener);
    });
    return std::make_unique<Subscription>(std::move(listener));
}

void SimulatedHotPlug::announce(platform::DeviceChange change)
{
    for (const std::weak_ptr<Listener>& each : m_listeners.get()) {
        if (const auto listener = each.lock()) {
            listener->with([&](const DeviceNotifications::Callback& callback) {
                // Empty if the subscription ended after the listener was locked; calling it would
                // throw.
                if (callback)
                    callback(change);
            });
        }
    }
}

} // namespace rerovo_vuz::simulation
