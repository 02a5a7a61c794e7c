/*
 * Runs face detection and face tracking on a whole stream that is fed by a simulated pan-tilt
 * camera. One group of tests finds a face in a portrait with the face SDK that is installed by
 * default; the other swaps in a scripted SDK whose answers the test changes while the stream runs.
 * The work happens on worker threads, so a test changes a setting and then waits for a signal, a
 * log line or a control frame before it compares anything. The scripted SDK has to stay installed
 * for as long as the stream exists.
 */
#include "faces/face_sdk.h"
#include "platform/simulated/faulty_threads.h"
#include "stream/stream_fixture.h"

#include <QTemporaryDir>
#include <fcntl.h>
#include <opencv2/imgcodecs.hpp>
#include <sys/stat.h>
#include <unistd.h>

#include <future>

namespace rerovo_vuz::test {
namespace {

using namespace std::chrono_literals;
using testing::ElementsAre;
using testing::FieldsAre;
using testing::SizeIs;

// Lies inside the face in the frame that the stream delivers. Tests ask only that a box contains
// this point, so a slightly different box from the detector still passes.
constexpr QPoint kAstronautsFace(225, 95);

/// A face SDK that says what the test tells it to.
class ScriptedSdk final : public FaceSdkProvider, public FDFTSDK, public std::enable_shared_from_this<ScriptedSdk> {
public:
    // A script left at its defaults describes a detector that is created, succeeds and finds no
    // face. The two hooks exist so that a case can throw from creation or from inference.
    struct Script {
        std::function<void()> whenCreated = [] {};
        std::function<void()> whenDetecting = [] {};
        DetectingResult detected{.success = true};
        /// Of the first face that it is handed; empty for a lost one.
        std::optional<cv::Point2d> offset;
    };

    // The comma runs the hook first, so a hook that throws prevents any SDK from being returned.
    // Each call hands out this same object, so all users follow one script. shared_from_this()
    // needs the object to be owned by a shared_ptr already.
    std::shared_ptr<FDFTSDK> create(const Options&) override { return script.get().whenCreated(), shared_from_this(); }
    void set_debug_enabled(bool) override {}

    DetectingResult detect_func(const cv::Mat&, int, int, int, int) override
    {
        // One copy supplies both the hook and the result, so a script that the test sets in
        // between cannot mix two cases.
        const Script now = script.get();
        now.whenDetecting();
        return now.detected;
    }

    TrackingResult tracking_func(const cv::Mat&, int, int, const DetectingResult& detected) override
    {
        const auto offset = script.get().offset;
        // A lost face is a successful answer with an empty list, which is different from a failed
        // call.
        if (!offset || detected.faces.empty())
            return {true};
        // Only the front face gets an entry, however many are handed in.
        return {true, {{detected.faces.front(), offset->x, offset->y}}};
    }

    // Guarded because the test replaces it while the workers read it.
    Guarded<Script> script;
};

/// The real threads, noting the name of each camera worker as it ends.
class EndingThreads final : public platform::Threads {
public:
    std::thread start(const std::string& name, std::function<void()> body) override
    {
        // Other threads pass through unwrapped, so the list can be compared with exactly these
        // three names.
        if (name != "face_tracking" && name != "face_detect" && name != "effect-worker")
            return m_real->start(name, std::move(body));
        // The list outlives this adapter, which a worker that ends late would otherwise find gone.
        return m_real->start(name, [ended = m_ended, name, body = std::move(body)] {
            // The name is added after the body has returned, which makes the order of the list the
            // order of ending, not of starting.
            body();
            ended->with([&](std::vector<std::string>& names) { names.push_back(name); });
        });
    }
    Status enterApartment(platform::Apartment apartment) override { return m_real->enterApartment(apartment); }
    void leaveApartment() override { m_real->leaveApartment(); }

    std::vector<std::string> ended() const { return m_ended->get(); }

private:
    // Fetched while this object is being built, before it can be installed itself. Fetched later,
    // it could be this very adapter, and start() would call itself without end.
    const std::shared_ptr<platform::Threads> m_real = platform::threads().get();
    const std::shared_ptr<Guarded<std::vector<std::string>>> m_ended =
        std::make_shared<Guarded<std::vector<std::string>>>();
};

/// A pan-tilt camera that looks at a portrait.
class Faces : public StreamFixture {
protected:
    Faces()
    {
        // The portrait is in view before any test starts the stream, so the first frame can
        // already hold the face.
        panTilt->show(portrait);
        stream->setCameraId(panTilt->id());
    }

    /// Each as "state/failure stage/reason", from the request's first document up to one that ends it.
    QStringList detectWith(const std::string& modelPath)
    {
        // Lets earlier work finish before the log is cleared; a late document of a previous
        // request could otherwise pass for the end of this one.
        settle();
        lifecycle.clear();
        stream->setFaceDetect(true, modelPath);
        // A failure ends the wait just as readiness does, so an unexpected outcome shows up as a
        // wrong text and not as a timeout.
        EXPECT_TRUE(lifecycle.waitFor(
            [](const QString& json) { return QStringList{"ready", "failed"}.contains(member(json, "state")); }));

        // Empty members keep their slashes: a ready document without a failure stage gives
        // "ready//first_analysis_ready".
        QStringList steps;
        for (const auto& [json] : lifecycle.all())
            steps << QStringList{member(json, "state"), member(json, "failure_stage"), member(json, "reason")}.join(
                '/');
        return steps;
    }

    bool sends(platform::Bytes frame) const
    {
        // Callers write just the leading bytes. The comparison is with the whole frame, so the
        // rest is filled up to 32 bytes first.
        frame.resize(32);
        return eventually([&] { return std::ranges::count(panTilt->control().framesReceived(), frame) > 0; });
    }

    const std::string model = FACE_MODEL;
    const cv::Mat portrait = cv::imread(TEST_DATA "/astronaut.jpg");
    const std::shared_ptr<simulation::SimulatedCamera> panTilt =
        cameras.rig().add(simulation::CameraModel::withPanTilt({{"NV12", 320, 240, 30}, {"NV12", 640, 480, 30}}));
    // Both logs exist before the test body runs, so they also hold what is sent ahead of
    // startStream().
    SignalLog<VideoStream, const QString&> lifecycle{stream.get(), &VideoStream::faceDetectLifecycleChanged};
    SignalLog<VideoStream, const QList<QRect>&, const QRect&> tracking{stream.get(),
                                                                       &VideoStream::faceTrackingStateChanged};
};

class ScriptedFaces : public Faces {
protected:
    // Members of this class are destroyed before those of its bases. Without the reset, the
    // scripted SDK would be withdrawn while the stream's workers might still be using it.
    ~ScriptedFaces() override { stream.reset(); }

    ScopedAdapter<FaceSdkProvider, ScriptedSdk> sdk{faceSdkProvider(), std::make_shared<ScriptedSdk>()};
};

TEST_F(Faces, FindsARealFaceAndReusesItsDetector)
{
    SignalLog selections(stream.get(), &VideoStream::faceDetectSelectionStateChanged);
    stream->setFaceDetect(true, model);
    ASSERT_TRUE(stream->startStream());

    EXPECT_TRUE(selections.waitFor([](const QList<QRect>& boxes, int index, const QByteArray& crop) {
        // The crop has three bytes for each pixel of the box, so its size follows from the width
        // and height of the box.
        return boxes.size() == 1 && boxes[0].contains(kAstronautsFace) && index == 0
            && crop.size() == boxes[0].width() * boxes[0].height() * 3;
    }));
    QStringList reasons;
    for (const auto& [json] : lifecycle.all())
        reasons << member(json, "reason");
    // Detection is requested before the stream starts, hence "capture_not_running" in second
    // place; validation and the worker come only after the start.
    EXPECT_THAT(reasons, ElementsAre("request_accepted", "capture_not_running", "model_validation", "worker_started",
                                     "first_analysis_ready"));
    EXPECT_THAT(log.lines("[StandardControl]"), SizeIs(13));

    // The same model while the detector is ready makes a new request, with id 2, that is answered
    // by the existing detector.
    EXPECT_EQ(detectWith(model).last(), "ready//detector_reused_ready");
    EXPECT_THAT(stream->faceDetectLifecycleStateJson(), HasMembers({{"request_id", 2}}));

    stream->setFaceDetect(false, model);
    settle();
    // Switching off is reported too: no boxes, index -1 for no selection and an empty crop.
    EXPECT_THAT(selections.last(), FieldsAre(SizeIs(0), -1, SizeIs(0)));
}

TEST_F(Faces, ABadModelFailsTheDetectorAndNothingElse)
{
    const QTemporaryDir folder;
    const auto file = [&](const char* name, const QByteArray& content) {
        QFile created(folder.filePath(name));
        EXPECT_TRUE(created.open(QIODevice::WriteOnly));
        created.write(content);
        return created.fileName().toStdString();
    };
    // The file name matters as well as the content: this file and "hdht.xml" end in an exception
    // during construction, while "model.xml" is turned down as unsupported.
    const std::string corrupt = file("fdft.xml", "<?xml version=\"1.0\"?>\n<opencv_storage><cascade>");
    // The first three paths fail validation, before an SDK is constructed; the other three pass it
    // and fail in construction.
    const std::pair<std::string, const char*> cases[] = {
        {"", "failed/model_validation/empty_model_path"},
        {"/no/such/fdft.xml", "failed/model_validation/model_unreadable"},
        {folder.path().toStdString(), "failed/model_validation/model_unreadable"},
        {file("model.xml", "x"), "failed/sdk_construction/unsupported_or_invalid_model"},
        {corrupt, "failed/sdk_construction/sdk_construction_exception"},
        {file("hdht.xml", ""), "failed/sdk_construction/sdk_construction_exception"},
    };
    // Tracking gets a bad model before the start, and the start must succeed all the same.
    stream->setFaceTracking(true, corrupt);
    ASSERT_TRUE(stream->startStream());
    EXPECT_TRUE(log.contains("feature=face_tracking action=failed"));

    for (const auto& [path, outcome] : cases)
        EXPECT_EQ(detectWith(path).last(), outcome) << path;
    // Frames must still arrive after one tracking failure and six detector failures.
    nextFrame();
    nextFrame();
}

TEST_F(Faces, AModelThatWouldBlockOnOpenIsRefusedAndTheStreamStillStops)
{
    const QTemporaryDir folder;
    const std::string pipe = folder.filePath("fdft_frontal_face.xml").toStdString();
    // Opening a pipe for reading normally blocks until somebody opens it for writing, and nobody
    // does so here while the outcome is being decided.
    ASSERT_EQ(mkfifo(pipe.c_str(), 0600), 0);
    // The calls run on a thread of their own, so that one that blocks can be noticed from here.
    std::future<bool> operations = std::async(std::launch::async, [&] {
        stream->setFaceTracking(true, pipe);
        const bool started = stream->startStream();
        stream->setFaceDetect(true, pipe);
        stream->stopStream();
        return started;
    });

    // This alone decides the test, as the loop below ends in either case. With no reader on the
    // pipe, its non-blocking open fails at once and the loop just polls again.
    const bool returned = eventually([&] { return operations.wait_for(0s) == std::future_status::ready; });
    // Should a reader be waiting after all, a writer lets it go, so that the test fails instead of hanging.
    while (operations.wait_for(10ms) != std::future_status::ready)
        ::close(::open(pipe.c_str(), O_WRONLY | O_NONBLOCK));
    // A failed assertion leaves the body here, and the destructor of a future from std::async
    // waits for its task. The loop above has made sure that the task is over.
    ASSERT_TRUE(returned);
    EXPECT_TRUE(operations.get());
    EXPECT_FALSE(stream->isRunning());
    // Exactly one line for each worker: the pipe is refused once, with no second try.
    for (const char* worker : {"feature=face_tracking action=failed", "feature=face_detect action=failed"})
        EXPECT_THAT(log.lines(worker), ElementsAre(testing::HasSubstr("reason=model_unreadable"))) << worker;
}

TEST_F(Faces, ACameraDroppedWhileCapturingStopsItsFaceWorkersBeforeItsEffects)
{
    // Installed before the device starts, as only threads started through this adapter are noted.
    const ScopedAdapter<platform::Threads, EndingThreads> threads(platform::threads(),
                                                                  std::make_shared<EndingThreads>());
    std::shared_ptr<Camera> device;
    // The enumerated list is gone after the loop, which leaves `device` as the one reference that
    // the test holds.
    for (const std::shared_ptr<Camera>& listed : enumerateVideoDevices()) {
        if (listed->id() == panTilt->id())
            device = listed;
    }
    ASSERT_TRUE(device);
    device->setCameraRotation(90);
    device->setFaceTracking(true, model);
    device->setFaceDetect(true, model, 1);
    std::atomic<int> frames = 0;
    ASSERT_TRUE(device->start([&](const unsigned char*, std::uint64_t, std::uint64_t) { ++frames; }));
    // Capture has to be under way, because the drop below must end it without any call to stop.
    ASSERT_TRUE(eventually([&] { return frames > 2; }));

    // A frame under way may hold the last reference for a moment.
    device.reset();
    // Waits for three names first; the exact order is compared only when all of them are in.
    EXPECT_TRUE(eventually([&] { return threads->ended().size() >= 3; }));
    EXPECT_THAT(threads->ended(), ElementsAre("face_tracking", "face_detect", "effect-worker"));
}

TEST_F(Faces, TrackingBringsARealFaceToTheMiddle)
{
    stream->setPanTiltDivisor(6, 6);
    stream->setFaceTracking(true, model);
    ASSERT_TRUE(stream->startStream());

    EXPECT_TRUE(tracking.waitFor([](const QList<QRect>&, const QRect& tracked) {
        // The middle of a 320x240 frame is (160, 120). The distance is the sum of both axes: a
        // centre at (168, 114) gives 8 + 6 = 14 and passes, (170, 126) gives 10 + 6 = 16 and does
        // not.
        return !tracked.isEmpty() && (tracked.center() - QPoint(160, 120)).manhattanLength() < 16;
    }));
    // The face starts near (225, 95), right of the middle and above it, so the mount has to move
    // towards positive x and negative y.
    EXPECT_GT(panTilt->mount().offset().x, 0);
    EXPECT_LT(panTilt->mount().offset().y, 0);
}

TEST_F(Faces, ACommittedRealFaceIsLostAndFoundAgain)
{
    SignalLog analytics(stream.get(), &VideoStream::lightLinkageFaceAnalyticsChangedV3);
    SignalLog states(stream.get(), &VideoStream::lightLinkageFaceTargetStateChangedV2);
    stream->setLightLinkageFaceTargetModeEnabled(true);
    stream->setFaceDetect(true, model);
    ASSERT_TRUE(stream->startStream());
    // The commit below takes its second argument from the latest analytics, so one such signal
    // must have arrived.
    ASSERT_TRUE(eventually([&] { return analytics.count() > 0 && std::get<4>(analytics.last()) == 0; }));
    ASSERT_TRUE(stream->commitLightLinkageFaceTarget(1, std::get<1>(analytics.last()), 1));

    // An evenly grey picture holds no face, which makes the committed target go missing.
    panTilt->show(cv::Mat(240, 320, CV_8UC3, cv::Scalar::all(90)));
    // The commit accounts for the first state, so the loss is the second and the return the third.
    ASSERT_TRUE(states.waitForCount(2));
    EXPECT_TRUE(std::get<7>(analytics.last()).isEmpty());
    panTilt->show(portrait);
    ASSERT_TRUE(states.waitForCount(3));

    // The three leading numbers stay the same throughout: the face comes back as the target that
    // was committed, not as a new one.
    EXPECT_THAT(states.all(), ElementsAre(FieldsAre(1, 1, 1, "locked", "selection_committed"),
                                          FieldsAre(1, 1, 1, "lost", "target_missing"),
                                          FieldsAre(1, 1, 1, "reacquired", "target_reacquired")));
}

TEST_F(ScriptedFaces, EveryWayThatADetectorCanFailIsReportedAndCanBeRetried)
{
    const auto throwStandard = [] { throw std::runtime_error("boom"); };
    const auto throwOther = [] { throw 1; };
    const std::pair<ScriptedSdk::Script, const char*> cases[] = {
        {{.whenCreated = throwOther}, "failed/sdk_construction/sdk_construction_unknown_exception"},
        {{.whenDetecting = throwStandard}, "failed/inference/inference_exception"},
        {{.whenDetecting = throwOther}, "failed/inference/inference_unknown_exception"},
        {{.detected = {false, "no"}}, "failed/inference/detection_failed"},
    };
    ASSERT_TRUE(stream->startStream());
    // Each round uses the same model path, so a detector that failed must not be taken for one
    // that can be reused.
    for (const auto& [script, outcome] : cases) {
        sdk->script.set(script);
        EXPECT_EQ(detectWith(model).last(), outcome);
    }

    // The default script finds no face, yet the last request ends as ready: readiness needs a
    // finished analysis, not a face.
    sdk->script.set({});
    // Put in place only now, so that the cases above fail in the SDK and this one in starting the
    // thread.
    ScopedAdapter threads(platform::threads(), std::make_shared<simulation::FaultyThreads>());
    threads->failStart("face_detect");
    EXPECT_EQ(detectWith(model).last(), "failed/thread_start/thread_start_exception");
    threads->clearFaults();
    EXPECT_EQ(detectWith(model).last(), "ready//first_analysis_ready");
}

TEST_F(ScriptedFaces, BoxesAreReportedInTheTurnedFrameAndKeptInTheRawOne)
{
    SignalLog selections(stream.get(), &VideoStream::faceDetectSelectionStateChanged);
    sdk->script.set({.detected = {true, "", {{10, 20, 110, 220}}}});
    // A 640x480 picture turned by a quarter is 480 wide and 640 high, so mixed-up axes would
    // change the numbers below.
    stream->setResolution(640, 480, 30);
    stream->setFaceDetectRotation(90);
    stream->setFaceDetect(true, model);
    ASSERT_TRUE(stream->startStream());

    ASSERT_TRUE(selections.waitForCount(1));
    // The scripted box runs from (10, 20) to (110, 220), which is 100 by 200, and the crop takes
    // 100 * 200 * 3 = 60000 bytes.
    EXPECT_THAT(selections.last(), FieldsAre(ElementsAre(QRect(10, 20, 100, 200)), 0, SizeIs(60000)));
    // In the raw picture the box covers x from 640 - 220 = 420 to 640 - 20 = 620, and y from 10 to
    // 110. The snapshot holds these as two opposite corners, y before x.
    EXPECT_EQ(stream->camera()->selectedFaceTarget(), (FaceTargetSnapshot{{110, 620, 10, 420}, 0, true}));
}

TEST_F(ScriptedFaces, TrackingWaitsForAChoiceSendsItsStepsAndRestartsAfterAFailure)
{
    const QRect second(200, 100, 50, 50);
    ScriptedSdk::Script script{.detected = {true, "", {{10, 10, 60, 60}, {200, 100, 250, 150}}}, .offset = {{-24, 30}}};
    sdk->script.set(script);
    stream->setFaceTracking(true, model);
    ASSERT_TRUE(stream->startStream());
    // Three tracking reports without a single control frame show that tracking runs but does not
    // move the camera while neither of the two faces is chosen.
    ASSERT_TRUE(tracking.waitForCount(3));
    EXPECT_THAT(panTilt->control().framesReceived(), SizeIs(0));

    stream->setSelectedFaceTarget(1, second);
    EXPECT_TRUE(sends({0x01, 0x01, 0x04, 0xFD, 0xFF, 0x02, 0x00, 0x00}));
    // The chosen face comes first in the reported list, although the detector lists it second.
    EXPECT_TRUE(tracking.waitFor([&](const QList<QRect>& faces, const QRect& tracked) {
        return faces.value(0) == second && tracked == second;
    }));

    script.offset.reset();
    sdk->script.set(script);
    // Once the face is lost, the camera gets a frame with the same three leading bytes and zeros
    // in place of the steps.
    EXPECT_TRUE(sends({0x01, 0x01, 0x04, 0, 0, 0, 0, 0}));

    sdk->script.set({.detected = {false, "no"}});
    ASSERT_TRUE(log.waitFor("Face processing failed: no"));
    // The working script returns before the restart; otherwise the new attempt would fail like the
    // last one.
    sdk->script.set(script);
    // Each round asks again and then looks in the log; the comma makes the answer of the log the
    // result.
    EXPECT_TRUE(
        eventually([&] { return stream->setFaceTracking(true, model), log.contains("face_tracking action=started"); }));
}

} // namespace
} // namespace rerovo_vuz::test
