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

Apart from the wrapping, connecting and disconnecting stay PySide's own: every call goes to the object's own
`connect` or `disconnect`, with the same arguments, so results, errors and `QMetaObject.Connection` objects are
those of any QObject. The connection owns the wrapper, as it would own the slot, and Qt ends it: when it is
disconnected by any road, when a single-shot connection has fired, when a QObject receiver is destroyed, or when
the object of a bound method goes (the wrapper holds that object weakly, as the runtime does, and disconnects as it
goes). Each object keeps an index from slots to their live wrappers, so that `disconnect(slot)` finds them; a wrapper
leaves it as it is freed. Slots are told apart by identity, as the runtime tells them apart: equal callables stay two
slots, and a bound method is its object and its function.

A blocking queued connection to a signal of a stream or a manager is refused: the thread that emits the signal would
wait for the receiver's thread, while that thread, stopping or destroying the stream, waits for the emitting one.

Connections made past the object, with the static `QObject.connect(sender, ...)`, do not reach it and are not
wrapped: the runtime gives no way of seeing them without changing `QObject` for every object. Those to a receiver's
slot by its name (`SLOT(...)`) reach it, but with no callable to wrap.
"""

import inspect
import threading
import types
import weakref
from typing import Any, Callable, Optional, cast

from PySide6.QtCore import QMetaObject, QObject, Qt, SignalInstance

# Set by the extension as it loads: calls a slot, and reports what it raises as unraisable, naming the slot.
call_reporting: Callable[..., None]
# Set by the extension as it loads: a built-in function of a class, bound to an object as the object binds it.
bound: Callable[[Any, Any], Callable[..., Any]]

_CONNECTION_KIND_MASK = 0xF
_DIRECT = Qt.ConnectionType.DirectConnection.value
_BLOCKING_QUEUED = Qt.ConnectionType.BlockingQueuedConnection.value
# QObject's own signals: the library emits neither on a thread of its own.
_QOBJECT_SIGNALS = frozenset({"destroyed", "objectNameChanged"})
_main_thread_id = threading.main_thread().ident
# `QObject.disconnect(connection)`, which the type stubs do not list.
_end = cast(Callable[[QMetaObject.Connection], bool], QObject.disconnect)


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


def _is_signal(argument: Any) -> bool:
    return isinstance(argument, (str, bytes))


def _is_slot(argument: Any) -> bool:
    return callable(argument) and not isinstance(argument, (str, bytes, SignalInstance))


def _signal_name(signal: Any) -> str:
    text = signal.decode(errors="replace") if isinstance(signal, bytes) else signal
    # A signature from SIGNAL() carries Qt's code for a signal before the name.
    return text.lstrip("0123456789").split("(", 1)[0]


def _identity(slot: Any) -> tuple[Any, ...]:
    """What tells a slot apart: a bound method is a new object at each look-up, but its object and function stay."""
    receiver = getattr(slot, "__self__", None)
    if isinstance(slot, types.MethodType):
        return ("method", id(receiver), id(slot.__func__))
    if isinstance(slot, types.BuiltinMethodType) and receiver is not None and not isinstance(receiver, types.ModuleType):
        return ("built-in", id(receiver), slot.__name__)
    return ("callable", id(slot))


class _Link:
    """What a wrapper knows of its connection. Apart from the wrapper, so that the weak reference to a bound
    method's object can end the connection without holding the wrapper in a cycle."""

    __slots__ = ("connection", "cancelled", "_lock")

    def __init__(self, lock: Any) -> None:
        self.connection: Optional[QMetaObject.Connection] = None
        self.cancelled = False
        self._lock = lock

    def receiver_gone(self, _reference: Any) -> None:
        with self._lock:
            connection = self.connection
            self.cancelled = connection is None
        if connection is not None:
            _end(connection)


class _GuardedSlot:
    """Calls one slot, and reports what it raises off the main thread. Owned by its connection."""

    __slots__ = ("_target", "_method", "_count", "link", "_index", "_key", "__weakref__")

    def __init__(self, slot: Callable[..., Any], index: "_Index", key: tuple[Any, ...]) -> None:
        self._index = index
        self._key = key
        self.link = _Link(index.lock)
        self._target: Optional[Callable[..., Any]] = slot
        self._method: Optional[weakref.WeakMethod[Any]] = None
        if isinstance(slot, types.MethodType):
            try:
                self._method = weakref.WeakMethod(slot, self.link.receiver_gone)
                self._target = None
            except TypeError:
                pass  # An object that cannot be referred to weakly is held, as the runtime holds it.
        self._count = _positional_count(slot)

    def receiver(self) -> Optional[QObject]:
        """The QObject whose destruction ends the connection: a bound method's object, or the slot itself."""
        slot = self._method() if self._method is not None else self._target
        candidate = getattr(slot, "__self__", slot)
        return candidate if isinstance(candidate, QObject) else None

    def __call__(self, *arguments: Any) -> Any:
        slot = self._target if self._method is None else self._method()
        if slot is None:
            return None
        if self._count is not None:
            arguments = arguments[: self._count]
        if threading.get_ident() == _main_thread_id:
            return slot(*arguments)
        return call_reporting(slot, *arguments)

    def __del__(self) -> None:
        self._index.forget(self._key, self)


class _Index:
    """The live wrappers of one object, by slot, oldest first. Held weakly: Qt's connections hold the wrappers."""

    def __init__(self) -> None:
        # Never held across a call into Qt, which may free a wrapper on another thread that then waits for it.
        self.lock = threading.RLock()
        self._wrappers: dict[tuple[Any, ...], list[weakref.ref[_GuardedSlot]]] = {}
        self._peak = 0

    def add(self, key: tuple[Any, ...], guarded: _GuardedSlot) -> None:
        with self.lock:
            self._wrappers.setdefault(key, []).append(weakref.ref(guarded))
            self._peak = max(self._peak, len(self._wrappers))

    def _drop(self, key: tuple[Any, ...]) -> None:
        self._wrappers.pop(key, None)
        # A dictionary keeps the room it once needed: many slots that came and went would hold it for good.
        if len(self._wrappers) * 4 < self._peak and self._peak > 64:
            self._wrappers = dict(self._wrappers)
            self._peak = len(self._wrappers)

    def forget(self, key: tuple[Any, ...], guarded: _GuardedSlot) -> None:
        with self.lock:
            references = self._wrappers.get(key, [])
            # This wrapper's reference goes, and any whose wrapper has already gone with it.
            references[:] = [reference for reference in references if reference() not in (None, guarded)]
            if not references:
                self._drop(key)

    def settle(self, guarded: _GuardedSlot, connection: QMetaObject.Connection) -> bool:
        """Gives a wrapper its connection; False when a disconnect claimed it while it was being connected."""
        with self.lock:
            guarded.link.connection = connection
            return not guarded.link.cancelled

    def take_oldest(self, key: tuple[Any, ...]) -> Optional[_GuardedSlot]:
        """Takes the oldest live wrapper of the slot out of the index, claiming its connection."""
        with self.lock:
            references = self._wrappers.get(key, [])
            while references:
                guarded = references.pop(0)()
                if guarded is not None and not guarded.link.cancelled:
                    break
            else:
                guarded = None
            if not references:
                self._drop(key)
            if guarded is not None and guarded.link.connection is None:
                # Still being connected on another thread, which disconnects it as soon as it is.
                guarded.link.cancelled = True
            return guarded


class _Connections:
    """The `connect` and `disconnect` of one object. It holds the object weakly, since it lives in its dictionary."""

    def __init__(self, source: QObject) -> None:
        self._source = weakref.ref(source)
        self._index = _Index()

    def connect(self, *arguments: Any, **keywords: Any) -> Any:
        source = self._source()
        connect = bound(QObject.connect, source)
        self._refuse_blocking(source, arguments, keywords)
        found = self._slot_of_connect(source, arguments, keywords)
        if found is None or found[1] & _CONNECTION_KIND_MASK != _DIRECT:
            return connect(*arguments, **keywords)
        return self._connect_guarded(connect, arguments, keywords, found[0])

    @staticmethod
    def _refuse_blocking(source: Any, arguments: tuple[Any, ...], keywords: dict[str, Any]) -> None:
        """A blocking queued connection from one of this object's signals, in any form, is refused."""
        kinds = [argument for argument in (*arguments, *keywords.values()) if isinstance(argument, Qt.ConnectionType)]
        if not any(cast(int, kind.value) & _CONNECTION_KIND_MASK == _BLOCKING_QUEUED for kind in kinds):
            return
        if arguments and isinstance(arguments[0], QObject) and arguments[0] is not source:
            return  # This object receives: the signal is another's.
        signal = next((argument for argument in arguments if _is_signal(argument)), None)
        name = "" if signal is None else _signal_name(signal)
        if name in _QOBJECT_SIGNALS:
            return
        raise ValueError(
            f"{type(source).__name__}.{name} refuses a BlockingQueuedConnection: the library's thread that emits it "
            "would wait for the receiver's thread while that thread, stopping or destroying the object, waits for "
            "the emitting one; connect it queued or direct"
        )

    def _slot_of_connect(
        self, source: Any, arguments: tuple[Any, ...], keywords: dict[str, Any]
    ) -> Optional[tuple[int, int]]:
        """Where the Python slot is among the arguments and the connection type, for the forms that
        connect a signal of this object to a callable: (self, signal, slot[, type]), (signal, slot[, type]) and
        (self, signal, context, slot[, type]). None for any other form, and for a type that is no connection type."""
        if arguments and arguments[0] is source:
            offset = 1
        elif arguments and _is_signal(arguments[0]):
            offset = 0
        else:
            return None
        if len(arguments) < offset + 2 or not _is_signal(arguments[offset]):
            return None
        position = offset + 1
        if offset == 1 and isinstance(arguments[2], QObject) and len(arguments) > 3 and _is_slot(arguments[3]):
            position = 3
        if not _is_slot(arguments[position]) or len(arguments) > position + 2 or set(keywords) - {"type"}:
            return None
        rest = arguments[position + 1 :]
        if rest and "type" in keywords:
            return None
        kind = keywords.get("type", rest[0] if rest else Qt.ConnectionType.AutoConnection)
        if not isinstance(kind, Qt.ConnectionType):
            return None  # The object's own `connect` refuses it as the runtime does.
        return position, cast(int, kind.value)

    def _connect_guarded(
        self, connect: Callable[..., Any], arguments: tuple[Any, ...], keywords: dict[str, Any], position: int
    ) -> Any:
        slot = arguments[position]
        key = _identity(slot)
        guarded = _GuardedSlot(slot, self._index, key)
        receiver = guarded.receiver()
        if position == 3 or receiver is None:
            replaced = (*arguments[:position], guarded, *arguments[position + 1 :])
        else:
            # A QObject receiver ends the connection as it is destroyed, as it would with its slot unwrapped.
            source = self._source()
            if position == 1:
                replaced = (source, arguments[0], receiver, guarded, *arguments[2:])
            else:
                replaced = (*arguments[:2], receiver, guarded, *arguments[3:])
        self._index.add(key, guarded)
        try:
            connection = connect(*replaced, **keywords)
        except BaseException:
            self._index.forget(key, guarded)
            raise
        if not isinstance(connection, QMetaObject.Connection) or not connection:
            self._index.forget(key, guarded)
            return connection
        if not self._index.settle(guarded, connection):
            _end(connection)
        return connection

    def disconnect(self, *arguments: Any, **keywords: Any) -> Any:
        source = self._source()
        disconnect = bound(QObject.disconnect, source)
        slot = self._slot_of_disconnect(source, arguments, keywords)
        guarded = None if slot is None else self._index.take_oldest(_identity(slot))
        if guarded is None:
            return disconnect(*arguments, **keywords)
        connection = guarded.link.connection
        if connection is not None:
            _end(connection)
        return True

    @staticmethod
    def _slot_of_disconnect(source: Any, arguments: tuple[Any, ...], keywords: dict[str, Any]) -> Any:
        """The slot of (self, signal, slot) and (signal, slot); None for any other form."""
        offset = 1 if arguments and arguments[0] is source else 0
        if keywords or len(arguments) != offset + 2 or not _is_signal(arguments[offset]):
            return None
        slot = arguments[offset + 1]
        return slot if _is_slot(slot) and not isinstance(slot, QMetaObject.Connection) else None


def guard(source: QObject) -> None:
    """Gives a stream or a manager its own `connect` and `disconnect`, once."""
    if "bound" not in globals() or "call_reporting" not in globals():
        return  # The extension could not give what they need; the object keeps the runtime's own.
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
