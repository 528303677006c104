"""The results CSV of ``trevok measure --out``: a header of quoted calculation
names (a quote in a name doubled), then one row per point, one column per calculation, values with 17
significant digits; a shorter column leaves its cells empty. A result with imaginary parts has two
columns, "NAME (re)" and "NAME (im)"; ``--axis`` puts a "pixel" or "wavelength" column first."""

from __future__ import annotations

import csv
import os
from typing import Sequence

import numpy as np


class CsvError(Exception):
    """A results file that cannot be read, with what is wrong and where."""


def result_columns(names: Sequence[str], results: Sequence[np.ndarray]) -> tuple[list[str], list[np.ndarray]]:
    """The columns of the results: one per real result, two (re, im) per result with imaginary parts."""
    column_names: list[str] = []
    columns: list[np.ndarray] = []
    for name, values in zip(names, results):
        if np.iscomplexobj(values) and values.imag.any():
            column_names += [f"{name} (re)", f"{name} (im)"]
            columns += [np.ascontiguousarray(values.real), np.ascontiguousarray(values.imag)]
        else:
            column_names.append(name)
            columns.append(np.ascontiguousarray(np.real(values)))
    return column_names, columns


def write_results_csv(path: str, names: Sequence[str], columns: Sequence[np.ndarray]) -> None:
    """Written under a temporary name and renamed, so a failure leaves no
    half-written file under the final name."""
    rows = max((len(column) for column in columns), default=0)
    temporary = path + ".tmp"
    try:
        with open(temporary, "w", encoding="utf-8", newline="") as out:
            out.write(",".join('"' + name.replace('"', '""') + '"' for name in names) + "\n")
            for row in range(rows):
                out.write(",".join("%.17g" % column[row] if row < len(column) else "" for column in columns) + "\n")
        os.replace(temporary, path)
    except BaseException:
        try:
            os.unlink(temporary)
        except OSError:
            pass
        raise


def read_results_csv(path: str) -> tuple[list[str], list[np.ndarray]]:
    """The names and float64 columns of a results file."""
    try:
        with open(path, encoding="utf-8", newline="") as source:
            rows = list(csv.reader(source))
    except (OSError, UnicodeDecodeError, csv.Error) as error:
        raise CsvError(f"cannot read '{path}': {error}") from None
    if not rows or not rows[0]:
        raise CsvError(f"'{path}' has no header of calculation names")
    names = rows[0]
    columns: list[list[float]] = [[] for _ in names]
    for line, row in enumerate(rows[1:], start=2):
        if len(row) > len(names):
            raise CsvError(f"'{path}' line {line}: {len(row)} cells for {len(names)} columns")
        for index, cell in enumerate(row):
            if cell == "":
                continue
            if len(columns[index]) != line - 2:
                raise CsvError(f"'{path}' line {line}: a value after an empty cell in column '{names[index]}'")
            try:
                columns[index].append(float(cell))
            except ValueError:
                raise CsvError(f"'{path}' line {line}: '{cell}' is not a number") from None
    return names, [np.array(column, dtype=np.float64) for column in columns]
