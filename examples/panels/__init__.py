"""The demo's controls: one small group box for each feature, made as `Panel(stream, view)`."""

from .beauty import BeautyPanel
from .capture import CapturePanel
from .colour_table import ColourTablePanel
from .faces import FacesPanel
from .green_screen import GreenScreenPanel
from .orientation import OrientationPanel

PANELS = [
    CapturePanel,
    OrientationPanel,
    FacesPanel,
    BeautyPanel,
    GreenScreenPanel,
    ColourTablePanel,
]
