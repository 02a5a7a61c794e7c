#pragma once

#include "base/export.h"
#include "platform/audio_endpoints.h"
#include "platform/default_microphone.h"

#include <functional>

namespace rerovo_vuz::simulation {

struct MicrophoneModel {
    platform::PcmFormat format = platform::PcmFormat::floating(48'000, 2);
    double toneHz = 440;
    double amplitude = 0.5;
    std::string name = "Simulated Microphone";
    /// The id of the camera that it is built into, if any.
    std::string cameraId;
    /// Made up when empty.
    std::string endpointId;
};

/// A microphone in software. It hears the same on every channel, and follows the library's steady clock: what it has
/// heard is ready every 10 ms, as one packet. Any thread.
class REROVO_VUZ_EXPORT SimulatedMicrophone : public std::enable_shared_from_this<SimulatedMicrophone> {
public:
    /// What is heard at a time on the steady clock, given in seconds.
    using Sound = std::function<double(double seconds)>;

    /// MicrophoneRig::add() is the way to make one.
    explicit SimulatedMicrophone(MicrophoneModel model);

    const MicrophoneModel& model() const { return m_model; }
    /// As the inventory lists it.
    std::string id() const { return std::string(platform::kInputIdPrefix) + m_model.endpointId; }

    /// In place of the tone.
    void play(Sound sound);

    void plug();
    /// Whoever has it open loses it for good.
    void unplug();
    bool isPluggedIn() const;
    /// It is listed, but is not active.
    void setDisabled(bool disabled);
    /// It is listed, but answers every attempt to open it with this; status::kOk ends that.
    void refuse(Status status);
    /// It opens, but sends nothing for as long as this is set.
    void setStalled(bool stalled);
    /// The reader of the default microphone comes to the end of its stream.
    void endStream();

    /// Somebody has started it.
    bool isCapturing() const;
    /// Whoever is capturing has fetched all that is ready.
    bool isCaughtUp() const;

    platform::AudioEndpointInfo info() const;
    Status openClient(std::stop_token stop, std::unique_ptr<platform::AudioClient>& client);
    Status openReader(std::unique_ptr<platform::MicrophoneReader>& reader);

private:
    class Capture;
    class Client;
    class Reader;

    struct State {
        Sound sound;
        bool pluggedIn = true;
        /// Tells a capture from before an unplug from those after it.
        int unplugCount = 0;
        bool disabled = false;
        Status refusal;
        bool stalled = false;
        bool ended = false;
        std::vector<const Capture*> captures;
    };

    Status admit() const;
    void change(const std::function<void(State&)>& edit);

    const MicrophoneModel m_model;

    mutable std::mutex m_mutex;
    std::condition_variable m_changed;
    State m_state;
};

} // namespace rerovo_vuz::simulation
