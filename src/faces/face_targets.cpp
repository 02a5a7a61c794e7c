#include "faces/face_targets.h"

namespace rerovo_vuz {

void TrackingTarget::propose(int index, const FaceTargetRect& box)
{
    m_state.with([&](State& state) {
        if (!state.target.valid && !state.trackingLocked)
            state.target = {box, index, true};
    });
}

void TrackingTarget::update(int index, const FaceTargetRect& box)
{
    m_state.with([&](State& state) { state.target = {box, index, true}; });
}

void TrackingTarget::setIndex(int index)
{
    m_state.with([&](State& state) { state.target.index = index; });
}

void TrackingTarget::lock()
{
    m_state.with([](State& state) { state.trackingLocked = true; });
}

void TrackingTarget::unlock()
{
    m_state.with([](State& state) { state.trackingLocked = false; });
}

void LightLinkageTarget::update(int index, const FaceTargetRect& box)
{
    m_state.with([&](State& state) { state.target = {box, index, true}; });
}

void LightLinkageTarget::advance(const FaceTargetSnapshot& known, const FaceTargetSnapshot& next)
{
    m_state.with([&](State& state) {
        if (state.target == known)
            state = {next, state.userLocked && next.valid};
    });
}

} // namespace rerovo_vuz
