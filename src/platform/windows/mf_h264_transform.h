#pragma once

#include "platform/h264_encoders.h"
#include "platform/windows/direct3d.h"

namespace rerovo_vuz::platform {

/// Opens the first of `candidates` that accepts the settings: as a hardware encoder on `adapter`, or as a software
/// one when that is null. When none does, the status is that of the last refusal.
OpenedH264Transform openFirstH264Transform(const Activators& candidates, const GraphicsAdapter* adapter,
                                           const H264Settings& settings);

} // namespace rerovo_vuz::platform
