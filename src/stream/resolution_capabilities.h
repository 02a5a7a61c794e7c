#pragma once

#include "base/guarded.h"
#include "camera/source_format.h"

#include <QJsonObject>
#include <QString>

#include <functional>
#include <vector>

namespace rerovo_vuz {

/// The sizes and rates that a stream's camera offers, under the identity of the format observation that they go with.
/// The operation queue writes; any thread reads. The last list stays after a stop.
class ResolutionCapabilities {
public:
    struct Signals {
        std::function<void(const QString&)> resolutionCapabilitiesChanged;
    };

    explicit ResolutionCapabilities(Signals emitters);

    QString resolutionCapabilitiesStateJson() const;

    void resetResolutionCapabilities(const QJsonObject& emptyObservation);
    /// Once per observation revision.
    void publishResolutionCapabilities(const QJsonObject& observation, std::vector<CameraResolution> offered,
                                       const CameraResolution& active);

private:
    void publish(QJsonObject document, const char* status, const std::vector<CameraResolution>& resolutions);

    const Signals m_signals;
    Guarded<QJsonObject> m_document;
};

} // namespace rerovo_vuz
