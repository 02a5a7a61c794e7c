"""Shows a camera in a window, or records it without one.

`--picture FILE` saves the window as it shows a simulated camera. The README's picture is made so: to refresh it, run
`./dev demo --picture docs/demo.png` and commit the file.
"""

import argparse
import json
import os
import signal
import sys
import tempfile
from pathlib import Path

from devices import camera_ids, find_microphones
from panels import PANELS, FacesPanel, GreenScreenPanel
from PySide6.QtCore import QCoreApplication, QDeadlineTimer, QEventLoop, QRect, QSize, Qt, QTimer
from PySide6.QtGui import QColor, QImage, QPainter
from PySide6.QtWidgets import QApplication, QHBoxLayout, QLabel, QMainWindow, QScrollArea, QVBoxLayout, QWidget

from rerovo_vuz import simulation
from rerovo_vuz.video_capture import D3D11VideoWidget, VideoStream

WIDTH, HEIGHT, FPS = 1280, 720, 30
FIRST_FRAME_SECONDS = 10


class Letterbox(QWidget):
    """A view stretches the picture and its face boxes over itself, so this keeps it in the picture's shape."""

    def __init__(self, view: QWidget):
        super().__init__()
        view.setParent(self)
        self.view = view
        self.shape = QSize(WIDTH, HEIGHT)

    def set_shape(self, width: int, height: int):
        self.shape = QSize(width, height)
        self.resizeEvent(None)

    def resizeEvent(self, _event):
        self.view.resize(self.shape.scaled(self.size(), Qt.AspectRatioMode.KeepAspectRatio))
        self.view.move(self.rect().center() - self.view.rect().center())


class Window(QMainWindow):
    def __init__(self, stream: VideoStream, notice: str):
        super().__init__()
        self.setWindowTitle("rerovo_vuz")
        self.view = D3D11VideoWidget()
        self.view.setVideoStream(stream)
        letterbox = Letterbox(self.view)
        stream.finalFrameSizeChanged.connect(letterbox.set_shape)

        panels = QWidget()
        controls = QVBoxLayout(panels)
        self.panels = [panel(stream, self.view) for panel in PANELS]
        for each in self.panels:
            controls.addWidget(each)
        controls.addStretch()
        sidebar = QScrollArea(widgetResizable=True)
        sidebar.setWidget(panels)
        sidebar.setFixedWidth(panels.sizeHint().width() + 2 * sidebar.verticalScrollBar().sizeHint().width())

        self.setCentralWidget(QWidget())
        columns = QHBoxLayout(self.centralWidget())
        columns.addWidget(letterbox, stretch=1)
        columns.addWidget(sidebar)
        self.resize(1200, 580)

        self.state = QLabel()
        self.statusBar().addWidget(QLabel(notice), stretch=1)
        self.statusBar().addPermanentWidget(self.state)
        stream.streamLifecycleChanged.connect(self.show_lifecycle)

    def show_lifecycle(self, state_json: str):
        lifecycle = json.loads(state_json)
        reason = lifecycle["error"].get("message")
        self.state.setText(f"{lifecycle['state']}: {reason}" if reason else lifecycle["state"])


def show(stream: VideoStream, notice: str):
    window = Window(stream, notice)
    window.show()
    stream.requestStart()  # Keeps trying: unplug the camera and plug it in again.
    QApplication.exec()
    stream.stopStream()  # Also finishes a recording under way.


def wait(seconds: float, *signals):
    """Runs the event loop until one of the signals comes, or the time is up."""
    loop = QEventLoop()
    for each in signals:
        each.connect(loop.quit)
    QTimer.singleShot(round(seconds * 1000), loop, loop.quit)
    loop.exec()


def record(stream: VideoStream, path: Path, seconds: float):
    """Exits with the reason when the file could not be written."""
    saved: list[str] = []
    errors: list[str] = []
    stream.recordingStopped.connect(saved.append)
    stream.recordingFailed.connect(lambda _operation, _path, error: errors.append(error))
    stream.recordingWarning.connect(lambda code, _path, _message: print(f"Warning: {code}", file=sys.stderr))
    ended = stream.recordingStopped, stream.recordingFailed

    if not stream.startStream():
        sys.exit(f"The camera did not start: {json.loads(stream.lastStartErrorJson())['message']}")
    wait(FIRST_FRAME_SECONDS, stream.finalFrameAvailable)
    if not stream.startRecordingAsync(str(path), FPS):
        sys.exit("The camera sent no picture.")

    wait(FIRST_FRAME_SECONDS, stream.recordingStarted, *ended)
    if not errors:
        wait(seconds, *ended)
    stream.stopRecording()
    QCoreApplication.processEvents()  # The outcome is waiting there.
    stream.stopStream()
    if not saved:
        sys.exit(f"The recording failed: {errors[0] if errors else 'it was interrupted'}")
    print(f"Wrote {path} ({path.stat().st_size:,} bytes).")


PORTRAIT = Path(__file__).parents[1] / "tests" / "data" / "astronaut.jpg"


def make_picture(path: Path):
    """Saves the window as the README shows it: a simulated camera holds a portrait up against pure green, which is
    keyed away, and the face in it is found."""
    application = QApplication()
    folder = Path(tempfile.mkdtemp(prefix="rerovo_vuz-"))
    backdrop = QImage(WIDTH, HEIGHT, QImage.Format.Format_RGB888)
    backdrop.fill(QColor(0, 255, 0))
    painter = QPainter(backdrop)
    painter.drawImage(QRect(WIDTH // 2 - 400, HEIGHT - 600, 800, 600), QImage(str(PORTRAIT)))
    painter.end()
    backdrop.save(str(folder / "backdrop.png"))

    simulation.install()
    find_microphones()
    notice = "No camera was found, so what you see is simulated."
    stream = VideoStream()
    camera = simulation.add_camera(modes=[("NV12", WIDTH, HEIGHT, FPS)], picture=str(folder / "backdrop.png"))
    stream.setCameraId(camera.id)
    stream.setResolution(WIDTH, HEIGHT, FPS)
    window = Window(stream, notice)
    window.resize(1200, 700)
    window.show()
    boxed: list[int] = []
    stream.faceDetectStateChanged.connect(lambda boxes, _pixels: boxed.append(len(boxes)))
    stream.requestStart()
    wait(FIRST_FRAME_SECONDS, stream.finalFrameAvailable)
    for panel in window.panels:
        if isinstance(panel, FacesPanel):
            panel.detect.setChecked(True)
        elif isinstance(panel, GreenScreenPanel):
            panel.setChecked(True)

    # Until the face has been boxed in a few frames running, so that the keyed picture is on screen with it.
    deadline = QDeadlineTimer(FIRST_FRAME_SECONDS * 1000)
    while boxed[-3:].count(1) < 3 and not deadline.hasExpired():
        wait(1, stream.faceDetectStateChanged)
    if boxed[-3:].count(1) < 3:
        sys.exit("The face was not found.")
    wait(0.5, stream.finalFrameAvailable)
    application.processEvents()
    if not window.grab().save(str(path)):
        sys.exit(f"Could not write {path}.")
    stream.stopStream()
    print(f"Wrote {path}.")


def has_display() -> bool:
    return sys.platform != "linux" or bool(os.environ.get("DISPLAY") or os.environ.get("WAYLAND_DISPLAY"))


def main():
    parser = argparse.ArgumentParser(description=__doc__)
    parser.add_argument("--record", metavar="FILE", type=Path, help="record to this MP4 file, without a window")
    parser.add_argument("--seconds", metavar="N", type=float, default=3, help="for this long (default: 3)")
    parser.add_argument("--camera", metavar="ID", help="use this camera instead of the first one found")
    parser.add_argument("--picture", metavar="FILE", type=Path, help="save the window, showing a simulated camera")
    options = parser.parse_args()
    if options.picture:
        make_picture(options.picture)
        return
    if options.seconds <= 0:
        parser.error("--seconds must be positive")
    if not options.record and not has_display():
        print("There is no display, so the camera is recorded instead.")
        options.record = Path(tempfile.mkdtemp(prefix="rerovo_vuz-")) / "demo.mp4"

    application = QCoreApplication() if options.record else QApplication()
    # Python handles Ctrl+C, and the library's log lines, only when it gets to run.
    signal.signal(signal.SIGINT, lambda *_: application.exit())
    heartbeat = QTimer(application, interval=100)
    heartbeat.timeout.connect(lambda: None)
    heartbeat.start()

    ids, notice = ([options.camera], f"Using {options.camera}.") if options.camera else camera_ids(simulated=1)
    notice += f" {find_microphones()}"
    print(notice, flush=True)
    stream = VideoStream()
    stream.setCameraId(ids[0])
    stream.setResolution(WIDTH, HEIGHT, FPS)
    if options.record:
        record(stream, options.record.absolute(), options.seconds)
    else:
        show(stream, notice)


if __name__ == "__main__":
    main()
