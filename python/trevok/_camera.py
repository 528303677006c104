"""trevok.Camera: one camera with a wavelength axis, on a document of its own."""

from __future__ import annotations

import os
import tempfile
from types import TracebackType
from typing import Optional
from xml.sax.saxutils import quoteattr

import numpy as np
import numpy.typing as npt

from . import _arguments as arg
from ._document import Document
from ._enums import HardwareAveraging, InstrumentKind, TriggerMode
from ._errors import Error, ErrorCode
from ._instruments import describe_instrument, list_instruments
from .script import wavelength_axis

__all__ = ["Camera"]

# The calculations of the camera's script, by index.
_SPECTRUM = 0
_DEPTH_PROFILE = 1


def _script_text(serial_number: str, lambda_min: float, lambda_max: float) -> str:
    return (
        '<?xml version="1.0"?>\n<!DOCTYPE TrevokScript>\n'
        f'<config lambdamin="{lambda_min!r}" lambdamax="{lambda_max!r}">\n'
        f'  <camera serial={quoteattr(serial_number)} number="1" master="1"/>\n'
        '  <preprocessor camera="1" type="calibrate"/>\n'
        '  <preprocessor camera="1" type="subtract_background"/>\n'
        '  <calculation name="Spectrum"><measurement camera="1"/></calculation>\n'
        '  <calculation name="Depth profile"><magnitude><measurement camera="1" ifft="1"/></magnitude></calculation>\n'
        "</config>\n"
    )


class Camera:
    """One camera, measured through a document of its own.

    ::

        with trevok.Camera.first() as camera:
            camera.integration_time = 100
            camera.capture_background(20)
            x = camera.wavelengths()
            y = camera.intensities(scans=10)

    The camera's scans are calibrated with its stored calibration and, once
    :meth:`capture_background` was called, have that background subtracted.
    ``lambda_min`` and ``lambda_max`` are the script's ``lambdamin`` and
    ``lambdamax``: the wavelengths of pixel 0 and of the last pixel, in any
    unit both share. They also set the wave-number grid of
    :meth:`depth_profile`'s inverse FFT.

    The camera is held from :meth:`open` until :meth:`close` (or the end of
    the ``with`` block). Failures raise :class:`trevok.Error`. Ctrl-C during
    a measurement ends it as it ends :meth:`Document.run`.
    """

    def __init__(self, serial_number: str, lambda_min: float = 1.0, lambda_max: float = 2.0) -> None:
        """Opens the camera; the same as :meth:`open`."""
        if not isinstance(serial_number, str):
            raise TypeError(f"serial_number must be str, not {type(serial_number).__name__}")
        self._lambda_min = arg.as_float("lambda_min", lambda_min)
        self._lambda_max = arg.as_float("lambda_max", lambda_max)
        details = describe_instrument(serial_number)
        if details.instrument.kind != InstrumentKind.CAMERA:
            raise Error(ErrorCode.DEVICE_TYPE_UNSUPPORTED, f"{details.instrument.serial_number} is not a camera.")
        self._serial_number = details.instrument.serial_number
        self._pixel_count = details.pixel_count
        self._integration_time: Optional[int] = None
        self._trigger_mode: Optional[TriggerMode] = None
        self._averaging: Optional[int] = None
        self._document = Document()
        try:
            self._initialise()
        except BaseException:
            self._document.close()
            raise

    def _initialise(self) -> None:
        # The library reads the script while it initialises; the file is not needed afterwards.
        descriptor, path = tempfile.mkstemp(prefix="trevok-camera-", suffix=".xml")
        try:
            with os.fdopen(descriptor, "w", encoding="utf-8") as file:
                file.write(_script_text(self._serial_number, self._lambda_min, self._lambda_max))
            self._document.initialise_script(path)
        finally:
            os.unlink(path)

    @classmethod
    def open(cls, serial_number: str, lambda_min: float = 1.0, lambda_max: float = 2.0) -> Camera:
        """Opens the camera of ``serial_number`` (ending in XXXX: the first of its model).

        Raises :class:`trevok.Error` naming the serial number when it is not
        found or is in use, and when the instrument is not a camera.
        """
        return cls(serial_number, lambda_min, lambda_max)

    @classmethod
    def first(cls, lambda_min: float = 1.0, lambda_max: float = 2.0) -> Camera:
        """Opens the first camera of :func:`trevok.list_instruments`.

        Raises :class:`trevok.Error` (DEVICE_OPEN_FAILED) when it lists none.
        """
        for instrument in list_instruments():
            if instrument.kind == InstrumentKind.CAMERA:
                return cls(instrument.serial_number, lambda_min, lambda_max)
        raise Error(ErrorCode.DEVICE_OPEN_FAILED, "No camera was found.")

    def __enter__(self) -> Camera:
        return self

    def __exit__(
        self,
        exc_type: type[BaseException] | None,
        exc: BaseException | None,
        traceback: TracebackType | None,
    ) -> None:
        self.close()

    def close(self) -> None:
        """Releases the camera. Later measurements raise :class:`trevok.Error` (NOT_INITIALISED)."""
        self._document.close()

    @property
    def serial_number(self) -> str:
        return self._serial_number

    @property
    def document(self) -> Document:
        """The document the camera measures through, for settings this class does not offer."""
        return self._document

    # Settings. The library reports no settings back: each property is the
    # value set through it, None until then (the camera's own default).

    @property
    def integration_time(self) -> Optional[int]:
        """Integration time in microseconds."""
        return self._integration_time

    @integration_time.setter
    def integration_time(self, microseconds: int) -> None:
        self._document.set_integration_time(microseconds)
        self._integration_time = arg.as_int("microseconds", microseconds)

    @property
    def trigger_mode(self) -> Optional[TriggerMode]:
        return self._trigger_mode

    @trigger_mode.setter
    def trigger_mode(self, mode: TriggerMode | int) -> None:
        self._document.set_trigger_mode(mode)
        self._trigger_mode = TriggerMode(mode)

    @property
    def averaging(self) -> Optional[int]:
        """Hardware averaging: each scan is the camera's mean of 2^n exposures."""
        return self._averaging

    @averaging.setter
    def averaging(self, averaging: HardwareAveraging | int) -> None:
        self._document.set_hardware_averaging(averaging)
        self._averaging = int(averaging)

    # Measuring

    def wavelengths(self) -> npt.NDArray[np.float64]:
        """The wavelength of each pixel: float64, from ``lambda_min`` at pixel 0 to ``lambda_max`` at the last.

        The library keeps no wavelength axis of a camera; this is the axis
        its inverse FFT's resampling assumes, pixels evenly spaced in
        wavelength over the script's range.
        """
        return wavelength_axis(self._pixel_count, (self._lambda_min, self._lambda_max))

    def intensities(self, scans: int = 1) -> npt.NDArray[np.float64]:
        """Measures ``scans`` scans and returns their mean, calibrated, one value per pixel."""
        self._measure(scans)
        return self._document.result(_SPECTRUM)

    def capture_background(self, scans: int) -> None:
        """Captures a background of ``scans`` scans, which later measurements subtract."""
        self._document.capture_background(scans)

    def depth_profile(self, scans: int = 1) -> npt.NDArray[np.float64]:
        """Measures ``scans`` scans and returns the mean magnitude of their inverse FFT over depth bins.

        Each scan is resampled onto an even wave-number grid over
        ``lambda_min``..``lambda_max`` before the transform.
        """
        self._measure(scans)
        return self._document.result(_DEPTH_PROFILE)

    def _measure(self, scans: int) -> None:
        self._document.set_scan_count(scans)
        self._document.run()
