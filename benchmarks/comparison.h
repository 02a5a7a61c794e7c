#pragma once

#include <QStringList>
#include <opencv2/core/mat.hpp>

#include <functional>
#include <string>

// A row of the table sets our cost beside a peer's, measured in the same run, so that the ratio means something on
// any machine. To add one, put a file in this folder:
//
//     Comparison mjpegToNv12() { ...; return {.ours = ..., .peer = ...}; }
//     const Row row({.name = "MJPEG to NV12", .peer = "ffmpeg", .target = 1.0}, mjpegToNv12);

namespace rerovo_vuz::bench {

inline constexpr int kWidth = 1920;
inline constexpr int kHeight = 1080;

struct Comparison {
    double ours = 0;
    double peer = 0;
};

class Row {
public:
    struct Heading {
        std::string name;
        std::string peer;
        /// The highest acceptable ratio of ours to the peer's.
        double target = 1.0;
        /// CPU time per 1080p frame, unless this says otherwise.
        std::string unit = "ms";
        /// How many times to measure both sides in turn, keeping the least of each: the machine's speed changes
        /// from minute to minute when others share it, and one side should not be measured only in a slow spell.
        int rounds = 1;
    };

    /// `measure` may throw, which fails the run.
    Row(Heading heading, std::function<Comparison()> measure);
};

/// The CPU milliseconds that this process spends on each of the `frames` that `work` handles. The best of a few runs.
double costPerFrame(int frames, const std::function<void()>& work);

/// The same, counting only the calling thread: for work held to one thread, which other threads of this process,
/// such as those that earlier rows leave waiting, must not be billed to.
double threadCostPerFrame(int frames, const std::function<void()>& work);

/// The same for the ffmpeg command doing `work` (output options) on `input` (options up to and including -i FILE),
/// less what it spends on starting and on reading that input.
double ffmpegCostPerFrame(int frames, const QStringList& input, const QStringList& work);

/// CPU milliseconds that the calling thread has used.
double threadCpuMilliseconds();

/// Not the resident size, in which memory that earlier rows have freed could hide a leak. The least of many looks,
/// each after `nextFrame`, because a frame is allocated before the one that it replaces is freed.
double heapMegabytes(const std::function<void()>& nextFrame);

/// A 1080p BGR picture with about as much detail and noise as a camera's, different for each number.
cv::Mat cameraPicture(int number);

} // namespace rerovo_vuz::bench
