#include "camera/busy_clients.h"

#include "base/json_text.h"
#include "base/logging.h"
#include "platform/camera_users.h"

#include <QString>

#include <algorithm>
#include <set>

namespace rerovo_vuz {
namespace {

using platform::ProcessSnapshotEntry;
using platform::WebcamConsentEntry;

constexpr std::size_t kMostBusyClients = 8;
constexpr long long kLogIntervalMs = 2000;

struct BusyClient {
    std::uint32_t pid;
    std::string name;
};

int compareIgnoringCase(const std::string& first, const std::string& second)
{
    // Upper case, as Windows compares: it decides where an underscore sorts.
    return QString::fromStdString(first).toUpper().compare(QString::fromStdString(second).toUpper());
}

bool belongsTo(const ProcessSnapshotEntry& process, const WebcamConsentEntry& application)
{
    const std::string& name =
        application.kind == WebcamConsentEntry::Kind::Package ? process.packageFamilyName : process.imagePath;
    return !application.name.empty() && compareIgnoringCase(name, application.name) == 0;
}

bool busyClientLess(const BusyClient& first, const BusyClient& second)
{
    const int order = compareIgnoringCase(first.name, second.name);
    return order != 0 ? order < 0 : first.pid < second.pid;
}

std::vector<BusyClient> matchBusyClients(const std::vector<WebcamConsentEntry>& applications,
                                         const std::vector<ProcessSnapshotEntry>& processes, std::uint32_t ownPid)
{
    std::vector<BusyClient> clients;
    std::set<std::uint32_t> settled{0, ownPid};
    for (const ProcessSnapshotEntry& process : processes) {
        // A name that is not text would spoil the whole document.
        const bool named = !process.exeName.empty() && QByteArrayView(process.exeName).isValidUtf8();
        const auto runs = [&](const WebcamConsentEntry& application) { return belongsTo(process, application); };
        if (named && std::ranges::any_of(applications, runs) && settled.insert(process.pid).second)
            clients.push_back({process.pid, process.exeName});
    }
    std::ranges::sort(clients, busyClientLess);
    clients.resize(std::min(clients.size(), kMostBusyClients));
    return clients;
}

std::string writeBusyClientsJson(const std::vector<BusyClient>& clients)
{
    JsonArrayText array;
    for (const BusyClient& client : clients)
        array.add(JsonObjectText().add("pid", client.pid).add("name", client.name));
    return array.text();
}

} // namespace

std::string cameraBusyClientsJson()
{
    const auto users = platform::cameraUsers().get();
    const std::vector<WebcamConsentEntry> applications = users->applicationsInUse();
    if (applications.empty())
        return writeBusyClientsJson({});

    const auto clients = matchBusyClients(applications, users->snapshotProcesses(), users->ownProcessId());
    logThrottled("windows.camera_busy_clients", kLogIntervalMs, LogLevel::Info,
                 "Windows camera busy client candidates: matched_processes=%zu", clients.size());
    return writeBusyClientsJson(clients);
}

} // namespace rerovo_vuz
