#pragma once

#include "platform/linux/exclusive_file.h"

#include <optional>
#include <string>

namespace rerovo_vuz::platform {

/// A renaming that never replaces, for file systems that know neither such a renaming nor links: an empty file of
/// ours takes the new name first, so that the renaming replaces only that. One thread.
///
/// An SMB share refuses to rename onto a file that is open, or to remove one. So the placeholder is closed before
/// either, and from then on it is known by what its name read while it was open and still named it.
class NamePlaceholder {
public:
    NamePlaceholder() = default;
    NamePlaceholder(const NamePlaceholder&) = delete;
    NamePlaceholder& operator=(const NamePlaceholder&) = delete;
    /// Removes the placeholder unless renameOnto() has replaced it, and only while `to` still names it.
    ~NamePlaceholder();

    /// Once. status::kAlreadyExists when something has the name.
    Status take(const std::string& to);
    /// After take(). Gives `from` the name. status::kAlreadyExists, with both names left as they are, when the name
    /// has gone to another file since it was taken.
    Status renameOnto(const std::string& from);

private:
    /// Closes the placeholder. False when its name had gone to another file by then.
    bool closeKnowingName();

    std::string m_name;
    FileDescriptor m_file;
    /// What the name read just before the placeholder was closed, while it still named the placeholder.
    std::optional<FileIdentity> m_named;
    bool m_replaced = false;
};

} // namespace rerovo_vuz::platform
