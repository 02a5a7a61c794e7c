/*
 * Plays a USB camera whose state sits behind one mutex. open() wraps a new Connection in a media
 * source that can inject faults. The connection takes a format, claims the camera in
 * startStreaming(), and in read() waits until a frame is due before it sends an encoded view of
 * the scene or substitute bytes. The methods that steer the simulation edit the same state through
 * change(), which wakes a waiting read, so an unplug or a read error ends it without waiting for
 * the next frame.
 */
#include "platform/simulated/simulated_camera.h"

#include "platform/linux/video_device.h"
#include "platform/simulated/packet_encoder.h"

#include <QCoreApplication>

#include <atomic>
#include <ranges>
#include <stdexcept>

namespace rerovo_vuz::simulation {
namespace {

using platform::MediaType;
/// Not the library's clock: a test that stops that one still wants frames.
using RealClock = std::chrono::steady_clock;

constexpr const char* kInterfaceClass = R"(#{e5323777-f976-4f5b-9b55-b94699c46e44}\global)";

/// Locks are shared between processes by camera id, so no two simulations may use the same one.
std::string makeId(platform::UsbIds ids)
{
    static std::atomic<unsigned> count = 0;
    return formatText(R"(\\?\usb#vid_%04x&pid_%04x&mi_00#7&%llx&0&%04u)", ids.vendor, ids.product,
                      static_cast<unsigned long long>(QCoreApplication::applicationPid()), count++);
}

MediaType typeOf(const CameraMode& mode)
{
    // "RGB24" has five characters and so is no four-character code; it gets its subtype by name.
    const platform::Guid subtype =
        mode.format == "RGB24" ? platform::subtype::kRgb24 : platform::mediaGuid(mode.format);
    return {
        .subtype = subtype,
        .size = {mode.width, mode.height},
        .rate = {mode.fps, mode.fpsDenominator},
        .stride = mode.stride != 0 ? mode.stride : platform::packedStride(subtype, static_cast<int>(mode.width)),
    };
}

} // namespace

/// The camera as one of its users has it open.
class SimulatedCamera::Connection final : public platform::VideoDevice {
public:
    explicit Connection(std::shared_ptr<SimulatedCamera> camera)
        : m_camera(std::move(camera))
    {
        m_camera->change([&](State& state) {
            m_plugCount = state.plugCount;
            ++state.connections;
            ++state.openCount;
        });
    }

    ~Connection() override
    {
        m_camera->change([&](State& state) {
            --state.connections;
            // Several connections may be open while one streams. Closing one of the others must
            // not give up the stream's claim.
            if (state.streamingTo == this)
                state.streamingTo = nullptr;
        });
    }

    Status listTypes(std::vector<MediaType>& types) override
    {
        std::ranges::transform(m_camera->m_model.modes, std::back_inserter(types), typeOf);
        return presence(m_camera->state());
    }

    Status setType(const MediaType& type) override
    {
        // Refuses while any connection streams, this one included, and then keeps the type set
        // before.
        const Status status = availability(m_camera->state());
        if (status.succeeded())
            m_type = type;
        return status;
    }

    Status currentFormat(Format& format) override
    {
        format = {m_type};
        return presence(m_camera->state());
    }

    Status startStreaming() override
    {
        // Comes before the claim, so an encoder that cannot open does not leave the camera taken.
        Status status = m_encoder.open(m_type);
        m_camera->change([&](State& state) {
            // Checked again under the lock that makes the claim: two connections may both have
            // passed setType(), but only the first to get here may stream.
            if (status.succeeded())
                status = availability(state);
            if (status.succeeded())
                state.streamingTo = this;
        });
        m_lastFrameTime = RealClock::now();
        return status;
    }

    Packet read(platform::BufferPool& pool) override
    {
        if (const std::optional<Status> ending = waitForFrameTime())
            return {*ending};

        std::shared_ptr<const std::vector<std::uint8_t>> substitute;
        // Fetched after the wait, so bytes that arrive during it still go out with this frame. The
        // exchange makes sure that they are sent once.
        m_camera->change([&](State& state) { substitute = std::exchange(state.substitute, nullptr); });
        const auto bytes = substitute ? pool.copy(*substitute) : encodeNextPicture(pool);
        m_camera->change([&](State& state) {
            ++state.framesSent;
            state.lastPacket = bytes;
        });
        // Carries the time when the frame was due, so the time spent on encoding does not show in
        // the timestamps.
        return {.bytes = bytes, .timestamp = std::chrono::duration_cast<Ticks>(m_lastFrameTime.time_since_epoch())};
    }

    void interrupt() override
    {
        // Set through change() for its lock and its wake-up; without the lock, a read could miss
        // the flag between checking it and falling asleep. It is not reset, so later reads on this
        // connection end too.
        m_camera->change([&](State&) { m_interrupted = true; });
    }

private:
    Status presence(const State& state) const
    {
        // A connection opened at plug count 1 stays invalid after an unplug and a new plug,
        // because the count is then 2.
        return state.pluggedIn && state.plugCount == m_plugCount ? status::kOk : status::kVideoDeviceInvalidated;
    }

    Status availability(const State& state) const
    {
        // Comes first, so a camera that is gone is reported as gone even when it is also busy.
        if (const Status status = presence(state); status.failed())
            return status;
        return state.busy || state.streamingTo ? status::kBusy : status::kOk;
    }

    std::shared_ptr<platform::PooledBuffer> encodeNextPicture(platform::BufferPool& pool)
    {
        const cv::Size size(static_cast<int>(m_type.size.width), static_cast<int>(m_type.size.height));
        return m_encoder.encode(m_camera->mount().view(m_camera->m_scene.render(size, m_frameNumber++)), pool);
    }

    /// Empty when a frame is due; else what the read ends with instead.
    std::optional<Status> waitForFrameTime()
    {
        // At 30 fps, after a frame at 0 ms, a reader that returns at 10 ms waits until 33 ms. One
        // that returns at 50 ms gets its frame at once, and the next is due at 83 ms.
        const auto interval =
            std::chrono::duration_cast<RealClock::duration>(std::chrono::duration<double>(1 / m_type.rate.fps()));
        // A reader that is late has missed frames; it gets no burst to make up for them.
        m_lastFrameTime = std::max(m_lastFrameTime + interval, RealClock::now());

        std::unique_lock lock(m_camera->m_mutex);
        State& state = m_camera->m_state;
        const auto ended = [&] { return m_interrupted || presence(state).failed() || state.readError.failed(); };
        m_camera->m_changed.wait_until(lock, m_lastFrameTime, ended);
        // A silent camera holds the read here past its due time, until the silence ends or
        // something ends the read.
        m_camera->m_changed.wait(lock, [&] { return ended() || !state.silent; });
        if (!ended())
            return std::nullopt;
        // An interrupted read on a camera that is still there ends with success but without bytes.
        // A removal outranks a read error, which is left in place; otherwise the error is taken
        // out, so it fails one read and not those after it.
        return m_interrupted || presence(state).failed() ? presence(state)
                                                         : std::exchange(state.readError, status::kOk);
    }

    const std::shared_ptr<SimulatedCamera> m_camera;
    int m_plugCount = 0;
    MediaType m_type;
    PacketEncoder m_encoder;
    RealClock::time_point m_lastFrameTime;
    std::int64_t m_frameNumber = 0;
    /// Under the camera's mutex.
    bool m_interrupted = false;
};

// The id, and the control channel's initialiser in the class, read m_model, so it must stay
// declared before both.
SimulatedCamera::SimulatedCamera(CameraModel model, std::shared_ptr<SimulatedHotPlug> hotPlug)
    : m_model(std::move(model))
    , m_id(makeId(m_model.usbIds))
    , m_hotPlug(std::move(hotPlug))
{
    for (const MediaType& type : m_model.modes | std::views::transform(typeOf)) {
        // typeOf() has already replaced a stride of 0. A row of 320 RGB24 pixels takes 960 bytes,
        // so -960 passes as bottom-up rows while 900 throws.
        const bool rowsFit =
            std::abs(type.stride) >= platform::packedStride(type.subtype, static_cast<int>(type.size.width));
        if (!rowsFit || (type.stride < 0 && type.subtype == platform::subtype::kNv12))
            throw std::invalid_argument("A simulated camera's stride does not suit its format");
    }
}

std::string SimulatedCamera::symbolicLink() const
{
    return m_id + kInterfaceClass;
}

void SimulatedCamera::show(const cv::Mat& picture)
{
    m_scene.show(picture);
}

bool SimulatedCamera::isPluggedIn() const
{
    return state().pluggedIn;
}

void SimulatedCamera::setBusy(bool busy)
{
    change([&](State& state) { state.busy = busy; });
}

void SimulatedCamera::setDenied(bool denied)
{
    change([&](State& state) { state.denied = denied; });
}

void SimulatedCamera::setSilent(bool silent)
{
    change([&](State& state) { state.silent = silent; });
}

void SimulatedCamera::failRead(Status status)
{
    // Stays set until a read takes it; a second call before then replaces the first status.
    change([&](State& state) { state.readError = status; });
}

void SimulatedCamera::sendInstead(std::vector<std::uint8_t> packet)
{
    auto substitute = std::make_shared<const std::vector<std::uint8_t>>(std::move(packet));
    change([&](State& state) { state.substitute = std::move(substitute); });
}

void SimulatedCamera::holdStart(bool held)
{
    if (held)
        m_faults->hold(CaptureOperation::CreateReader);
    else
        m_faults->release(CaptureOperation::CreateReader);
}

bool SimulatedCamera::isOpen() const
{
    return state().connections > 0;
}

int SimulatedCamera::openCount() const
{
    return state().openCount;
}

std::int64_t SimulatedCamera::framesSent() const
{
    return state().framesSent;
}

std::vector<std::uint8_t> SimulatedCamera::lastPacket() const
{
    const auto packet = state().lastPacket;
    // Null until the first frame has been sent.
    if (!packet)
        return {};
    const platform::BufferLock lock(*packet);
    return {lock.bytes().begin(), lock.bytes().end()};
}

Status SimulatedCamera::open(std::unique_ptr<platform::MediaSource>& source)
{
    if (const auto injected = m_faults->enter(CaptureOperation::Activate); injected.failed())
        return injected.status;
    if (!isPluggedIn())
        return status::kFileNotFound;
    if (state().denied)
        return status::kAccessDenied;
    // The connection shares ownership, so the camera outlives whoever has it open. This needs a
    // camera that is already held by a shared_ptr.
    source = withFaults(platform::makeMediaSource(std::make_unique<Connection>(shared_from_this())), m_faults);
    return status::kOk;
}

void SimulatedCamera::setPluggedIn(bool pluggedIn)
{
    bool changed = false;
    change([&](State& state) {
        // Plugging in a camera that is plugged in already changes nothing and announces nothing.
        changed = std::exchange(state.pluggedIn, pluggedIn) != pluggedIn;
        if (changed && pluggedIn) {
            ++state.plugCount;
            // A connection from before the unplug may still exist. Its claim is dropped here so
            // that it cannot block a new one, and its destructor then finds that the claim is not
            // its own.
            state.streamingTo = nullptr;
        }
    });
    // Announced after the lock is released: subscribers run on this thread, and one that calls
    // isPluggedIn() or open() would deadlock on the mutex.
    if (changed)
        m_hotPlug->announce(pluggedIn ? platform::DeviceChange::Arrival : platform::DeviceChange::Removal);
}

SimulatedCamera::State SimulatedCamera::state() const
{
    // The copy is consistent in itself, but the camera may change between two calls. Packets are
    // shared with it, not duplicated.
    const std::lock_guard lock(m_mutex);
    return m_state;
}

void SimulatedCamera::change(const std::function<void(State&)>& edit)
{
    // The mutex is not recursive, so an edit must not call state() or change().
    const std::lock_guard lock(m_mutex);
    edit(m_state);
    m_changed.notify_all();
}

} // namespace rerovo_vuz::simulation
