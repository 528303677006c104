"""Ctrl-C in a Python program that waits in Document.run() or
capture_background(): the measurement ends at once, its instruments stop,
KeyboardInterrupt comes out of the call, and the document measures again.
Each case is a program of its own, as a user's script is: Python handles
signals in the main thread of a process only."""

from __future__ import annotations

import os
import signal
import subprocess
import sys
import time
from pathlib import Path

import pytest

import benches
import trevok

# Measures 60000 scans of a paced camera (60 s), writing a scan dump whose
# temporary file shows that the measurement is under way. After Ctrl-C it
# prints when KeyboardInterrupt arrived, measures again, and exits by the
# KeyboardInterrupt.
PROGRAM = """
import sys, time
import trevok

script, dump, stage, callback = sys.argv[1:]
document = trevok.Document()
document.initialise_script(script)
document.set_integration_mode(trevok.IntegrationMode.FREE)
if callback == "callback":
    document.set_progress_callback(lambda done, asked: None)
document.write_scans_to_file(0, dump)
document.set_scan_count(60000)
try:
    if stage == "run":
        document.run()
    else:
        document.capture_background(60000)
except KeyboardInterrupt:
    print("interrupted at", time.monotonic(), flush=True)
    document.write_scans_to_file(0, "")
    document.set_scan_count(10)
    document.run()
    print("then measured", document.result(0)[0], flush=True)
    raise
print("not interrupted", flush=True)
"""


def watching(pid: int) -> bool:
    """Whether the process waits in a measurement with its Ctrl-C watch on (its thread is named so)."""
    for comm in Path(f"/proc/{pid}/task").glob("*/comm"):
        try:
            if comm.read_text().strip() == "trevok-pysignal":
                return True
        except OSError:  # the thread ended meanwhile
            pass
    return False


def wait_until_measuring(child: subprocess.Popen, dump: Path | None = None) -> None:
    """Until the child measures: its watch is on, and the run has opened its dump file under its temporary name."""
    deadline = time.monotonic() + 20
    while child.poll() is None and time.monotonic() < deadline:
        if watching(child.pid) and (dump is None or Path(f"{dump}.tmp").exists()):
            return
        time.sleep(0.01)


def start(tmp_path: Path, *arguments: str) -> subprocess.Popen:
    package_root = str(Path(trevok.__file__).resolve().parents[1])
    environment = dict(os.environ, PYTHONPATH=os.pathsep.join([package_root, os.environ.get("PYTHONPATH", "")]))
    return subprocess.Popen([sys.executable, "-c", PROGRAM, *arguments], cwd=tmp_path, env=environment,
                            stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)


@pytest.mark.parametrize("callback", ["callback", "no callback"])
@pytest.mark.parametrize("stage", ["run", "capture_background"])
def test_ctrl_c_ends_a_measurement_with_keyboard_interrupt(write_script, tmp_path, stage, callback):
    script = write_script(benches.single_camera_body(benches.PACED_CAMERAS[0]))
    dump = tmp_path / "scans.bin"
    temporary = Path(f"{dump}.tmp")
    with start(tmp_path, str(script), str(dump), stage, callback) as child:
        # A background capture writes no dump file.
        wait_until_measuring(child, dump if stage == "run" else None)
        sent = time.monotonic()
        child.send_signal(signal.SIGINT)
        out, error = child.communicate(timeout=30)
    lines = out.splitlines()
    assert child.returncode == -signal.SIGINT, (out, error)
    assert error.rstrip().endswith("KeyboardInterrupt"), error
    assert lines[0].startswith("interrupted at "), out
    # The 60 s measurement ended as soon as the signal came; the figure
    # itself is the benchmark's (bench/python_interrupt.py).
    assert float(lines[0].split()[-1]) - sent < 5
    # Stopped: its dump left nothing behind, and the document measured again.
    assert not dump.exists() and not temporary.exists()
    assert lines[1] == f"then measured {benches.paced_mean(10)[0]}"


def test_a_new_process_measures_after_an_interrupted_one(write_script, tmp_path):
    script = write_script(benches.single_camera_body(benches.PACED_CAMERAS[0]))
    package_root = str(Path(trevok.__file__).resolve().parents[1])
    environment = dict(os.environ, PYTHONPATH=os.pathsep.join([package_root, os.environ.get("PYTHONPATH", "")]))
    program = (
        "import sys, trevok\n"
        "document = trevok.Document()\n"
        "document.initialise_script(sys.argv[1])\n"
        "document.set_scan_count(10)\n"
        "document.run()\n"
        "print(document.result(0)[0])\n"
    )
    for _ in range(2):
        interrupted = start(tmp_path, str(script), str(tmp_path / "scans.bin"), "run", "no callback")
        wait_until_measuring(interrupted, tmp_path / "scans.bin")
        interrupted.send_signal(signal.SIGINT)
        interrupted.communicate(timeout=30)
        assert interrupted.returncode == -signal.SIGINT
        fresh = subprocess.run([sys.executable, "-c", program, str(script)], env=environment, capture_output=True,
                               text=True, timeout=60)
        assert fresh.returncode == 0, fresh.stderr
        assert fresh.stdout == f"{benches.paced_mean(10)[0]}\n"


def test_a_handler_that_raises_nothing_leaves_the_cancel(write_script, tmp_path):
    """A SIGINT handler of the program's own: the measurement still ends, as trevok.Error."""
    script = write_script(benches.single_camera_body(benches.PACED_CAMERAS[0]))
    program = (
        "import signal, sys, trevok\n"
        "caught = []\n"
        "signal.signal(signal.SIGINT, lambda number, frame: caught.append(number))\n"
        "document = trevok.Document()\n"
        "document.initialise_script(sys.argv[1])\n"
        "document.write_scans_to_file(0, sys.argv[2])\n"
        "document.set_scan_count(60000)\n"
        "try:\n"
        "    document.run()\n"
        "except trevok.Error as error:\n"
        "    print(error.code.name, caught)\n"
    )
    package_root = str(Path(trevok.__file__).resolve().parents[1])
    environment = dict(os.environ, PYTHONPATH=os.pathsep.join([package_root, os.environ.get("PYTHONPATH", "")]))
    dump = tmp_path / "scans.bin"
    with subprocess.Popen([sys.executable, "-c", program, str(script), str(dump)], env=environment,
                          stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True) as child:
        wait_until_measuring(child, dump)
        child.send_signal(signal.SIGINT)
        out, error = child.communicate(timeout=30)
    assert child.returncode == 0, error
    assert out == f"MEASUREMENT_CANCELLED [{int(signal.SIGINT)}]\n"
