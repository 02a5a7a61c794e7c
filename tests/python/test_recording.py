import subprocess
import time

import numpy as np
import pytest
from rerovo_vuz import simulation
from rerovo_vuz.video_capture import MultiVideoStreamManager, VideoStream
from support import record, run_python, wait_until

WIDTH, HEIGHT = 160, 120


@pytest.fixture
def stream():
    simulation.install()
    stream = VideoStream()
    stream.setCameraId(simulation.add_camera([("MJPG", WIDTH, HEIGHT, 15)]).id)
    assert stream.startStream()
    see_frames(stream, 2)
    yield stream
    stream.stopStream()


def see_frames(stream, count, width=WIDTH):
    consumer = stream.registerFrameConsumer()
    for _ in range(count):
        wait_until(lambda: stream.takeLatestFrame(consumer).width() == width)


def frame_rate(path):
    entry = ["-select_streams", "v", "-show_entries", "stream=avg_frame_rate", "-of", "csv=p=0"]
    return subprocess.check_output(["ffprobe", "-v", "error", *entry, path], text=True).strip()


def luma(path):
    pixels = subprocess.check_output(["ffmpeg", "-v", "error", "-i", path, "-pix_fmt", "nv12", "-f", "rawvideo", "-"])
    return np.frombuffer(pixels, np.uint8).reshape(-1, HEIGHT * 3 // 2, WIDTH)[:, :HEIGHT]


def test_a_recording_keeps_its_rate_and_size_when_the_picture_turns(stream, tmp_path):
    path = str(tmp_path / "prise é.mp4")
    started, stopped = record(stream.recordingStarted), record(stream.recordingStopped)
    stream.setRecordingQuality(1)

    assert stream.startRecordingAsync(path, 30)
    wait_until(lambda: started)
    stream.setFinalFrameTransform(False, False, 90)
    see_frames(stream, 6, width=HEIGHT)
    assert stream.stopRecordingAsync()
    assert wait_until(lambda: stopped) == started == [(path,)]

    assert frame_rate(path) == "30/1"
    frames = luma(path)
    assert frames[0, :60, :16].mean() > 200, "the pattern begins with a white bar"
    assert any(frame[:, :30].max() < 24 and frame[:, 40:120].mean() > 60 for frame in frames), "black side bars"


def test_a_take_leaves_alone_what_has_its_temporary_name_and_refuses_an_absurd_rate(stream, tmp_path):
    path = str(tmp_path / "clip.mp4")
    kept = tmp_path / "clip.part.mp4"
    kept.write_bytes(b"a take that could not be published")
    started, stopped = record(stream.recordingStarted), record(stream.recordingStopped)

    assert not stream.startRecordingAsync(path, 100_000)
    assert stream.startRecordingAsync(path, 30)
    wait_until(lambda: started)
    see_frames(stream, 4)
    assert stream.stopRecordingAsync()
    assert wait_until(lambda: stopped) == [(path,)]

    assert kept.read_bytes() == b"a take that could not be published"
    assert sorted(entry.name for entry in tmp_path.iterdir()) == ["clip.mp4", "clip.part.mp4"]
    assert frame_rate(path) == "30/1"


def test_the_synchronous_calls_record_at_the_rate_of_the_camera(stream, tmp_path):
    path = str(tmp_path / "clip.mp4")
    failures = record(stream.recordingFailed)

    stream.startRecording(path, 0)
    assert stream.isRecording()
    see_frames(stream, 6)
    stream.stopRecording()
    assert not stream.isRecording()
    assert frame_rate(path) == "15/1"

    assert stream.startRecordingAsync(path)
    [(operation, failed_path, error)] = wait_until(lambda: failures)
    assert (operation, failed_path) == ("start", path)
    assert error.endswith("reason=最终录制文件已存在，拒绝覆盖")


def frame_count(path):
    entry = ["-select_streams", "v", "-count_frames", "-show_entries", "stream=nb_read_frames", "-of", "csv=p=0"]
    return int(subprocess.check_output(["ffprobe", "-v", "error", *entry, path], text=True))


def test_a_camera_faster_than_the_ceiling_records_at_the_ceiling_wherever_the_rate_is_not_given(tmp_path):
    simulation.install()
    camera = simulation.add_camera([("NV12", 64, 48, 100_000)])
    stream = VideoStream()
    stream.setCameraId(camera.id)
    stream.setResolution(64, 48, 100_000)
    manager = MultiVideoStreamManager()
    assert manager.addSource("fast", camera.id, 64, 48, 100_000)
    stopped = []
    for signal in stream.recordingStopped, manager.sourceRecordingStopped:
        signal.connect(lambda *arguments: stopped.append(arguments))

    def take(name, start, stop):
        path = str(tmp_path / f"{name}.mp4")
        stopped.clear()
        begun = time.monotonic()
        assert start(path) is not False, name
        time.sleep(1)  # the length of the take, which nothing waits for
        stop()
        wait_until(lambda: stopped)
        seconds = time.monotonic() - begun
        assert frame_rate(path) == "240/1", name
        assert frame_count(path) <= 240 * seconds, name

    assert stream.startStream()
    see_frames(stream, 2, width=64)
    take("synchronous", stream.startRecording, stream.stopRecording)
    take("asynchronous", stream.startRecordingAsync, stream.stopRecordingAsync)
    stream.stopStream()

    manager.startAll()
    wait_until(lambda: manager.takeLatestFocusedFrame(0).isValid())
    take("manager", lambda path: manager.startSourceRecording("fast", path), lambda: manager.stopSourceRecording("fast"))


def test_an_interpreter_that_ends_while_recording_leaves_the_whole_take(tmp_path):
    path = str(tmp_path / "clip.mp4")
    run_python(f"""
        from PySide6.QtCore import QCoreApplication, Qt
        from rerovo_vuz import simulation
        from rerovo_vuz.video_capture import MultiVideoStreamManager, VideoStream

        application = QCoreApplication()
        simulation.install()
        stream = VideoStream()
        stream.setCameraId(simulation.add_camera([("MJPG", {WIDTH}, {HEIGHT}, 15)]).id)
        stream.recordingStopped.connect(lambda path: None, Qt.ConnectionType.DirectConnection)
        stream.finalFrameAvailable.connect(application.quit)
        assert stream.startStream()
        application.exec()
        stream.startRecording({path!r})
        for _ in range(4):
            application.exec()
    """)
    assert luma(path)[0, :60, :16].mean() > 200
