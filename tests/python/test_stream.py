"""Document.stream: every scan set of an open-ended acquisition as numpy
blocks, the latest set for display, Ctrl-C, and recording to HDF5."""

from __future__ import annotations

import os
import signal
import subprocess
import sys
import time
from pathlib import Path

import h5py
import numpy as np
import pytest

import benches
import trevok

PACED = benches.PACED_CAMERAS[0]


def paced_scans(counters: np.ndarray) -> np.ndarray:
    """The rows of a paced ramp camera's scans with these counters."""
    return np.stack(
        [benches.ramp_scan(int(k), benches.PACED_PIXELS, benches.PACED_LEVEL, benches.PACED_SLOPE,
                           benches.PACED_SCAN_STEP) for k in counters]
    )


@pytest.fixture
def document(write_script):
    with trevok.Document() as opened:
        opened.initialise_script(write_script(benches.single_camera_body(PACED)))
        yield opened


def test_every_set_comes_in_blocks_by_name_and_index(document):
    counters = []
    with document.stream(every=True, block=64) as stream:
        for block in stream:
            assert 1 <= len(block) <= 64
            assert block["spectrum"] is block[0]
            assert block["spectrum"].shape == (len(block), benches.PACED_PIXELS)
            assert block.counted.shape == (len(block), 1) and block.counted.all()
            np.testing.assert_array_equal(block["spectrum"], paced_scans(block.scan_counter))
            assert (block.skipped_before == 0).all()
            counters.extend(block.scan_counter.tolist())
            if len(counters) >= 300:
                break
    assert counters == list(range(len(counters)))
    # Stopped: a bounded run measures as before.
    document.set_scan_count(4)
    document.run()
    np.testing.assert_array_equal(document.result(0), benches.paced_mean(4))


def test_the_latest_set_counts_what_a_slow_host_skipped(document):
    previous = -1
    skipped = 0
    with document.stream(every=False, block=1) as stream:
        for taken, block in enumerate(stream):
            assert len(block) == 1
            # The gap in the numbers is exactly what was skipped.
            assert block.index[0] - previous - 1 == block.skipped_before[0]
            np.testing.assert_array_equal(block[0], paced_scans(block.scan_counter))
            previous = int(block.index[0])
            skipped += block.skipped
            if taken == 4:
                break
            time.sleep(0.03)  # the host's own pace: it draws for 30 ms
    assert skipped >= 4 * 20


def test_a_stream_outside_its_block_is_refused(document):
    stream = document.stream()
    with pytest.raises(RuntimeError, match="not open"):
        stream.take()
    with stream:
        with pytest.raises(trevok.Error, match="A stream is open: stop it first."):
            document.run()
    with pytest.raises(ValueError):
        document.stream(block=0)


def test_record_writes_every_set_with_its_counter_and_time(document, tmp_path):
    path = tmp_path / "stream.h5"
    with document.stream() as stream:
        written, skipped = stream.record(path, scans=300)
    assert (written, skipped) == (300, 0)
    assert not Path(f"{path}.tmp").exists()
    with h5py.File(path) as f:
        assert f.attrs["recording"] == "stream" and f.attrs["ended"] == "stopped"
        assert f.attrs["sets"] == 300
        counters = f["scan_counter"][:]
        np.testing.assert_array_equal(counters, np.arange(300))
        assert (np.diff(f["host_time_s"][:]) >= 0).all()
        group = f["calculations/spectrum"]
        np.testing.assert_array_equal(group["scans"][:], paced_scans(counters))
        np.testing.assert_array_equal(group["counted"][:], np.ones(300))
        assert group["axis_pixel"].shape == (benches.PACED_PIXELS,)


# Streams a paced camera; prints a line once streaming and another when
# KeyboardInterrupt came; measures again and exits by the interrupt.
PROGRAM = """
import sys, time
import trevok

script, mode, path = sys.argv[1:]
document = trevok.Document()
document.initialise_script(script)
try:
    with document.stream(every=True, block=16) as stream:
        if mode == "record":
            print("streaming", flush=True)
            stream.record(path, seconds=60)
        for block in stream:
            print("streaming", flush=True)
except KeyboardInterrupt:
    print("interrupted at", time.monotonic(), flush=True)
    document.set_scan_count(3)
    document.run()
    print("then measured", document.result(0)[0], flush=True)
    raise
"""


@pytest.mark.parametrize("mode", ["iterate", "record"])
def test_ctrl_c_stops_the_stream_with_keyboard_interrupt(write_script, tmp_path, mode):
    script = write_script(benches.single_camera_body(PACED))
    path = tmp_path / "stream.h5"
    package_root = str(Path(trevok.__file__).resolve().parents[1])
    environment = dict(os.environ, PYTHONPATH=os.pathsep.join([package_root, os.environ.get("PYTHONPATH", "")]))
    with subprocess.Popen([sys.executable, "-c", PROGRAM, str(script), mode, str(path)], cwd=tmp_path,
                          env=environment, stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True) as child:
        assert child.stdout.readline() == "streaming\n"
        if mode == "record":
            # Until the file holds its first chunk of rows.
            temporary = Path(f"{path}.tmp")
            deadline = time.monotonic() + 20
            while not (temporary.exists() and temporary.stat().st_size > 500_000) and time.monotonic() < deadline:
                time.sleep(0.01)
        sent = time.monotonic()
        child.send_signal(signal.SIGINT)
        out, error = child.communicate(timeout=30)
    assert child.returncode == -signal.SIGINT, (out, error)
    assert error.rstrip().endswith("KeyboardInterrupt"), error
    lines = [line for line in out.splitlines() if line != "streaming"]
    assert lines[0].startswith("interrupted at "), out
    assert float(lines[0].split()[-1]) - sent < 5
    assert lines[1] == f"then measured {benches.paced_mean(3)[0]}", out
    if mode == "record":
        # What was recorded is kept under the final name.
        assert not Path(f"{path}.tmp").exists()
        with h5py.File(path) as f:
            assert f.attrs["ended"] == "interrupted"
            counters = f["scan_counter"][:]
            assert len(counters) >= 128
            np.testing.assert_array_equal(counters, np.arange(len(counters)))


def test_photodiode_values_and_gates_come_with_each_set(write_script):
    """Each set carries what the unit measured, as a run of the same scans records it, and the gate it set."""
    script = write_script(
        f'<camera serial="{benches.RAMP_CAMERA}" number="1" master="1"/>\n'
        f'<pd serial="{benches.PD_UNIT}" number="5" ch1="1" ch2="1"/>\n'
        '<calculation name="spectrum"><measurement camera="1"/></calculation>\n'
        '<calculation name="gated" pdgate="5:1" gatestate="1"><measurement camera="1"/></calculation>\n'
    )
    with trevok.Document() as document:
        document.initialise_script(script)
        document.set_integration_mode(trevok.IntegrationMode.SYNCHRONISED)
        document.set_scan_count(10)
        document.run()
        expected = np.stack([document.pd_values(5, 1), document.pd_values(5, 2)], axis=1)
        assert (expected[:, 0] == 0).any() and (expected[:, 0] != 0).any()  # the bench's unsynchronised scan
        values, synchronised, counted = [], [], []
        with document.stream(every=True, block=4) as stream:
            for block in stream:
                values.append(block.pd_values)
                synchronised.append(block.pd_synchronised)
                counted.append(block.counted)
                if sum(len(v) for v in values) >= 10:
                    break
        # The stream leaves the run's values and reference as the run left them.
        np.testing.assert_array_equal(np.stack([document.pd_values(5, 1), document.pd_values(5, 2)], axis=1), expected)
        assert document.pd_reference(5, 1) == expected[expected[:, 0] != 0, 0][0]
        values, synchronised, counted = (np.concatenate(a)[:10] for a in (values, synchronised, counted))
    np.testing.assert_array_equal(values, expected)
    np.testing.assert_array_equal(synchronised, expected != 0)
    np.testing.assert_array_equal(counted[:, 1], synchronised[:, 0])
    assert counted[:, 0].all()


def test_ctrl_c_ends_trevok_record_and_keeps_what_it_recorded(write_script, tmp_path, trevok_command):
    script = write_script(benches.single_camera_body(PACED))
    path = tmp_path / "record.h5"
    temporary = Path(f"{path}.tmp")
    with subprocess.Popen([str(trevok_command), "record", "--script", str(script), "--seconds", "60", "--out",
                           str(path), "--quiet"], cwd=tmp_path, stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                          text=True) as child:
        # Until the file holds its first chunk of rows.
        deadline = time.monotonic() + 20
        while not (temporary.exists() and temporary.stat().st_size > 500_000) and time.monotonic() < deadline:
            time.sleep(0.01)
        child.send_signal(signal.SIGINT)
        out, error = child.communicate(timeout=30)
    assert child.returncode == 130, (out, error)
    assert "trevok record: interrupted; " in error and f"scan sets kept in {path}" in error, error
    assert not temporary.exists()
    with h5py.File(path) as f:
        assert f.attrs["ended"] == "interrupted"
        counters = f["scan_counter"][:]
        assert len(counters) >= 128 and f.attrs["sets"] == len(counters)
        np.testing.assert_array_equal(counters, np.arange(len(counters)))
        np.testing.assert_array_equal(f["calculations/spectrum/scans"][:], paced_scans(counters))
