#pragma once

#include "platform/h264_encoders.h"
#include "platform/threads.h"
#include "platform/video_capture.h"
#include "support/status_printer.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <random>

namespace rerovo_vuz::test {

/// A path made from a narrow string would be read in the system's code page.
inline std::filesystem::path pathOf(const std::string& utf8)
{
    return std::u8string(utf8.begin(), utf8.end());
}

/// An empty folder, with a name that no code page can spell.
class ScratchFolder {
public:
    ScratchFolder() { std::filesystem::create_directory(m_folder); }
    ScratchFolder(const ScratchFolder&) = delete;
    ScratchFolder& operator=(const ScratchFolder&) = delete;
    ~ScratchFolder()
    {
        // A pinned library cannot be removed on Windows.
        std::error_code ignored;
        std::filesystem::remove_all(m_folder, ignored);
    }

    /// In UTF-8.
    std::string operator/(const char* name) const
    {
        const std::u8string path = (m_folder / name).u8string();
        return {path.begin(), path.end()};
    }

    void write(const char* name, const char* text) const { std::ofstream(m_folder / name) << text; }

private:
    const std::filesystem::path m_folder =
        std::filesystem::temp_directory_path() / pathOf("录像-é-🎥-" + std::to_string(std::random_device()()));
};

/// Runs where the library calls the media ports: in an apartment, while a camera holds the capture runtime.
class MediaTest : public testing::Test {
protected:
    MediaTest()
    {
        EXPECT_TRUE(m_apartment.status().succeeded());
        EXPECT_FALSE(platform::videoCapture()->acquireRuntime(m_runtime).failed());
    }

private:
    const platform::ThreadApartment m_apartment{platform::Apartment::MultiThreaded};
    std::unique_ptr<platform::CaptureRuntime> m_runtime;
};

inline constexpr platform::H264Settings kSmallVideo{320, 240, 30, 1, 2'000'000};

/// The picture of that number in a video of kSmallVideo.
inline platform::RawVideoSample greyPicture(int number)
{
    constexpr Ticks kDuration{333'333};
    const auto pixels = std::make_shared<std::vector<std::uint8_t>>(kSmallVideo.width * kSmallVideo.height * 3 / 2,
                                                                    static_cast<std::uint8_t>(100 + number));
    return {{pixels, pixels->data()}, number * kDuration, kDuration};
}

/// A whole stream from a software transform.
inline std::vector<platform::EncodedSample> encodeGreyPictures(platform::H264Transform& transform, int count)
{
    std::vector<platform::EncodedSample> units;
    for (int number = 0; number <= count; ++number) {
        EXPECT_EQ(number < count ? transform.processInput(greyPicture(number)) : transform.beginDrain(), status::kOk);
        Status result;
        for (platform::EncodedSample unit; result.succeeded() || result == status::kStreamChange;) {
            if ((result = transform.processOutput(unit)).succeeded())
                units.push_back(unit);
        }
        EXPECT_EQ(result, status::kNeedMoreInput);
    }
    return units;
}

} // namespace rerovo_vuz::test
