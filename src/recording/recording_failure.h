#pragma once

#include "base/status.h"

#include <string>
#include <string_view>

namespace rerovo_vuz {

/// Where a recording failed, and with which status if the platform gave one.
struct RecordingFailure {
    const char* stage = "";
    Status status;
};

/// The text that `recordingFailed` carries.
std::string formatRecordingFailure(std::string_view stage, Status status = status::kOk);

/// What the user is told about a stage.
std::string_view recordingFailureMessage(std::string_view stage);

/// The error code that the first failure gives to an audio session.
const char* sessionErrorCode(std::string_view stage, Status status);

} // namespace rerovo_vuz
