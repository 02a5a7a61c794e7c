import ast
import copy
from pathlib import Path

import pytest
from PySide6.QtCore import QMetaMethod

from rerovo_vuz import simulation, video_capture
from rerovo_vuz.video_capture import QIntList, SourceFormatMatchPolicy, VideoFrame, VideoSourceCodec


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


def text_parameters():
    """Every (class, method, arguments, position) of the stub whose parameter takes text, with plain values elsewhere.

    The stub names exactly what the module has (see above), so a new method with a text parameter joins the table.
    """
    plain = {
        "int": 1,
        "float": 0.5,
        "bool": False,
        "str": "text",
        "Sequence[str]": ["text"],
        "VideoSourceCodec": VideoSourceCodec.Automatic,
        "SourceFormatMatchPolicy": SourceFormatMatchPolicy.Exact,
    }
    stub = ast.parse(Path(video_capture.__file__).with_name("video_capture.pyi").read_text())
    for cls in (node for node in stub.body if isinstance(node, ast.ClassDef)):
        for method in (node for node in cls.body if isinstance(node, ast.FunctionDef)):
            parameters = method.args.posonlyargs + method.args.args
            types = [ast.unparse(each.annotation) for each in parameters if each.annotation]
            for position, kind in enumerate(types):
                if kind in ("str", "Sequence[str]"):
                    missing = set(types) - set(plain)
                    assert not missing, f"give {cls.name}.{method.name} a plain value for {missing}"
                    yield cls.name, method.name, [plain[each] for each in types], position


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
        ):
            bad = list(arguments)
            bad[position] = [text] if isinstance(bad[position], list) else text
            with pytest.raises(error):
                method(*bad)
            refused.append(method_name)

    assert {"setCameraId", "startRecordingAsync", "startSourceRecording", "setLayoutSourceIds"} <= set(refused)
    # Had a call gone through with its text cut at the NUL, it would have left "nul" behind.
    assert list(tmp_path.iterdir()) == []
