#!/usr/bin/env python3
"""Checks that the source folders include one another only downward.

Every quoted include of a file under src/ and sim/ is resolved to the folder
that holds the header; the folder must be the file's own or one its layer may
use. The build enforces the same through include paths; this check names the
offending line, and also covers headers that happen to be on a path already.

usage: layering.py SOURCE_DIR
"""
import os
import re
import sys

# Each folder and the folders its files may include (besides its own).
ALLOWED = {
    "src/core": set(),
    "src/usb/backend": set(),
    "src/usb": {"src/core", "src/usb/backend"},
    "src/usb/libftdi": {"src/core", "src/usb/backend"},
    "src/usb/d2xx": {"src/core", "src/usb/backend"},
    "src/bootloader": {"src/core", "src/usb", "src/usb/backend"},
    "src/processing": {"src/core"},
    "src/camera": {"src/core", "src/usb", "src/usb/backend", "src/bootloader", "src/processing", "utils"},
    "src/pd": {"src/core", "src/usb", "src/usb/backend", "src/bootloader", "src/processing", "utils"},
    "src/control": {"src/core", "src/usb", "src/usb/backend", "src/bootloader", "src/processing", "src/camera",
                    "src/pd", "utils"},
    "src/script": {"src/core", "src/usb", "src/usb/backend", "src/bootloader", "src/processing", "src/camera",
                   "src/pd", "src/control", "utils"},
    # The facade sees every layer, the backends it selects and the exported
    # header, but not the simulated bench, which it loads from libtrevok-sim.so.
    "src/api": {"src/core", "src/usb", "src/usb/backend", "src/usb/libftdi", "src/usb/d2xx", "src/bootloader",
                "src/processing", "src/camera", "src/pd", "src/control", "src/script", "utils", "include"},
    # The data-file writer is a host of the exported header, like the command.
    "datafile": {"include"},
    # The simulated bench knows only the FTDI backend interface of the library.
    "sim": {"src/usb/backend", "sim/camera", "sim/pd"},
    "sim/camera": {"src/usb/backend", "sim"},
    "sim/pd": {"src/usb/backend", "sim", "sim/camera"},
    # libtrevok-sim.so's entry point.
    "sim/library": {"src/usb/backend", "sim", "sim/camera", "sim/pd"},
}

INCLUDE = re.compile(r'^\s*#\s*include\s+"([^"]+)"')


def folders_of_headers(root):
    """Maps a header's file name to the folders (relative to root) that hold one."""
    places = {}
    for top in ("src", "sim", "include", "utils", "datafile"):
        for directory, _, files in os.walk(os.path.join(root, top)):
            relative = os.path.relpath(directory, root)
            if relative.startswith("utils"):
                relative = "utils"
            for name in files:
                if name.endswith(".h") or "." not in name:
                    places.setdefault(name, set()).add(relative)
    return places


def main():
    root = sys.argv[1] if len(sys.argv) > 1 else os.path.join(os.path.dirname(__file__), "..")
    places = folders_of_headers(root)
    faults = []
    for folder, allowed in sorted(ALLOWED.items()):
        path = os.path.join(root, folder)
        if not os.path.isdir(path):
            continue
        for name in sorted(os.listdir(path)):
            if not name.endswith((".h", ".cpp")):
                continue
            with open(os.path.join(path, name), encoding="utf-8", errors="replace") as source:
                for number, line in enumerate(source, 1):
                    match = INCLUDE.match(line)
                    if not match:
                        continue
                    header = os.path.basename(match.group(1))
                    homes = places.get(header, set())
                    if not homes or folder in homes or homes & allowed:
                        continue
                    faults.append(f"{folder}/{name}:{number}: includes {header} from {', '.join(sorted(homes))}")
    for fault in faults:
        print(fault)
    if faults:
        print(f"{len(faults)} include(s) against the layering")
        return 1
    print("layering holds")
    return 0


if __name__ == "__main__":
    sys.exit(main())
