"""The demo's controls: one small group box for each feature, made as `Panel(stream, view)`."""

from .beauty import BeautyPanel
from .capture import CapturePanel
from .faces import FacesPanel
from .orientation import OrientationPanel

PANELS = [
    CapturePanel,
    OrientationPanel,
    FacesPanel,
    BeautyPanel,
]
