"""Everything at once: four cameras with previews, effects, faces and recordings, while things go wrong around them.

It passes when nothing crashes or hangs, every published file decodes cleanly, threads, descriptors and memory end
where they stood after the first fifth of the time, and Python then exits cleanly.
"""

import argparse
import collections
import ctypes
import faulthandler
import gc
import json
import os
import random
import subprocess
import sys
import tempfile
import time
import uuid
from pathlib import Path

from PySide6.QtCore import QEventLoop, QThreadPool, QTimer
from PySide6.QtWidgets import QApplication, QGridLayout, QWidget

from rerovo_vuz import simulation
from rerovo_vuz.video_capture import (
    D3D11VideoWidget,
    SourceFormatMatchPolicy,
    VideoSourceCodec,
    VideoStream,
    VideoWidget,
)

PORTRAIT = Path(__file__).parents[1] / "tests" / "data" / "astronaut.jpg"
SIZES = [(640, 360), (320, 240)]
FPS = 15
HANG_SECONDS = 60
MOST_MEMORY_GROWTH = 1.05
INVERTING_TABLE = "LUT_3D_SIZE 2\n" + "".join(f"{r} {g} {b}\n" for b in (1, 0) for g in (1, 0) for r in (1, 0))

counts: collections.Counter[str] = collections.Counter()
published: list[str] = []


def pause(seconds: float):
    faulthandler.dump_traceback_later(HANG_SECONDS, exit=True)
    loop = QEventLoop()
    QTimer.singleShot(round(seconds * 1000), loop, loop.quit)
    loop.exec()


class Station:
    """One camera, with a stream and a view that come and go."""

    def __init__(self, number: int, format_name: str, grid: QGridLayout, folder: Path, microphones: list):
        self.number, self.folder, self.microphones = number, folder, microphones
        modes = [(format_name, width, height, FPS) for width, height in SIZES]
        self.camera = simulation.add_camera(modes, PORTRAIT, pan_tilt=number == 0)
        self.view = D3D11VideoWidget() if number % 2 else VideoWidget()
        grid.addWidget(self.view, number // 2, number % 2)
        self.stream: VideoStream

    def make_stream(self):
        """The one before it is destroyed as it is: running, perhaps recording."""
        stream = self.stream = VideoStream()
        stream.setCameraId(self.camera.id)
        stream.setResolution(*SIZES[0], FPS)
        stream.setAutoCameraOrientationEnabled(self.number == 0)
        stream.setFaceDetect(True, simulation.face_model())
        stream.setFaceTracking(self.number == 0, simulation.face_model())
        stream.setVirtualBackgroundImage(str(PORTRAIT))
        stream.recordingStopped.connect(published.append)
        stream.recordingFailed.connect(lambda _operation, _path, error: counts.update([f"failed: {error[:60]}"]))
        stream.faceDetectStateChanged.connect(self.view.onFaceDetectStateChanged)
        self.view.setVideoStream(stream)
        self.change_effects()
        stream.requestStart()

    def change_effects(self):
        self.stream.setBeautyParams(1, random.choice([0, 0.5]), 0, 0)
        self.stream.setVirtualBackgroundGreenScreen(random.random() < 0.5)
        self.stream.setVirtualBackgroundFilter(random.choice(["", str(self.folder / "invert.cube")]))
        self.stream.setFinalFrameTransform(random.random() < 0.5, False, random.choice([0, 90]))

    def change_format(self):
        width, height = random.choice(SIZES)
        codec, policy = VideoSourceCodec.Automatic, SourceFormatMatchPolicy.Exact
        self.stream.requestSourceFormat(str(uuid.uuid4()), width, height, FPS, codec, policy)

    def replug_camera(self):
        self.camera.unplug()
        pause(random.random() / 4)
        self.camera.set_roll(random.choice([0, 0, 90]))
        self.camera.plug()

    def replug_microphone(self):
        microphone = random.choice(self.microphones[1:])  # Losing the default one would fail the plain recordings.
        microphone.unplug()
        pause(random.random() / 4)
        microphone.plug()

    def snapshot(self):
        self.stream.requestSnapshot(str(self.folder / f"{self.number}.jpg"), 1)

    def stop_recording(self):
        self.stream.stopRecordingAsync()

    def keep_recording(self):
        if self.stream.isRecording():
            return
        path = str(self.folder / f"{uuid.uuid4()}.mp4")
        if self.number % 2:
            self.stream.startRecordingAsync(path, FPS)
        else:
            self.stream.startRecordingWithAudioAsync(path, FPS, self.audio_request())

    def audio_request(self) -> str:
        inventory = json.loads(VideoStream.recordingAudioInputsStateJson(self.camera.id))
        request = dict(
            schema=1,
            session_id=str(uuid.uuid4()),
            source_id="",
            camera_id=self.camera.id,
            expected_stream_generation=str(self.stream.streamGeneration()),
            expected_device_epoch=str(json.loads(self.stream.streamLifecycleStateJson())["device_epoch"]),
            inventory_revision=inventory["inventory_revision"],
            input_ids=[each["input_id"] for each in inventory["inputs"] if each["available"]],
        )
        return json.dumps(request)


MISCHIEF = [
    Station.change_effects,
    Station.change_format,
    Station.make_stream,
    Station.replug_camera,
    Station.replug_microphone,
    Station.snapshot,
    Station.stop_recording,
]


def run(stations: list[Station], seconds: float) -> dict[str, float]:
    """Returns what the process holds afterwards, with no stream left."""
    for station in stations:
        station.make_stream()
    end = time.monotonic() + seconds
    while time.monotonic() < end:
        for station in stations:
            station.keep_recording()
        pause(random.random())
        mischief = random.choice(MISCHIEF)
        mischief(random.choice(stations))
        counts[mischief.__name__] += 1

    for station in stations:
        del station.stream
    QThreadPool.globalInstance().waitForDone()
    pause(2)
    gc.collect()
    ctypes.CDLL(None).malloc_trim(0)
    resident_pages = int(Path("/proc/self/statm").read_text().split()[1])
    return {
        "threads": len(os.listdir("/proc/self/task")),
        "descriptors": len(os.listdir("/proc/self/fd")),
        "megabytes": round(resident_pages * os.sysconf("SC_PAGE_SIZE") / 1e6, 1),
    }


def decodes_cleanly(path: Path) -> bool:
    command = ["ffmpeg", "-v", "error", "-xerror", "-i", str(path), "-f", "null", "-"]
    try:
        result = subprocess.run(command, stdin=subprocess.DEVNULL, capture_output=True, timeout=HANG_SECONDS)
    except subprocess.TimeoutExpired:
        return False
    return result.returncode == 0 and not result.stderr


def soak(seconds: float, folder: Path) -> list[str]:
    """Returns what is wrong."""
    (folder / "invert.cube").write_text(INVERTING_TABLE)
    simulation.install()
    microphones = [simulation.add_microphone(rate=rate) for rate in (48000, 44100, 48000)]
    window = QWidget()
    grid = QGridLayout(window)
    formats = enumerate(["NV12", "MJPG", "H264", "YUY2"])
    stations = [Station(number, name, grid, folder, microphones) for number, name in formats]
    window.resize(800, 480)
    window.show()

    early, late = run(stations, seconds / 5), run(stations, seconds * 4 / 5)
    faulthandler.cancel_dump_traceback_later()
    movies = list(folder.glob("*.mp4"))
    print(f"\n{dict(counts)}\n{len(published)} published, {len(movies)} checked\nearly {early}\nlate  {late}")

    allowed = early | {"megabytes": early["megabytes"] * MOST_MEMORY_GROWTH}
    return [
        *(f"{name} grew from {early[name]} to {late[name]}" for name in late if late[name] > allowed[name]),
        *(f"{path} was announced, and is not there" for path in published if not Path(path).exists()),
        *(f"{movie.name} was left unfinished" for movie in movies if ".part" in movie.name),
        *(f"{movie.name} does not decode cleanly" for movie in movies if not decodes_cleanly(movie)),
        *([] if published else ["nothing was recorded"]),
    ]


def soak_and_report(seconds: float, report: int):
    """Writes what is wrong to the descriptor `report`, and leaves the rest to the interpreter's own ending."""
    faulthandler.enable()
    os.environ.setdefault("TESSIK_BYTED_CV_ROOT", simulation.effect_sdk_root())
    QApplication()
    with tempfile.TemporaryDirectory(prefix="rerovo_vuz-soak-") as folder:
        problems = soak(seconds, Path(folder))
    with os.fdopen(report, "w") as pipe:
        json.dump(problems, pipe)


def supervise(arguments: list[str]) -> list[str]:
    """Runs the soak in an interpreter of its own, so that a crash or a hang on the way out counts too."""
    read_end, write_end = os.pipe()
    command = [sys.executable, __file__, *arguments, "--report", str(write_end)]
    child = subprocess.Popen(command, pass_fds=[write_end])
    os.close(write_end)
    with os.fdopen(read_end) as pipe:
        report = pipe.read()  # Ends when the soak has written it, or has died.
    problems = json.loads(report) if report else ["the soak did not finish"]
    try:
        status = child.wait(timeout=HANG_SECONDS)
    except subprocess.TimeoutExpired:
        child.kill()
        return [*problems, f"Python was still ending after {HANG_SECONDS} s"]
    return [*problems, *([f"Python ended with status {status}"] if status else [])]


def main():
    parser = argparse.ArgumentParser(description=__doc__)
    parser.add_argument("--seconds", type=float, default=300)
    parser.add_argument("--report", type=int, help=argparse.SUPPRESS)
    options = parser.parse_args()
    if options.report is not None:
        soak_and_report(options.seconds, options.report)
    else:
        sys.exit("\n".join(supervise(sys.argv[1:])) or None)


if __name__ == "__main__":
    main()
