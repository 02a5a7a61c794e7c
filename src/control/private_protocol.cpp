/*
 * Speaks a small request-and-reply protocol with the camera through its extension unit. Each
 * public query or write builds a Conversation, which starts the deadline, takes the camera's
 * transaction lock and keeps it until the result is made. A query sets a two-byte request, gets
 * the reply, checks it against the opcode's row in the table and may try again; a write is a
 * single transfer. Failures come back as a status with stage and code, and the roll query and
 * setData() boil these down to a sample or a bool.
 */
#include "control/private_protocol.h"

#include "base/logging.h"
#include "control/extension_unit_io.h"
#include "control/transaction_lock.h"

namespace rerovo_vuz {
namespace {

using enum PrivateProtocolStatus;
using platform::Bytes;
using platform::UnitProperty;

constexpr platform::Guid kPropertySet{0xDC953F0F, 0x3226, 0x4E4C, {0x92, 0xC9, 0xA0, 0x47, 0x82, 0xF4, 0x3B, 0xC8}};
constexpr int kSelector = 9;
constexpr int kUnitId = 8;
constexpr std::uint8_t kFrameStart = 0x01;
constexpr std::size_t kReplyHeaderSize = 3;

constexpr std::uint8_t kPanTiltOpcode = 1;
/// A query for this one goes on until its deadline, whatever goes wrong.
constexpr std::uint8_t kPersistentOpcode = 17;
constexpr std::uint8_t kRollOpcode = 21;

// Counted over the whole query, with transport failures in between not resetting it.
constexpr int kMostValidationFailures = 3;
constexpr auto kRollTimeout = 1000ms;
constexpr auto kWriteTimeout = 2000ms;
constexpr long long kWarningIntervalMs = 2000;

/// The ids of a camera built on the Linux USB gadget driver, and those of the family that the build names.
constexpr platform::UsbIds kOrientationCapableModels[] = {{0x1D6B, 0x0104}, REROVO_VUZ_ORIENTATION_MODELS};

// What a reply to one opcode must look like. The payload bounds apply to the length byte of the
// reply; replySize is the number of bytes asked for, which may exceed what the payload fills:
// opcode 21 asks for 7 and uses 3 + 2.
struct QueryShape {
    std::uint8_t opcode;
    std::size_t leastPayload;
    std::size_t mostPayload;
    std::size_t replySize;
};

constexpr QueryShape kPrivateProtocolOpcodeTable[] = {
    {4, 1, 1, 4},  {5, 4, 4, 7},    {9, 14, 14, 17}, {10, 4, 4, 7}, {13, 5, 5, 8}, {14, 1, 1, 4},
    {17, 1, 1, 4}, {19, 0, 21, 24}, {20, 1, 1, 4},   {21, 2, 2, 7}, {22, 1, 1, 4},
};

/// Null for a good reply.
const char* flawOf(const Bytes& reply, const QueryShape& shape)
{
    // Comes first, because the tests after it read the three header bytes.
    if (reply.size() < kReplyHeaderSize)
        return "short_header";
    if (reply[0] != kFrameStart)
        return "invalid_header";
    if (reply[1] != shape.opcode)
        return "opcode_mismatch";
    if (reply[2] < shape.leastPayload || reply[2] > shape.mostPayload)
        return "payload_length_mismatch";
    // The length byte is the camera's own claim and has to fit what is there before ask() copies
    // that much: a length of 21 needs 24 bytes.
    if (reply.size() < kReplyHeaderSize + reply[2])
        return "short_payload";
    return nullptr;
}

/// One query or write, from its first instant to its result.
class Conversation {
public:
    Conversation(const CameraAddress& camera, std::chrono::milliseconds timeout)
        : m_camera(camera)
        , m_deadline(timeout)
    {
    }

    PrivateProtocolResult result(PrivateProtocolStatus status, std::string stage = {}, std::string code = {}) const
    {
        return {status, std::move(stage), std::move(code), m_deadline.elapsedMs()};
    }

    PrivateProtocolResult query(const QueryShape& shape)
    {
        // Taken once for all attempts, so no other transaction on this camera gets between a
        // request and its reply.
        if (auto locked = lock(formatText("private_query opcode=%d", shape.opcode)); !locked.ok())
            return locked;

        const bool persistent = shape.opcode == kPersistentOpcode;
        int validationFailures = 0;
        for (m_attempt = 1; !m_deadline.hasPassed(); ++m_attempt) {
            PrivateProtocolResult answer = ask(shape);
            // The first and second flawed replies are tried again, the third is returned. Only the
            // persistent opcode is retried after a transport failure. Success, a coordination
            // failure and a passed deadline end any query at once.
            const bool worthAnotherTry =
                (answer.status == Transport && persistent)
                || (answer.status == Validation && (++validationFailures < kMostValidationFailures || persistent));
            if (!worthAnotherTry)
                return answer;
        }
        return result(DeadlineExceeded, "backend", "deadline_exceeded");
    }

    PrivateProtocolResult write(Bytes& data, int selector)
    {
        if (auto locked = lock("private_write"); !locked.ok())
            return locked;
        return transfer(selector, UnitProperty::kSet, data);
    }

private:
    // Waiting for the lock uses up the same deadline as the transfers. When the lock throws, the
    // clock decides: with time left it is a coordination failure, otherwise a passed deadline. A
    // deadline already over skips the attempt.
    PrivateProtocolResult lock(const std::string& operation)
    {
        try {
            if (!m_deadline.hasPassed()) {
                m_lock.emplace(m_camera.cameraId, m_deadline.remaining(),
                               operation + " backend_instance=" + std::to_string(m_camera.instanceId));
                return result(Ok);
            }
        } catch (const std::exception&) {
            if (!m_deadline.hasPassed())
                return result(Coordination, "backend", "transaction_lock_timeout");
        }
        return result(DeadlineExceeded, "backend", "deadline_exceeded");
    }

    PrivateProtocolResult ask(const QueryShape& shape)
    {
        Bytes request{kFrameStart, shape.opcode};
        Bytes reply(shape.replySize);
        PrivateProtocolResult outcome = transfer(kSelector, UnitProperty::kSet, request);
        // A failed request is not followed by a read, so the stage stays "set".
        if (outcome.ok())
            outcome = transfer(kSelector, UnitProperty::kGet, reply);
        if (outcome.status == Transport)
            warnOfTransport(shape.opcode, outcome.stage);
        if (!outcome.ok())
            return outcome;

        if (const char* flaw = flawOf(reply, shape)) {
            warnOfValidation(shape.opcode, flaw);
            return result(Validation, "validation", flaw);
        }
        // flawOf() has made sure of this range. Bytes beyond the stated length are dropped: of a
        // 7-byte roll reply with length 2, bytes 3 and 4 are kept.
        outcome.payload.assign(reply.begin() + kReplyHeaderSize, reply.begin() + kReplyHeaderSize + reply[2]);
        return outcome;
    }

    PrivateProtocolResult transfer(int selector, std::uint32_t flags, Bytes& data)
    {
        const UnitProperty property{kPropertySet, static_cast<std::uint32_t>(selector), flags};
        const std::string stage = property.isSet() ? "set" : "get";
        const KsIoResult io = ksExtensionUnitIo(m_camera, property, data, m_deadline);
        // Kept for the warning, as the result carries no platform status.
        m_lastStatus = io.status;

        if (io.capacity)
            return result(Coordination, "backend", "quarantine_capacity");
        // Tested before quarantine alone, since a call can be both late and quarantined and is
        // then reported as late.
        if (io.timedOut)
            return result(DeadlineExceeded, stage, io.quarantined ? "deadline_quarantined" : "deadline_exceeded");
        if (io.quarantined)
            return result(Coordination, "backend", "backend_quarantined");
        if (io.status.failed())
            return result(Transport, stage, "ks_property_" + stage + "_failed");
        return result(Ok);
    }

    void warnOfTransport(int opcode, const std::string& stage) const
    {
        logThrottled(formatText("win.private_protocol.%s_transport.%d", stage.c_str(), opcode), kWarningIntervalMs,
                     LogLevel::Warning,
                     "[PrivateProtocol] transport failed camera_id=%s opcode=0x%02x stage=%s attempt=%llu hr=0x%08x "
                     "elapsed_ms=%lld",
                     m_camera.cameraId.c_str(), opcode, stage.c_str(), m_attempt, m_lastStatus.code(),
                     m_deadline.elapsedMs());
    }

    void warnOfValidation(int opcode, const char* flaw) const
    {
        logThrottled(formatText("win.private_protocol.validation.%d", opcode), kWarningIntervalMs, LogLevel::Warning,
                     "[PrivateProtocol] validation failed camera_id=%s opcode=0x%02x attempt=%llu reason=%s "
                     "elapsed_ms=%lld",
                     m_camera.cameraId.c_str(), opcode, m_attempt, flaw, m_deadline.elapsedMs());
    }

    // Refers to the PrivateProtocol's own address, so a Conversation must not outlive the call
    // that made it.
    const CameraAddress& m_camera;
    const Deadline m_deadline;
    // Optional because it is taken after construction. The destructor of the Conversation gives it
    // back.
    std::optional<CameraUvcTransactionLock> m_lock;
    unsigned long long m_attempt = 1;
    Status m_lastStatus;
};

} // namespace

PrivateProtocol::PrivateProtocol(CameraAddress camera)
    : m_camera(std::move(camera))
{
}

PrivateProtocolResult PrivateProtocol::queryPrivateProtocol(std::uint32_t opcode,
                                                            std::chrono::milliseconds timeout) const
{
    // Made before the opcode is checked, so that a refusal carries its elapsed time as well.
    Conversation conversation(m_camera, timeout);
    // Compared at full width: 260 is refused and not mistaken for 4, its low byte.
    const auto shape = std::ranges::find(kPrivateProtocolOpcodeTable, opcode, &QueryShape::opcode);
    if (shape == std::end(kPrivateProtocolOpcodeTable))
        return conversation.result(Validation, "validation", "unsupported_opcode");
    return conversation.query(*shape);
}

PrivateProtocolResult PrivateProtocol::writePrivateProtocol(Bytes data, int selector,
                                                            std::chrono::milliseconds timeout) const
{
    Conversation conversation(m_camera, timeout);
    // Refused before the lock is taken, so a malformed request never holds up the camera.
    if (data.empty() || data.size() > kExtensionUnitFrameSize || selector <= 0)
        return conversation.result(Validation, "validation", "invalid_request");
    return conversation.write(data, selector);
}

bool PrivateProtocol::setData(std::uint64_t value, int length, int selector, int unitId) const
{
    // The upper bound of 8 also keeps the shift below at 56 bits or less.
    if (length < 1 || length > static_cast<int>(sizeof value)) {
        logFormat(LogLevel::Debug, "[CameraControl] invalid setData length=%d selector=%d unitId=%d", length, selector,
                  unitId);
        return false;
    }

    Bytes data;
    // Lowest byte first: 0x0102 with length 2 is sent as 02 01.
    for (int index = 0; index < length; ++index)
        data.push_back(static_cast<std::uint8_t>(value >> (8 * index)));
    return writePrivateProtocol(std::move(data), selector, kWriteTimeout).ok();
}

bool PrivateProtocol::panTiltRelative(std::int16_t pan, std::int16_t tilt) const
{
    // Comes to 0x040101, which setData() sends as 01 01 04: start, opcode, and 4 bytes of payload.
    constexpr std::uint64_t kHeader = kFrameStart | kPanTiltOpcode << 8 | (sizeof pan + sizeof tilt) << 16;
    // Through the unsigned type, or the sign of a negative pan would spread ones over the tilt.
    // Pan -2 and tilt 3 are sent as 01 01 04 FE FF 03 00 00.
    const auto bits = [](std::int16_t step) -> std::uint64_t { return static_cast<std::uint16_t>(step); };
    return setData(kHeader | bits(pan) << 24 | bits(tilt) << 40, 8, kSelector, kUnitId);
}

bool PrivateProtocol::isOrientationCapableModel() const
{
    return std::ranges::any_of(kOrientationCapableModels, [this](platform::UsbIds model) {
        return model.vendor == m_camera.usbIds.vendor && model.product == m_camera.usbIds.product;
    });
}

CameraOrientationSample PrivateProtocol::queryCameraOrientation() const noexcept
{
    // Other models are not asked at all; the default sample says neither ok nor valid.
    if (!isOrientationCapableModel())
        return {};
    try {
        const PrivateProtocolResult result = queryPrivateProtocol(kRollOpcode, kRollTimeout);
        if (!result.ok())
            return {};
        // Low byte first and unsigned: 0E 01 is 270. The table demands exactly two payload bytes
        // for this opcode, so both are there in a good result.
        return {true, true, result.payload.at(0) | result.payload.at(1) << 8};
    } catch (...) {
        return {};
    }
}

} // namespace rerovo_vuz
