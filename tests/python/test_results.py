"""Results reach Python exactly as the library computes them, as numpy arrays
of the right type and shape that outlive later runs."""

from __future__ import annotations

import csv
import subprocess
from pathlib import Path

import numpy as np
import pytest

import benches
import trevok

RAMP_SCANS = 4


@pytest.fixture
def ramp_document(write_script):
    """The ramp camera, scans kept, after a run of RAMP_SCANS scans."""
    with trevok.Document() as document:
        document.initialise_script(write_script(benches.single_camera_body(benches.RAMP_CAMERA, keepscans=True)))
        document.set_scan_count(RAMP_SCANS)
        document.run()
        yield document


def test_ramp_values_are_exact(ramp_document):
    np.testing.assert_array_equal(ramp_document.result(0), benches.ramp_mean(RAMP_SCANS))
    complex_result = ramp_document.complex_result(0)
    np.testing.assert_array_equal(complex_result.real, benches.ramp_mean(RAMP_SCANS))
    assert not complex_result.imag.any()

    all_scans = ramp_document.all_scans(0)
    for k in range(RAMP_SCANS):
        np.testing.assert_array_equal(ramp_document.scan(0, k), benches.ramp_scan(k))
        np.testing.assert_array_equal(ramp_document.complex_scan(0, k), benches.ramp_scan(k).astype(np.complex128))
        np.testing.assert_array_equal(all_scans[k], benches.ramp_scan(k).astype(np.uint16))


@pytest.mark.parametrize(
    "method, arguments, dtype, shape",
    [
        ("result", (0,), np.float64, (benches.RAMP_PIXELS,)),
        ("complex_result", (0,), np.complex128, (benches.RAMP_PIXELS,)),
        ("scan", (0, 1), np.float64, (benches.RAMP_PIXELS,)),
        ("complex_scan", (0, 1), np.complex128, (benches.RAMP_PIXELS,)),
        ("all_scans", (0,), np.uint16, (RAMP_SCANS, benches.RAMP_PIXELS)),
    ],
)
def test_arrays_have_their_type_and_shape_and_own_their_memory(ramp_document, method, arguments, dtype, shape):
    array = getattr(ramp_document, method)(*arguments)
    assert isinstance(array, np.ndarray)
    assert array.dtype == dtype
    assert array.shape == shape
    assert array.flags.owndata and array.flags.writeable and array.flags.c_contiguous


@pytest.fixture
def two_calculations(write_script):
    """The ramp camera, scans kept, as "spectrum" and, doubled, "twice"; after a run of RAMP_SCANS scans."""
    body = (
        f'<camera serial="{benches.RAMP_CAMERA}" number="1" master="1"/>\n'
        '<calculation name="spectrum" keepscans="1"><measurement camera="1"/></calculation>\n'
        '<calculation name="twice" keepscans="1"><multiply><measurement camera="1"/><scalar value="2"/></multiply>'
        "</calculation>\n"
    )
    with trevok.Document() as document:
        document.initialise_script(write_script(body))
        document.set_scan_count(RAMP_SCANS)
        document.run()
        yield document


@pytest.mark.parametrize(
    "method, arguments",
    [
        ("result", ()),
        ("complex_result", ()),
        ("scan", (1,)),
        ("complex_scan", (1,)),
        ("all_scans", ()),
        ("scans_counted", ()),
    ],
)
def test_results_are_taken_by_calculation_name_as_by_index(two_calculations, method, arguments):
    take = getattr(two_calculations, method)
    # The second calculation, so that a name that fell back to index 0 shows.
    np.testing.assert_array_equal(take("twice", *arguments), take(1, *arguments))
    with pytest.raises(trevok.Error) as caught:
        take("Twice", *arguments)
    assert caught.value.code is trevok.ErrorCode.INDEX_OUT_OF_RANGE
    assert str(caught.value) == "No calculation is named 'Twice'; the script names 'spectrum', 'twice'."


def test_scan_dump_by_calculation_name(two_calculations, tmp_path):
    by_name, by_index = tmp_path / "by_name.bin", tmp_path / "by_index.bin"
    two_calculations.write_scans_to_file("twice", by_name)
    two_calculations.run()
    two_calculations.write_scans_to_file(1, by_index)
    two_calculations.run()
    assert by_name.read_bytes() == by_index.read_bytes() != b""


def test_arrays_outlive_later_runs_and_closing(ramp_document):
    result = ramp_document.result(0)
    scans = ramp_document.all_scans(0)
    ramp_document.set_scan_count(1)
    ramp_document.run()
    np.testing.assert_array_equal(ramp_document.result(0), benches.ramp_mean(1))
    ramp_document.close()
    np.testing.assert_array_equal(result, benches.ramp_mean(RAMP_SCANS))
    assert scans.shape == (RAMP_SCANS, benches.RAMP_PIXELS)


def test_single_device_set_up_keeps_and_reverses_scans():
    with trevok.Document() as document:
        document.initialise_single_device(trevok.SingleDeviceType.TREVOK_S, keep_scans=True, reverse=True)
        document.set_scan_count(2)
        document.run()
        np.testing.assert_array_equal(document.scan(0, 1), benches.ramp_scan(1)[::-1])
        np.testing.assert_array_equal(document.result(0), benches.ramp_mean(2)[::-1])


def test_scan_dump_holds_the_kept_scans(write_script, tmp_path):
    dump = tmp_path / "scan dump-ü.bin"  # a Path, with a space and a letter beyond ASCII
    with trevok.Document() as document:
        document.initialise_script(write_script(benches.single_camera_body(benches.RAMP_CAMERA, keepscans=True)))
        document.write_scans_to_file(0, dump)
        document.set_scan_count(3)
        document.run()
        kept = document.all_scans(0)
    data = np.frombuffer(dump.read_bytes()[4:], dtype=">u2").reshape(kept.shape)
    np.testing.assert_array_equal(data, kept)


def test_photodiode_values_and_reference(write_script):
    script = write_script(
        f'<camera serial="{benches.RAMP_CAMERA}" number="1" master="1"/>\n'
        f'<pd serial="{benches.PD_UNIT}" number="1" ch1="1" ch2="1"/>\n'
        '<calculation name="spectrum"><measurement camera="1"/></calculation>\n'
    )
    with trevok.Document() as document:
        document.initialise_script(script)
        document.set_integration_mode(trevok.IntegrationMode.SYNCHRONISED)
        document.set_scan_count(5)
        document.run()
        # The unit scales its samples by 2; a scan whose group lacked the sample reads 0.
        channel1 = document.pd_values(1, 1)
        assert channel1.dtype == np.float64
        np.testing.assert_array_equal(channel1, [3000, 3000, 0, 3000, 3000])
        np.testing.assert_array_equal(document.pd_values(1, 2), [1400] * 5)
        reference = document.pd_reference(1, 1)
        assert type(reference) is float and reference == 2 * benches.PD_CHANNEL1


FRINGE_SCRIPT = (
    f'<camera serial="{benches.FRINGE_CAMERA}" number="1" master="1"/>\n'
    '<calculation name="depth" keepscans="1"><measurement camera="1" ifft="1"/></calculation>\n'
    '<calculation name="magnitude"><magnitude><measurement camera="1" ifft="1"/></magnitude></calculation>\n'
    f'<camera serial="{benches.RAMP_CAMERA}" number="2"/>\n'
    '<calculation name="spectrum"><measurement camera="2"/></calculation>\n'
)


def test_calculation_names_are_the_scripts_in_its_order(tmp_path):
    script = tmp_path / "names.xml"
    body = (
        f'<camera serial="{benches.RAMP_CAMERA}" number="1" master="1"/>\n'
        '<calculation name="Spectrum"><measurement camera="1"/></calculation>\n'
        '<calculation><measurement camera="1"/></calculation>\n'
        '<calculation name="Gr\u00f6\u00dfe &amp; \u03bcm"><measurement camera="1"/></calculation>\n'
    )
    script.write_text(benches.script_text(body), encoding="utf-8")
    with trevok.Document() as document:
        document.initialise_script(script)
        count = document.calculation_count()
        names = [document.calculation_name(index) for index in range(count)]
    assert type(count) is int
    assert names == ["Spectrum", "", "Gr\u00f6\u00dfe & \u03bcm"]


def read_csv_columns(path: Path) -> tuple[list[str], list[np.ndarray]]:
    with open(path, newline="") as source:
        rows = list(csv.reader(source))
    columns = list(zip(*rows[1:]))
    return rows[0], [np.array([float(cell) for cell in column if cell]) for column in columns]


def test_results_equal_those_of_the_cpp_command(write_script, trevok_command, tmp_path):
    script = write_script(FRINGE_SCRIPT)
    with trevok.Document() as document:
        document.initialise_script(script)
        document.set_scan_count(3)
        document.run()
        depth = document.complex_result(0)
        magnitude = document.result(1)
        spectrum = document.result(2)
        scans = [document.complex_scan(0, k) for k in range(3)]

    csv_file = tmp_path / "cpp.csv"
    subprocess.run(
        [trevok_command, "measure", "--bench", fresh_bench(tmp_path), "--script", script, "--scans", "3",
         "--out", csv_file],
        check=True,
        capture_output=True,
    )
    names, columns = read_csv_columns(csv_file)
    # The complex result has a column for each part.
    assert names == ["depth (re)", "depth (im)", "magnitude", "spectrum"]
    # 17 digits round-trip exactly. The inverse FFT is single precision with
    # a plan chosen by measuring, which may differ from process to process in
    # the last bits.
    np.testing.assert_array_equal(spectrum, columns[3])
    scale = np.abs(depth).max()
    np.testing.assert_allclose(depth.real, columns[0], rtol=0, atol=1e-5 * scale)
    np.testing.assert_allclose(depth.imag, columns[1], rtol=0, atol=1e-5 * scale)
    np.testing.assert_allclose(magnitude, columns[2], rtol=0, atol=1e-5 * scale)

    assert depth.imag.any()
    np.testing.assert_allclose(np.abs(depth), magnitude, rtol=1e-12)
    # Fringes are the same in every scan, so each scan is the mean.
    for scan in scans:
        np.testing.assert_allclose(scan, depth, rtol=0, atol=1e-9 * scale)


def fresh_bench(tmp_path: Path) -> Path:
    """A copy of the session bench, for a process of its own."""
    return benches.write_bench(tmp_path / "bench.json", benches.SESSION_BENCH)
