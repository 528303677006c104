"""Plots of results with matplotlib, drawn by the Agg backend (no display).

One panel per calculation, titled with its name: a real result as one line
over pixels (or depth bins), a complex result as its magnitude and its phase.

    series = trevok.plot.document_series(document, trevok.script.read_calculations("setup.xml"))
    trevok.plot.save_png(trevok.plot.results_figure(series), "results.png")
"""

from __future__ import annotations

import os
from dataclasses import dataclass
from typing import Sequence, Union

import numpy as np
import numpy.typing as npt
from matplotlib.backends.backend_agg import FigureCanvasAgg
from matplotlib.figure import Figure

from ._document import Document
from ._results import all_complex_results, calculation_names
from .script import Calculation

__all__ = ["Series", "document_series", "named_series", "results_figure", "save_png"]

PathArgument = Union[str, "os.PathLike[str]"]

PANEL_HEIGHT_INCHES = 2.6


@dataclass(frozen=True)
class Series:
    """The values of one calculation, with its name and what its points are."""

    name: str
    values: npt.NDArray[np.float64] | npt.NDArray[np.complex128]
    x_label: str = "pixel"

    @property
    def is_complex(self) -> bool:
        return bool(np.iscomplexobj(self.values) and np.any(self.values.imag != 0))


def document_series(document: Document, calculations: Sequence[Calculation] = ()) -> list[Series]:
    """Every result of the document's last run, named as the document names its calculations.

    The library does not say which results lie over the depth bins of an
    inverse FFT; the script's ``calculations``, where given, do.
    """
    x_labels = [calculation.axis_label for calculation in calculations]
    return named_series(all_complex_results(document), calculation_names(document), x_labels)


def named_series(results: Sequence[np.ndarray], names: Sequence[str], x_labels: Sequence[str] = ()) -> list[Series]:
    """Results by index with their names, over the x labels given ("pixel" beyond them)."""
    x_labels = list(x_labels) + ["pixel"] * (len(results) - len(x_labels))
    return [Series(name, values, x_label) for name, values, x_label in zip(names, results, x_labels)]


def _draw_real(panel, series: Series) -> None:
    axes = panel.subplots()
    axes.set_title(series.name)
    axes.plot(np.real(series.values))
    axes.set_xlabel(series.x_label)
    axes.set_ylabel("value")


def _draw_complex(panel, series: Series) -> None:
    magnitude, phase = panel.subplots(2, 1, sharex=True)
    magnitude.set_title(series.name)
    magnitude.plot(np.abs(series.values))
    magnitude.set_ylabel("magnitude")
    phase.plot(np.angle(series.values))
    phase.set_ylabel("phase (rad)")
    phase.set_xlabel(series.x_label)


def results_figure(series: Sequence[Series]) -> Figure:
    """A figure with one panel (a subfigure, ``figure.subfigs``) per series,
    titled with the series' name."""
    if not series:
        raise ValueError("no results to plot")
    rows = sum(2 if s.is_complex else 1 for s in series)
    figure = Figure(figsize=(8, PANEL_HEIGHT_INCHES * rows), layout="constrained")
    FigureCanvasAgg(figure)
    panels = figure.subfigures(len(series), 1, squeeze=False, height_ratios=[2 if s.is_complex else 1 for s in series])
    for panel, one in zip(panels[:, 0], series):
        (_draw_complex if one.is_complex else _draw_real)(panel, one)
    return figure


def save_png(figure: Figure, path: PathArgument) -> None:
    """Writes the figure as PNG under a temporary name and renames it, so a
    failure leaves no half-written file under the final name."""
    path = os.fspath(path)
    temporary = path + ".tmp"
    try:
        with open(temporary, "wb") as out:
            figure.savefig(out, format="png")
        os.replace(temporary, path)
    except BaseException:
        try:
            os.unlink(temporary)
        except OSError:
            pass
        raise
