"""python3 -m trevok live: the window draws every calculation of the latest
scan set; under xvfb-run its screenshot shows the curves."""

from __future__ import annotations

import importlib.util
import os
import shutil
import subprocess
import sys
from pathlib import Path

import numpy as np
import pytest
from matplotlib.image import imread

import benches
import trevok

pytestmark = pytest.mark.skipif(
    importlib.util.find_spec("pyqtgraph") is None or shutil.which("xvfb-run") is None,
    reason="needs python3-pyqtgraph and xvfb",
)


def curve_rows(image: np.ndarray) -> np.ndarray:
    """The rows of the image that hold pixels of the curves' yellow pen."""
    red, green, blue = image[..., 0], image[..., 1], image[..., 2]
    yellow = (red > 0.7) & (green > 0.7) & (blue < 0.3)
    return np.flatnonzero(yellow.sum(axis=1) > 0)


def test_the_window_shows_a_curve_for_every_calculation(write_script, tmp_path):
    body = (
        f'<camera serial="{benches.PACED_CAMERAS[0]}" number="1" master="1"/>\n'
        '<calculation name="spectrum"><measurement camera="1"/></calculation>\n'
        '<calculation name="profile"><magnitude><measurement camera="1" ifft="1"/></magnitude></calculation>\n'
    )
    script = write_script(body)
    shot = tmp_path / "live.png"
    package_root = str(Path(trevok.__file__).resolve().parents[1])
    environment = dict(os.environ, PYTHONPATH=os.pathsep.join([package_root, os.environ.get("PYTHONPATH", "")]))
    finished = subprocess.run(
        ["xvfb-run", "-a", sys.executable, "-m", "trevok", "live", "--script", str(script), "--db",
         "--screenshot", str(shot), "--frames", "10"],
        env=environment, capture_output=True, text=True, timeout=120,
    )
    assert finished.returncode == 0, finished.stderr
    image = imread(shot)
    rows = curve_rows(image)
    height = image.shape[0]
    # One plot above the other: each half of the window holds a curve.
    assert (rows < height / 2).sum() > 5 and (rows > height / 2).sum() > 5, rows


def test_a_screenshot_needs_its_frames(write_script, tmp_path):
    script = write_script(benches.single_camera_body(benches.PACED_CAMERAS[0]))
    finished = subprocess.run(
        [sys.executable, "-m", "trevok", "live", "--script", str(script), "--screenshot", str(tmp_path / "x.png")],
        env=dict(os.environ, PYTHONPATH=str(Path(trevok.__file__).resolve().parents[1])),
        capture_output=True, text=True, timeout=60,
    )
    assert finished.returncode == 2
    assert "trevok live: --screenshot needs --frames N" in finished.stderr
