#pragma once

#include <QByteArray>
#include <QList>
#include <QRect>
#include <QString>

#include <deque>

namespace rerovo_vuz {

/// What the face detect worker found in one frame, in light-linkage mode.
struct LightLinkageAnalytics {
    QList<QRect> rawFaceBboxes;
    QList<QRect> analyticsFaceBboxes;
    int selectedFaceIndex = -1;
    int faceDataWidth = 0;
    int faceDataHeight = 0;
    QByteArray faceData;
};

enum class LightLinkageTargetState : quint8 { Cleared, Locked, Lost, Reacquired };

const char* targetStateName(LightLinkageTargetState state);

/// The rules by which a host makes one published face the light-linkage target, and by which that target is followed,
/// lost and found again. A plain value: no lock, no signal, no camera.
class LightLinkageTargetProtocol {
public:
    struct Target {
        /// 0 while there is no target.
        quint64 revision = 0;
        quint64 requestId = 0;
        quint64 selectionRevision = 0;
        /// Where the target was last bound or looked for.
        quint64 generation = 0;
        int index = -1;
        QRect box;
        LightLinkageTargetState state = LightLinkageTargetState::Cleared;
        QString reason = QStringLiteral("initialized");

        bool exists() const { return revision != 0; }
    };

    struct Request {
        quint64 nativeGeneration = 0;
        /// A selection revision for a commit, a target revision for a rebind.
        quint64 revision = 0;
        quint64 requestId = 0;
    };

    /// The stream as the request finds it.
    struct Session {
        quint64 generation = 0;
        bool hasCamera = false;
    };

    struct Observation {
        quint64 selectionRevision = 0;
        bool stateChanged = false;
    };

    const Target& target() const { return m_target; }

    /// Numbers a payload and looks for the target in it. Blanks the selected face when that is not the target.
    Observation observe(quint64 generation, LightLinkageAnalytics& analytics);

    /// Both return the reason for a refusal, which changes nothing, or null.
    [[nodiscard]] const char* commit(const Request& request, Session session);
    [[nodiscard]] const char* rebind(const Request& request, Session session);

    /// False when there is no target, or it is lost already.
    bool markLost(const QString& reason);
    /// Moves the target's box to frames of another size. False when no box is left.
    bool scale(QSize from, QSize to);
    /// Revisions go on growing.
    void reset(const QString& reason);

private:
    struct LightLinkageSelectionRecord {
        quint64 nativeGeneration = 0;
        quint64 selectionRevision = 0;
        int selectedIndex = -1;
        QRect box;
    };

    const char* checkIdentity(const Request& request, Session session) const;
    bool showsTarget(const LightLinkageAnalytics& analytics) const;
    bool follow(quint64 generation, LightLinkageAnalytics& analytics);
    bool enter(LightLinkageTargetState state, const QString& reason);

    std::deque<LightLinkageSelectionRecord> m_selectionHistory;
    quint64 m_selectionRevisionCounter = 0;
    quint64 m_targetRevisionCounter = 0;
    Target m_target;
};

} // namespace rerovo_vuz
