#!/usr/bin/env python3
"""One FT2232H camera streaming 2,048-pixel scans through emulated USB
devices at 90 % of what its data interface carries (the asynchronous 245
FIFO, 8 MB/s), beside the same run on the virtual bus; and compressed scans
at 9,000 scans/s when the bench's compression makes them fit that rate.

    bench/usb_emulation_rates.py [--build DIR] [--seconds S]

The emulated run is `trevok emulate --report FILE BENCH -- bench_usb_emulation
...` (the libftdi backend on umockdev); the virtual one is bench_usb_emulation
with TREVOK_SIMULATION. Each row prints the figure of both runs beside its
goal: scans expected and received, how long the chip held the camera back on
a full FIFO (all waits and the longest), requests that overflowed, bytes
lost, and the measuring process's CPU time per scan (on the virtual bus
without the simulated bench's threads, which run in that process there).
A short run first measures what a scan takes on the wire.
"""

import argparse
import json
import os
import re
import subprocess
import sys
import tempfile

FIFO_BYTES_PER_SECOND = 8e6  # asynchronous 245 FIFO
SHARE = 0.9
COMPRESSED_RATE = 9000
SERIAL = "KWBP018010001"

SCRIPT = """<?xml version="1.0"?>
<!DOCTYPE TrevokScript>
<config>
  <camera serial="%s" number="1" master="1"/>
  <calculation name="Spectrum">
    <measurement camera="1"/>
  </calculation>
</config>
""" % SERIAL


def bench_file(directory, name, firmware, signal, rate):
    path = os.path.join(directory, name + ".json")
    camera = {"kind": "camera", "serial": SERIAL, "firmware": firmware, "pixels": 2048, "signal": signal,
              "lineRateHz": rate}
    with open(path, "w") as out:
        json.dump({"instruments": [camera]}, out)
    return path


def number(pattern, text, default=None):
    match = re.search(pattern, text)
    return float(match.group(1)) if match else default


class Runner:
    def __init__(self, build, directory):
        self.trevok = os.path.join(build, "tools", "trevok")
        self.measure = os.path.join(build, "bench", "bench_usb_emulation")
        self.directory = directory
        self.script = os.path.join(directory, "camera.xml")
        with open(self.script, "w") as out:
            out.write(SCRIPT)
        for program in (self.trevok, self.measure):
            if not os.access(program, os.X_OK):
                sys.exit("usb_emulation_rates: %s is not built" % program)

    def run(self, command, environment=None):
        result = subprocess.run(command, capture_output=True, text=True, env=environment)
        return result.returncode, result.stdout, result.stderr

    def figures(self, output, seconds_key="run"):
        return {
            "scans": number(r"run: (\d+) scans", output, 0),
            "seconds": number(r"run: \d+ scans in ([0-9.e+-]+) s", output),
            "cpu": number(r"CPU: ([0-9.e+-]+) s", output),
            "cpuLibrary": number(r"CPU without the simulated bench: ([0-9.e+-]+) s", output),
        }

    def emulated(self, bench, scans):
        report = os.path.join(self.directory, "report.json")
        if os.path.exists(report):
            os.remove(report)
        status, output, error = self.run([self.trevok, "emulate", "--report", report, bench, "--", self.measure,
                                          "--script", self.script, "--scans", str(scans)])
        figures = self.figures(output)
        figures["failed"] = status != 0 and (error.strip().splitlines() or ["status %d" % status])[-1]
        if not figures["failed"] and not figures["seconds"]:
            figures["failed"] = "no run figures"
        device = {}
        if os.path.exists(report):
            with open(report) as read:
                device = json.load(read)["devices"][0]
        figures["device"] = device
        return figures

    def virtual(self, bench, scans):
        environment = dict(os.environ, TREVOK_SIMULATION=bench)
        status, output, error = self.run([self.measure, "--backend", "virtual", "--script", self.script, "--scans",
                                          str(scans)], environment)
        figures = self.figures(output)
        figures["failed"] = status != 0 and (error.strip().splitlines() or ["status %d" % status])[-1]
        held = re.findall(r"held back: \S+ (\S) ([0-9.e+-]+) ms, longest ([0-9.e+-]+) ms", output)
        figures["device"] = {
            "heldBackMs": sum(float(total) for _, total, _ in held),
            "longestHoldBackMs": max([float(longest) for _, _, longest in held] or [0.0]),
        }
        return figures

    def bytes_per_scan(self, firmware, signal):
        scans = 250
        bench = bench_file(self.directory, "calibration", firmware, signal, 500)
        figures = self.emulated(bench, scans)
        if figures["failed"] or not figures["device"]:
            sys.exit("usb_emulation_rates: the calibration run failed: %s" % figures["failed"])
        return figures["device"]["interfaces"][0]["bytesToHost"] / scans


def row(measure, emulated, virtual, goal="", met=None):
    verdict = "" if met is None else ("met" if met else "NOT MET")
    print("%-44s %-24s %-24s %-28s %s" % (measure, emulated, virtual, goal, verdict))


def compare(title, runner, firmware, signal, rate, seconds):
    scans = int(round(rate * seconds))
    bench = bench_file(runner.directory, "bench", firmware, signal, rate)
    emulated = runner.emulated(bench, scans)
    virtual = runner.virtual(bench, scans)
    print()
    print(title)
    row("measure", "emulated USB", "virtual bus", "goal")
    for name, run in (("emulated", emulated), ("virtual", virtual)):
        if run["failed"]:
            print("  the %s run failed: %s" % (name, run["failed"]))

    def received(run):
        if run["failed"] or not run["seconds"]:
            return "-"
        return "%d in %.2f s" % (run["scans"], run["seconds"])

    def on_time(run):
        return not run["failed"] and run["seconds"] is not None and run["seconds"] <= seconds * 1.02

    row("scans expected", "%d in %g s" % (scans, seconds), "%d in %g s" % (scans, seconds), "%d scans/s" % rate)
    row("scans received", received(emulated), received(virtual), "all, in %.2f s at most" % (seconds * 1.02),
        on_time(emulated) and on_time(virtual))
    device = emulated["device"]
    row("held back on a full FIFO, all waits", "%.1f ms" % device.get("heldBackMs", float("nan")),
        "%.1f ms" % virtual["device"]["heldBackMs"])
    row("held back on a full FIFO, longest wait", "%.1f ms" % device.get("longestHoldBackMs", float("nan")),
        "%.1f ms" % virtual["device"]["longestHoldBackMs"])
    overflows = device.get("overflows")
    lost = device.get("lostBytes")
    row("requests that overflowed", "%s" % overflows, "-", "0", overflows == 0)
    row("bytes lost", "%s" % lost, "-", "0", lost == 0)

    def per_scan(cpu):
        return "%.1f us" % (1e6 * cpu / scans) if cpu is not None else "-"

    row("CPU of the measuring process per scan", per_scan(emulated["cpu"]),
        "%s (%s in all)" % (per_scan(virtual["cpuLibrary"]), per_scan(virtual["cpu"])))
    return on_time(emulated) and on_time(virtual) and overflows == 0 and lost == 0


def main():
    root = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--build", default=os.path.join(root, "build"), help="the build directory")
    parser.add_argument("--seconds", type=float, default=60.0, help="how long each run streams (default 60)")
    options = parser.parse_args()
    if options.seconds <= 0 or options.seconds > 3600:
        parser.error("--seconds takes 0 to 3600")

    with tempfile.TemporaryDirectory(prefix="trevok-usb-rates-") as directory:
        runner = Runner(options.build, directory)
        plain_signal = {"shape": "ramp", "level": 1000, "slope": 4, "scanStep": 1}
        plain = runner.bytes_per_scan("4.0", plain_signal)
        rate = int(SHARE * FIFO_BYTES_PER_SECOND / plain)
        print("an uncompressed 2,048-pixel scan: %d bytes on the wire; the asynchronous FIFO carries %.0f scans/s"
              % (plain, FIFO_BYTES_PER_SECOND / plain))
        all_met = compare("uncompressed, %d scans/s (%d %% of the FIFO's 8 MB/s), %g s"
                          % (rate, 100 * SHARE, options.seconds), runner, "4.0", plain_signal, rate, options.seconds)

        # The signal the bench's compression packs best: a flat one without noise.
        flat = {"shape": "constant", "level": 20000, "noise": 0}
        packed = runner.bytes_per_scan("8.0", flat)
        needed = COMPRESSED_RATE * packed
        print()
        if needed <= FIFO_BYTES_PER_SECOND:
            all_met = compare("compressed, %d scans/s (%.1f MB/s), %g s" % (COMPRESSED_RATE, needed / 1e6,
                                                                           options.seconds),
                              runner, "8.0", flat, COMPRESSED_RATE, options.seconds) and all_met
        else:
            print("compressed, %d scans/s: not run. The bench compresses a 2,048-pixel scan to %d bytes at best "
                  "(a flat signal without noise): %.1f MB/s, more than the FIFO's 8 MB/s."
                  % (COMPRESSED_RATE, packed, needed / 1e6))
    print()
    print("every goal met" if all_met else "not every goal met")
    return 0 if all_met else 1


if __name__ == "__main__":
    sys.exit(main())
