"""The library's enumerations as ``enum.IntEnum``.

Naming rule: the C++ enumerator is split into words (at capitals, keeping a
run of capitals such as ``PD`` whole, and before digits); the leading words
it shares with its enumeration's name are dropped, and the rest is joined in
capitals with underscores. When what remains would start with a digit, the
last dropped word stays. So ``TriggerExternalWait`` is
``TriggerMode.EXTERNAL_WAIT``, ``PDNotAvailable`` is
``ErrorCode.PD_NOT_AVAILABLE``, ``OutPortMode3`` is ``OutPortMode.MODE_3``
and ``Resolution0`` is ``Resolution.RESOLUTION_0``.
"""

import enum

__all__ = [
    "HardwareAveraging",
    "InstrumentKind",
    "IntegrationMode",
    "OutPortMode",
    "Resolution",
    "ScanClockSpeed",
    "SingleDeviceType",
    "StreamPolicy",
    "TriggerMode",
]


class SingleDeviceType(enum.IntEnum):
    """Built-in single-camera set-ups for ``Document.initialise_single_device``."""

    TYPE_0 = 0
    TREVOK_I = 1
    TREVOK_S = 2
    TYPE_3 = 3
    TYPE_4 = 4
    TYPE_5 = 5
    TYPE_6 = 6


class OutPortMode(enum.IntEnum):
    """Sync-out and aux-out port behaviour, passed to the camera firmware."""

    MODE_0 = 0
    MODE_1 = 1
    MODE_2 = 2
    MODE_3 = 3
    MODE_4 = 4
    MODE_5 = 5


class HardwareAveraging(enum.IntEnum):
    """Scans averaged in the camera; any count from 0 to the device maximum is valid."""

    NONE = 0


class InstrumentKind(enum.IntEnum):
    """What an instrument is, by the model in its serial number."""

    UNKNOWN = 0
    CAMERA = 1
    PHOTODIODE_UNIT = 2


class IntegrationMode(enum.IntEnum):
    """Free-running cameras, or cameras and photodiode units on one sync line."""

    FREE = 0
    SYNCHRONISED = 1


class Resolution(enum.IntEnum):
    """Sensor resolution; values above 2 all select the highest, 3."""

    RESOLUTION_0 = 0
    RESOLUTION_1 = 1
    RESOLUTION_2 = 2
    RESOLUTION_3 = 3


class ScanClockSpeed(enum.IntEnum):
    """The camera's scan clock."""

    LOW = 0
    HIGH = 1


class TriggerMode(enum.IntEnum):
    """Where scans are triggered; in ``EXTERNAL_WAIT`` a run waits for triggers without a time limit."""

    INTERNAL = 0
    EXTERNAL = 1
    EXTERNAL_WAIT = 2


class StreamPolicy(enum.IntEnum):
    """Which scan sets a stream hands over (``Document.stream``'s ``every``)."""

    EVERY_SET = 0
    LATEST_SET = 1


class StreamValueForm(enum.IntEnum):
    """The form of a stream's values (``Document.stream``'s ``complex``)."""

    COMPLEX_VALUES = 0
    REAL_PARTS = 1
