/*
 * Keeps a list of simulated microphones and serves it both as the audio endpoints and as the
 * default microphone. One rig stands behind both ports, so they agree on what is there. Each
 * lookup considers just the microphones plugged in at that moment, and the endpoints it hands out
 * share ownership of their microphone and pass activation on to it.
 */
#include "platform/simulated/microphone_rig.h"

namespace rerovo_vuz::simulation {

using namespace platform;

namespace {

class SimulatedEndpoint final : public AudioEndpoint {
public:
    SimulatedEndpoint(std::shared_ptr<SimulatedMicrophone> microphone, std::stop_token stop)
        : m_microphone(std::move(microphone))
        , m_stop(std::move(stop))
    {
    }

    const AudioEndpointInfo& info() const override { return m_info; }
    Status activate(std::unique_ptr<AudioClient>& client) override { return m_microphone->openClient(m_stop, client); }

private:
    const std::shared_ptr<SimulatedMicrophone> m_microphone;
    const std::stop_token m_stop;
    // Read through m_microphone, which must therefore stay declared above it: members are
    // initialised in order of declaration.
    const AudioEndpointInfo m_info = m_microphone->info();
};

} // namespace

std::shared_ptr<MicrophoneRig> MicrophoneRig::install()
{
    auto rig = std::make_shared<MicrophoneRig>();
    audioEndpoints().replace(rig);
    defaultMicrophone().replace(rig);
    return rig;
}

std::shared_ptr<SimulatedMicrophone> MicrophoneRig::add(MicrophoneModel model)
{
    return m_microphones.with([&](Microphones& all) {
        // Nothing leaves the list, not even an unplugged microphone, so numbers made from its size
        // do not repeat: the third one added gets "simulated-3".
        if (model.endpointId.empty())
            model.endpointId = "simulated-" + std::to_string(all.size() + 1);
        return all.emplace_back(std::make_shared<SimulatedMicrophone>(std::move(model)));
    });
}

MicrophoneRig::Microphones MicrophoneRig::pluggedIn() const
{
    Microphones microphones = m_microphones.get();
    // Filters a copy, so the rig keeps the unplugged ones. The order of adding survives, and
    // open() relies on it to choose the default.
    std::erase_if(microphones, std::not_fn(&SimulatedMicrophone::isPluggedIn));
    return microphones;
}

Status MicrophoneRig::list(List& endpoints)
{
    for (const auto& microphone : pluggedIn())
        endpoints.push_back(std::make_unique<SimulatedEndpoint>(microphone, std::stop_token()));
    return status::kOk;
}

Status MicrophoneRig::find(const std::string& id, std::stop_token stop, std::unique_ptr<AudioEndpoint>& endpoint)
{
    for (const auto& microphone : pluggedIn()) {
        if (microphone->model().endpointId == id) {
            endpoint = std::make_unique<SimulatedEndpoint>(microphone, std::move(stop));
            return status::kOk;
        }
    }
    return status::kElementNotFound;
}

Status MicrophoneRig::open(std::unique_ptr<MicrophoneReader>& reader)
{
    const Microphones microphones = pluggedIn();
    return microphones.empty() ? status::kElementNotFound : microphones.front()->openReader(reader);
}

} // namespace rerovo_vuz::simulation
