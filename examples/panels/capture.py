"""Snapshots and recordings, into the current folder."""

import itertools
import json
from datetime import datetime
from pathlib import Path

from PySide6.QtWidgets import QGroupBox, QLabel, QPushButton, QVBoxLayout

from rerovo_vuz.video_capture import D3D11VideoWidget, VideoStream

from .microphones import MicrophonePicker


def new_path(suffix: str) -> str:
    return str(Path.cwd() / f"capture-{datetime.now():%Y%m%d-%H%M%S-%f}{suffix}")


class CapturePanel(QGroupBox):
    def __init__(self, stream: VideoStream, _view: D3D11VideoWidget):
        super().__init__("Capture")
        self.stream = stream
        self.request_ids = itertools.count(1)

        self.snapshot_button = QPushButton("Snapshot")
        self.snapshot_button.clicked.connect(self.take_snapshot)
        self.microphones = MicrophonePicker(stream)
        self.record_button = QPushButton("Record")
        self.record_button.clicked.connect(self.toggle_recording)
        self.outcome = QLabel(wordWrap=True)
        self.outcome.setFixedWidth(220)
        layout = QVBoxLayout(self)
        for widget in self.snapshot_button, self.microphones, self.record_button, self.outcome:
            layout.addWidget(widget)

        stream.snapshotCompleted.connect(self.on_snapshot)
        stream.recordingStopped.connect(lambda path: self.on_recording_ended(f"Saved {Path(path).name}"))
        stream.recordingFailed.connect(lambda _operation, _path, error: self.on_recording_ended(error))
        stream.recordingWarning.connect(lambda code, _path, _message: self.outcome.setText(f"Warning: {code}"))
        stream.recordingAudioRequestRejected.connect(self.on_rejection)
        stream.stopped.connect(lambda: self.record_button.setText("Record"))

    def take_snapshot(self):
        if not self.stream.requestSnapshot(new_path(".png"), next(self.request_ids)):
            self.outcome.setText("There is no picture to save just now.")

    def on_snapshot(self, _request_id: int, path: str, success: bool, error_code: str):
        self.outcome.setText(f"Saved {Path(path).name}" if success else f"The snapshot failed: {error_code}")

    def toggle_recording(self):
        if self.stream.isRecording():
            self.stream.stopRecordingAsync()
        elif self.start_recording(new_path(".mp4")):
            self.record_button.setText("Stop")
            self.outcome.setText("Recording…")
        else:
            self.outcome.setText("There is no picture to record yet.")

    def start_recording(self, path: str) -> bool:
        if self.microphones.chosen():
            return self.stream.startRecordingWithAudioAsync(path, self.stream.fps(), self.microphones.request())
        return self.stream.startRecordingAsync(path)

    def on_rejection(self, rejection_json: str):
        self.outcome.setText(f"Not recording: {json.loads(rejection_json)['error']['code']}")

    def on_recording_ended(self, outcome: str):
        self.record_button.setText("Record")
        self.outcome.setText(outcome)
