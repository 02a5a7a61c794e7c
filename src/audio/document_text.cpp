/*
 * Writes strings and errors as JSON text and reads decimal counters back.
 */
#include "audio/document_text.h"

#include "base/text.h"

#include <charconv>

namespace rerovo_vuz::recording {

JsonText escapeJsonString(std::string_view text)
{
    std::string literal = "\"";
    for (const char character : text) {
        if (character == '"' || character == '\\')
            literal += {'\\', character};
        else if (static_cast<unsigned char>(character) < 0x20)
            literal += formatText("\\u%04x", static_cast<unsigned>(character));
        else
            literal += character;
    }
    return JsonText::raw(literal + '"');
}

JsonText buildCompactErrorJson(std::string_view category, std::string_view code, std::string_view stage,
                               bool recoverable)
{
    return JsonObjectText()
        .add("category", escapeJsonString(category))
        .add("code", escapeJsonString(code))
        .add("stage", escapeJsonString(stage))
        .add("recoverable", recoverable);
}

std::optional<std::uint64_t> parseDecimalUint64(std::string_view text)
{
    std::uint64_t value = 0;
    const char* const begin = text.data();
    const char* const end = begin + text.size();
    const auto [stop, error] = std::from_chars(begin, end, value);
    // from_chars itself refuses an empty text, a sign, a leading space and a value of 2^64 or
    // more. The other tests refuse "12a" and "007", while a lone "0" passes.
    if (error != std::errc() || stop != end || (text.size() > 1 && text.front() == '0'))
        return std::nullopt;
    return value;
}

} // namespace rerovo_vuz::recording
