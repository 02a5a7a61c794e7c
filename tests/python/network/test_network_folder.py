"""Takes onto a network folder: SFTP mounted through FUSE, with a server that answers as a distant one does.

sshfs in its passive mode speaks SFTP on its standard input and output, so a relay of ours carries it to a local
sftp-server and holds each chunk for a while, in each direction. That needs no ssh, no keys and no network, but it
needs root for the mount: `./dev test --network` runs these tests, and installs the programs that they use.
"""

import contextlib
import json
import logging
import os
import queue
import re
import select
import subprocess
import threading
import time

import numpy
import pytest
from rerovo_vuz import simulation
from rerovo_vuz.video_capture import VideoStream
from support import HANG_SECONDS, record, wait_until

ONE_WAY_SECONDS = 0.015  # a server in the same city
CHUNK_BYTES = 64 * 1024
WINDOW_BYTES = 4 * CHUNK_BYTES
SFTP_SERVER = "/usr/lib/openssh/sftp-server"
HIDDEN = ".fuse_hidden"  # what FUSE's library names a file that was removed while open, until it is closed
WIDTH, HEIGHT, FPS = 640, 480, 30
TAKE_FRAMES = 8 * FPS  # the writer that waited for the server at each write failed the take after about 4 s


class Link:
    """What the relay does on the way to the server, as a test asks: it may hold everything without a reset, as a
    link that has gone down does, or let no more than so many bytes a second through."""

    def __init__(self):
        self._changed = threading.Condition()
        self._held = False
        self._bytes_per_second = None
        self._next_due = 0.0
        self.carried = 0  # to the server

    def hold(self):
        with self._changed:
            self._held = True

    def release(self):
        """Lets everything through again, at once."""
        with self._changed:
            self._held = False
            self._bytes_per_second = None
            self._changed.notify_all()

    def throttle(self, bytes_per_second):
        with self._changed:
            self._bytes_per_second = bytes_per_second

    def wait_for_turn(self, size):
        """Until a chunk of `size` bytes may go on."""
        with self._changed:
            self._changed.wait_for(lambda: not self._held)
            rate = self._bytes_per_second
        if rate:
            # The pace of a slow link: each chunk takes as long as its bytes need.
            now = time.monotonic()
            self._next_due = max(self._next_due, now) + size / rate
            time.sleep(max(0.0, self._next_due - now))
        self.carried += size


def carry(source, sink, link=None):
    """Copies one process's output to another's input, each chunk ONE_WAY_SECONDS after it came, and as `link`
    allows. Ends when the source does, and then closes the sink, so that the other process ends too.

    It reads no further ahead than a link's window, so that a link that is held or slow holds its sender back, as a
    real one does: what it cannot send then waits in sshfs, and so in the writes of the take."""
    chunks = queue.Queue(WINDOW_BYTES // CHUNK_BYTES)

    def read():
        while chunk := source.read1(CHUNK_BYTES):
            chunks.put((time.monotonic() + ONE_WAY_SECONDS, chunk))
        chunks.put((0.0, b""))

    def write():
        with contextlib.suppress(BrokenPipeError), sink:
            while (item := chunks.get())[1]:
                due, chunk = item
                time.sleep(max(0.0, due - time.monotonic()))
                if link:
                    link.wait_for_turn(len(chunk))
                sink.write(chunk)
                sink.flush()

    for step in read, write:
        threading.Thread(target=step, daemon=True).start()


def wait_for_mount(folder, client):
    """Until the mount table has `folder`, or sshfs has ended, on the events of both."""
    deadline = time.monotonic() + HANG_SECONDS
    with open("/proc/self/mountinfo") as table:
        events = select.poll()
        events.register(table, select.POLLPRI)
        ended = os.pidfd_open(client.pid)
        events.register(ended, select.POLLIN)
        try:
            while not is_mounted(folder):
                assert client.poll() is None, f"sshfs ended with {client.returncode}"
                remaining = deadline - time.monotonic()
                assert remaining > 0, "the folder was never mounted"
                events.poll(remaining * 1000)
        finally:
            os.close(ended)


def is_mounted(folder):
    """From the mount table, which asks the file system nothing: a look at the folder itself waits for sshfs, and
    so for a server that may not answer."""
    with open("/proc/self/mountinfo") as table:
        return any(line.split()[4] == str(folder) for line in table)


def unmount(folder, client):
    """Ends sshfs with its mount. Should a test that failed still hold a file there, the folder goes all the same,
    and sshfs is stopped."""
    if not (is_mounted(folder) and subprocess.run(["umount", folder], capture_output=True).returncode == 0):
        if is_mounted(folder):
            subprocess.run(["umount", "--lazy", folder], check=True)
        client.terminate()
    end(client)


def end(process):
    try:
        process.wait(HANG_SECONDS)
    except subprocess.TimeoutExpired:
        process.kill()
        process.wait()


@pytest.fixture
def link():
    return Link()


@pytest.fixture
def network_folder(tmp_path, link):
    """The mounted folder, and the server's folder behind it, reached through `link`."""
    served, mounted = tmp_path / "served", tmp_path / "mounted"
    served.mkdir()
    mounted.mkdir()
    with open(tmp_path / "sshfs.log", "w+b") as log:
        server = subprocess.Popen([SFTP_SERVER], stdin=subprocess.PIPE, stdout=subprocess.PIPE)
        # Without use_ino, as it is mounted by default: each name then has an inode number of its own.
        client = subprocess.Popen(
            ["sshfs", "-f", "-o", "passive", f":{served}", str(mounted)],
            stdin=subprocess.PIPE,
            stdout=subprocess.PIPE,
            stderr=log,
        )
        carry(client.stdout, server.stdin, link)
        carry(server.stdout, client.stdin)
        try:
            wait_for_mount(mounted, client)
            yield mounted, served
        finally:
            link.release()  # so that whatever still waits for the server gets its answer
            unmount(mounted, client)
            end(server)  # the relay has closed its input
            log.seek(0)
            print(log.read().decode(errors="replace"))  # shown when the test failed


@pytest.fixture
def library_log():
    """The library's lines, as they reach Python's logging on the main thread."""
    lines = []
    handler = logging.Handler()
    handler.emit = lambda record: lines.append(record.getMessage())
    logger = logging.getLogger("rerovo_vuz")
    logger.addHandler(handler)
    yield lines
    logger.removeHandler(handler)


@pytest.fixture
def camera():
    simulation.install()
    simulation.add_microphone(tone_hz=440)
    return simulation.add_camera([("NV12", WIDTH, HEIGHT, FPS)])


@pytest.fixture
def stream(camera):
    stream = VideoStream()
    stream.setCameraId(camera.id)
    assert stream.startStream()
    # A take can start only once the stream has shown a frame.
    consumer = stream.registerFrameConsumer()
    wait_until(lambda: stream.takeLatestFrame(consumer).isValid())
    yield stream
    stream.stopStream()


def probe(path):
    """Each stream's type and length in seconds, from decoding the whole file."""
    result = subprocess.run(
        ["ffprobe", "-v", "error", "-show_entries", "stream=codec_type,duration", "-of", "json", path],
        capture_output=True,
        text=True,
        check=True,
    )
    assert subprocess.run(["ffmpeg", "-v", "error", "-i", path, "-f", "null", "-"], capture_output=True).stderr == b""
    return {each["codec_type"]: float(each["duration"]) for each in json.loads(result.stdout)["streams"]}


def take(stream, path, meddle=lambda: None):
    """Records for TAKE_FRAMES of the camera's, with `meddle` halfway, and returns the reports and the seconds that
    the take lasted."""
    started = record(stream.recordingStarted)
    stopped, failed = record(stream.recordingStopped), record(stream.recordingFailed)
    assert stream.startRecordingAsync(path, FPS)
    wait_until(lambda: started or failed)
    begun = time.monotonic()
    see_frames(stream, TAKE_FRAMES // 2, failed)
    meddle()
    see_frames(stream, TAKE_FRAMES // 2, failed)
    seconds = time.monotonic() - begun
    stream.stopRecordingAsync()  # false once the take has failed
    wait_until(lambda: stopped or failed)
    return stopped, failed, seconds


def see_frames(stream, count, failed):
    """Until the camera has delivered `count` more, or the recording has failed."""
    consumer = stream.registerFrameConsumer()
    for _ in range(count):
        wait_until(lambda: stream.takeLatestFrame(consumer).isValid() or failed)


def test_a_take_with_sound_is_published_whole_and_alone(stream, network_folder):
    mounted, served = network_folder
    # Each name of a file has an inode number of its own here, so the new name of a take cannot vouch for the old.
    (mounted / "one").touch()
    os.link(mounted / "one", mounted / "two")
    assert os.stat(mounted / "one").st_ino != os.stat(mounted / "two").st_ino
    for name in "one", "two":
        os.remove(mounted / name)

    path = str(mounted / "take.mp4")
    stopped, failed, seconds = take(stream, path)
    assert (stopped, failed) == ([(path,)], [])

    assert [name for name in os.listdir(mounted) if not name.startswith(HIDDEN)] == ["take.mp4"]
    # The old name went while the writer still had the file open, so sshfs hid it, until the close reaches it.
    wait_until(lambda: os.listdir(served) == ["take.mp4"])
    lengths = probe(str(served / "take.mp4"))
    assert lengths.keys() == {"video", "audio"}
    assert lengths["video"] == pytest.approx(seconds, abs=0.5)
    assert lengths["audio"] == pytest.approx(lengths["video"], abs=0.1)


def test_a_cut_of_a_few_bytes_on_the_way_is_refused(stream, network_folder):
    mounted, served = network_folder
    path = str(mounted / "take.mp4")
    temp = mounted / "take.part.mp4"

    def cut():
        # Less than a block, well past the first bytes, through a descriptor of another's.
        os.truncate(temp, os.stat(temp).st_size - 3000)

    stopped, failed, _ = take(stream, path, cut)
    assert stopped == []
    [(operation, failed_path, error)] = failed
    assert (operation, failed_path) == ("stop", path)
    assert "stage=output_publish hr=0x800703ee" in error
    assert sorted(os.listdir(served)) == ["take.part.mp4"]


@contextlib.contextmanager
def noisy_picture(camera, folder):
    """A picture that changes all over with every frame, as a dim room's does: it makes a take of about the rate
    that the encoder allows, where the moving test pattern makes a small fraction of it."""
    generator = numpy.random.default_rng(28)
    paths = []
    for number in range(8):
        paths.append(folder / f"noise-{number}.ppm")
        pixels = generator.integers(0, 256, (HEIGHT, WIDTH, 3), dtype=numpy.uint8)
        paths[-1].write_bytes(f"P6 {WIDTH} {HEIGHT} 255\n".encode() + pixels.tobytes())
    done = threading.Event()

    def show():
        number = 0
        while not done.wait(1 / FPS):  # the camera's pace
            camera.show(str(paths[number % len(paths)]))
            number += 1

    shower = threading.Thread(target=show, daemon=True)
    shower.start()
    try:
        yield
    finally:
        done.set()
        shower.join(HANG_SECONDS)


@pytest.mark.parametrize(
    "noisy, frames_held, stop",
    [
        # A small take, whose writes the link's window still takes: the close is what waits.
        (False, 0, "stream"),
        # A take of about 1 MB/s, whose writes wait for the link, stopped two seconds later: by the stream, and by
        # the take's own stop, after which the stream is there to hear of the take that is kept.
        (True, 2 * FPS, "stream"),
        (True, 2 * FPS, "recording"),
    ],
)
def test_a_stop_returns_in_its_time_when_the_link_goes_down_and_the_take_is_kept_when_it_comes_back(
    camera, stream, network_folder, link, library_log, tmp_path, noisy, frames_held, stop
):
    mounted, served = network_folder
    with noisy_picture(camera, tmp_path) if noisy else contextlib.nullcontext():
        stop_a_take_over_a_link_that_went_down(stream, mounted, served, link, library_log, frames_held, stop)


def stop_a_take_over_a_link_that_went_down(stream, mounted, served, link, library_log, frames_held, stop):
    path = str(mounted / "take.mp4")
    started, failed = record(stream.recordingStarted), record(stream.recordingFailed)
    warnings = record(stream.recordingWarning)
    assert stream.startRecordingAsync(path, FPS)
    wait_until(lambda: started or failed)
    see_frames(stream, 4 * FPS, failed)
    assert failed == []

    link.hold()
    see_frames(stream, frames_held, [])
    # Should the stop wait for the link after all, the link comes back in the end, and the test fails.
    watchdog = threading.Timer(HANG_SECONDS, link.release)
    watchdog.start()
    began = time.monotonic()
    if stop == "stream":
        stream.stopStream()
    else:
        stream.stopRecordingAsync()  # false when the load check has begun the stop already
        wait_until(lambda: failed)
    seconds = time.monotonic() - began
    watchdog.cancel()
    print(f"{stop} stopped after {seconds:.2f} s")
    # Ten seconds without progress, as the documents promise; never the sixty of a stop that progresses.
    assert seconds < HANG_SECONDS
    wait_until(lambda: failed)
    [(_, failed_path, error)] = failed
    assert failed_path == path
    print(error)
    assert re.search(r"stage=(video_mux|audio_mux|container_finalize|temp_file_stat)_stalled ", error)

    # Once the server answers again, the take is completed with what had been written, and kept under its temporary
    # name; nothing is published, and the failure stays as it was reported.
    link.release()
    released = time.monotonic()
    temp = str(mounted / "take.part.mp4")
    wait_until(lambda: any(line.endswith("the take is complete, and kept as " + temp) for line in library_log))
    print(f"kept {time.monotonic() - released:.2f} s after the link came back")
    if stop == "recording":
        # After the load check's own warnings, as the link held the writes.
        kept = wait_until(lambda: [each for each in warnings if each[0] == "recording_kept_after_failure"])
        [(_, warned_path, message)] = kept
        assert warned_path == path
        assert message.endswith(temp)
    wait_until(lambda: [name for name in os.listdir(served) if not name.startswith(HIDDEN)] == ["take.part.mp4"])
    lengths = probe(str(served / "take.part.mp4"))
    print(f"kept {lengths}")
    assert lengths.keys() == {"video", "audio"}
    assert lengths["video"] > 3  # the four seconds before the link went down, but for what was still queued
    assert lengths["audio"] == pytest.approx(lengths["video"], abs=0.2)
    assert len(failed) == 1


@pytest.mark.parametrize("share", [1 / 2, 3 / 4])  # of the take's rate
def test_a_link_slower_than_the_take_saves_it_early(camera, stream, network_folder, link, tmp_path, share):
    mounted, served = network_folder
    with noisy_picture(camera, tmp_path):
        take_over_a_slow_link(stream, mounted, served, link, share)


def take_over_a_slow_link(stream, mounted, served, link, share):
    path = str(mounted / "take.mp4")
    started, stopped = record(stream.recordingStarted), record(stream.recordingStopped)
    failed, warnings = record(stream.recordingFailed), []
    stream.recordingWarning.connect(lambda code, *_: warnings.append((code, time.monotonic())))
    assert stream.startRecordingAsync(path, FPS)
    wait_until(lambda: started or failed)

    # The take's own rate, as it reaches the server, and then a link that carries half of it.
    see_frames(stream, FPS, failed)
    carried, began = link.carried, time.monotonic()
    see_frames(stream, 2 * FPS, failed)
    rate = (link.carried - carried) / (time.monotonic() - began)
    link.throttle(rate * share)
    slowed = time.monotonic()
    print(f"the take reaches the server at {rate / 1e6:.2f} MB/s; the link now carries {share:.2f} of that")

    wait_until(lambda: stopped or failed)
    assert failed == []
    assert stopped == [(path,)]
    assert [code for code, _ in warnings] == ["recording_overload_warning", "recording_overload_stopping"]
    print(
        f"stopped early {warnings[-1][1] - slowed:.2f} s after the link slowed down,"
        f" and saved {time.monotonic() - slowed:.2f} s after it"
    )

    wait_until(lambda: os.listdir(served) == ["take.mp4"])
    lengths = probe(str(served / "take.mp4"))
    assert lengths.keys() == {"video", "audio"}
    assert lengths["video"] > 3  # the part that was written at the take's own rate, at least
    assert lengths["audio"] == pytest.approx(lengths["video"], abs=0.1)
