#pragma once

#include <QtGlobal>

#include <atomic>
#include <mutex>

namespace rerovo_vuz {

/// Numbers a stream's camera sessions. Everything that a session produces carries its number, so that what arrives
/// late can be told from what is current. The operation queue opens and closes generations; any thread may read.
class CallbackGeneration {
public:
    /// Returns the new generation, which accepts nothing until markRunning().
    quint64 open();
    void markRunning() { m_running = true; }
    /// Returns the new generation, which no session has.
    quint64 close();

    quint64 current() const { return m_generation; }
    bool isRunning() const { return m_running; }
    bool acceptsCallback(quint64 generation) const { return m_running && generation == m_generation; }
    long long millisecondsSinceOpen() const;

    /// Any thread. True for exactly one frame of a running generation.
    [[nodiscard]] bool claimFirstFrame(quint64 generation);
    /// Any thread. The next frame counts as the first again.
    void forgetFirstFrame() { m_firstFrameReceived = false; }
    bool firstFrameReceived() const { return m_firstFrameReceived; }

private:
    /// Keeps a late frame from claiming the first-frame flag of the next generation.
    std::mutex m_mutex;
    std::atomic<quint64> m_generation = 0;
    std::atomic<bool> m_running = false;
    std::atomic<bool> m_firstFrameReceived = false;
    std::atomic<long long> m_generationStartMs = 0;
};

} // namespace rerovo_vuz
