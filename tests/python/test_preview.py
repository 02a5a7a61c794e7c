import gc
import math

import pytest
import shiboken6
from PySide6.QtCore import QPoint, QRect, Qt
from PySide6.QtGui import QImage
from PySide6.QtTest import QTest
from support import record, run_python, wait_until

from rerovo_vuz.video_capture import (
    D3D11VideoCompositorWidget,
    D3D11VideoWidget,
    MultiVideoStreamManager,
    VideoCompositorWidget,
    VideoWidget,
)

VIEWS = [D3D11VideoWidget, VideoWidget]
COMPOSITORS = [D3D11VideoCompositorWidget, VideoCompositorWidget]
RED_FRAME = bytes([81]) * (64 * 48) + bytes([90, 240]) * (32 * 24)


def show_red(view):
    view.resize(64, 48)
    view.show()
    for _ in range(5):
        view.onFrameReceived(RED_FRAME, 64, 48)
    wait_until(lambda: view.getWidth() == 64)


@pytest.mark.parametrize("base", VIEWS)
def test_overrides_reach_the_widgets_own_behaviour_once(base):
    class View(base):
        passes = 0

        def render(self, cb):
            self.passes += 1
            super().render(cb)

        def paintGL(self):
            self.passes += 1
            super().paintGL()

        def mousePressEvent(self, event):
            self.kept_event = event
            super().mousePressEvent(event)

    view = View()
    show_red(view)
    view.grabFramebuffer()
    view.passes = 0
    assert view.grabFramebuffer().pixelColor(9, 9).getRgb() == pytest.approx((254, 0, 0, 255), abs=2)
    assert view.passes == 1

    targets = record(view.selectedFaceTargetChanged)
    view.setFaceDetect(True)
    view.onFaceDetectStateChanged([QRect(0, 0, 32, 24)], b"")
    QTest.mouseClick(view, Qt.LeftButton, pos=QPoint(9, 9))
    assert targets == [(0, QRect(0, 0, 32, 24))]
    with pytest.raises(RuntimeError):
        view.kept_event.position()


def test_render_also_takes_a_paint_device():
    view = D3D11VideoWidget()
    show_red(view)
    image = QImage(80, 48, QImage.Format_RGB32)
    image.fill(Qt.blue)
    view.render(image, targetOffset=QPoint(16, 0))
    assert (image.pixelColor(8, 9).blue(), image.pixelColor(24, 9).blue()) == (255, 0)


@pytest.mark.parametrize(
    "kind, methods",
    [
        (D3D11VideoWidget, "event initialize render mouseMoveEvent mousePressEvent resizeEvent"),
        (VideoWidget, "event mouseMoveEvent mousePressEvent showEvent"),
        (D3D11VideoCompositorWidget, "event initialize render"),
    ],
)
def test_none_is_refused_instead_of_followed(kind, methods):
    widget = kind()
    for method in methods.split():
        with pytest.raises(TypeError):
            getattr(widget, method)(None)


@pytest.mark.parametrize("kind", [VideoWidget, VideoCompositorWidget])
def test_gl_methods_do_nothing_without_a_context(kind):
    widget = kind()
    widget.initializeGL()
    widget.resizeGL(64, 48)
    widget.paintGL()
    assert not widget.isValid()


@pytest.mark.parametrize("kind", COMPOSITORS)
def test_a_compositor_keeps_its_manager_alive_only_once_asked_for_it(kind):
    grid = kind()
    grid.setManager(MultiVideoStreamManager())
    assert grid.manager() is None

    manager = MultiVideoStreamManager(objectName="kept")
    grid.setManager(manager)
    assert grid.manager() is manager
    del manager
    gc.collect()
    assert grid.manager().objectName() == "kept"

    shiboken6.delete(grid.manager())
    assert grid.manager() is None
    grid.setManager(None)


@pytest.mark.parametrize("kind", ["D3D11VideoWidget", "D3D11VideoCompositorWidget"])
def test_a_preview_without_graphics_gives_up_and_stops_painting(kind):
    # The offscreen platform gives Qt no graphics interface at all, so every paint of the widget fails.
    run_python(f"""
        import json, os, time
        os.environ["QT_QPA_PLATFORM"] = "offscreen"
        from PySide6.QtCore import QCoreApplication, qInstallMessageHandler
        from PySide6.QtWidgets import QApplication
        from rerovo_vuz.video_capture import {kind}

        def wait_until(condition):
            deadline = time.monotonic() + 30
            while not condition():
                assert time.monotonic() < deadline, (states, warnings)
                time.sleep(0.001)
                QCoreApplication.processEvents()

        application = QApplication([])
        warnings = []
        qInstallMessageHandler(lambda kind, context, text: warnings.append(text))
        view = {kind}()
        states = []
        view.renderer_state_changed.connect(lambda text: states.append(json.loads(text)["state"]))
        view.resize(64, 48)
        view.show()
        wait_until(lambda: "unavailable" in states)

        def deliver_events():
            for _ in range(3):
                QCoreApplication.processEvents()

        # Once the notice is up, it asks for no paint of its own, and one that the window asks for does not start
        # the wait again.
        deliver_events()
        given_up_at, warned = len(states), len(warnings)
        if hasattr(view, "onFrameReceived"):
            view.onFrameReceived(bytes(64 * 48 * 3 // 2), 64, 48)
            view.refreshSurface()
        deliver_events()
        assert warnings[warned:] == [], (warnings[warned:], states)
        view.resize(96, 64)
        deliver_events()
        assert states[given_up_at - 1:] == ["unavailable"], states
    """)



# White above, black below: a crop that samples nowhere shows one flat colour instead.
HALVES_FRAME = bytes([235]) * (64 * 24) + bytes([16]) * (64 * 24) + bytes([128]) * (64 * 24)


@pytest.mark.parametrize("base", VIEWS)
@pytest.mark.parametrize("crop", [(math.nan, 0, 1, 1), (0, 0, math.inf, 1), (0, -math.inf, 1, 1), (0, 0, 1, math.nan)])
def test_a_crop_that_is_not_a_number_is_refused_and_the_picture_stays(base, crop):
    view = base()
    show_red(view)
    view.setCropRegion(*crop)
    view.onFrameReceived(HALVES_FRAME, 64, 48)
    picture = view.grabFramebuffer()
    assert (picture.pixelColor(9, 9).value(), picture.pixelColor(9, 40).value()) == pytest.approx((255, 0), abs=2)


@pytest.mark.parametrize("kind", ["D3D11VideoWidget", "VideoWidget"])
def test_a_selection_colour_that_does_not_convert_is_refused_even_when_its_repr_raises(kind):
    # The runtime's report of a wrong argument reads its repr(), and aborted the process when that raised.
    run_python(f"""
        import pytest
        from PySide6.QtCore import Qt
        from PySide6.QtGui import QColor
        from PySide6.QtWidgets import QApplication
        from rerovo_vuz.video_capture import {kind}

        class Unprintable:
            def __repr__(self):
                raise RuntimeError("no repr")

        application = QApplication([])
        view = {kind}()
        for colour in QColor(1, 2, 3), "red", Qt.GlobalColor.blue, 0x00FF00:
            view.setLightLinkageSelectionColor(colour)
        for wrong in Unprintable(), 1.5, None:
            with pytest.raises(TypeError, match="QColor"):
                view.setLightLinkageSelectionColor(wrong)
    """)
