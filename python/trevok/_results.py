"""Every result of a run, read by index until the library says there are no more."""

from __future__ import annotations

import itertools

import numpy as np
import numpy.typing as npt

from ._document import Document
from ._errors import Error, ErrorCode


def all_complex_results(document: Document) -> list[npt.NDArray[np.complex128]]:
    results = []
    for index in itertools.count():
        try:
            results.append(document.complex_result(index))
        except Error as error:
            if error.code == ErrorCode.INDEX_OUT_OF_RANGE:
                return results
            raise
    raise AssertionError("unreachable")
