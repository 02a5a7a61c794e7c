#pragma once

#include <rerovo_vuz/control/camera_address.h>

#include <chrono>
#include <vector>

namespace rerovo_vuz {

enum class PrivateProtocolStatus { Ok = 0, DeadlineExceeded = 1, Transport = 2, Validation = 3, Coordination = 4 };

struct [[nodiscard]] PrivateProtocolResult {
    PrivateProtocolStatus status = PrivateProtocolStatus::Ok;
    /// Where and why it failed; both empty on success.
    std::string stage;
    std::string code;
    long long elapsedMs = 0;
    std::vector<std::uint8_t> payload;

    bool ok() const { return status == PrivateProtocolStatus::Ok; }
};

struct CameraOrientationSample {
    bool ok = false;
    bool valid = false;
    int rawRollDegrees = 0;
};

/// The request-and-reply protocol of the pan-tilt cameras, spoken through one control of their extension unit.
/// Any thread: each call is one camera transaction, bounded by a deadline.
///
///     query    01 opcode                        reply    01 opcode n payload[n]
///     move     01 01 04 pan:i16 tilt:i16 00     little-endian, relative, no reply
class PrivateProtocol {
public:
    explicit PrivateProtocol(CameraAddress camera);

    PrivateProtocolResult queryPrivateProtocol(std::uint32_t opcode, std::chrono::milliseconds timeout) const;
    /// Never repeated: a move that arrived but was not confirmed would happen twice.
    PrivateProtocolResult writePrivateProtocol(std::vector<std::uint8_t> data, int selector,
                                               std::chrono::milliseconds timeout) const;
    /// Writes the low `length` bytes of `value`. `unitId` only shows in the log: the topology names the unit.
    bool setData(std::uint64_t value, int length, int selector, int unitId) const;

    bool panTiltRelative(std::int16_t pan, std::int16_t tilt) const;
    /// By the USB ids alone.
    bool isOrientationCapableModel() const;
    CameraOrientationSample queryCameraOrientation() const noexcept;

private:
    const CameraAddress m_camera;
};

} // namespace rerovo_vuz
