/*
 * Plays the device at the far end of a control channel. Units and Controls are thin handles that
 * share ownership of one ControlChannel, where the faults, the remembered frames, the pending
 * reply and the mount live. A property request is checked on submission and then handed to
 * transfer() as a blocking call. A SET runs through receive(), which moves the mount or prepares a
 * reply, and a later GET fetches that reply, so the two have to come in this order.
 */
#include "platform/simulated/control_channel.h"

#include "platform/linux/blocking_request.h"

// The protocol's numbers are spelled out again here on purpose: this side stands for the device, and must not agree
// with the library by construction.

namespace rerovo_vuz::simulation {
namespace {

using namespace platform;

constexpr Guid kPropertySet{0xDC953F0F, 0x3226, 0x4E4C, {0x92, 0xC9, 0xA0, 0x47, 0x82, 0xF4, 0x3B, 0xC8}};
constexpr std::uint32_t kSelector = 9;
constexpr std::size_t kFrameSize = 32;
constexpr std::uint8_t kPanTiltOpcode = 1;
constexpr std::uint8_t kRollOpcode = 21;
constexpr std::size_t kMostFramesRemembered = 4096;

constexpr Guid kOtherNode{1};
constexpr std::uint32_t kUnitNodeId = 2;

// Goes into the third byte of a reply. Opcodes without a case of their own report a single byte.
std::uint8_t payloadSize(std::uint8_t opcode)
{
    switch (opcode) {
    case 5:
    case 10:
        return 4;
    case 9:
        return 14;
    case 13:
        return 5;
    case 19:
        return 21;
    case kRollOpcode:
        return 2;
    default:
        return 1;
    }
}

// Low byte first, then reinterpreted as signed: the bytes 0xFE 0xFF give 0xFFFE, which is -2.
std::int16_t stepAt(const Bytes& frame, std::size_t offset)
{
    return static_cast<std::int16_t>(frame[offset] | frame[offset + 1] << 8);
}

} // namespace

class ControlChannel::Units final : public UnitDevice {
public:
    explicit Units(std::shared_ptr<ControlChannel> channel)
        : m_channel(std::move(channel))
    {
    }

    Status submitTopologyQuery(std::size_t replyCapacity, std::unique_ptr<UnitRequest>& request) override
    {
        // Two filler nodes come first, so that the extension unit, when there is one, lands at
        // index 2 and matches kUnitNodeId. Changing either without the other would make
        // submitProperty() refuse the node that the topology advertises.
        std::vector<Guid> nodes(kUnitNodeId, kOtherNode);
        if (m_channel->m_hasExtensionUnit)
            nodes.push_back(kDeviceSpecificNode);
        Bytes reply = m_channel->faults().topology.value_or(encodeTopology(nodes));
        // Cuts the answer down to what the caller has room for, and does not pad a shorter one. An
        // injected topology is cut too.
        reply.resize(std::min(reply.size(), replyCapacity));
        return submitBlocking(std::move(reply), [](Bytes&) { return status::kOk; }, request);
    }

    Status submitProperty(const UnitProperty& property, Bytes data, std::unique_ptr<UnitRequest>& request) override
    {
        const bool isOurs = property.set == kPropertySet && property.selector == kSelector
                         && property.nodeId == kUnitNodeId && m_channel->m_hasExtensionUnit;
        if (!isOurs)
            return status::kElementNotFound;
        // The size check is also what lets receive() index into the frame without checks of its
        // own.
        if (data.size() != kFrameSize || (property.flags != 0x10000001 && property.flags != 0x10000002))
            return status::kInvalidArgument;
        // The bound call holds a shared pointer to the channel, so a request that is still stuck
        // keeps the channel alive after this handle is gone.
        return submitBlocking(std::move(data), std::bind_front(&ControlChannel::transfer, m_channel, property),
                              request);
    }

private:
    const std::shared_ptr<ControlChannel> m_channel;
};

/// Every property goes from 0 to 100 and stands in the middle.
class ControlChannel::Controls final : public ControlDevice, public ControlFilter, public ControlInterface {
public:
    explicit Controls(std::shared_ptr<ControlChannel> channel)
        : m_channel(std::move(channel))
    {
    }

    Status bind(std::unique_ptr<ControlFilter>& filter) override
    {
        const Status status = m_channel->faults().bind;
        if (status.succeeded())
            filter = std::make_unique<Controls>(m_channel);
        return status;
    }

    Status queryInterface(ControlGroup group, std::unique_ptr<ControlInterface>& controls) override
    {
        // An unset missingGroup compares unequal to every group, so by default none is missing.
        if (m_channel->faults().missingGroup == group)
            return status::kNoInterface;
        controls = std::make_unique<Controls>(m_channel);
        return status::kOk;
    }

    Status range(int, ControlRange& range) override
    {
        range = {0, 100, 1, 50, control::kManual};
        return status::kOk;
    }

    Status get(int, ControlValue& value) override
    {
        // The value is filled in even when the injected status is a failure.
        value = {50, control::kManual};
        return m_channel->faults().getControl;
    }

private:
    const std::shared_ptr<ControlChannel> m_channel;
};

ControlChannel::ControlChannel(bool hasExtensionUnit)
    : m_hasExtensionUnit(hasExtensionUnit)
{
}

void ControlChannel::setFaults(ControlFaults faults)
{
    const std::lock_guard lock(m_mutex);
    m_faults = std::move(faults);
    // Wakes the transfers that wait in transfer(), which look at the new faults for themselves.
    // Without it, clearing `stuck` would leave them blocked.
    m_faultsChanged.notify_all();
}

ControlFaults ControlChannel::faults() const
{
    const std::lock_guard lock(m_mutex);
    return m_faults;
}

std::vector<Bytes> ControlChannel::framesReceived() const
{
    const std::lock_guard lock(m_mutex);
    return m_framesReceived;
}

void ControlChannel::clearFramesReceived()
{
    const std::lock_guard lock(m_mutex);
    m_framesReceived.clear();
}

Status ControlChannel::openUnits(std::unique_ptr<UnitDevice>& device)
{
    const Status status = faults().open;
    if (status.succeeded())
        device = std::make_unique<Units>(shared_from_this());
    return status;
}

std::unique_ptr<ControlDevice> ControlChannel::controlDevice()
{
    return std::make_unique<Controls>(shared_from_this());
}

Status ControlChannel::transfer(const UnitProperty& property, Bytes& data)
{
    std::unique_lock lock(m_mutex);
    // The wait gives up the mutex, so setFaults() can still get in to end it. A stuck SET is
    // neither remembered nor carried out until then.
    m_faultsChanged.wait(lock, [this] { return !m_faults.stuck; });
    if (property.isSet()) {
        receive(data);
        return status::kOk;
    }
    // Reading does not use the reply up: repeated GETs return the same bytes until another SET
    // replaces them. Before the first SET the reply is empty. The data is filled in even if the
    // status is an injected failure.
    data = m_faults.reply.value_or(m_reply);
    return m_faults.get;
}

// Runs with the mutex held by transfer().
void ControlChannel::receive(const Bytes& frame)
{
    // At the limit the oldest frame makes room, so the list holds the latest 4096.
    if (m_framesReceived.size() == kMostFramesRemembered)
        m_framesReceived.erase(m_framesReceived.begin());
    m_framesReceived.push_back(frame);

    const std::uint8_t opcode = frame[1];
    // The old reply is wiped first, so after a frame with another leading byte, or after a
    // pan-tilt move, a GET reads 32 zeros and not the answer to an earlier question.
    m_reply.assign(kFrameSize, 0);
    if (frame[0] != 1)
        return;
    if (opcode == kPanTiltOpcode) {
        m_mount.move({stepAt(frame, 3), stepAt(frame, 5)});
        return;
    }

    m_reply[0] = 1;
    m_reply[1] = opcode;
    m_reply[2] = payloadSize(opcode);
    if (opcode == kRollOpcode) {
        // The remainder of a negative number is negative in C++, hence the second step. A roll of
        // -30 becomes 330, sent as 74 in the low byte and 1 in the high byte.
        const int roll = (m_mount.roll() % 360 + 360) % 360;
        m_reply[3] = static_cast<std::uint8_t>(roll);
        m_reply[4] = static_cast<std::uint8_t>(roll >> 8);
    }
}

} // namespace rerovo_vuz::simulation
