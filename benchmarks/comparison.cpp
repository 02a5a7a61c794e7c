/*
 * Turns each Row into a benchmark that runs its measurement and hands the figures to the reporter
 * as counters and a label. The cost functions repeat their work and keep the least processor time,
 * read for the whole process, for ended child processes or for the calling thread alone. The rest
 * reads the size of the heap and draws repeatable test pictures.
 */
#include "comparison.h"

#include <QProcess>
#include <benchmark/benchmark.h>
#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <ctime>
#include <limits>
#include <malloc.h>
#include <stdexcept>
#include <sys/resource.h>

namespace rerovo_vuz::bench {
namespace {

constexpr int kRuns = 5;

// User and system time together. With RUSAGE_CHILDREN only children that have ended and been
// waited for count, so the work has to wait for its process.
double cpuMilliseconds(int who)
{
    rusage usage{};
    getrusage(who, &usage);
    const auto milliseconds = [](timeval time) { return time.tv_sec * 1e3 + time.tv_usec / 1e3; };
    return milliseconds(usage.ru_utime) + milliseconds(usage.ru_stime);
}

/// A busy machine only ever adds to a cost, so the least is the truest.
double leastCost(int who, const std::function<void()>& work)
{
    double least = std::numeric_limits<double>::infinity();
    for (int run = 0; run < kRuns; ++run) {
        const double before = cpuMilliseconds(who);
        work();
        least = std::min(least, cpuMilliseconds(who) - before);
    }
    return least;
}

double ffmpegCost(const QStringList& options)
{
    // The null output throws the result away, so that writing it is not billed to ffmpeg.
    const QStringList arguments =
        QStringList{"-nostdin", "-loglevel", "error"} + options + QStringList{"-f", "null", "-"};
    return leastCost(RUSAGE_CHILDREN, [&] {
        if (QProcess::execute("ffmpeg", arguments) != 0)
            throw std::runtime_error("ffmpeg failed");
    });
}

} // namespace

Row::Row(Heading heading, std::function<Comparison()> measure)
{
    // An exception must not escape into the benchmark library, so it becomes a skipped run, which
    // the table prints as failed.
    const auto run = [heading, measure = std::move(measure)](benchmark::State& state) {
        try {
            for ([[maybe_unused]] const auto once : state) {
                Comparison result = measure();
                for (int round = 1; round < heading.rounds; ++round) {
                    const Comparison again = measure();
                    // Each side keeps its own least, even from different rounds: 3 against 10,
                    // then 4 against 8, gives 3 against 8. This suits costs, not counts where more
                    // is better.
                    result = {std::min(result.ours, again.ours), std::min(result.peer, again.peer)};
                }
                state.counters = {{"ours", result.ours}, {"peer", result.peer}, {"target", heading.target}};
                state.SetLabel(heading.unit + ' ' + heading.peer);
            }
        } catch (const std::exception& error) {
            state.SkipWithError(error.what());
        }
    };
    // One iteration, or the library would repeat a slow measurement to fill its minimum time.
    benchmark::RegisterBenchmark(heading.name, run)->Iterations(1);
}

double costPerFrame(int frames, const std::function<void()>& work)
{
    return leastCost(RUSAGE_SELF, work) / frames;
}

double threadCostPerFrame(int frames, const std::function<void()>& work)
{
    double least = std::numeric_limits<double>::infinity();
    for (int run = 0; run < kRuns; ++run) {
        const double before = threadCpuMilliseconds();
        work();
        least = std::min(least, threadCpuMilliseconds() - before);
    }
    return least / frames;
}

double ffmpegCostPerFrame(int frames, const QStringList& input, const QStringList& work)
{
    // With 500 ms for the work and 100 ms for a plain copy, 20 frames cost 20 ms each. One call
    // starts ffmpeg ten times, kRuns for either side.
    return (ffmpegCost(input + work) - ffmpegCost(input + QStringList{"-c", "copy"})) / frames;
}

double threadCpuMilliseconds()
{
    timespec time{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &time);
    return time.tv_sec * 1e3 + time.tv_nsec / 1e6;
}

double heapMegabytes(const std::function<void()>& nextFrame)
{
    std::size_t least = std::numeric_limits<std::size_t>::max();
    for (int look = 0; look < 20; ++look) {
        nextFrame();
        const auto heap = mallinfo2();
        // Large blocks such as whole frames may be mapped outside the arenas, where only hblkhd
        // counts them.
        least = std::min(least, heap.uordblks + heap.hblkhd);
    }
    return static_cast<double>(least) / 1e6;
}

cv::Mat cameraPicture(int number)
{
    cv::Mat shapes(kHeight / 40, kWidth / 40, CV_8UC3);
    // The fixed seed gives every number the same backdrop; only the disc, 8 pixels further on for
    // each number, and the noise change.
    cv::RNG(1).fill(shapes, cv::RNG::UNIFORM, 0, 240);
    cv::Mat picture;
    cv::resize(shapes, picture, {kWidth, kHeight}, 0, 0, cv::INTER_CUBIC);
    cv::circle(picture, {kWidth / 4 + 8 * number, kHeight / 2}, kHeight / 4, {120, 150, 200}, cv::FILLED, cv::LINE_AA);

    cv::Mat noise(picture.size(), CV_8UC3);
    cv::RNG(number + 2).fill(noise, cv::RNG::UNIFORM, 0, 12);
    return picture + noise;
}

} // namespace rerovo_vuz::bench
