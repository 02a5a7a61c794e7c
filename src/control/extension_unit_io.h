#pragma once

#include "control/camera_address.h"
#include "control/deadline.h"
#include "platform/extension_units.h"

namespace rerovo_vuz {

/// The size of the extension unit's control. A shorter SET is padded with zeros.
inline constexpr std::size_t kExtensionUnitFrameSize = 32;

struct [[nodiscard]] KsIoResult {
    Status status;
    bool timedOut = false;
    /// The driver has kept this request, or still has an earlier one.
    bool quarantined = false;
    /// Too many requests are outstanding.
    bool capacity = false;
};

/// One GET or SET of a property of the camera's extension unit, whose node it finds by itself. Returns by the deadline
/// plus a short grace, whatever the driver does. Call it inside a camera transaction.
KsIoResult ksExtensionUnitIo(const CameraAddress& camera, platform::UnitProperty property, std::span<std::uint8_t> data,
                             const Deadline& deadline);

} // namespace rerovo_vuz
