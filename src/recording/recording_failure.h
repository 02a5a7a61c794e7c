#pragma once

#include "base/status.h"

#include <optional>
#include <string>
#include <string_view>

namespace rerovo_vuz {

/// Where a recording failed, and with which status if the platform gave one.
struct RecordingFailure {
    const char* stage = "";
    Status status;
};

/// A failure as the host is told of it, with the system's code behind it when there is one: the text is for people,
/// and the code for the tables that callers read.
struct FailureText {
    std::string text;
    Status status;
};

/// Empty when the step succeeded.
using StepOutcome = std::optional<FailureText>;

/// The text that `recordingFailed` carries.
std::string formatRecordingFailure(std::string_view stage, Status status = status::kOk);

/// What the user is told about a stage.
std::string_view recordingFailureMessage(std::string_view stage);

/// The error code that the first failure gives to an audio session.
const char* sessionErrorCode(std::string_view stage, Status status);

/// The error code that a failed start gives to an audio session.
const char* startErrorCode(Status status);

} // namespace rerovo_vuz
