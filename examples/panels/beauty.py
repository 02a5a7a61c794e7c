"""Beauty and reshaping, through the stand-in effect library unless the environment names another."""

import json
import os

from PySide6.QtCore import Qt
from PySide6.QtWidgets import QFormLayout, QGroupBox, QLabel, QSlider

from rerovo_vuz import simulation
from rerovo_vuz.video_capture import D3D11VideoWidget, VideoStream

STARTING_PERCENT = {"Smooth": 60, "Whiten": 40, "Sharpen": 0, "Clarity": 0, "Reshape": 0}


class BeautyPanel(QGroupBox):
    def __init__(self, stream: VideoStream, _view: D3D11VideoWidget):
        stand_in = simulation.effect_sdk_root()
        uses_stand_in = os.environ.setdefault("TESSIK_BYTED_CV_ROOT", stand_in) == stand_in
        super().__init__("Beauty (stand-in library)" if uses_stand_in else "Beauty", checkable=True, checked=False)
        self.stream = stream

        layout = QFormLayout(self)
        self.sliders = {}
        for name, percent in STARTING_PERCENT.items():
            self.sliders[name] = QSlider(Qt.Orientation.Horizontal)
            self.sliders[name].setRange(0, 100)
            self.sliders[name].setValue(percent)
            self.sliders[name].valueChanged.connect(self.apply)
            layout.addRow(name, self.sliders[name])
        self.state = QLabel("inactive", wordWrap=True)
        layout.addRow(self.state)

        self.toggled.connect(self.on_toggled)
        stream.effectRuntimeStateChanged.connect(self.show_state)

    def on_toggled(self, enabled: bool):
        self.stream.setBeautyEnabled(enabled)
        self.apply()
        if enabled:
            self.stream.retryBeautyEffect()

    def apply(self):
        # Any value above 0 keeps beauty running, whatever the switch says.
        scale = 0.01 if self.isChecked() else 0
        smooth, whiten, sharpen, clarity, reshape = (slider.value() * scale for slider in self.sliders.values())
        self.stream.setBeautyParams(1, smooth, sharpen, clarity)
        self.stream.setBeautyWhiten(whiten)
        self.stream.setReshapeParams(reshape, 0)

    def show_state(self, state_json: str):
        state = json.loads(state_json)
        self.state.setText(f"bypassed: {state['reason']}" if state["state"] == "bypassed" else state["state"])
