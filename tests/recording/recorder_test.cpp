#include "recording/recorder_fixture.h"

#include <filesystem>
#include <fstream>
#include <future>

namespace rerovo_vuz::test {
namespace {

using platform::EncodedSample;
using platform::WriterStep;
using testing::AllOf;
using testing::ElementsAre;
using testing::HasSubstr;
using testing::IsEmpty;
using testing::StartsWith;

using Recording = RecorderFixture;

const std::string kAlreadyExists = "recording_failure stage=output_already_exists hr=none native_reason=not_reported "
                                   "reason=最终录制文件已存在，拒绝覆盖";

auto failAt(std::uint64_t wanted, Status status)
{
    return [=](std::uint64_t number) { return number == wanted ? status : status::kOk; };
}

int lumaAt(const QByteArray& frame, int x)
{
    return static_cast<std::uint8_t>(frame[24 * 64 + x]);
}

TEST_F(Recording, KeepsItsRateAndCanvasWhateverTheFramesDo)
{
    path = folder.filePath("录像 a:b.bin").toStdString();
    ASSERT_TRUE(recorder.startRecordingAsync(path, kFps));
    EXPECT_FALSE(recorder.submitRecordingFrame(greyFrame(0).chopped(1), 64, 48));
    playFirstFrame(40);
    ASSERT_TRUE(waitForReport("warning"));
    EXPECT_THAT(filesOnDisk(), ElementsAre("录像 a:b.part.bin"));

    // Half the rate, a pause of two seconds, and then a frame on its side.
    std::vector<int> expected{40};
    for (int luma = 50; luma < 150; luma += 10) {
        const int length = luma == 100 ? 2 * kFps : 2;
        offer(luma);
        pass(length);
        expected.insert(expected.end(), length, luma);
    }
    recorder.setRecordingFixedCanvas(true, 48, 64);
    offer(200, kCanvas.transposed());
    pass(1);
    expected.insert(expected.end(), 2, 200);

    EXPECT_TRUE(recorder.stopRecordingAsync());
    ASSERT_TRUE(waitForReport("stopped"));
    EXPECT_FALSE(recorder.isRecording());
    EXPECT_FALSE(recorder.stopRecordingAsync());
    EXPECT_THAT(reports.get(), ElementsAre("started " + path, "warning audio_start_failed", "stopped " + path));
    EXPECT_THAT(filesOnDisk(), ElementsAre("录像 a:b.bin"));

    const Movie movie(path);
    EXPECT_EQ(movie.video()["codec_name"], "h264");
    EXPECT_EQ(movie.size(), kCanvas);
    EXPECT_TRUE(movie.audio().isEmpty());
    EXPECT_TRUE(movie.hasConstantRate(kFps));
    const auto frames = movie.decodeFrames();
    ASSERT_EQ(frames.size(), expected.size());
    for (std::size_t index = 0; index < frames.size(); ++index)
        EXPECT_NEAR(lumaAt(frames[index], 32), expected[index], 2) << index;
    EXPECT_NEAR(lumaAt(frames.back(), 4), 16, 2);
}

TEST_F(Recording, PrefersHardwareAndFallsBackToSoftware)
{
    const auto record = [&](const char* name) {
        path = folder.filePath(name).toStdString();
        log.clear();
        ASSERT_TRUE(recorder.startRecording(path, 0));
        playFirstFrame();
        pass(4);
        recorder.stopRecording();
        EXPECT_EQ(Movie(path).decodeFrames().size(), 6U);
    };

    encoderDelay = 1;
    encoders->setFaults({.hasHardware = true});
    record("hardware.mp4");
    EXPECT_TRUE(log.contains("route=explicit_hardware_h264_mft size=64x48 cfr_fps=30/1 source_native_fps=30000/1001 "
                             "bitrate=2000000"));
    EXPECT_THAT(reports.get(), ElementsAre("stopped " + path)) << "the synchronous start reports nothing";

    qputenv("REROVO_VUZ_WINDOWS_FORCE_SYSTEM_H264", "1");
    record("forced.mp4");
    EXPECT_TRUE(log.contains("WARNING Recording hardware fallback: stage=forced_by_environment hr=0x1 "));

    qputenv("REROVO_VUZ_WINDOWS_FORCE_SYSTEM_H264", "10");
    encoders->setFaults({.hasHardware = true, .openHardware = status::kFail});
    record("fallback.mp4");
    EXPECT_TRUE(log.contains("WARNING Recording hardware fallback: stage=create hr=0x80004005 "));
    qunsetenv("REROVO_VUZ_WINDOWS_FORCE_SYSTEM_H264");
}

// Whatever the road: a take that the host gave no rate records a fast camera at the ceiling, and a rate above the
// ceiling that the host asks for is refused.
TEST_F(Recording, ACameraFasterThanTheCeilingRecordsAtTheCeiling)
{
    source.fps = 100'000;
    EXPECT_FALSE(recorder.startRecordingAsync(path, kMaxTargetRecordingFps + 1));

    ASSERT_TRUE(recorder.startRecording(path));
    ASSERT_TRUE(log.contains("cfr_fps=240/1 source_native_fps=30000/1001"));
    playFirstFrame();
    clock.advance(1s);
    recorder.stopRecording();

    const Movie movie(path);
    EXPECT_TRUE(movie.hasConstantRate(kMaxTargetRecordingFps));
    // One second and a little of the clock, at the ceiling.
    EXPECT_THAT(movie.decodeFrames().size(), AllOf(testing::Ge(240U), testing::Le(250U)));
}

TEST_F(Recording, NeverOverwritesAndKeepsATakeThatItCannotPublish)
{
    start();
    pass(2);
    std::ofstream(path) << "theirs";
    recorder.stopRecording();
    EXPECT_THAT(reports.exchange({}), ElementsAre("failed stop " + kAlreadyExists));
    EXPECT_TRUE(log.contains("kept as " + recordingTempPath(path)));

    ASSERT_TRUE(recorder.startRecordingAsync(path, kFps));
    ASSERT_TRUE(waitForReport("failed start " + kAlreadyExists));
    EXPECT_EQ(std::filesystem::file_size(path), 6U);
    EXPECT_EQ(Movie(recordingTempPath(path)).decodeFrames().size(), 4U);

    // With the name free again, the kept take and a stray file of the next temporary name stay as they are.
    std::filesystem::remove(path);
    std::ofstream(recordingTempPath(path, 2)) << "theirs";
    start();
    EXPECT_TRUE(log.contains("temp=" + recordingTempPath(path, 3)));
    recorder.stopRecording();
    EXPECT_THAT(reports.exchange({}), ElementsAre("stopped " + path));
    EXPECT_EQ(Movie(recordingTempPath(path)).decodeFrames().size(), 4U);
    EXPECT_EQ(std::filesystem::file_size(recordingTempPath(path, 2)), 6U);
    EXPECT_EQ(Movie(path).decodeFrames().size(), 2U);

    // The name is taken at the very last moment.
    path = folder.filePath("race.mp4").toStdString();
    files->setFaults(
        {.beforeRename = [](const std::string& to) { return std::ofstream(to) << "theirs", status::kOk; }});
    start();
    recorder.stopRecording();
    EXPECT_THAT(reports.get(),
                ElementsAre(HasSubstr("stage=output_publish hr=0x800700b7 native_reason=already_exists ")));
    EXPECT_EQ(std::filesystem::file_size(path), 6U);
    EXPECT_EQ(Movie(recordingTempPath(path)).decodeFrames().size(), 2U);
}

TEST_F(Recording, ARelativePathMeansTheFolderThatWasCurrentAtTheStart)
{
    const auto original = std::filesystem::current_path();
    std::filesystem::current_path(folder.path().toStdString());
    path = "clip.mp4";
    start();
    std::filesystem::current_path(original);
    recorder.stopRecording();

    EXPECT_THAT(reports.get(), ElementsAre("stopped clip.mp4"));
    EXPECT_THAT(filesOnDisk(), ElementsAre("clip.mp4"));
}

TEST_F(Recording, AFailedStartSaysWhyAndLeavesNothing)
{
    const auto denied = [](const std::string&) { return status::kAccessDenied; };
    const auto noThread = [&](const char* name) { return [this, name] { threads->failStart(name); }; };
    const auto failStep = [&](WriterStep step) { return [this, step] { setWriterFaults({.failingStep = step}); }; };
    const std::pair<std::function<void()>, std::string> cases[] = {
        {[&] { path.insert(path.size() - 5, 1, '\0'); }, "文件路径转换失败"},
        {[&] { path += "/nowhere/clip.mp4"; }, "创建 SinkWriter 失败: 0x80070003"},
        {[&] { files->setFaults({.beforeStat = denied}); }, "recording_failure stage=output_file_stat hr=0x80070005"},
        {[&] { path = folder.filePath(QString(300, 'a')).toStdString(); },
         "recording_failure stage=output_file_stat hr=0x800700ce"},
        {[&] { path = folder.filePath(QString(250, 'a') + ".mp4").toStdString(); }, "创建 SinkWriter 失败: 0x800700ce"},
        {[&] { recorder.setRecordingFixedCanvas(true, 1280, 721); }, "录制缺少有效 FinalFrame 尺寸"},
        {[&] { encoders->setFaults({.openSoftware = status::kFail}); }, "显式 H.264 软件回退失败: create 0x80004005"},
        {[&] { encoders->setFaults({.outputFormat = status::kFail}); }, "显式 H.264 软件回退失败: formal_mux_type"},
        {failStep(WriterStep::CreateAttributes), "创建属性失败: 0x80004005"},
        {failStep(WriterStep::SetInputType), "设置输入媒体类型失败: 0x80004005"},
        {[&] { setWriterFaults({.beginWriting = status::kDiskFull}); }, "开始写入失败: 0x80070070"},
        {[&] { setWriterFaults({.insertsEncoder = true}); }, "H.264 直通封装意外插入了第二个视频编码器"},
        {noThread("record-mux"), "创建视频写入线程失败: "},
        {noThread("record-load"), "创建视频写入线程失败: "},
        {noThread("h264-encoder"), "显式 H.264 软件回退失败: create 0x80004005"},
        {[&] { setWriterFaults({.beforeBeginWriting = [] { throw std::bad_alloc(); }}); },
         "recording_failure stage=mux_exception hr=0x80004005"},
    };
    const std::string usualPath = path;
    for (const auto& [arrange, error] : cases) {
        SCOPED_TRACE(error);
        arrange();
        ASSERT_TRUE(recorder.startRecordingAsync(path, kFps));
        ASSERT_TRUE(waitForReport("failed"));
        EXPECT_THAT(reports.exchange({}), ElementsAre(StartsWith("failed start " + error)));
        EXPECT_FALSE(recorder.isRecording());
        EXPECT_THAT(filesOnDisk(), IsEmpty());

        path = usualPath;
        clearFaults();
        recorder.setRecordingFixedCanvas(true, kCanvas.width(), kCanvas.height());
    }
}

TEST_F(Recording, TheFirstFailureIsReportedOnceAndLeavesNothing)
{
    const auto spoil = [&](const std::function<void(EncodedSample&)>& damage) {
        encoders->setFaults({.afterOutput = [=](std::uint64_t number, EncodedSample& sample) {
            if (number == 2)
                damage(sample);
            return status::kOk;
        }});
    };
    const std::pair<std::function<void()>, std::string> cases[] = {
        {[&] { setWriterFaults({.beforeVideo = failAt(2, status::kDiskFull)}); },
         "failed write recording_failure stage=video_mux hr=0x80070070 native_reason=disk_full "
         "reason=H.264视频样本封装写入失败"},
        {[&] { setWriterFaults({.beforeVideo = failAt(2, status::kWriteProtected)}); },
         "failed write recording_failure stage=video_mux hr=0x80070013 native_reason=write_protected "},
        {[&] {
             setWriterFaults({.beforeVideo = failAt(2, status::kAccessDenied)});
             threads->failStart("record-stop");
         },
         "failed write recording_failure stage=video_mux hr=0x80070005"},
        {[&] { spoil([](EncodedSample& sample) { ++sample.time; }); }, "stage=video_mux_timestamp hr=0xc00d36c0"},
        {[&] { spoil([](EncodedSample& sample) { sample.bytes[0] = 9; }); }, "hr=0xc00d36b4"},
        {[&] { spoil([](EncodedSample&) { throw std::bad_alloc(); }); }, "native_reason=out_of_memory"},
        {[&] { encoders->setFaults({.beforeInput = failAt(2, Status(0x887A0005))}); }, "dxgi_device_removed"},
        {[&] { setWriterFaults({.finalize = status::kDiskFull}); }, "stop recording_failure stage=container_finalize"},
    };
    for (const auto& [arrange, error] : cases) {
        SCOPED_TRACE(error);
        arrange();
        start();
        pass(4);
        recorder.stopRecording();
        ASSERT_TRUE(waitForReport("failed"));
        EXPECT_THAT(reports.get(), ElementsAre(HasSubstr(error)));
        EXPECT_THAT(filesOnDisk(), IsEmpty());
        clearFaults();
    }
    EXPECT_TRUE(log.contains("Recording H264 bitstream rejected: first_sample=0 reason=h264_invalid_leading_data"));

    start();
    recorder.stopRecording();
    EXPECT_THAT(reports.get(), ElementsAre("stopped " + path));
}

TEST_F(Recording, GivesUpWithoutAFirstFrameAndRefusesOtherStartsMeanwhile)
{
    EXPECT_FALSE(recorder.startRecordingAsync(path, 10'000'001));
    source.capturing = false;
    EXPECT_FALSE(recorder.startRecordingAsync(path, kFps));
    source.capturing = true;
    threads->failStart("record-start");
    EXPECT_FALSE(recorder.startRecordingAsync(path, kFps));
    threads->clearFaults();

    ASSERT_TRUE(recorder.startRecordingAsync(path, kFps));
    EXPECT_TRUE(recorder.isRecording());
    EXPECT_FALSE(recorder.startRecordingAsync(path + "2", kFps));
    EXPECT_FALSE(recorder.startRecording(path + "2"));

    ASSERT_TRUE(runClockUntilReport());
    EXPECT_THAT(reports.get(), ElementsAre(StartsWith(
                                   "failed stop recording_failure stage=first_video_sample_timeout hr=0x800705b4")));
    // The clock runs on through the stop, whose time may be spent before the file is deleted: then its own thread
    // deletes it, since no picture ever reached it.
    EXPECT_TRUE(eventually([&] { return filesOnDisk().empty(); })) << testing::PrintToString(filesOnDisk());
}

TEST_F(Recording, AStopDuringAFailingStartKeepsItsCauseAndSparesAnotherRecordingsFile)
{
    const auto other = platform::mp4Writers()->open(recordingTempPath(path), {{64, 48, 30, 1, 1}});
    files->setFaults({.beforeStat = [&](const std::string&) { return gate.pass(), status::kOk; }});
    setWriterFaults({.beginWriting = status::kDiskFull});
    ASSERT_TRUE(recorder.startRecordingAsync(path, kFps));
    EXPECT_TRUE(recorder.stopRecordingAsync());
    gate.open();

    ASSERT_TRUE(waitForReport("failed"));
    EXPECT_THAT(reports.get(), ElementsAre("failed start 开始写入失败: 0x80070070"));
    EXPECT_TRUE(log.contains("temp=" + recordingTempPath(path, 2)));
    EXPECT_THAT(filesOnDisk(), ElementsAre("clip.part.mp4"));
}

TEST_F(Recording, PublishesOrDeletesOnlyTheFileThatItWrote)
{
    const std::string temp = recordingTempPath(path);
    const auto replaceWith = [&](const char* contents) {
        std::ofstream(path + ".theirs") << contents;
        std::filesystem::rename(path + ".theirs", temp);
    };
    const auto cutShort = [&](std::uintmax_t bytes) {
        const std::uintmax_t size = std::filesystem::file_size(temp);
        ASSERT_GT(size, 17U);
        std::filesystem::resize_file(temp, size - std::min(bytes, size - 17));
    };
    const std::tuple<std::function<void()>, std::string, std::vector<std::string>> cases[] = {
        {[&] { replaceWith("theirs"); },
         "stage=output_publish hr=0x800703ee native_reason=file_invalid ",
         {"clip.part.mp4"}},
        {[&] { std::filesystem::resize_file(temp, 0); }, "stage=output_publish hr=0x800703ee", {"clip.part.mp4"}},
        // Less than a block, past the first bytes: the writer gives the file its length back with zeros.
        {[&] { cutShort(3000); }, "stage=output_publish hr=0x800703ee", {"clip.part.mp4"}},
        {[&] { replaceWith(""); }, "stage=temp_file_missing_or_empty", {"clip.part.mp4"}},
        {[&] { std::filesystem::remove(temp); }, "stage=temp_file_missing_or_empty", {}},
    };
    for (const auto& [meddle, error, left] : cases) {
        SCOPED_TRACE(error);
        ASSERT_NO_FATAL_FAILURE(start());
        pass(2);
        meddle();
        recorder.stopRecording();
        EXPECT_THAT(reports.get(), ElementsAre(AllOf(StartsWith("failed stop "), HasSubstr(error))));
        EXPECT_EQ(filesOnDisk(), left);
        emptyFolder();
    }
    EXPECT_TRUE(log.contains("clip.part.mp4 no longer holds what it wrote, and is left as it is"));
    EXPECT_TRUE(log.contains("WARNING Recording's temporary file " + temp + " was gone before it could be removed"));
}

// A failed take whose file cannot be removed, as when the link to a network folder has dropped, says where it is.
TEST_F(Recording, ATemporaryFileThatCannotBeRemovedIsNamedInTheLog)
{
    setWriterFaults({.finalize = status::kDeviceNotConnected});
    start();
    files->setFaults({.beforeRemove = [](const std::string&) { return status::kDeviceNotConnected; }});
    pass(2);
    recorder.stopRecording();
    EXPECT_THAT(reports.get(), ElementsAre(StartsWith("failed stop recording_failure stage=container_finalize")));
    EXPECT_TRUE(log.contains("WARNING Recording's temporary file " + recordingTempPath(path)
                             + " could not be removed: hr=0x8007048f"));
}

// Someone puts a file of theirs in the place of ours in the moment after ours was created. What has the name then is
// not what the writer writes, however soon it was asked: it is neither deleted nor published.
TEST_F(Recording, KnowsItsFileByTheFileItselfNotByItsName)
{
    const std::string temp = recordingTempPath(path);
    // Without a microphone the file is created twice: for sound and picture, and then again for the picture alone.
    const std::tuple<int, std::string, std::vector<std::string>> cases[] = {
        {1, "stopped " + path, {"clip.mp4", "clip.part.mp4"}},
        {2, "failed stop recording_failure stage=output_publish hr=0x800703ee", {"clip.part.mp4"}},
    };
    for (const auto& [swapped, report, left] : cases) {
        SCOPED_TRACE(report);
        int created = 0;
        setWriterFaults({.afterCreate = [&, swapped](const std::string& name) {
            if (++created != swapped)
                return;
            std::ofstream(path + ".theirs") << "theirs";
            std::filesystem::rename(path + ".theirs", name);
        }});
        start();
        pass(2);
        recorder.stopRecording();
        EXPECT_THAT(reports.get(), ElementsAre(StartsWith(report)));
        EXPECT_EQ(filesOnDisk(), left);
        EXPECT_EQ(std::filesystem::file_size(temp), 6U);

        clearFaults();
        std::filesystem::remove(path);
        std::filesystem::remove(temp);
    }
}

// A read-only disk, played by the ports: it refuses to remove as it refuses to create. That the real one's refusal
// keeps its own code is the file adapter's test.
TEST_F(Recording, AReadOnlyFolderSaysThatTheTakeCouldNotBeCreated)
{
    files->setFaults({.beforeRemove = [](const std::string&) { return status::kWriteProtected; }});
    setWriterFaults({.failingStep = WriterStep::CreateWriter, .failingStatus = status::kWriteProtected});
    ASSERT_TRUE(recorder.startRecordingAsync(path, kFps));
    ASSERT_TRUE(waitForReport("failed"));
    EXPECT_THAT(reports.get(), ElementsAre("failed start 创建 SinkWriter 失败: 0x80070013"));
}

TEST_F(Recording, AStartStraightAfterAStopWaitsForIt)
{
    start();
    const std::string first = std::exchange(path, path + ".second.mp4");
    EXPECT_TRUE(recorder.stopRecordingAsync());
    ASSERT_TRUE(recorder.startRecordingAsync(path, kFps));
    EXPECT_THAT(reports.exchange({}), ElementsAre("stopped " + first));

    // Stopped before it had a frame.
    recorder.stopRecording();
    EXPECT_THAT(reports.get(),
                ElementsAre(StartsWith("failed stop recording_failure stage=video_cfr_sequence hr=none")));
    EXPECT_THAT(filesOnDisk(), ElementsAre("clip.mp4"));
}

TEST_F(Recording, AStopDoesNotWaitForEverForTheEncoder)
{
    encoderDelay = 1;
    encoders->setFaults({.hasHardware = true, .neverDrains = true});
    ASSERT_TRUE(recorder.startRecording(path));
    playFirstFrame();
    EXPECT_TRUE(recorder.stopRecordingAsync());

    // The clock runs on through the stop, as above, but a picture is in the file: its thread completes the take a
    // moment after the report, and keeps it.
    ASSERT_TRUE(runClockUntil([&] { return hasReport("warning recording_kept_after_failure"); }));
    // Several threads watch the same deadline.
    EXPECT_THAT(reports.get(), ElementsAre(testing::ContainsRegex("^failed stop .*(deadline|drain) .*=timeout"),
                                           "warning recording_kept_after_failure"));
    EXPECT_THAT(filesOnDisk(), ElementsAre("clip.part.mp4"));
    EXPECT_TRUE(Movie(recordingTempPath(path)).hasConstantRate(kFps));
}

// A link that goes down under a write: the load check stops the take long before the encoder's queue of finished
// pictures would overflow, and the stop gives up on the write once it has had no progress for its 10 s. Neither a
// later take elsewhere nor the recorder waits for that write; when it returns at last, the file is completed with
// what was written, and kept under its temporary name.
TEST_F(Recording, AWriteThatDoesNotReturnIsLeftBehindInTime)
{
    setWriterFaults(
        {.beforeVideo = [&](std::uint64_t number) { return number == 2 ? gate.pass() : void(), status::kOk; }});
    start();
    ASSERT_TRUE(eventually([&] {
        clock.advance(cfrSlotDuration(slot++, kFps));
        return hasReport("warning recording_overload_stopping");
    }));
    const auto stopBegan = steadyClock().now();
    ASSERT_TRUE(runClockUntil([&] { return hasReport("failed"); }));
    // The stop begins on a thread of its own while this one moves the clock on, so only the bound in all is exact
    // here; the 10 s without progress are the deadline's own test.
    EXPECT_LE(steadyClock().now() - stopBegan, RecordingStopDeadline::kLongestStop);
    EXPECT_THAT(reports.get(), ElementsAre("warning recording_overload_warning", "warning recording_overload_stopping",
                                           "failed stop recording_failure stage=video_mux_stalled hr=0x800705b4 "
                                           "native_reason=timeout reason=视频样本写入文件后未返回，存储无响应"));
    EXPECT_TRUE(log.contains("Recording gave up on its file " + folder.filePath("clip.part.mp4").toStdString()));
    EXPECT_THAT(filesOnDisk(), ElementsAre("clip.part.mp4")) << "still held by the write";

    recordElsewhereThenLetTheHeldCallReturn(true);
}

// The caller's own stop, as a stream's stop or its destructor makes, while the close of the file does not return:
// it returns in its time, with the stage that held it, and the process can end with that call still under way.
// When the close returns at last, a whole file is kept under its temporary name and the host is told; a close that
// failed leaves nothing whole, and the file goes.
TEST_F(Recording, AStopReturnsInTimeWhateverTheFileDoes)
{
    const std::string temp = recordingTempPath(path);
    const std::tuple<Status, std::string, std::vector<std::string>> cases[] = {
        {status::kOk, "the take is complete, and kept as " + temp, {"clip.part.mp4"}},
        {status::kDeviceNotConnected,
         temp + " cannot be made whole (its completion failed: hr=0x8007048f), so it goes",
         {}},
    };
    for (const auto& [closed, outcome, left] : cases) {
        SCOPED_TRACE(outcome);
        Gate link;
        setWriterFaults({.finalize = closed, .beforeFinalize = [&] { link.pass(); }});
        start();
        pass(3);
        const auto stopBegan = steadyClock().now();
        auto stopped = std::async(std::launch::async, [&] { recorder.stopRecording(); });
        ASSERT_TRUE(runClockUntil([&] { return stopped.wait_for(0s) == std::future_status::ready; }));
        // The drain wrote its last picture after the stop began; from then on, 10 s without progress.
        EXPECT_LE(steadyClock().now() - stopBegan, RecordingStopDeadline::kLongestStop);
        EXPECT_THAT(reports.get(), ElementsAre("failed stop recording_failure stage=container_finalize_stalled "
                                               "hr=0x800705b4 native_reason=timeout reason=MP4封装结束时存储无响应"));
        EXPECT_TRUE(log.contains("Recording gave up on its file"));
        EXPECT_FALSE(recorder.isRecording());
        stopped.get();

        GTEST_FLAG_SET(death_test_style, "threadsafe");
        EXPECT_EXIT(std::exit(0), testing::ExitedWithCode(0), "") << "a call that never returns keeps no one";

        link.open();
        ASSERT_TRUE(eventually([&] { return log.contains(outcome); }));
        EXPECT_EQ(filesOnDisk(), left);
        if (!left.empty()) {
            ASSERT_TRUE(waitForReport("warning recording_kept_after_failure"));
            EXPECT_TRUE(Movie(temp).hasConstantRate(kFps));
        }
        EXPECT_FALSE(log.contains("published as")) << "a take reported failed is never published after";
        clearFaults();
        emptyFolder();
    }
}

// The renaming to the final name does not return in the stop's time. Should it succeed in the end, the take has its
// final name all the same and the log says so; should it fail, the take stays under its temporary name, as any take
// that could not be published does, and the host is told.
TEST_F(Recording, APublicationThatDoesNotReturnInTimeIsReportedFailed)
{
    const std::string temp = recordingTempPath(path);
    const std::tuple<Status, std::string, std::string> cases[] = {
        {status::kOk, "the take was published as " + path + " all the same, though it was reported failed", path},
        {status::kAccessDenied, "could not be published; it is kept as " + temp, temp},
    };
    for (const auto& [renamed, outcome, left] : cases) {
        SCOPED_TRACE(outcome);
        Gate link;
        files->setFaults({.beforeRename = [&, renamed](const std::string&) { return link.pass(), renamed; }});
        start();
        pass(2);
        auto stopped = std::async(std::launch::async, [&] { recorder.stopRecording(); });
        ASSERT_TRUE(runClockUntil([&] { return stopped.wait_for(0s) == std::future_status::ready; }));
        EXPECT_THAT(reports.get(), ElementsAre("failed stop recording_failure stage=output_publish_stalled "
                                               "hr=0x800705b4 native_reason=timeout reason=发布录像时存储无响应"));
        EXPECT_THAT(filesOnDisk(), ElementsAre("clip.part.mp4"));

        link.open();
        ASSERT_TRUE(eventually([&] { return log.contains(outcome); }));
        EXPECT_THAT(filesOnDisk(), ElementsAre(std::filesystem::path(left).filename()));
        EXPECT_TRUE(Movie(left).hasConstantRate(kFps));
        EXPECT_EQ(hasReport("warning recording_kept_after_failure"), left == temp);
        clearFaults();
        emptyFolder();
    }
}

// A writer that throws on the file's thread, as one that runs out of memory does, fails the take as the mux's own
// failures do, whether it throws for a sample or as it finishes the file, and the process goes on to the next take.
TEST_F(Recording, AWriterThatThrowsFailsTheTake)
{
    const auto throwOnSecondPicture = [](std::uint64_t number) {
        if (number == 1)
            throw std::bad_alloc();
        return status::kOk;
    };
    const std::pair<simulation::Mp4Faults, std::string> cases[] = {
        {{.beforeVideo = throwOnSecondPicture}, "write"},
        {{.beforeFinalize = [] { throw std::runtime_error("finalize"); }}, "stop"},
    };
    for (const auto& [faults, operation] : cases) {
        SCOPED_TRACE(operation);
        setWriterFaults(faults);
        start();
        pass(2);
        if (operation == "stop")
            recorder.stopRecording();
        ASSERT_TRUE(waitForReport("failed"));
        EXPECT_THAT(reports.exchange({}), ElementsAre("failed " + operation
                                                      + " recording_failure stage=mux_exception hr=0x80004005 "
                                                        "native_reason=general_failure reason=封装线程发生未处理异常"));
        EXPECT_THAT(filesOnDisk(), IsEmpty());
        recorder.stopRecording();

        setWriterFaults({});
        start();
        pass(2);
        recorder.stopRecording();
        EXPECT_THAT(reports.exchange({}), ElementsAre("stopped " + path));
        emptyFolder();
    }
}

// A link that goes down while the start creates the take's file: the start gives up on the folder after its 5 s and
// fails with the stage that did not return, the caller's stop during it returns, and a later take elsewhere works
// meanwhile. When the creation returns at last, the file that it made is deleted.
TEST_F(Recording, AStartThatTheFolderDoesNotAnswerFailsInTime)
{
    setWriterFaults({.afterCreate = [&](const std::string&) { gate.pass(); }});
    ASSERT_TRUE(recorder.startRecordingAsync(path, kFps));
    ASSERT_TRUE(eventually([&] { return gate.isHolding(); }));
    const auto held = steadyClock().now();
    auto stopped = std::async(std::launch::async, [&] { recorder.stopRecording(); });
    ASSERT_TRUE(runClockUntil([&] { return stopped.wait_for(0s) == std::future_status::ready; }));
    // The start gives up after its 5 s and the stop follows on a thread of its own while this one moves the clock
    // on, so the bound that holds exactly here is the stop's own.
    EXPECT_LE(steadyClock().now() - held, RecordingStopDeadline::kLongestStall);
    EXPECT_THAT(reports.get(), ElementsAre("failed start recording_failure stage=temp_file_create_stalled "
                                           "hr=0x800705b4 native_reason=timeout reason=创建录制临时文件时存储无响应"));
    EXPECT_TRUE(log.contains("Recording gave up on its file"));
    EXPECT_FALSE(recorder.isRecording());
    EXPECT_THAT(filesOnDisk(), ElementsAre("clip.part.mp4")) << "still held by the creation";

    recordElsewhereThenLetTheHeldCallReturn(false);
}

// The synchronous start, whose look at the final name does not return: it gives the caller its thread back in time,
// and since that look made nothing, nothing goes when it returns.
TEST_F(Recording, ASynchronousStartReturnsInTimeWhateverTheFolderDoes)
{
    files->setFaults({.beforeStat = [&](const std::string&) { return gate.pass(), status::kOk; }});
    auto started = std::async(std::launch::async, [&] { return recorder.startRecording(path); });
    ASSERT_TRUE(eventually([&] { return gate.isHolding(); }));
    const auto held = steadyClock().now();
    ASSERT_TRUE(runClockUntil([&] { return started.wait_for(0s) == std::future_status::ready; }));
    EXPECT_FALSE(started.get());
    EXPECT_LE(steadyClock().now() - held, RecordingStopDeadline::kLongestStall);
    EXPECT_FALSE(recorder.isRecording());
    EXPECT_TRUE(log.contains("Recording gave up on its file"));

    files->setFaults({});
    gate.open();
    ASSERT_TRUE(eventually([&] { return log.contains("the take has no file of its own there to delete"); }));
    EXPECT_THAT(filesOnDisk(), IsEmpty());
}

TEST_F(Recording, OverloadWarnsAndThenSavesTheTake)
{
    // The encoder is what moves the clock, by 1/24 s for each picture. It takes a little real time too, or the
    // monitor would never get to look.
    const auto encodeSlowly = [&](std::uint64_t number) {
        if (number > 0)
            clock.advance(cfrSlotDuration(number, 24));
        std::this_thread::sleep_for(4ms);
        return status::kOk;
    };
    encoders->setFaults({.beforeInput = encodeSlowly});
    std::future<void> synchronousStop;
    onWarning = [&] {
        if (!log.contains("action=stop"))
            return;
        // The stop has been decided, but its thread does not exist yet.
        synchronousStop = std::async(std::launch::async, [&] {
            recorder.stopRecording();
            EXPECT_THAT(filesOnDisk(), ElementsAre("clip.mp4"));
        });
        EXPECT_EQ(synchronousStop.wait_for(50ms), std::future_status::timeout);
    };
    start();
    clock.advance(100ms);

    ASSERT_TRUE(waitForReport("stopped"));
    synchronousStop.get();
    EXPECT_THAT(reports.get(), ElementsAre("warning recording_overload_warning", "warning recording_overload_stopping",
                                           "stopped " + path));
    EXPECT_TRUE(log.contains("Recording stopped: success=1 trigger=overload_protection"));
    const Movie movie(path);
    EXPECT_TRUE(movie.hasConstantRate(kFps));
    EXPECT_GT(movie.decodeFrames().size(), 10U * kFps);
}

} // namespace
} // namespace rerovo_vuz::test
