#pragma once

#include <string>

namespace rerovo_vuz::recording {

/// The machine's microphones as seen from one camera, as a JSON document of schema 1 or 2. Its revision rises
/// whenever the list differs from the one that was last given for this camera, in either schema.
///
/// Any thread: the system is asked on a thread of its own, which leaves the caller's apartment alone.
/// Throws std::invalid_argument for another schema, and std::system_error when there is no thread to be had.
std::string queryAudioInputInventory(const std::string& cameraId, int schema);

} // namespace rerovo_vuz::recording
