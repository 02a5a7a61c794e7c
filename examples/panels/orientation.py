"""Turning and mirroring the frames themselves, so that recordings and snapshots have it too."""

from PySide6.QtWidgets import QCheckBox, QComboBox, QGroupBox, QHBoxLayout

from rerovo_vuz.video_capture import D3D11VideoWidget, VideoStream


class OrientationPanel(QGroupBox):
    def __init__(self, stream: VideoStream, _view: D3D11VideoWidget):
        super().__init__("Orientation")
        self.rotation = QComboBox(toolTip="Counter-clockwise")
        self.rotation.addItems(["0°", "90°", "180°", "270°"])
        self.rotation.currentIndexChanged.connect(lambda quarter_turns: stream.setCameraRotation(90 * quarter_turns))
        self.mirror = QCheckBox("Mirror")
        self.mirror.toggled.connect(lambda mirrored: stream.setFinalFrameTransform(mirrored, False, 0))

        layout = QHBoxLayout(self)
        layout.addWidget(self.rotation)
        layout.addWidget(self.mirror)
