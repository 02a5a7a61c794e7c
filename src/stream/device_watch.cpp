/*
 * Turns the system's capture-device notifications into a process-wide count and a wake reason for
 * the subscribed stream.
 */
#include "stream/device_watch.h"

#include "base/logging.h"

#include <atomic>

namespace rerovo_vuz {
namespace {

// Shared by all watches: one arrival heard by two streams raises it by 2.
std::atomic<quint64> epoch{1};

} // namespace

quint64 deviceEpoch()
{
    return epoch;
}

DeviceWatch::DeviceWatch(std::function<void(const QString&)> onChange)
{
    const auto cameraDeviceNotificationCallback = [onChange = std::move(onChange)](platform::DeviceChange change) {
        // Raised first, so that onChange already reads the new epoch.
        ++epoch;
        onChange(change == platform::DeviceChange::Arrival ? "windows_capture_device_arrival"
                                                           : "windows_capture_device_removal");
    };
    const Status status = platform::deviceNotifications()->subscribe(cameraDeviceNotificationCallback, m_subscription);
    if (status.failed()) {
        logFormat(LogLevel::Warning, "Failed to register Windows capture-device notification: CONFIGRET=0x%x",
                  status.win32Error());
    }
}

} // namespace rerovo_vuz
