#pragma once

#include "audio/input_probe.h"
#include "audio/lane_converter.h"

namespace rerovo_vuz::recording {

/// Captures from the endpoint until `stop`, until the activation is no longer current, or until a failure, which it
/// reports to the session. `probed` is the endpoint as it was when the lane was activated.
/// Throws when there is no memory or no thread to be had.
void captureLane(ActiveLane lane, platform::AudioEndpoint& endpoint, const RecordingAudioInputRecord& probed,
                 const std::stop_token& stop);

} // namespace rerovo_vuz::recording
