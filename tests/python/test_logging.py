"""Each case has an interpreter of its own, so that no other line is in the queue."""

from support import run_python

# logFormat is reached through ctypes: with the interpreter lock held (PyDLL) nothing drains meanwhile.
PRELUDE = """
        import ctypes, logging, threading, time
        from rerovo_vuz import cam

        path = next(line.split(None, 5)[5].strip() for line in open("/proc/self/maps") if "librerovo_vuz" in line)
        log = getattr(ctypes.PyDLL(path), "_ZN10rerovo_vuz9logFormatEiPKcz")
        lines = []

        def collect(level, message):
            lines.append((level, message, threading.current_thread() is threading.main_thread()))
            return True

        def wait_for(count):
            while len(lines) < count:
                time.sleep(0.001)
"""


def test_lines_of_other_threads_reach_logging_on_the_main_thread():
    run_python(PRELUDE + """
        handler = logging.Handler()
        handler.emit = lambda record: collect(record.levelname, record.getMessage())
        logging.getLogger("rerovo_vuz").addHandler(handler)
        logging.getLogger("rerovo_vuz").setLevel(logging.DEBUG)

        threading.Thread(target=log, args=(20, b"%d%% caf\\xc3\\xa9\\n", 5)).start()
        wait_for(1)
        assert lines == [("INFO", "5% caf\\xe9", True)], lines
    """)


def test_a_full_queue_drops_chatter_and_makes_room_for_warnings():
    run_python(PRELUDE + """
        cam._dispatch_log = collect
        # map() runs no bytecode between the calls, so no drain can come in between.
        list(map(log, [20] * 514 + [30], [b"%d"] * 515, range(515)))
        wait_for(513)
        assert lines[0][:2] == ("WARNING", "Dropped 3 rerovo-vuz log messages because the pending queue was full")
        assert [int(message) for _, message, _ in lines[1:]] == [*range(1, 512), 514]
    """)


def test_what_python_does_not_take_goes_to_the_console():
    result = run_python(PRELUDE + """
        def dispatch(level, message):
            lines.append(message)
            return eval(message)

        cam._dispatch_log = dispatch
        for answer in b"False", b"'text'", b"1/0", b"True":
            log(30, answer)
        wait_for(4)
    """)
    console = [line for line in result.stderr.splitlines() if line.startswith("[rerovo-vuz]")]
    failure = "[rerovo-vuz] ERROR rerovo-vuz shared log dispatch failed: "
    assert [failure if line.startswith(failure) else line for line in console] == [
        "[rerovo-vuz] WARNING False",
        failure,
        "[rerovo-vuz] WARNING 'text'",
        failure,
        "[rerovo-vuz] WARNING 1/0",
    ]
