"""The instruments on the selected backend: ``list_instruments`` and
``describe_instrument``, as frozen dataclasses."""

from __future__ import annotations

import dataclasses
from typing import Optional

from . import _trevok
from ._enums import InstrumentKind

__all__ = ["Instrument", "InstrumentDetails", "describe_instrument", "list_instruments"]


@dataclasses.dataclass(frozen=True)
class Instrument:
    """An instrument as the listing finds it (``trevok list`` prints the same)."""

    serial_number: str
    kind: InstrumentKind
    model_type: int
    model_variant: int
    description: str
    chip: str  # "FT232R", "FT2232H", "FT232H", "FT-X", or "" when unknown
    interfaces: str  # "A", or "A+B" on an FT2232H
    location_id: int
    firmware: Optional[tuple[int, int]]  # (major, minor) from the bootloader; None when not read
    in_use: bool  # another program holds it; nothing was read from it
    problem: str  # why the firmware could not be read; "" otherwise

    @classmethod
    def _from_native(cls, values: dict) -> "Instrument":
        return cls(**{**values, "kind": InstrumentKind(values["kind"])})


@dataclasses.dataclass(frozen=True)
class InstrumentDetails:
    """One instrument and, for a camera, its sensor and the limits of its settings.

    Ranges are (minimum, maximum); lists are ascending. For a photodiode unit
    only ``instrument`` is filled.
    """

    instrument: Instrument
    pixel_count: int
    sensor_type: int  # 0 for models that report none
    sensor_name: str
    integration_time: tuple[int, int]  # microseconds
    hardware_averaging_maximum: int
    resolutions: list[int]
    trigger_modes: list[int]
    integration_modes: list[int]
    sync_out_modes: list[int]
    aux_out_modes: list[int]
    out_cycle_counting: bool
    scan_clock_speeds: list[int]
    internal_trigger_frequency: tuple[float, float]  # Hz; (0, 0) without such a setting
    binnings: list[int]


def list_instruments() -> list[Instrument]:
    """The instruments on the selected backend, in the order of the USB device list.

    Each that no program holds is opened for a moment to read its firmware
    version. Raises ``trevok.Error`` (DEVICE_OPEN_FAILED) when none is found
    and the backend cannot be had, naming the reason.
    """
    return [Instrument._from_native(values) for values in _trevok.list_instruments()]


def describe_instrument(serial_number: str) -> InstrumentDetails:
    """Describes one instrument; a serial number ending in XXXX takes the first of its model.

    A camera is opened as a measurement's initialisation opens it. Raises
    ``trevok.Error`` (DEVICE_OPEN_FAILED) when it is not found or is in use.
    """
    if not isinstance(serial_number, str):
        raise TypeError(f"serial_number must be str, not {type(serial_number).__name__}")
    values = _trevok.describe_instrument(serial_number)
    instrument = Instrument._from_native(values.pop("instrument"))
    return InstrumentDetails(instrument=instrument, **values)
