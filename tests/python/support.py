"""What the Python tests share."""

import subprocess
import sys
import textwrap
import time

from PySide6.QtCore import QCoreApplication

HANG_SECONDS = 60


def wait_until(condition):
    """Runs the event loop until `condition()` is true, and returns its value."""
    deadline = time.monotonic() + HANG_SECONDS
    while not (value := condition()):
        assert time.monotonic() < deadline, "the condition never held"
        time.sleep(0.001)
        QCoreApplication.processEvents()
    return value


def record(signal):
    """A list that gains the arguments of every emission, as a tuple."""
    emissions = []
    signal.connect(lambda *arguments: emissions.append(arguments))
    return emissions


def run_python(source):
    """Runs a script in an interpreter of its own, which must end well."""
    result = subprocess.run(
        [sys.executable, "-c", textwrap.dedent(source)], capture_output=True, text=True, timeout=HANG_SECONDS
    )
    assert result.returncode == 0, result.stderr
    return result
