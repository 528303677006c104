#!/usr/bin/env python3
"""Checks that docs/errors.md lists every message the library can raise.

Every string literal of the .cpp and .h files under src/ is read (comments
skipped, adjacent literals and string macros joined as the compiler joins
them), whatever raises it: QStringLiteral, USBResult::failure, an exception,
a table of status texts or a std::string put together with '+'. Each must
appear in a `quoted` span of docs/errors.md, unless it is one of the literals
below that are not messages.

A placeholder of the code (%1, %2, or printf's %s, %03u...) matches any text
in the document, so the document may write it as N, SERIAL, FILE... or as an
example value. The text may stand inside a longer span, as a message that
another one carries does ("Camera SERIAL: Target device is busy"), but only
on word boundaries: "Valid" is not found inside "Invalid handle".

usage: error_messages.py SOURCE_DIR
"""
import os
import re
import sys

# Literals of src/ that are not messages. Each entry is the literal as the
# compiler sees it (escapes resolved), with a word on why it is no message.
NOT_MESSAGES = {
    # Fragments that other code puts into a message documented in full.
    "(%1)",  # the line after the XML parser's own text: "Opening and ending tag mismatch.(4)"
    "%1: %2",  # "<instrument>: <reason>" of the device search
    "a comment", "text", "a CDATA section", "a processing instruction", "an entity reference",
    "a node of type %1",  # what "Calculation node expected, found %1 (%2)." found
    ", ",  # between the pixel counts of "... different pixel counts: %2."
    # Assertion texts, printed on stderr before the process aborts.
    "ASSERT: \"%s\" in file %s, line %d\n",
    "firmwareVersion.majorVersion >= 6",
    # A notice on stderr, not a failure.
    "Trevok: TREVOK_SIMULATION is set: the instruments are simulated from the bench file \"%s\"; "
    "no data comes from real devices.\n",
    "Trevok: TREVOK_SCAN_QUEUE_LIMIT is \"%s\", which is not a positive integer: it is ignored, "
    "and every run keeps room for its whole scan count.\n",
    # Debug logging, only shown when the category is switched on.
    "trevok.processing.ifft", "Set-up in %d ms",
    # The texts of success: of a USBResult, and of the USB driver's status 0.
    "Success", "Valid",
    # The only message no operation of the library can raise: USBFtdiDevice::programEeprom is not
    # called by the library.
    "Programming the EEPROM is not supported",
    # The language linkage of extern "C".
    "C",
    # The kind of capability a TrevokMutex is, as clang's thread-safety warnings name it.
    "mutex",
    # Thread names.
    "trevok-c%1-cmd", "trevok-c%1-data", "trevok-pd%1", "trevok-ftdi-rx", "trevok-usb",
    "trevok-stream",
    # The names of the document's run states (TrevokDriverRunState::name), for diagnostics.
    "idle", "cancelled", "measuring", "capturing background", "streaming", "stopping", "cancelling",
    # Instrument names that prefix a message ("Camera %1: ...", "PD %1: ...").
    "Camera %1", "PD %1",
    # Environment variables, and the default values they are documented with in the README.
    "TREVOK_SIMULATION", "TREVOK_FTDI_BACKEND", "TREVOK_D2XX_LIBRARY", "TREVOK_SCAN_QUEUE_LIMIT",
    "TREVOK_USB_LATENCY", "TREVOK_USB_TRANSFER_SIZE", "TREVOK_USB_BLOCK_SIZE", "2", "0x10000", "0x1F000",
    # File and folder names, paths, and symbols looked up in shared libraries.
    "libftd2xx.so", "/", ".", "-", " ", "",
    "/sys/bus/usb/devices/", "/sys", "/bus/usb/drivers/ftdi_sio", "/dev/bus/usb/%03u/%03u", "usbfs", "%s", "product", "serial",
    "FT_CreateDeviceInfoList", "FT_GetDeviceInfoDetail", "FT_Open", "FT_Close", "FT_Read", "FT_Write",
    "FT_SetBaudRate", "FT_SetDataCharacteristics", "FT_SetFlowControl", "FT_SetLatencyTimer",
    "FT_SetBitMode", "FT_SetUSBParameters", "FT_SetTimeouts", "FT_Purge", "FT_GetQueueStatus",
    "FT_GetStatus", "FT_GetDeviceInfo", "FT_ReadEE", "FT_SetEventNotification", "FT_ResetPort",
    "FT_CyclePort", "FT_Rescan",
    # Values the library reports or compares, not failures: chip names, interface names, sensor
    # names, serial numbers and their parts, the bootloader's unlock key, settings class names.
    "FT232R", "FT2232H", "FT232H", "FT-X", "A+B", "A", "B",
    "S11639", "S11639-01", "S10453-1024Q", "S13496", "S12198", "G11620-512DA", "Undefined sensor",
    "KW", "kw", "kwa", "xxxx", "XXXX", "KW%1%2%3%4", "%1", "0x", "0", "1",
    "KWBP00501XXXX", "KWBP01201XXXX", "KWBP01101XXXX", "KWBP01301XXXX", "KWBP01801XXXX", "KWBP01802XXXX",
    "5c1f0e2a-7b3d-4a9e-9f62-d08b3c47e1a5",
    "TrevokDriverDocument", "TrevokDriverProcessSettings", "TrevokDriverDelaySettings", "TrevokDriverTestMode",
    "TrevokDriverSensorConfiguration", "TrevokPDDriverProcessSettings", "TrevokPDDriverTriggerLevelSettings",
    ".tmp",  # the scan dump file's temporary name ends in it
    # The built-in script of initialiseSingleDevice.
    "<!DOCTYPE TrevokScript><config>    <camera serial=\"%1\" number=\"1\" master=\"1\" reverse=\"%2\"/>    "
    "<calculation name=\"Camera 1\" keepscans=\"%3\">        <measurement camera=\"1\"/>    </calculation>"
    "</config>",
    # Script keys: element and attribute names and keyword values.
    "xml", "camera", "pd", "preprocessor", "calculation", "lambdamin", "lambdamax", "number", "master",
    "reverse", "gain", "hi", "lo", "binning", "ch1", "ch2", "highgain1", "highgain2", "triglevel", "window",
    "type", "ifft", "calibrate", "subtract_background", "interpolate", "name", "keepscans", "gatestate",
    "pdgate", "auxgate", "measurement", "reference", "scalar", "normalise", "magnitude", "phase", "add",
    "subtract", "divide", "multiply", "pdnorm", "value", "threshold", "true", "false",
}

# Where a literal is no text of the program: its own include lines, the
# messages of static_assert, which only the compiler shows, and the processor
# features and makers that code is compiled for or chosen by.
SKIPPED_BEFORE = {"include", "static_assert", "target", "__builtin_cpu_supports", "__builtin_cpu_is"}

TOKEN = re.compile(r"""
    (?P<space>\s+)
  | (?P<comment>//[^\n]*|/\*.*?\*/)
  | (?P<string>"(?:\\.|[^"\\\n])*")
  | (?P<char>'(?:\\.|[^'\\\n])+')
  | (?P<word>[A-Za-z_][A-Za-z_0-9]*)
  | (?P<other>.)
""", re.VERBOSE | re.DOTALL)

ESCAPES = {"n": "\n", "t": "\t", "r": "\r", "0": "\0", "\\": "\\", "\"": "\"", "'": "'", "?": "?"}


def unescape(body):
    return re.sub(r"\\(.)", lambda match: ESCAPES.get(match.group(1), match.group(0)), body)


def tokens(text):
    """The source's tokens as (kind, value, line), without spaces and comments."""
    line = 1
    for match in TOKEN.finditer(text):
        kind = match.lastgroup
        value = match.group()
        if kind == "string":
            yield kind, unescape(value[1:-1]), line
        elif kind not in ("space", "comment"):
            yield kind, value, line
        line += value.count("\n")


def string_macros(paths):
    """#define NAME "text" of the sources: the compiler joins them with adjacent literals."""
    macros = {}
    for path in paths:
        with open(path, encoding="utf-8") as source:
            for match in re.finditer(r'^\s*#\s*define\s+(\w+)\s+"((?:\\.|[^"\\])*)"\s*$', source.read(), re.M):
                macros[match.group(1)] = unescape(match.group(2))
    return macros


def literals(path, macros):
    """(line, text) of each literal of a file, adjacent literals and string macros joined."""
    with open(path, encoding="utf-8") as source:
        found = list(tokens(source.read()))
    calls = []  # the name before each open parenthesis around the current token

    def is_text(position):
        kind, value, _ = found[position]
        return kind == "string" or (kind == "word" and value in macros)

    index = 0
    while index < len(found):
        kind, value, line = found[index]
        previous = found[index - 1][1] if index else ""
        if value == "(":
            calls.append(previous)
        elif value == ")" and calls:
            calls.pop()
        if previous == "define" and value in macros:
            index += 2  # the macro's own definition: its uses are read where they are joined
            continue
        if not is_text(index):
            index += 1
            continue
        run = []
        while index < len(found) and is_text(index):
            run.append(found[index])
            index += 1
        # A string macro on its own (a file or symbol name passed as it is) is no literal here.
        if all(token[0] == "word" for token in run):
            continue
        if previous in SKIPPED_BEFORE or (calls and calls[-1] in SKIPPED_BEFORE):
            continue
        yield line, "".join(token[1] if token[0] == "string" else macros[token[1]] for token in run)


# printf's conversions first, so that %03u is one placeholder and not %0 followed by "3u".
PLACEHOLDER = re.compile(r"%(?:[-0-9.]*[sdiuxXfg]|\d)")


def pattern(message):
    """A message as a pattern over the document: each placeholder matches any text."""
    pieces = PLACEHOLDER.split(message)
    body = "(?:.+?)".join(re.escape(piece) for piece in pieces)
    start = r"(?<!\w)" if pieces[0][:1].isalnum() else ""
    end = r"(?!\w)" if pieces[-1][-1:].isalnum() else ""
    return re.compile(start + body + end)


def quoted_spans(document):
    """The `quoted` texts of the document, each a candidate place of a message."""
    return re.findall(r"`([^`]+)`", document)


def main():
    root = sys.argv[1] if len(sys.argv) > 1 else os.path.join(os.path.dirname(__file__), "..")
    with open(os.path.join(root, "docs", "errors.md"), encoding="utf-8") as document:
        spans = quoted_spans(document.read())
    paths = []
    for directory, _, files in os.walk(os.path.join(root, "src")):
        paths += [os.path.join(directory, name) for name in files if name.endswith((".cpp", ".h"))]
    paths.sort()
    macros = string_macros(paths)

    missing = []
    seen = set()
    for path in paths:
        for line, text in literals(path, macros):
            seen.add(text)
            if text in NOT_MESSAGES:
                continue
            wanted = pattern(text)
            if not any(wanted.search(span) for span in spans):
                missing.append(f"{os.path.relpath(path, root)}:{line}: {text!r}")
    stale = sorted(NOT_MESSAGES - seen)

    for fault in missing:
        print(f"{fault} is not in docs/errors.md")
    for text in stale:
        print(f"{text!r} is listed as no message, but no source under src/ has it any more")
    if missing or stale:
        print(f"{len(missing)} message(s) missing from docs/errors.md, {len(stale)} stale allow-list entry(ies)")
        return 1
    print("docs/errors.md lists every message")
    return 0


if __name__ == "__main__":
    sys.exit(main())
