#pragma once

#include <cstdio>
#include <string>

namespace rerovo_vuz {

/// A line for whoever watches the host's standard output, past the log. Always narrow UTF-8: a stream that has once
/// taken wide text drops narrow text from then on.
inline void writeConsoleLine(const std::string& line)
{
    std::fputs((line + '\n').c_str(), stdout);
    std::fflush(stdout);
}

/// The same for standard error.
inline void writeConsoleError(const std::string& line)
{
    std::fputs((line + '\n').c_str(), stderr);
}

} // namespace rerovo_vuz
