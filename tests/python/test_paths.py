"""Every method that reads a file from a caller's path, handed a pipe that nothing writes to, and a link to one.

Opening a pipe to read waits for a writer, so each of them must refuse it at once, as it refuses any file that it cannot
read, and never hold the caller or a worker of the stream.
"""

import contextlib
import json
import logging
import os
import re
import subprocess
import sys
import time

import pytest
from PySide6.QtGui import QColor, QImage
from support import wait_until

from rerovo_vuz import simulation
from rerovo_vuz.video_capture import D3D11VideoWidget, MultiVideoStreamManager, VideoStream, VideoWidget

# Far more than any refusal takes, and far less than for ever.
PROMPTLY_SECONDS = 10

# Opens the write end and closes it again, over and over: a reader stuck in opening the pipe then goes on, and reads
# that it is empty.
LET_READERS_GO = """
import os, sys, time
time.sleep(float(sys.argv[2]))
while True:
    try:
        os.close(os.open(sys.argv[1], os.O_WRONLY | os.O_NONBLOCK))
    except OSError:
        pass  # No one is reading.
    time.sleep(0.01)
"""


@contextlib.contextmanager
def readers_let_go_after(pipe, seconds):
    """From a process of its own, since a call that waits with the interpreter lock held would keep our threads from
    running, and the test from ending."""
    writer = subprocess.Popen([sys.executable, "-c", LET_READERS_GO, str(pipe), str(seconds)])
    try:
        yield
    finally:
        writer.kill()
        writer.wait()


class Log(logging.Handler):
    """The library's log lines, as they reach Python."""

    def __init__(self):
        super().__init__()
        self.lines = []

    def emit(self, record):
        self.lines.append(record.getMessage())

    def first_after(self, start, pattern):
        """The groups, joined by "/", of the first line from `start` on that matches `pattern`, once there is one."""
        return wait_until(
            lambda: next(
                ("/".join(found.groups()) for line in self.lines[start:] if (found := re.search(pattern, line))), None
            )
        )


@pytest.fixture
def log():
    handler, logger = Log(), logging.getLogger("rerovo_vuz")
    level = logger.level
    logger.addHandler(handler)
    logger.setLevel(logging.INFO)
    yield handler
    logger.removeHandler(handler)
    logger.setLevel(level)


@pytest.fixture
def camera():
    simulation.install()
    return simulation.add_camera([("NV12", 64, 48, 30)])


def running_stream(camera):
    stream = VideoStream()
    stream.setCameraId(camera.id)
    assert stream.startStream()
    return stream


# Each reader is made ready by a function of (camera, log, folder), which returns the call that hands it a path and
# gives back what came of it.


def face_detection(camera, log, folder):
    stream = running_stream(camera)

    def detect(path):
        stream.setFaceDetect(True, path)
        state = wait_until(
            lambda: (state := json.loads(stream.faceDetectLifecycleStateJson()))["state"] in ("ready", "failed")
            and state
        )
        return f"{state['state']}/{state['reason']}"

    return detect


def face_tracking(camera, log, folder):
    stream = running_stream(camera)

    def track(path):
        start = len(log.lines)
        stream.setFaceTracking(True, path)
        return log.first_after(start, r"feature=face_tracking action=(?!requested)(\w+).* reason=(\w+)")

    return track


def effect(apply, readable=None):
    """A path that the stream's effects read on their own thread: the refusal is the status that their figures give.

    With `readable`, a file that works, the refusal is told from the status before it."""

    def prepare(camera, log, folder):
        set_path = apply(camera)
        if readable:
            start = len(log.lines)
            set_path(readable(folder))
            log.first_after(start, r"status=(ok_\S+)")

        def hand(path):
            start = len(log.lines)
            set_path(path)
            return log.first_after(start, r"status=(?!ok_)(\S+)")

        return hand

    return prepare


def background_file(folder):
    image = QImage(16, 16, QImage.Format_RGB32)
    image.fill(QColor("yellow"))
    assert image.save(str(folder / "readable.png"))
    return str(folder / "readable.png")


def stream_background(camera):
    stream = running_stream(camera)
    stream.setVirtualBackgroundGreenScreen(True)
    return stream.setVirtualBackgroundImage


def stream_filter(camera):
    return running_stream(camera).setVirtualBackgroundFilter


def source_effect_state(path_member, **others):
    """The manager's source is given a state whose `path_member` is the path."""

    def apply(camera):
        manager = MultiVideoStreamManager()
        assert manager.addSource("a", camera.id, 64, 48, 30) and manager.startSource("a")

        def set_path(path):
            assert manager.setSourceEffectState("a", json.dumps({**others, path_member: path}))

        return set_path

    return apply


def preview_background(kind):
    return lambda camera, log, folder: kind().setChromaPreviewBackground


READERS = {
    "VideoStream.setFaceDetect": (face_detection, "failed/model_unreadable"),
    "VideoStream.setFaceTracking": (face_tracking, "failed/model_unreadable"),
    "VideoStream.setVirtualBackgroundImage": (
        effect(stream_background, background_file),
        "chroma_background_not_found",
    ),
    "VideoStream.setVirtualBackgroundFilter": (effect(stream_filter), "lut_filter_file_not_found"),
    "MultiVideoStreamManager.setSourceEffectState background_path": (
        effect(source_effect_state("background_path", green_screen_enabled=True), background_file),
        "chroma_background_not_found",
    ),
    "MultiVideoStreamManager.setSourceEffectState filter_path": (
        effect(source_effect_state("filter_path")),
        "lut_filter_file_not_found",
    ),
    "D3D11VideoWidget.setChromaPreviewBackground": (preview_background(D3D11VideoWidget), False),
    "VideoWidget.setChromaPreviewBackground": (preview_background(VideoWidget), False),
}


@pytest.mark.parametrize("linked", [False, True], ids=["pipe", "link"])
@pytest.mark.parametrize("reader", READERS)
def test_a_pipe_is_refused_at_once(reader, linked, camera, log, tmp_path):
    prepare, refusal = READERS[reader]
    # Named as every reader would take a regular file: a face model's name has "fdft" in it.
    pipe = tmp_path / "fdft.png"
    os.mkfifo(pipe)
    link = tmp_path / "fdft-link.png"
    link.symlink_to(pipe)
    hand = prepare(camera, log, tmp_path)

    started = time.monotonic()
    with readers_let_go_after(pipe, PROMPTLY_SECONDS):
        outcome = hand(str(link if linked else pipe))
    assert time.monotonic() - started < PROMPTLY_SECONDS, "it waited for a writer"
    assert outcome == refusal
