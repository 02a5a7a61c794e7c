#pragma once

#include <QString>

#include <string>
#include <string_view>

// Graphics drivers do not fail on request, so tests name the step that should. GUI thread.

namespace rerovo_vuz {

/// Makes the step that reports `reason` fail until another is named. Empty for none.
void injectGraphicsFault(std::string reason);
bool isGraphicsFaultInjected(std::string_view reason);

/// False, with `failure` left in `reason`, when the step did not succeed or was told to fail.
bool checkGraphicsStep(bool succeeded, const char* failure, QString& reason);

} // namespace rerovo_vuz
