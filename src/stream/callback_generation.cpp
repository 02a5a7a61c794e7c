#include "stream/callback_generation.h"

#include "base/clock.h"

namespace rerovo_vuz {

quint64 CallbackGeneration::open()
{
    m_generationStartMs = steadyMilliseconds();
    return close();
}

quint64 CallbackGeneration::close()
{
    const std::lock_guard lock(m_mutex);
    m_running = false;
    m_firstFrameReceived = false;
    return ++m_generation;
}

long long CallbackGeneration::millisecondsSinceOpen() const
{
    return steadyMilliseconds() - m_generationStartMs;
}

bool CallbackGeneration::claimFirstFrame(quint64 generation)
{
    if (m_firstFrameReceived)
        return false;
    const std::lock_guard lock(m_mutex);
    return acceptsCallback(generation) && !m_firstFrameReceived.exchange(true);
}

} // namespace rerovo_vuz
