#include "base/immortal.h"
#include "platform/linux/exclusive_file.h"
#include "platform/linux/ffmpeg.h"
#include "platform/mp4_writers.h"

extern "C" {
#include <libavformat/avformat.h>
#include <libavutil/opt.h>
}

#include <algorithm>
#include <cerrno>
#include <fcntl.h>
#include <optional>
#include <sys/stat.h>
#include <sys/uio.h>
#include <unistd.h>
#include <utility>

namespace rerovo_vuz::platform {
namespace {

constexpr AVRational kTickLength{1, Ticks::period::den};
constexpr int kLeastTimescale = 90'000;
constexpr int kAacFrameLength = 1024;
constexpr int kIoBufferBytes = 256 * 1024;

struct FormatContextDeleter {
    void operator()(AVFormatContext* context) const
    {
        if (context->pb)
            av_free(context->pb->buffer);
        avio_context_free(&context->pb);
        avformat_free_context(context);
    }
};

/// The file that a writer writes, and what it knows of its contents.
struct OutputFile {
    static constexpr std::size_t kHeadBytes = 16;

    ExclusiveFile file;
    std::int64_t position = 0;
    /// The furthest that has been written: between two writes, the file is exactly this long.
    std::int64_t length = 0;
    std::vector<std::uint8_t> head;
    /// Someone made the file shorter while it was written. The writes that follow would give it its length back,
    /// with zeros where the cut bytes were.
    bool wasCutShort = false;
};

/// Where a length comes from. A network file system answers a plain stat with a round trip to its server, and
/// writes back all that it holds first when the times are asked for too: before every write, that stalls the take.
enum class LengthSource : unsigned {
    /// What this machine knows: its own writes, and any cut made through it. Asks nobody, and writes nothing back.
    ThisMachine = AT_STATX_DONT_SYNC,
    /// What the file system holds, once the file has been synchronised.
    FileSystem = AT_STATX_FORCE_SYNC,
};

/// Where statx is refused, as the system call filters of older container profiles do, fstat tells the same. It
/// costs a network folder a round trip at each look, but a length that nobody could read would count as a cut.
std::optional<std::uint64_t> lengthOf(int descriptor, LengthSource source)
{
    struct statx facts{};
    if (::statx(descriptor, "", AT_EMPTY_PATH | static_cast<unsigned>(source), STATX_SIZE, &facts) == 0) {
        if ((facts.stx_mask & STATX_SIZE) == 0)
            return std::nullopt;
        return facts.stx_size;
    }
    struct stat plain{};
    if ((errno != EPERM && errno != ENOSYS) || ::fstat(descriptor, &plain) != 0)
        return std::nullopt;
    return static_cast<std::uint64_t>(plain.st_size);
}

bool isAsLongAsWritten(const OutputFile& output, LengthSource source)
{
    const std::optional<std::uint64_t> length = lengthOf(output.file.descriptor(), source);
    return length && std::cmp_equal(*length, output.length);
}

/// Finishing an MP4 file goes back to its start, to write how long its media are. A folder that takes writes only in
/// the order of the file, as a WebDAV mount without a write cache does, refuses that at the end of the take, when the
/// whole take is lost. So one byte is written twice at the start, and then taken away again.
Status checkWritesBack(int descriptor)
{
    constexpr std::uint8_t kProbe = 0;
    for (int attempt = 0; attempt < 2; ++attempt) {
        ssize_t written = 0;
        do {
            written = ::pwrite(descriptor, &kProbe, 1, 0);
        } while (written < 0 && errno == EINTR);
        if (written != 1)
            return written < 0 ? statusFromErrno(errno) : status::kIoDevice;
    }
    return ::ftruncate(descriptor, 0) == 0 ? status::kOk : statusFromErrno(errno);
}

/// What continues the file goes to its end, wherever that is by then. A cut that the write had to wait for, as a
/// network folder keeps it waiting for its server's answer, then leaves the file short, and the next look sees it;
/// a plain write would give the file its length back, with zeros where the cut bytes were.
ssize_t writeSome(const OutputFile& output, const std::uint8_t* bytes, std::size_t size)
{
    const int descriptor = output.file.descriptor();
    if (output.position != output.length)
        return ::write(descriptor, bytes, size);
    const iovec part{const_cast<std::uint8_t*>(bytes), size};
    const ssize_t written = ::pwritev2(descriptor, &part, 1, -1, RWF_APPEND);
    // A kernel older than the flag.
    return written < 0 && (errno == EOPNOTSUPP || errno == ENOSYS) ? ::write(descriptor, bytes, size) : written;
}

int writeAll(void* opaque, const std::uint8_t* bytes, int size)
{
    auto& output = *static_cast<OutputFile*>(opaque);
    // One look at the length before each write, so that a cut anywhere, by however few bytes, is known.
    output.wasCutShort = output.wasCutShort || !isAsLongAsWritten(output, LengthSource::ThisMachine);
    if (output.position == 0)
        output.head.assign(bytes, bytes + std::min<std::size_t>(size, OutputFile::kHeadBytes));
    for (int done = 0; done < size;) {
        const auto written = writeSome(output, bytes + done, size - done);
        if (written >= 0) {
            done += static_cast<int>(written);
            output.position += written;
            output.length = std::max(output.length, output.position);
        } else if (errno != EINTR) {
            return AVERROR(errno);
        }
    }
    return size;
}

std::int64_t seek(void* opaque, std::int64_t offset, int whence)
{
    if (whence & AVSEEK_SIZE)
        return AVERROR(ENOSYS);
    auto& output = *static_cast<OutputFile*>(opaque);
    const auto position = ::lseek(output.file.descriptor(), offset, whence);
    if (position < 0)
        return AVERROR(errno);
    output.position = position;
    return position;
}

/// A cut between two writes was seen at the next one, as was one that a write continuing the file waited for, and a
/// cut after the last shows in the length. One under a write that went back into the file leaves a hole where the
/// cut bytes spanned whole blocks, and one that started over from the beginning leaves other first bytes.
bool holdsAllThatWasWritten(const OutputFile& output)
{
    const int descriptor = output.file.descriptor();
    if (output.wasCutShort || !isAsLongAsWritten(output, LengthSource::FileSystem))
        return false;

    std::vector<std::uint8_t> head(output.head.size());
    if (::pread(descriptor, head.data(), head.size(), 0) != std::ssize(head) || head != output.head)
        return false;
    // A file system that knows no holes answers with the end of the file.
    const off_t hole = ::lseek(descriptor, 0, SEEK_HOLE);
    return hole < 0 || hole >= output.length;
}

bool hasIdrSlice(const std::vector<std::uint8_t>& unit)
{
    constexpr int kFirstSliceType = 1;
    constexpr int kIdrSliceType = 5;
    for (std::size_t at = 3; at < unit.size(); ++at) {
        const int type = unit[at] & 0x1F;
        const bool isHeader = unit[at - 3] == 0 && unit[at - 2] == 0 && unit[at - 1] == 1;
        if (isHeader && type >= kFirstSliceType && type <= kIdrSliceType)
            return type == kIdrSliceType;
    }
    return false;
}

class FfmpegMp4Writer final : public Mp4Writer {
public:
    /// Writes through a descriptor of our own: FFmpeg would read the path as a URL, and overwrite what is there.
    Status create(const std::string& path)
    {
        AVFormatContext* context = nullptr;
        if (const int result = avformat_alloc_output_context2(&context, nullptr, "mp4", nullptr); result < 0)
            return statusFromFfmpeg(result);
        m_context.reset(context);

        auto* buffer = static_cast<unsigned char*>(av_malloc(kIoBufferBytes));
        context->pb =
            buffer ? avio_alloc_context(buffer, kIoBufferBytes, 1, &m_output, nullptr, writeAll, seek) : nullptr;
        if (!context->pb)
            av_free(buffer);
        if (!context->pb || !m_packet)
            return status::kOutOfMemory;

        // A full disk must fail the write that meets it.
        context->flush_packets = 1;
        // Readable too, so that the file can be checked once it is complete.
        return m_output.file.open(path, O_RDWR | O_CREAT | O_EXCL);
    }

    /// The stream gets no parameter sets here: the muxer takes them from the first sample.
    Status addVideoStream(const H264Settings& settings)
    {
        const AVRational rate{static_cast<int>(settings.frameRateNumerator),
                              static_cast<int>(settings.frameRateDenominator)};
        if (rate.num <= 0 || rate.den <= 0)
            return status::kInvalidMediaType;
        m_video = avformat_new_stream(m_context.get(), nullptr);
        if (!m_video)
            return status::kOutOfMemory;

        // A multiple of the frame rate, so that all frames last exactly as long.
        const int timescale = rate.num * ((kLeastTimescale - 1) / rate.num + 1);
        m_video->time_base = {1, timescale};
        m_video->avg_frame_rate = rate;
        m_frameLength = av_inv_q(rate);

        AVCodecParameters& parameters = *m_video->codecpar;
        parameters.codec_type = AVMEDIA_TYPE_VIDEO;
        parameters.codec_id = AV_CODEC_ID_H264;
        parameters.width = static_cast<int>(settings.width);
        parameters.height = static_cast<int>(settings.height);
        parameters.bit_rate = settings.averageBitrate;
        // The default would round the length of each track, and the offset of the audio, to milliseconds.
        return statusFromFfmpeg(av_opt_set_int(m_context->priv_data, "movie_timescale", timescale, 0));
    }

    Status addAudioStream(const AacFormat& format) override
    {
        if (format.sampleRate == 0 || format.channels == 0 || format.audioSpecificConfig.empty())
            return status::kInvalidMediaType;
        m_audio = avformat_new_stream(m_context.get(), nullptr);
        if (!m_audio)
            return status::kOutOfMemory;

        AVCodecParameters& parameters = *m_audio->codecpar;
        parameters.codec_type = AVMEDIA_TYPE_AUDIO;
        parameters.codec_id = AV_CODEC_ID_AAC;
        parameters.sample_rate = static_cast<int>(format.sampleRate);
        parameters.frame_size = kAacFrameLength;
        parameters.bit_rate = std::int64_t{format.bytesPerSecond} * 8;
        av_channel_layout_default(&parameters.ch_layout, static_cast<int>(format.channels));
        m_audio->time_base = {1, parameters.sample_rate};

        const auto& config = format.audioSpecificConfig;
        parameters.extradata = static_cast<std::uint8_t*>(av_mallocz(config.size() + AV_INPUT_BUFFER_PADDING_SIZE));
        if (!parameters.extradata)
            return status::kOutOfMemory;
        std::ranges::copy(config, parameters.extradata);
        parameters.extradata_size = static_cast<int>(config.size());
        return status::kOk;
    }

    Status beginWriting() override
    {
        const Status result = statusFromFfmpeg(avformat_write_header(m_context.get(), nullptr));
        m_writing = result.succeeded();
        return result;
    }

    WriterInspection inspectVideoStream() override { return {.inspected = true}; }

    Status writeVideo(const EncodedSample& sample) override
    {
        // Up, because the time of a frame is rounded down to whole ticks.
        const auto frame = av_rescale_q_rnd(sample.time.count(), kTickLength, m_frameLength, AV_ROUND_UP);
        const auto length = av_rescale_q(1, m_frameLength, m_video->time_base);
        return write(*m_video, sample, frame * length, length, hasIdrSlice(sample.bytes));
    }

    Status writeAudio(const EncodedSample& sample) override
    {
        if (!m_audio)
            return status::kInvalidStreamNumber;
        const auto rescaled = [&](Ticks ticks) { return av_rescale_q(ticks.count(), kTickLength, m_audio->time_base); };
        return write(*m_audio, sample, rescaled(sample.time), rescaled(sample.duration), true);
    }

    Status finalize() override
    {
        if (!std::exchange(m_writing, false))
            return status::kNotInitialized;
        if (const int result = av_write_trailer(m_context.get()); result < 0)
            return statusFromFfmpeg(result);
        if (::fsync(m_output.file.descriptor()) != 0 && errno != EINVAL)
            return statusFromErrno(errno);

        // Some file systems report a full disk only on closing. Close a copy, so that the lock outlasts the renaming.
        return FileDescriptor(::fcntl(m_output.file.descriptor(), F_DUPFD_CLOEXEC, 0)).close();
    }

    std::optional<FileIdentity> fileIdentity() const { return m_output.file.identity(); }

    /// status::kNotSeekable for a file that cannot be finished, before anything is in it.
    Status checkFinishable() const { return checkWritesBack(m_output.file.descriptor()); }

    Status verifyFile() override
    {
        if (m_writing || m_output.file.descriptor() < 0)
            return status::kNotInitialized;
        return holdsAllThatWasWritten(m_output) ? status::kOk : status::kFileInvalid;
    }

private:
    /// Not interleaved: that would keep samples back, and their write errors with them.
    Status write(const AVStream& stream, const EncodedSample& sample, std::int64_t time, std::int64_t duration,
                 bool isKey)
    {
        if (!m_writing)
            return status::kNotInitialized;
        if (const int result = av_new_packet(m_packet.get(), static_cast<int>(sample.bytes.size())); result < 0)
            return statusFromFfmpeg(result);

        std::ranges::copy(sample.bytes, m_packet->data);
        m_packet->stream_index = stream.index;
        m_packet->pts = m_packet->dts = time;
        m_packet->duration = duration;
        m_packet->flags = isKey ? AV_PKT_FLAG_KEY : 0;
        const int result = av_write_frame(m_context.get(), m_packet.get());
        av_packet_unref(m_packet.get());
        return statusFromFfmpeg(result);
    }

    OutputFile m_output;
    std::unique_ptr<AVFormatContext, FormatContextDeleter> m_context;
    PacketPointer m_packet{av_packet_alloc()};
    AVStream* m_video = nullptr;
    AVStream* m_audio = nullptr;
    AVRational m_frameLength{};
    bool m_writing = false;
};

class FfmpegMp4Writers final : public Mp4Writers {
public:
    OpenedMp4Writer open(const std::string& path, const H264Format& video) override
    {
        auto writer = std::make_unique<FfmpegMp4Writer>();
        if (const Status result = writer->create(path); result.failed())
            return {result, WriterStep::CreateWriter};
        OpenedMp4Writer opened{
            .status = writer->checkFinishable(), .createdFile = true, .file = writer->fileIdentity()};
        if (opened.status.failed())
            return opened;
        opened.status = writer->addVideoStream(video.settings);
        if (opened.status.failed())
            opened.failedStep = WriterStep::AddVideoStream;
        else
            opened.writer = std::move(writer);
        return opened;
    }
};

} // namespace

Port<Mp4Writers>& mp4Writers()
{
    static Immortal<Port<Mp4Writers>> port(std::make_shared<FfmpegMp4Writers>());
    return *port;
}

} // namespace rerovo_vuz::platform
