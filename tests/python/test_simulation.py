import json

import numpy as np
import pytest
from PySide6.QtGui import QColor, QImage
from rerovo_vuz import simulation
from rerovo_vuz.video_capture import VideoStream
from support import record, run_python, wait_until


def picture_file(path, colour):
    image = QImage(8, 8, QImage.Format.Format_RGB32)
    image.fill(QColor(colour))
    assert image.save(str(path))
    return path


def stream_on(camera):
    stream = VideoStream()
    stream.setCameraId(camera.id)
    return stream


@pytest.mark.parametrize("layout", ["NV12", "MJPG", "H264"])
def test_a_stream_sees_what_the_camera_is_shown_until_it_is_unplugged(layout, tmp_path):
    simulation.install()
    camera = simulation.add_camera([(layout, 64, 48, 60)], picture=picture_file(tmp_path / "rot é.png", "red"))
    stream = stream_on(camera)
    consumer = stream.registerFrameConsumer()
    failures = record(stream.streamStartFailed)

    def sees(yuv):
        frame = stream.takeLatestFrame(consumer)
        pixels = np.frombuffer(frame.data().data(), np.uint8)
        return frame.isValid() and np.allclose(pixels[[0, -2, -1]], yuv, atol=4)

    assert stream.startStream() and camera.is_open
    wait_until(lambda: sees([81, 90, 240]))
    camera.show(picture_file(tmp_path / "blue.png", "blue"))
    wait_until(lambda: sees([41, 240, 110]))

    camera.unplug()
    wait_until(lambda: failures)
    assert not camera.is_open


def test_faults_reach_the_stream():
    simulation.install()
    camera = simulation.add_camera([("NV12", 64, 48, 30)])
    stream = stream_on(camera)

    def failure():
        assert not stream.startStream()
        return json.loads(stream.lastStartErrorJson())

    camera.fail(simulation.CameraOperation.ACTIVATE, 0x80070005, times=1)
    assert failure()["category"] == "permission_denied"

    camera.set_busy(True)
    simulation.set_camera_users([(42, "meet")])
    assert failure()["processes"] == [{"name": "meet", "pid": 42}]


def test_bad_arguments_raise():
    simulation.install()
    for arguments in [{"modes": [("I420", 64, 48, 30)]}, {"modes": [("NV12", 0, 48, 30)]}, {"picture": "/no/such.png"}]:
        with pytest.raises(ValueError):
            simulation.add_camera(**arguments)


def test_importing_simulates_nothing():
    run_python("""
        import pytest
        from rerovo_vuz import simulation

        with pytest.raises(RuntimeError):
            simulation.add_camera()
    """)
