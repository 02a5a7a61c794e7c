/*
 * Keeps one poll loop per camera, which reads the roll, snaps it to a right angle and tells the
 * subscribers when that angle changes. subscribe() finds or creates the camera's Entry, adds the
 * subscriber and hands it the present state on the calling thread. The detached thread then asks
 * the providers in order of id and passes changes on through each Listener. All of this meets at
 * the Entry's mutex and condition: a new or leaving subscriber, a suspension or a resume raises
 * m_wakeRevision, which cuts the pause between polls short.
 */
#include "control/orientation_registry.h"

#include "base/immortal.h"
#include "base/qt_json.h"
#include "base/text.h"
#include "control/diagnostics.h"
#include "control/transaction_lock.h"
#include "frames/orientation.h"
#include "platform/threads.h"

#include <set>

namespace rerovo_vuz {
namespace {

// Counted from the end of one poll to the start of the next, so a slow reading stretches the
// period.
constexpr auto kPollInterval = 2000ms;

} // namespace

/// Tells one subscriber, one call at a time and never of a state older than one it has already heard: its first call
/// runs on the subscribing thread and may still be under way when the poll thread has news.
class CameraOrientationRegistry::Listener {
public:
    explicit Listener(StateCallback callback)
        : m_callback(std::move(callback))
    {
    }

    /// Taken by the subscribing thread before the poll thread can see the subscriber, so that its call comes first.
    std::unique_lock<std::mutex> hold() { return std::unique_lock(m_mutex); }

    // The unnamed lock is the caller's proof that it holds m_mutex. After revision 4 has been
    // told, 3 is dropped, while 4 and 5 go through.
    void tell(const CameraOrientationState& state, const std::unique_lock<std::mutex>&)
    {
        if (m_told && state.revision < m_toldRevision)
            return;
        m_told = true;
        m_toldRevision = state.revision;
        try {
            if (m_callback)
                m_callback(state);
        } catch (...) { // NOLINT(bugprone-empty-catch): one subscriber's trouble must not reach the others.
        }
    }

    void tell(const CameraOrientationState& state) { tell(state, hold()); }

private:
    const StateCallback m_callback;
    std::mutex m_mutex;
    bool m_told = false;
    std::uint64_t m_toldRevision = 0;
};

// `supported` is not among the fields written.
QString toJson(const CameraOrientationState& state)
{
    return compactJson({
        {"valid", state.valid},
        {"raw_roll", state.rawRollDegrees},
        {"rotation", state.rotation},
        {"revision", static_cast<qint64>(state.revision)},
        {"timestamp_ms", static_cast<qint64>(state.timestampMs)},
    });
}

int snapRollToRightAngle(int rawRollDegrees)
{
    // The arithmetic needs a roll from 0 to 359, hence the normalizing first. 45 gives 89 / 90 = 0
    // and so 0; 46 gives 90 / 90 = 1 and so 90. From 315 on the answer is 0: without that test 315
    // would give 270 and 316 would give 360.
    const int roll = normalizeDegrees(rawRollDegrees);
    return roll >= 315 ? 0 : (roll + 44) / 90 * 90;
}

/// One camera. The mutex is never held while a provider or a callback runs.
class CameraOrientationRegistry::Entry {
public:
    struct Subscriber {
        SampleProvider sampleProvider;
        // Shared, so that a copy of the subscribers taken before one of them left can still call
        // its listener.
        std::shared_ptr<Listener> listener;
    };

    Entry(std::string cameraId, bool supported)
        : m_cameraId(std::move(cameraId))
        , m_state{.supported = supported}
    {
    }

    std::uint64_t addSubscriber(const Subscriber& subscriber)
    {
        std::unique_lock lock(m_mutex);
        // First, so that a failure leaves no subscriber behind.
        if (!m_hasPollThread)
            platform::threads()->start("orientation-poll", [this] { pollLoop(); }).detach();
        // Set only once the thread has started, so a failed start is tried again by the next
        // subscriber. The new thread blocks on m_mutex until this call unlocks it.
        m_hasPollThread = true;

        const std::uint64_t id = m_nextSubscriberId++;
        m_subscribers.emplace(id, subscriber);
        // Copied under the same lock that adds the subscriber: a change is either in this copy
        // already or reaches the listener through apply(), so none is lost between the two.
        const CameraOrientationState state = m_state;
        // Cannot block while m_mutex is held, because nobody else can see this listener until the
        // unlock.
        const std::unique_lock held = subscriber.listener->hold();
        endPause();
        lock.unlock();

        subscriber.listener->tell(state, held);
        return id;
    }

    void removeSubscriber(std::uint64_t id)
    {
        const std::lock_guard lock(m_mutex);
        m_subscribers.erase(id);
        // Lets the poll loop see at once that nobody is left, instead of after the pause.
        endPause();
    }

    bool suspend(const std::string& ownerToken, std::chrono::milliseconds wait)
    {
        std::unique_lock lock(m_mutex);
        // An owner counts once however often it suspends, so a single resume() undoes them all.
        if (m_suspendOwners.insert(ownerToken).second)
            endPause();
        // beginPoll() refuses new polls from here on, so only the one under way is waited for. The
        // flag covers the reading alone: callbacks from apply() may still be running when this
        // returns true.
        return steadyClock().waitFor(m_wake, lock, wait, [this] { return !m_pollInFlight; });
    }

    void resume(const std::string& ownerToken)
    {
        const std::lock_guard lock(m_mutex);
        if (m_suspendOwners.erase(ownerToken) != 0)
            endPause();
    }

    CameraOrientationState state() const
    {
        const std::lock_guard lock(m_mutex);
        return m_state;
    }

private:
    using Subscribers = std::map<std::uint64_t, Subscriber>;

    // Call with m_mutex held. A counter rather than a flag, so that a change made during a poll,
    // before the pause has begun, still shows.
    void endPause()
    {
        ++m_wakeRevision;
        m_wake.notify_all();
    }

    // The thread outlives its subscribers: when the last one leaves it goes back to waitForWork()
    // and serves the next one.
    [[noreturn]] void pollLoop()
    {
        for (;;) {
            waitForWork();
            trace("started", "subscribed");
            while (pollAndPause()) {}
            trace("stopped", "inactive");
        }
    }

    void waitForWork()
    {
        std::unique_lock lock(m_mutex);
        m_wake.wait(lock, [this] { return !m_subscribers.empty() && m_suspendOwners.empty(); });
    }

    /// False when the last subscriber has gone.
    bool pollAndPause()
    {
        std::unique_lock lock(m_mutex);
        // A suspension is sat out here, so it is not traced as a stop. The last subscriber leaving
        // ends the wait too, even while suspended.
        m_wake.wait(lock, [this] { return m_subscribers.empty() || m_suspendOwners.empty(); });
        if (m_subscribers.empty())
            return false;
        // Read together with the subscribers. If it is 7 here and someone subscribes during the
        // poll, it becomes 8 and the pause below ends at once.
        const std::uint64_t wakeRevision = m_wakeRevision;
        Subscribers subscribers = m_subscribers;
        lock.unlock();

        poll(subscribers);
        subscribers.clear(); // What they own is let go of outside the lock.

        lock.lock();
        steadyClock().waitFor(m_wake, lock, kPollInterval, [&] { return m_wakeRevision != wakeRevision; });
        return true;
    }

    /// Asks the subscribers in turn until one can read the camera.
    void poll(const Subscribers& subscribers)
    {
        // Ids rise, so the longest-standing subscriber is asked first. A failed reading, or one
        // whose subscriber left meanwhile, passes the turn on; a reading that is ok but not valid
        // ends the round and leaves the state as it was.
        for (const auto& [id, subscriber] : subscribers) {
            if (!beginPoll(id))
                continue;
            const CameraOrientationSample sample = read(subscriber.sampleProvider);
            if (endPoll(id) && sample.ok) {
                if (sample.valid)
                    apply(id, sample.rawRollDegrees);
                return;
            }
        }
    }

    bool beginPoll(std::uint64_t id)
    {
        const std::lock_guard lock(m_mutex);
        // Test and flag are one step under the lock: suspend() either finds the poll in flight or
        // keeps it from starting.
        return m_pollInFlight = m_suspendOwners.empty() && m_subscribers.contains(id);
    }

    /// False when the subscriber has left meanwhile.
    bool endPoll(std::uint64_t id)
    {
        const std::lock_guard lock(m_mutex);
        m_pollInFlight = false;
        m_wake.notify_all();
        return m_subscribers.contains(id);
    }

    CameraOrientationSample read(const SampleProvider& provider) const
    {
        const long long startMs = steadyMilliseconds();
        // Moved on after each step, so that the trace tells a lock that was not got from a
        // provider that threw and from one that returned no reading.
        const char* stage = "transaction_lock";
        try {
            const QuietDiagnostics quiet;
            const CameraUvcTransactionLock transaction(m_cameraId, kLongestLockWait, "orientation_poll");
            stage = "reader_exception";
            if (const CameraOrientationSample sample = provider(); sample.ok)
                return sample;
            stage = "read_failed";
        } catch (...) { // NOLINT(bugprone-empty-catch): the stage says what threw.
        }
        trace("failed", stage, steadyMilliseconds() - startMs);
        return {};
    }

    void apply(std::uint64_t id, int rawRollDegrees)
    {
        std::unique_lock lock(m_mutex);
        if (!m_subscribers.contains(id))
            return;
        // The raw roll and the time follow every valid reading, the revision only a new rotation
        // or the first reading. With rotation 0 known, a roll of 40 changes no more than these
        // two; 50 makes it 90 and is told to everyone.
        m_state.rawRollDegrees = rawRollDegrees;
        m_state.timestampMs = toMilliseconds(std::chrono::system_clock::now().time_since_epoch());
        const int rotation = snapRollToRightAngle(rawRollDegrees);
        if (m_state.valid && m_state.rotation == rotation)
            return;

        m_state.valid = true;
        m_state.rotation = rotation;
        ++m_state.revision;
        const CameraOrientationState state = m_state;
        const Subscribers subscribers = m_subscribers;
        lock.unlock();

        for (const auto& [unused, subscriber] : subscribers)
            subscriber.listener->tell(state);
    }

    void trace(const char* event, const char* stage, long long elapsedMs = 0) const
    {
        privateProtocolDiagnosticsLog(formatText("[OrientationPolling] camera_id=%s event=%s stage=%s elapsed_ms=%lld",
                                                 m_cameraId.c_str(), event, stage, elapsedMs));
    }

    const std::string m_cameraId;
    // Guards the fields below. A Listener's own mutex may be taken while this one is held, as
    // addSubscriber() does.
    mutable std::mutex m_mutex;
    // Shared by the poll loop's waits and by suspend(), each with its own condition, hence
    // notify_all throughout.
    std::condition_variable m_wake;
    Subscribers m_subscribers;
    CameraOrientationState m_state;
    std::set<std::string> m_suspendOwners;
    std::uint64_t m_nextSubscriberId = 1;
    std::uint64_t m_wakeRevision = 0;
    bool m_hasPollThread = false;
    bool m_pollInFlight = false;
};

CameraOrientationRegistry::Subscription::Subscription(Entry& entry, std::uint64_t subscriberId)
    : m_entry(entry)
    , m_subscriberId(subscriberId)
{
}

CameraOrientationRegistry::Subscription::~Subscription()
{
    // The reference is still good here, since the registry removes no entry.
    m_entry.removeSubscriber(m_subscriberId);
}

CameraOrientationRegistry& CameraOrientationRegistry::instance()
{
    static Immortal<CameraOrientationRegistry> registry;
    return *registry;
}

auto CameraOrientationRegistry::subscribe(const std::string& cameraId, bool supported, SampleProvider sampleProvider,
                                          StateCallback stateCallback) -> std::shared_ptr<Subscription>
{
    if (cameraId.empty() || !sampleProvider)
        return nullptr;
    // The first callback runs before this returns, so at that time the caller does not yet have
    // its Subscription.
    Entry& entry = findOrCreate(cameraId, supported);
    return std::make_shared<Subscription>(
        entry, entry.addSubscriber({std::move(sampleProvider), std::make_shared<Listener>(std::move(stateCallback))}));
}

bool CameraOrientationRegistry::suspend(const std::string& cameraId, const std::string& ownerToken,
                                        std::chrono::milliseconds wait)
{
    // Creates the entry when there is none, so that a suspension made before the first subscriber
    // already holds the poll thread back.
    return !cameraId.empty() && !ownerToken.empty() && findOrCreate(cameraId, true).suspend(ownerToken, wait);
}

void CameraOrientationRegistry::resume(const std::string& cameraId, const std::string& ownerToken)
{
    if (Entry* entry = find(cameraId))
        entry->resume(ownerToken);
}

CameraOrientationState CameraOrientationRegistry::state(const std::string& cameraId) const
{
    const Entry* entry = find(cameraId);
    return entry ? entry->state() : CameraOrientationState{};
}

auto CameraOrientationRegistry::find(const std::string& cameraId) const -> Entry*
{
    return m_entries.with([&](const auto& entries) {
        const auto found = entries.find(cameraId);
        return found != entries.end() ? found->second.get() : nullptr;
    });
}

// `supported` counts only in the call that creates the entry. Lookup and creation happen in one
// guarded step, so two threads asking for a new camera get the same Entry.
auto CameraOrientationRegistry::findOrCreate(const std::string& cameraId, bool supported) -> Entry&
{
    return *m_entries.with([&](auto& entries) {
        std::shared_ptr<Entry>& entry = entries[cameraId];
        if (!entry)
            entry = std::make_shared<Entry>(cameraId, supported);
        return entry.get();
    });
}

} // namespace rerovo_vuz
