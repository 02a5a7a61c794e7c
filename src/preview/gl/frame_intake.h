#pragma once

#include <QByteArray>
#include <QSize>

#include <mutex>
#include <optional>

namespace rerovo_vuz {

/// Keeps the newest frame for the paint pass, and holds back a camera's first ones, which are often badly exposed.
/// Any thread.
class FrameIntake {
public:
    struct Frame {
        QByteArray nv12;
        QSize size;
        /// No earlier take() returned it.
        bool isNew = true;
    };

    /// False when the data is too short for the size. Odd sizes are fine.
    bool put(const QByteArray& nv12, int width, int height);
    /// Nothing during the warm-up.
    std::optional<Frame> take();
    /// Drops the frame and starts the warm-up again.
    void clear();

private:
    static constexpr int kWarmUpFrames = 5;

    std::mutex m_mutex;
    Frame m_frame;
    int m_warmUpFrames = kWarmUpFrames;
};

} // namespace rerovo_vuz
