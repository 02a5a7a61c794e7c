#pragma once

#include "platform/port.h"

#include <cstdint>
#include <string>
#include <vector>

namespace rerovo_vuz::platform {

/// An application that is using some camera now.
struct WebcamConsentEntry {
    enum class Kind { Executable = 0, Package = 1 };

    Kind kind = Kind::Executable;
    /// The executable's full path, or the package's family name.
    std::string name;
};

struct ProcessSnapshotEntry {
    std::uint32_t pid = 0;
    /// Without its folder.
    std::string exeName;
    std::string imagePath;
    std::string packageFamilyName;
};

/// Finds out who has the camera. What cannot be read is left out. All texts are UTF-8. Any thread.
class CameraUsers {
public:
    virtual ~CameraUsers() = default;

    virtual std::vector<WebcamConsentEntry> applicationsInUse() = 0;
    /// May leave out processes that are known to use no camera.
    virtual std::vector<ProcessSnapshotEntry> snapshotProcesses() = 0;
    virtual std::uint32_t ownProcessId() = 0;
};

Port<CameraUsers>& cameraUsers();

} // namespace rerovo_vuz::platform
