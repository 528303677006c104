#!/usr/bin/env python3
"""Measures on the example bench from Python and plots the results.

    PYTHONPATH=<prefix>/lib/python3.11/dist-packages python3 examples/python/measure_demo.py [demo.png]

Runs against the simulated bench of examples/bench/demo-shutter.json (unless
TREVOK_SIMULATION names another): a spectrometer camera, an OCT-like camera
and a photodiode unit on one sync line, read through examples/scripts/demo.xml.
Captures a background (the cameras' shutters are closed for it), runs 1000
scans with it subtracted, prints a line per result and the
unit's channel 1, and writes one plot panel per calculation.
"""

import os
import sys
from pathlib import Path

import numpy as np

import trevok
import trevok.plot
import trevok.script

EXAMPLES = Path(__file__).resolve().parents[1]
SCRIPT = EXAMPLES / "scripts" / "demo.xml"


def main() -> int:
    plot_file = sys.argv[1] if len(sys.argv) > 1 else "demo.png"
    # Set before the first document: the library builds its bench then.
    os.environ.setdefault("TREVOK_SIMULATION", str(EXAMPLES / "bench" / "demo-shutter.json"))
    calculations = trevok.script.read_calculations(SCRIPT)
    wavelengths = trevok.script.given_wavelength_range(SCRIPT)

    try:
        with trevok.Document() as document:
            document.initialise_script(SCRIPT)
            document.set_integration_mode(trevok.IntegrationMode.SYNCHRONISED)
            document.capture_background(20)
            document.set_scan_count(1000)
            document.run()

            series = trevok.plot.document_series(document, calculations, wavelengths)
            channel = document.pd_values(1, 1)
    except trevok.Error as error:
        print(f"{error.code.name}: {error}", file=sys.stderr)
        return 1

    for one in series:
        magnitude = np.abs(one.values)
        print(f"{one.name}: {len(one.values)} points over {one.x_label}s, peak {magnitude.max():g} at {magnitude.argmax()}")
    print(f"photodiode channel 1: {np.count_nonzero(channel == 0)} of {len(channel)} scans unsynchronised")

    trevok.plot.save(trevok.plot.results_figure(series), plot_file)
    print(f"plot: {plot_file}")
    return 0


if __name__ == "__main__":
    sys.exit(main())
