/*
 * Gives each test a scratch folder and the output format of a software H.264 encoder, which
 * `SetUp` reads before `openWriter` can pass it on; a failure there keeps the test's body from
 * running.
 */
#pragma once

#include "platform/mp4_writers.h"
#include "platform/port_test.h"

namespace rerovo_vuz::test {

class Mp4WriterTest : public MediaTest {
protected:
    void SetUp() override
    {
        ASSERT_EQ(encoder.status, status::kOk);
        ASSERT_EQ(encoder.transform->outputFormat(format), status::kOk);
    }

    platform::OpenedMp4Writer openWriter(const char* name) const
    {
        return platform::mp4Writers()->open(folder / name, format);
    }

    const ScratchFolder folder;
    platform::OpenedH264Transform encoder =
        platform::h264Encoders()->open(platform::EncoderKind::Software, kSmallVideo);
    platform::H264Format format;
};

} // namespace rerovo_vuz::test
