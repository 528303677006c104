"""The package matches the exported C++ interface: its enumerations carry the
header's values under the documented naming rule, the stubs describe the
native module, and the process-wide functions reach the library."""

from __future__ import annotations

import ast
import enum
import re
from pathlib import Path

import pytest

import benches
import trevok
import trevok._trevok
from trevok._errors import library_name

HEADER = Path(__file__).resolve().parents[2] / "include" / "TrevokLibDocument.h"
STUB = Path(trevok.__file__).with_name("_trevok.pyi")


def header_enums() -> dict[str, list[tuple[str, int]]]:
    """Every enumeration of the exported header: name -> [(enumerator, value)]."""
    text = HEADER.read_text()
    enums = {}
    for name, body in re.findall(r"enum (\w+) : std::int32_t\s*\{(.*?)\}", text, re.S):
        enums[name] = [(m, int(v)) for m, v in re.findall(r"(\w+)\s*=\s*(\d+)", body)]
    return enums


def words(name: str) -> list[str]:
    return re.findall(r"[A-Z]+(?![a-z])|[A-Z][a-z]*|\d+", name)


def python_name(enumeration: str, enumerator: str) -> str:
    """The naming rule of trevok/_enums.py, written out again."""
    prefix, rest = words(enumeration), words(enumerator)
    dropped = 0
    while dropped < min(len(prefix), len(rest) - 1) and prefix[dropped] == rest[dropped]:
        dropped += 1
    if rest[dropped].isdigit():
        dropped -= 1
    return "_".join(rest[dropped:]).upper()


def test_every_header_enumeration_is_an_int_enum_with_the_same_values():
    enums = header_enums()
    assert set(enums) == {"ErrorCode", "SingleDeviceType", "OutPortMode", "HardwareAveraging", "InstrumentKind",
                          "IntegrationMode", "Resolution", "ScanClockSpeed", "StreamPolicy", "StreamValueForm",
                          "TriggerMode"}
    for enumeration, members in enums.items():
        python_enum = getattr(trevok, enumeration)
        assert issubclass(python_enum, enum.IntEnum)
        expected = {python_name(enumeration, member): value for member, value in members}
        assert {m.name: m.value for m in python_enum} == expected, enumeration


@pytest.mark.parametrize(
    "member, name",
    [(trevok.TriggerMode.EXTERNAL_WAIT, "TriggerExternalWait"), (trevok.ErrorCode.PD_NOT_AVAILABLE, "PDNotAvailable"),
     (trevok.OutPortMode.MODE_3, "OutPortMode3"), (trevok.Resolution.RESOLUTION_0, "Resolution0"),
     (trevok.SingleDeviceType.TREVOK_S, "SingleDeviceTrevokS")],
)
def test_naming_rule_examples(member, name):
    assert python_name(type(member).__name__, name) == member.name


def test_error_codes_print_under_their_cpp_names():
    cpp_names = dict((value, name) for name, value in header_enums()["ErrorCode"])
    assert {code.value: library_name(code) for code in trevok.ErrorCode} == cpp_names


def stub_names() -> dict[str, set[str]]:
    """Module-level names of the stub, and the methods of each class in it."""
    tree = ast.parse(STUB.read_text())
    names: dict[str, set[str]] = {"": set()}
    for node in tree.body:
        if isinstance(node, (ast.FunctionDef, ast.ClassDef)):
            names[""].add(node.name)
        if isinstance(node, ast.ClassDef):
            names[node.name] = {item.name for item in node.body if isinstance(item, ast.FunctionDef)}
    return names


def public(names) -> set[str]:
    return {name for name in names if not name.startswith("_") or name == "__init__"}


def test_stub_describes_the_native_module():
    stub = stub_names()
    assert stub[""] == public(dir(trevok._trevok)) - {"annotations"}
    # The package's own calls (a single underscore, e.g. the stream's) are described too.
    names = vars(trevok._trevok.NativeDocument)
    native_methods = public(names) | {name for name in names if name.startswith("_") and not name.startswith("__")}
    assert stub["NativeDocument"] == native_methods


def test_document_exposes_every_native_call():
    assert public(vars(trevok._trevok.NativeDocument)) - {"__init__"} <= set(vars(trevok.Document))


def test_help_shows_the_docstrings():
    for function in [trevok.Document.run, trevok.Document.all_scans, trevok.version, trevok.set_usb_parameters]:
        assert function.__doc__ and function.__doc__.strip()
    assert "context manager" in trevok.Document.__doc__
    assert "(scans, points)" in trevok.Document.all_scans.__doc__


def test_version_and_usb_parameters():
    assert trevok.version() == (9, 4)
    saved = trevok.usb_parameters()
    try:
        trevok.set_usb_parameters(4, 0x8000, 0x4000)
        assert trevok.usb_parameters() == (4, 0x8000, 0x4000)
    finally:
        trevok.set_usb_parameters(*saved)
    assert all(type(value) is int for value in trevok.usb_parameters())


def test_reset_all_ports_closes_documents_and_the_bench_works_after(write_script):
    script = write_script(benches.single_camera_body(benches.RAMP_CAMERA))
    with trevok.Document() as document:
        document.initialise_script(script)
        trevok.reset_all_ports()
        with pytest.raises(trevok.Error, match="^Not initialised.$"):
            document.run()
        document.initialise_script(script)
        document.run()
