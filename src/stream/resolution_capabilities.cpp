/*
 * Keeps one JSON document that joins a format observation with the camera's resolutions, a status
 * and the device epoch. A reset and a new list both go through publish(), which stores the
 * document and then signals it, while readers serialize the stored one.
 */
#include "stream/resolution_capabilities.h"

#include "base/qt_json.h"
#include "stream/capture_format_state.h"
#include "stream/device_watch.h"

#include <QJsonArray>

#include <algorithm>

namespace rerovo_vuz {

ResolutionCapabilities::ResolutionCapabilities(Signals emitters)
    : m_signals(std::move(emitters))
{
}

QString ResolutionCapabilities::resolutionCapabilitiesStateJson() const
{
    return compactJson(m_document.get());
}

void ResolutionCapabilities::resetResolutionCapabilities(const QJsonObject& emptyObservation)
{
    publish(emptyObservation, "waiting_for_first_frame", {});
}

void ResolutionCapabilities::publishResolutionCapabilities(const QJsonObject& observation,
                                                           std::vector<CameraResolution> offered,
                                                           const CameraResolution& active)
{
    // The stored document doubles as the memory of what was last published: the same revision
    // again is dropped, with no signal.
    if (observation.isEmpty()
        || observation.value("observation_revision") == m_document.get().value("observation_revision"))
        return;

    // The active format is listed even when the camera does not offer it; it then comes last.
    if (std::ranges::find(offered, active) == offered.end())
        offered.push_back(active);
    publish(observation, "ready", offered);
}

void ResolutionCapabilities::publish(QJsonObject document, const char* status,
                                     const std::vector<CameraResolution>& resolutions)
{
    QJsonArray texts;
    for (const CameraResolution& resolution : resolutions)
        texts.append(resolutionText(resolution));
    document.insert("device_epoch", QString::number(deviceEpoch()));
    document.insert("status", status);
    document.insert("resolutions", texts);

    // Stored before the signal, so that a handler that asks for the state gets this document or a
    // newer one.
    m_document.set(document);
    m_signals.resolutionCapabilitiesChanged(compactJson(document));
}

} // namespace rerovo_vuz
