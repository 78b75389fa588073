"""Independent writer of Marzel pattern files for the tests, with a reference
reader of their record sections.

Built on sectfile_tool.py (the protected section file) and Python's struct
and hashlib only, never on the library.

    marzel_ptn_tool.py KEYS gen OUT SPEC.json
    marzel_ptn_tool.py KEYS genmany LIST.json    LIST: [{"out": path, "spec": SPEC}, ...]

SPEC: {"header": {"signature": 360001, "reserved1": 3, "from": 0, "to": 100,
                  "reserved2": 0, "first_section": 1},
       "settings": hex,          bytes after the 24 header bytes (0, 1, 2 or more)
       "section0": hex,          section 0 as it stands (header and settings ignored)
       "section0_flags": 0,
       "sections": [{"flags": 0, "type": 0, "version": 100,
                     "records": [{"key": hex, "value": hex, "length": hex}],
                     "tail": hex, "data": hex}]}
Every field is optional. A record's "length" gives its length bytes as they
stand (else the value's length is encoded); "tail" is appended after the
records; "data" gives the whole section as it stands (no info, no records).
Section flags are sectfile_tool's (1 no digest, 2 zlib, 4 AES).

Value lengths: 7-bit groups, lowest first; every group but the last is
stored as 255 - group, the last as itself.

gen writes OUT and prints, for every data section (index from 1), what a
reader must find in it:
    section I info TYPE VERSION      or   section I noinfo
    record I KEYHEX VALUE_LENGTH VALUE_SHA1
    end I ok                         or   end I error REASON
"""
import hashlib
import json
import os
import struct
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import sectfile_tool  # noqa: E402

SIGNATURE = 360001
KEY_SIZE = 10
VALUE_MAX = 16384
LENGTH_MAX_BYTES = 4


def encode_length(value):
    out = bytearray()
    while True:
        group, value = value & 0x7F, value >> 7
        if value == 0:
            out.append(group)
            return bytes(out)
        out.append(255 - group)


def header_bytes(header):
    return struct.pack("<6I", header.get("signature", SIGNATURE), header.get("reserved1", 3),
                       header.get("from", 0), header.get("to", 0), header.get("reserved2", 0),
                       header.get("first_section", 1))


def section_bytes(section):
    if "data" in section:
        return bytes.fromhex(section["data"])
    out = bytearray(struct.pack("<II", section.get("type", 0), section.get("version", 0)))
    for record in section.get("records", []):
        value = bytes.fromhex(record.get("value", ""))
        out += bytes.fromhex(record["key"])
        out += bytes.fromhex(record["length"]) if "length" in record else encode_length(len(value))
        out += value
    out += bytes.fromhex(section.get("tail", ""))
    return bytes(out)


def read_records(index, data):
    """What a reader finds in one data section, as the lines described above."""
    if len(data) < 8:
        return ["section %d noinfo" % index]
    kind, version = struct.unpack_from("<II", data, 0)
    lines = ["section %d info %d %d" % (index, kind, version)]
    at = 8
    while True:
        if at == len(data):
            lines.append("end %d ok" % index)
            return lines
        key = data[at:at + KEY_SIZE]
        at += len(key)
        length, used = 0, 0
        while True:
            if at == len(data):
                lines.append("end %d error no-length" % index)
                return lines
            byte = data[at]
            at += 1
            length += (128 ** used) * (byte if byte < 0x80 else 255 - byte)
            used += 1
            if byte < 0x80:
                break
            if used == LENGTH_MAX_BYTES:
                lines.append("end %d error length-too-long" % index)
                return lines
        if length > VALUE_MAX:
            lines.append("end %d error value-too-large" % index)
            return lines
        if at + length > len(data):
            lines.append("end %d error short-value" % index)
            return lines
        value = data[at:at + length]
        at += length
        lines.append("record %d %s %d %s" % (index, key.hex(), length, hashlib.sha1(value).hexdigest()))


def generate(keys, out, spec):
    if "section0" in spec:
        first = bytes.fromhex(spec["section0"])
    else:
        first = header_bytes(spec.get("header", {})) + bytes.fromhex(spec.get("settings", ""))
    sections = [{"flags": spec.get("section0_flags", 0), "data": first.hex()}]
    lines = []
    for index, section in enumerate(spec.get("sections", []), 1):
        data = section_bytes(section)
        sections.append({"flags": section.get("flags", 0), "data": data.hex()})
        lines += read_records(index, data)
    sectfile_tool.generate(keys, out, {"sections": sections})
    return lines


def main(argv):
    if len(argv) == 5 and argv[2] == "gen":
        keys = sectfile_tool.format_keys.load(argv[1])
        with open(argv[4]) as stream:
            spec = json.load(stream)
        for line in generate(keys, argv[3], spec):
            print(line)
        return 0
    if len(argv) == 4 and argv[2] == "genmany":
        keys = sectfile_tool.format_keys.load(argv[1])
        with open(argv[3]) as stream:
            for item in json.load(stream):
                generate(keys, item["out"], item["spec"])
        return 0
    print(__doc__, file=sys.stderr)
    return 2


if __name__ == "__main__":
    sys.exit(main(sys.argv))
