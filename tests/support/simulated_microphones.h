#pragma once

#include "platform/simulated/microphone_rig.h"
#include "support/scoped_adapter.h"

namespace rerovo_vuz::test {

/// Simulated microphones take the place of the real ones for a scope.
///
///     SimulatedMicrophones microphones;
///     const auto microphone = microphones.add({.format = PcmFormat::integer(44'100, 1), .toneHz = 1000});
///     microphone->unplug();
class SimulatedMicrophones {
public:
    std::shared_ptr<simulation::SimulatedMicrophone> add(simulation::MicrophoneModel model = {})
    {
        return m_rig->add(std::move(model));
    }

private:
    using Rig = simulation::MicrophoneRig;

    std::shared_ptr<Rig> m_rig = std::make_shared<Rig>();
    ScopedAdapter<platform::AudioEndpoints, Rig> m_endpoints{platform::audioEndpoints(), m_rig};
    ScopedAdapter<platform::DefaultMicrophone, Rig> m_default{platform::defaultMicrophone(), m_rig};
};

} // namespace rerovo_vuz::test
