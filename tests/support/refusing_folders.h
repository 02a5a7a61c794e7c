#pragma once

#include <string>

namespace rerovo_vuz::test {

/// A folder that the system refuses to write, made real where the tests run as root: the folder is mounted onto
/// itself read-only until this goes, as a disk that the system made read-only is.
class ReadOnlyFolder {
public:
    explicit ReadOnlyFolder(std::string folder);
    ~ReadOnlyFolder();
    ReadOnlyFolder(const ReadOnlyFolder&) = delete;
    ReadOnlyFolder& operator=(const ReadOnlyFolder&) = delete;

    /// False when the system would not mount it.
    bool isReadOnly() const { return m_mounted; }

private:
    std::string m_folder;
    bool m_mounted = false;
};

/// While this lives, the thread that made it, and every thread that it starts, is held to the modes of files and
/// folders as their owner is. Root is then refused a folder whose mode refuses everyone, as any other user is.
/// Only that thread's own rights change; the process keeps them.
class HeldToFileModes {
public:
    HeldToFileModes();
    ~HeldToFileModes();
    HeldToFileModes(const HeldToFileModes&) = delete;
    HeldToFileModes& operator=(const HeldToFileModes&) = delete;

    /// False when the rights could not be put aside.
    bool isHeld() const { return m_held; }

private:
    bool m_held = false;
};

} // namespace rerovo_vuz::test
