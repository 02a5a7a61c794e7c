#include "recording/recording_failure.h"

#include "base/text.h"

#include <algorithm>
#include <utility>

namespace rerovo_vuz {
namespace {

constexpr std::pair<std::string_view, std::string_view> kStageMessages[] = {
    {"audio_capture", "录制中音频采集失败"},
    {"audio_eos", "录制中音频流意外结束"},
    {"audio_timestamp", "音频时间戳处理失败"},
    {"audio_queue", "音频样本入队失败"},
    {"mux_com", "封装线程COM初始化失败"},
    {"encoder_output", "H.264编码输出获取失败"},
    {"video_mux_timestamp", "封装前视频时间戳或CFR连续性校验失败"},
    {"audio_mux_timestamp", "封装前音频时间戳读取失败"},
    {"video_mux", "H.264视频样本封装写入失败"},
    {"audio_mux", "音频样本封装写入失败"},
    {"mux_deadline", "音视频封装收尾超时"},
    {"mux_wait", "等待编码输出进展失败"},
    {"mux_exception", "封装线程发生未处理异常"},
    {"video_buffer", "视频缓冲区创建或画布适配失败"},
    {"video_sample", "视频时间戳样本创建失败"},
    {"encoder_missing", "录制编码器未初始化"},
    {"encoder_submit", "视频样本提交编码器失败"},
    {"encoder_wait", "等待编码器输入容量失败"},
    {"encoder_cancelled", "编码提交因已有录制失败而取消"},
    {"video_cfr_wall_clock_deadline", "停止后补齐墙钟帧槽超时"},
    {"hardware_video_drain", "H.264编码器排空失败"},
    {"video_cfr_sequence", "视频输出槽未覆盖完整墙钟时间轴"},
    {"first_video_sample_timeout", "等待首个录制视频样本超时"},
    {"writer_missing", "录制封装器未初始化"},
    {"container_finalize", "MP4封装结束失败"},
    {"insufficient_video_frames", "有效视频帧不足两帧"},
    {"video_timestamp_not_advancing", "视频时间戳未推进"},
    {"output_path_conversion", "录制输出路径转换失败"},
    {"temp_file_stat", "录制临时文件检查失败"},
    {"temp_file_missing_or_empty", "录制临时文件缺失或为空"},
    {"output_file_stat", "最终录制路径检查失败"},
    {"output_already_exists", "最终录制文件已存在，拒绝覆盖"},
    {"output_publish", "临时录像发布为最终文件失败"},
    {"audio_mux_backlog", "封装写入跟不上，音频样本等待超时"},
    {"audio_mux_deadline", "停止时限已到，音频样本未能写入"},
    {"audio_mux_wait", "等待封装写入时视频编码器失败"},
    {"video_mux_backlog", "封装写入跟不上，视频编码输出积压超限"},
    {"video_mux_stalled", "视频样本写入文件后未返回，存储无响应"},
    {"audio_mux_stalled", "音频样本写入文件后未返回，存储无响应"},
    {"container_finalize_stalled", "MP4封装结束时存储无响应"},
    {"temp_file_stat_stalled", "检查录制临时文件时存储无响应"},
    {"output_publish_stalled", "发布录像时存储无响应"},
    {"output_file_stat_stalled", "检查最终录制路径时存储无响应"},
    {"temp_file_create_stalled", "创建录制临时文件时存储无响应"},
    {"container_begin_stalled", "开始写入MP4文件时存储无响应"},
};

/// Every code that the file, writer and encoder adapters give, and the recording's own, has its name here, so that
/// no failure reads as one that the system did not explain.
constexpr std::pair<std::uint32_t, std::string_view> kNativeReasons[] = {
    {0, "not_reported"},
    {0x80004001, "not_implemented"},
    {0x80004003, "null_pointer"},
    {0x80004005, "general_failure"},
    {0x8000FFFF, "unexpected"},
    {0x80070002, "file_not_found"},
    {0x80070003, "path_not_found"},
    {0x80070005, "access_denied"},
    {0x8007000E, "out_of_memory"},
    {0x80070013, "write_protected"},
    {0x80070020, "sharing_violation"},
    {0x80070027, "disk_full"},
    {0x80070032, "not_supported"},
    {0x80070050, "already_exists"},
    {0x80070057, "invalid_argument"},
    {0x80070070, "disk_full"},
    {0x8007007B, "invalid_name"},
    {0x80070084, "not_seekable"},
    {0x800700AA, "busy"},
    {0x800700B7, "already_exists"},
    {0x800700CE, "name_too_long"},
    {0x800700DF, "file_too_large"},
    {0x80070102, "timeout"},
    {0x800703EE, "file_invalid"},
    {0x8007045D, "io_device_error"},
    {0x8007048F, "device_not_connected"},
    {0x800705B4, "timeout"},
    {0x80070781, "cannot_resolve_name"},
    {0x887A0005, "dxgi_device_removed"},
    {0x887A0006, "dxgi_device_hung"},
    {0x887A0007, "dxgi_device_reset"},
    {0xC00D36B2, "invalid_request"},
    {0xC00D36B3, "invalid_stream_number"},
    {0xC00D36B4, "invalid_media_type"},
    {0xC00D36B5, "not_accepting"},
    {0xC00D36B6, "not_initialized"},
    {0xC00D36C0, "invalid_timestamp"},
    {0xC00D3E85, "shutdown"},
    {0xC00D3EA2, "video_device_invalidated"},
    {0xC00D5212, "codec_not_found"},
    {0xC00D6D61, "stream_change"},
    {0xC00D6D72, "need_more_input"},
};

template <class Key, std::size_t Size>
std::string_view lookUp(const std::pair<Key, std::string_view> (&table)[Size], Key key, std::string_view otherwise)
{
    const auto row = std::ranges::find(table, key, &std::pair<Key, std::string_view>::first);
    return row != std::end(table) ? row->second : otherwise;
}

} // namespace

std::string formatRecordingFailure(std::string_view stage, Status status)
{
    return std::string("recording_failure stage=")
        .append(stage)
        .append(" hr=")
        .append(status == status::kOk ? "none" : formatText("0x%08x", status.code()))
        .append(" native_reason=")
        .append(lookUp(kNativeReasons, status.code(), "unspecified"))
        .append(" reason=")
        .append(recordingFailureMessage(stage));
}

std::string_view recordingFailureMessage(std::string_view stage)
{
    return lookUp(kStageMessages, stage, "未分类录制阶段失败");
}

namespace {

// A medium that is write-protected, or a file system mounted read-only, refuses us just as a folder does.
bool refusesPermission(Status status)
{
    return status == status::kAccessDenied || status == status::kWriteProtected;
}

} // namespace

const char* sessionErrorCode(std::string_view stage, Status status)
{
    const auto mentions = [&](std::string_view word) { return stage.find(word) != std::string_view::npos; };
    if (status == status::kDiskFull)
        return "disk_full";
    if (refusesPermission(status))
        return "output_permission_denied";
    if (status == status::kNotSeekable)
        return "output_not_seekable";
    // A call into the file that outlasted the stop's time is that time spent, as callers have always read it.
    if (mentions("deadline") || mentions("stalled"))
        return "cfr_deadline_exceeded";
    if (mentions("mux"))
        return "mux_failed";
    return mentions("video") ? "video_failed" : "writer_failed";
}

const char* startErrorCode(Status status)
{
    // A folder that refuses the take refuses it at the start as during it, and the caller acts on it the same way.
    if (refusesPermission(status))
        return "output_permission_denied";
    // The folder takes writes, but cannot finish the file: another folder is the remedy, as for the one above.
    return status == status::kNotSeekable ? "output_not_seekable" : "encoder_failed";
}

} // namespace rerovo_vuz
