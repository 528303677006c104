"""trevok.list_instruments and trevok.describe_instrument on the session bench:
what trevok list and trevok info print, as dataclasses."""

from __future__ import annotations

import pytest

import benches
import trevok


def test_lists_every_instrument_of_the_bench_with_its_kind_and_firmware():
    listed = {instrument.serial_number: instrument for instrument in trevok.list_instruments()}
    assert set(listed) == {benches.RAMP_CAMERA, benches.FRINGE_CAMERA, *benches.PACED_CAMERAS, benches.PD_UNIT}
    ramp, fringe, unit = listed[benches.RAMP_CAMERA], listed[benches.FRINGE_CAMERA], listed[benches.PD_UNIT]
    assert (ramp.kind, ramp.model_type, ramp.firmware) == (trevok.InstrumentKind.CAMERA, 12, (1, 0))
    assert (fringe.chip, fringe.interfaces, fringe.firmware) == ("FT2232H", "A+B", (8, 0))
    assert (unit.kind, unit.model_type) == (trevok.InstrumentKind.PHOTODIODE_UNIT, 6)
    assert not any(instrument.in_use or instrument.problem for instrument in listed.values())


def test_describes_a_camera_with_its_sensor_and_setting_limits():
    details = trevok.describe_instrument(benches.FRINGE_CAMERA)
    assert details.instrument.serial_number == benches.FRINGE_CAMERA
    assert details.pixel_count == benches.FRINGE_PIXELS
    minimum, maximum = details.integration_time
    assert 0 < minimum < maximum
    assert details.trigger_modes == sorted(details.trigger_modes) and 0 in details.trigger_modes


def test_a_photodiode_unit_has_no_camera_limits():
    details = trevok.describe_instrument(benches.PD_UNIT)
    assert details.instrument.kind == trevok.InstrumentKind.PHOTODIODE_UNIT
    assert (details.pixel_count, details.trigger_modes) == (0, [])


@pytest.mark.parametrize(
    "serial, message",
    [("KWBP012010099", "^Instrument KWBP012010099 was not found.$"), ("nonsense", "is not the serial number")],
)
def test_an_unknown_instrument_raises(serial, message):
    with pytest.raises(trevok.Error, match=message) as raised:
        trevok.describe_instrument(serial)
    assert raised.value.code == trevok.ErrorCode.DEVICE_OPEN_FAILED


def test_the_serial_number_must_be_text():
    with pytest.raises(TypeError, match="serial_number must be str"):
        trevok.describe_instrument(12)
