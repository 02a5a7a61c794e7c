#pragma once

#include "base/json_text.h"

#include <cstdint>
#include <optional>

// What the documents of a multi-audio recording have in common.

namespace rerovo_vuz::recording {

/// A JSON string, quotes included. Unlike our other documents, these spell every control character as \u00xx.
JsonText escapeJsonString(std::string_view text);

JsonText buildCompactErrorJson(std::string_view category, std::string_view code, std::string_view stage,
                               bool recoverable);

/// The counters of these documents are strings, because JSON's numbers stop being exact at 2^53. Only the shortest
/// spelling is taken: digits, and no leading zero.
std::optional<std::uint64_t> parseDecimalUint64(std::string_view text);

} // namespace rerovo_vuz::recording
