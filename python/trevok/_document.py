"""trevok.Document: one measurement set-up."""

from __future__ import annotations

import os
from types import TracebackType
from typing import Callable, Optional, Union

import numpy as np
import numpy.typing as npt

from . import _arguments as arg
from ._enums import (
    HardwareAveraging,
    IntegrationMode,
    OutPortMode,
    Resolution,
    ScanClockSpeed,
    SingleDeviceType,
    StreamPolicy,
    TriggerMode,
)
from ._errors import Error, ErrorCode
from ._stream import Stream
from ._trevok import NativeDocument

PathArgument = Union[str, bytes, "os.PathLike[str]", "os.PathLike[bytes]"]
# A calculation by index (0 to count - 1) or by the name the script gives it.
Calculation = Union[int, str]


class Document:
    """One measurement set-up: initialised from a script (or for a single
    camera), it takes acquisition settings, runs measurements and hands back
    their results as numpy arrays.

    Use it as a context manager, which closes its devices on leaving the
    block, also on an exception::

        with trevok.Document() as document:
            document.initialise_script("setup.xml")
            document.set_scan_count(100)
            document.run()
            spectrum = document.result(0)

    Every failure of the library raises :class:`trevok.Error`. Wrong argument
    types raise ``TypeError`` before anything reaches the library.

    ``initialise_script``, ``initialise_single_device``, ``run`` and
    ``capture_background`` release the GIL while they work, so other Python
    threads run meanwhile; documents on different threads measure at once.
    Calls on one document from several threads wait for each other.

    Arrays are copies owned by numpy: they stay valid after the document
    measures again or closes.

    Results are taken by calculation index or by the calculation's name in
    the script: ``document.result("Spectrum")`` is ``document.result(0)``
    when the script's first calculation is named "Spectrum" (the first of
    several with that name).

    Ctrl-C (SIGINT) during ``run`` or ``capture_background`` on the main
    thread cancels the measurement at once, stops the instruments and raises
    what Python's SIGINT handler raises, ``KeyboardInterrupt`` by default
    (``trevok.Error`` with ``ErrorCode.MEASUREMENT_CANCELLED`` when a handler
    of the program's own raises nothing); the document stays initialised for
    the next run. Other signals' handlers run when the measurement returns.
    """

    def __init__(self) -> None:
        self._native = NativeDocument()

    def __enter__(self) -> Document:
        return self

    def __exit__(
        self,
        exc_type: type[BaseException] | None,
        exc: BaseException | None,
        traceback: TracebackType | None,
    ) -> None:
        self.close()

    def _calculation(self, calculation: Calculation) -> int:
        """The index of a calculation given by index or by name."""
        if not isinstance(calculation, str):
            try:
                return arg.as_int("calculation", calculation)
            except TypeError:
                raise TypeError(f"calculation must be an int or str, not {type(calculation).__name__}") from None
        names = [self._native.calculation_name(index) for index in range(self._native.calculation_count())]
        if calculation in names:
            return names.index(calculation)
        raise Error(
            ErrorCode.INDEX_OUT_OF_RANGE,
            f"No calculation is named {calculation!r}; the script names {', '.join(map(repr, names)) or 'none'}.",
        )

    # Set-up

    def initialise_script(self, path: PathArgument) -> None:
        """Opens and initialises the instruments and calculations of the XML script at ``path``.

        Closes what the document had open first.
        """
        self._native.initialise_script(arg.as_path("path", path))

    def initialise_single_device(
        self, type: SingleDeviceType | int, keep_scans: bool = False, reverse: bool = False
    ) -> None:
        """Initialises a built-in set-up of one camera with one calculation of its scans.

        ``keep_scans`` keeps every scan of a run for :meth:`scan` and
        :meth:`all_scans`; ``reverse`` reverses the pixel order.
        """
        self._native.initialise_single_device(
            arg.as_enum("type", type, SingleDeviceType),
            arg.as_flag("keep_scans", keep_scans),
            arg.as_flag("reverse", reverse),
        )

    def close(self) -> None:
        """Closes the instruments. The document may be initialised again."""
        self._native.close()

    def calculation_count(self) -> int:
        """The number of calculations of the set-up, the indices of the results being 0 to count - 1."""
        return self._native.calculation_count()

    def calculation_name(self, calculation: int) -> str:
        """The name of calculation ``calculation`` (an index): the script's ``name`` attribute, empty when it has none."""
        return self._native.calculation_name(arg.as_int("calculation", calculation))

    # Settings

    def set_hardware_averaging(self, averaging: HardwareAveraging | int) -> None:
        """Scans averaged in the camera, from 0 to the device maximum."""
        self._native.set_hardware_averaging(arg.as_enum("averaging", averaging, HardwareAveraging))

    def set_resolution(self, resolution: Resolution | int) -> None:
        """Sensor resolution, 0 to 3."""
        self._native.set_resolution(arg.as_enum("resolution", resolution, Resolution))

    def set_scan_count(self, count: int) -> None:
        """Scan sets in a run, 1 to 60000."""
        self._native.set_scan_count(arg.as_int("count", count))

    def set_trigger_mode(self, mode: TriggerMode | int) -> None:
        """Internal, external, or external without a time limit."""
        self._native.set_trigger_mode(arg.as_enum("mode", mode, TriggerMode))

    def set_integration_mode(self, mode: IntegrationMode | int) -> None:
        """Free running, or cameras and photodiode units on one sync line."""
        self._native.set_integration_mode(arg.as_enum("mode", mode, IntegrationMode))

    def set_sync_out_mode(self, mode: OutPortMode | int) -> None:
        """Behaviour of the cameras' sync-out port."""
        self._native.set_sync_out_mode(arg.as_enum("mode", mode, OutPortMode))

    def set_aux_out_mode(self, mode: OutPortMode | int) -> None:
        """Behaviour of the cameras' aux-out port."""
        self._native.set_aux_out_mode(arg.as_enum("mode", mode, OutPortMode))

    def set_out_cycle_count(self, count: int) -> None:
        """Cycle count of the out ports, where the cameras support cycle counting."""
        self._native.set_out_cycle_count(arg.as_int("count", count))

    def set_scan_clock_speed(self, speed: ScanClockSpeed | int) -> None:
        """Low or high scan clock."""
        self._native.set_scan_clock_speed(arg.as_enum("speed", speed, ScanClockSpeed))

    def set_trigger_delay(self, microseconds: int) -> None:
        """Delay after a trigger, 0 to 100000 microseconds."""
        self._native.set_trigger_delay(arg.as_int("microseconds", microseconds))

    def set_integration_time(self, microseconds: int) -> None:
        """Integration time in microseconds, within the cameras' range."""
        self._native.set_integration_time(arg.as_int("microseconds", microseconds))

    def set_internal_trigger_frequency(self, frequency: float) -> None:
        """Scans per second of the internal trigger, within the cameras' range."""
        self._native.set_internal_trigger_frequency(arg.as_float("frequency", frequency))

    def set_timeout(self, milliseconds: int) -> None:
        """How long a run or background capture waits for scans before it fails."""
        self._native.set_timeout(arg.as_int("milliseconds", milliseconds))

    def write_scans_to_file(self, calculation: Calculation, path: PathArgument) -> None:
        """Writes every scan of calculation ``calculation`` (an index or a name) to a scan dump file at ``path`` during runs.

        The dump file keeps 16 bits of the real part of each value: negative
        values and values above 65535 wrap around, fractions are cut off and
        imaginary parts are dropped. :meth:`save` keeps every value whole.
        """
        self._native.write_scans_to_file(self._calculation(calculation), arg.as_path("path", path))

    # Measuring

    def run(self) -> None:
        """Runs one measurement with the current settings. Ctrl-C ends it (see the class)."""
        self._native.run()

    def capture_background(self, scans: int) -> None:
        """Captures a background of ``scans`` scans, which later runs subtract where the script says so.

        Ctrl-C ends it as it ends :meth:`run`.
        """
        self._native.capture_background(arg.as_int("scans", scans))

    def stream(
        self,
        every: Union[bool, StreamPolicy] = True,
        block: int = 256,
        capacity: Optional[int] = None,
        complex: bool = False,
    ) -> "Stream":
        """An open-ended acquisition that delivers every scan set (see :class:`trevok.Stream`)::

            with document.stream(every=True, block=256) as stream:
                for block in stream:
                    ...

        ``every=True`` delivers every set and fails when the host falls
        ``capacity`` sets behind (default: 4 blocks, at least 1024);
        ``every=False`` (or ``StreamPolicy.LATEST_SET``) keeps the newest ``capacity`` sets (default: one
        block) and skips older ones, for display. ``complex=True`` gives
        complex128 arrays instead of the real parts. The instruments start
        when the block is entered, with the current settings but without an
        end, and stop when it is left.
        """
        if isinstance(every, StreamPolicy):
            every = every == StreamPolicy.EVERY_SET
        block = arg.as_int("block", block)
        if block < 1:
            raise ValueError("block must be 1 or more")
        if capacity is None:
            capacity = max(4 * block, 1024) if every else block
        return Stream(self, bool(every), block, arg.as_int("capacity", capacity), bool(complex))

    def cancel_measurement(self) -> None:
        """Ends the run or background capture in progress early; call it from another thread.

        The measuring call raises :class:`trevok.Error` with
        ``ErrorCode.MEASUREMENT_CANCELLED``; the document stays initialised
        for the next run. Without a run in progress it does nothing. It does
        not wait for the call in progress, as the other methods do.
        """
        self._native.cancel_measurement()

    def set_progress_callback(self, callback: Optional[Callable[[int, int], None]]) -> None:
        """Calls ``callback(scans_done, scans_asked)`` as later runs and background captures progress.

        It runs on the measuring thread. It may call ``cancel_measurement``;
        any other method of this document raises :class:`trevok.Error` with
        ``ErrorCode.CALLED_FROM_PROGRESS_CALLBACK``. An exception it raises
        cancels the run and comes out of ``run`` or ``capture_background``.
        ``None`` removes the callback.
        """
        if callback is not None and not callable(callback):
            raise TypeError(f"callback must be callable or None, not {type(callback).__name__}")
        self._native.set_progress_callback(callback)

    # Results

    def result(self, calculation: Calculation) -> npt.NDArray[np.float64]:
        """The result of calculation ``calculation`` (an index or a name) of the last run: float64, one value per point."""
        return self._native.result(self._calculation(calculation))

    def complex_result(self, calculation: Calculation) -> npt.NDArray[np.complex128]:
        """The result of calculation ``calculation`` as complex128, e.g. of an inverse FFT."""
        return self._native.complex_result(self._calculation(calculation))

    def scan(self, calculation: Calculation, scan: int) -> npt.NDArray[np.float64]:
        """Scan ``scan`` of calculation ``calculation``, kept when the script says ``keepscans``: float64."""
        return self._native.scan(self._calculation(calculation), arg.as_int("scan", scan))

    def complex_scan(self, calculation: Calculation, scan: int) -> npt.NDArray[np.complex128]:
        """Scan ``scan`` of calculation ``calculation`` as complex128."""
        return self._native.complex_scan(self._calculation(calculation), arg.as_int("scan", scan))

    def all_scans(self, calculation: Calculation) -> npt.NDArray[np.uint16]:
        """Every kept scan of calculation ``calculation``: uint16 of shape (scans, points).

        Keeps 16 bits of the real part of each value: -3849.8 comes back as
        61687 and 93374 as 27838; fractions and imaginary parts are lost. For
        full precision read :meth:`complex_scan` scan by scan, or :meth:`save`
        the run to an HDF5 file, whose ``scans`` datasets are float64 or
        complex128.
        """
        return self._native.all_scans(self._calculation(calculation))

    def scans_counted(self, calculation: Calculation) -> int:
        """How many scans of the last run calculation ``calculation`` counted: those its gate let
        through (all of them without a gate). :meth:`result` is their mean."""
        return self._native.scans_counted(self._calculation(calculation))

    def save(self, path: PathArgument) -> None:
        """Saves the last run to the HDF5 file ``path``, which h5py reads alone
        (docs/data-files.md): every result, kept scan and photodiode value at
        full precision (float64, or complex128 for complex values), the axes,
        the instruments with their firmware, the settings applied through this
        document, the script and the run's time.

        The file is written as ``path`` + ".tmp" and renamed when complete: a
        failure leaves no file under ``path`` and an older one as it was.
        Raises ``RuntimeError`` when no run has completed since the
        initialisation (also after a failed or cancelled run), ``OSError``
        when the file cannot be written. Holds the GIL while it writes.
        """
        self._native.save(arg.as_path("path", path))

    def pd_values(self, unit: int, channel: int) -> npt.NDArray[np.float64]:
        """The values of photodiode unit ``unit``, channel 1 or 2, one per scan of the last run (0: no sample)."""
        return self._native.pd_values(arg.as_int("unit", unit), arg.as_int("channel", channel))

    def pd_reference(self, unit: int, channel: int) -> float:
        """The reference value of photodiode unit ``unit``, channel 1 or 2."""
        return self._native.pd_reference(arg.as_int("unit", unit), arg.as_int("channel", channel))
