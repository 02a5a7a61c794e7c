import json
import subprocess

import pytest
from PySide6.QtCore import Qt
from support import run_python

from rerovo_vuz.video_capture import VideoStream

# Each case runs in an interpreter of its own: before the mend, SystemExit on the capture thread ended the whole one.
RAISED = ["SystemExit(3)", "KeyboardInterrupt()", "ValueError('from the slot')"]
OUTCOME = "outcome: "


def decoded_frames(path):
    entry = ["-select_streams", "v", "-count_frames", "-show_entries", "stream=nb_read_frames", "-of", "csv=p=0"]
    return int(subprocess.check_output(["ffprobe", "-v", "error", *entry, path], text=True))


def run_reporting(source):
    """Runs the script with a hook that keeps what Python reports as unraisable, and gives what the script prints."""
    result = run_python(f"""
        import json, sys, threading, time
        from PySide6.QtCore import QCoreApplication, Qt
        from rerovo_vuz import simulation
        from rerovo_vuz.video_capture import MultiVideoStreamManager, VideoStream

        reports = []
        sys.unraisablehook = lambda report: reports.append(
            (type(report.exc_value).__name__, report.object.__name__, threading.current_thread() is threading.main_thread()))

        def wait_until(condition):
            deadline = time.monotonic() + 30
            while not condition():
                assert time.monotonic() < deadline, "the condition never held"
                QCoreApplication.processEvents()
                time.sleep(0.001)

        def raise_once(raised, exception):
            def slot(*arguments):
                if not raised.is_set():
                    raised.set()
                    raise exception
            return slot

        application = QCoreApplication()
        simulation.install()
        camera = simulation.add_camera([("MJPG", 160, 120, 30)])
        {source}
    """)
    # The library writes a few lines of its own to standard output.
    [outcome] = [line for line in result.stdout.splitlines() if line.startswith(OUTCOME)]
    return json.loads(outcome.removeprefix(OUTCOME))


@pytest.mark.parametrize("raised", RAISED)
def test_a_slot_that_raises_on_the_capture_thread_is_reported_and_the_take_goes_on(raised, tmp_path):
    path = str(tmp_path / "take.mp4")
    outcome = run_reporting(f"""
        stream = VideoStream()
        stream.setCameraId(camera.id)
        frames, stopped, raised = [], [], threading.Event()
        stream.finalFrameAvailable.connect(lambda *arguments: frames.append(arguments))
        stream.recordingStopped.connect(stopped.append)
        assert stream.startStream()
        wait_until(lambda: frames)
        stream.rawFrameReceived.connect(raise_once(raised, {raised}), Qt.ConnectionType.DirectConnection)
        assert stream.startRecordingAsync({path!r}, 30)
        wait_until(raised.is_set)
        seen = len(frames)
        wait_until(lambda: len(frames) >= seen + 10)
        assert stream.stopRecordingAsync()
        wait_until(lambda: stopped)
        print("outcome:", json.dumps({{"reports": reports, "stopped": stopped, "recording": stream.isRecording()}}))
    """)
    assert outcome == {
        "reports": [[raised.split("(")[0], "slot", False]],
        "stopped": [path],
        "recording": False,
    }
    assert decoded_frames(path) > 0


def test_a_slot_that_raises_on_a_worker_of_the_manager_is_reported_and_the_manager_goes_on():
    outcome = run_reporting("""
        manager = MultiVideoStreamManager()
        assert manager.addSource("a", camera.id, 160, 120, 30)
        raised = threading.Event()
        manager.sourceStartAvailabilityProbed.connect(raise_once(raised, SystemExit(3)), type=Qt.DirectConnection)
        manager.probeSourceStartAvailability("a")
        wait_until(raised.is_set)
        manager.startAll()
        wait_until(lambda: manager.receivedFrames("a") >= 2)
        print("outcome:", json.dumps({"reports": reports}))
    """)
    assert outcome == {"reports": [["SystemExit", "slot", False]]}


def test_a_wrapped_slot_takes_what_it_asks_for_and_disconnects_as_it_was_connected():
    stream = VideoStream()
    calls = []

    def two(data, width):
        calls.append((bytes(data), width))

    class Receiver:
        def none(self):
            calls.append("method")

    receiver = Receiver()
    direct = Qt.ConnectionType.DirectConnection
    stream.rawFrameReceived.connect(two, direct)
    stream.rawFrameReceived.connect(receiver.none, type=direct)
    stream.rawFrameReceived.emit(b"ab", 2, 1)
    assert calls == [(b"ab", 2), "method"]

    assert stream.rawFrameReceived.disconnect(two)
    del receiver
    stream.rawFrameReceived.emit(b"ab", 2, 1)
    assert calls == [(b"ab", 2), "method"]
    stream.rawFrameReceived.disconnect()
