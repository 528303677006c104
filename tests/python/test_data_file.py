"""The HDF5 file of a run (Document.save, trevok measure --out FILE.h5): h5py
alone reads back every value exactly as the library gave it, with its axes,
instruments, settings and script; a failed or cancelled run leaves no file and
an older one intact. And the CSV of --out FILE.csv says what it would drop."""

from __future__ import annotations

import csv
import datetime
import json
import os
import signal
import subprocess
import sys
import time
from pathlib import Path

import numpy as np
import pytest

import benches
import trevok

SCANS = 10
LAMBDA_MIN, LAMBDA_MAX = 800.0, 900.0

# Two cameras and the unit on one sync line: a spectrum with its scans kept, a
# complex inverse FFT with its scans kept, and a depth profile that counts only
# the scans whose channel 1 was synchronised (all but scan 2).
SCRIPT = f"""<?xml version="1.0"?>
<!DOCTYPE TrevokScript>
<config lambdamin="{LAMBDA_MIN:g}" lambdamax="{LAMBDA_MAX:g}">
<camera serial="{benches.RAMP_CAMERA}" number="1" master="1"/>
<camera serial="{benches.FRINGE_CAMERA}" number="2"/>
<pd serial="{benches.PD_UNIT}" number="5" ch1="1" ch2="1"/>
<calculation name="spectrum" keepscans="1"><measurement camera="1"/></calculation>
<calculation name="transform" keepscans="1"><measurement camera="2" ifft="1"/></calculation>
<calculation name="gated profile" pdgate="5:1" gatestate="1">
  <magnitude><measurement camera="2" ifft="1"/></magnitude>
</calculation>
</config>
"""

# Reads every dataset and attribute with h5py and numpy only, in an
# interpreter that cannot import trevok, into an .npz file and a JSON file.
READER = r"""
import json, sys
import h5py, numpy as np
assert "trevok" not in sys.modules
arrays, attributes = {}, {}
def plain(value):
    return value.tolist() if isinstance(value, np.ndarray) else value.item() if isinstance(value, np.generic) else value
with h5py.File(sys.argv[1], "r") as f:
    attributes["/"] = {k: plain(v) for k, v in f.attrs.items()}
    def visit(name, item):
        attributes[name] = {k: plain(v) for k, v in item.attrs.items()}
        if isinstance(item, h5py.Dataset):
            arrays[name] = item[()]
            attributes[name]["__maxshape"] = list(item.maxshape) if item.maxshape else None
            attributes[name]["__chunks"] = list(item.chunks) if item.chunks else None
    f.visititems(visit)
np.savez(sys.argv[2], **arrays)
with open(sys.argv[3], "w") as out:
    json.dump(attributes, out)
"""


def read_with_h5py_alone(path: Path, tmp_path: Path) -> tuple[dict, dict]:
    arrays, attributes = tmp_path / "arrays.npz", tmp_path / "attributes.json"
    environment = {k: v for k, v in os.environ.items() if k != "PYTHONPATH"}
    subprocess.run([sys.executable, "-I", "-c", READER, path, arrays, attributes], check=True, env=environment,
                   cwd="/", timeout=60)
    with np.load(arrays) as loaded:
        return dict(loaded), json.loads(attributes.read_text())


@pytest.fixture(scope="module")
def saved(tmp_path_factory):
    """A run saved with Document.save, what the library gave for it, and the file read back."""
    tmp_path = tmp_path_factory.mktemp("saved")
    script = tmp_path / "run.xml"
    script.write_text(SCRIPT)
    with trevok.Document() as document:
        document.initialise_script(script)
        document.set_integration_mode(trevok.IntegrationMode.SYNCHRONISED)
        document.set_integration_time(100)
        document.set_scan_count(SCANS)
        document.run()
        library = {
            "results": [document.complex_result(i) for i in range(3)],
            "scans": [np.array([document.complex_scan(i, k) for k in range(SCANS)]) for i in range(2)],
            "counted": [document.scans_counted(i) for i in range(3)],
            "pd": {channel: (document.pd_values(5, channel), document.pd_reference(5, channel)) for channel in (1, 2)},
        }
        document.save(tmp_path / "run.h5")
    arrays, attributes = read_with_h5py_alone(tmp_path / "run.h5", tmp_path)
    return library, arrays, attributes


def test_every_dataset_is_the_library_s_value_exactly(saved):
    library, arrays, attributes = saved
    names = ["spectrum", "transform", "gated profile"]
    for index, name in enumerate(names):
        result = arrays[f"calculations/{name}/result"]
        np.testing.assert_array_equal(result, library["results"][index])
        assert attributes[f"calculations/{name}/result"]["index"] == index
        assert attributes[f"calculations/{name}/result"]["scans_counted"] == library["counted"][index]
    # Real results stay float64, the inverse FFT complex128, and so do its kept scans.
    assert arrays["calculations/spectrum/result"].dtype == np.float64
    assert arrays["calculations/transform/result"].dtype == np.complex128
    assert arrays["calculations/gated profile/result"].dtype == np.float64
    for index, (name, dtype) in enumerate([("spectrum", np.float64), ("transform", np.complex128)]):
        kept = arrays[f"calculations/{name}/scans"]
        assert kept.dtype == dtype
        np.testing.assert_array_equal(kept, library["scans"][index])
        # Ready to grow by rows.
        assert attributes[f"calculations/{name}/scans"]["__maxshape"][0] is None
        assert attributes[f"calculations/{name}/scans"]["__chunks"] is not None
    assert "calculations/gated profile/scans" not in arrays
    # The gate let through every scan but scan 2, whose channel 1 was not synchronised.
    assert library["counted"] == [SCANS, SCANS, SCANS - 1]
    for channel in (1, 2):
        values, reference = library["pd"][channel]
        np.testing.assert_array_equal(arrays[f"pd/5/channel{channel}"], values)
        assert attributes[f"pd/5/channel{channel}"]["reference"] == reference


def test_axes_give_pixels_wavelengths_and_depth_bins(saved):
    _, arrays, attributes = saved
    pixels = np.arange(benches.RAMP_PIXELS)
    np.testing.assert_array_equal(arrays["calculations/spectrum/axis_pixel"], pixels)
    wavelength = arrays["calculations/spectrum/axis_wavelength"]
    np.testing.assert_array_equal(wavelength, LAMBDA_MIN + (LAMBDA_MAX - LAMBDA_MIN) * pixels / (pixels.size - 1))
    assert (wavelength[0], wavelength[-1]) == (LAMBDA_MIN, LAMBDA_MAX)
    for name in ("transform", "gated profile"):
        np.testing.assert_array_equal(arrays[f"calculations/{name}/axis_depth_bin"], np.arange(benches.FRINGE_PIXELS))
        assert f"calculations/{name}/axis_pixel" not in arrays
        assert attributes[f"calculations/{name}"]["axis"] == "depth_bin"


def test_attributes_name_the_run_its_instruments_and_settings(saved):
    _, _, attributes = saved
    root = attributes["/"]
    assert root["library_version"] == "9.4"
    assert root["script"] == SCRIPT
    assert (root["scans_requested"], root["lambda_min"], root["lambda_max"]) == (SCANS, LAMBDA_MIN, LAMBDA_MAX)
    created = datetime.datetime.strptime(root["created"], "%Y-%m-%dT%H:%M:%S.%f%z")
    assert created.utcoffset() == datetime.timedelta(0)
    assert abs(datetime.datetime.now(datetime.timezone.utc) - created) < datetime.timedelta(minutes=5)
    assert root["duration_s"] > 0 and root["scan_rate"] == pytest.approx(SCANS / root["duration_s"])

    instruments = {name.split("/")[1]: value for name, value in attributes.items() if name.startswith("instruments/")}
    assert instruments == {
        benches.RAMP_CAMERA: {"kind": "camera", "number": 1, "model": [12, 1], "firmware": "1.0", "chip": "FT232H",
                              "pixels": benches.RAMP_PIXELS},
        benches.FRINGE_CAMERA: {"kind": "camera", "number": 2, "model": [18, 1], "firmware": "8.0",
                                "chip": "FT2232H", "pixels": benches.FRINGE_PIXELS},
        benches.PD_UNIT: {"kind": "photodiode unit", "number": 5, "model": [6, 1], "firmware": "1.0",
                          "chip": "FT232R"},
    }
    assert attributes["settings"] == {"integration_mode": 1, "integration_time_us": 100, "scan_count": SCANS}


def test_save_refuses_a_run_that_did_not_complete_and_keeps_the_older_file(write_script, tmp_path):
    older = tmp_path / "run.h5"
    older.write_bytes(b"an older file")
    with trevok.Document() as document:
        document.initialise_script(write_script(benches.single_camera_body(benches.PACED_CAMERAS[0])))
        document.set_integration_mode(trevok.IntegrationMode.FREE)
        with pytest.raises(RuntimeError, match="no run has completed"):
            document.save(older)

        def cancel_after_three(done: int, asked: int) -> None:
            if done >= 3:
                document.cancel_measurement()

        document.set_progress_callback(cancel_after_three)
        document.set_scan_count(1000)
        with pytest.raises(trevok.Error):
            document.run()
        with pytest.raises(RuntimeError, match="no run has completed"):
            document.save(older)
        # A completed run into a folder that does not exist: the system's error.
        document.set_progress_callback(None)
        document.set_scan_count(2)
        document.run()
        with pytest.raises(FileNotFoundError):
            document.save(tmp_path / "missing" / "run.h5")
    assert older.read_bytes() == b"an older file"
    assert sorted(path.name for path in tmp_path.iterdir()) == ["run.h5", "script.xml"]


# The command: a run that fails (the camera's stream stalls) and one that
# Ctrl-C cancels both leave the older file as it was and nothing beside it.
def _command_run(trevok_command, tmp_path, bench: dict, scans: int, interrupt: bool) -> subprocess.CompletedProcess:
    bench_file = benches.write_bench(tmp_path / "bench.json", bench)
    script = tmp_path / "script.xml"
    script.write_text(benches.script_text(benches.single_camera_body(bench["instruments"][0]["serial"])))
    command = [trevok_command, "measure", "--bench", bench_file, "--script", script, "--scans", str(scans),
               "--integration-mode", "0", "--out", tmp_path / "run.h5", "--quiet"]
    with subprocess.Popen(command, stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True) as child:
        if interrupt:
            time.sleep(1.0)
            child.send_signal(signal.SIGINT)
        output, error = child.communicate(timeout=60)
    return subprocess.CompletedProcess(command, child.returncode, output, error)


@pytest.mark.parametrize(
    "what, camera, status",
    [
        ("failed", {"faults": [{"kind": "stall", "afterScans": 5}], "lineRateHz": 0}, 1),
        ("cancelled", {"lineRateHz": 1000}, 130),
    ],
)
def test_a_failed_or_cancelled_command_leaves_no_file(trevok_command, tmp_path, what, camera, status):
    (tmp_path / "run.h5").write_bytes(b"an older file")
    bench = {"instruments": [benches.camera("KWBP018010009", "8.0", pixels=256, **camera)]}
    finished = _command_run(trevok_command, tmp_path, bench, 60000 if what == "cancelled" else 50, what == "cancelled")
    assert finished.returncode == status, finished.stderr
    assert (tmp_path / "run.h5").read_bytes() == b"an older file"
    assert sorted(path.name for path in tmp_path.iterdir()) == ["bench.json", "run.h5", "script.xml"]


def test_the_command_writes_the_same_layout(trevok_command, tmp_path):
    bench_file = benches.write_bench(tmp_path / "bench.json", benches.SESSION_BENCH)
    (tmp_path / "run.xml").write_text(SCRIPT)
    finished = subprocess.run(
        [trevok_command, "measure", "--bench", bench_file, "--script", tmp_path / "run.xml", "--scans", str(SCANS),
         "--integration-mode", "1", "--out", tmp_path / "run.H5"], capture_output=True, text=True, timeout=120)
    assert finished.returncode == 0, finished.stderr
    arrays, attributes = read_with_h5py_alone(tmp_path / "run.H5", tmp_path)
    assert arrays["calculations/transform/scans"].shape == (SCANS, benches.FRINGE_PIXELS)
    assert arrays["calculations/transform/scans"].dtype == np.complex128
    assert attributes["calculations/gated profile/result"]["scans_counted"] == SCANS - 1
    assert attributes["instruments/" + benches.PD_UNIT]["firmware"] == "1.0"
    assert attributes["settings"] == {"integration_mode": 1, "scan_count": SCANS}


@pytest.mark.parametrize(
    "axis, header, first",
    [
        ([], ["spectrum", "transform (re)", "transform (im)", "gated profile"], 0),
        (["--axis", "pixel"], ["pixel", "spectrum", "transform (re)", "transform (im)", "gated profile"], 1),
        (["--axis", "wavelength"], ["wavelength", "spectrum", "transform (re)", "transform (im)", "gated profile"], 1),
    ],
)
@pytest.mark.parametrize("program", ["trevok", "python3 -m trevok"])
def test_the_csv_splits_complex_results_and_may_start_with_an_axis(trevok_command, run_module, tmp_path, program,
                                                                    axis, header, first):
    bench_file = benches.write_bench(tmp_path / "bench.json", benches.SESSION_BENCH)
    (tmp_path / "run.xml").write_text(SCRIPT)
    arguments = ["measure", "--bench", bench_file, "--script", tmp_path / "run.xml", "--scans", "3",
                 "--integration-mode", "1", "--out", tmp_path / "run.csv", *axis]
    if program == "trevok":
        finished = subprocess.run([trevok_command, *arguments], capture_output=True, text=True, timeout=120)
    else:
        finished = run_module(*arguments)
    assert finished.returncode == 0, finished.stderr
    with open(tmp_path / "run.csv", newline="") as source:
        rows = list(csv.reader(source))
    assert rows[0] == header
    columns = list(zip(*[[float(cell) if cell else None for cell in row] for row in rows[1:]]))
    assert len(rows) - 1 == benches.RAMP_PIXELS
    # The inverse FFT has imaginary parts, so its second column is not empty.
    assert any(value for value in columns[first + 2] if value is not None)
    assert all(value is None for value in columns[first + 1][benches.FRINGE_PIXELS:])
    if axis == ["--axis", "pixel"]:
        assert list(columns[0]) == list(range(benches.RAMP_PIXELS))
    if axis == ["--axis", "wavelength"]:
        assert (columns[0][0], columns[0][-1]) == (LAMBDA_MIN, LAMBDA_MAX)
