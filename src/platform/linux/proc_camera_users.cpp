/*
 * Finds the processes that hold a camera by walking /proc and reading where the links in each
 * process's fd folder point. snapshotProcesses() does the search, and applicationsInUse() reduces
 * its result to the paths of the executables. Nothing is cached, so each call walks /proc again.
 */
#include "base/immortal.h"
#include "platform/camera_users.h"
#include "platform/linux/folder_listing.h"

#include <charconv>
#include <unistd.h>

namespace rerovo_vuz::platform {
namespace {

namespace fs = std::filesystem;

/// Empty when the process has gone, or belongs to another user.
fs::path targetOf(const fs::path& link)
{
    std::error_code error;
    return fs::read_symlink(link, error);
}

bool holdsCamera(const fs::path& process)
{
    // The prefix matches every numbered node, such as /dev/video0 and /dev/video12.
    return std::ranges::any_of(listFolder(process / "fd"), [](const fs::path& descriptor) {
        return targetOf(descriptor).native().starts_with("/dev/video");
    });
}

class ProcCameraUsers final : public CameraUsers {
public:
    std::vector<WebcamConsentEntry> applicationsInUse() override
    {
        std::vector<WebcamConsentEntry> applications;
        for (const ProcessSnapshotEntry& process : snapshotProcesses())
            applications.push_back({WebcamConsentEntry::Kind::Executable, process.imagePath});
        return applications;
    }

    /// Only those that hold a camera, so that one Python script does not bring all the others under suspicion.
    std::vector<ProcessSnapshotEntry> snapshotProcesses() override
    {
        std::vector<ProcessSnapshotEntry> processes;
        for (const fs::path& process : listFolder("/proc")) {
            const std::string number = process.filename();
            std::uint32_t pid = 0;
            // Only process folders begin with a digit: "1234" gives 1234, while "meminfo" leaves
            // pid at 0 and is skipped before its descriptors are looked at.
            std::from_chars(number.data(), number.data() + number.size(), pid);
            if (pid != 0 && holdsCamera(process)) {
                // A process that ends after the check above is still listed, with an empty name
                // and path.
                const fs::path executable = targetOf(process / "exe");
                processes.push_back({pid, executable.filename(), executable});
            }
        }
        return processes;
    }

    std::uint32_t ownProcessId() override { return static_cast<std::uint32_t>(getpid()); }
};

} // namespace

Port<CameraUsers>& cameraUsers()
{
    static Immortal<Port<CameraUsers>> port(std::make_shared<ProcCameraUsers>());
    return *port;
}

} // namespace rerovo_vuz::platform
