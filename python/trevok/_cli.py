"""python3 -m trevok: the measure command of ``trevok measure``, with a plot,
and a plot of the results CSV it writes.

Output and exit statuses follow the C++ command: a library failure prints the
error code's name, number and description and exits with 1; a usage error
(or a file that cannot be written or read) exits with 2; Ctrl-C cancels the
measurement and exits with 130.
"""

from __future__ import annotations

import argparse
import contextlib
import dataclasses
import errno
import os
import re
import shutil
import signal
import stat
import sys
import threading
import time
from typing import Iterator, Sequence

import numpy as np

from . import _trevok
from ._arguments import INT32_MAX, INT32_MIN
from ._document import Document
from ._errors import Error, ErrorCode, library_name
from ._results import all_complex_results, calculation_names
from ._results_csv import CsvError, read_results_csv, result_columns, write_results_csv
from .script import given_wavelength_range, read_calculations, read_wavelength_range, wavelength_axis

PROGRAM = "python3 -m trevok"
# The exit status after Ctrl-C, as shells report 128 + SIGINT.
INTERRUPTED_STATUS = 130


def _duration(seconds: float) -> str:
    whole = round(seconds)
    if whole >= 3600:
        return f"{whole // 3600}:{whole // 60 % 60:02d}:{whole % 60:02d}"
    return f"{whole // 60}:{whole % 60:02d}"


def _terminal_columns() -> int:
    """The width of the terminal on standard error; COLUMNS when it reports none; 80 without either."""
    try:
        columns = os.get_terminal_size(sys.stderr.fileno()).columns
        if columns > 0:
            return columns
    except (OSError, ValueError):
        pass
    text = os.environ.get("COLUMNS", "")
    if re.fullmatch(r"\d+", text) and 0 < int(text) <= 10000:
        return int(text)
    return 80


def progress_line(label: str, done: int, asked: int, seconds: float, columns: int) -> str:
    """The line of ``trevok measure`` for a terminal of ``columns`` columns, at most columns - 1 long:
    narrower terminals lose the rate, then the time left, then the bar."""
    fraction = done / asked if asked > 0 else 0.0
    rate = done / seconds if seconds > 0 else 0.0
    counts = f"{done}/{asked} {int(fraction * 100):3d}%"
    left = f" {_duration((asked - done) / rate) if rate > 0 else '--:--'} left"
    room = max(columns - 1, 1)
    for tail in (f" {rate:.0f} scans/s{left}", left, ""):
        fixed = len(label) + 4 + len(counts) + len(tail)
        if fixed + _ProgressLine.NARROWEST > room:
            continue
        width = min(_ProgressLine.WIDEST, room - fixed)
        filled = int(fraction * width)
        return f"{label} [{'#' * filled}{'.' * (width - filled)}] {counts}{tail}"
    return f"{label} {counts}"[:room]


class _ProgressLine:
    """The progress of one stage on standard error, redrawn in place at most
    ten times a second, in the form of ``trevok measure``, fitted to the
    terminal's width at every redraw."""

    WIDEST = 30
    NARROWEST = 10

    def __init__(self, label: str) -> None:
        self._label = label
        self._start = time.monotonic()
        self._last_draw = 0.0
        self._state = (0, 0)
        self._drawn = False

    def __call__(self, done: int, asked: int) -> None:
        self._state = (done, asked)
        now = time.monotonic()
        if self._drawn and done < asked and now - self._last_draw < 0.1:
            return
        self._last_draw = now
        self._draw()

    def finish(self) -> None:
        if self._drawn:
            self._draw()
            sys.stderr.write("\n")
            sys.stderr.flush()
            self._drawn = False

    def _draw(self) -> None:
        done, asked = self._state
        line = progress_line(self._label, done, asked, time.monotonic() - self._start, _terminal_columns())
        sys.stderr.write(f"\r\033[K{line}")
        sys.stderr.flush()
        self._drawn = True


class _Progress:
    """The document's progress callback: draws the current stage's line."""

    def __init__(self, show: bool) -> None:
        self._show = show
        self._line: _ProgressLine | None = None

    @property
    def shown(self) -> bool:
        return self._show

    def __call__(self, done: int, asked: int) -> None:
        if self._line is not None:
            self._line(done, asked)

    @contextlib.contextmanager
    def stage(self, label: str) -> Iterator[None]:
        """Draws the line of one stage (when shown) and ends it, also on an exception."""
        self._line = _ProgressLine(label) if self._show else None
        try:
            yield
        finally:
            if self._line is not None:
                self._line.finish()
                self._line = None


class _InterruptWatcher:
    """Turns Ctrl-C (SIGINT) into a cancel of the measurement in progress, as
    ``trevok measure`` does: SIGINT is blocked in every thread (the library's
    start later and inherit it), and a thread of its own takes it with
    sigwait() and calls ``cancel_measurement``, which does not wait for the
    measuring call."""

    _STOP = signal.SIGUSR1  # wakes the thread when the watch ends

    def __init__(self) -> None:
        self.interrupted = False
        self.document: Document | None = None
        self._stopping = False
        self._signals = {signal.SIGINT, self._STOP}
        self._previous = signal.pthread_sigmask(signal.SIG_BLOCK, self._signals)
        self._thread = threading.Thread(target=self._wait, name="trevok-sigint", daemon=True)
        self._thread.start()

    def _wait(self) -> None:
        while True:
            received = signal.sigwait(self._signals)
            if received == self._STOP:
                if self._stopping:
                    return
                continue
            self.interrupted = True
            document = self.document
            if document is not None:
                document.cancel_measurement()

    def close(self) -> None:
        self._stopping = True
        signal.pthread_kill(self._thread.ident, self._STOP)
        self._thread.join()
        signal.pthread_sigmask(signal.SIG_SETMASK, self._previous)


class Interrupted(Exception):
    """Ctrl-C ended the command."""


class UsageError(Exception):
    """A mistake in the command line or a file the command cannot write."""


def _integer(text: str) -> int:
    if not re.fullmatch(r"\s*[+-]?\d+", text) or not INT32_MIN <= int(text) <= INT32_MAX:
        raise argparse.ArgumentTypeError(f"takes an integer, not '{text}'")
    return int(text)


def _unit_channel(text: str) -> tuple[int, int]:
    unit, colon, channel = text.partition(":")
    if not colon:
        raise argparse.ArgumentTypeError("takes UNIT:CHANNEL")
    return _integer(unit), _integer(channel)


def _calculation_file(text: str) -> tuple[str, str]:
    calculation, colon, file = text.partition(":")
    if not colon or not calculation or not file:
        raise argparse.ArgumentTypeError("takes CALC:FILE")
    return calculation, file


def _parser() -> argparse.ArgumentParser:
    parser = argparse.ArgumentParser(
        prog=PROGRAM, description="Runs the Trevok driver library from Python.", allow_abbrev=False
    )
    parser.add_argument("--version", action="version", version="Trevok driver library %d.%d" % _trevok.version())
    commands = parser.add_subparsers(dest="command", metavar="COMMAND", required=True)

    measure = commands.add_parser(
        "measure",
        allow_abbrev=False,
        help="initialise from a script and run a measurement",
        description="Initialises the library from the script, applies the options, captures a background of N "
        "scans if asked, runs one measurement and prints, per calculation, its name, point count and a summary, "
        "then the run's duration and scan rate.",
    )
    measure.add_argument("--script", metavar="FILE", required=True, help="the XML script")
    measure.add_argument(
        "--scans", metavar="N", type=_integer, help="scan sets in the run (1 to 60000; 0 keeps the default, 1)"
    )
    measure.add_argument("--background", metavar="N", type=_integer, help="capture a background of N scans first")
    measure.add_argument("--integration-time", metavar="US", type=_integer, help="integration time in microseconds")
    measure.add_argument(
        "--trigger-mode", metavar="M", type=_integer, help="0 internal, 1 external, 2 external without time-out"
    )
    measure.add_argument(
        "--integration-mode",
        metavar="M",
        type=_integer,
        help="0 free running, 1 synchronised (cameras and photodiode units on one sync line)",
    )
    measure.add_argument(
        "--pd",
        metavar="UNIT:CHANNEL",
        type=_unit_channel,
        action="append",
        default=[],
        help="print the values and reference of a photodiode channel",
    )
    measure.add_argument(
        "--dump",
        metavar="CALC:FILE",
        type=_calculation_file,
        action="append",
        default=[],
        help="write every scan of calculation CALC (index or name) to FILE",
    )
    measure.add_argument(
        "--out",
        metavar="FILE.csv|FILE.h5",
        help="write the results, one column per calculation (two, re and im, for a complex result); or, for "
        "FILE.h5 or FILE.hdf5, the run as an HDF5 file: results, kept scans and photodiode values at full "
        "precision, axes, instruments, settings and script",
    )
    measure.add_argument(
        "--axis", choices=["pixel", "wavelength"], help="start the CSV with a pixel or wavelength column"
    )
    measure.add_argument(
        "--plot",
        metavar="FILE.png|FILE.pdf|FILE.svg",
        help="plot the results, one panel per calculation, in the format the extension names",
    )
    measure.add_argument(
        "--plot-linear", action="store_true", help="plot depth profiles linear rather than in dB"
    )
    measure.add_argument(
        "--bench", metavar="FILE", help="run against the simulated bench FILE (as TREVOK_SIMULATION)"
    )
    measure.add_argument("--quiet", action="store_true", help="show no progress")

    live = commands.add_parser(
        "live",
        allow_abbrev=False,
        help="show the latest scan set of every calculation as it comes",
        description="Initialises the library from the script and opens a window that plots every calculation "
        "of the latest scan set at the display's pace, with the scan rate and the sets skipped. Needs "
        "pyqtgraph and PyQt5 (Debian: python3-pyqtgraph). Closing the window or Ctrl-C stops the instruments.",
    )
    live.add_argument("--script", metavar="FILE", required=True, help="the XML script")
    live.add_argument(
        "--integration-mode", metavar="M", type=_integer, help="0 free running, 1 synchronised"
    )
    live.add_argument("--db", action="store_true", help="draw depth profiles in dB from the start")
    live.add_argument(
        "--bench", metavar="FILE", help="run against the simulated bench FILE (as TREVOK_SIMULATION)"
    )
    live.add_argument("--screenshot", metavar="FILE.png", help="save the window after --frames sets and exit")
    live.add_argument("--frames", metavar="N", type=_integer, default=0, help="sets to draw before exiting")

    plot = commands.add_parser(
        "plot",
        allow_abbrev=False,
        help="plot a results CSV written by measure --out",
        description="Plots the columns of a results CSV, one panel per calculation.",
    )
    plot.add_argument("csv", metavar="RESULTS.csv", help="the results file")
    plot.add_argument(
        "-o",
        "--output",
        metavar="FILE.png|FILE.pdf|FILE.svg",
        required=True,
        help="the plot to write, in the format the extension names",
    )
    plot.add_argument(
        "--script",
        metavar="FILE",
        help="the script of the run: units, wavelengths and depth profiles (in dB) of its calculations",
    )
    plot.add_argument("--linear", action="store_true", help="plot depth profiles linear rather than in dB")
    return parser


def _calculation_index(calculation: str, names: Sequence[str]) -> int:
    if calculation in names:
        return list(names).index(calculation)
    if re.fullmatch(r"\+?\d+", calculation) and int(calculation) <= INT32_MAX:
        return int(calculation)
    raise UsageError(f"no calculation '{calculation}' in the script")


def _summary(name: str, values: np.ndarray) -> str:
    text = f"{name}: {len(values)} points"
    if len(values):
        # As std::minmax_element: the first smallest, the last largest.
        last_largest = len(values) - 1 - int(np.argmax(values[::-1]))
        # Summed in order, as the C++ command does, for the same last digit.
        mean = np.add.accumulate(values)[-1] / len(values)
        text += ", min %g, max %g at %d, mean %g" % (values.min(), values[last_largest], last_largest, mean)
    return text


def _pd_channel(document: Document, unit: int, channel: int) -> str:
    # A group that lacked its sample reads 0, so the zeros count the groups
    # the unit could not synchronise (or that saw no light).
    values = document.pd_values(unit, channel)
    zeros = int(np.count_nonzero(values == 0.0))
    reference = document.pd_reference(unit, channel)
    return f"PD {unit} channel {channel}: {len(values)} values, {zeros} zero, reference %g" % reference


def _write(path: str, write) -> None:
    try:
        write()
    except OSError as error:
        raise UsageError(f"cannot write '{path}': {error.strerror or error}") from None


def _check_plot_format(path: str) -> None:
    from . import plot  # matplotlib loads only when a plot is asked for

    try:
        plot.file_format(path)
    except ValueError as error:
        raise UsageError(str(error)) from None


def _plot(options: argparse.Namespace, names, results) -> None:
    from . import plot

    # The library names the calculations; only the script says which lie over
    # depth bins, what their unit is and where the wavelengths lie.
    series = plot.named_series(
        results, names, read_calculations(options.script), given_wavelength_range(options.script)
    )
    figure = plot.results_figure(series, linear=options.plot_linear)
    _write(options.plot, lambda: plot.save(figure, options.plot))


def _csv_results(names: Sequence[str], columns: Sequence[np.ndarray]) -> tuple[list[str], list[np.ndarray]]:
    """The results of a results CSV: a "NAME (re)" column followed by "NAME (im)" is the complex result NAME."""
    results: tuple[list[str], list[np.ndarray]] = ([], [])
    index = 0
    while index < len(names):
        name = names[index]
        if name.endswith(" (re)") and index + 1 < len(names) and names[index + 1] == name[:-5] + " (im)":
            real, imaginary = columns[index], columns[index + 1]
            points = min(len(real), len(imaginary))
            results[0].append(name[:-5])
            results[1].append(real[:points] + 1j * imaginary[:points])
            index += 2
        else:
            results[0].append(name)
            results[1].append(columns[index])
            index += 1
    return results


def _is_hdf5(path: str | None) -> bool:
    return path is not None and path.lower().endswith((".h5", ".hdf5")) and len(os.path.basename(path)) > 3


def _axis_column(axis: str, rows: int, results, script: str) -> np.ndarray:
    """The row index, or the wavelengths of the first calculation over pixels."""
    if axis == "pixel":
        return np.arange(rows, dtype=np.float64)
    low, high = read_wavelength_range(script)
    for calculation, values in zip(read_calculations(script), results):
        if not calculation.inverse_fft:
            return wavelength_axis(len(values), (low, high))
    raise UsageError("--axis wavelength needs a calculation over pixels")


@contextlib.contextmanager
def _context(text: str) -> Iterator[None]:
    """A library failure inside names ``text`` (the file, unit or option it is about) before its own description."""
    try:
        yield
    except Error as error:
        raise Error(int(error.code), f"{text}: {error.description}", error.source_file, error.line) from None


def _check_writable(path: str) -> None:
    """Fails unless ``path`` can be written as PATH.tmp in its folder and renamed, as the command writes."""

    def refuse(number: int) -> UsageError:
        return UsageError(f"cannot write '{path}': {os.strerror(number)}")

    if path == "":
        raise refuse(errno.ENOENT)
    if os.path.isdir(path):
        raise refuse(errno.EISDIR)
    folder = os.path.dirname(path) or "."
    try:
        mode = os.stat(folder).st_mode
    except OSError as error:
        raise refuse(error.errno or errno.ENOENT) from None
    if not stat.S_ISDIR(mode):
        raise refuse(errno.ENOTDIR)
    if not os.access(folder, os.W_OK | os.X_OK):
        raise refuse(errno.EACCES)


def _measure(options: argparse.Namespace) -> int:
    if options.out == "":
        raise UsageError("--out needs a file name")
    if options.axis is not None and (options.out is None or _is_hdf5(options.out)):
        raise UsageError("--axis adds a column to the CSV of --out FILE.csv")
    # Every file the command will write, before any instrument opens.
    if options.plot is not None:
        _check_plot_format(options.plot)
    for path in [options.out, *(file for _, file in options.dump), options.plot]:
        if path is not None:
            _check_writable(path)
    # Before the document, whose threads must not take the interrupt.
    interrupts = _InterruptWatcher()
    try:
        return _measure_watched(options, interrupts)
    except Error as error:
        if error.code == ErrorCode.MEASUREMENT_CANCELLED and interrupts.interrupted:
            raise Interrupted() from None
        raise
    finally:
        interrupts.close()


def _write_results(options: argparse.Namespace, document: Document, names, results) -> None:
    """--out: the HDF5 file of the open document, or the CSV."""
    if _is_hdf5(options.out):
        try:
            document.save(options.out)
        except OSError as error:
            raise UsageError(error.strerror or str(error)) from None
        return
    column_names, csv_columns = result_columns(names, results)
    if options.axis:
        rows = max((len(column) for column in csv_columns), default=0)
        column_names.insert(0, options.axis)
        csv_columns.insert(0, _axis_column(options.axis, rows, results, options.script))
    _write(options.out, lambda: write_results_csv(options.out, column_names, csv_columns))


def _measure_watched(options: argparse.Namespace, interrupts: _InterruptWatcher) -> int:
    if options.bench is not None:
        os.environ["TREVOK_SIMULATION"] = options.bench
    progress = _Progress(show=not options.quiet and sys.stderr.isatty())
    with Document() as document:
        interrupts.document = document
        if progress.shown:
            document.set_progress_callback(progress)
        with _context(options.script):
            document.initialise_script(options.script)
        names = calculation_names(document)

        # What the script lets be checked is checked before the run: a
        # finished measurement is not lost to a mistake found afterwards.
        if options.axis == "wavelength" and all(
            calculation.inverse_fft for calculation in read_calculations(options.script)[: len(names)]
        ):
            raise UsageError("--axis wavelength needs a calculation over pixels")
        dump_indexes = [_calculation_index(calculation, names) for calculation, _ in options.dump]
        for unit, channel in options.pd:
            with _context(f"PD unit {unit} channel {channel}"):
                document.pd_reference(unit, channel)

        settings = [
            ("--scans", options.scans or None, document.set_scan_count),
            ("--integration-time", options.integration_time, document.set_integration_time),
            ("--trigger-mode", options.trigger_mode, document.set_trigger_mode),
            ("--integration-mode", options.integration_mode, document.set_integration_mode),
        ]
        for option, value, setter in settings:
            # As the C++ command: --scans 0 and negative modes and times keep the defaults.
            if value is not None and (option == "--scans" or value >= 0):
                with _context(f"{option} {value}"):
                    setter(value)
        for (calculation, file), index in zip(options.dump, dump_indexes):
            with _context(f"--dump {calculation}:{file}"):
                document.write_scans_to_file(index, file)
        # An interrupt before a stage started has nothing to cancel yet.
        if options.background is not None and options.background >= 0:
            if interrupts.interrupted:
                raise Interrupted()
            with progress.stage("background"):
                document.capture_background(options.background)
            print(f"background: {options.background} scans")

        if interrupts.interrupted:
            raise Interrupted()
        start = time.monotonic()
        with progress.stage("run"):
            document.run()
        seconds = time.monotonic() - start

        results = all_complex_results(document)
        interrupts.document = None
        # Nothing is written once the user asked to stop.
        if interrupts.interrupted:
            raise Interrupted()
        # The results go to their files first, and are printed also when one
        # cannot be written: the measurement survives either way.
        failures: list[UsageError] = []
        for wanted, write in [
            (options.out, lambda: _write_results(options, document, names, results)),
            (options.plot, lambda: _plot(options, names, results)),
        ]:
            if wanted:
                try:
                    write()
                except UsageError as failure:
                    failures.append(failure)
        for name, values in zip(names, results):
            print(_summary(name, np.ascontiguousarray(values.real)))
        for unit, channel in options.pd:
            with _context(f"PD unit {unit} channel {channel}"):
                print(_pd_channel(document, unit, channel))
        scans = options.scans or 1
        print(f"run: {scans} scans in %g s, %g scans/s" % (seconds, scans / seconds if seconds > 0 else 0.0))
        if failures:
            raise failures[0]
    return 0


def _plot_csv(options: argparse.Namespace) -> int:
    _check_plot_format(options.output)
    try:
        names, columns = read_results_csv(options.csv)
    except CsvError as error:
        raise UsageError(str(error)) from None
    from . import plot

    # The names are the file's own; the script tells the unit of each result,
    # which are depth profiles and where the wavelengths lie.
    x, x_label = None, "pixel"
    if names and names[0] in ("pixel", "wavelength"):
        x, x_label = columns[0], names[0]
        names, columns = names[1:], columns[1:]
    names, results = _csv_results(names, columns)
    calculations = read_calculations(options.script) if options.script else []
    wavelengths = given_wavelength_range(options.script) if options.script and x is None else None
    series = plot.named_series(results, names, calculations, wavelengths)
    if x is not None:  # the file's own axis column is the x of the results over pixels
        series = [
            one if one.x_label == "depth bin" else dataclasses.replace(one, x_label=x_label, x=x[: len(one.values)])
            for one in series
        ]
    figure = plot.results_figure(series, linear=options.linear)
    _write(options.output, lambda: plot.save(figure, options.output))
    return 0


def _live(options: argparse.Namespace) -> int:
    try:
        from . import live
    except ImportError as error:
        raise UsageError(f"the live view needs pyqtgraph and PyQt5 ({error})") from None
    if options.screenshot is not None and options.frames < 1:
        raise UsageError("--screenshot needs --frames N")
    if options.screenshot is not None:
        _check_writable(options.screenshot)
    if options.bench is not None:
        os.environ["TREVOK_SIMULATION"] = options.bench
    with Document() as document:
        with _context(options.script):
            document.initialise_script(options.script)
        if options.integration_mode is not None and options.integration_mode >= 0:
            with _context(f"--integration-mode {options.integration_mode}"):
                document.set_integration_mode(options.integration_mode)
        try:
            return live.run(
                live.LiveOptions(options.script, options.db, options.integration_mode, options.screenshot,
                                 options.frames),
                document,
            )
        except KeyboardInterrupt:
            raise Interrupted() from None


def main(arguments: Sequence[str] | None = None) -> int:
    options = _parser().parse_args(arguments)
    try:
        if options.command == "live":
            return _live(options)
        return _measure(options) if options.command == "measure" else _plot_csv(options)
    except (UsageError, ValueError) as error:  # ValueError: a file name with a NUL
        print(f"trevok {options.command}: {error}", file=sys.stderr)
        return 2
    except Interrupted:
        print(f"trevok {options.command}: interrupted", file=sys.stderr)
        return INTERRUPTED_STATUS
    except Error as error:
        name = library_name(error.code) if isinstance(error.code, ErrorCode) else "Unknown"
        print(f"error {name} ({int(error.code)}): {error.description}", file=sys.stderr)
        return 1
