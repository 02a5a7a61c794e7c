import os
import subprocess
import sys
from pathlib import Path

CHECKOUT = Path(__file__).parents[2]


def test_includes_keep_to_the_layers():
    subprocess.run([sys.executable, CHECKOUT / "tools" / "check_layers.py"], check=True)


def test_the_examples_agree_with_the_stubs():
    result = subprocess.run(
        ["mypy", f"--cache-dir={CHECKOUT / 'build' / 'mypy'}", "examples"],
        cwd=CHECKOUT,
        env=os.environ | dict(MYPYPATH=f"python{os.pathsep}examples"),
        capture_output=True,
        text=True,
    )
    assert result.returncode == 0, result.stdout
