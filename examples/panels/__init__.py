"""The demo's controls: one small group box for each feature, made as `Panel(stream, view)`."""

from .capture import CapturePanel

PANELS = [
    CapturePanel,
]
