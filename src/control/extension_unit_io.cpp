#include "control/extension_unit_io.h"

#include "base/logging.h"
#include "control/io_quarantine.h"

#include <QtEndian>

namespace rerovo_vuz {
namespace {

using platform::Bytes;

constexpr std::size_t kTopologyHeaderSize = 8;
constexpr std::size_t kNodeSize = 16;
constexpr std::size_t kMostNodes = 64;
constexpr auto kCancellationGrace = 100ms;

constexpr Status kInvalidData = Status::fromWin32(13);
constexpr Status kInsufficientBuffer = Status::fromWin32(122);
constexpr KsIoResult kTimedOut{.status = status::kTimeout, .timedOut = true};

Status findExtensionUnitNode(std::span<const std::uint8_t> topology, std::uint32_t& nodeId)
{
    if (topology.size() < kTopologyHeaderSize)
        return kInvalidData;
    const auto size = qFromLittleEndian<quint32>(topology.data());
    const auto count = qFromLittleEndian<quint32>(topology.data() + 4);
    if (size > topology.size() || count > kMostNodes || kTopologyHeaderSize + kNodeSize * count > size)
        return kInvalidData;

    for (nodeId = 0; nodeId < count; ++nodeId) {
        const auto type = topology.subspan(kTopologyHeaderSize + kNodeSize * nodeId, kNodeSize);
        if (std::ranges::equal(type, platform::guidBytes(platform::kDeviceSpecificNode)))
            return status::kOk;
    }
    return status::kElementNotFound;
}

/// The requests of one admission, on a device that is opened for them alone.
class Transfer {
public:
    Transfer(std::unique_ptr<KsIoAdmission> admission, const Deadline& deadline)
        : m_io{.admission = std::move(admission)}
        , m_deadline(deadline)
    {
    }

    /// Sends `data`, and leaves the reply there.
    KsIoResult run(platform::UnitProperty property, Bytes& data)
    {
        if (const KsIoResult result = open(); result.status.failed())
            return result;

        Bytes topology;
        const auto askForTopology = [&] {
            return m_io.device->submitTopologyQuery(kTopologyHeaderSize + kNodeSize * kMostNodes, m_io.request);
        };
        if (const KsIoResult result = send(askForTopology, topology); result.status.failed())
            return result;
        if (const Status status = findExtensionUnitNode(topology, property.nodeId); status.failed())
            return {status};

        return send([&] { return m_io.device->submitProperty(property, data, m_io.request); }, data);
    }

private:
    KsIoResult open()
    {
        const std::string& link = m_io.admission->camera().symbolicLink;
        if (link.empty())
            return {status::kPathNotFound};
        if (m_deadline.hasPassed())
            return kTimedOut;
        return {platform::extensionUnits()->open(link, m_io.device)};
    }

    KsIoResult send(const std::function<Status()>& submit, Bytes& reply)
    {
        if (m_deadline.hasPassed())
            return kTimedOut;
        m_io.startedAt = steadyClock().now();
        if (const Status status = submit(); status.failed())
            return {status};
        if (const Status status = m_io.request->wait(m_deadline.remaining()); status.failed())
            return quarantineKsIo(status);
        return {m_io.request->result(reply)};
    }

    KsIoResult quarantineKsIo(Status waitError)
    {
        m_io.request->cancel();
        const Status grace = m_io.request->wait(kCancellationGrace);
        if (grace.failed()) {
            // As a Windows wait answers: timed out, or failed.
            const unsigned cancellationWait = grace == status::kTimeout ? 258 : 0xFFFFFFFF;
            const CameraAddress camera = m_io.admission->camera();
            logFormat(LogLevel::Warning,
                      "[CameraControl] KS I/O quarantined camera_id=%s backend_instance_id=%llu wait_error=%u "
                      "cancellation_wait=%u grace_ms=%lld",
                      camera.cameraId.c_str(), camera.instanceId, waitError.win32Error(), cancellationWait,
                      toMilliseconds(kCancellationGrace));
            KsIoQuarantine::instance().quarantine(std::move(m_io));
        }
        return {.status = waitError, .timedOut = waitError == status::kTimeout, .quarantined = grace.failed()};
    }

    KsIoRequest m_io;
    const Deadline& m_deadline;
};

} // namespace

KsIoResult ksExtensionUnitIo(const CameraAddress& camera, platform::UnitProperty property, std::span<std::uint8_t> data,
                             const Deadline& deadline)
{
    if (data.empty() || data.size() > kExtensionUnitFrameSize)
        return {status::kInvalidArgument};
    if (deadline.hasPassed())
        return kTimedOut;

    using enum KsIoAdmission::Result;
    auto admission = std::make_unique<KsIoAdmission>(camera, std::min(deadline.remaining(), kLongestLockWait));
    if (admission->result() != Admitted) {
        return {.status = admission->reportKsIoAdmissionFailure(),
                .quarantined = admission->result() == BackendQuarantined,
                .capacity = admission->result() == NoCapacity};
    }

    Bytes frame(kExtensionUnitFrameSize);
    if (property.isSet())
        std::ranges::copy(data, frame.begin());
    const KsIoResult result = Transfer(std::move(admission), deadline).run(property, frame);
    if (result.status.failed() || !property.isGet())
        return result;
    if (frame.size() < data.size())
        return {kInsufficientBuffer};
    std::copy_n(frame.begin(), data.size(), data.begin());
    return result;
}

} // namespace rerovo_vuz
