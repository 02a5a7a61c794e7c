#pragma once

#include <concepts>
#include <string>
#include <string_view>

// Compact JSON for documents whose members have a fixed order, which QJsonObject would sort away.

namespace rerovo_vuz {

/// Escapes quotes, backslashes and control characters; all other bytes pass unchanged. Adds no quotes.
std::string escapeJsonString(std::string_view text);

/// One JSON value as text. Converts from strings, Booleans, integers and null.
class JsonText {
public:
    JsonText(std::string_view text);
    JsonText(const std::string& text);
    JsonText(const char* text);
    JsonText(std::nullptr_t);
    template <std::integral Integer>
    JsonText(Integer value)
    {
        if constexpr (std::same_as<Integer, bool>)
            m_text = value ? "true" : "false";
        else
            m_text = std::to_string(value);
    }

    /// Takes text that is JSON already.
    static JsonText raw(std::string json);

    const std::string& text() const { return m_text; }

private:
    JsonText() = default;

    std::string m_text;
};

class JsonObjectText {
public:
    JsonObjectText& add(std::string_view key, const JsonText& value);

    std::string text() const { return '{' + m_members + '}'; }
    operator JsonText() const { return JsonText::raw(text()); }

private:
    std::string m_members;
};

class JsonArrayText {
public:
    JsonArrayText& add(const JsonText& value);

    std::string text() const { return '[' + m_elements + ']'; }
    operator JsonText() const { return JsonText::raw(text()); }

private:
    std::string m_elements;
};

} // namespace rerovo_vuz
