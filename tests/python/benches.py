"""The simulated bench the Python tests share, and helpers to write benches
and scripts.

A process builds its bench once, when it makes its first document, so every
test of one pytest process sees the bench that conftest.py installs first.
Its signals give exact values whatever ran before: a ramp restarts its scan
count with every run, and fringes do not change at all.
"""

from __future__ import annotations

import json
from pathlib import Path

import numpy as np

# A spectrometer camera whose sensor pixel p reads LEVEL + SLOPE·p + SCAN_STEP·k
# in scan k of a run (model 12: 2048 pixels; the only model-12 camera, so
# the single-device set-up TREVOK_S finds it).
RAMP_CAMERA = "KWBP012010001"
RAMP_PIXELS = 2048
LEVEL, SLOPE, SCAN_STEP = 1000, 3, 2

# An OCT-like camera (model 18) with fringes at two depths: inverse FFTs give complex results.
FRINGE_CAMERA = "KWBP018010002"
FRINGE_PIXELS = 1024

# Two ramp cameras paced at 1000 scans per second, for measurements that take a known time.
PACED_CAMERAS = ("KWBP018010003", "KWBP018010004")
PACED_PIXELS = 1024
PACED_RATE_HZ = 1000
PACED_LEVEL, PACED_SLOPE, PACED_SCAN_STEP = 500, 1, 1

# A photodiode unit whose channel 1 misses its sample in scan 2 of every run.
PD_UNIT = "KWBP006010006"
PD_CHANNEL1, PD_CHANNEL2 = 1500, 700
PD_UNSYNCED1 = [2]


def camera(serial: str, firmware: str, **keys) -> dict:
    return {"kind": "camera", "serial": serial, "firmware": firmware, **keys}


SESSION_BENCH = {
    "instruments": [
        camera(
            RAMP_CAMERA,
            "1.0",
            lineRateHz=0,
            signal={"shape": "ramp", "level": LEVEL, "slope": SLOPE, "scanStep": SCAN_STEP},
        ),
        camera(
            FRINGE_CAMERA,
            "8.0",
            pixels=FRINGE_PIXELS,
            lineRateHz=0,
            lambdaMin=1.0,
            lambdaMax=2.0,
            signal={"shape": "fringes", "level": 20000, "amplitude": 4000, "depths": [40, 100]},
        ),
        *(
            camera(
                serial,
                "8.0",
                pixels=PACED_PIXELS,
                lineRateHz=PACED_RATE_HZ,
                signal={"shape": "ramp", "level": PACED_LEVEL, "slope": PACED_SLOPE, "scanStep": PACED_SCAN_STEP},
            )
            for serial in PACED_CAMERAS
        ),
        {
            "kind": "pd",
            "serial": PD_UNIT,
            "channel1": PD_CHANNEL1,
            "channel2": PD_CHANNEL2,
            "unsynced1": PD_UNSYNCED1,
        },
    ]
}


def write_bench(path: Path, bench: dict) -> Path:
    path.write_text(json.dumps(bench))
    return path


def script_text(body: str) -> str:
    return f'<?xml version="1.0"?>\n<!DOCTYPE TrevokScript>\n<config>\n{body}</config>\n'


def single_camera_body(serial: str, calculation: str = "spectrum", keepscans: bool = False) -> str:
    keep = ' keepscans="1"' if keepscans else ""
    return (
        f'<camera serial="{serial}" number="1" master="1"/>\n'
        f'<calculation name="{calculation}"{keep}><measurement camera="1"/></calculation>\n'
    )


def ramp_scan(k: int, pixels: int = RAMP_PIXELS, level=LEVEL, slope=SLOPE, scan_step=SCAN_STEP) -> np.ndarray:
    """Scan k of a run of a ramp camera, as float64."""
    return level + slope * np.arange(pixels, dtype=np.float64) + scan_step * k


def ramp_mean(scans: int) -> np.ndarray:
    """The result of a run of `scans` scans of the ramp camera: the mean of its scans."""
    return ramp_scan(0) + SCAN_STEP * (scans - 1) / 2


def paced_mean(scans: int) -> np.ndarray:
    """The result of a run of `scans` scans of a paced camera."""
    return ramp_scan(0, PACED_PIXELS, PACED_LEVEL, PACED_SLOPE, PACED_SCAN_STEP) + PACED_SCAN_STEP * (scans - 1) / 2
