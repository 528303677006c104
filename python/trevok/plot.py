"""Plots of results with matplotlib, drawn by the Agg backend (no display).

One panel per calculation, titled with its name: a real result as one line,
a complex result as its magnitude and its phase. Values are labelled with
their unit where the script makes it known (camera scans are counts). Spectra
lie over pixels, or over wavelengths where the script's range is given; depth
profiles (inverse FFTs) are drawn in dB over the first half of their depth
bins, the second half being the mirror image of the first.

    series = trevok.plot.document_series(document, trevok.script.read_calculations("setup.xml"),
                                         trevok.script.read_wavelength_range("setup.xml"))
    trevok.plot.save(trevok.plot.results_figure(series), "results.pdf")
"""

from __future__ import annotations

import os
from dataclasses import dataclass
from typing import Optional, Sequence, Tuple, Union

import numpy as np
import numpy.typing as npt
from matplotlib.backends.backend_agg import FigureCanvasAgg
from matplotlib.figure import Figure

from ._document import Document
from ._results import all_complex_results, calculation_names
from .script import Calculation, wavelength_axis

__all__ = [
    "FORMATS",
    "Series",
    "decibels",
    "document_series",
    "file_format",
    "named_series",
    "results_figure",
    "save",
    "wavelength_axis",
]

PathArgument = Union[str, "os.PathLike[str]"]

PANEL_HEIGHT_INCHES = 2.6

# The file formats a plot is written in, by file extension.
FORMATS = ("png", "pdf", "svg")

# A depth profile's dB floor below its peak: keeps log10 of a zero finite
# without stretching the axis down to the smallest float.
DB_FLOOR_BELOW_PEAK = 1e-10


@dataclass(frozen=True)
class Series:
    """The values of one calculation, with its name and what its points are."""

    name: str
    values: npt.NDArray[np.float64] | npt.NDArray[np.complex128]
    x_label: str = "pixel"
    unit: str = "value"  # of the values; "value" where nothing is known of it
    x: Optional[npt.NDArray[np.float64]] = None  # the x of each point; its index where None
    depth_profile: bool = False  # an inverse FFT's amplitudes, drawn in dB over the first half

    @property
    def is_complex(self) -> bool:
        return bool(np.iscomplexobj(self.values) and np.any(self.values.imag != 0))

    @property
    def x_values(self) -> npt.NDArray[np.float64]:
        return np.arange(len(self.values), dtype=np.float64) if self.x is None else self.x


def file_format(path: PathArgument) -> str:
    """The format of a plot file, from its extension; ValueError for one not in FORMATS."""
    extension = os.path.splitext(os.fspath(path))[1].lower().lstrip(".")
    if extension not in FORMATS:
        supported = ", ".join("." + name for name in FORMATS)
        raise ValueError(f"cannot plot to '{os.fspath(path)}': the file name must end in {supported}")
    return extension


def decibels(values: np.ndarray) -> npt.NDArray[np.float64]:
    """20·log10 of the magnitudes, floored DB_FLOOR_BELOW_PEAK below the peak
    (at the smallest normal float when all are zero)."""
    magnitude = np.abs(values).astype(np.float64)
    peak = float(magnitude.max()) if magnitude.size else 0.0
    floor = max(peak * DB_FLOOR_BELOW_PEAK, np.finfo(np.float64).tiny)
    return 20.0 * np.log10(np.maximum(magnitude, floor))


def document_series(
    document: Document,
    calculations: Sequence[Calculation] = (),
    wavelength_range: Optional[Tuple[float, float]] = None,
) -> list[Series]:
    """Every result of the document's last run, named as the document names its calculations.

    The library does not say which results lie over the depth bins of an
    inverse FFT, nor their unit; the script's ``calculations``, where given, do.
    """
    return named_series(all_complex_results(document), calculation_names(document), calculations, wavelength_range)


def named_series(
    results: Sequence[np.ndarray],
    names: Sequence[str],
    calculations: Sequence[Calculation] = (),
    wavelength_range: Optional[Tuple[float, float]] = None,
) -> list[Series]:
    """Results by index with their names, labelled as the script's calculations say.

    Results beyond the calculations given lie over pixels, of unknown unit.
    With ``wavelength_range`` (the script's lambdamin and lambdamax) results
    over pixels lie over wavelengths instead.
    """
    series = []
    for index, (name, values) in enumerate(zip(names, results)):
        if index >= len(calculations):
            series.append(Series(name, values))
            continue
        calculation = calculations[index]
        unit = calculation.unit or "value"
        if calculation.inverse_fft or wavelength_range is None:
            series.append(Series(name, values, calculation.axis_label, unit, depth_profile=calculation.depth_profile))
        else:
            series.append(Series(name, values, "wavelength", unit, wavelength_axis(len(values), wavelength_range)))
    return series


def _shown(series: Series) -> tuple[np.ndarray, np.ndarray]:
    """The x and values drawn: a depth profile's first half only."""
    x, values = series.x_values, series.values
    if series.depth_profile:
        half = (len(values) + 1) // 2
        return x[:half], values[:half]
    return x, values


def _magnitude_label(series: Series, linear: bool) -> str:
    if series.depth_profile and not linear:
        return "magnitude (dB)"
    return "magnitude" if series.unit == "value" else f"magnitude ({series.unit})"


def _draw_real(panel, series: Series, linear: bool) -> None:
    axes = panel.subplots()
    axes.set_title(series.name)
    x, values = _shown(series)
    if series.depth_profile and not linear:
        axes.plot(x, decibels(values))
        axes.set_ylabel(_magnitude_label(series, linear))
    else:
        axes.plot(x, np.real(values))
        axes.set_ylabel(series.unit)
    axes.set_xlabel(series.x_label)


def _draw_complex(panel, series: Series, linear: bool) -> None:
    magnitude, phase = panel.subplots(2, 1, sharex=True)
    magnitude.set_title(series.name)
    x, values = _shown(series)
    magnitude.plot(x, np.abs(values) if linear or not series.depth_profile else decibels(values))
    magnitude.set_ylabel(_magnitude_label(series, linear))
    phase.plot(x, np.angle(values))
    phase.set_ylabel("phase (rad)")
    phase.set_xlabel(series.x_label)


def results_figure(series: Sequence[Series], linear: bool = False) -> Figure:
    """A figure with one panel (a subfigure, ``figure.subfigs``) per series,
    titled with the series' name. ``linear`` draws depth profiles' magnitudes
    linear rather than in dB."""
    if not series:
        raise ValueError("no results to plot")
    rows = sum(2 if s.is_complex else 1 for s in series)
    figure = Figure(figsize=(8, PANEL_HEIGHT_INCHES * rows), layout="constrained")
    FigureCanvasAgg(figure)
    panels = figure.subfigures(len(series), 1, squeeze=False, height_ratios=[2 if s.is_complex else 1 for s in series])
    for panel, one in zip(panels[:, 0], series):
        (_draw_complex if one.is_complex else _draw_real)(panel, one, linear)
    return figure


def save(figure: Figure, path: PathArgument) -> None:
    """Writes the figure in the format its file extension names (see FORMATS),
    under a temporary name that is then renamed, so a failure leaves no
    half-written file under the final name."""
    path = os.fspath(path)
    format = file_format(path)
    temporary = path + ".tmp"
    try:
        with open(temporary, "wb") as out:
            figure.savefig(out, format=format)
        os.replace(temporary, path)
    except BaseException:
        try:
            os.unlink(temporary)
        except OSError:
            pass
        raise
