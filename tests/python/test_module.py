import ast
import copy
import gc
import math
import subprocess
import sys
import textwrap
import warnings
from collections.abc import Sequence
from pathlib import Path

import pytest
from PySide6.QtCore import QMetaMethod, QRect

from rerovo_vuz import simulation, video_capture
from rerovo_vuz.video_capture import (
    MultiVideoStreamManager,
    QIntList,
    SourceFormatMatchPolicy,
    VideoFrame,
    VideoSourceCodec,
    VideoStream,
)
from support import HANG_SECONDS, run_python


def public(names):
    return {name for name in names if not name.startswith("_")}


def test_enumerations_have_their_values():
    assert {each.name: each.value for each in VideoSourceCodec} == dict(Automatic=0, Mjpeg=1, H264=2, Uncompressed=3)
    assert {each.name: each.value for each in SourceFormatMatchPolicy} == dict(Exact=0, Preferred=1, StartupFallback=2)


def test_an_empty_frame_and_its_copies_are_invalid():
    for frame in VideoFrame(), VideoFrame(VideoFrame()), copy.copy(VideoFrame()), VideoFrame().forVirtualCamera():
        assert (frame.isValid(), frame.width(), frame.data().size()) == (False, 0, 0)


def test_int_list_survives_misuse():
    numbers = QIntList()
    for pop in numbers.pop_back, numbers.pop_front, numbers.removeFirst, numbers.removeLast:
        with pytest.raises(IndexError):
            pop()

    for number in 1, 2, 3, 4:
        numbers.append(number)
    with pytest.raises(TypeError):
        del numbers[0]
    numbers.removeFirst()
    numbers.pop_back()
    numbers[0] = 7
    assert list(numbers) == [7, 3]


def signals_of(cls):
    """Each signal's name, with its signatures as the meta-object writes them, such as "recordingStopped(QString)"."""
    meta = cls.staticMetaObject
    signatures = {}
    for index in range(meta.methodOffset(), meta.methodCount()):
        method = meta.method(index)
        if method.methodType() == QMetaMethod.MethodType.Signal:
            signatures.setdefault(bytes(method.name()).decode(), []).append(bytes(method.methodSignature()).decode())
    return {name: "; ".join(each) for name, each in signatures.items()}


def test_the_stub_names_what_the_module_has():
    text = Path(video_capture.__file__).with_name("video_capture.pyi").read_text()
    lines = text.splitlines()
    stub = ast.parse(text)
    classes = {node.name: node for node in stub.body if isinstance(node, ast.ClassDef)}
    assert public(classes) == public(dir(video_capture))

    for name in public(classes):
        declared = set()
        signals = {}
        for member in classes[name].body:
            if isinstance(member, ast.FunctionDef):
                declared.add(member.name)
            elif isinstance(member, (ast.Assign, ast.AnnAssign)):
                declared.add((member.targets[0] if isinstance(member, ast.Assign) else member.target).id)
                if isinstance(member, ast.AnnAssign) and ast.unparse(member.annotation) == "ClassVar[Signal]":
                    # Arguments are written as the comment of the line, as Qt's own stubs write them.
                    signals[member.target.id] = lines[member.lineno - 1].partition("  # ")[2]
        actual = getattr(video_capture, name)
        assert public(declared) == public(vars(actual)) - {"staticMetaObject"}, name
        if hasattr(actual, "staticMetaObject"):
            assert signals == signals_of(actual), name


def test_the_simulations_stub_names_what_it_has():
    stub = ast.parse(Path(simulation.__file__).with_name("simulation.pyi").read_text())
    declared = [node.name for node in stub.body if isinstance(node, (ast.ClassDef, ast.FunctionDef))]
    assert public(declared) == public(dir(simulation))


def parameters_of(kinds):
    """Every (class, method, arguments, position) of the stub whose parameter is of one of these kinds, with plain
    values elsewhere.

    The stub names exactly what the module has (see above), so a new method with such a parameter joins the table.
    """
    plain = {
        "int": 1,
        "float": 0.5,
        "bool": False,
        "str": "text",
        "Iterable[str]": ["text"],
        "QRect": QRect(1, 2, 3, 4),
        "Iterable[QRect]": [QRect(1, 2, 3, 4)],
        "QByteArray | bytes": b"",
        "VideoSourceCodec": VideoSourceCodec.Automatic,
        "SourceFormatMatchPolicy": SourceFormatMatchPolicy.Exact,
    }
    stub = ast.parse(Path(video_capture.__file__).with_name("video_capture.pyi").read_text())
    for cls in (node for node in stub.body if isinstance(node, ast.ClassDef)):
        for method in (node for node in cls.body if isinstance(node, ast.FunctionDef)):
            parameters = method.args.posonlyargs + method.args.args
            types = [ast.unparse(each.annotation) for each in parameters if each.annotation]
            for position, kind in enumerate(types):
                if kind in kinds:
                    missing = set(types) - set(plain)
                    assert not missing, f"give {cls.name}.{method.name} a plain value for {missing}"
                    yield cls.name, method.name, [plain[each] for each in types], position


def text_parameters():
    return parameters_of(("str", "Iterable[str]"))


def test_text_that_native_code_would_misread_is_refused_before_the_call(tmp_path):
    objects = {}
    refused = []
    for class_name, method_name, arguments, position in text_parameters():
        if class_name not in objects:
            objects[class_name] = getattr(video_capture, class_name)()
        method = getattr(objects[class_name], method_name)
        for text, error in (
            (str(tmp_path / "undecodable-\udcff.mp4"), UnicodeEncodeError),
            (str(tmp_path / "nul\0b.mp4"), ValueError),
            (bytes(tmp_path / "bytes.mp4"), TypeError),
        ):
            bad = list(arguments)
            bad[position] = [text] if isinstance(bad[position], list) else text
            with pytest.raises(error):
                method(*bad)
            refused.append(method_name)

    assert {"setCameraId", "startRecordingAsync", "startSourceRecording", "setLayoutSourceIds"} <= set(refused)
    # Had a call gone through with its text cut at the NUL, it would have left "nul" behind.
    assert list(tmp_path.iterdir()) == []


def test_no_text_is_an_empty_text():
    stream = VideoStream()
    stream.setVirtualBackgroundImage("/nowhere.png")
    stream.setVirtualBackgroundImage(None)
    assert stream.virtualBackgroundImage() == ""


def test_a_call_raises_its_first_refusal_and_leaves_nothing_behind():
    stream, manager = VideoStream(), MultiVideoStreamManager()
    for call, error in (
        (lambda: manager.setSourceEffectState("\udcff", "\udcfe"), UnicodeEncodeError),
        (lambda: manager.setSourceEffectState("a", "nul\0"), ValueError),
        # A number's conversion after a refused text must not take that refusal for its own overflow, nor the other
        # way round.
        (lambda: manager.probeSourceStartAvailability("\udcff", 2**64), UnicodeEncodeError),
        (lambda: stream.startRecordingWithAudioAsync("\udcff", 2**31, "{}"), UnicodeEncodeError),
        (lambda: stream.startRecordingWithAudioAsync("take.mp4", 2**31, "\udcff"), OverflowError),
    ):
        with warnings.catch_warnings():
            warnings.simplefilter("ignore", RuntimeWarning)  # the runtime warns of each overflow, too
            with pytest.raises(error):
                call()
        assert manager.sourceIds() == []  # raises whatever a call left pending

    def live_refusals():
        gc.collect()
        return sum(isinstance(each, UnicodeEncodeError) for each in gc.get_objects())

    before = live_refusals()
    for _ in range(100):
        with pytest.raises(UnicodeEncodeError):
            manager.setSourceEffectState("\udcff", "\udcfe")
    assert live_refusals() == before


@pytest.mark.parametrize("number", [2**31, math.nan, math.inf])
def test_a_bad_number_before_an_enumeration_raises_as_it_would_alone(number):
    stream, manager = VideoStream(), MultiVideoStreamManager()
    codec, policy = VideoSourceCodec.Automatic, SourceFormatMatchPolicy.Exact
    with warnings.catch_warnings():
        warnings.simplefilter("ignore", RuntimeWarning)
        with pytest.raises((OverflowError, TypeError)) as alone:
            stream.setResolution(number, 480, 30)
        for call in (
            lambda: stream.setSourceFormat(number, 480, 30, codec, policy),
            lambda: stream.requestSourceFormat("request", number, 480, 30, codec, policy),
            lambda: manager.setSourceFormat("source", number, 480, 30, codec, policy),
            lambda: manager.requestSourceFormat("source", "request", number, 480, 30, codec, policy),
        ):
            with pytest.raises(alone.type):
                call()
            assert manager.sourceIds() == []


class ChangingIds(Sequence):
    """One id, which becomes a text that native code would misread once it has been read."""

    def __init__(self):
        self.reads = 0

    def __len__(self):
        return 1

    def __getitem__(self, index):
        if index != 0:
            raise IndexError(index)
        self.reads += 1
        return "camera-1" if self.reads == 1 else "\udcff"


def test_a_list_of_texts_is_read_once():
    lists = 0
    for class_name, method_name, arguments, position in text_parameters():
        if not isinstance(arguments[position], list):
            continue
        target = getattr(video_capture, class_name)()
        ids = ChangingIds()
        getattr(target, method_name)(*arguments[:position], ids, *arguments[position + 1 :])
        assert ids.reads == 1, method_name
        if method_name == "setLayoutSourceIds":
            assert target.layoutSourceIds() == ["camera-1"]
        lists += 1
    assert lists


def text_list_parameters():
    return list(parameters_of(("Iterable[str]",)))


def list_parameters():
    """Of texts, and of the faces' rectangles."""
    return list(parameters_of(("Iterable[str]", "Iterable[QRect]")))


def call_with_ids(target, method_name, arguments, position, ids):
    return getattr(target, method_name)(*arguments[:position], ids, *arguments[position + 1 :])


class OnlyIterates:
    def __iter__(self):
        return iter(["a", "b"])


class OnlyIndexes:
    def __getitem__(self, index):
        return ["a", "b"][index]


class Mine(Exception):
    pass


def raising_midway(error):
    yield "a"
    raise error


def test_a_list_of_texts_is_any_iterable_of_texts_but_not_one_text():
    for class_name, method_name, arguments, position in text_list_parameters():
        target = getattr(video_capture, class_name)()
        for ids in ("a", "b"), iter(["a", "b"]), dict.fromkeys("ab").keys(), OnlyIterates(), OnlyIndexes():
            assert call_with_ids(target, method_name, arguments, position, ids) is not False, (method_name, ids)
            if method_name == "setLayoutSourceIds":
                assert target.layoutSourceIds() == ["a", "b"], ids

        # As a sequence, one text would be read as a list of its characters: "cam1" as four ids.
        for ids in "cam1", b"cam1", 5, None:
            with pytest.raises(TypeError):
                call_with_ids(target, method_name, arguments, position, ids)
        mine = Mine()
        with pytest.raises(Mine) as raised:
            call_with_ids(target, method_name, arguments, position, raising_midway(mine))
        assert raised.value is mine
        if method_name == "setLayoutSourceIds":
            assert target.layoutSourceIds() == ["a", "b"]


def test_a_list_of_rectangles_is_any_iterable_of_them():
    for class_name, method_name, arguments, position in parameters_of(("Iterable[QRect]",)):
        target = getattr(video_capture, class_name)()
        call_with_ids(target, method_name, arguments, position, (QRect(0, 0, 8, 8) for _ in range(2)))
        for rects in [QRect(), "text"], QRect():
            with pytest.raises(TypeError):
                call_with_ids(target, method_name, arguments, position, rects)


def test_a_list_is_refused_at_its_first_bad_item_without_reading_on():
    for class_name, method_name, arguments, position in list_parameters():
        target = getattr(video_capture, class_name)()
        good = arguments[position][0]
        reads = []

        def long_list_with_a_bad_item_first():
            # Standing in for an endless one, which the read before the checks could only end by running out of memory.
            for index in range(100_000):
                reads.append(index)
                yield 5 if index == 0 else good

        with pytest.raises(TypeError):
            call_with_ids(target, method_name, arguments, position, long_list_with_a_bad_item_first())
        assert reads == [0], method_name


# Lists that raise when read. The runtime's report of a wrong argument reads a list of texts again, with its failure
# pending: the first aborted the process, the second hung it with the interpreter lock held; the generated check of a
# list of rectangles crashed on the first. So each runs in an interpreter of its own.
RAISING_LISTS = {
    "items that raise": """
        class Ids:
            def __len__(self):
                return 2

            def __getitem__(self, index):
                raise mine
        """,
    "endless, with a length that raises": """
        class Ids:
            def __len__(self):
                raise mine

            def __getitem__(self, index):
                return item
        """,
}


@pytest.mark.parametrize("kind", RAISING_LISTS)
@pytest.mark.parametrize("class_name, method_name, arguments, position", list_parameters())
def test_a_list_that_raises_raises_its_own_exception(kind, class_name, method_name, arguments, position):
    source = f"""
        import PySide6.QtCore
        from PySide6.QtWidgets import QApplication
        from rerovo_vuz import video_capture

        class Mine(Exception):
            pass

        mine = Mine()
        arguments = {arguments!r}
        item = arguments[{position}][0]
        {textwrap.indent(textwrap.dedent(RAISING_LISTS[kind]), " " * 8).strip()}

        application = QApplication([])
        target = video_capture.{class_name}()
        try:
            target.{method_name}(*arguments[:{position}], Ids(), *arguments[{position + 1}:])
        except Mine as error:
            print("mine" if error is mine else "another Mine")
        # Nothing is left pending: the next call converts as it would alone.
        target.{method_name}(*arguments)
        print("called")
        """
    result = subprocess.run(
        [sys.executable, "-c", textwrap.dedent(source)], capture_output=True, text=True, timeout=HANG_SECONDS
    )
    assert (result.returncode, result.stdout) == (0, "mine\ncalled\n"), result.stderr


def test_a_list_that_fills_the_memory_raises_memory_error_and_sets_nothing():
    # In an interpreter of its own, whose address space is held to a little more than it has: a native container that
    # could not grow ended the process with std::bad_alloc. Python's own list() shows what it should raise.
    source = f"""
        import itertools
        import resource
        import PySide6.QtCore
        from PySide6.QtWidgets import QApplication
        from rerovo_vuz import video_capture

        HEADROOM = 64 << 20
        application = QApplication([])

        def endless(item):
            while True:
                yield item

        def with_memory_held(call):
            soft, hard = resource.getrlimit(resource.RLIMIT_AS)
            used = int(open("/proc/self/statm").read().split()[0]) * resource.getpagesize()
            resource.setrlimit(resource.RLIMIT_AS, (used + HEADROOM, hard))
            try:
                call()
                return "nothing"
            except Exception as error:
                return type(error).__name__
            finally:
                resource.setrlimit(resource.RLIMIT_AS, (soft, hard))

        print("list()", with_memory_held(lambda: list(itertools.repeat("text"))))
        for class_name, method_name, arguments, position in {list_parameters()!r}:
            target = getattr(video_capture, class_name)()
            method = getattr(target, method_name)
            good = arguments[position]
            for kind, endless_list in ("repeat", itertools.repeat(good[0])), ("generator", endless(good[0])):
                if method_name == "setLayoutSourceIds":
                    method(["kept"])
                bad = [*arguments[:position], endless_list, *arguments[position + 1:]]
                raised = with_memory_held(lambda: method(*bad))
                kept = target.layoutSourceIds() if method_name == "setLayoutSourceIds" else None
                # The same call with a plain list, after it, goes through as it would alone.
                method(*arguments)
                given = target.layoutSourceIds() if method_name == "setLayoutSourceIds" else None
                print(method_name, kind, raised, kept, given)
        """
    result = run_python(source)
    lines = result.stdout.splitlines()
    assert lines[0] == "list() MemoryError"
    expected = []
    for _class_name, method_name, _arguments, _position in list_parameters():
        kept, given = (["kept"], ["text"]) if method_name == "setLayoutSourceIds" else (None, None)
        for kind in "repeat", "generator":
            expected.append(f"{method_name} {kind} MemoryError {kept} {given}")
    assert lines[1:] == expected


# Each call runs in an interpreter of its own, beside another module made by the same generator: what it gives, and
# whether it crashes, must not depend on whether ours was imported. The neighbour's own runtime cuts a text at a NUL
# and crashes on a lone surrogate, as it does without us; Qt keeps a NUL and turns a lone surrogate into "?". A signal
# that Python declares finds its converter by the name of its type, which every module registers for the whole process.
NEIGHBOUR_CALLS = [
    'neighbour.echo("text")',
    'neighbour.echo(b"bytes")',
    "neighbour.echo(None)",
    'neighbour.echo("nul\\0cut")',
    'neighbour.echo("\\udcff")',
    'QDir.cleanPath("a//\\udcff")',
    'QDir.cleanPath("a//\\0b")',
    'QDir.match(["*\\0"], "a\\0")',
    '(lambda folder: (folder.setNameFilters("ab"), folder.nameFilters()))(QDir())',
    'relay({"\\udcff": 1})',
    'relay({"nul\\0": "\\0"})',
]


def run_beside_neighbour(call, import_ours):
    source = f"""
        import sys
        sys.path.insert(0, {str(Path(video_capture.__file__).parents[2] / "tests" / "python")!r})
        import neighbour
        from PySide6.QtCore import QDir, QObject, Signal
        {"import rerovo_vuz.video_capture" if import_ours else ""}

        class Relay(QObject):
            passed = Signal(dict)

        def relay(value):
            received = []
            sender = Relay()
            sender.passed.connect(received.append)
            sender.passed.emit(value)
            return received

        # The second call shows whether the first left an exception behind.
        for call in ({call!r}, 'QDir.cleanPath("a//b")'):
            try:
                print(repr(eval(call)), flush=True)
            except Exception as error:
                print(type(error).__name__, flush=True)
        """
    result = subprocess.run(
        [sys.executable, "-c", textwrap.dedent(source)], capture_output=True, text=True, timeout=HANG_SECONDS
    )
    return result.returncode, result.stdout


def test_importing_ours_changes_no_conversion_of_another_module():
    for call in NEIGHBOUR_CALLS:
        assert run_beside_neighbour(call, import_ours=True) == run_beside_neighbour(call, import_ours=False), call
