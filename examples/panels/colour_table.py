"""A colour table from a .cube file: two that the panel writes itself, or any other."""

import itertools
from collections.abc import Callable
from pathlib import Path

from PySide6.QtCore import Qt, QTemporaryDir
from PySide6.QtWidgets import QComboBox, QFileDialog, QFormLayout, QGroupBox, QPushButton, QSlider

from rerovo_vuz.video_capture import D3D11VideoWidget, VideoStream

Look = Callable[[float, float, float], tuple[float, ...]]

GRID_POINTS = 9
LOOKS: dict[str, Look] = {
    "Sepia": lambda r, g, b: tuple(tint * (0.3 * r + 0.59 * g + 0.11 * b) for tint in (1, 0.86, 0.64)),
    "Cool and faded": lambda r, g, b: (0.05 + 0.8 * r, 0.08 + 0.85 * g, 0.2 + 0.8 * b),
}


def write_cube(path: str, look: Look) -> str:
    levels = [point / (GRID_POINTS - 1) for point in range(GRID_POINTS)]
    rows = (" ".join(f"{value:.5f}" for value in look(r, g, b)) for b, g, r in itertools.product(levels, repeat=3))
    Path(path).write_text("\n".join([f"LUT_3D_SIZE {GRID_POINTS}", *rows]))
    return path


class ColourTablePanel(QGroupBox):
    def __init__(self, stream: VideoStream, _view: D3D11VideoWidget):
        super().__init__("Colour table", checkable=True, checked=False)
        self.stream = stream
        self.folder = QTemporaryDir()

        self.table = QComboBox()
        for name, look in LOOKS.items():
            self.table.addItem(name, write_cube(self.folder.filePath(f"{name}.cube"), look))
        self.intensity = QSlider(Qt.Orientation.Horizontal)
        self.intensity.setRange(0, 100)
        self.intensity.setValue(100)
        open_button = QPushButton("Open…")
        open_button.clicked.connect(self.open_table)
        layout = QFormLayout(self)
        layout.addRow(open_button, self.table)
        layout.addRow("Intensity", self.intensity)

        for changed in self.toggled, self.table.currentIndexChanged, self.intensity.valueChanged:
            changed.connect(self.apply)

    def open_table(self):
        path, _ = QFileDialog.getOpenFileName(self, "Colour table", filter="Colour tables (*.cube)")
        if path:
            self.table.insertItem(0, Path(path).stem, path)
            self.table.setCurrentIndex(0)

    def apply(self):
        path = self.table.currentData() if self.isChecked() else ""
        self.stream.setVirtualBackgroundFilter(path, self.intensity.value() / 100)
