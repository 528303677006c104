#!/usr/bin/env python3
"""Fails when a public member of the API reference has no description.

Doxygen's own warnings miss two kinds of members: constructors and
destructors, and the values of an enumeration. This reads Doxygen's XML
output and names every public member, enumeration value included, whose
brief and detailed descriptions are both empty.

    check_documented.py XML_DIR
"""

from __future__ import annotations

import sys
import xml.etree.ElementTree as ElementTree
from pathlib import Path


def described(element) -> bool:
    return any(
        "".join(part.itertext()).strip()
        for part in (element.find("briefdescription"), element.find("detaileddescription"))
        if part is not None
    )


def place(element) -> str:
    location = element.find("location")
    if location is None:
        return "?"
    return f"{location.get('file')}:{location.get('line')}"


def undocumented(xml_dir: Path) -> list[str]:
    missing = []
    for compound_file in sorted(xml_dir.glob("*.xml")):
        if compound_file.name == "index.xml":
            continue
        compound = ElementTree.parse(compound_file).getroot().find("compounddef")
        if compound is None or compound.get("kind") not in ("class", "struct", "file", "namespace"):
            continue
        scope = compound.findtext("compoundname", "")
        for member in compound.iter("memberdef"):
            if member.get("prot") not in ("public", None) or member.get("kind") == "friend":
                continue
            name = f"{scope}::{member.findtext('name', '')}"
            if not described(member):
                missing.append(f"{place(member)}: {name} is not documented")
            for value in member.findall("enumvalue"):
                if not described(value):
                    missing.append(f"{place(member)}: {name}::{value.findtext('name', '')} is not documented")
    return missing


def main() -> int:
    if len(sys.argv) != 2:
        print(__doc__, file=sys.stderr)
        return 2
    xml_dir = Path(sys.argv[1])
    if not (xml_dir / "index.xml").is_file():
        print(f"{xml_dir}: no Doxygen XML output", file=sys.stderr)
        return 2
    missing = undocumented(xml_dir)
    for line in missing:
        print(line, file=sys.stderr)
    return 1 if missing else 0


if __name__ == "__main__":
    sys.exit(main())
