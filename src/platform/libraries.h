#pragma once

#include "platform/port.h"

#include <cstdint>
#include <memory>
#include <string>

namespace rerovo_vuz::platform {

/// A failure in the system's own terms, for people to read.
struct SystemError {
    std::uint32_t code = 0;
    std::string message;
};

/// A shared library that was opened at run time. Destroying it closes the library.
class Library {
public:
    virtual ~Library() = default;

    /// Null when there is no such export.
    virtual void* resolve(const char* name) const = 0;

    /// Leaves the code in memory until the process ends, whatever becomes of this object.
    virtual void pin() = 0;
};

/// Where a library's own dependencies are looked for, on a system that leaves the choice to whoever opens it.
enum class DependencySearch {
    Usual,
    /// Beside the library first, and never along PATH, where other programs keep other versions of them.
    BesideTheLibrary,
};

/// Finds and opens shared libraries. Paths are UTF-8. Any thread.
class Libraries {
public:
    virtual ~Libraries() = default;

    /// The folder of the file that holds this library's code. Empty on failure.
    virtual std::string moduleDirectory(SystemError& error) = 0;

    /// A name without a folder is looked for where the system keeps its libraries. Null on failure.
    virtual std::unique_ptr<Library> open(const std::string& path, DependencySearch search, SystemError& error) = 0;

    /// Names a folder in which libraries opened from now on find their dependencies. Nothing where each library
    /// carries its own search path.
    virtual void setDependencyDirectory(const std::string& directory) = 0;
};

Port<Libraries>& libraries();

} // namespace rerovo_vuz::platform
