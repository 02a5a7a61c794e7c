import dataclasses
import gc
import json
import subprocess
import sys
import threading
import warnings
import weakref

import pytest
import shiboken6
from PySide6.QtCore import SIGNAL, QByteArray, QMetaObject, QObject, Qt, Signal
from support import run_python

from rerovo_vuz.video_capture import MultiVideoStreamManager, VideoStream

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


# A QObject receiver's method, through the object's own `connect`, takes the road of a context object.
CONNECTED = {
    "signal": ("stream.rawFrameReceived.connect(slot, Qt.ConnectionType.DirectConnection)", "slot"),
    "receiver": ("stream.connect(SIGNAL(RAW_FRAME), Receiver(slot).on_frame, Qt.DirectConnection)", "on_frame"),
}


@pytest.mark.parametrize(
    "raised, connected", [*((raised, "signal") for raised in RAISED), ("SystemExit(3)", "receiver")]
)
def test_a_slot_that_raises_on_the_capture_thread_is_reported_and_the_take_goes_on(raised, connected, tmp_path):
    path = str(tmp_path / "take.mp4")
    connect, name = CONNECTED[connected]
    outcome = run_reporting(f"""
        from PySide6.QtCore import QObject, SIGNAL

        class Receiver(QObject):
            def __init__(self, slot):
                super().__init__()
                self.slot = slot
                kept.append(self)

            def on_frame(self, *arguments):
                self.slot(*arguments)

        RAW_FRAME, kept = "rawFrameReceived(QByteArray,int,int)", []
        stream = VideoStream()
        stream.setCameraId(camera.id)
        frames, stopped, raised = [], [], threading.Event()
        stream.finalFrameAvailable.connect(lambda *arguments: frames.append(arguments))
        stream.recordingStopped.connect(stopped.append)
        assert stream.startStream()
        wait_until(lambda: frames)
        slot = raise_once(raised, {raised})
        {connect}
        assert stream.startRecordingAsync({path!r}, 30)
        wait_until(raised.is_set)
        seen = len(frames)
        wait_until(lambda: len(frames) >= seen + 10)
        assert stream.stopRecordingAsync()
        wait_until(lambda: stopped)
        print("outcome:", json.dumps({{"reports": reports, "stopped": stopped, "recording": stream.isRecording()}}))
    """)
    assert outcome == {
        "reports": [[raised.split("(")[0], name, False]],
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
    assert receivers(stream) == 0


# A stream's signals connect and disconnect as those of any QObject: each case runs on a stream and on this one.
RAW_FRAME = "rawFrameReceived(QByteArray,int,int)"
DIRECT = Qt.ConnectionType.DirectConnection
SINGLE_SHOT_DIRECT = Qt.ConnectionType(DIRECT.value | Qt.ConnectionType.SingleShotConnection.value)
UNIQUE_DIRECT = Qt.ConnectionType(DIRECT.value | Qt.ConnectionType.UniqueConnection.value)


class Plain(QObject):
    rawFrameReceived = Signal(QByteArray, int, int)


def receivers(sender):
    return sender.receivers(SIGNAL(RAW_FRAME))


def emit(sender):
    sender.rawFrameReceived.emit(QByteArray(b"ab"), 2, 1)


@dataclasses.dataclass
class Handler:
    """Two of them with equal fields are equal, and still two slots."""

    calls: list
    name: str = "handler"

    def __call__(self, data, width, height):
        self.calls.append(id(self))


class Unequal:
    """Comparing it fails, as nothing that connects it may need to."""

    def __init__(self, calls):
        self.calls = calls

    def __eq__(self, other):
        raise ValueError("compared")

    __hash__ = object.__hash__

    def __call__(self, data, width, height):
        self.calls.append(id(self))


class Receiver(QObject):
    def __init__(self, calls):
        super().__init__()
        self.calls = calls

    def on_frame(self, data, width, height):
        self.calls.append("receiver")


class Holder:
    def __init__(self, calls):
        self.calls = calls

    def on_frame(self, data, width, height):
        self.calls.append("holder")


def result_of(call):
    """What a call gave, as two senders can be compared on it."""
    try:
        with warnings.catch_warnings(record=True) as caught:
            warnings.simplefilter("always")
            result = call()
    except Exception as error:
        return type(error).__name__
    if isinstance(result, QMetaObject.Connection):
        result = "valid connection" if result else "invalid connection"
    return result, [each.category.__name__ for each in caught]


def forms(sender, calls, results):
    """Each form connects or disconnects, and puts what its calls gave in the results."""
    def slot(data, width, height):
        calls.append((bytes(data), width, height, threading.current_thread().name))

    signal = sender.rawFrameReceived

    def step(call):
        results.append(result_of(call))

    def connection_then(disconnect):
        connection = signal.connect(slot, DIRECT)
        step(lambda: disconnect(connection))

    return {
        "connect returns a connection": lambda: step(lambda: signal.connect(slot, DIRECT)),
        "connect by keyword": lambda: step(lambda: signal.connect(slot, type=DIRECT)),
        "connect queued then direct": lambda: (step(lambda: signal.connect(slot)), step(lambda: signal.connect(slot, DIRECT))),
        "disconnect the connection": lambda: connection_then(signal.disconnect),
        "disconnect the connection twice": lambda: connection_then(lambda c: (signal.disconnect(c), signal.disconnect(c))[1]),
        "QObject.disconnect the connection": lambda: connection_then(QObject.disconnect),
        "disconnect the slot, once of two": lambda: (
            signal.connect(slot, DIRECT), signal.connect(slot, DIRECT), step(lambda: signal.disconnect(slot))),
        "disconnect a slot never connected": lambda: step(lambda: signal.disconnect(slot)),
        "disconnect every slot": lambda: (signal.connect(slot, DIRECT), step(lambda: signal.disconnect())),
        "disconnect every slot when none is": lambda: step(lambda: signal.disconnect()),
        "the object's disconnect by signal": lambda: (
            signal.connect(slot, DIRECT), step(lambda: sender.disconnect(SIGNAL(RAW_FRAME)))),
        "the object's disconnect of nothing": lambda: (signal.connect(slot, DIRECT), step(lambda: sender.disconnect())),
        "the object's connect and disconnect by signal and slot": lambda: (
            step(lambda: sender.connect(SIGNAL(RAW_FRAME), slot, DIRECT)),
            step(lambda: sender.disconnect(SIGNAL(RAW_FRAME), slot))),
        "the object's connect with itself first": lambda: step(lambda: sender.connect(sender, SIGNAL(RAW_FRAME), slot, DIRECT)),
        "a type that is none": lambda: step(lambda: signal.connect(slot, "banana")),
        "a type and a keyword type": lambda: step(lambda: signal.connect(slot, DIRECT, type=DIRECT)),
        "an unknown keyword": lambda: step(lambda: signal.connect(slot, kind=DIRECT)),
        "not callable": lambda: step(lambda: signal.connect(3, DIRECT)),
        "unique, twice": lambda: (step(lambda: signal.connect(slot, UNIQUE_DIRECT)), step(lambda: signal.connect(slot, UNIQUE_DIRECT))),
        "single shot": lambda: (step(lambda: signal.connect(slot, SINGLE_SHOT_DIRECT)), emit(sender)),
    }


FORMS = list(forms(Plain(), [], []))


def compared(run):
    """Runs the same steps on a stream and on a plain QObject, and gives both results."""
    return run(VideoStream()), run(Plain())


@pytest.mark.parametrize("form", FORMS)
def test_each_form_of_connecting_and_disconnecting_gives_what_it_gives_on_any_qobject(form):
    def run(sender):
        calls, results = [], []
        forms(sender, calls, results)[form]()
        before = len(calls)
        emit(sender)
        directly = len(calls)
        emitter = threading.Thread(target=emit, args=(sender,), name="emitter")
        emitter.start()
        emitter.join()
        return results, calls[:before], calls[before:directly], calls[directly:], receivers(sender)

    stream, plain = compared(run)
    assert stream == plain


def test_slots_are_told_apart_by_identity_not_equality():
    def run(sender):
        calls = []
        first, second = Handler(calls), Handler(calls)
        assert first == second
        unequal = [Unequal(calls), Unequal(calls)]
        for slot in (first, second, *unequal):
            sender.rawFrameReceived.connect(slot, DIRECT)
        assert sender.rawFrameReceived.disconnect(first)
        assert sender.rawFrameReceived.disconnect(unequal[0])
        emit(sender)
        return [calls.count(id(each)) for each in (first, second, *unequal)], receivers(sender)

    stream, plain = compared(run)
    assert stream == plain == ([0, 1, 0, 1], 2)


def test_a_connection_ends_as_its_receiver_goes_or_its_single_shot_is_spent():
    def run(sender):
        calls = []
        holders = [Holder(calls) for _ in range(50)]
        for holder in holders:
            sender.rawFrameReceived.connect(holder.on_frame, DIRECT)
        deleted, kept = Receiver(calls), Receiver(calls)
        sender.rawFrameReceived.connect(deleted.on_frame, DIRECT)
        sender.rawFrameReceived.connect(kept.on_frame, DIRECT)
        spent = [Handler(calls) for _ in range(200)]
        for handler in spent:
            sender.rawFrameReceived.connect(handler, SINGLE_SHOT_DIRECT)
        spent_alive = [weakref.ref(handler) for handler in spent]
        connected = receivers(sender)
        emit(sender)
        del holders, holder, spent, handler
        shiboken6.delete(deleted)
        gc.collect()
        calls.clear()
        emit(sender)
        return connected, receivers(sender), calls, sum(alive() is not None for alive in spent_alive)

    stream, plain = compared(run)
    assert stream == plain == (252, 1, ["receiver"], 0)


def test_a_connection_ended_by_the_connection_handle_frees_the_slot():
    def run(sender):
        handler = Handler([])
        alive = weakref.ref(handler)
        ended = [sender.rawFrameReceived.connect(handler, DIRECT) for _ in range(2)]
        del handler
        results = sender.rawFrameReceived.disconnect(ended[0]), QObject.disconnect(ended[1])
        return results, receivers(sender), alive() is None

    stream, plain = compared(run)
    assert stream == plain == ((True, True), 0, True)


def test_threads_that_connect_and_disconnect_one_slot_leave_nothing_connected():
    # A plain QObject's signal is no yardstick here: the runtime loses track of some of its own connections, and
    # leaves hundreds that `disconnect(slot)` no longer finds. Each wrapped one is found by the disconnect that follows.
    stream = VideoStream()
    slot = lambda data, width, height: None  # noqa: E731
    start = threading.Barrier(3)

    def churn():
        start.wait()
        for _ in range(5000):
            stream.rawFrameReceived.connect(slot, DIRECT)
            assert stream.rawFrameReceived.disconnect(slot)

    threads = [threading.Thread(target=churn) for _ in range(3)]
    for thread in threads:
        thread.start()
    for thread in threads:
        thread.join()
    assert receivers(stream) == 0


def test_a_slot_that_raises_on_the_main_thread_is_handled_by_the_runtime_as_ever(monkeypatch):
    def run(sender):
        hooks = []
        monkeypatch.setattr(sys, "excepthook", lambda kind, value, trace: hooks.append(("excepthook", str(value))))
        monkeypatch.setattr(sys, "unraisablehook", lambda report: hooks.append(("unraisable", str(report.exc_value))))

        def slot(data, width, height):
            raise ValueError("from the slot")

        sender.rawFrameReceived.connect(slot, DIRECT)
        emit(sender)
        return hooks

    stream, plain = compared(run)
    assert stream == plain == [("excepthook", "from the slot")]


@pytest.mark.parametrize("make", [VideoStream, MultiVideoStreamManager])
def test_a_blocking_queued_connection_to_a_signal_of_the_library_is_refused(make):
    sender = make()
    signal = "rawFrameReceived" if make is VideoStream else "sourceFrameAvailable"
    blocking = Qt.ConnectionType.BlockingQueuedConnection
    slot = lambda *arguments: None  # noqa: E731
    attempts = [
        lambda: getattr(sender, signal).connect(slot, blocking),
        lambda: getattr(sender, signal).connect(slot, type=blocking),
    ]
    if make is VideoStream:
        attempts.append(lambda: sender.connect(SIGNAL(RAW_FRAME), slot, blocking))
    for attempt in attempts:
        with pytest.raises(ValueError, match="BlockingQueuedConnection"):
            attempt()
    if make is VideoStream:
        assert receivers(sender) == 0
    assert getattr(sender, signal).connect(slot, Qt.ConnectionType.QueuedConnection)
