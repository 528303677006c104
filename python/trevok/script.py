"""What a script says about its calculations, read from the file itself.

A document names its calculations (``Document.calculation_name``); this
module serves where there is no document, such as a plot of a results file,
and tells which results lie over the depth bins of an inverse FFT rather than
over pixels, which the library does not say.
"""

from __future__ import annotations

import os
import xml.etree.ElementTree as ElementTree
from dataclasses import dataclass
from typing import Tuple, Union

import numpy as np
import numpy.typing as npt

__all__ = ["Calculation", "given_wavelength_range", "read_calculations", "read_wavelength_range", "wavelength_axis"]

PathArgument = Union[str, bytes, "os.PathLike[str]", "os.PathLike[bytes]"]


@dataclass(frozen=True)
class Calculation:
    """One ``calculation`` element of a script."""

    name: str
    inverse_fft: bool  # its values lie over depth bins rather than pixels
    unit: str | None = None  # of its values ("counts", "rad"), None where the script does not make it known

    @property
    def axis_label(self) -> str:
        return "depth bin" if self.inverse_fft else "pixel"

    @property
    def depth_profile(self) -> bool:
        """An inverse FFT whose values are amplitudes (not a phase): drawn in dB."""
        return self.inverse_fft and self.unit != "rad"


def _is_true(text: str | None) -> bool:
    return text is not None and text.lower() in ("1", "true")


def _camera_number(element: ElementTree.Element) -> int | None:
    try:
        return int(element.get("camera", ""))
    except ValueError:
        return None


def _ifft_cameras(root: ElementTree.Element) -> set[int]:
    """Cameras whose scans an ``ifft`` preprocessor transforms, by number."""
    numbers = {_camera_number(element) for element in root.findall("preprocessor") if element.get("type") == "ifft"}
    return {number for number in numbers if number is not None}


_SCALAR = ""  # the unit of a constant: takes the unit of what it scales or shifts


def _unit(element: ElementTree.Element, units: dict[str, str | None]) -> str | None:
    """The unit of an expression's values, or None where it cannot be told.

    Camera scans are counts; a photodiode normalisation divides by a reading
    of unknown scale, so what it touches has no known unit."""
    operands = [_unit(child, units) for child in element]
    tag = element.tag
    if tag == "measurement":
        return None if element.get("pdnorm") else "counts"
    if tag == "reference":
        return units.get(element.get("calculation", ""))
    if tag == "scalar":
        return _SCALAR
    if tag == "magnitude" and len(operands) == 1:
        return operands[0]
    if tag == "phase":
        return "rad"
    if len(operands) == 2:
        first, second = operands
        if tag in ("add", "subtract") and _SCALAR in operands:
            return first or second
        if tag in ("add", "subtract") and first == second:
            return first
        if tag == "multiply" and _SCALAR in operands:
            return first or second
        if tag == "divide" and second == _SCALAR:
            return first
    return None


def read_wavelength_range(path: PathArgument) -> tuple[float, float]:
    """The script's ``lambdamin`` and ``lambdamax`` (defaults 1 and 2): pixel 0 and
    the last pixel of a camera's scan lie at these wavelengths."""
    try:
        root = ElementTree.parse(os.fsdecode(path)).getroot()
    except (OSError, ElementTree.ParseError):
        return 1.0, 2.0

    def number(name: str, default: float) -> float:
        try:
            return float(root.get(name, default))
        except ValueError:
            return default

    return number("lambdamin", 1.0), number("lambdamax", 2.0)


def given_wavelength_range(path: PathArgument) -> tuple[float, float] | None:
    """The wavelength range where the script gives ``lambdamin`` or ``lambdamax``
    (see read_wavelength_range); None where it gives neither or cannot be read."""
    try:
        root = ElementTree.parse(os.fsdecode(path)).getroot()
    except (OSError, ElementTree.ParseError):
        return None
    if root.get("lambdamin") is None and root.get("lambdamax") is None:
        return None
    return read_wavelength_range(path)


def read_calculations(path: PathArgument) -> list[Calculation]:
    """The calculations of the script at ``path``, in the library's index order.

    Empty when the file cannot be read or parsed; the library reports why
    when it loads the script.
    """
    try:
        root = ElementTree.parse(os.fsdecode(path)).getroot()
    except (OSError, ElementTree.ParseError):
        return []
    ifft_cameras = _ifft_cameras(root)
    calculations = []
    units: dict[str, str | None] = {}
    for element in root.findall("calculation"):
        inverse_fft = any(
            _is_true(measurement.get("ifft")) or _camera_number(measurement) in ifft_cameras
            for measurement in element.iter("measurement")
        )
        name = element.get("name", "")
        unit = _unit(element[0], units) if len(element) == 1 else None
        unit = unit or None  # a calculation of constants only does not load
        units.setdefault(name, unit)  # a reference takes the first calculation of its name
        calculations.append(Calculation(name, inverse_fft, unit))
    return calculations


def wavelength_axis(points: int, wavelength_range: Tuple[float, float]) -> npt.NDArray[np.float64]:
    """Pixel 0 at the range's start to the last pixel at its end, evenly spaced."""
    low, high = wavelength_range
    if points == 1:
        return np.full(1, float(low))
    return low + (high - low) * np.arange(points, dtype=np.float64) / (points - 1)
