import json
import subprocess
import uuid

import numpy as np
import pytest
from support import record, wait_until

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

    manager = MultiVideoStreamManager()
    states, saved = record(manager.sourceRecordingAudioStateChanged), record(manager.sourceRecordingStopped)
    manager.addSource("left", camera.id, 160, 120, 30)
    manager.startSource("left")
    wait_until(lambda: manager.receivedFrames("left") and json.loads(manager.sourceLifecycleStateJson("left"))["ready"])

    path, session_id = str(tmp_path / "take.mp4"), str(uuid.uuid4())
    request = {
        "schema": 1,
        "session_id": session_id,
        "source_id": "left",
        "camera_id": camera.id,
        "expected_stream_generation": str(json.loads(manager.sourceCaptureFormatStateJson("left"))["generation"]),
        "expected_device_epoch": str(json.loads(manager.sourceLifecycleStateJson("left"))["device_epoch"]),
        "inventory_revision": inventory["inventory_revision"],
        "input_ids": [built_in.id, desk.id],
    }
    assert manager.startSourceRecordingWithAudio("left", path, 30, json.dumps(request))
    wait_until(lambda: states and all(each["contributing"] for each in json.loads(states[-1][1])["inputs"]))
    frames = manager.receivedFrames("left")
    wait_until(lambda: manager.receivedFrames("left") > frames + 10)
    assert manager.stopSourceRecordingWithAudio("left", session_id)

    assert wait_until(lambda: saved) == [("left", path)]
    assert [level(path, 600), level(path, 1500)] == pytest.approx([0.177, 0.177], abs=0.02)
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
