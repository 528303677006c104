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
from typing import Union

__all__ = ["Calculation", "read_calculations", "read_wavelength_range"]

PathArgument = Union[str, bytes, "os.PathLike[str]", "os.PathLike[bytes]"]


@dataclass(frozen=True)
class Calculation:
    """One ``calculation`` element of a script."""

    name: str
    inverse_fft: bool  # its values lie over depth bins rather than pixels

    @property
    def axis_label(self) -> str:
        return "depth bin" if self.inverse_fft else "pixel"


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
    for element in root.findall("calculation"):
        inverse_fft = any(
            _is_true(measurement.get("ifft")) or _camera_number(measurement) in ifft_cameras
            for measurement in element.iter("measurement")
        )
        calculations.append(Calculation(element.get("name", ""), inverse_fft))
    return calculations
