#!/usr/bin/env python3
"""Writes the seed corpora of the fuzz targets: small, valid inputs built by
hand from the byte layouts, plus the example script and bench. Run it from
anywhere; it rewrites tests/fuzz/corpus/ (the committed seeds)."""
import os
import shutil
import struct

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(os.path.dirname(HERE))
CORPUS = os.path.join(HERE, "corpus")

# Index of each camera model in the fuzz targets' model list, and the firmware
# majors each accepts (the targets pick one by index).
MODELS = [(5, 1), (11, 1), (12, 1), (13, 1), (18, 1), (18, 2), (20, 1), (24, 1), (33, 1)]
MAJORS = {(5, 1): [2], (11, 1): [1, 2, 3], (12, 1): [1], (13, 1): [1, 2], (18, 1): [2, 3, 4, 5, 6, 8],
          (18, 2): [6, 7, 8, 9], (20, 1): [1], (24, 1): [1], (33, 1): [1]}
SENSOR_MODELS = [(18, 1), (18, 2), (33, 1), (20, 1), (24, 1)]


def write(target, name, data):
    folder = os.path.join(CORPUS, target)
    os.makedirs(folder, exist_ok=True)
    if isinstance(data, str):
        data = data.encode("utf-8")
    with open(os.path.join(folder, name), "wb") as out:
        out.write(data)


def crc16_x25(data):
    """CRC-16 of ISO 3309, as the flash data block's checksum."""
    crc = 0xFFFF
    for byte in data:
        crc ^= byte
        for _ in range(8):
            crc = (crc >> 1) ^ 0x8408 if crc & 1 else crc >> 1
    return crc ^ 0xFFFF


def sensor_block(model, major, pixels, sensor_type=3, flags=1):
    if model in [(20, 1), (24, 1)]:
        return struct.pack("<BHHBB", sensor_type, pixels, 1, 1, 0)
    if model in [(18, 1), (18, 2)] and major < 7:
        return struct.pack("<BHHBBB", sensor_type, pixels, 1, 1, 0, 0)
    return struct.pack("<BHHHBBBBBBB", sensor_type, pixels, 1, 1, 10, 0, 0, 1, 0, 0, flags)


def camera(model, major, pixels=None, minor=0):
    """The camera bytes the targets read first."""
    data = bytes([MODELS.index(model), MAJORS[model].index(major), minor])
    if model in SENSOR_MODELS:
        if pixels is None:
            data += b"\x00"
        else:
            data += b"\x01" + sensor_block(model, major, pixels)
    return data


def compress(values):
    """The four plain values, then blocks of four deltas, then the end marker."""
    out = struct.pack("<4H", *values[:4])
    running = values[3]
    for start in range(4, len(values), 4):
        deltas = []
        for value in values[start:start + 4]:
            delta = (value - running + 0x8000) % 0x10000 - 0x8000
            deltas.append(delta)
            running = value
        for preamble in range(7, 15):
            bits = 2 * preamble - 11
            if all(-(1 << (bits - 1)) <= d < (1 << (bits - 1)) for d in deltas):
                break
        length = preamble - 5
        word = preamble
        for i, d in enumerate(deltas):
            word |= (d & ((1 << bits) - 1)) << (4 + i * bits)
        out += word.to_bytes(length, "little")
    return out + b"\x00"


def scan_decoder():
    t = "scan_decoder"
    ramp = lambda n: [(1000 + 7 * i) & 0xFFFF for i in range(n)]
    # Plain 1024-pixel record of model 5, 4-byte header; binning 0 and reverse.
    write(t, "model5_plain", camera((5, 1), 2) + b"\x00" + b"\x01\x00\x00\x00" + struct.pack("<1024H", *ramp(1024)))
    write(t, "model5_plain_binning1_reverse", camera((5, 1), 2) + b"\x05" + b"\x01\x00\x00\x00" +
          struct.pack("<1024H", *ramp(1024)))
    # Model 24 with a 64-pixel sensor, plain.
    write(t, "model24_plain64", camera((24, 1), 1, 64) + b"\x08" + b"\x02\x00\x00\x00" +
          struct.pack("<64H", *ramp(64)))
    # Model 18 firmware 5: compressed, no half binning; 32 pixels.
    header8 = b"\x03\x00\x00\x00\x00\x00\x00\x00"
    values = [(500 + (i * 37) % 300) for i in range(32)]
    write(t, "model18_fw5_compressed32", camera((18, 1), 5, 32) + b"\x00" + header8 + compress(values))
    # Wide deltas, all preambles.
    wide = [0, 0, 0, 0] + [((-1) ** i * (3 << (i // 4 * 2))) & 0xFFFF for i in range(32)]
    acc = []
    for i, d in enumerate(wide):
        acc.append(d if i < 4 else (acc[-1] + d) & 0xFFFF)
    write(t, "model33_compressed_wide", camera((33, 1), 1, 36) + b"\x08" + header8 + compress(acc))
    # Model 33 (half binning) binning 1: 64 sensor pixels, 32 streamed.
    write(t, "model33_halfbinning", camera((33, 1), 1, 64) + b"\x01" + header8 + compress(values))
    # A stream that ends early, and a bad preamble.
    write(t, "model18_fw6_short", camera((18, 1), 6, 32) + b"\x00" + header8 + compress(values[:16]))
    write(t, "model18_bad_preamble", camera((18, 2), 7, 16) + b"\x00" + header8 + struct.pack("<4H", 1, 2, 3, 4) +
          b"\x0f\x00\x00")


def sensor_configuration():
    t = "sensor_configuration"
    for model in SENSOR_MODELS:
        for major in sorted(set([MAJORS[model][0], MAJORS[model][-1]])):
            block = sensor_block(model, major, 2048, 5, 0x07)
            name = "model%d_%d_fw%d" % (model[0], model[1], major)
            write(t, name, bytes([MODELS.index(model), major, 0]) + block)
    write(t, "model18_fw7_wrong_length", bytes([MODELS.index((18, 2)), 7, 0]) + b"\x01" * 8)


def flash_calibration():
    t = "flash_calibration"
    magic = bytes([0x23, 0x45, 0xE2, 0x1E, 0x3F, 0xC0])

    def calibration_stream(pixels):
        data = struct.pack(">i", 1)
        for base in (1.0, 0.0, 1.5, -2.0):
            data += struct.pack(">I", pixels) + b"".join(struct.pack(">d", base + 0.01 * i) for i in range(pixels))
        return data

    def pages(data, start=0, checksum=None):
        page_count = max(1, (len(data) + 22 + 255) // 256)
        crc = crc16_x25(data) if checksum is None else checksum
        first = magic + struct.pack("<HIqH", page_count, len(data), 1700000000000, crc) + data[:234]
        out = [first]
        rest = data[234:]
        while rest:
            out.append(rest[:256])
            rest = rest[256:]
        answers = b""
        for i, page in enumerate(out):
            answers += struct.pack("<H", start + i) + page.ljust(256, b"\xff")
        return answers

    # Model 24 with a 4-pixel sensor: the block fits its first page.
    write(t, "fits_first_page", camera((24, 1), 1, 4) + b"\x00" + pages(calibration_stream(4)))
    # Eight pixels: two pages.
    write(t, "two_pages", camera((24, 1), 1, 8) + b"\x00" + pages(calibration_stream(8)))
    # Curves of the wrong length for the camera: neutral.
    write(t, "wrong_pixel_count", camera((20, 1), 1, 16) + b"\x00" + pages(calibration_stream(8)))
    # Checksum left to the harness; start page from the input.
    write(t, "checksum_fixup_start_page", camera((24, 1), 1, 8) + b"\x03\x05\x00" +
          pages(calibration_stream(8), start=5, checksum=0))
    # A 300-byte block over two pages of a model 5 camera.
    write(t, "model5_300_bytes", camera((5, 1), 2) + b"\x00" + pages(bytes(range(256)) + bytes(44)))


def bootloader():
    t = "bootloader"

    def page(version, serial, size, entries=0):
        data = bytes([0x35, 0x72, 0xD1, version]) + b"Line camera".ljust(40, b"\0") + serial.ljust(16, b"\0")
        data += struct.pack(">8H", 1, 2, 8, 3, 5, 6, 7, 8)
        for i in range(entries):
            data += b"\x01" + (b"entry%d" % i).ljust(16, b"\0") + struct.pack(">4H", i, i + 1, i + 2, i + 3)
        return data.ljust(size, b"\0")

    write(t, "v1_page100", b"\x00" + b"\x02\x00\x64" + page(1, b"KWAH005010001", 100) + b"\xff\xff")
    write(t, "v2_page256_flag", b"\x00" + b"\x04\xff\x01\x00\x01" + page(2, b"KWBP018010002", 256, 3) + b"\xff\xff")
    write(t, "v1_wrong_serial", b"\x5c" + b"\x02\x00\x64" + page(1, b"KWBP018010002", 100) + b"\xff\xfe")
    write(t, "raw_info_short", b"\x07" + b"\x01\xff")


def packet_protocol():
    t = "packet_protocol"
    answer = lambda status, payload: b"\x05\x65\x00\x00\x00" + bytes([status]) + struct.pack("<H", len(payload)) + payload
    write(t, "answer3", b"\x00\x03" + answer(0, b"\xaa\xbb\xcc"))
    write(t, "answer_wrong_length", b"\x00\x04" + answer(0, b"\xaa\xbb\xcc"))
    write(t, "answer_refused", b"\x04\x00" + answer(7, b""))
    write(t, "short_then_answer_handler", b"\x01\x02" + b"\x07\x02\x11\x22" + answer(0, b"\x01\x02"))
    write(t, "long_then_answer_receiver", b"\x03\x00" + b"\x08\x00\x04\x00\x08\x00\x04\x00" + b"abcd" + answer(0, b""))
    write(t, "long_bad_header", b"\x00\x00" + b"\x08\x00\x04\x00\x08\x01\x04\x00abcd")
    write(t, "corrupt", b"\x00\x00\x06")
    write(t, "unawaited_then_two", b"\x0a\x00" + b"\x05\x0f\x27\x00\x00\x00\x02\x00\x55\x66" + b"\x07\x01\x77" +
          answer(0, b""))


def pd_sample():
    t = "pd_sample"
    pkt = lambda flags, counter, *samples: (lambda body: bytes([len(body)]) + body)(
        bytes([flags]) + struct.pack("<I", counter) + b"".join(struct.pack("<H", s) for s in samples))
    write(t, "both_channels_group4", b"\x03\x02\x00" + b"".join(pkt(3, i, 100 * i, 50 * i) for i in range(8)))
    write(t, "channel1_unsynced", b"\x05\x01\x01" + pkt(2, 1, 100) + pkt(0, 2) + pkt(2, 3, 300) + pkt(2, 4, 400))
    write(t, "ignored_and_bad_length", b"\x02\x00\x02" + pkt(0x80, 1) + pkt(1, 2, 5) + b"\x03\x01\x02\x03" +
          pkt(1, 3, 7))


def script():
    t = "script"
    shutil.copy(os.path.join(ROOT, "examples", "scripts", "demo.xml"), os.path.join(CORPUS, t, "demo.xml"))
    write(t, "everything.xml", """<?xml version="1.0"?>
<!DOCTYPE TrevokScript>
<config lambdamin="0.8" lambdamax="1.1">
  <camera serial="KWBP005010001" number="1" master="true" reverse="0" gain="hi" binning="1"/>
  <camera serial="KWBP018010002" number="2" gain="lo"/>
  <pd serial="KWAP006010001" number="1" ch1="1" ch2="1" highgain1="1" triglevel="500" window="20"/>
  <preprocessor camera="1" type="calibrate"/>
  <preprocessor camera="1" type="subtract_background"/>
  <preprocessor camera="2" type="ifft" interpolate="false"/>
  <calculation name="base" keepscans="1"><measurement camera="1" pdnorm="1:1"/></calculation>
  <calculation name="gated" pdgate="1:2" gatestate="1">
    <divide><subtract><reference calculation="base"/><scalar value="2.5"/></subtract><scalar value="4"/></divide>
  </calculation>
  <calculation name="aux" auxgate="2" gatestate="false">
    <phase threshold="0.5"><normalise pdnorm="1:1,1:2"><measurement camera="2" ifft="1" interpolate="0"/></normalise></phase>
  </calculation>
  <calculation name="mix">
    <add><multiply><magnitude><measurement camera="2" ifft="true"/></magnitude><scalar value="-1e3"/></multiply>
      <measurement camera="2" ifft="1"/></add>
  </calculation>
  <!-- comments are skipped -->
  <unknown element="skipped"/>
</config>
""")
    write(t, "bad_attribute.xml", '<config><camera serial="KWBP005010001" number="x"/></config>')
    write(t, "not_closed.xml", '<config><camera serial="KWBP005010001" number="1">')


def bench_file():
    t = "bench_file"
    shutil.copy(os.path.join(ROOT, "examples", "bench", "demo.json"), os.path.join(CORPUS, t, "demo.json"))
    write(t, "everything.json", """{
  "instruments": [
    {"kind": "camera", "serial": "KWBP033010001", "firmware": "1.0", "chip": "FT2232H", "pixels": 512,
     "sensorType": 5, "sensorFlags": 7, "lambdaMin": 0.8, "lambdaMax": 1.1, "aux": "alternate",
     "lineRateHz": 1000, "inUse": false,
     "signal": {"shape": "constant", "level": 100, "noise": 0, "seed": 1},
     "calibration": {"gainLow": 1.0, "offsetLow": 0.5, "gainHigh": 2.0, "offsetHigh": -1},
     "faults": [{"kind": "stall", "afterScans": 10}, {"kind": "corruptStream", "afterScans": 3},
                {"kind": "badPreamble", "afterScans": 1}, {"kind": "busy", "afterScans": 0},
                {"kind": "unplug", "afterScans": 5}]},
    {"kind": "pd", "serial": "KWAP006010001", "firmware": "1.2", "channel1": 1000, "channel2": 2000,
     "unsynced1": [1, 2], "unsynced2": [3], "ignored": [4], "inUse": false,
     "faults": [{"kind": "malformedPacket", "afterScans": 2}, {"kind": "unplug", "afterScans": 9}]}
  ]
}
""")
    write(t, "unknown_key.json", '{"instruments": [{"kind": "camera", "serial": "KWBP005010001", "firmware": "2.0", "x": 1}]}')
    write(t, "physics.json", """{
  "instruments": [
    {"kind": "camera", "serial": "KWBP018010001", "firmware": "8.0", "chip": "FT232H", "externalTriggerHz": 250,
     "signal": {"shape": "ramp", "level": 500, "slope": 2, "noise": 3, "countsPerMicrosecond": 25, "dark": 120}},
    {"kind": "camera", "serial": "KWBP013010001", "firmware": "2.0", "triggerTimesMs": [0, 12.5, 400, 3]},
    {"kind": "pd", "serial": "KWBP006010001", "channel1": [900, 1000, 1100], "channel1Step": -2.5,
     "channel2": 2000, "channel2Step": 4}
  ]
}
""")


def main():
    if os.path.isdir(CORPUS):
        shutil.rmtree(CORPUS)
    for make in (scan_decoder, sensor_configuration, flash_calibration, bootloader, packet_protocol, pd_sample,
                 script, bench_file):
        folder = os.path.join(CORPUS, make.__name__)
        os.makedirs(folder, exist_ok=True)
        make()


if __name__ == "__main__":
    main()
