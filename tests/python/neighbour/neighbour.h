#pragma once

// Another module's binding, in the same process as ours: the tests check that it converts text as it would alone.

#include <string>

inline std::string echo(const std::string& text)
{
    return text;
}
