/*
 * Opens real MP4 writers and wraps them so that chosen steps fail or run a hook first. The faults
 * are copied in open(), so a writer keeps the set it was opened with. Failures of the opening
 * steps are produced in open() itself, and those of the later calls in FaultyWriter.
 */
#include "platform/simulated/faulty_mp4_writers.h"

namespace rerovo_vuz::simulation {

using namespace platform;

namespace {

class FaultyWriter final : public Mp4Writer {
public:
    FaultyWriter(std::unique_ptr<Mp4Writer> real, Mp4Faults faults)
        : m_real(std::move(real))
        , m_faults(std::move(faults))
    {
    }

    Status addAudioStream(const AacFormat& format) override
    {
        return m_faults.addAudioStream.failed() ? m_faults.addAudioStream : m_real->addAudioStream(format);
    }

    Status beginWriting() override
    {
        // Runs even when the call is then made to fail.
        if (m_faults.beforeBeginWriting)
            m_faults.beforeBeginWriting();
        return m_faults.beginWriting.failed() ? m_faults.beginWriting : m_real->beginWriting();
    }

    WriterInspection inspectVideoStream() override
    {
        // The injected answer is made up without asking the real writer.
        return m_faults.insertsEncoder ? WriterInspection{true, true} : m_real->inspectVideoStream();
    }

    Status writeVideo(const EncodedSample& sample) override
    {
        // Video and audio are numbered separately from 0, and a sample that the hook rejects still
        // takes a number.
        const Status fault = m_faults.beforeVideo ? m_faults.beforeVideo(m_videoSamples++) : status::kOk;
        return fault.failed() ? fault : m_real->writeVideo(sample);
    }

    Status writeAudio(const EncodedSample& sample) override
    {
        const Status fault = m_faults.beforeAudio ? m_faults.beforeAudio(m_audioSamples++) : status::kOk;
        return fault.failed() ? fault : m_real->writeAudio(sample);
    }

    Status finalize() override
    {
        if (m_faults.beforeFinalize)
            m_faults.beforeFinalize();
        // On an injected failure the real writer is not finalized.
        return m_faults.finalize.failed() ? m_faults.finalize : m_real->finalize();
    }
    Status verifyFile() override { return m_real->verifyFile(); }

private:
    std::unique_ptr<Mp4Writer> m_real;
    Mp4Faults m_faults;
    std::uint64_t m_videoSamples = 0;
    std::uint64_t m_audioSamples = 0;
};

} // namespace

OpenedMp4Writer FaultyMp4Writers::open(const std::string& path, const H264Format& video)
{
    const Mp4Faults faults = m_faults.get();
    // Relies on the order of the WriterStep values: a step up to and including CreateWriter fails
    // before the real writer is opened.
    if (faults.failingStep && *faults.failingStep <= WriterStep::CreateWriter)
        return {faults.failingStatus, *faults.failingStep};

    OpenedMp4Writer opened = m_real->open(path, video);
    if (opened.status.failed())
        return opened;
    if (faults.afterCreate)
        faults.afterCreate(path);
    // A later step fails only after the real writer was created and afterCreate has run. The
    // writer is released again, so the caller gets the failed step and no writer.
    if (faults.failingStep) {
        opened.status = faults.failingStatus;
        opened.failedStep = *faults.failingStep;
        opened.writer.reset();
        return opened;
    }
    opened.writer = std::make_unique<FaultyWriter>(std::move(opened.writer), faults);
    return opened;
}

} // namespace rerovo_vuz::simulation
