"""Every failure of the library arrives as trevok.Error with its code, the
library's own description and the source position that raised it."""

from __future__ import annotations

import pickle

import pytest

import benches
import trevok
from trevok import ErrorCode

NOT_INITIALISED = "Not initialised."
INDEX = "Calculation index out of range."


@pytest.fixture
def fresh():
    with trevok.Document() as document:
        yield document


@pytest.fixture
def initialised(write_script):
    """The ramp camera and the unit, channel 1 only, initialised; no run yet."""
    script = write_script(
        f'<camera serial="{benches.RAMP_CAMERA}" number="1" master="1"/>\n'
        f'<pd serial="{benches.PD_UNIT}" number="1" ch1="1"/>\n'
        '<calculation name="spectrum"><measurement camera="1"/></calculation>\n'
    )
    with trevok.Document() as document:
        document.initialise_script(script)
        yield document


@pytest.fixture
def measured(initialised):
    initialised.set_scan_count(2)
    initialised.run()
    return initialised


@pytest.fixture
def waiting_for_triggers(initialised):
    """External triggers that never come, and a short time-out."""
    initialised.set_trigger_mode(trevok.TriggerMode.EXTERNAL)
    initialised.set_timeout(200)
    return initialised


CASES = [
    # state, call, code, description
    ("fresh", lambda d: d.result(0), ErrorCode.NOT_INITIALISED, NOT_INITIALISED),
    ("fresh", lambda d: d.run(), ErrorCode.NOT_INITIALISED, NOT_INITIALISED),
    ("fresh", lambda d: d.set_scan_count(5), ErrorCode.NOT_INITIALISED, NOT_INITIALISED),
    ("fresh", lambda d: d.pd_reference(1, 1), ErrorCode.NOT_INITIALISED, NOT_INITIALISED),
    ("fresh", lambda d: d.calculation_count(), ErrorCode.NOT_INITIALISED, NOT_INITIALISED),
    ("fresh", lambda d: d.calculation_name(-1), ErrorCode.NOT_INITIALISED, NOT_INITIALISED),
    ("fresh", lambda d: d.initialise_single_device(7), ErrorCode.DEVICE_TYPE_UNSUPPORTED,
     "Supported devices types are: 1 (Trevok-I), 2 (Trevok-S)"),
    ("initialised", lambda d: d.result(0), ErrorCode.NO_MEASUREMENT_DATA,
     "Measurement was not run. No data is available."),
    ("initialised", lambda d: d.set_scan_count(0), ErrorCode.SCAN_COUNT_OUT_OF_RANGE,
     "Scan count must be in the range [1 .. 60000]."),
    ("initialised", lambda d: d.set_scan_count(60001), ErrorCode.SCAN_COUNT_OUT_OF_RANGE,
     "Scan count must be in the range [1 .. 60000]."),
    ("initialised", lambda d: d.set_trigger_delay(-1), ErrorCode.TRIGGER_DELAY_OUT_OF_RANGE,
     "Trigger delay must be in the range [0 .. 100000] us."),
    ("initialised", lambda d: d.set_trigger_mode(3), ErrorCode.TRIGGER_MODE_INVALID, "Invalid trigger mode value."),
    ("initialised", lambda d: d.set_integration_mode(2), ErrorCode.INTEGRATION_MODE_INVALID,
     "Invalid integration mode value."),
    ("initialised", lambda d: d.set_hardware_averaging(9), ErrorCode.HARDWARE_AVERAGING_OUT_OF_RANGE,
     "HW averaging must be in the range [0 .. 8]."),
    ("initialised", lambda d: d.set_integration_time(1), ErrorCode.INTEGRATION_TIME_OUT_OF_RANGE,
     "Integration time must be in the range [2 .. 5000] us."),
    ("initialised", lambda d: d.set_internal_trigger_frequency(float("nan")),
     ErrorCode.TRIGGER_FREQUENCY_OUT_OF_RANGE, "Internal trigger frequency must be in the range [0 .. 0] us."),
    ("initialised", lambda d: d.set_sync_out_mode(9), ErrorCode.SYNC_OUT_MODE_INVALID, "Invalid Sync out mode value."),
    ("initialised", lambda d: d.set_aux_out_mode(9), ErrorCode.AUX_OUT_MODE_INVALID, "Invalid Aux out mode value."),
    ("initialised", lambda d: d.set_out_cycle_count(5), ErrorCode.CYCLE_COUNTING_UNSUPPORTED,
     "Cycle counting not supported."),
    ("initialised", lambda d: d.set_scan_clock_speed(5), ErrorCode.SCAN_CLOCK_SPEED_INVALID,
     "Invalid clock speed value."),
    ("initialised", lambda d: d.write_scans_to_file(1, "dump.bin"), ErrorCode.INDEX_OUT_OF_RANGE, INDEX),
    ("initialised", lambda d: d.calculation_name(1), ErrorCode.INDEX_OUT_OF_RANGE, INDEX),
    ("initialised", lambda d: d.calculation_name(-1), ErrorCode.INDEX_OUT_OF_RANGE, INDEX),
    ("initialised", lambda d: d.pd_values(2, 1), ErrorCode.PD_NOT_AVAILABLE, "PD not found."),
    ("initialised", lambda d: d.pd_values(1, 3), ErrorCode.PD_CHANNEL_INVALID, "Invalid PD channel."),
    ("initialised", lambda d: d.pd_reference(1, 2), ErrorCode.PD_NOT_AVAILABLE, "Requested PD channel not enabled."),
    ("measured", lambda d: d.result(1), ErrorCode.INDEX_OUT_OF_RANGE, INDEX),
    ("measured", lambda d: d.complex_result(-1), ErrorCode.INDEX_OUT_OF_RANGE, INDEX),
    ("measured", lambda d: d.all_scans(0), ErrorCode.INDEX_OUT_OF_RANGE,
     'No scans stored. Enable "keepscans" in the script file.'),
    ("measured", lambda d: d.scan(0, 0), ErrorCode.INDEX_OUT_OF_RANGE,
     'No scans stored. Enable "keepscans" in the script file.'),
    ("waiting_for_triggers", lambda d: d.run(), ErrorCode.MEASUREMENT_FAILED,
     "Measurement encountered a time-out (waited longer than 200 ms)."),
    ("waiting_for_triggers", lambda d: d.capture_background(3), ErrorCode.BACKGROUND_CAPTURE_FAILED,
     "Background capture encountered a time-out (waited longer than 200 ms)."),
]


@pytest.mark.parametrize("state, call, code, description", CASES)
def test_library_failures_carry_code_description_and_source(request, state, call, code, description):
    document = request.getfixturevalue(state)
    with pytest.raises(trevok.Error) as caught:
        call(document)
    error = caught.value
    assert error.code is code
    assert error.description == description
    assert str(error) == description
    assert error.source_file.endswith("TrevokLibDocument.cpp")
    assert error.line > 0


@pytest.mark.parametrize(
    "text, code, description",
    [
        (None, ErrorCode.SCRIPT_LOAD_FAILED, "Unable to find script file."),
        ("<config><camera", ErrorCode.SCRIPT_LOAD_FAILED, "Premature end of document.(1)"),
        (
            benches.script_text(benches.single_camera_body("KWBP012019999")),
            ErrorCode.DEVICE_OPEN_FAILED,
            "Camera KWBP012019999 was not found or is already in use.",
        ),
    ],
    ids=["missing", "malformed", "unknown camera"],
)
def test_initialisation_failures(fresh, tmp_path, text, code, description):
    path = tmp_path / "script.xml"
    if text is not None:
        path.write_text(text)
    with pytest.raises(trevok.Error) as caught:
        fresh.initialise_script(path)
    assert (caught.value.code, caught.value.description) == (code, description)
    # A failed initialisation leaves the document closed, not half open.
    with pytest.raises(trevok.Error, match="^Not initialised.$"):
        fresh.set_scan_count(1)


def test_context_manager_closes_on_an_exception_and_releases_the_devices(write_script):
    script = write_script(benches.single_camera_body(benches.RAMP_CAMERA))
    with pytest.raises(KeyError):
        with trevok.Document() as document:
            document.initialise_script(script)
            raise KeyError("host failure")
    with pytest.raises(trevok.Error) as caught:
        document.set_scan_count(1)
    assert caught.value.code is ErrorCode.NOT_INITIALISED
    # The camera is free for another document while the first still exists.
    with trevok.Document() as other:
        other.initialise_script(script)
    # And the closed document can be initialised again.
    document.initialise_script(script)
    document.close()


def test_a_camera_in_use_by_another_document_cannot_be_opened(write_script):
    script = write_script(benches.single_camera_body(benches.RAMP_CAMERA))
    with trevok.Document() as first, trevok.Document() as second:
        first.initialise_script(script)
        with pytest.raises(trevok.Error) as caught:
            second.initialise_script(script)
    assert caught.value.code is ErrorCode.DEVICE_OPEN_FAILED
    assert caught.value.description == f"Camera {benches.RAMP_CAMERA} was not found or is already in use."


def test_reset_closes_every_document(write_script):
    with trevok.Document() as document:
        document.initialise_script(write_script(benches.single_camera_body(benches.RAMP_CAMERA)))
        trevok.reset_all_devices()
        with pytest.raises(trevok.Error) as caught:
            document.run()
        assert caught.value.code is ErrorCode.NOT_INITIALISED


def test_error_survives_pickling():
    error = trevok.Error(14, "Measurement failed.", "src/api/TrevokLibDocument.cpp", 290)
    copy = pickle.loads(pickle.dumps(error))
    assert (copy.code, copy.description, copy.source_file, copy.line) == (
        ErrorCode.MEASUREMENT_FAILED,
        "Measurement failed.",
        "src/api/TrevokLibDocument.cpp",
        290,
    )


def test_an_unknown_code_stays_a_plain_int():
    assert trevok.Error(99, "new").code == 99


@pytest.mark.parametrize(
    "error, text",
    [
        (trevok.Error(14, "Measurement failed.", "src/api/TrevokLibDocument.cpp", 290),
         "trevok.Error(MEASUREMENT_FAILED (14): 'Measurement failed.', src/api/TrevokLibDocument.cpp:290)"),
        (trevok.Error(17, "PD not found."), "trevok.Error(PD_NOT_AVAILABLE (17): 'PD not found.')"),
        (trevok.Error(99, "new"), "trevok.Error(99: 'new')"),
    ],
)
def test_repr_names_the_code(error, text):
    assert repr(error) == text
    # As a collection of errors shows them.
    assert repr([error]) == f"[{text}]"
