"""Camera capture, preview, effects and recording for Qt applications.

The classes are in `rerovo_vuz.video_capture`. Log lines arrive at the logger "rerovo_vuz".
"""

from typing import Any, NoReturn

from . import _thread_slots, video_capture


def _guard_int_list(int_list: Any) -> None:
    """The generated QIntList ends the interpreter on an empty pop and on `del`."""

    def guarded(pop: Any) -> Any:
        def checked_pop(self: Any) -> None:
            if len(self) == 0:
                raise IndexError("pop from empty QIntList")
            pop(self)

        return checked_pop

    def refuse_deletion(self: Any, index: int) -> NoReturn:
        raise TypeError("QIntList does not support item deletion")

    int_list.pop_back = int_list.removeLast = guarded(int_list.pop_back)
    int_list.pop_front = int_list.removeFirst = guarded(int_list.pop_front)
    int_list.__delitem__ = refuse_deletion


_guard_int_list(video_capture.QIntList)

_thread_slots.install(video_capture)
