#!/usr/bin/env python3
"""How long Ctrl-C takes to end Document.run() and capture_background() in a
Python program: from the SIGINT to the KeyboardInterrupt in the program,
each in a fresh process on a simulated camera paced at 1000 scans a second,
with and without a progress callback. Prints each figure beside its goal.

    python3 bench/python_interrupt.py [BUILD_DIR]     (BUILD_DIR defaults to build)
"""

from __future__ import annotations

import json
import os
import signal
import statistics
import subprocess
import sys
import tempfile
import time
from pathlib import Path

GOAL_MS = 100
REPEATS = 5

PROGRAM = """
import sys, time
import trevok

script, stage, callback = sys.argv[1:]
document = trevok.Document()
document.initialise_script(script)
if callback == "callback":
    document.set_progress_callback(lambda done, asked: None)
document.set_scan_count(60000)
try:
    document.run() if stage == "run" else document.capture_background(60000)
except KeyboardInterrupt:
    print(time.monotonic(), flush=True)
"""


def watching(pid: int) -> bool:
    """Whether the program waits in the measurement with its Ctrl-C watch on."""
    for comm in Path(f"/proc/{pid}/task").glob("*/comm"):
        try:
            if comm.read_text().strip() == "trevok-pysignal":
                return True
        except OSError:
            pass
    return False


def latency_ms(environment: dict, script: Path, stage: str, callback: str) -> float:
    with subprocess.Popen([sys.executable, "-c", PROGRAM, str(script), stage, callback], env=environment,
                          stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True) as child:
        deadline = time.monotonic() + 20
        while not watching(child.pid) and child.poll() is None and time.monotonic() < deadline:
            time.sleep(0.005)
        # Well into the measurement, past its start.
        time.sleep(0.3)
        sent = time.monotonic()
        child.send_signal(signal.SIGINT)
        out, _ = child.communicate(timeout=90)
    return (float(out.strip()) - sent) * 1000.0


def main() -> int:
    build = Path(sys.argv[1] if len(sys.argv) > 1 else "build").resolve()
    work = Path(tempfile.mkdtemp(prefix="trevok-interrupt-bench-"))
    bench = work / "bench.json"
    bench.write_text(json.dumps({"instruments": [
        {"kind": "camera", "serial": "KWBP018010003", "firmware": "8.0", "pixels": 1024, "lineRateHz": 1000}]}))
    script = work / "script.xml"
    script.write_text('<?xml version="1.0"?>\n<!DOCTYPE TrevokScript>\n<config>\n'
                      '<camera serial="KWBP018010003" number="1" master="1"/>\n'
                      '<calculation name="spectrum"><measurement camera="1"/></calculation>\n</config>\n')
    environment = dict(os.environ, PYTHONPATH=str(build / "python" / "site-packages"),
                       TREVOK_SIMULATION=str(bench))
    print(f"Ctrl-C to KeyboardInterrupt, {REPEATS} processes each (goal: at most {GOAL_MS} ms)")
    met = True
    for stage in ("run", "capture_background"):
        for callback in ("no callback", "callback"):
            figures = [latency_ms(environment, script, stage, callback) for _ in range(REPEATS)]
            worst = max(figures)
            met = met and worst <= GOAL_MS
            print(f"  {stage:<18} {callback:<11}  median {statistics.median(figures):6.1f} ms, "
                  f"worst {worst:6.1f} ms   goal <= {GOAL_MS} ms  {'met' if worst <= GOAL_MS else 'NOT MET'}")
    return 0 if met else 1


if __name__ == "__main__":
    sys.exit(main())
