#pragma once

#include <QString>

/// Fixed JSON documents that tell a host which versions of our documents and protocols this build speaks.
namespace rerovo_vuz::contracts {

QString runtime();
QString formatTransaction();
QString recordingAudio();
QString recordingAudioDeferredStart();

} // namespace rerovo_vuz::contracts
