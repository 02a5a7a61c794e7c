"""What the Python tests share."""

import json
import subprocess
import sys
import textwrap
import time
import uuid

from PySide6.QtCore import QCoreApplication
from rerovo_vuz.video_capture import MultiVideoStreamManager, VideoStream

HANG_SECONDS = 60


def wait_until(condition):
    """Runs the event loop until `condition()` is true, and returns its value."""
    deadline = time.monotonic() + HANG_SECONDS
    while not (value := condition()):
        assert time.monotonic() < deadline, "the condition never held"
        time.sleep(0.001)
        QCoreApplication.processEvents()
    return value


def record(signal):
    """A list that gains the arguments of every emission, as a tuple."""
    emissions = []
    signal.connect(lambda *arguments: emissions.append(arguments))
    return emissions


def run_python(source):
    """Runs a script in an interpreter of its own, which must end well."""
    result = subprocess.run(
        [sys.executable, "-c", textwrap.dedent(source)], capture_output=True, text=True, timeout=HANG_SECONDS
    )
    assert result.returncode == 0, result.stderr
    return result


def start_source_with_microphones(camera_id, *microphones, size=(160, 120), fps=30):
    """A manager whose source "left" shows the camera, and a request to record it with the microphones."""
    inventory = json.loads(VideoStream.recordingAudioInputsStateJsonV2(camera_id))
    manager = MultiVideoStreamManager()
    manager.addSource("left", camera_id, *size, fps)
    manager.startSource("left")
    wait_until(lambda: manager.receivedFrames("left") and json.loads(manager.sourceLifecycleStateJson("left"))["ready"])
    request = {
        "schema": 1,
        "session_id": str(uuid.uuid4()),
        "source_id": "left",
        "camera_id": camera_id,
        "expected_stream_generation": str(json.loads(manager.sourceCaptureFormatStateJson("left"))["generation"]),
        "expected_device_epoch": str(json.loads(manager.sourceLifecycleStateJson("left"))["device_epoch"]),
        "inventory_revision": inventory["inventory_revision"],
        "input_ids": [each.id for each in microphones],
    }
    return manager, request
