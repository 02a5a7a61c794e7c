import json

import pytest
from support import record, run_python, wait_until

from rerovo_vuz import simulation
from rerovo_vuz.video_capture import MultiVideoStreamManager, SourceFormatMatchPolicy, VideoSourceCodec


def test_a_source_runs_changes_format_and_closes_with_its_manager():
    simulation.install()
    camera = simulation.add_camera(modes=[("NV12", 320, 240, 30), ("MJPG", 160, 120, 30)])
    manager = MultiVideoStreamManager()
    added, probes = record(manager.sourceAdded), record(manager.sourceStartAvailabilityProbed)
    revisions = record(manager.sourceFormatChangeFinished)

    assert manager.addSource("a", camera.id, 320, 240, 30)
    assert (added, manager.sourceIds()) == ([("a",)], ["a"])
    assert not manager.takeLatestFocusedFrame(0).isValid()
    manager.probeSourceStartAvailability("a", requestGeneration=2**40)
    [(source, generation, result)] = wait_until(lambda: probes)
    assert (source, generation, json.loads(result)["available"]) == ("a", 2**40, True)

    manager.startAll()
    with pytest.raises(TypeError):
        manager.setSourceFormat("a", 160, 120, 30, 1, 0)
    assert manager.setSourceFormat("a", 160, 120, 30, VideoSourceCodec.Mjpeg, SourceFormatMatchPolicy.Exact)
    assert wait_until(lambda: revisions) == [("a", 1, True, "")]
    wait_until(lambda: manager.takeLatestFocusedFrame(1).width() == 160)
    assert manager.takeLatestFocusedFrame(0).sourceId() == "a"

    del manager
    assert not camera.is_open


@pytest.mark.parametrize(
    "ending",
    ["pass", "application.shutdown(); managers.clear(); assert not camera.is_open", "drop_on_the_worker()"],
)
def test_a_running_manager_may_end_at_any_time(ending):
    run_python(f"""
        import time
        from PySide6.QtCore import QCoreApplication, Qt, QThread
        from rerovo_vuz import simulation
        from rerovo_vuz.video_capture import MultiVideoStreamManager

        def wait_until(condition):
            while not condition():
                time.sleep(0.001)

        def drop_on_the_worker():
            managers[0].sourceStartAvailabilityProbed.connect(drop, Qt.DirectConnection)
            managers[0].probeSourceStartAvailability("a")
            call_returned.append(True)
            wait_until(lambda: workers and workers[0].isFinished())
            assert not camera.is_open

        def drop(*_):
            wait_until(lambda: call_returned)
            workers.append(QThread.currentThread())
            managers.clear()

        application = QCoreApplication()
        simulation.install()
        camera = simulation.add_camera(modes=[("NV12", 320, 240, 30)])
        managers, workers, call_returned = [MultiVideoStreamManager()], [], []
        managers[0].addSource("a", camera.id, 320, 240, 30)
        managers[0].startAll()
        wait_until(lambda: managers[0].receivedFrames("a"))
        {ending}
    """)
