"""Chooses the microphones of a recording, and shows how each of them is doing."""

import json
import uuid

from PySide6.QtCore import Qt, QTimer
from PySide6.QtWidgets import QListWidget, QListWidgetItem

from rerovo_vuz.video_capture import VideoStream

REFRESH_MS = 2000


class MicrophonePicker(QListWidget):
    def __init__(self, stream: VideoStream):
        super().__init__()
        self.setToolTip("Tick up to four to mix them. With none ticked, the default microphone is recorded.")
        self.setFixedSize(220, 72)
        self.stream = stream
        self.revision = ""
        self.rows: dict[str, QListWidgetItem] = {}
        self.names: dict[str, str] = {}

        stream.recordingAudioStateChanged.connect(self.show_session)
        timer = QTimer(self, interval=REFRESH_MS)
        timer.timeout.connect(self.refresh)
        timer.start()
        self.refresh()

    def lifecycle(self) -> dict:
        return json.loads(self.stream.streamLifecycleStateJson())

    def chosen(self) -> list[str]:
        return [input_id for input_id, row in self.rows.items() if row.checkState() == Qt.CheckState.Checked]

    def refresh(self):
        """A microphone that is ticked stays in the list when it is unplugged."""
        inventory = json.loads(VideoStream.recordingAudioInputsStateJsonV2(self.lifecycle()["camera_id"]))
        self.revision = inventory["inventory_revision"]
        available = {each["input_id"]: each["display_name"] for each in inventory["inputs"] if each["available"]}
        self.names |= available

        for input_id in self.rows.keys() - available.keys() - set(self.chosen()):
            self.takeItem(self.row(self.rows.pop(input_id)))
        for input_id, name in available.items():
            if input_id not in self.rows:
                self.rows[input_id] = QListWidgetItem(name, self)
                self.rows[input_id].setCheckState(Qt.CheckState.Unchecked)

    def request(self) -> str:
        """Says which stream and which list we have seen, so that the library can refuse if either has changed."""
        self.refresh()
        lifecycle = self.lifecycle()
        return json.dumps(
            {
                "schema": 1,
                "session_id": str(uuid.uuid4()),
                "source_id": "",
                "camera_id": lifecycle["camera_id"],
                "expected_stream_generation": str(json.loads(self.stream.captureFormatStateJson())["generation"]),
                "expected_device_epoch": str(lifecycle["device_epoch"]),
                "inventory_revision": self.revision,
                "input_ids": self.chosen(),
            }
        )

    def show_session(self, state_json: str):
        for each in json.loads(state_json)["inputs"]:
            if row := self.rows.get(each["input_id"]):
                name = self.names[each["input_id"]]
                row.setText(name if each["state"] == "ended" else f"{name}: {each['state']}")
