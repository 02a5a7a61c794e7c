/*
 * Checks the frame store, which keeps a source's latest frame and counts what is received and
 * rendered, and the parser that turns JSON into an effect state. The store reports through a set
 * of callbacks; the fixture writes their names into one list, so a test can check their order.
 * Time comes from a frozen clock that the tests advance themselves, which makes the rates exact.
 */
#include "base/qt_json.h"
#include "frames/frame_mailbox.h"
#include "manager/effect_state.h"
#include "manager/frame_store.h"
#include "support/printers.h"
#include "support/test_clock.h"

#include <gmock/gmock.h>

namespace rerovo_vuz::test {
namespace {

using namespace testing;

// Goes through a real mailbox to get a valid frame. With a height of 4, NV12 takes width * 4 * 3 /
// 2 = width * 6 bytes.
VideoFrame frameNumber(quint64 sequence, int width = 4)
{
    LatestVideoFrameMailbox mailbox;
    mailbox.publish(QByteArray(width * 6, 'x'), width, 4, 1, sequence, 1, "camera", {});
    return mailbox.peekLatest();
}

class FrameStoreTest : public Test {
protected:
    std::function<void(const QString&)> note(const char* name)
    {
        return [this, name](const QString&) { emitted.emplace_back(name); };
    }

    TestClock clock{TestClock::Frozen};
    // Declared ahead of the events and the store, whose callbacks write to it.
    std::vector<std::string> emitted;
    const ManagerEvents events{.sourceFrameAvailable = note("frame"),
                               .sourceFrameReceived = [](const auto&...) {},
                               .sourceFinalFrameSizeChanged = [this](const auto&...) { emitted.emplace_back("size"); },
                               .sourceFrameCleared = note("cleared"),
                               .sourceStatsChanged = note("stats")};
    FrameStore store{"a", events};
};

TEST_F(FrameStoreTest, GivesEachConsumerEachFrameOnceWithoutCopying)
{
    const VideoFrame frame = frameNumber(1);
    store.storeFrame(frame);
    // Equal addresses show that the bytes are shared and not copied.
    EXPECT_EQ(exactFrameBytes(store.takeLatestFrame(7)).constData(), frame.data().constData());
    EXPECT_FALSE(store.takeLatestFrame(7).isValid());
    EXPECT_TRUE(store.takeLatestFrame(8).isValid());
    // Consumer 0 is not tracked and may take the same frame repeatedly.
    EXPECT_TRUE(store.takeLatestFrame(0).isValid() && store.takeLatestFrame(0).isValid());
    store.unregisterConsumer(7);
    // Unregistering forgets what consumer 7 had taken, so the same frame is handed out to it
    // again.
    EXPECT_TRUE(store.takeLatestFrame(7).isValid());

    store.setAccepting(false);
    store.clearLatestFrame();
    store.storeFrame(frameNumber(2));
    EXPECT_FALSE(store.takeLatestFrame(0).isValid());
}

TEST_F(FrameStoreTest, AnnouncesNewSizesAndItsStatisticsOnceASecond)
{
    store.storeFrame(frameNumber(1));
    clock.advance(999ms);
    store.storeFrame(frameNumber(2));
    clock.advance(1ms);
    store.storeFrame(frameNumber(3, 8));
    store.markFrameRendered(3);
    store.clearLatestFrame();
    store.storeFrame(frameNumber(4, 8));
    // Nothing reports statistics at 999 ms; they first come once the full second is reached.
    // Clearing reports them at once and also forgets the size, so the last frame announces its
    // size again although it is 8 wide like the one before.
    EXPECT_THAT(emitted,
                ElementsAre("size", "frame", "frame", "size", "frame", "stats", "cleared", "stats", "size", "frame"));
}

TEST_F(FrameStoreTest, CountsRenderedAndSkippedFramesAndTheirRates)
{
    store.storeFrame(frameNumber(9));
    // The frame 1000 can only be that of another source.
    for (const quint64 sequence : {0, 1000, 5, 9, 9, 7})
        store.markFrameRendered(sequence);
    store.clearLatestFrame();
    store.storeFrame(frameNumber(11));
    store.markFrameRendered(11);
    // Received are 9 and 11. Rendered are 5, 9 and 11, as 0, 1000, the repeated 9 and the backward
    // 7 do not count. Skipped are 6, 7 and 8 before 9, and 10 before 11, which makes 4; nothing
    // before the first rendered frame counts as skipped.
    EXPECT_THAT(store.statistics(), FieldsAre(2, 3, 4, 0, 0));

    for (quint64 sequence = 12; sequence < 52; ++sequence) {
        clock.advance(50ms);
        store.storeFrame(frameNumber(sequence));
        if (sequence % 2 == 1)
            store.markFrameRendered(sequence);
    }
    // Forty more frames at 50 ms intervals arrive at 20 a second. Every other one is rendered,
    // adding 20 rendered and 20 skipped, at 10 a second.
    EXPECT_THAT(store.statistics(), FieldsAre(42, 23, 24, 20, 10));
    clock.advance(1001ms);
    // Without further frames the rendering rate falls to 0, while the arrival rate keeps its last
    // value.
    EXPECT_THAT(store.statistics(), FieldsAre(42, 23, 24, 20, 0));
}

TEST(EffectState, TakesWellFormedMembersAndDefaultsTheRest)
{
    // The second case is wrong throughout and yields the defaults; 4294967297 would turn into 1 if
    // cut to 32 bits. In the third the arrays have the right length, so they are kept and only
    // their unusable elements become 0.
    const std::pair<const char*, EffectState> cases[] = {
        {R"({"camera_rotation": 90, "auto_camera_orientation": true, "virtual_background_enabled": true,
             "background_path": "b.png", "green_screen_enabled": true, "green_screen_background_enabled": false,
             "green_screen_params": [1, 2, 3, 4, 5], "green_screen_auto_color": false, "green_screen_color": [1, 2, 3],
             "filter_path": "f.cube", "filter_intensity": 1, "beauty_enabled": true, "beauty_params": [1, 2, 3, 4],
             "reshape_enabled": true, "reshape_params": [1, 2], "face_mode": 2, "face_mode_intensity": 0.25})",
         {true,
          90,
          true,
          "b.png",
          true,
          false,
          {1, 2, 3, 4, 5},
          false,
          {1, 2, 3},
          "f.cube",
          1,
          true,
          {1, 2, 3, 4},
          true,
          {1, 2},
          2,
          0.25f}},
        {R"({"green_screen_params": [1, 2, 3, 4], "green_screen_color": "red", "green_screen_auto_color": 0,
             "filter_path": 1, "filter_intensity": "1", "camera_rotation": 90.5, "face_mode": 4294967297})",
         {}},
        {R"({"green_screen_params": [1, "2", 3, null, 5], "green_screen_color": [9, 255.5, 7]})",
         {.greenScreenParams{1, 0, 3, 0, 5}, .greenScreenColor{9, 0, 7}}},
    };
    for (const auto& [json, expected] : cases) {
        // Text that fails to parse would give an empty object, and the case that expects defaults
        // would then pass for the wrong reason.
        ASSERT_FALSE(parseJsonObject(json).isEmpty());
        EXPECT_TRUE(parseEffectState(parseJsonObject(json)) == expected) << json;
    }
}

} // namespace
} // namespace rerovo_vuz::test
