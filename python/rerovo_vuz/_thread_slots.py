"""Keeps a Python slot that runs on one of the library's threads from tearing down what it runs in.

A slot connected directly to a signal that a capture, recording, audio or manager thread emits runs on that thread.
When it raises, the binding runtime prints the exception itself, and on SystemExit it ends the interpreter from that
thread: every Python object goes, the streams' native objects with them, while the main thread still runs and the
take is never finished. The runtime offers no way in between, so the slot is wrapped where it is connected: a signal's
`connect` and `disconnect` call those of the object that sends it, which each stream and manager has of its own (set
by `install`, as the object reaches Python). Nothing of Qt's, PySide's or Python's own is changed.

On a thread other than Python's main thread, an exception that a wrapped slot raises, SystemExit and
KeyboardInterrupt included, is reported as Python reports an exception that it cannot raise (`sys.unraisablehook`),
and the thread goes on. On the main thread the slot is called as it is, and the runtime does what it always does.
"""

import inspect
import threading
import types
import weakref
from typing import Any, Callable, Optional

from PySide6.QtCore import QObject, Qt

# Set by the extension as it loads: calls a slot, and reports what it raises as unraisable, naming the slot.
call_reporting: Callable[..., None]

_CONNECTION_KIND_MASK = 0xF
_main_thread_id = threading.main_thread().ident


def _runs_on_the_emitting_thread(kind: Any) -> bool:
    return (int(getattr(kind, "value", kind)) & _CONNECTION_KIND_MASK) == Qt.ConnectionType.DirectConnection.value


def _positional_count(slot: Callable[..., Any]) -> Optional[int]:
    """How many of a signal's arguments the runtime would hand the slot; None for all of them."""
    try:
        parameters = inspect.signature(slot).parameters.values()
    except (TypeError, ValueError):
        return None
    if any(parameter.kind is parameter.VAR_POSITIONAL for parameter in parameters):
        return None
    positional = (inspect.Parameter.POSITIONAL_ONLY, inspect.Parameter.POSITIONAL_OR_KEYWORD)
    return sum(parameter.kind in positional for parameter in parameters)


class _GuardedSlot:
    """Calls one slot, and reports what it raises off the main thread. A bound method is held as the runtime holds
    it, weakly, so that the connection does not keep its object alive."""

    def __init__(self, signal: str, slot: Callable[..., Any]) -> None:
        self.signal = signal
        if isinstance(slot, types.MethodType):
            method = weakref.WeakMethod(slot)
            self._slot: Callable[[], Optional[Callable[..., Any]]] = method
        else:
            self._slot = lambda: slot
        self._count = _positional_count(slot)

    def wraps(self, signal: str, slot: Any) -> bool:
        """None, as `signal.disconnect()` passes it, stands for every slot."""
        return self.signal == signal and (slot is None or self._slot() == slot)

    def __call__(self, *arguments: Any) -> Any:
        slot = self._slot()
        if slot is None:
            return None
        if self._count is not None:
            arguments = arguments[: self._count]
        if threading.get_ident() == _main_thread_id:
            return slot(*arguments)
        return call_reporting(slot, *arguments)


class _Connections:
    """The `connect` and `disconnect` of one object. It holds the object weakly, since it lives in its dictionary."""

    def __init__(self, source: QObject) -> None:
        self._source = weakref.ref(source)
        self._guarded: list[_GuardedSlot] = []

    def _with_source(self, arguments: tuple[Any, ...]) -> tuple[Any, ...]:
        # The runtime passes the object first; a caller of `stream.connect(...)` does not.
        source = self._source()
        return arguments if arguments and arguments[0] is source else (source, *arguments)

    def connect(self, *arguments: Any, **keywords: Any) -> Any:
        arguments = self._with_source(arguments)
        kind = keywords.get("type", arguments[3] if len(arguments) > 3 else Qt.ConnectionType.AutoConnection)
        if len(arguments) < 3 or not isinstance(arguments[1], str) or not callable(arguments[2]):
            return QObject.connect(*arguments, **keywords)
        if isinstance(arguments[2], QObject) or not _runs_on_the_emitting_thread(kind):
            return QObject.connect(*arguments, **keywords)
        source, signal, slot = arguments[:3]
        guarded = next((known for known in self._guarded if known.wraps(signal, slot)), None)
        if guarded is None:
            guarded = _GuardedSlot(signal, slot)
            self._guarded.append(guarded)
        return QObject.connect(source, signal, guarded, *arguments[3:], **keywords)

    def disconnect(self, *arguments: Any, **keywords: Any) -> Any:
        arguments = self._with_source(arguments)
        if len(arguments) < 3 or not isinstance(arguments[1], str):
            return QObject.disconnect(*arguments, **keywords)
        signal, slot = arguments[1], arguments[2]
        matching = [known for known in self._guarded if known.wraps(signal, slot)]
        for guarded in matching:
            self._guarded.remove(guarded)
        if slot is None or not matching:
            return QObject.disconnect(*arguments, **keywords)
        replaced = (*arguments[:2], matching[0], *arguments[3:])
        return QObject.disconnect(*replaced, **keywords)


def guard(source: QObject) -> None:
    """Gives a stream or a manager its own `connect` and `disconnect`, once."""
    if isinstance(getattr(vars(source).get("connect"), "__self__", None), _Connections):
        return
    connections = _Connections(source)
    source.connect = connections.connect  # type: ignore[method-assign]
    source.disconnect = connections.disconnect  # type: ignore[method-assign]


def install(module: Any) -> None:
    """Guards every stream and manager that reaches Python: those made there, and the compositors' own."""

    def guarding_init(init: Callable[..., None]) -> Callable[..., None]:
        def guarded_init(self: QObject, *arguments: Any, **keywords: Any) -> None:
            init(self, *arguments, **keywords)
            guard(self)

        return guarded_init

    def guarding_manager(manager: Callable[[Any], Any]) -> Callable[[Any], Any]:
        def guarded_manager(self: Any) -> Any:
            result = manager(self)
            if result is not None:
                guard(result)
            return result

        return guarded_manager

    for sender in module.VideoStream, module.MultiVideoStreamManager:
        sender.__init__ = guarding_init(sender.__init__)
    for compositor in module.VideoCompositorWidget, module.D3D11VideoCompositorWidget:
        compositor.manager = guarding_manager(compositor.manager)
