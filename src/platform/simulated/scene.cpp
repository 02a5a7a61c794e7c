/*
 * Supplies the pixels that a camera sees: a still picture scaled to the requested size or, without
 * one, a moving test pattern drawn from the frame number. show() replaces the picture and drops
 * its scaled copy, and the next render() scales anew.
 */
#include "platform/simulated/scene.h"

#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include <stdexcept>

namespace rerovo_vuz::simulation {
namespace {

constexpr int kBars = 8;
constexpr int kFramesPerCrossing = 60;

cv::Mat testPattern(cv::Size size, std::int64_t frameNumber)
{
    const cv::Scalar colours[kBars] = {{255, 255, 255}, {0, 255, 255}, {255, 255, 0}, {0, 255, 0},
                                       {255, 0, 255},   {0, 0, 255},   {255, 0, 0},   {0, 0, 0}};
    cv::Mat bars(1, size.width, CV_8UC3);
    // Multiplying before dividing leaves no gap at odd widths: at 322 pixels the first bar covers
    // 0 to 40 and the last 281 to 322.
    for (int bar = 0; bar < kBars; ++bar)
        bars.colRange(size.width * bar / kBars, size.width * (bar + 1) / kBars) = colours[bar];

    cv::Mat track(1, size.width, CV_8UC3, cv::Scalar::all(128));
    const int blockWidth = size.width / kBars;
    // At a width of 320 the block is 40 wide and has 280 to travel: frame 30 puts it at 140, frame
    // 59 at 275, and frame 60 back at 0.
    const int left =
        (size.width - blockWidth) * static_cast<int>(frameNumber % kFramesPerCrossing) / kFramesPerCrossing;
    track.colRange(left, left + blockWidth) = cv::Scalar::all(255);

    cv::Mat pattern(size, CV_8UC3);
    for (int row = 0; row < size.height; ++row)
        (row < size.height * 3 / 4 ? bars : track).copyTo(pattern.row(row));
    return pattern;
}

} // namespace

cv::Mat loadPicture(const std::string& path)
{
    cv::Mat picture = cv::imread(path, cv::IMREAD_COLOR);
    if (picture.empty())
        throw std::invalid_argument("Cannot read the image " + path);
    return picture;
}

void Scene::show(const cv::Mat& picture)
{
    if (!picture.empty() && picture.type() != CV_8UC3)
        throw std::invalid_argument("A simulated camera shows 8-bit BGR pictures");
    m_still.set({picture.clone()});
}

cv::Mat Scene::render(cv::Size size, std::int64_t frameNumber)
{
    const cv::Mat still = m_still.with([&](Still& still) {
        if (!still.picture.empty() && still.scaled.size() != size) {
            // Pictures already handed out share these pixels. Letting go of them first makes the
            // resize allocate new memory and leaves those pictures intact.
            still.scaled.release();
            cv::resize(still.picture, still.scaled, size, 0, 0, cv::INTER_AREA);
        }
        return still.scaled;
    });
    return still.empty() ? testPattern(size, frameNumber) : still;
}

} // namespace rerovo_vuz::simulation
