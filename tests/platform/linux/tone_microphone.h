/*
 * Keeps a sound server with a 441 Hz tone source running while it lives.
 */
#pragma once

#include "platform/linux/sound_server.h"

namespace rerovo_vuz::test {

class ToneMicrophone {
public:
    ToneMicrophone() { m_server.addTone("tone", 441); }

private:
    SoundServer m_server;
};

} // namespace rerovo_vuz::test
