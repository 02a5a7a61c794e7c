#pragma once

#include "platform/audio_endpoints.h"
#include "platform/windows/core_audio.h"

namespace rerovo_vuz::platform {

/// A client in shared mode, whose waits end on `stop`.
Status activateWasapiClient(IMMDevice& endpoint, const std::stop_token& stop, std::unique_ptr<AudioClient>& client);

} // namespace rerovo_vuz::platform
