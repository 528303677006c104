"""Every calculation of a document by index: its name and its result."""

from __future__ import annotations

import numpy as np
import numpy.typing as npt

from ._document import Document


def calculation_names(document: Document) -> list[str]:
    return [document.calculation_name(index) for index in range(document.calculation_count())]


def all_complex_results(document: Document) -> list[npt.NDArray[np.complex128]]:
    return [document.complex_result(index) for index in range(document.calculation_count())]
