"""Finds cameras and microphones for the examples."""

import glob
import json

from rerovo_vuz import simulation
from rerovo_vuz.video_capture import VideoStream

# The library lists no cameras for Python. On Linux a camera's id is one of these names, and a stream can tell which.
LINUX_NAMES = ("/dev/v4l/by-id/*", "/dev/v4l/by-path/*", "/dev/video*")


def real_camera_ids() -> list[str]:
    stream = VideoStream()

    def is_usable(camera_id):
        stream.setCameraId(camera_id)
        return json.loads(stream.probeStartAvailability())["available"]

    return [name for pattern in LINUX_NAMES for name in sorted(glob.glob(pattern)) if is_usable(name)]


def camera_ids(simulated: int) -> tuple[list[str], str]:
    """The real cameras, else that many simulated ones; and a sentence that says which."""
    if found := real_camera_ids():
        return found, f"Found {', '.join(found)}."
    simulation.install(microphones=False)
    cameras = [simulation.add_camera(modes=[("NV12", 1280, 720, 30)]) for _ in range(simulated)]
    return [camera.id for camera in cameras], "No camera was found, so what you see is simulated."


def find_microphones() -> str:
    """Simulates two if the machine has none; returns a sentence that says which."""
    inputs = json.loads(VideoStream.recordingAudioInputsStateJsonV2(""))["inputs"]
    if count := sum(each["available"] for each in inputs):
        return f"Microphones: {count}."
    simulation.install(cameras=False)
    simulation.add_microphone(tone_hz=440, amplitude=0.1, name="Simulated A")
    simulation.add_microphone(rate=44100, channels=1, tone_hz=659, amplitude=0.1, name="Simulated E")
    return "No microphone was found, so the sound is simulated."
