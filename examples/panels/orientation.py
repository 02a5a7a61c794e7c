"""Turning and mirroring the frames themselves, so that recordings and snapshots have it too."""

from PySide6.QtWidgets import QCheckBox, QComboBox, QGroupBox, QHBoxLayout

from rerovo_vuz.video_capture import D3D11VideoWidget, VideoStream


class OrientationPanel(QGroupBox):
    def __init__(self, stream: VideoStream, view: D3D11VideoWidget):
        super().__init__("Orientation")
        self.rotation = QComboBox()
        self.rotation.setToolTip("Counter-clockwise")
        self.rotation.addItems(["0°", "90°", "180°", "270°"])
        # This turns the face detector too, so its boxes come the way up that the picture has.
        self.rotation.currentIndexChanged.connect(lambda turns: stream.setCameraRotationMode(False, 90 * turns))
        self.mirror = QCheckBox("Mirror")
        self.mirror.toggled.connect(lambda mirrored: stream.setFinalFrameTransform(mirrored, False, 0))
        self.mirror.toggled.connect(lambda mirrored: view.setOverlayTransform(mirrored, False, 0))

        layout = QHBoxLayout(self)
        layout.addWidget(self.rotation)
        layout.addWidget(self.mirror)
