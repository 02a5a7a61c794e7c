import json
import threading
from pathlib import Path

import pytest
from PySide6.QtCore import QRect
from support import record, run_python, wait_until

from rerovo_vuz import simulation
from rerovo_vuz.video_capture import SourceFormatMatchPolicy, VideoFrame, VideoSourceCodec, VideoStream

PORTRAIT = Path(__file__).parents[1] / "data" / "astronaut.jpg"


@pytest.fixture
def camera():
    simulation.install()
    return simulation.add_camera([("NV12", 320, 240, 30), ("YUY2", 160, 120, 30)], PORTRAIT, pan_tilt=True)


def stream_of(camera):
    stream = VideoStream()
    stream.setCameraId(camera.id)
    stream.setResolution(320, 240, 30)
    return stream


def next_frame(stream):
    consumer = stream.registerFrameConsumer()
    return wait_until(lambda: (frame := stream.takeLatestFrame(consumer)).isValid() and frame)


def test_a_frame_and_its_copy_outlive_the_stream_which_closes_its_camera(camera):
    stream = stream_of(camera)
    assert stream.startStream()
    frame = VideoFrame(next_frame(stream))

    del stream
    assert not camera.is_open
    assert (frame.sourceId(), frame.width(), frame.data().size()) == (camera.id, 320, 320 * 240 * 3 // 2)


def test_a_format_request_takes_enumerations_and_is_answered(camera):
    stream = stream_of(camera)
    results = record(stream.formatRequestFinished)
    with pytest.raises(TypeError):
        stream.requestSourceFormat("r", 160, 120, 30, 3, 0)

    assert stream.requestSourceFormat("r", 160, 120, 30, VideoSourceCodec.Uncompressed, SourceFormatMatchPolicy.Exact)
    assert stream.requestStart()
    [(request_id, result)] = wait_until(lambda: results)
    assert (request_id, json.loads(result)["status"]) == ("r", "confirmed")


def test_other_threads_run_while_a_start_waits(camera):
    def let_it_start():
        wait_until(lambda: camera.is_holding_start)
        camera.hold_start(False)

    stream = stream_of(camera)
    camera.hold_start(True)
    threading.Thread(target=let_it_start).start()
    assert stream.startStream()


def test_a_call_that_waits_for_the_streams_thread_lets_a_direct_slot_finish_there():
    run_python("""
        import threading
        from PySide6.QtCore import QCoreApplication, Qt
        from rerovo_vuz import simulation
        from rerovo_vuz.video_capture import SourceFormatMatchPolicy, VideoSourceCodec, VideoStream

        def slot(*_):
            in_slot.set()
            calling.wait()
            slot_finished.set()

        application = QCoreApplication()
        in_slot, calling, slot_finished = (threading.Event() for _ in range(3))
        simulation.install()
        stream = VideoStream()
        stream.setCameraId(simulation.add_camera([("NV12", 160, 120, 30)]).id)
        stream.formatRequestFinished.connect(slot, Qt.DirectConnection)
        stream.requestSourceFormat("r", 160, 120, 30, VideoSourceCodec.Automatic, SourceFormatMatchPolicy.Exact)
        stream.requestStart()
        while not in_slot.wait(0.001):
            application.processEvents()

        calling.set()
        stream.stopRecordingAsync()
        assert slot_finished.is_set()
    """)


def test_a_subclass_gets_the_streams_events(camera):
    class Watched(VideoStream):
        events = 0

        def event(self, event):
            self.events += 1
            return super().event(event)

    stream = Watched()
    stream.setCameraId(camera.id)
    wait_until(lambda: stream.events)


def test_a_camera_on_its_side_is_turned_upright_and_its_face_is_found(camera):
    camera.set_roll(90)
    stream = stream_of(camera)
    turns = record(stream.cameraOrientationChanged)
    faces = record(stream.faceDetectStateChanged)
    stream.setAutoCameraOrientationEnabled(True)
    stream.setFaceDetect(True, simulation.face_model())
    assert stream.startStream()

    [box] = wait_until(lambda: next((boxes for boxes, _ in faces if boxes), None))
    assert isinstance(box, QRect) and box.contains(185, 135)
    assert turns == [(90, 90, 1)]
    assert json.loads(VideoStream.cameraOrientationStateJson(camera.id))["rotation"] == 90
    assert (next_frame(stream).width(), next_frame(stream).forVirtualCamera().width()) == (240, 320)
