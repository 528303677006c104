"""trevok.Camera measures as a document with a script of one's own would, holds
its camera exactly as long as it is open, and gives the wavelength axis the
library writes to its data files."""

from __future__ import annotations

import os
import subprocess
import sys
import tempfile

import numpy as np
import pytest

import benches
import trevok
import trevok._camera

# Reads the wavelength axis of the spectrum from a saved run with h5py, in an
# interpreter that cannot import trevok.
AXIS_READER = r"""
import sys
import h5py, numpy as np
with h5py.File(sys.argv[1], "r") as f:
    np.save(sys.argv[2], f["calculations/Spectrum/axis_wavelength"][()])
"""


def saved_wavelength_axis(document: trevok.Document, tmp_path) -> np.ndarray:
    document.save(tmp_path / "run.h5")
    environment = {k: v for k, v in os.environ.items() if k != "PYTHONPATH"}
    subprocess.run(
        [sys.executable, "-I", "-c", AXIS_READER, tmp_path / "run.h5", tmp_path / "axis.npy"],
        check=True,
        env=environment,
        cwd="/",
        timeout=60,
    )
    return np.load(tmp_path / "axis.npy")


@pytest.mark.parametrize(
    "serial, pixels, lambda_min, lambda_max",
    [
        (benches.RAMP_CAMERA, benches.RAMP_PIXELS, 1.0, 2.0),
        (benches.FRINGE_CAMERA, benches.FRINGE_PIXELS, 780.0, 920.5),
    ],
)
def test_wavelength_axis_is_the_one_of_the_library_s_data_files(serial, pixels, lambda_min, lambda_max, tmp_path):
    with trevok.Camera.open(serial, lambda_min, lambda_max) as camera:
        wavelengths = camera.wavelengths()
        assert wavelengths.dtype == np.float64
        assert wavelengths.shape == (pixels,) == camera.intensities().shape
        assert (wavelengths[0], wavelengths[-1]) == (lambda_min, lambda_max)
        assert (np.diff(wavelengths) > 0).all()
        np.testing.assert_allclose(wavelengths, saved_wavelength_axis(camera.document, tmp_path), rtol=1e-15)


@pytest.mark.parametrize(
    "serial, scans",
    [(benches.RAMP_CAMERA, 1), (benches.RAMP_CAMERA, 4), (benches.FRINGE_CAMERA, 3)],
)
def test_intensities_and_depth_profile_equal_a_script_s_results(serial, scans, write_script):
    body = (
        f'<camera serial="{serial}" number="1" master="1"/>\n'
        '<preprocessor camera="1" type="calibrate"/>\n'
        '<calculation><measurement camera="1"/></calculation>\n'
        '<calculation><magnitude><measurement camera="1" ifft="1"/></magnitude></calculation>\n'
    )
    with trevok.Document() as document:
        document.initialise_script(write_script(body))
        document.set_integration_time(100)
        document.set_hardware_averaging(1)
        document.set_scan_count(scans)
        document.run()
        expected_spectrum, expected_profile = document.result(0), document.result(1)

    with trevok.Camera.open(serial) as camera:
        camera.integration_time = 100
        camera.averaging = 1
        np.testing.assert_array_equal(camera.intensities(scans), expected_spectrum)
        np.testing.assert_array_equal(camera.depth_profile(scans), expected_profile)
    if serial == benches.RAMP_CAMERA:
        np.testing.assert_array_equal(expected_spectrum, benches.ramp_mean(scans))


def test_depth_profile_peaks_at_the_fringes_depths():
    with trevok.Camera.open(benches.FRINGE_CAMERA) as camera:
        profile = camera.depth_profile()
    half = profile[1 : benches.FRINGE_PIXELS // 2]
    assert sorted(np.argsort(half)[-2:] + 1) == [40, 100]


def test_background_is_subtracted_once_captured():
    with trevok.Camera.open(benches.RAMP_CAMERA) as camera:
        np.testing.assert_array_equal(camera.intensities(4), benches.ramp_mean(4))
        camera.capture_background(4)
        # The ramp restarts with every run: a background of as many scans is the run's mean exactly.
        np.testing.assert_array_equal(camera.intensities(4), np.zeros(benches.RAMP_PIXELS))
        np.testing.assert_array_equal(camera.intensities(2), np.full(benches.RAMP_PIXELS, -benches.SCAN_STEP))


def test_the_camera_is_held_until_the_block_ends():
    with trevok.Camera.first() as camera:
        assert camera.serial_number == benches.RAMP_CAMERA
        with pytest.raises(trevok.Error, match=benches.RAMP_CAMERA):
            trevok.Camera.open(benches.RAMP_CAMERA)
    with pytest.raises(trevok.Error) as closed:
        camera.intensities()
    assert closed.value.code == trevok.ErrorCode.NOT_INITIALISED
    with trevok.Camera.open(benches.RAMP_CAMERA) as again:
        np.testing.assert_array_equal(again.intensities(), benches.ramp_mean(1))


def test_the_script_file_is_removed(tmp_path, monkeypatch):
    monkeypatch.setattr(tempfile, "tempdir", str(tmp_path))
    with trevok.Camera.open(benches.RAMP_CAMERA):
        assert list(tmp_path.iterdir()) == []


def test_settings_keep_the_value_the_library_took():
    with trevok.Camera.open(benches.RAMP_CAMERA) as camera:
        assert (camera.integration_time, camera.trigger_mode, camera.averaging) == (None, None, None)
        camera.integration_time = 100
        camera.trigger_mode = 0
        camera.averaging = 1
        assert camera.trigger_mode is trevok.TriggerMode.INTERNAL
        assert (camera.integration_time, camera.averaging) == (100, 1)
        with pytest.raises(trevok.Error):
            camera.integration_time = 10**9
        with pytest.raises(trevok.Error):
            camera.averaging = 99
        assert (camera.integration_time, camera.averaging) == (100, 1)


@pytest.mark.parametrize(
    "serial, code",
    [
        ("KWBP012019999", trevok.ErrorCode.DEVICE_OPEN_FAILED),
        ("garbage", trevok.ErrorCode.DEVICE_OPEN_FAILED),
        (benches.PD_UNIT, trevok.ErrorCode.DEVICE_TYPE_UNSUPPORTED),
    ],
)
def test_an_instrument_that_is_no_camera_is_named(serial, code):
    with pytest.raises(trevok.Error, match=serial) as error:
        trevok.Camera.open(serial)
    assert error.value.code == code


def test_first_without_a_camera_says_so(monkeypatch):
    photodiode_units = [i for i in trevok.list_instruments() if i.kind != trevok.InstrumentKind.CAMERA]
    monkeypatch.setattr(trevok._camera, "list_instruments", lambda: photodiode_units)
    with pytest.raises(trevok.Error, match="No camera") as error:
        trevok.Camera.first()
    assert error.value.code == trevok.ErrorCode.DEVICE_OPEN_FAILED
