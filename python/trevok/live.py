"""A live view of a stream: ``python3 -m trevok live --script FILE``.

A pyqtgraph (PyQt5) window with one plot per calculation of the script,
redrawn with the latest scan set at the display's pace (the stream's
latest-set policy: sets the window has no time to draw are skipped, not
computed, and counted). The title line shows the scan rate and the sets
skipped; depth profiles are drawn over their first half, in dB when the
"dB" box is ticked (``--db`` ticks it at the start). Ctrl-C or closing the
window stops the instruments.

``--screenshot FILE.png --frames N`` draws N sets, saves the window and
exits: for tests under ``xvfb-run``.
"""

from __future__ import annotations

import signal
import sys
import time
from dataclasses import dataclass
from typing import Optional, Sequence

import numpy as np

# PyQt5 first: pyqtgraph then draws with it rather than another binding it finds.
from PyQt5 import QtCore, QtWidgets  # noqa: I001
import pyqtgraph

from ._document import Document
from ._stream import Stream, StreamBlock
from .plot import Series, decibels, named_series
from .script import given_wavelength_range, read_calculations

# How often the window looks for the latest set, in milliseconds: about a display's refresh.
FRAME_MS = 16


@dataclass
class LiveOptions:
    script: str
    db: bool = False
    integration_mode: Optional[int] = None
    screenshot: Optional[str] = None
    frames: int = 0


class _Rate:
    """Scans per second over the last second, from the sets' numbers and host times."""

    def __init__(self) -> None:
        self._marks: list[tuple[float, int]] = []

    def add(self, time_s: float, index: int) -> float:
        self._marks.append((time_s, index))
        while len(self._marks) > 2 and time_s - self._marks[0][0] > 1.0:
            self._marks.pop(0)
        (t0, i0), (t1, i1) = self._marks[0], self._marks[-1]
        return (i1 - i0) / (t1 - t0) if t1 > t0 else 0.0


def _shown(series: Series, db: bool) -> tuple[np.ndarray, np.ndarray]:
    """What a plot draws of a set: a depth profile's first half, in dB when asked."""
    x, values = series.x_values, series.values
    if series.depth_profile:
        half = (len(values) + 1) // 2
        x, values = x[:half], values[:half]
        return x, decibels(values) if db else np.abs(values)
    return x, np.abs(values) if np.iscomplexobj(values) else values


class LiveWindow:
    """The window: its plots, the dB box and the status line; fed from a stream by a timer."""

    def __init__(self, stream: Stream, names: Sequence[str], calculations, wavelength_range, options: LiveOptions):
        self._stream = stream
        self._names = list(names)
        self._calculations = calculations
        self._wavelength_range = wavelength_range
        self._options = options
        self._rate = _Rate()
        self._skipped = 0
        self._drawn = 0

        self.widget = QtWidgets.QWidget()
        self.widget.setWindowTitle("trevok live: " + options.script)
        layout = QtWidgets.QVBoxLayout(self.widget)
        bar = QtWidgets.QHBoxLayout()
        self._status = QtWidgets.QLabel("waiting for the first scan set")
        self._db = QtWidgets.QCheckBox("dB")
        self._db.setChecked(options.db)
        bar.addWidget(self._status, 1)
        bar.addWidget(self._db)
        layout.addLayout(bar)
        plots = pyqtgraph.GraphicsLayoutWidget()
        layout.addWidget(plots, 1)
        self._curves = []
        self._plots = []
        for row, name in enumerate(self._names):
            plot = plots.addPlot(row=row, col=0, title=name)
            plot.showGrid(x=True, y=True, alpha=0.3)
            self._plots.append(plot)
            self._curves.append(plot.plot(pen=pyqtgraph.mkPen("y", width=2)))
        self.widget.resize(900, 300 * max(1, len(self._names)))

        self._timer = QtCore.QTimer()
        self._timer.timeout.connect(self._frame)
        self._timer.start(FRAME_MS)

    def _frame(self) -> None:
        block: Optional[StreamBlock] = self._stream.take(timeout=0)
        if block is None:
            return
        last = len(block) - 1
        self._skipped += block.skipped
        rate = self._rate.add(float(block.host_time_s[last]), int(block.index[last]))
        series = named_series([values[last] for values in block.results], self._names, self._calculations,
                              self._wavelength_range)
        db = self._db.isChecked()
        for one, curve, plot in zip(series, self._curves, self._plots):
            x, y = _shown(one, db)
            curve.setData(x, y)
            plot.setLabel("bottom", one.x_label)
            plot.setLabel("left", "dB" if one.depth_profile and db else one.unit)
        self._status.setText(f"{rate:,.0f} scans/s    set {int(block.index[last])}    "
                             f"skipped {self._skipped:,}")
        self._drawn += 1
        if self._options.frames and self._drawn >= self._options.frames:
            if self._options.screenshot:
                self.widget.grab().save(self._options.screenshot)
            QtWidgets.QApplication.instance().quit()


def run(options: LiveOptions, document: Document) -> int:
    """Shows the window until it is closed, Ctrl-C, or the frames asked for were drawn."""
    application = QtWidgets.QApplication.instance() or QtWidgets.QApplication(sys.argv[:1])
    calculations = read_calculations(options.script)
    wavelength_range = given_wavelength_range(options.script)
    names = [document.calculation_name(index) for index in range(document.calculation_count())]
    interrupted = []

    def interrupt(number, frame) -> None:
        interrupted.append(number)
        application.quit()

    previous = signal.signal(signal.SIGINT, interrupt)
    # Python runs its signal handlers between bytecodes: a timer lets it in while Qt waits.
    wake = QtCore.QTimer()
    wake.timeout.connect(lambda: None)
    wake.start(100)
    try:
        with document.stream(every=False, block=1) as stream:
            window = LiveWindow(stream, names, calculations, wavelength_range, options)
            window.widget.show()
            application.exec_()
            window._timer.stop()
    finally:
        signal.signal(signal.SIGINT, previous)
    if interrupted:
        raise KeyboardInterrupt
    return 0
