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
from PySide6.QtCore import QCoreApplication, QDeadlineTimer, QEventLoop, QPoint, QRect, QSize, Qt, QTimer
from PySide6.QtGui import QColor, QImage, QPainter, QPixmap
from PySide6.QtWidgets import QApplication, QHBoxLayout, QLabel, QMainWindow, QScrollArea, QVBoxLayout, QWidget

from rerovo_vuz import simulation
from rerovo_vuz.video_capture import D3D11VideoWidget, VideoStream

WIDTH, HEIGHT, FPS = 1280, 720, 30
FIRST_FRAME_SECONDS = 10
# How much more green than red and blue a pixel of the picture has while it is still the unkeyed backdrop.
GREEN_MARGIN = 64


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
# Where the simulated camera holds the portrait up; the backdrop around it is pure green.
PORTRAIT_PLACE = QRect(WIDTH // 2 - 400, HEIGHT - 600, 800, 600)


def make_picture(path: Path):
    """Saves the window as the README shows it: a simulated camera holds a portrait up against pure green, which is
    keyed away, and the face in it is found."""
    application = QApplication()
    with tempfile.TemporaryDirectory(prefix="rerovo_vuz-") as folder:
        backdrop = Path(folder) / "backdrop.png"
        make_backdrop(backdrop)
        simulation.install()
        find_microphones()
        stream = VideoStream()
        camera = simulation.add_camera(modes=[("NV12", WIDTH, HEIGHT, FPS)], picture=str(backdrop))
        stream.setCameraId(camera.id)
        stream.setResolution(WIDTH, HEIGHT, FPS)
        window = Window(stream, "No camera was found, so what you see is simulated.")
        window.resize(1200, 700)
        window.show()
        picture = picture_of_key_and_face(application, window, stream)
        stream.stopStream()
    if not picture.save(str(path)):
        sys.exit(f"Could not write {path}.")
    print(f"Wrote {path}.")


def make_backdrop(path: Path):
    backdrop = QImage(WIDTH, HEIGHT, QImage.Format.Format_RGB888)
    backdrop.fill(QColor(0, 255, 0))
    painter = QPainter(backdrop)
    painter.drawImage(PORTRAIT_PLACE, QImage(str(PORTRAIT)))
    painter.end()
    backdrop.save(str(path))


def picture_of_key_and_face(application: QApplication, window: Window, stream: VideoStream) -> QPixmap:
    """Switches the key and the faces on, and grabs the window once it shows both: the face boxed in a few frames
    running, and none of the green around the portrait left."""
    boxed: list[int] = []
    stream.faceDetectStateChanged.connect(lambda boxes, _pixels: boxed.append(len(boxes)))
    stream.requestStart()
    wait(FIRST_FRAME_SECONDS, stream.finalFrameAvailable)
    for panel in window.panels:
        if isinstance(panel, FacesPanel):
            panel.detect.setChecked(True)
        elif isinstance(panel, GreenScreenPanel):
            panel.setChecked(True)

    deadline = QDeadlineTimer(FIRST_FRAME_SECONDS * 1000)
    while not deadline.hasExpired():
        wait(1, stream.finalFrameAvailable)
        application.processEvents()
        picture = window.grab()
        if boxed[-3:].count(1) == 3 and shows_no_green(picture, window.view):
            return picture
    sys.exit("The face was not found." if boxed[-3:].count(1) < 3 else "The green screen was not keyed.")


def shows_no_green(picture: QPixmap, view: QWidget) -> bool:
    """True when the view, in the window's picture, shows none of the backdrop's green: a point halfway into each
    margin around the portrait."""
    image = picture.toImage()
    scale = picture.devicePixelRatio()
    margins = [
        (PORTRAIT_PLACE.left() / 2, PORTRAIT_PLACE.top() / 2),
        (WIDTH / 2, PORTRAIT_PLACE.top() / 2),
        ((PORTRAIT_PLACE.right() + WIDTH) / 2, PORTRAIT_PLACE.top() / 2),
        (PORTRAIT_PLACE.left() / 2, HEIGHT * 3 / 4),
        ((PORTRAIT_PLACE.right() + WIDTH) / 2, HEIGHT * 3 / 4),
    ]
    for x, y in margins:
        where = view.mapTo(view.window(), QPoint(round(x * view.width() / WIDTH), round(y * view.height() / HEIGHT)))
        colour = image.pixelColor(round(where.x() * scale), round(where.y() * scale))
        if colour.green() > max(colour.red(), colour.blue()) + GREEN_MARGIN:
            return False
    return True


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
