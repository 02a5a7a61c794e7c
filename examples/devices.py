"""Finds cameras and microphones for the examples. Run on its own, it lists the machine's, with their ids and names.

A simulated camera or microphone exists only in the program that adds it, which takes its id from what
`simulation.add_camera()` or `simulation.add_microphone()` returns: this list never shows one."""

import glob
import json
import os
from pathlib import Path

from rerovo_vuz import simulation
from rerovo_vuz.video_capture import VideoStream

# The library lists no cameras for Python. On Linux a camera's id is one of these names, and a stream can tell which.
LINUX_NAMES = ("/dev/v4l/by-id/*", "/dev/v4l/by-path/*", "/dev/video*")


def linux_cameras() -> list[tuple[str, str, dict]]:
    """Each video device once, by the first of its names that the library would use as its id; with the driver's name
    for it, and what the library says when asked whether it could start."""
    stream = VideoStream()
    cameras = {}
    for pattern in LINUX_NAMES:
        for camera_id in sorted(glob.glob(pattern)):
            node = os.path.realpath(camera_id)
            if node not in cameras:
                stream.setCameraId(camera_id)
                name = Path("/sys/class/video4linux", os.path.basename(node), "name")
                driver_name = name.read_text().strip() if name.exists() else ""
                cameras[node] = camera_id, driver_name, stream.probeStartAvailability()
    return [(camera_id, name, json.loads(availability)) for camera_id, name, availability in cameras.values()]


def real_camera_ids() -> list[str]:
    return [camera_id for camera_id, _, availability in linux_cameras() if availability["available"]]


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


def main():
    cameras = linux_cameras()
    print("Cameras:" if cameras else "No camera was found.")
    for camera_id, name, availability in cameras:
        print(f"  {camera_id}  {name}  ({'available' if availability['available'] else availability['code']})")

    inputs = json.loads(VideoStream.recordingAudioInputsStateJsonV2(""))["inputs"]
    print("Microphones:" if inputs else "No microphone was found.")
    for each in inputs:
        print(f"  {each['input_id']}  {each['display_name']}  ({each['availability_code']})")


if __name__ == "__main__":
    main()
