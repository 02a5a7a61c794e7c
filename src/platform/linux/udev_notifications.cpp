#include "base/immortal.h"
#include "platform/device_notifications.h"
#include "platform/linux/interruptible_poll.h"
#include "platform/threads.h"

#include <libudev.h>
#include <string_view>
#include <system_error>

namespace rerovo_vuz::platform {
namespace {

struct Unref {
    void operator()(udev* context) const { udev_unref(context); }
    void operator()(udev_monitor* monitor) const { udev_monitor_unref(monitor); }
    void operator()(udev_device* device) const { udev_device_unref(device); }
};

template <class Object>
using UdevPtr = std::unique_ptr<Object, Unref>;

class UdevSubscription final : public DeviceNotifications::Subscription {
public:
    explicit UdevSubscription(DeviceNotifications::Callback callback)
        : m_callback(std::move(callback))
    {
    }

    ~UdevSubscription() override
    {
        m_poll.interrupt();
        if (m_thread.joinable())
            m_thread.join();
    }

    Status start()
    {
        if (!m_poll || !m_context)
            return status::kOutOfMemory;
        // Not the kernel's events: those come before the node has its permissions, and a refusal is never retried.
        m_monitor.reset(udev_monitor_new_from_netlink(m_context.get(), "udev"));
        if (!m_monitor)
            return statusFromErrno(errno);
        int result = udev_monitor_filter_add_match_subsystem_devtype(m_monitor.get(), "video4linux", nullptr);
        if (result >= 0)
            result = udev_monitor_enable_receiving(m_monitor.get());
        if (result < 0)
            return statusFromErrno(-result);

        try {
            m_thread = threads()->start("hot-plug", [this] { run(); });
        } catch (const std::system_error&) {
            return status::kOutOfMemory;
        }
        return status::kOk;
    }

private:
    void run()
    {
        while (m_poll.wait(udev_monitor_get_fd(m_monitor.get())) != 0) {
            if (const UdevPtr<udev_device> device{udev_monitor_receive_device(m_monitor.get())})
                announce(udev_device_get_action(device.get()));
        }
    }

    void announce(const char* actionText) const
    {
        const std::string_view action = actionText ? actionText : "";
        if (action == "add")
            m_callback(DeviceChange::Arrival);
        else if (action == "remove")
            m_callback(DeviceChange::Removal);
    }

    const DeviceNotifications::Callback m_callback;
    InterruptiblePoll m_poll;
    UdevPtr<udev> m_context{udev_new()};
    UdevPtr<udev_monitor> m_monitor;
    std::thread m_thread;
};

class UdevNotifications final : public DeviceNotifications {
public:
    Status subscribe(Callback callback, std::unique_ptr<Subscription>& subscription) override
    {
        auto monitor = std::make_unique<UdevSubscription>(std::move(callback));
        const Status status = monitor->start();
        if (status.succeeded())
            subscription = std::move(monitor);
        return status;
    }
};

} // namespace

Port<DeviceNotifications>& deviceNotifications()
{
    static Immortal<Port<DeviceNotifications>> port(std::make_shared<UdevNotifications>());
    return *port;
}

} // namespace rerovo_vuz::platform
