"""Argument checks, so that a wrong Python type fails here with TypeError
instead of reaching the library as some other value.

- Integers: ``int``, an ``IntEnum`` or any integer type with ``__index__``
  (numpy integers), never ``bool`` (``True`` as a scan count is a mistake)
  nor ``float``. Outside the library's 32-bit ``int``: ``OverflowError``.
- Enumerated settings: an ``int`` or a member of that enumeration; a member
  of another enumeration is a ``TypeError``. Values the enumeration lacks go
  to the library, which reports them with its own error code.
- Real numbers: ``int`` or ``float`` (and numpy's), never ``bool``.
- Flags: ``bool`` (or numpy's) only.
- Paths: ``str``, ``bytes`` or ``os.PathLike``, handed over as the file
  system's bytes (``os.fsencode``), which is how the library takes them; a
  NUL is a ``ValueError``.
"""

from __future__ import annotations

import enum
import numbers
import operator
import os

import numpy as np

INT32_MIN = -(2**31)
INT32_MAX = 2**31 - 1


def _type_name(value: object) -> str:
    return type(value).__name__


def as_int(name: str, value: object) -> int:
    if isinstance(value, (bool, np.bool_)):
        raise TypeError(f"{name} must be an int, not bool")
    try:
        number = operator.index(value)  # type: ignore[arg-type]
    except TypeError:
        raise TypeError(f"{name} must be an int, not {_type_name(value)}") from None
    if not INT32_MIN <= number <= INT32_MAX:
        raise OverflowError(f"{name} {number} is outside the library's int range [{INT32_MIN} .. {INT32_MAX}]")
    return number


def as_enum(name: str, value: object, enumeration: type[enum.IntEnum]) -> int:
    if isinstance(value, enum.Enum) and not isinstance(value, enumeration):
        raise TypeError(f"{name} must be an int or {enumeration.__name__}, not {_type_name(value)}")
    return as_int(name, value)


def as_float(name: str, value: object) -> float:
    if isinstance(value, (bool, np.bool_)) or not isinstance(value, numbers.Real):
        raise TypeError(f"{name} must be a float or an int, not {_type_name(value)}")
    return float(value)


def as_flag(name: str, value: object) -> bool:
    if not isinstance(value, (bool, np.bool_)):
        raise TypeError(f"{name} must be a bool, not {_type_name(value)}")
    return bool(value)


def as_path(name: str, value: object) -> bytes:
    """The file system bytes of a path, as the library takes it."""
    try:
        path = os.fsencode(value)  # type: ignore[arg-type]
    except TypeError:
        raise TypeError(f"{name} must be a str, bytes or os.PathLike, not {_type_name(value)}") from None
    if b"\0" in path:
        raise ValueError(f"{name} contains a NUL character")
    return path
