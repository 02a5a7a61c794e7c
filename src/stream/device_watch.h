#pragma once

#include "platform/device_notifications.h"

#include <QString>

namespace rerovo_vuz {

/// Starts at 1 and rises whenever a stream hears of a capture device that came or went.
quint64 deviceEpoch();

/// One stream's ear for cameras being plugged in and pulled out. Where the system will not tell, it stays silent.
class DeviceWatch {
public:
    /// `onChange` gets the wake reason, on a thread of the system's. The destructor waits for it.
    explicit DeviceWatch(std::function<void(const QString&)> onChange);

private:
    std::unique_ptr<platform::DeviceNotifications::Subscription> m_subscription;
};

} // namespace rerovo_vuz
