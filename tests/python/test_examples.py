import os
import subprocess
import sys
from pathlib import Path

import numpy as np
from PySide6.QtCore import Qt
from PySide6.QtGui import QImage
from support import HANG_SECONDS, wait_until

from rerovo_vuz import simulation
from rerovo_vuz.video_capture import VideoStream

EXAMPLES = Path(__file__).parents[2] / "examples"


def run_demo(*arguments, **environment):
    """Without a display, and blind to this machine's cameras."""
    launcher = "import devices, demo; devices.LINUX_NAMES = (); demo.main()"
    return subprocess.run(
        [sys.executable, "-c", launcher, *arguments],
        cwd=EXAMPLES,
        env=os.environ | dict(DISPLAY="", WAYLAND_DISPLAY="") | environment,
        capture_output=True,
        text=True,
        timeout=HANG_SECONDS,
    )


def decoded_frames(path, track="v"):
    count = ["-count_frames", "-select_streams", track, "-show_entries", "stream=nb_read_frames", "-of", "csv=p=0"]
    return int(subprocess.check_output(["ffprobe", "-v", "error", *count, path]))


def test_the_demo_records_when_there_is_no_display_and_fails_aloud(tmp_path):
    result = run_demo("--seconds", "0.5", TMPDIR=str(tmp_path))
    assert result.returncode == 0, result.stderr
    [movie] = tmp_path.glob("*/demo.mp4")
    assert "simulated" in result.stdout and f"Wrote {movie}" in result.stdout
    assert decoded_frames(movie) >= 10
    assert decoded_frames(movie, "a") >= 10

    result = run_demo("--record", str(movie))
    assert result.returncode == 1
    assert "output_already_exists" in result.stderr


def green_share(image):
    """The share of the picture's pixels that are plainly green, as the backdrop that the demo keys is."""
    image = image.convertToFormat(QImage.Format.Format_RGB888)
    rows = np.frombuffer(image.constBits(), np.uint8).reshape(image.height(), image.bytesPerLine())
    red, green, blue = np.moveaxis(rows[:, : image.width() * 3].reshape(image.height(), image.width(), 3), 2, 0)
    return float(np.mean(green.astype(int) > np.maximum(red, blue).astype(int) + 64))


def test_the_demo_makes_the_readmes_picture_keyed_and_leaves_nothing_behind(tmp_path):
    picture, temporary = tmp_path / "demo.png", tmp_path / "temporary"
    temporary.mkdir()
    result = subprocess.run(
        [sys.executable, "demo.py", "--picture", str(picture)],
        cwd=EXAMPLES,
        env=os.environ | dict(TMPDIR=str(temporary)),
        capture_output=True,
        text=True,
        timeout=HANG_SECONDS,
    )
    assert result.returncode == 0, result.stderr
    image = QImage(str(picture))
    assert image.size().toTuple() == (1200, 700)
    # Unkeyed, the backdrop's green is a quarter of the window; keyed, only the face's box and a thin rim are green.
    assert green_share(image) < 0.02
    assert list(temporary.iterdir()) == []


def test_the_demos_window_shows_saves_and_records(tmp_path, monkeypatch):
    monkeypatch.syspath_prepend(EXAMPLES)
    monkeypatch.chdir(tmp_path)
    monkeypatch.setenv("TESSIK_BYTED_CV_ROOT", simulation.effect_sdk_root())  # The window would leave it set.
    from demo import Window
    from panels.capture import CapturePanel

    simulation.install()
    microphone = simulation.add_microphone()
    stream = VideoStream()
    stream.setCameraId(simulation.add_camera(modes=[("NV12", 320, 240, 30)]).id)
    window = Window(stream, "")
    window.show()
    stream.requestStart()
    wait_until(lambda: window.state.text() == "running" and window.view.getWidth() == 320)

    panel = window.findChild(CapturePanel)
    panel.snapshot_button.click()
    wait_until(lambda: panel.outcome.text().endswith(".png"))
    assert QImage(str(next(tmp_path.glob("*.png")))).width() == 320

    started = []
    stream.recordingStarted.connect(started.append)
    row = panel.microphones.rows[microphone.id]
    row.setCheckState(Qt.CheckState.Checked)
    panel.record_button.click()
    wait_until(lambda: started and row.text().endswith(": recording"))
    panel.record_button.click()
    wait_until(lambda: panel.outcome.text().endswith(".mp4"))
    assert decoded_frames(started[0]) > 0
    stream.stopStream()


def test_the_demos_panels_key_and_filter_the_test_pattern(monkeypatch):
    monkeypatch.syspath_prepend(EXAMPLES)
    from panels import ColourTablePanel, GreenScreenPanel

    simulation.install()
    stream = VideoStream()
    stream.setCameraId(simulation.add_camera(modes=[("NV12", 320, 240, 30)]).id)
    consumer = stream.registerFrameConsumer()
    green_screen, colour_table = GreenScreenPanel(stream, None), ColourTablePanel(stream, None)
    assert stream.startStream()

    def green_bar_comes_to_have(luma):
        def has():
            frame = stream.takeLatestFrame(consumer)
            return frame.isValid() and abs(bytes(frame.data())[8 * 320 + 136] - luma) <= 1

        return wait_until(has)

    green_screen.setChecked(True)
    assert green_bar_comes_to_have(126)  # The checkerboard.
    green_screen.setChecked(False)
    colour_table.setChecked(True)
    assert green_bar_comes_to_have(129)  # Sepia.
    colour_table.setChecked(False)
    assert green_bar_comes_to_have(145)
    stream.stopStream()


def test_the_device_list_names_each_camera_once_and_every_microphone(tmp_path, monkeypatch, capsys):
    monkeypatch.syspath_prepend(EXAMPLES)
    import devices

    # One device under two names, as a camera is under by-id and as its node; the list uses the first pattern's.
    (tmp_path / "video0").touch()
    (tmp_path / "by-id").mkdir()
    (tmp_path / "by-id" / "usb-Maker_Cam-video-index0").symlink_to(tmp_path / "video0")
    monkeypatch.setattr(devices, "LINUX_NAMES", (str(tmp_path / "by-id" / "*"), str(tmp_path / "video*")))
    simulation.install(cameras=True, microphones=True)
    microphone = simulation.add_microphone(name="Desk microphone")

    devices.main()
    printed = capsys.readouterr().out
    assert printed.count(str(tmp_path)) == 1 and "by-id/usb-Maker_Cam-video-index0" in printed
    assert f"{microphone.id}  Desk microphone  (available)" in printed
