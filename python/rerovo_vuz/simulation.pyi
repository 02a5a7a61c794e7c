"""Devices in software, for tests and for machines without the real ones."""

from collections.abc import Sequence
from os import PathLike
from typing import ClassVar

def install(cameras: bool = True, microphones: bool = True) -> None:
    """From now on these kinds of device are simulated, and none is plugged in. Call it before making streams."""

class CameraOperation:
    READ_NAME: ClassVar[CameraOperation]
    READ_LINK: ClassVar[CameraOperation]
    ACTIVATE: ClassVar[CameraOperation]
    CREATE_READER: ClassVar[CameraOperation]
    READ_NATIVE_TYPE: ClassVar[CameraOperation]
    PIN_TYPE: ClassVar[CameraOperation]
    SET_NATIVE_TYPE: ClassVar[CameraOperation]
    SET_NV12_OUTPUT: ClassVar[CameraOperation]
    READ_CURRENT_TYPE: ClassVar[CameraOperation]
    REQUEST_SAMPLE: ClassVar[CameraOperation]
    DELIVER_SAMPLE: ClassVar[CameraOperation]

class Camera:
    @property
    def id(self) -> str: ...
    @property
    def is_open(self) -> bool: ...
    @property
    def open_count(self) -> int: ...
    @property
    def frames_sent(self) -> int: ...
    @property
    def is_holding_start(self) -> bool: ...
    def show(self, picture: str | PathLike[str] | None) -> None:
        """An image file, scaled to the mode; None is the moving test pattern."""
    def plug(self) -> None: ...
    def unplug(self) -> None: ...
    def set_roll(self, degrees: int) -> None:
        """Turns the camera, and so its picture, clockwise."""
    @property
    def view_offset(self) -> tuple[int, int]:
        """How many pixels right and down a pan-tilt camera has been moved."""
    def set_busy(self, busy: bool) -> None:
        """Another program is streaming: the camera opens, but refuses every format."""
    def set_denied(self, denied: bool) -> None:
        """The camera is listed, but does not open."""
    def set_silent(self, silent: bool) -> None:
        """The camera starts, but sends nothing for as long as this is set."""
    def hold_start(self, held: bool) -> None:
        """A start blocks for as long as this is set."""
    def fail_read(self) -> None:
        """The read under way, or else the next one, fails."""
    def fail(self, operation: CameraOperation, status: int, after: int = 0, times: int | None = None) -> None:
        """After `after` good calls, the operation answers with the HRESULT `status`: `times` times, or for good."""
    def clear_faults(self) -> None:
        """Undoes `fail` and `hold_start`."""

def add_camera(
    modes: Sequence[tuple[str, int, int, int]] = ...,
    picture: str | PathLike[str] | None = None,
    pan_tilt: bool = False,
    name: str = "Simulated Camera",
) -> Camera:
    """Plugs a camera in. A mode is (format, width, height, fps), in NV12, YUY2, UYVY, RGB24, MJPG or H264.

    With `pan_tilt` it answers the private protocol: it tells its roll, and its view moves.
    """

def set_camera_users(users: Sequence[tuple[int, str]]) -> None:
    """The (pid, name) of the processes that a busy camera is blamed on."""

class Microphone:
    @property
    def id(self) -> str:
        """As the inventory lists it."""
    @property
    def is_capturing(self) -> bool: ...
    def plug(self) -> None: ...
    def unplug(self) -> None: ...

def add_microphone(
    rate: int = 48000,
    channels: int = 2,
    tone_hz: float = 440.0,
    amplitude: float = 0.5,
    name: str = "Simulated Microphone",
    camera_id: str | None = None,
) -> Microphone:
    """Plugs in a microphone that hears a steady tone. The first one is the default.

    With `camera_id` it is built into that camera.
    """

def face_model() -> str:
    """A model for `setFaceDetect` and `setFaceTracking`."""

def effect_sdk_root() -> str:
    """The folder of the stand-in effect library: a value for TESSIK_BYTED_CV_ROOT."""
