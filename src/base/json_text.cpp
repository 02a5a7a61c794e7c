#include "base/json_text.h"

#include "base/text.h"

namespace rerovo_vuz {

std::string escapeJsonString(std::string_view text)
{
    constexpr std::string_view kSpecial = "\"\\\b\t\n\f\r";
    constexpr std::string_view kEscapes = "\"\\btnfr";

    std::string escaped;
    escaped.reserve(text.size());
    for (const char character : text) {
        if (const auto index = kSpecial.find(character); index != std::string_view::npos)
            escaped += {'\\', kEscapes[index]};
        else if (static_cast<unsigned char>(character) < 0x20)
            escaped += formatText("\\u%04X", static_cast<unsigned>(character));
        else
            escaped += character;
    }
    return escaped;
}

JsonText::JsonText(std::string_view text)
    : m_text('"' + escapeJsonString(text) + '"')
{
}

JsonText::JsonText(const std::string& text)
    : JsonText(std::string_view(text))
{
}

JsonText::JsonText(const char* text)
    : JsonText(std::string_view(text))
{
}

JsonText::JsonText(std::nullptr_t)
    : m_text("null")
{
}

JsonText JsonText::raw(std::string json)
{
    JsonText value;
    value.m_text = std::move(json);
    return value;
}

JsonObjectText& JsonObjectText::add(std::string_view key, const JsonText& value)
{
    if (!m_members.empty())
        m_members += ',';
    m_members += JsonText(key).text() + ':' + value.text();
    return *this;
}

JsonArrayText& JsonArrayText::add(const JsonText& value)
{
    if (!m_elements.empty())
        m_elements += ',';
    m_elements += value.text();
    return *this;
}

} // namespace rerovo_vuz
