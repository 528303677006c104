"""Installs the shared simulated bench before any test makes a document, and
the fixtures that write scripts and run commands."""

from __future__ import annotations

import os
import shutil
import subprocess
import sys
import tempfile
from pathlib import Path

import pytest

import benches
import trevok

# The library reads TREVOK_SIMULATION when the process makes its first
# document, so it is set while pytest imports this file.
_bench_dir = Path(tempfile.mkdtemp(prefix="trevok-python-bench-"))
SESSION_BENCH_FILE = benches.write_bench(_bench_dir / "bench.json", benches.SESSION_BENCH)
os.environ["TREVOK_SIMULATION"] = str(SESSION_BENCH_FILE)


def pytest_unconfigure(config):
    shutil.rmtree(_bench_dir, ignore_errors=True)


@pytest.fixture
def write_script(tmp_path):
    """write_script(body, name="script.xml") writes a script around `body` and returns its path."""

    def write(body: str, name: str = "script.xml") -> Path:
        path = tmp_path / name
        path.write_text(benches.script_text(body))
        return path

    return write


@pytest.fixture
def trevok_command() -> Path:
    """The built C++ trevok command (TREVOK_COMMAND, set by CTest, or build/tools/trevok)."""
    default = Path(__file__).resolve().parents[2] / "build" / "tools" / "trevok"
    command = Path(os.environ.get("TREVOK_COMMAND", default))
    if not command.is_file():
        pytest.skip(f"the trevok command is not built ({command})")
    return command


@pytest.fixture
def run_module(tmp_path):
    """run_module(*arguments) runs `python3 -m trevok` in a fresh interpreter,
    in tmp_path, with the package these tests import."""
    package_root = str(Path(trevok.__file__).resolve().parents[1])
    environment = dict(os.environ, PYTHONPATH=os.pathsep.join([package_root, os.environ.get("PYTHONPATH", "")]))

    def run(*arguments: str) -> subprocess.CompletedProcess:
        return subprocess.run(
            [sys.executable, "-m", "trevok", *map(str, arguments)],
            cwd=tmp_path,
            env=environment,
            capture_output=True,
            text=True,
            timeout=120,
        )

    return run
