/*
 * Makes the system refuse file access even to root, either by a read-only mount of a folder or by
 * taking capabilities from a thread. Each class records whether its constructor succeeded, and its
 * destructor undoes only what did.
 */
#include "support/refusing_folders.h"

#include <linux/capability.h>
#include <sys/mount.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <utility>

namespace rerovo_vuz::test {
namespace {

/// The rights that let root pass over the modes of files and folders.
constexpr unsigned kFileModeOverrides = 1U << CAP_DAC_OVERRIDE | 1U << CAP_DAC_READ_SEARCH;

/// The system's own call, which acts on the calling thread alone.
bool setEffectiveRights(bool withOverrides)
{
    // A pid of 0 means the calling thread.
    __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
    __user_cap_data_struct rights[_LINUX_CAPABILITY_U32S_3]{};
    if (::syscall(SYS_capget, &header, rights) != 0)
        return false;
    // Only permitted rights can become effective; asking for others would make capset fail. The
    // permitted set is left alone, so the rights can be raised again later.
    if (withOverrides)
        rights[0].effective |= kFileModeOverrides & rights[0].permitted;
    else
        rights[0].effective &= ~kFileModeOverrides;
    return ::syscall(SYS_capset, &header, rights) == 0;
}

} // namespace

ReadOnlyFolder::ReadOnlyFolder(std::string folder)
    : m_folder(std::move(folder))
{
    m_mounted = ::mount(m_folder.c_str(), m_folder.c_str(), nullptr, MS_BIND, nullptr) == 0;
    // A bind mount ignores MS_RDONLY when it is made, so a remount has to set it.
    if (m_mounted && ::mount(nullptr, m_folder.c_str(), nullptr, MS_REMOUNT | MS_BIND | MS_RDONLY, nullptr) != 0) {
        ::umount2(m_folder.c_str(), MNT_DETACH);
        m_mounted = false;
    }
}

ReadOnlyFolder::~ReadOnlyFolder()
{
    if (m_mounted)
        ::umount2(m_folder.c_str(), MNT_DETACH);
}

HeldToFileModes::HeldToFileModes()
    : m_held(setEffectiveRights(false))
{
}

HeldToFileModes::~HeldToFileModes()
{
    if (m_held)
        setEffectiveRights(true);
}

} // namespace rerovo_vuz::test
