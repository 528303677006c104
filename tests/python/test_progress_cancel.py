"""Following a measurement through the progress callback and cancelling it
from another Python thread: the measuring call releases the GIL, so the other
thread runs and its cancel ends the run early; the document measures again.
"""

from __future__ import annotations

import os
import signal
import subprocess
import sys
import threading
import time
from pathlib import Path

import numpy as np
import pytest

import benches
import trevok


@pytest.fixture
def paced(write_script):
    """A document of a paced camera (1000 scans a second)."""
    document = trevok.Document()
    document.initialise_script(write_script(benches.single_camera_body(benches.PACED_CAMERAS[0])))
    document.set_integration_mode(trevok.IntegrationMode.FREE)
    yield document
    document.close()


class Progress:
    """The calls of a progress callback, and an event once `wanted` scans are done."""

    def __init__(self, wanted: int = 0) -> None:
        self.calls: list[tuple[int, int]] = []
        self.reached = threading.Event()
        self.wanted = wanted

    def __call__(self, done: int, asked: int) -> None:
        self.calls.append((done, asked))
        if self.wanted and done >= self.wanted:
            self.reached.set()


def expect_next_run_succeeds(document: trevok.Document) -> None:
    document.set_progress_callback(None)
    document.set_scan_count(10)
    document.run()
    np.testing.assert_array_equal(document.result(0), benches.paced_mean(10))


@pytest.mark.parametrize("stage", ["run", "capture_background"])
def test_the_callback_follows_a_measurement_from_zero_to_all_scans(paced, stage):
    progress = Progress()
    paced.set_progress_callback(progress)
    if stage == "run":
        paced.set_scan_count(50)
        paced.run()
    else:
        paced.capture_background(50)
    assert progress.calls[0] == (0, 50)
    assert progress.calls[-1] == (50, 50)
    assert [done for done, _ in progress.calls] == sorted(done for done, _ in progress.calls)


@pytest.mark.parametrize("stage", ["run", "capture_background"])
def test_another_thread_cancels_a_measurement(paced, stage, tmp_path):
    dump = tmp_path / "scans.bin"
    paced.write_scans_to_file(0, dump)
    progress = Progress(wanted=20)
    paced.set_progress_callback(progress)
    paced.set_scan_count(60000)

    def cancel_once_measuring() -> None:
        if progress.reached.wait(10):
            paced.cancel_measurement()

    canceller = threading.Thread(target=cancel_once_measuring, name="test-canceller")
    canceller.start()
    with pytest.raises(trevok.Error) as raised:
        if stage == "run":
            paced.run()
        else:
            paced.capture_background(60000)
    canceller.join()
    assert raised.value.code == trevok.ErrorCode.MEASUREMENT_CANCELLED
    assert str(raised.value) == "Measurement cancelled."
    assert progress.calls[-1][0] < 60000
    assert not dump.exists() and not Path(str(dump) + ".tmp").exists()
    paced.write_scans_to_file(0, "")
    expect_next_run_succeeds(paced)


def test_an_exception_in_the_callback_cancels_the_run_and_comes_out_of_it(paced):
    def fail(done: int, asked: int) -> None:
        if done >= 5:
            raise KeyError("from the callback")

    paced.set_progress_callback(fail)
    paced.set_scan_count(60000)
    with pytest.raises(KeyError, match="from the callback"):
        paced.run()
    expect_next_run_succeeds(paced)


def test_the_callback_cannot_use_its_own_document_but_may_cancel_it(paced):
    refused: list[trevok.ErrorCode] = []

    def reenter(done: int, asked: int) -> None:
        for call in (paced.calculation_count, lambda: paced.set_scan_count(3), lambda: paced.set_progress_callback(None)):
            try:
                call()
            except trevok.Error as error:
                refused.append(error.code)
        if done >= 5:
            paced.cancel_measurement()

    paced.set_progress_callback(reenter)
    paced.set_scan_count(60000)
    with pytest.raises(trevok.Error) as raised:
        paced.run()
    assert raised.value.code == trevok.ErrorCode.MEASUREMENT_CANCELLED
    assert refused and set(refused) == {trevok.ErrorCode.CALLED_FROM_PROGRESS_CALLBACK}
    expect_next_run_succeeds(paced)


def test_a_cancel_without_a_measurement_does_nothing(paced):
    paced.cancel_measurement()
    expect_next_run_succeeds(paced)


def test_the_callback_must_be_callable(paced):
    with pytest.raises(TypeError, match="callback must be callable or None"):
        paced.set_progress_callback(42)


def test_an_exception_in_the_last_call_of_the_callback_still_comes_out_of_the_run(paced):
    def fail_at_the_end(done: int, asked: int) -> None:
        if done == asked:
            raise KeyError("at the end")

    paced.set_progress_callback(fail_at_the_end)
    paced.set_scan_count(5)
    with pytest.raises(KeyError, match="at the end"):
        paced.run()
    expect_next_run_succeeds(paced)


def test_ctrl_c_cancels_python_m_trevok_measure_with_status_130(write_script, tmp_path):
    script = write_script(benches.single_camera_body(benches.PACED_CAMERAS[0]))
    dump, out = tmp_path / "scans.bin", tmp_path / "results.csv"
    package_root = str(Path(trevok.__file__).resolve().parents[1])
    environment = dict(os.environ, PYTHONPATH=os.pathsep.join([package_root, os.environ.get("PYTHONPATH", "")]))
    command = [sys.executable, "-m", "trevok", "measure", "--script", str(script), "--scans", "60000",
               "--integration-mode", "0", "--dump", f"0:{dump}", "--out", str(out)]
    with subprocess.Popen(command, env=environment, stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True) as child:
        # The run is under way while its dump file has its temporary name.
        deadline = time.monotonic() + 20
        while not Path(str(dump) + ".tmp").exists() and child.poll() is None and time.monotonic() < deadline:
            time.sleep(0.01)
        child.send_signal(signal.SIGINT)
        _, error = child.communicate(timeout=30)
    assert child.returncode == 130, error
    assert error.endswith("trevok measure: interrupted\n")
    assert list(tmp_path.glob("scans.bin*")) == [] and list(tmp_path.glob("results.csv*")) == []
