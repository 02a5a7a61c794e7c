/*
 * Checks the rules that turn frames arriving at uneven times into a video of constant frame rate,
 * from slot arithmetic and bit rate through letterboxing and queueing to the stop deadline and the
 * judge of overload. Time is either passed in as a value or read from a clock that the test
 * advances. The scheduler tests offer frames whose payload is a short name, move the clock past
 * the ends of slots, and read the names back in slot order. A dropped or repeated frame thus shows
 * up as a difference between two strings.
 */
#include "frames/nv12.h"
#include "recording/canvas.h"
#include "recording/cfr_grid.h"
#include "recording/encoder_choice.h"
#include "recording/load_protection.h"
#include "recording/recording_file.h"
#include "support/printers.h"
#include "support/test_clock.h"

#include <gmock/gmock.h>

#include <future>
#include <random>

namespace rerovo_vuz {
namespace {

// A tick is 100 ns, so 2/30 s is cut from 666,666.67 to 666,666. Slot 3 starts at exactly
// 1,000,000, which leaves 333,334 for slot 2: a duration is the gap between two rounded starts, so
// rounding errors do not add up.
static_assert(cfrSlotStart(2, 30) == Ticks(666'666) && cfrSlotDuration(2, 30) == Ticks(333'334));
// 30 × 86,400 slots at 30 a second are exactly 24 hours. A start too late for the tick type is
// held at its maximum instead of wrapping round.
static_assert(cfrSlotStart(30ULL * 86'400, 30) == 24h && cfrSlotStart(UINT64_MAX, 1) == Ticks::max());
// 333,333 × 30 falls just short of the 10,000,000 ticks in a second, so that tick still belongs to
// slot 0.
static_assert(cfrSlotAt(Ticks(333'333), {}, 30) == 0 && cfrSlotAt(Ticks(333'334), {}, 30) == 1);
// Counts the slots begun: 75 slots fill 2.5 s exactly, and one tick more opens the 76th.
static_assert(cfrSlotsElapsed(2500ms, {}, 30) == 75 && cfrSlotsElapsed(2500ms + Ticks(1), {}, 30) == 76);

TEST(RecordingRules, BitRateFollowsQualityWithinItsLimits)
{
    // 1920 × 1080 × 30 is 62,208,000 pixels a second, and quality 3 gives each 0.18 bits. The next
    // two results are the lower and upper limits, and a quality of -7 counts as 1.
    EXPECT_EQ(recordingBitrate(3, {1920, 1080}, 30), 11'197'440U);
    EXPECT_EQ(recordingBitrate(0, {640, 360}, 15), 2'000'000U);
    EXPECT_EQ(recordingBitrate(2, {3840, 2160}, 60), 50'000'000U);
    EXPECT_EQ(recordingBitrate(-7, {1920, 1080}, 30), recordingBitrate(1, {1920, 1080}, 30));
}

TEST(RecordingRules, AnEncoderIsNotAskedForWithAnUnusableConfiguration)
{
    // One fault to a row: no width, no frame rate, a rate that is not a whole number
    // (30,000/1,001), and no bit rate.
    const platform::H264Settings cases[] = {
        {0, 720, 30, 1, 4'000'000},
        {1280, 720, 0, 1, 4'000'000},
        {1280, 720, 30'000, 1'001, 4'000'000},
        {1280, 720, 30, 1, 0},
    };
    for (const platform::H264Settings& settings : cases) {
        const EncoderChoice choice = chooseEncoder(settings);
        EXPECT_EQ(choice.session.encoder, nullptr);
        EXPECT_EQ(choice.session.status, status::kInvalidArgument);
        EXPECT_EQ(choice.session.stage, "invalid_config");
    }
}

TEST(RecordingRules, TheTemporaryNameKeepsTheSuffix)
{
    // Only the last suffix moves behind ".part". In the next path the dot belongs to a folder,
    // since a backslash separates too, so the name has no suffix and gets ".mp4".
    EXPECT_EQ(recordingTempPath("/rec/a.b.mp4"), "/rec/a.b.part.mp4");
    EXPECT_EQ(recordingTempPath(R"(C:\rec.d\clip)"), R"(C:\rec.d\clip.part.mp4)");
    EXPECT_EQ(recordingTempPath("clip"), "clip.part.mp4");
}

TEST(Canvas, CentresAndShrinksButNeverEnlarges)
{
    const QSize canvas(192, 108);
    // Sizes and offsets are cut to even numbers, because a chroma sample covers 2 × 2 pixels. 192
    // × 120 shrinks by 0.9 to 172.8 × 108, so the width becomes 172 and the left edge (192 - 172)
    // / 2 = 10. A 4000 × 2 picture would be a fraction of a row high; it keeps 2 rows, and the top
    // edge goes from 53 to 52.
    const std::pair<QSize, QRect> cases[] = {
        {{128, 72}, {32, 18, 128, 72}}, {{384, 216}, {0, 0, 192, 108}}, {{192, 120}, {10, 0, 172, 108}},
        {{108, 192}, {66, 0, 60, 108}}, {{4000, 2}, {0, 52, 192, 2}},
    };
    for (const auto& [size, area] : cases) {
        std::shared_ptr<const std::uint8_t> picture;
        const QByteArray frame(nv12ByteCount(size.width(), size.height()), 77);
        ASSERT_EQ(createRecordingVideoBuffer(frame, size, canvas, picture), status::kOk);

        int wrong = 0;
        for (int y = 0; y < canvas.height(); ++y) {
            for (int x = 0; x < canvas.width(); ++x) {
                wrong += picture.get()[y * canvas.width() + x] != (area.contains(x, y) ? 77 : 16);
                // The interleaved chroma plane follows the luma rows, and each of its rows serves
                // two picture rows. Outside the picture, luma 16 with chroma 128 is black.
                wrong +=
                    picture.get()[(canvas.height() + y / 2) * canvas.width() + x] != (area.contains(x, y) ? 77 : 128);
            }
        }
        EXPECT_EQ(wrong, 0) << size.width() << 'x' << size.height();
    }
}

TEST(RecordingFrameQueue, GivesUpTheOldestFrameWhenFull)
{
    const auto fill = [](qsizetype frameBytes, std::uint64_t frames) {
        RecordingFrameQueue queue;
        const QByteArray frame(frameBytes, Qt::Uninitialized);
        // A push that evicts older frames still succeeds; it fails just for a frame that alone
        // exceeds 64 MiB.
        for (std::uint64_t slot = 0; slot < frames; ++slot)
            EXPECT_EQ(queue.push({frame, 2, 2, slot}), frameBytes <= 64 << 20);
        return std::pair(queue.size(), queue.empty() ? 0 : queue.oldestSlot());
    };
    // The thirteenth frame pushes out slot 0, as the queue holds twelve.
    EXPECT_THAT(fill(6, 13), testing::Pair(12, 1));
    // Here bytes are the limit: a frame has 12,441,600, five make 62,208,000, and a sixth would
    // pass 67,108,864. Of slots 0 to 6, the last five remain.
    EXPECT_THAT(fill(nv12ByteCount(3840, 2160), 7), testing::Pair(5, 2));
    EXPECT_THAT(fill((64 << 20) + 1, 2), testing::Pair(0, 0));
}

class Scheduling : public testing::Test {
protected:
    void offer(const QByteArray& name, Ticks time) { scheduler.enqueueRecordingFrame(name, 2, 2, start + time); }

    /// The names of the frames, with a dot for each repeat.
    static std::string take(CfrScheduler& from, int count)
    {
        std::string names;
        // The count is tested first, so no slot is asked for beyond it; nextSlot() can block until
        // a slot ends. Without a count to stop at, the loop runs until a stopped scheduler has no
        // slots left.
        for (std::optional<CfrScheduler::Slot> slot; count-- > 0 && (slot = from.nextSlot());) {
            names += slot->frame ? slot->frame->nv12.toStdString() : ".";
            from.slotSubmitted(*slot);
        }
        return names;
    }
    std::string take(int count) { return take(scheduler, count); }

    // The clock has to be declared before the start time, which is read from it.
    test::TestClock clock{test::TestClock::Frozen};
    const Ticks start = steadyTicks();
    // Ten frames a second make a slot 100 ms long, the unit behind the times in these tests.
    CfrScheduler scheduler{10};
};

TEST_F(Scheduling, EachSlotGetsItsNewestFrameOrARepeat)
{
    offer("a", 0ms);
    offer("b", 30ms);
    offer("c", 150ms);
    offer("d", 450ms);
    clock.advance(701ms);
    // Slot 0 has both a and b and takes the newer. Slot 1 takes c, slot 4 takes d, and 701 ms is
    // just past the end of slot 6.
    EXPECT_EQ(take(7), "bc..d..");

    // Slot 6 has already been handed out, so this frame is dropped, while e at 750 ms falls into
    // slot 7.
    offer("late", 650ms);
    offer("e", 750ms);
    clock.advance(100ms);
    EXPECT_EQ(take(1), "e");
    EXPECT_EQ(scheduler.recordingStopBudgetMs(), -1);

    offer("unseen", 801ms);
    clock.advance(199ms);
    scheduler.stop(true);
    offer("refused", 1s);
    // The stop at 1 s closes the take at ten slots. Slots 8 and 9 are left and become repeats,
    // even though a frame was waiting for slot 8.
    EXPECT_EQ(take(99), "..");
    EXPECT_EQ(scheduler.statistics().frames.capturedFrames, 7U);
    // These are a, late and unseen. The refused frame is not even counted as captured.
    EXPECT_EQ(scheduler.statistics().frames.droppedFrames, 3U);
}

TEST_F(Scheduling, JitterAroundTheSlotBoundariesCostsNoFrames)
{
    std::mt19937 random(30);
    offer("x", 0ms);
    clock.advance(1ms);
    for (int frame = 1; frame <= 200; ++frame) {
        // Frames at 110 ms and 180 ms lie in the same slot by time, yet neither may replace the
        // other. The early one has to be kept for the slot it nearly reached.
        offer("x", frame * 100ms + std::uniform_int_distribution(-20, 20)(random) * 1ms);
        clock.advance(100ms);
        ASSERT_EQ(take(1), "x") << frame;
    }
    EXPECT_EQ(scheduler.statistics().frames.droppedFrames, 0U);
}

TEST_F(Scheduling, AnEarlySecondFrameDoesNotCutTheFirstSlotShort)
{
    offer("a", 0ms);
    offer("b", 90ms);
    clock.advance(90ms);
    auto first = std::async(std::launch::async, [&] { return take(1); });
    // The wait runs in real time while the test clock stands at 90 ms, so the take must still be
    // blocked.
    EXPECT_EQ(first.wait_for(20ms), std::future_status::timeout);
    clock.advance(11ms);
    // At 90 ms, b is so near the boundary that it is left for slot 1, unlike the frame at 30 ms
    // above that replaced a.
    EXPECT_EQ(first.get(), "a");
}

// The feeder takes a lone first frame only once its slot has ended, so a stop can come between the two. The take
// must not then depend on how soon the feeder woke.
TEST_F(Scheduling, AStopSoonAfterTheFirstSlotKeepsItsFrameHoweverLateTheFeeder)
{
    // Stopped while the first frame was with the encoder: what waits gives way to repeats, as at any stop.
    offer("a", 0ms);
    clock.advance(101ms);
    const std::optional<CfrScheduler::Slot> first = scheduler.nextSlot();
    offer("b", 101ms);
    clock.advance(100ms);
    scheduler.stop(true);
    scheduler.slotSubmitted(*first);
    EXPECT_EQ(take(99), "..");

    struct Case {
        std::vector<std::pair<QByteArray, Ticks>> frames;
        Ticks stop;
        const char* take;
    };
    const Case cases[] = {
        {{}, 150ms, ""},
        // The first slot has not ended, so there is no take to keep.
        {{{"a", 0ms}}, 50ms, ""},
        {{{"a", 0ms}}, 101ms, "a."},
        // As at any stop, frames still waiting give way to repeats; only the first is owed.
        {{{"a", 0ms}, {"b", 150ms}}, 301ms, "a..."},
    };
    for (const Case& c : cases) {
        CfrScheduler late(10);
        // The clock runs on from case to case, so each needs its own beginning.
        const Ticks begin = steadyTicks();
        for (const auto& [name, time] : c.frames)
            late.enqueueRecordingFrame(name, 2, 2, begin + time);
        clock.advance(c.stop);
        late.stop(true);

        const std::string names = take(late, 99);
        EXPECT_EQ(names, c.take) << "stopped after " << toMilliseconds(c.stop) << " ms";
        // Each slot adds one character, so the length of the string is the number of slots.
        EXPECT_EQ(late.statistics().submittedVideoSlots, names.size());
    }
}

TEST(RecordingStopDeadline, GrowsWithTheWorkLeftButNotForEver)
{
    const Clock::TimePoint start;
    RecordingStopDeadline deadline(start, 0, 1000);
    // The remaining 0.1 ms is rounded up, so that a budget of 0 means the time is really over.
    EXPECT_EQ(deadline.budgetMs(start + 9'999'900us), 1);
    EXPECT_EQ(deadline.budgetMs(start + 10s), 0);

    deadline.update(start + 8s, 800, 20);
    // The 200 slots left at a pace of 20 need 10 s, which would end at 18 s; the deadline leaves 8
    // s more.
    EXPECT_EQ(deadline.deadline(), start + 26s);
    EXPECT_EQ(deadline.budgetMs(start + 18s), 0) << "ten seconds without progress";

    deadline.update(start + 9s, 999, 1000);
    // A faster estimate does not bring the deadline forward, and a pace near zero cannot push it
    // past 60 s.
    EXPECT_EQ(deadline.deadline(), start + 26s);
    deadline.update(start + 9s, 999, 1e-9);
    EXPECT_EQ(deadline.deadline(), start + 60s);
}

TEST(LoadJudge, WarnsAndStopsInTime)
{
    using Queues = LoadJudge::WriterQueues;
    const auto story = [](
                           const std::function<double(double)>& slotsDoneAt,
                           const std::function<Queues(double)>& queuesAt = [](double) { return Queues(); }) {
        std::string actions;
        LoadJudge judge(30);
        for (int half = 1; half <= 120; ++half) {
            const auto verdict =
                judge.judge(half * 500ms, half * 15, std::uint64_t(slotsDoneAt(half / 2.0)), queuesAt(half / 2.0));
            // Tested before the stop, because one verdict can ask for both, and the warning has to
            // come first.
            if (verdict.action == LoadJudge::Action::Warn || verdict.warnsFirst)
                actions += "warn@" + std::to_string(half * 500) + ' ';
            if (verdict.action == LoadJudge::Action::Stop)
                return actions + "stop@" + std::to_string(half * 500);
        }
        return actions;
    };
    // At 5 s, 120 of 150 slots are done, one second of video behind; at 13.5 s it is 81 slots.
    EXPECT_EQ(story([](double time) { return 24 * time; }), "warn@5000 stop@13500");
    EXPECT_EQ(story([](double time) { return 30 * std::max(time - 2, 0.0); }), "") << "behind, but keeping pace";
    EXPECT_EQ(story([](double time) { return 30 * std::min(time, 20.0); }), "warn@23000 stop@23000") << "a dead stop";

    // The queues in front of the writer fail the take when they stay full: half way there, it stops, young or not.
    const auto soundWaits = [](double since) {
        return [since](double time) {
            return Queues{.audioLag = std::chrono::duration_cast<Clock::Duration>(
                              std::chrono::duration<double>(std::max(time - since, 0.0))),
                          .longestAudioWait = 2s};
        };
    };
    // Sound starts to wait at 1 s, so at 2 s the lag is 1 s, half of the longest wait allowed.
    EXPECT_EQ(story([](double time) { return 30 * std::min(time, 1.0); }, soundWaits(1)), "warn@2000 stop@2000");
    EXPECT_EQ(story([](double time) { return 30 * time; }, soundWaits(1e9)), "") << "sound that is written at once";
    const auto picturesWait = [](double time) {
        return Queues{.queuedPictures = static_cast<std::uint64_t>(15 * time), .mostQueuedPictures = 120};
    };
    // 15 × 4 = 60 queued pictures are half of the 120 allowed.
    EXPECT_EQ(story([](double time) { return 15 * time; }, picturesWait), "warn@4000 stop@4000");
}

} // namespace
} // namespace rerovo_vuz
