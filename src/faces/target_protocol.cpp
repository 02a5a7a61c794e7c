#include "faces/target_protocol.h"

#include "faces/face_boxes.h"

#include <algorithm>
#include <vector>

namespace rerovo_vuz {
namespace {

using enum LightLinkageTargetState;

constexpr std::size_t kRememberedSelections = 256;

/// 0 means "none", so a counter skips it.
quint64 advance(quint64& counter)
{
    return counter = std::max<quint64>(counter + 1, 1);
}

bool isUsableLightLinkageSelection(const LightLinkageAnalytics& analytics)
{
    return !analytics.rawFaceBboxes.value(analytics.selectedFaceIndex).isEmpty() && !analytics.faceData.isEmpty();
}

QRect scaleTargetRect(const QRect& rect, QSize from, QSize to)
{
    const auto scale = [](qint64 edge, int oldLength, int newLength, int least) {
        return static_cast<int>(std::clamp<qint64>((edge * newLength + oldLength / 2) / oldLength, least, newLength));
    };
    const FaceTargetRect box = toFaceBounds(rect);
    const int left = scale(box.left, from.width(), to.width(), 0);
    const int top = scale(box.top, from.height(), to.height(), 0);
    return toRect({.bottom = scale(box.bottom, from.height(), to.height(), top),
                   .right = scale(box.right, from.width(), to.width(), left),
                   .top = top,
                   .left = left});
}

} // namespace

const char* targetStateName(LightLinkageTargetState state)
{
    switch (state) {
    case Locked:
        return "locked";
    case Lost:
        return "lost";
    case Reacquired:
        return "reacquired";
    default:
        return "cleared";
    }
}

LightLinkageTargetProtocol::Observation LightLinkageTargetProtocol::observe(quint64 generation,
                                                                            LightLinkageAnalytics& analytics)
{
    const quint64 selectionRevision = advance(m_selectionRevisionCounter);
    // Remembered before any blanking, so that the host can commit another face than the target.
    if (isUsableLightLinkageSelection(analytics)) {
        const int index = analytics.selectedFaceIndex;
        m_selectionHistory.push_back({generation, selectionRevision, index, analytics.rawFaceBboxes.at(index)});
        if (m_selectionHistory.size() > kRememberedSelections)
            m_selectionHistory.pop_front();
    }
    return {selectionRevision, m_target.exists() && follow(generation, analytics)};
}

bool LightLinkageTargetProtocol::showsTarget(const LightLinkageAnalytics& analytics) const
{
    if (!isUsableLightLinkageSelection(analytics)
        || analytics.selectedFaceIndex >= analytics.analyticsFaceBboxes.size())
        return false;

    std::vector<FaceTargetRect> boxes;
    std::ranges::transform(analytics.rawFaceBboxes, std::back_inserter(boxes), toFaceBounds);
    const FaceTargetSnapshot target{toFaceBounds(m_target.box), m_target.index, true};
    return matchLightLinkageTarget(boxes, target).index == analytics.selectedFaceIndex;
}

bool LightLinkageTargetProtocol::follow(quint64 generation, LightLinkageAnalytics& analytics)
{
    const bool sameGeneration = std::exchange(m_target.generation, generation) == generation;
    const bool knownLost = sameGeneration && m_target.state == Lost;

    if (!showsTarget(analytics)) {
        analytics.selectedFaceIndex = -1;
        analytics.faceDataWidth = analytics.faceDataHeight = 0;
        analytics.faceData.clear();
        return !knownLost && enter(Lost, "target_missing");
    }

    m_target.index = analytics.selectedFaceIndex;
    m_target.box = analytics.rawFaceBboxes.at(m_target.index);
    if (!sameGeneration)
        return enter(Locked, "stream_rebound");
    return knownLost && enter(Reacquired, "target_reacquired");
}

const char* LightLinkageTargetProtocol::checkIdentity(const Request& request, Session session) const
{
    if (request.requestId == 0)
        return "invalid_request_id";
    if (request.nativeGeneration == 0 || request.nativeGeneration != session.generation)
        return "stale_native_generation";
    if (m_target.exists() && request.requestId <= m_target.requestId)
        return "duplicate_request_id";
    return nullptr;
}

const char* LightLinkageTargetProtocol::commit(const Request& request, Session session)
{
    if (const char* refusal = checkIdentity(request, session))
        return refusal;

    const auto selection = std::ranges::find_if(m_selectionHistory, [&](const LightLinkageSelectionRecord& record) {
        return record.nativeGeneration == request.nativeGeneration && record.selectionRevision == request.revision;
    });
    if (selection == m_selectionHistory.end() || (m_target.exists() && request.revision <= m_target.selectionRevision))
        return "stale_selection_revision";
    if (!session.hasCamera)
        return "camera_unavailable";

    m_target = {.revision = advance(m_targetRevisionCounter),
                .requestId = request.requestId,
                .selectionRevision = request.revision,
                .generation = request.nativeGeneration,
                .index = selection->selectedIndex,
                .box = selection->box};
    enter(Locked, "selection_committed");
    return nullptr;
}

const char* LightLinkageTargetProtocol::rebind(const Request& request, Session session)
{
    if (const char* refusal = checkIdentity(request, session))
        return refusal;
    if (request.revision == 0 || request.revision != m_target.revision)
        return "stale_target_revision";
    if (m_target.index < 0 || m_target.box.isEmpty())
        return "target_unavailable";
    if (!session.hasCamera)
        return "camera_unavailable";

    m_target.requestId = request.requestId;
    m_target.generation = request.nativeGeneration;
    enter(Locked, "target_rebound");
    return nullptr;
}

bool LightLinkageTargetProtocol::markLost(const QString& reason)
{
    return m_target.exists() && m_target.state != Lost && enter(Lost, reason);
}

bool LightLinkageTargetProtocol::scale(QSize from, QSize to)
{
    if (from.isEmpty() || to.isEmpty() || !m_target.exists())
        return false;

    const QRect box = scaleTargetRect(m_target.box, from, to);
    if (!box.isEmpty())
        m_target.box = box;
    return !box.isEmpty();
}

void LightLinkageTargetProtocol::reset(const QString& reason)
{
    m_selectionHistory.clear();
    m_target = {.reason = reason};
}

/// Always true, for the callers that report a change.
bool LightLinkageTargetProtocol::enter(LightLinkageTargetState state, const QString& reason)
{
    m_target.state = state;
    m_target.reason = reason;
    return true;
}

} // namespace rerovo_vuz
