#include "base/text.h"

#include <clocale>
#include <cstdio>

namespace rerovo_vuz {
namespace {

/// Qt adopts the user's locale on Unix, where "%f" may then print a comma.
class ClassicNumbers {
#ifdef LC_NUMERIC_MASK
public:
    ClassicNumbers() = default;
    ClassicNumbers(const ClassicNumbers&) = delete;
    ClassicNumbers& operator=(const ClassicNumbers&) = delete;
    ~ClassicNumbers() { uselocale(m_previous); }

private:
    static locale_t classic()
    {
        static const locale_t locale = newlocale(LC_NUMERIC_MASK, "C", nullptr);
        return locale;
    }

    locale_t m_previous = uselocale(classic());
#endif
};

} // namespace

std::string formatString(const char* format, va_list arguments)
{
    if (!format)
        return {};

    [[maybe_unused]] const ClassicNumbers classicNumbers;
    va_list measured;
    va_copy(measured, arguments);
    const int length = std::vsnprintf(nullptr, 0, format, measured);
    va_end(measured);
    if (length <= 0)
        return format;

    std::string text(static_cast<std::size_t>(length), '\0');
    std::vsnprintf(text.data(), text.size() + 1, format, arguments);
    return text;
}

std::string formatText(const char* format, ...)
{
    va_list arguments;
    va_start(arguments, format);
    std::string text = formatString(format, arguments);
    va_end(arguments);
    return text;
}

} // namespace rerovo_vuz
