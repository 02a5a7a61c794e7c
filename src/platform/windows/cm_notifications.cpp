/*
 * Reports the arrival and removal of capture devices through the Windows Configuration Manager.
 * Subscribing builds a Registration, which passes its own address to the system as context;
 * notify() gets that address back and forwards the change to the stored callback. Destroying the
 * subscription unregisters it.
 */
#include "base/immortal.h"
#include "platform/device_notifications.h"
#include "platform/windows/win32.h"

#include <cfgmgr32.h>
#include <ks.h>

namespace rerovo_vuz::platform {
namespace {

class Registration final : public DeviceNotifications::Subscription {
public:
    explicit Registration(DeviceNotifications::Callback callback)
        : m_callback(std::move(callback))
    {
    }

    // On failure m_handle stays empty, so the destructor has nothing to unregister.
    CONFIGRET start()
    {
        CM_NOTIFY_FILTER filter{};
        filter.cbSize = sizeof filter;
        filter.FilterType = CM_NOTIFY_FILTER_TYPE_DEVICEINTERFACE;
        filter.u.DeviceInterface.ClassGuid = KSCATEGORY_CAPTURE;

        HCMNOTIFICATION handle = nullptr;
        // The system keeps `this`, so the object must not move; subscribe() puts it on the heap. A
        // notification may come in before m_handle is set, which does no harm as notify() does not
        // use it.
        const CONFIGRET result = CM_Register_Notification(&filter, this, notify, &handle);
        if (result == CR_SUCCESS)
            m_handle.reset(handle);
        return result;
    }

private:
    // Called on a thread of the system's. As unregistering waits for this to return, the callback
    // must not destroy its own subscription.
    static DWORD CALLBACK notify(HCMNOTIFICATION, void* context, CM_NOTIFY_ACTION action, CM_NOTIFY_EVENT_DATA*, DWORD)
    {
        const auto* self = static_cast<const Registration*>(context);
        if (self && action == CM_NOTIFY_ACTION_DEVICEINTERFACEARRIVAL)
            self->m_callback(DeviceChange::Arrival);
        else if (self && action == CM_NOTIFY_ACTION_DEVICEINTERFACEREMOVAL)
            self->m_callback(DeviceChange::Removal);
        return ERROR_SUCCESS;
    }

    const DeviceNotifications::Callback m_callback;
    /// Last, so that it goes first: unregistering waits for a callback that is running.
    std::unique_ptr<std::remove_pointer_t<HCMNOTIFICATION>, ReleaseWith<CM_Unregister_Notification>> m_handle;
};

class ConfigurationManagerNotifications final : public DeviceNotifications {
public:
    Status subscribe(Callback callback, std::unique_ptr<Subscription>& subscription) override
    {
        auto registration = std::make_unique<Registration>(std::move(callback));
        // `subscription` is assigned only after success, so a failure leaves the caller's value as
        // it was.
        if (const CONFIGRET result = registration->start(); result != CR_SUCCESS)
            return Status::fromWin32(result);
        subscription = std::move(registration);
        return status::kOk;
    }
};

} // namespace

Port<DeviceNotifications>& deviceNotifications()
{
    static Immortal<Port<DeviceNotifications>> port(std::make_shared<ConfigurationManagerNotifications>());
    return *port;
}

} // namespace rerovo_vuz::platform
