"""Shows every camera in a grid: `./dev run python3 examples/grid.py`."""

import signal
import sys

from devices import camera_ids
from PySide6.QtWidgets import QApplication

from rerovo_vuz.video_capture import D3D11VideoCompositorWidget, MultiVideoStreamManager


def main():
    application = QApplication()
    signal.signal(signal.SIGINT, lambda *_: application.exit())
    ids, notice = camera_ids(simulated=3)
    print(notice)

    manager = MultiVideoStreamManager()
    manager.sourceError.connect(lambda source, error: print(f"{source}: {error}", file=sys.stderr))
    for number, camera_id in enumerate(ids, start=1):
        manager.addSource(f"camera {number}", camera_id, 1280, 720, 30)
    manager.startAll()

    grid = D3D11VideoCompositorWidget()
    grid.setManager(manager)
    grid.setCellPadding(4, 4, 4, 4)
    grid.resize(1280, 720)
    grid.show()

    def show_rates():
        grid.setWindowTitle(", ".join(f"{each}: {manager.renderFps(each):.0f} fps" for each in manager.sourceIds()))

    manager.sourceStatsChanged.connect(show_rates)
    application.exec()


if __name__ == "__main__":
    main()
