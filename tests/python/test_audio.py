import json
import subprocess

import numpy as np
import pytest
from support import record, start_source_with_microphones, wait_until

from rerovo_vuz import simulation
from rerovo_vuz.video_capture import MultiVideoStreamManager, VideoStream


def level(path, hertz):
    """Of the left channel in its best 20 ms, since a busy machine may leave gaps."""
    raw = subprocess.check_output(["ffmpeg", "-v", "error", "-i", path, "-f", "f32le", "-"])
    left = np.frombuffer(raw, np.float32)[::2]
    windows = left[: len(left) // 960 * 960].reshape(-1, 960)
    return np.abs(np.fft.rfft(windows)[:, hertz // 50]).max() / 480


def test_a_source_of_a_manager_records_two_microphones(tmp_path):
    simulation.install()
    camera = simulation.add_camera([("NV12", 160, 120, 30)])
    built_in = simulation.add_microphone(rate=44100, channels=1, tone_hz=600, camera_id=camera.id)
    desk = simulation.add_microphone(tone_hz=1500)
    inventory = json.loads(VideoStream.recordingAudioInputsStateJsonV2(camera.id))
    assert inventory["camera_builtin_input_id"] == built_in.id

    manager, request = start_source_with_microphones(camera.id, built_in, desk)
    states, saved = record(manager.sourceRecordingAudioStateChanged), record(manager.sourceRecordingStopped)
    path = str(tmp_path / "take.mp4")
    assert manager.startSourceRecordingWithAudio("left", path, 30, json.dumps(request))
    wait_until(lambda: states and all(each["contributing"] for each in json.loads(states[-1][1])["inputs"]))
    frames = manager.receivedFrames("left")
    wait_until(lambda: manager.receivedFrames("left") > frames + 10)
    assert manager.stopSourceRecordingWithAudio("left", request["session_id"])

    assert wait_until(lambda: saved) == [("left", path)]
    assert [level(path, 600), level(path, 1500)] == pytest.approx([0.177, 0.177], abs=0.02)
    assert not desk.is_capturing


@pytest.fixture
def read_only_folder(tmp_path):
    """A folder mounted onto itself read-only, as a disk that the system made read-only; the tests run as root."""
    subprocess.run(["mount", "--bind", tmp_path, tmp_path], check=True)
    try:
        subprocess.run(["mount", "-o", "remount,bind,ro", tmp_path], check=True)
        yield tmp_path
    finally:
        subprocess.run(["umount", "--lazy", tmp_path], check=True)


def test_a_read_only_folder_refuses_a_manager_s_take_with_microphones_as_a_refused_permission(read_only_folder):
    simulation.install()
    camera = simulation.add_camera([("NV12", 160, 120, 30)])
    desk = simulation.add_microphone()
    manager, request = start_source_with_microphones(camera.id, desk)
    states, failures = record(manager.sourceRecordingAudioStateChanged), record(manager.sourceRecordingFailed)

    path = str(read_only_folder / "take.mp4")
    assert manager.startSourceRecordingWithAudio("left", path, 30, json.dumps(request))
    assert wait_until(lambda: failures) == [("left", "start", path, "创建 SinkWriter 失败: 0x80070013")]
    document = json.loads(wait_until(lambda: [text for _, text in states if '"failed"' in text])[-1])
    assert (document["error"]["code"], document["error"]["stage"]) == ("output_permission_denied", "start")
    assert not desk.is_capturing


def test_a_manager_rejects_what_is_meant_for_a_source_that_it_lacks():
    manager = MultiVideoStreamManager()
    rejections = record(manager.sourceRecordingAudioRequestRejected)
    assert not manager.startSourceRecordingWithAudio("nobody", "/take.mp4", 30, '{"session_id": ""}')
    assert not manager.stopSourceRecordingWithAudio("nobody", "7")

    wait_until(lambda: len(rejections) == 2)
    documents = [json.loads(text) for _, text in rejections]
    assert [(each["session_id"], each["source_id"], each["file_path"], each["error"]["code"]) for each in documents] == [
        ("", "nobody", "/take.mp4", "source_mismatch"),
        ("7", "nobody", "", "stale_session"),
    ]
