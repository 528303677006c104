"""Trevok driver library for Python: line-scan spectrometer cameras and
photodiode units over USB, with results as numpy arrays.

    import trevok

    with trevok.Document() as document:
        document.initialise_script("setup.xml")
        document.set_trigger_mode(trevok.TriggerMode.INTERNAL)
        document.set_scan_count(100)
        document.run()
        spectrum = document.result(0)          # float64 array
        depth = document.complex_result(1)     # complex128 array

:class:`Camera` measures one camera without a script of the program's own::

    with trevok.Camera.first() as camera:
        wavelengths, spectrum = camera.wavelengths(), camera.intensities(scans=10)

Failures raise :class:`Error`, whose ``code`` is an :class:`ErrorCode`.
Enumerations are ``enum.IntEnum``; their members are the library's C++ names
in capitals with underscores, without the leading words they share with the
enumeration's name (``TriggerExternalWait`` is ``TriggerMode.EXTERNAL_WAIT``).
Setting ``TREVOK_SIMULATION`` to a bench file, before the first document is
made, runs everything against the simulated bench.

``python3 -m trevok measure --help`` runs a measurement from the command line;
``trevok.plot`` draws results with matplotlib.
"""

from __future__ import annotations

from . import _arguments as _arg
from . import _trevok
from ._camera import Camera
from ._document import Document
from ._enums import (
    HardwareAveraging,
    InstrumentKind,
    IntegrationMode,
    OutPortMode,
    Resolution,
    ScanClockSpeed,
    SingleDeviceType,
    StreamPolicy,
    StreamValueForm,
    TriggerMode,
)
from ._errors import Error, ErrorCode
from ._instruments import Instrument, InstrumentDetails, describe_instrument, list_instruments
from ._stream import Stream, StreamBlock

__all__ = [
    "Camera",
    "Document",
    "Error",
    "ErrorCode",
    "HardwareAveraging",
    "Instrument",
    "InstrumentDetails",
    "InstrumentKind",
    "IntegrationMode",
    "OutPortMode",
    "Resolution",
    "ScanClockSpeed",
    "SingleDeviceType",
    "Stream",
    "StreamBlock",
    "StreamPolicy",
    "StreamValueForm",
    "TriggerMode",
    "describe_instrument",
    "list_instruments",
    "reset_all_devices",
    "reset_all_ports",
    "set_usb_parameters",
    "usb_parameters",
    "version",
]


def version() -> tuple[int, int]:
    """The library version as (major, minor), e.g. (9, 4)."""
    return _trevok.version()


def usb_parameters() -> tuple[int, int, int]:
    """The USB tuning values: (latency in ms, transfer size, block size in bytes)."""
    return _trevok.usb_parameters()


def set_usb_parameters(latency: int, transfer_size: int, block_size: int) -> None:
    """Sets the USB tuning values for this process; they apply to devices opened afterwards."""
    _trevok.set_usb_parameters(
        _arg.as_int("latency", latency),
        _arg.as_int("transfer_size", transfer_size),
        _arg.as_int("block_size", block_size),
    )


def reset_all_devices() -> None:
    """Closes every document of the process and resets every device on the bus.

    Waits for calls in progress on other threads to finish first.
    """
    _trevok.reset_all_devices()


def reset_all_ports() -> None:
    """Closes every document of the process and resets every USB port of the devices.

    Waits for calls in progress on other threads to finish first.
    """
    _trevok.reset_all_ports()
