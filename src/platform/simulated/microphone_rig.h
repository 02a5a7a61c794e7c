#pragma once

#include "platform/simulated/simulated_microphone.h"

namespace rerovo_vuz::simulation {

/// A computer's worth of simulated microphones. The default is the first that is plugged in. Any thread.
class REROVO_VUZ_EXPORT MicrophoneRig final : public platform::AudioEndpoints, public platform::DefaultMicrophone {
public:
    /// Puts a new, empty rig behind the ports.
    static std::shared_ptr<MicrophoneRig> install();

    /// Plugged in.
    std::shared_ptr<SimulatedMicrophone> add(MicrophoneModel model = {});

    Status list(List& endpoints) override;
    Status find(const std::string& id, std::stop_token stop,
                std::unique_ptr<platform::AudioEndpoint>& endpoint) override;
    std::string cameraContainerId(const std::string& cameraId) override { return cameraId; }
    const char* backendName() const override { return "simulated"; }

    Status open(std::unique_ptr<platform::MicrophoneReader>& reader) override;

private:
    using Microphones = std::vector<std::shared_ptr<SimulatedMicrophone>>;

    Microphones pluggedIn() const;

    Guarded<Microphones> m_microphones;
};

} // namespace rerovo_vuz::simulation
