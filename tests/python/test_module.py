import ast
import copy
from pathlib import Path

import pytest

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


def test_the_stub_names_what_the_module_has():
    stub = ast.parse(Path(video_capture.__file__).with_name("video_capture.pyi").read_text())
    classes = {node.name: node for node in stub.body if isinstance(node, ast.ClassDef)}
    assert public(classes) == public(dir(video_capture))

    for name in public(classes):
        declared = set()
        for member in classes[name].body:
            if isinstance(member, ast.FunctionDef):
                declared.add(member.name)
            elif isinstance(member, (ast.Assign, ast.AnnAssign)):
                declared.add((member.targets[0] if isinstance(member, ast.Assign) else member.target).id)
        actual = getattr(video_capture, name)
        assert public(declared) == public(vars(actual)) - {"staticMetaObject"}, name


def test_the_simulations_stub_names_what_it_has():
    stub = ast.parse(Path(simulation.__file__).with_name("simulation.pyi").read_text())
    declared = [node.name for node in stub.body if isinstance(node, (ast.ClassDef, ast.FunctionDef))]
    assert public(declared) == public(dir(simulation))
