"""The library's error codes and the exception that carries them."""

from __future__ import annotations

import enum

__all__ = ["Error", "ErrorCode"]


class ErrorCode(enum.IntEnum):
    """What failed: the library's error codes, with their numbers."""

    NO_ERROR = 0
    NOT_INITIALISED = 1
    SCRIPT_LOAD_FAILED = 2
    DEVICE_OPEN_FAILED = 3
    DEVICE_INITIALISATION_FAILED = 4
    HARDWARE_AVERAGING_OUT_OF_RANGE = 6
    SCAN_COUNT_OUT_OF_RANGE = 7
    TRIGGER_MODE_INVALID = 8
    TRIGGER_DELAY_OUT_OF_RANGE = 9
    INTEGRATION_TIME_OUT_OF_RANGE = 10
    SCAN_CLOCK_SPEED_INVALID = 11
    SCRIPT_VALIDATION_FAILED = 12
    BACKGROUND_CAPTURE_FAILED = 13
    MEASUREMENT_FAILED = 14
    INDEX_OUT_OF_RANGE = 15
    DATA_POINT_COUNT_MISMATCH = 16
    PD_NOT_AVAILABLE = 17
    PD_CHANNEL_INVALID = 18
    TRIGGER_FREQUENCY_OUT_OF_RANGE = 20
    NO_MEASUREMENT_DATA = 21
    SINGLE_DEVICE_SCRIPT_FAILED = 22
    DEVICE_TYPE_UNSUPPORTED = 23
    SYNC_OUT_MODE_INVALID = 24
    INTEGRATION_MODE_INVALID = 25
    SCAN_CLOCK_SPEED_UNSUPPORTED = 26
    AUX_OUT_MODE_INVALID = 27
    CYCLE_COUNTING_UNSUPPORTED = 28
    CYCLE_COUNT_OUT_OF_RANGE = 29
    RESOLUTION_UNSUPPORTED = 30
    MEASUREMENT_CANCELLED = 31
    CALLED_FROM_PROGRESS_CALLBACK = 32


# Words that the library's own names keep in capitals.
_ACRONYMS = frozenset({"PD"})


def library_name(code: ErrorCode) -> str:
    """The C++ name of an error code, e.g. ``MeasurementFailed``."""
    return "".join(word if word in _ACRONYMS else word.capitalize() for word in code.name.split("_"))


class Error(Exception):
    """A failure reported by the library.

    Attributes:
        code: the :class:`ErrorCode` (a plain int for a code this package does not know).
        description: the library's description; also ``str(error)``.
        source_file: the library source file that raised it.
        line: the line in that file.
    """

    def __init__(self, code: int, description: str, source_file: str = "", line: int = 0) -> None:
        super().__init__(description)
        try:
            self.code: ErrorCode | int = ErrorCode(code)
        except ValueError:
            self.code = int(code)
        self.description = description
        self.source_file = source_file
        self.line = line

    def __str__(self) -> str:
        return self.description

    def __repr__(self) -> str:
        # The code by name and number, so that a log or a traceback of a
        # collection of errors shows what failed without str().
        code = f"{self.code.name} ({int(self.code)})" if isinstance(self.code, ErrorCode) else str(self.code)
        where = f", {self.source_file}:{self.line}" if self.source_file else ""
        return f"trevok.Error({code}: {self.description!r}{where})"

    def __reduce__(self):  # keeps every field through pickling
        return (type(self), (int(self.code), self.description, self.source_file, self.line))
