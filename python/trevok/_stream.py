"""trevok.Stream: scan sets delivered as the instruments make them."""

from __future__ import annotations

from types import TracebackType
from typing import TYPE_CHECKING, Iterator, Optional, Union

import numpy as np
import numpy.typing as npt

from . import _arguments as arg

if TYPE_CHECKING:
    from ._document import Document, PathArgument

Calculation = Union[int, str]


class StreamBlock:
    """Consecutive scan sets of a stream, as numpy arrays with one row per set.

    ``block["Spectrum"]`` (or ``block[0]``) is the (sets, points) array of a
    calculation, by name or index as results are elsewhere: each row is that
    set's own value, as a run would add it to its mean (zeros where the set
    did not pass the calculation's gate, see ``counted``).
    """

    def __init__(self, names: list[str], taken: tuple) -> None:
        index, skipped, counter, host_time, counted, synchronised, pd_values, results = taken
        self.names = names
        #: Each set's number since the stream started (int64).
        self.index: npt.NDArray[np.int64] = index
        #: Sets the latest-set policy skipped right before each set (int64; 0 with every set).
        self.skipped_before: npt.NDArray[np.int64] = skipped
        #: The scan counter of each set's lowest-numbered camera (uint32).
        self.scan_counter: npt.NDArray[np.uint32] = counter
        #: Seconds from the stream's start to each set (float64).
        self.host_time_s: npt.NDArray[np.float64] = host_time
        #: (sets, calculations): whether each set passed each calculation's gate.
        self.counted: npt.NDArray[np.bool_] = counted
        #: (sets, channels): each enabled photodiode channel's synchronisation flag.
        self.pd_synchronised: npt.NDArray[np.bool_] = synchronised
        #: (sets, channels): what each enabled photodiode channel measured (0 where not synchronised).
        self.pd_values: npt.NDArray[np.float64] = pd_values
        #: One (sets, points) array per calculation index.
        self.results: list[npt.NDArray] = list(results)

    def __len__(self) -> int:
        return len(self.index)

    def __getitem__(self, calculation: Calculation) -> npt.NDArray:
        if isinstance(calculation, str):
            if calculation not in self.names:
                raise KeyError(f"no calculation is named {calculation!r}; the script names {self.names!r}")
            return self.results[self.names.index(calculation)]
        return self.results[arg.as_int("calculation", calculation)]

    @property
    def skipped(self) -> int:
        """Sets skipped before the sets of this block."""
        return int(self.skipped_before.sum())


class Stream:
    """An open-ended acquisition of a :class:`Document`: made by
    :meth:`Document.stream`, used as a context manager that starts the
    instruments on entry and stops them on leaving the block, also on an
    exception or Ctrl-C::

        with document.stream(every=True, block=256) as stream:
            for block in stream:
                spectra = block["Spectrum"]      # (sets, points)

    Iterating yields :class:`StreamBlock` objects of 1 to ``block`` sets: what
    is ready when the first set is. With ``every=True`` no set is ever
    dropped; a host that falls ``capacity`` sets behind ends the stream with
    :class:`trevok.Error` (``MEASUREMENT_FAILED``, "The host fell behind the
    stream: ..."). With ``every=False`` only the newest ``capacity`` sets wait
    and older ones are skipped, counted in ``StreamBlock.skipped_before``.
    The GIL is released while waiting. Ctrl-C on the main thread stops the
    instruments and raises ``KeyboardInterrupt``; an instrument failure or
    time-out raises :class:`trevok.Error`.
    """

    def __init__(self, document: Document, every: bool, block: int, capacity: int, complex_values: bool) -> None:
        self._document = document
        self._every = every
        self._block = block
        self._capacity = capacity
        self._complex = complex_values
        self._names: list[str] = []
        self._open = False

    def __enter__(self) -> Stream:
        native = self._document._native
        self._names = [native.calculation_name(index) for index in range(native.calculation_count())]
        native._start_stream(self._every, self._capacity, self._complex)
        self._open = True
        return self

    def __exit__(
        self,
        exc_type: type[BaseException] | None,
        exc: BaseException | None,
        traceback: TracebackType | None,
    ) -> None:
        self.stop()

    def stop(self) -> None:
        """Stops the instruments; the document is ready for the next run or stream."""
        if self._open:
            self._open = False
            self._document._native._stop_stream()

    def take(self, timeout: Optional[float] = None) -> Optional[StreamBlock]:
        """The next block, waiting up to ``timeout`` seconds for its first set
        (None: until one comes); None when the time passed without a set."""
        if not self._open:
            raise RuntimeError("the stream is not open: use it in a with block")
        milliseconds = -1 if timeout is None else max(0, int(arg.as_float("timeout", timeout) * 1000))
        block = StreamBlock(self._names, self._document._native._take_stream(self._block, milliseconds, self._complex))
        return block if len(block) else None

    def __iter__(self) -> Iterator[StreamBlock]:
        while self._open:
            block = self.take()
            if block is not None:
                yield block

    def record(
        self,
        path: PathArgument,
        *,
        seconds: Optional[float] = None,
        scans: Optional[int] = None,
        keep_on_error: bool = False,
    ) -> tuple[int, int]:
        """Writes the stream's sets to the HDF5 file ``path`` (docs/data-files.md)
        for ``seconds`` or until ``scans`` sets are written, then stops the
        stream. Returns (sets written, sets skipped).

        The file grows as ``path`` + ".tmp" and is renamed when complete.
        Ctrl-C keeps what was written under ``path`` and raises
        ``KeyboardInterrupt``; a failure of the stream raises
        :class:`trevok.Error` and leaves no file unless ``keep_on_error``.
        """
        if (seconds is None) == (scans is None):
            raise TypeError("give one of seconds and scans")
        if not self._open:
            raise RuntimeError("the stream is not open: use it in a with block")
        limit_seconds = 0.0 if seconds is None else arg.as_float("seconds", seconds)
        limit_scans = 0 if scans is None else arg.as_int("scans", scans)
        if seconds is not None and not limit_seconds > 0:
            raise ValueError("seconds must be above 0")
        if scans is not None and limit_scans < 1:
            raise ValueError("scans must be 1 or more")
        try:
            written = self._document._native._record_stream(
                arg.as_path("path", path), limit_seconds, limit_scans, bool(keep_on_error), self._every
            )
        finally:
            self.stop()
        return int(written[0]), int(written[1])
