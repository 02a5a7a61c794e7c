#pragma once

#include "base/status.h"

#include <optional>

namespace rerovo_vuz::recording {

struct AudioFailure {
    const char* stage;
    Status status;
};

/// How the loop of an audio thread ended. The thread latches a failure only after it has left that loop, because the
/// latch may tear down whatever the loop was using.
using AudioOutcome = std::optional<AudioFailure>;

} // namespace rerovo_vuz::recording
