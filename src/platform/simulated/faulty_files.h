/*
 * Forwards file operations to the real implementation and lets hooks step in before stat, remove
 * and rename. Those three go through consult(), and a failed status from the hook is returned in
 * place of the real call, so the disk stays untouched. The remaining operations have no hook and
 * go straight through.
 */
#pragma once

#include "platform/files.h"

#include <functional>

namespace rerovo_vuz::simulation {

/// Each hook runs before the real operation, which takes place unless the hook fails.
struct FileFaults {
    using Hook = std::function<Status(const std::string& path)>;

    Hook beforeStat;
    Hook beforeRemove;
    /// Gets the new name.
    Hook beforeRename;
};

/// The real files, with faults. Any thread.
class FaultyFiles final : public platform::Files {
public:
    void setFaults(FileFaults faults) { m_faults.set(std::move(faults)); }

    Status stat(const std::string& path, std::uint64_t& size) override
    {
        const Status fault = consult(&FileFaults::beforeStat, path);
        return fault.failed() ? fault : m_real->stat(path, size);
    }

    Status identify(const std::string& path, platform::FileIdentity& identity) override
    {
        return m_real->identify(path, identity);
    }

    Status readRegularFile(const std::string& path, std::uint64_t largestBytes, std::string& content) override
    {
        return m_real->readRegularFile(path, largestBytes, content);
    }

    Status checkRegularFile(const std::string& path) override { return m_real->checkRegularFile(path); }

    Status remove(const std::string& path) override
    {
        const Status fault = consult(&FileFaults::beforeRemove, path);
        return fault.failed() ? fault : m_real->remove(path);
    }

    // The hook is asked about the target, so a fault can be aimed at the name a file is about to
    // get.
    Status renameWithoutReplacing(const std::string& from, const std::string& to) override
    {
        const Status fault = consult(&FileFaults::beforeRename, to);
        return fault.failed() ? fault : m_real->renameWithoutReplacing(from, to);
    }

private:
    Status consult(FileFaults::Hook FileFaults::* which, const std::string& path) const
    {
        // Works on its own copy of the hook, so setFaults() can replace the set while this one is
        // still running. An empty hook counts as success.
        const FileFaults::Hook hook = m_faults.get().*which;
        return hook ? hook(path) : status::kOk;
    }

    // Fetched once, at construction. Later calls go to this same object, whatever
    // platform::files() gives by then.
    std::shared_ptr<platform::Files> m_real = platform::files().get();
    Guarded<FileFaults> m_faults;
};

} // namespace rerovo_vuz::simulation
