"""Wrong Python types fail with TypeError (and impossible values with
OverflowError or ValueError) before anything reaches the library: on a
fresh document the library itself would only say "Not initialised."."""

from __future__ import annotations

import pathlib

import numpy as np
import pytest

import trevok


@pytest.fixture(scope="module")
def document():
    with trevok.Document() as document:
        yield document


WRONG_TYPES = [
    # call, the message it gives
    (lambda d: d.set_scan_count("5"), "count must be an int, not str"),
    (lambda d: d.set_scan_count(5.0), "count must be an int, not float"),
    (lambda d: d.set_scan_count(True), "count must be an int, not bool"),
    (lambda d: d.set_scan_count(np.bool_(True)), "count must be an int, not bool"),
    (lambda d: d.set_scan_count(None), "count must be an int, not NoneType"),
    (lambda d: d.set_timeout(1.5), "milliseconds must be an int, not float"),
    (lambda d: d.result(0.0), "calculation must be an int or str, not float"),
    (lambda d: d.all_scans(None), "calculation must be an int or str, not NoneType"),
    (lambda d: d.calculation_name(0.0), "calculation must be an int, not float"),
    (lambda d: d.scan(0, 1.0), "scan must be an int, not float"),
    (lambda d: d.pd_values(1, "1"), "channel must be an int, not str"),
    (lambda d: d.capture_background(2.5), "scans must be an int, not float"),
    (lambda d: d.set_trigger_mode("EXTERNAL"), "mode must be an int, not str"),
    (lambda d: d.set_trigger_mode(trevok.IntegrationMode.SYNCHRONISED),
     "mode must be an int or TriggerMode, not IntegrationMode"),
    (lambda d: d.set_sync_out_mode(trevok.TriggerMode.EXTERNAL), "mode must be an int or OutPortMode, not TriggerMode"),
    (lambda d: d.set_internal_trigger_frequency("10"), "frequency must be a float or an int, not str"),
    (lambda d: d.set_internal_trigger_frequency(False), "frequency must be a float or an int, not bool"),
    (lambda d: d.set_internal_trigger_frequency(1j), "frequency must be a float or an int, not complex"),
    (lambda d: d.initialise_single_device(2, keep_scans=1), "keep_scans must be a bool, not int"),
    (lambda d: d.initialise_single_device(2, reverse="yes"), "reverse must be a bool, not str"),
    (lambda d: d.initialise_script(42), "path must be a str, bytes or os.PathLike, not int"),
    (lambda d: d.write_scans_to_file(0, None), "path must be a str, bytes or os.PathLike, not NoneType"),
    (lambda d: trevok.set_usb_parameters(2, "x", 3), "transfer_size must be an int, not str"),
]


@pytest.mark.parametrize("call, message", WRONG_TYPES)
def test_wrong_types_raise_type_error(document, call, message):
    with pytest.raises(TypeError) as caught:
        call(document)
    assert str(caught.value) == message


@pytest.mark.parametrize(
    "call, error, message",
    [
        (lambda d: d.set_scan_count(2**31), OverflowError, "count 2147483648 is outside the library's int range"),
        (lambda d: d.result(-(2**31) - 1), OverflowError, "calculation -2147483649 is outside"),
        (lambda d: d.initialise_script("a\0b.xml"), ValueError, "path contains a NUL character"),
    ],
)
def test_values_the_library_cannot_take_fail_before_it(document, call, error, message):
    with pytest.raises(error, match=message):
        call(document)


@pytest.mark.parametrize(
    "value",
    [5, np.int16(5), np.uint64(5), trevok.TriggerMode.EXTERNAL],
    ids=["int", "numpy int16", "numpy uint64", "an IntEnum"],
)
def test_integer_types_reach_the_library(document, value):
    # The library's own answer shows the value got through the checks.
    with pytest.raises(trevok.Error, match="^Not initialised.$"):
        document.set_scan_count(value)


@pytest.mark.parametrize("path", ["missing.xml", b"missing.xml", pathlib.Path("missing.xml")])
def test_path_types_reach_the_library(document, path):
    with pytest.raises(trevok.Error, match="^Unable to find script file.$"):
        document.initialise_script(path)


def test_floats_and_ints_set_the_trigger_frequency(document):
    for value in (10, 10.5, np.float32(10.5)):
        with pytest.raises(trevok.Error, match="^Not initialised.$"):
            document.set_internal_trigger_frequency(value)
