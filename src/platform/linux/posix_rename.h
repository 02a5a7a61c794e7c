#pragma once

#include "platform/linux/exclusive_file.h"

#include <string>

namespace rerovo_vuz::platform {

/// A renaming that never replaces, for file systems that know neither such a renaming nor links: an empty file of
/// ours takes the new name first, so that the renaming replaces only that. One thread.
class NamePlaceholder {
public:
    NamePlaceholder() = default;
    NamePlaceholder(const NamePlaceholder&) = delete;
    NamePlaceholder& operator=(const NamePlaceholder&) = delete;
    /// Removes the placeholder unless renameOnto() has replaced it, and only while `to` still names it.
    ~NamePlaceholder();

    /// status::kAlreadyExists when something has the name.
    Status take(const std::string& to);
    /// After take(). Gives `from` the name. status::kAlreadyExists, with both names left as they are, when the name
    /// has gone to another file since it was taken.
    Status renameOnto(const std::string& from);

private:
    std::string m_name;
    FileDescriptor m_file;
};

} // namespace rerovo_vuz::platform
