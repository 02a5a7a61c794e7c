#pragma once

#include <algorithm>
#include <filesystem>
#include <vector>

namespace rerovo_vuz::platform {

/// The entries of a folder in the order of their names, as far as they can be read: under /dev, /proc and /sys they
/// come and go while one looks.
inline std::vector<std::filesystem::path> listFolder(const std::filesystem::path& folder)
{
    std::vector<std::filesystem::path> entries;
    std::error_code error;
    for (std::filesystem::directory_iterator entry(folder, error), end; !error && entry != end; entry.increment(error))
        entries.push_back(entry->path());
    std::ranges::sort(entries);
    return entries;
}

} // namespace rerovo_vuz::platform
