"""Takes onto shares that know neither a renaming that refuses to replace nor links: SMB through smbnetfs, and WebDAV
through rclone's mount. Publishing there goes through a placeholder at the final name."""

import json
import os
import subprocess
import time

import pytest
from rerovo_vuz import simulation
from rerovo_vuz.video_capture import VideoStream
from shares import smb_share, webdav_folder
from support import record, start_source_with_microphones, wait_until

WIDTH, HEIGHT, FPS = 640, 480, 30
TAKE_FRAMES = 4 * FPS


@pytest.fixture(params=["smb", "writes", "full"])
def share(request, tmp_path):
    """The mounted folder, and the server's folder behind it: SMB, or WebDAV with either kind of write cache."""
    with smb_share(tmp_path) if request.param == "smb" else webdav_folder(tmp_path, request.param) as folders:
        yield folders


@pytest.fixture
def stream():
    simulation.install()
    simulation.add_microphone(tone_hz=440)
    stream = VideoStream()
    stream.setCameraId(simulation.add_camera([("NV12", WIDTH, HEIGHT, FPS)]).id)
    assert stream.startStream()
    yield stream
    stream.stopStream()


def see_frames(stream, count, failed):
    """Until the camera has delivered `count` more, or the recording has failed."""
    consumer = stream.registerFrameConsumer()
    for _ in range(count):
        wait_until(lambda: stream.takeLatestFrame(consumer).isValid() or failed)


def lengths(path):
    """Each stream's type and length in seconds, once decoding the whole file gave no error."""
    decoded = subprocess.run(["ffmpeg", "-v", "error", "-i", path, "-f", "null", "-"], capture_output=True)
    assert (decoded.returncode, decoded.stderr) == (0, b"")
    result = subprocess.run(
        ["ffprobe", "-v", "error", "-show_entries", "stream=codec_type,duration", "-of", "json", path],
        capture_output=True,
        text=True,
        check=True,
    )
    return {each["codec_type"]: float(each["duration"]) for each in json.loads(result.stdout)["streams"]}


def test_a_take_with_sound_is_published_whole_and_alone(stream, share):
    mounted, served = share
    path = str(mounted / "take.mp4")
    started, stopped = record(stream.recordingStarted), record(stream.recordingStopped)
    failed = record(stream.recordingFailed)
    assert stream.startRecordingAsync(path, FPS)
    wait_until(lambda: started or failed)
    begun = time.monotonic()
    see_frames(stream, TAKE_FRAMES, failed)
    seconds = time.monotonic() - begun
    stream.stopRecordingAsync()
    wait_until(lambda: stopped or failed)
    assert (stopped, failed) == ([(path,)], [])

    assert os.listdir(mounted) == ["take.mp4"]
    # A WebDAV mount with a write cache sends the file to its server a while after the last close.
    wait_until(lambda: os.listdir(served) == ["take.mp4"] and os.path.getsize(served / "take.mp4") > 0)
    found = lengths(str(served / "take.mp4"))
    assert found.keys() == {"video", "audio"}
    assert found["video"] == pytest.approx(seconds, abs=0.5)
    assert found["audio"] == pytest.approx(found["video"], abs=0.1)


def test_a_folder_that_cannot_write_back_refuses_the_start_and_keeps_nothing(tmp_path):
    simulation.install()
    camera = simulation.add_camera([("NV12", WIDTH, HEIGHT, FPS)])
    desk = simulation.add_microphone()
    with webdav_folder(tmp_path, "off") as (mounted, served):
        manager, request = start_source_with_microphones(camera.id, desk, size=(WIDTH, HEIGHT), fps=FPS)
        states, failures = record(manager.sourceRecordingAudioStateChanged), record(manager.sourceRecordingFailed)

        path = str(mounted / "take.mp4")
        assert manager.startSourceRecordingWithAudio("left", path, FPS, json.dumps(request))
        assert wait_until(lambda: failures) == [("left", "start", path, "创建 SinkWriter 失败: 0x80070084")]
        document = json.loads(wait_until(lambda: [text for _, text in states if '"failed"' in text])[-1])
        assert (document["error"]["code"], document["error"]["stage"]) == ("output_not_seekable", "start")
        assert os.listdir(mounted) == []
        assert os.listdir(served) == []
        manager.stopSource("left")


def test_a_failed_take_leaves_nothing_behind(stream, share):
    mounted, served = share
    path = str(mounted / "take.mp4")
    failed = record(stream.recordingFailed)
    stream.startRecording(path, 0)
    stream.stopRecording()  # before the first picture, which fails the take
    assert "stage=video_cfr_sequence" in wait_until(lambda: failed)[0][2]
    assert os.listdir(mounted) == []
    wait_until(lambda: os.listdir(served) == [])
