#pragma once

#include <rerovo_vuz/base/export.h>

#include <cstdarg>
#include <string>

#if defined(__clang__)
#define REROVO_VUZ_PRINTF(formatIndex) __attribute__((format(printf, formatIndex, (formatIndex) + 1)))
#elif defined(__GNUC__)
#define REROVO_VUZ_PRINTF(formatIndex) __attribute__((format(gnu_printf, formatIndex, (formatIndex) + 1)))
#else
#define REROVO_VUZ_PRINTF(formatIndex)
#endif

namespace rerovo_vuz {

/// printf into a string, with a decimal point whatever the user's locale.
/// A format that gives nothing comes back unformatted, so that a broken log line can still be traced.
std::string formatString(const char* format, va_list arguments);

/// formatString for arguments given in place.
REROVO_VUZ_EXPORT std::string formatText(const char* format, ...) REROVO_VUZ_PRINTF(1);

constexpr const char* trueOrFalse(bool value)
{
    return value ? "true" : "false";
}

} // namespace rerovo_vuz
