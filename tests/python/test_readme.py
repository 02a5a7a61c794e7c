"""The README's Python examples, run as a reader would: each block on its own, in an empty folder."""

import re
import subprocess
import sys
from pathlib import Path

import pytest
from support import HANG_SECONDS

README = Path(__file__).parents[2] / "README.md"
EXAMPLES = re.findall(r"^```python\n(.*?)^```$", README.read_text(), re.MULTILINE | re.DOTALL)


def run(source, folder):
    return subprocess.run(
        [sys.executable, "-c", source], cwd=folder, capture_output=True, text=True, timeout=HANG_SECONDS
    )


def streams_of(movie):
    listed = subprocess.check_output(
        ["ffprobe", "-v", "error", "-count_frames", "-show_entries", "stream=codec_type,nb_read_frames", "-of", "csv=p=0",
         movie],
        text=True,
    )
    return {kind: int(frames) for kind, frames in (line.split(",") for line in listed.split())}


# What each example says when its take is there already: a take never replaces a file.
SECOND_RUN_REFUSALS = ("output_already_exists", "invalid_path")


def test_every_example_is_run():
    assert len(EXAMPLES) == len(SECOND_RUN_REFUSALS)


@pytest.mark.parametrize(
    "source, refusal", zip(EXAMPLES, SECOND_RUN_REFUSALS), ids=[f"example {n}" for n in range(1, len(EXAMPLES) + 1)]
)
def test_each_example_writes_a_take_with_picture_and_sound_and_never_overwrites_it(source, refusal, tmp_path):
    result = run(source, tmp_path)
    assert result.returncode == 0, result.stdout + result.stderr
    [movie] = tmp_path.glob("*.mp4")
    assert movie.name in result.stdout
    frames = streams_of(movie)
    assert frames["video"] >= 30 and frames["audio"] >= 30, frames

    again = run(source, tmp_path)
    assert again.returncode == 1 and refusal in again.stdout, again.stdout + again.stderr
    assert streams_of(movie) == frames
