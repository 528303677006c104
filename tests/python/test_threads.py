"""Measurements release the GIL: other Python threads run meanwhile, and
documents on two threads measure at once. Calls on one document, and the
bus-wide resets, wait for a call in progress instead of racing it.

A run shows that it is in progress by its scan dump: the library writes it
under NAME.tmp while the run lasts and renames it when the run ends.
"""

from __future__ import annotations

import threading
import time
from pathlib import Path

import numpy as np
import pytest

import benches
import trevok

def wait_until(condition, timeout: float = 10.0) -> bool:
    """Polls `condition` until it holds; False after `timeout` seconds."""
    deadline = time.monotonic() + timeout
    while not condition():
        if time.monotonic() > deadline:
            return False
        time.sleep(0.001)
    return True


class Worker(threading.Thread):
    """A named thread that keeps what its target raised, for the test to re-raise."""

    def __init__(self, name: str, target) -> None:
        super().__init__(name=name, daemon=True)
        self._target_call = target
        self.error: BaseException | None = None

    def run(self) -> None:
        try:
            self._target_call()
        except BaseException as error:  # re-raised by finish()
            self.error = error

    def finish(self) -> None:
        self.join(timeout=60)
        assert not self.is_alive(), f"{self.name} did not finish"
        if self.error is not None:
            raise self.error


@pytest.fixture
def paced_document(write_script, tmp_path):
    """paced_document(i, scans) -> (document, dump path): paced camera i, dumping its scans."""
    documents = []

    def make(index: int, scans: int) -> tuple[trevok.Document, Path]:
        document = trevok.Document()
        documents.append(document)
        serial = benches.PACED_CAMERAS[index]
        document.initialise_script(write_script(benches.single_camera_body(serial), f"paced{index}.xml"))
        document.set_scan_count(scans)
        # Free running: in synchronised integration the camera started last
        # would drive the other through the bench's shared sync line.
        document.set_integration_mode(trevok.IntegrationMode.FREE)
        dump = tmp_path / f"paced{index}.bin"
        document.write_scans_to_file(0, dump)
        return document, dump

    yield make
    for document in documents:
        document.close()


def in_progress(dump: Path) -> Path:
    return dump.with_name(dump.name + ".tmp")


def test_another_python_thread_runs_during_a_measurement(paced_document):
    document, dump = paced_document(0, 200)
    run_returned = threading.Event()
    saw_the_run = threading.Event()

    def watch() -> None:
        while not run_returned.is_set():
            if in_progress(dump).exists():
                saw_the_run.set()
                return
            run_returned.wait(0.001)

    watcher = Worker("test-watcher", watch)
    watcher.start()
    try:
        document.run()
    finally:
        run_returned.set()
    watcher.finish()
    assert saw_the_run.is_set(), "no Python code ran while the measurement ran"
    np.testing.assert_array_equal(document.result(0), benches.paced_mean(200))


def test_two_documents_measure_at_once_on_two_threads(paced_document):
    long_document, long_dump = paced_document(0, 1000)
    short_document, _ = paced_document(1, 100)
    seen = {}

    def short_run_inside_the_long_one() -> None:
        seen["long run before"] = wait_until(in_progress(long_dump).exists)
        short_document.run()
        seen["long run after"] = in_progress(long_dump).exists()

    long_thread = Worker("test-long-run", long_document.run)
    short_thread = Worker("test-short-run", short_run_inside_the_long_one)
    long_thread.start()
    short_thread.start()
    short_thread.finish()
    long_thread.finish()
    assert seen == {"long run before": True, "long run after": True}
    np.testing.assert_array_equal(long_document.result(0), benches.paced_mean(1000))
    np.testing.assert_array_equal(short_document.result(0), benches.paced_mean(100))


def test_a_second_thread_on_one_document_waits_for_the_run(paced_document):
    document, dump = paced_document(0, 300)
    runner = Worker("test-runner", document.run)
    runner.start()
    assert wait_until(in_progress(dump).exists)
    # Asked in the middle of the run, it answers with the whole run's result.
    np.testing.assert_array_equal(document.result(0), benches.paced_mean(300))
    runner.finish()


def test_a_reset_waits_for_a_run_in_progress(paced_document):
    document, dump = paced_document(0, 300)
    runner = Worker("test-runner", document.run)
    runner.start()
    assert wait_until(in_progress(dump).exists)
    trevok.reset_all_devices()
    runner.finish()  # the run completed rather than failing under the reset
    assert dump.exists()
    with pytest.raises(trevok.Error) as caught:
        document.result(0)
    assert caught.value.code is trevok.ErrorCode.NOT_INITIALISED
