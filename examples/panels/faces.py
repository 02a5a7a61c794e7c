"""Face boxes over the picture. Click one to choose it; a pan-tilt camera then follows it."""

from PySide6.QtWidgets import QCheckBox, QGroupBox, QHBoxLayout

from rerovo_vuz import simulation
from rerovo_vuz.video_capture import D3D11VideoWidget, VideoStream


class FacesPanel(QGroupBox):
    def __init__(self, stream: VideoStream, view: D3D11VideoWidget):
        super().__init__("Faces")
        model = simulation.face_model()
        self.detect = QCheckBox("Detect")
        self.detect.toggled.connect(lambda enabled: stream.setFaceDetect(enabled, model))
        self.follow = QCheckBox("Follow")
        self.follow.toggled.connect(lambda enabled: stream.setFaceTracking(enabled, model))
        layout = QHBoxLayout(self)
        layout.addWidget(self.detect)
        layout.addWidget(self.follow)

        self.detect.toggled.connect(view.onFaceDetectToggled)
        self.follow.toggled.connect(view.onFaceTrackingToggled)
        stream.faceDetectStateChanged.connect(view.onFaceDetectStateChanged)
        stream.faceDetectSelectionStateChanged.connect(view.onFaceDetectSelectionStateChanged)
        stream.faceTrackingStateChanged.connect(view.onFaceTrackingStateChanged)
        view.selectedFaceIndexChanged.connect(stream.setSelectedFaceIndex)
