"""The green screen: which colour goes, how cleanly, and what comes in its place."""

from pathlib import Path

from PySide6.QtCore import Qt
from PySide6.QtGui import QColor, QImageReader
from PySide6.QtWidgets import QColorDialog, QComboBox, QFileDialog, QFormLayout, QGroupBox, QPushButton, QSlider

from rerovo_vuz.video_capture import D3D11VideoWidget, VideoStream

STARTING_PERCENT = {"Threshold": 9, "Spill": 14, "Softness": 3}
AUTOMATIC = "Find the backdrop"


class GreenScreenPanel(QGroupBox):
    def __init__(self, stream: VideoStream, _view: D3D11VideoWidget):
        super().__init__("Green screen", checkable=True, checked=False)
        self.stream = stream

        self.key = QComboBox()
        self.key.setToolTip("Pure green suits the test pattern. A real backdrop is best found automatically.")
        self.key.addItems(["Pure green", AUTOMATIC])
        self.background = QComboBox()
        self.background.addItem("Checkerboard", "")
        layout = QFormLayout(self)
        colour_button = QPushButton("Colour…")
        colour_button.clicked.connect(self.choose_colour)
        layout.addRow(colour_button, self.key)
        picture_button = QPushButton("Picture…")
        picture_button.clicked.connect(self.choose_background)
        layout.addRow(picture_button, self.background)
        self.sliders = {}
        for name, percent in STARTING_PERCENT.items():
            self.sliders[name] = QSlider(Qt.Orientation.Horizontal)
            self.sliders[name].setRange(0, 40)
            self.sliders[name].setValue(percent)
            self.sliders[name].valueChanged.connect(self.apply_sliders)
            layout.addRow(name, self.sliders[name])

        self.key.currentIndexChanged.connect(self.apply_key)
        self.background.currentIndexChanged.connect(self.apply_background)
        self.toggled.connect(self.on_toggled)

    def on_toggled(self, enabled: bool):
        self.apply_background()
        self.stream.setVirtualBackgroundGreenScreen(enabled)

    def choose_colour(self):
        colour = QColorDialog.getColor(QColor(0, 177, 64), self)
        if colour.isValid():
            self.key.insertItem(0, colour.name(), colour)
            self.key.setCurrentIndex(0)

    def choose_background(self):
        path, _ = QFileDialog.getOpenFileName(self, "Background", filter="Pictures (*.png *.jpg *.jpeg *.bmp)")
        if QImageReader(path).canRead():  # A background that cannot be read would freeze the video.
            self.background.insertItem(0, Path(path).stem, path)
            self.background.setCurrentIndex(0)

    def apply_key(self):
        if colour := self.key.currentData():
            self.stream.setVirtualBackgroundGreenScreenColor(colour.red(), colour.green(), colour.blue())
        else:
            # Only switching this on forgets a colour that was given.
            self.stream.setVirtualBackgroundGreenScreenAutoColor(True)
            self.stream.setVirtualBackgroundGreenScreenAutoColor(self.key.currentText() == AUTOMATIC)

    def apply_background(self):
        path = self.background.currentData()
        self.stream.setVirtualBackgroundImage(path)
        self.stream.setVirtualBackgroundGreenScreenBackgroundEnabled(bool(path))

    def apply_sliders(self):
        threshold, spill, softness = (slider.value() / 100 for slider in self.sliders.values())
        self.stream.setVirtualBackgroundGreenScreenProcessParam(0, threshold, spill, softness, 0)
