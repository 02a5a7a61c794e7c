#pragma once

#include <QJsonObject>
#include <QString>

#include <cstdint>

namespace rerovo_vuz::bytedance_cv {

/// How beauty fares on one camera: the heart of the effect runtime state document.
struct EffectRuntimeState {
    enum class State { Inactive, Pending, Active, Bypassed };

    State state = State::Inactive;
    QString phase;
    int code = 0;
    QString reason;
    std::uint64_t retryRevision = 0;

    QJsonObject toJson() const
    {
        static constexpr const char* kNames[] = {"inactive", "pending", "active", "bypassed"};
        return {
            {"schema", 1},      {"state", kNames[static_cast<int>(state)]},
            {"phase", phase},   {"code", code},
            {"reason", reason}, {"retry_revision", static_cast<qint64>(retryRevision)},
        };
    }
};

} // namespace rerovo_vuz::bytedance_cv
