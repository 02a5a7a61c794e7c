"""The effect library is chosen once per process, so each of these runs in an interpreter of its own."""

import textwrap
from pathlib import Path

import pytest
from support import run_python

BEAUTY_STREAM = f"""
import json, os, sys
sys.path.insert(0, {str(Path(__file__).parent)!r})
from PySide6.QtCore import QCoreApplication
from rerovo_vuz import simulation
from rerovo_vuz.video_capture import VideoStream
from support import wait_until

application = QCoreApplication([])
simulation.install()
stream = VideoStream()
stream.setCameraId(simulation.add_camera([("NV12", 64, 48, 60)]).id)
consumer = stream.registerFrameConsumer()

def state_with_beauty():
    stream.setBeautyWhiten(1)
    stream.setCameraRotation(90)
    assert stream.startStream()
    wait_until(lambda: stream.takeLatestFrame(consumer).width() == 48)
    return json.loads(wait_until(stream.effectRuntimeStateJson))
"""


def run_with_stream(source):
    return run_python(BEAUTY_STREAM + textwrap.dedent(source))


def test_the_stand_in_is_not_found_by_itself():
    run_with_stream("""
        os.environ.pop("TESSIK_BYTED_CV_ROOT", None)
        state = state_with_beauty()
        assert (state["state"], state["reason"], state["code"]) == ("bypassed", "library_unavailable", -1), state
    """)


@pytest.mark.parametrize("ending", ["", "import ctypes; ctypes.pythonapi.Py_IncRef(ctypes.py_object(stream))"])
def test_the_interpreter_can_exit_while_beauty_is_running(ending):
    run_with_stream(f"""
        os.environ["TESSIK_BYTED_CV_ROOT"] = simulation.effect_sdk_root()
        state = state_with_beauty()
        assert state["state"] == "active", state
        {ending}
    """)
