"""Takes onto a network folder: SFTP mounted through FUSE, with a server that answers as a distant one does.

sshfs in its passive mode speaks SFTP on its standard input and output, so a relay of ours carries it to a local
sftp-server and holds each chunk for a while, in each direction. That needs no ssh, no keys and no network, but it
needs root for the mount: `./dev test --network` runs these tests, and installs the programs that they use.
"""

import contextlib
import json
import os
import queue
import select
import subprocess
import threading
import time

import pytest
from rerovo_vuz import simulation
from rerovo_vuz.video_capture import VideoStream
from support import HANG_SECONDS, record, wait_until

ONE_WAY_SECONDS = 0.015  # a server in the same city
CHUNK_BYTES = 64 * 1024
SFTP_SERVER = "/usr/lib/openssh/sftp-server"
HIDDEN = ".fuse_hidden"  # what FUSE's library names a file that was removed while open, until it is closed
WIDTH, HEIGHT, FPS = 640, 480, 30
TAKE_FRAMES = 8 * FPS  # the writer that waited for the server at each write failed the take after about 4 s


def carry(source, sink):
    """Copies one process's output to another's input, each chunk ONE_WAY_SECONDS after it came. Ends when the
    source does, and then closes the sink, so that the other process ends too."""
    chunks = queue.SimpleQueue()

    def read():
        while chunk := source.read1(CHUNK_BYTES):
            chunks.put((time.monotonic() + ONE_WAY_SECONDS, chunk))
        chunks.put((0.0, b""))

    def write():
        with contextlib.suppress(BrokenPipeError), sink:
            while (item := chunks.get())[1]:
                due, chunk = item
                time.sleep(max(0.0, due - time.monotonic()))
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
            while not os.path.ismount(folder):
                assert client.poll() is None, f"sshfs ended with {client.returncode}"
                remaining = deadline - time.monotonic()
                assert remaining > 0, "the folder was never mounted"
                events.poll(remaining * 1000)
        finally:
            os.close(ended)


def unmount(folder, client):
    """Ends sshfs with its mount. Should a test that failed still hold a file there, the folder goes all the same,
    and sshfs is stopped."""
    if not (os.path.ismount(folder) and subprocess.run(["umount", folder], capture_output=True).returncode == 0):
        if os.path.ismount(folder):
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
def network_folder(tmp_path):
    """The mounted folder, and the server's folder behind it."""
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
        carry(client.stdout, server.stdin)
        carry(server.stdout, client.stdin)
        try:
            wait_for_mount(mounted, client)
            yield mounted, served
        finally:
            unmount(mounted, client)
            end(server)  # the relay has closed its input
            log.seek(0)
            print(log.read().decode(errors="replace"))  # shown when the test failed


@pytest.fixture
def stream():
    simulation.install()
    simulation.add_microphone(tone_hz=440)
    stream = VideoStream()
    stream.setCameraId(simulation.add_camera([("NV12", WIDTH, HEIGHT, FPS)]).id)
    assert stream.startStream()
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
