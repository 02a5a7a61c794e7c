#pragma once

#include "base/guarded.h"
#include "control/private_protocol.h"

#include <QString>

#include <functional>
#include <map>
#include <memory>

namespace rerovo_vuz {

struct CameraOrientationState {
    bool supported = false;
    /// A roll has been read at least once.
    bool valid = false;
    int rawRollDegrees = 0;
    /// The nearest right angle.
    int rotation = 0;
    /// Raised whenever `rotation` or `valid` changes.
    std::uint64_t revision = 0;
    /// Of the last reading, in milliseconds since the epoch.
    std::int64_t timestampMs = 0;
};

QString toJson(const CameraOrientationState& state);

/// The nearest of 0, 90, 180 and 270; the first of these where two are as near.
int snapRollToRightAngle(int rawRollDegrees);

/// Knows how each camera is rolled. One thread per camera asks it every two seconds while anyone is subscribed, however
/// many those are. Any thread.
class CameraOrientationRegistry {
    class Entry;
    class Listener;

public:
    /// Runs on the poll thread, inside a camera transaction.
    using SampleProvider = std::function<CameraOrientationSample()>;
    /// Runs once on the subscribing thread, then on the poll thread at each change; one call at a time, and never with
    /// a state older than one already given.
    using StateCallback = std::function<void(const CameraOrientationState&)>;

    /// Destroying it unsubscribes, without waiting for a poll or a callback under way.
    class Subscription {
    public:
        Subscription(Entry& entry, std::uint64_t subscriberId);
        Subscription(const Subscription&) = delete;
        Subscription& operator=(const Subscription&) = delete;
        ~Subscription();

    private:
        Entry& m_entry;
        const std::uint64_t m_subscriberId;
    };

    /// Never destroyed, and neither are its entries and their threads.
    static CameraOrientationRegistry& instance();

    /// Null without a camera id or a provider. Throws std::system_error when the poll thread cannot be started.
    [[nodiscard]] std::shared_ptr<Subscription> subscribe(const std::string& cameraId, bool supported,
                                                          SampleProvider sampleProvider, StateCallback stateCallback);

    /// Stops the polling until every owner has resumed it. True when no poll is under way after at most `wait`; the
    /// suspension stands either way.
    bool suspend(const std::string& cameraId, const std::string& ownerToken, std::chrono::milliseconds wait);
    void resume(const std::string& cameraId, const std::string& ownerToken);

    CameraOrientationState state(const std::string& cameraId) const;

private:
    Entry* find(const std::string& cameraId) const;
    Entry& findOrCreate(const std::string& cameraId, bool supported);

    Guarded<std::map<std::string, std::shared_ptr<Entry>>> m_entries;
};

} // namespace rerovo_vuz
