#include "faces/face_worker.h"

#include "base/clock.h"
#include "base/logging.h"
#include "platform/threads.h"

namespace rerovo_vuz {
namespace {

constexpr auto kPauseWithoutFrame = 3ms;
constexpr auto kPauseWhileOff = 100ms;

std::string modelFileName(const std::string& path)
{
    return path.substr(path.find_last_of("/\\") + 1);
}

} // namespace

FaceWorker::FaceWorker(const char* feature, std::string cameraId)
    : m_feature(feature)
    , m_cameraId(std::move(cameraId))
{
}

FaceWorker::Readiness FaceWorker::prepareFor(const std::string& modelPath)
{
    if (m_running && m_activeModel == modelPath) {
        logFaceWorker("skipped", modelPath, "same_model_already_running", true);
        return Readiness::AlreadyRunning;
    }

    stopWorkerThread();
    m_activeModel.clear();
    if (!m_thread.joinable())
        return Readiness::Clear;
    logSkipped("thread_joinable_before_start");
    return Readiness::Blocked;
}

void FaceWorker::start(const std::string& modelPath, std::function<void()> body)
{
    m_stopRequested = false;
    m_running = true;
    try {
        m_thread = platform::threads()->start(m_feature, [this, body = std::move(body)] {
            body();
            m_running = false;
        });
    } catch (...) {
        m_running = false;
        throw;
    }
    m_activeModel = modelPath;
}

void FaceWorker::stopWorkerThread()
{
    {
        const std::lock_guard lock(m_mutex);
        m_stopRequested = true;
    }
    m_stopping.notify_all();

    if (m_thread.get_id() == std::this_thread::get_id())
        logMessage(LogLevel::Error, "Refusing to join camera face worker from itself");
    else if (m_thread.joinable())
        m_thread.join();
}

void FaceWorker::switchOff(const std::string& desiredModel, const char* reason)
{
    if (m_thread.joinable()) {
        stopWorkerThread();
        logFaceWorker("stopped", desiredModel, reason);
    }
    m_activeModel.clear();
}

void FaceWorker::loop(const std::function<Step()>& step)
{
    for (auto pause = 0ms;;) {
        {
            std::unique_lock lock(m_mutex);
            if (m_stopping.wait_for(lock, pause, [this] { return m_stopRequested; }))
                return;
        }
        const Step outcome = step();
        if (outcome == Step::End)
            return;
        pause = outcome == Step::Worked ? 0ms : outcome == Step::NoFrame ? kPauseWithoutFrame : kPauseWhileOff;
    }
}

void FaceWorker::logFaceWorker(const char* action, const std::string& desiredModel, const char* reason,
                               bool deduped) const
{
    logFormat(LogLevel::Info,
              "[rerovo-vuz] face_worker feature=%s action=%s camera_id=%s desired_model=%s active_model=%s deduped=%d "
              "restarting=0 reason=%s",
              m_feature, action, m_cameraId.c_str(), modelFileName(desiredModel).c_str(),
              modelFileName(m_activeModel).c_str(), deduped, reason);
}

void FaceWorker::logSkipped(const char* reason, const std::string& detail) const
{
    logProblem(LogLevel::Warning, "skipped", reason, detail);
}

void FaceWorker::logFailed(const char* reason, const std::string& detail) const
{
    logProblem(LogLevel::Error, "failed", reason, detail);
}

void FaceWorker::logUnknownModel(const std::string& modelPath) const
{
    logSkipped("sdk_init_failed", "model=" + modelFileName(modelPath));
}

void FaceWorker::logProblem(int level, const char* action, const char* reason, const std::string& detail) const
{
    logFormat(level, "[rerovo-vuz] face_worker feature=%s action=%s camera_id=%s reason=%s%s%s", m_feature, action,
              m_cameraId.c_str(), reason, detail.empty() ? "" : " ", detail.c_str());
}

} // namespace rerovo_vuz
