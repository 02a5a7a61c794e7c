#pragma once

#include "audio/audio_session.h"

#include <QJsonObject>
#include <QString>

// The request for a recording from chosen microphones, and the document that rejects one. A check returns the code of
// the rejection, or null.

namespace rerovo_vuz {

/// The arguments of a start.
struct AudioRecordingCall {
    /// Empty unless the call comes through a manager.
    std::string sourceId;
    std::string filePath;
    int targetFps = 0;
    /// Empty when the text was no JSON object.
    QJsonObject request;

    std::string text(const char* key) const { return request[key].toString().toStdString(); }
};

/// All that can be told without the stream. A request that is well formed uses up its session id for the life of the
/// process, whatever comes of it.
const char* checkAudioRequest(const AudioRecordingCall& call);

// These two are for a request that has passed.
const char* checkAudioSelection(const AudioRecordingCall& call, const QJsonObject& inventory);
recording::RecordingRequest acceptedRequest(const AudioRecordingCall& call);

QString startRejectionJson(const std::optional<std::string>& sessionId, const std::string& sourceId,
                           const std::string& filePath, const char* code);
QString stopRejectionJson(const std::string& sessionId, const std::string& sourceId, const std::string& filePath);

} // namespace rerovo_vuz
