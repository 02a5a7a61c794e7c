#pragma once

#include <rerovo_vuz/base/guarded.h>

// The faces that a camera has singled out, in raw-frame pixels. The host and the face workers both write them.

namespace rerovo_vuz {

/// `right` and `bottom` are exclusive. The order is that of the face SDK's boxes.
struct FaceTargetRect {
    int bottom = 0;
    int right = 0;
    int top = 0;
    int left = 0;

    bool operator==(const FaceTargetRect&) const = default;
};

struct FaceTargetSnapshot : FaceTargetRect {
    int index = -1;
    bool valid = false;

    bool operator==(const FaceTargetSnapshot&) const = default;
};

/// The face that tracking follows. Any thread.
class TrackingTarget {
public:
    /// The host's choice, which counts only while there is no target and tracking has not taken its own.
    void propose(int index, const FaceTargetRect& box);
    void update(int index, const FaceTargetRect& box);
    void setIndex(int index);
    /// Tracking has taken its own target.
    void lock();
    void unlock();
    void clear() { m_state.set({}); }

    FaceTargetSnapshot snapshot() const { return m_state.get().target; }
    bool trackingLocked() const { return m_state.get().trackingLocked; }

private:
    struct State {
        FaceTargetSnapshot target;
        bool trackingLocked = false;
    };

    Guarded<State> m_state;
};

/// The face that light linkage analyses. Any thread.
class LightLinkageTarget {
public:
    /// The user's choice.
    void select(int index, const FaceTargetRect& box) { m_state.set({{box, index, true}, true}); }
    /// Follows the face, whoever chose it.
    void update(int index, const FaceTargetRect& box);
    /// For the worker, which worked `next` out from `known`: a choice that the user has made since then stays.
    void advance(const FaceTargetSnapshot& known, const FaceTargetSnapshot& next);
    void clear() { m_state.set({}); }

    FaceTargetSnapshot snapshot() const { return m_state.get().target; }
    bool userLocked() const { return m_state.get().userLocked; }

private:
    struct State {
        FaceTargetSnapshot target;
        bool userLocked = false;
    };

    Guarded<State> m_state;
};

} // namespace rerovo_vuz
