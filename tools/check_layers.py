"""Fails when a file of src/ includes what its folder must not know."""

import re
import sys
from pathlib import Path

SOURCES = Path(__file__).parents[1] / "src"
LAYERS = "base platform frames control faces effects audio recording camera stream manager preview".split()
FRONTS = {"camera/camera.h", "stream/video_stream.h", "manager/multi_video_stream_manager.h"}
# The one component that is a front's factory.
MAY_INCLUDE_ITS_FRONT = {"camera/enumeration.cpp"}
SYSTEM_HEADER = re.compile(r"(unistd|fcntl|pthread|dlfcn|poll|windows)\.h|(sys|linux|libav\w+|libsw\w+|pulse)/")
QT_OR_OPENCV = re.compile(r"Q[A-Zt]|opencv2/")


def complaint(name: str, included: str, is_ours: bool) -> str | None:
    layer = name.split("/")[0]
    is_adapter = name.startswith(("platform/linux/", "platform/windows/"))
    is_simulation = name.startswith("platform/simulated/")

    if not is_ours:
        if SYSTEM_HEADER.match(included) and not (is_adapter or is_simulation):
            return "a system header outside an adapter"
        if QT_OR_OPENCV.match(included) and layer == "platform" and not is_simulation:
            return "ports and adapters use the standard library only"
    elif LAYERS.index(included.split("/")[0]) > LAYERS.index(layer):
        return "a folder includes only those before it"
    elif included.count("/") > 1 and included.startswith("platform/") and layer != "platform":
        return "portable code knows ports, not adapters"
    elif included in FRONTS and included.startswith(layer + "/") and name not in MAY_INCLUDE_ITS_FRONT:
        return None if name.removesuffix(".cpp") == included.removesuffix(".h") else "a component includes its front"
    return None


def complaints():
    for path in sorted([*SOURCES.rglob("*.h"), *SOURCES.rglob("*.cpp")]):
        name = path.relative_to(SOURCES).as_posix()
        for bracket, included in re.findall(r'^#include ([<"])(.+)[>"]', path.read_text(encoding="utf-8"), re.M):
            # Public headers name each other as their users do.
            is_ours = bracket == '"' or included.startswith("rerovo_vuz/")
            if reason := complaint(name, included.removeprefix("rerovo_vuz/"), is_ours):
                yield f"src/{name}: {included}: {reason}"


sys.exit("\n".join(complaints()) or None)
