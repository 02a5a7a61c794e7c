#pragma once

#include "base/status.h"
#include "platform/guid.h"
#include "platform/port.h"

#include <chrono>
#include <memory>
#include <span>
#include <vector>

// The vendor's own controls of a USB camera. A driver may sit on a request for ever, so none of this blocks.

namespace rerovo_vuz::platform {

using Bytes = std::vector<std::uint8_t>;

/// The type of an extension unit's node in a camera's topology.
inline constexpr Guid kDeviceSpecificNode{0x941C7AC0, 0xC559, 0x11D0, {0x8A, 0x2B, 0x00, 0xA0, 0xC9, 0x25, 0x5A, 0xC1}};

/// As USB descriptors and topologies hold it: the three numbers little-endian.
std::array<std::uint8_t, 16> guidBytes(const Guid& guid);

/// The answer to a topology query: its size and the number of nodes, 32 bits little-endian each, then their types.
Bytes encodeTopology(std::span<const Guid> nodeTypes);

struct UnitProperty {
    static constexpr std::uint32_t kGet = 0x10000001;
    static constexpr std::uint32_t kSet = 0x10000002;

    Guid set;
    std::uint32_t selector = 0;
    std::uint32_t flags = 0;
    /// The unit's index in the topology.
    std::uint32_t nodeId = 0;

    bool isGet() const { return (flags & 1) != 0; }
    bool isSet() const { return (flags & 2) != 0; }
};

/// A request that the driver has. Until it has completed, neither it nor its device may be destroyed.
/// One thread at a time.
class UnitRequest {
public:
    virtual ~UnitRequest() = default;

    /// Succeeds once the request has completed, well or badly; else status::kTimeout.
    virtual Status wait(std::chrono::milliseconds timeout) = 0;
    /// Only asks: the request still has to complete.
    virtual void cancel() = 0;
    /// After completion. `reply` has as many bytes as the driver returned.
    virtual Status result(Bytes& reply) = 0;
};

/// A camera, opened beside whoever streams from it. A submission that fails leaves no request.
class UnitDevice {
public:
    virtual ~UnitDevice() = default;

    virtual Status submitTopologyQuery(std::size_t replyCapacity, std::unique_ptr<UnitRequest>& request) = 0;
    /// `data` is what a SET sends, or the room for what a GET receives.
    virtual Status submitProperty(const UnitProperty& property, Bytes data, std::unique_ptr<UnitRequest>& request) = 0;
};

/// Any thread.
class ExtensionUnits {
public:
    virtual ~ExtensionUnits() = default;

    virtual Status open(const std::string& symbolicLink, std::unique_ptr<UnitDevice>& device) = 0;
};

Port<ExtensionUnits>& extensionUnits();

} // namespace rerovo_vuz::platform
