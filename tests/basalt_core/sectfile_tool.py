"""Independent writer and checker of protected section files for the tests.

Built only on Python's zlib, hashlib and struct and on python3-cryptography's
AES, never on the library, so that the library and its fixtures cannot share a
mistake. Key, IV and check value come from the format-key settings file.

    sectfile_tool.py KEYS gen OUT SPEC.json   writes a file described by SPEC
    sectfile_tool.py KEYS verify FILE         checks FILE, prints a summary

SPEC: {"header_length": 64, "entry_size": 48, "key": hex, "iv": hex,
       "check": hex, "size_mode": "padded" | "unpadded",
       "sections": [{"flags": 0, "data": hex} | {"flags": 2, "data_file": path}]}
Every field but "sections" is optional. A section may also give
"stored" (hex stored bytes taken as they are, no compression or cipher) and
"record_offset" / "record_size" / "record_end_offset" (values recorded in
place of the true ones). Flags: 1 no digest, 2 zlib (level 9),
4 AES-128-CBC with the chain restarting from the IV per section. With
"unpadded" an enciphered section records the length before padding.

verify prints "key value" lines (header_length, entry_size, count,
data_length, file_size, reserved_zero) and one "section" line per section
with flags, offset, size, end_offset, data_length and data_sha1 of the
decoded data; it exits 1 with a reason on standard error for an invalid file.
"""
import hashlib
import json
import os
import struct
import sys
import zlib

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
import format_keys  # noqa: E402

from cryptography.hazmat.primitives.ciphers import Cipher, algorithms, modes  # noqa: E402

NO_DIGEST, COMPRESSED, ENCIPHERED = 1, 2, 4
HEADER = 64


def aes(key, iv, data, encrypt):
    cipher = Cipher(algorithms.AES(key), modes.CBC(iv))
    worker = cipher.encryptor() if encrypt else cipher.decryptor()
    return worker.update(data) + worker.finalize()


def pad16(data):
    return data + b"\0" * (-len(data) % 16)


def section_bytes(section):
    if "data_file" in section:
        with open(section["data_file"], "rb") as stream:
            return stream.read()
    return bytes.fromhex(section.get("data", ""))


def generate(keys, out, spec):
    key = bytes.fromhex(spec["key"]) if "key" in spec else keys["SECTFILE_AES_KEY"]
    iv = bytes.fromhex(spec["iv"]) if "iv" in spec else keys["SECTFILE_AES_IV"]
    check = bytes.fromhex(spec["check"]) if "check" in spec else keys["SECTFILE_CHECK_VALUE"]
    header_length = spec.get("header_length", HEADER)
    entry_size = spec.get("entry_size", 48)
    unpadded = spec.get("size_mode", "padded") == "unpadded"
    sections = spec["sections"]

    extra_plain = bytes((7 * i + 3) & 0xFF for i in range(header_length - HEADER))
    data = bytearray()
    entries = []
    for index, section in enumerate(sections):
        flags = section.get("flags", 0)
        if "stored" in section:
            stored = bytes.fromhex(section["stored"])
            size = len(stored)
        else:
            stored = section_bytes(section)
            if flags & COMPRESSED:
                packer = zlib.compressobj(9, zlib.DEFLATED, 15)
                stored = packer.compress(stored) + packer.flush()
            size = len(stored)
            if flags & ENCIPHERED:
                stored = aes(key, iv, pad16(stored), True)
                if not unpadded:
                    size = len(stored)
        offset = header_length + len(data)
        data += stored
        last = index == len(sections) - 1
        end_offset = 0 if last else header_length + len(data)
        digest = b"\0" * 20 if flags & NO_DIGEST else hashlib.sha1(stored).digest()
        offset = section.get("record_offset", offset)
        size = section.get("record_size", size)
        end_offset = section.get("record_end_offset", end_offset)
        entry = struct.pack("<IQQQ", flags, offset, size, end_offset) + digest
        entry += bytes((0x5A + i) & 0xFF for i in range(entry_size - len(entry)))
        entries.append(entry)

    fields = struct.pack("<HH", header_length, entry_size) + check
    fields += struct.pack("<IIQ", 0, len(sections), 0) + b"\0" * 16
    digest = hashlib.sha1(fields + extra_plain + b"".join(entries) + struct.pack("<Q", len(data))).digest()
    # A header length that is no multiple of 16 cannot be enciphered whole;
    # such files are made only to be refused, from the first header_length
    # bytes of the padded header.
    head = aes(key, iv, pad16(digest + fields + extra_plain), True)[:header_length]
    with open(out, "wb") as stream:
        stream.write(head + bytes(data) + b"".join(entries))


class Invalid(Exception):
    pass


def verify(keys, path):
    key, iv, check = keys["SECTFILE_AES_KEY"], keys["SECTFILE_AES_IV"], keys["SECTFILE_CHECK_VALUE"]
    with open(path, "rb") as stream:
        blob = stream.read()
    if len(blob) < HEADER:
        raise Invalid("shorter than the header")
    head = aes(key, iv, blob[:HEADER], False)
    if head[24:32] != check:
        raise Invalid("check value")
    header_length, entry_size = struct.unpack_from("<HH", head, 20)
    zero1, count, zero2 = struct.unpack_from("<IIQ", head, 32)
    if header_length < HEADER or (header_length - HEADER) % 16:
        raise Invalid("header length %d" % header_length)
    if entry_size < 48 or entry_size % 16:
        raise Invalid("entry size %d" % entry_size)
    table_size = entry_size * count
    table_offset = len(blob) - table_size
    if table_offset < header_length:
        raise Invalid("file too short for header and table")
    extra = aes(key, iv, blob[:header_length], False)[HEADER:] if header_length > HEADER else b""
    table = blob[table_offset:]
    data_length = table_offset - header_length
    digest = hashlib.sha1(head[20:] + extra + table + struct.pack("<Q", data_length)).digest()
    if digest != head[:20]:
        raise Invalid("header digest")
    summary = {"header_length": header_length, "entry_size": entry_size, "count": count,
               "data_length": data_length, "file_size": len(blob), "reserved_zero": zero1 == 0 and zero2 == 0
               and head[48:64] == b"\0" * 16, "sections": []}
    for index in range(count):
        flags, offset, size, end_offset = struct.unpack_from("<IQQQ", table, index * entry_size)
        sha1 = table[index * entry_size + 28:index * entry_size + 48]
        stored_size = (size + 15) & ~15 if flags & ENCIPHERED else size
        if offset < header_length or offset + stored_size > table_offset:
            raise Invalid("section %d outside the data" % index)
        stored = blob[offset:offset + stored_size]
        if flags & NO_DIGEST:
            if sha1 != b"\0" * 20:
                raise Invalid("section %d: digest of an undigested section is not zero" % index)
        elif hashlib.sha1(stored).digest() != sha1:
            raise Invalid("section %d digest" % index)
        plain = aes(key, iv, stored, False) if flags & ENCIPHERED else stored
        if flags & COMPRESSED:
            plain = zlib.decompressobj(15).decompress(plain)
        summary["sections"].append({"flags": flags, "offset": offset, "size": size, "end_offset": end_offset,
                                    "data_length": len(plain), "data_sha1": hashlib.sha1(plain).hexdigest()})
    return summary


def main(argv):
    keys = format_keys.load(argv[1])
    if argv[2] == "gen":
        with open(argv[4]) as stream:
            generate(keys, argv[3], json.load(stream))
        return 0
    if argv[2] == "verify":
        try:
            summary = verify(keys, argv[3])
            for name in ("header_length", "entry_size", "count", "data_length", "file_size"):
                print("%s %d" % (name, summary[name]))
            print("reserved_zero %d" % summary["reserved_zero"])
            for item in summary["sections"]:
                print("section flags %(flags)d offset %(offset)d size %(size)d end_offset %(end_offset)d "
                      "data_length %(data_length)d data_sha1 %(data_sha1)s" % item)
        except Invalid as reason:
            print("invalid: %s" % reason, file=sys.stderr)
            return 1
        return 0
    print(__doc__, file=sys.stderr)
    return 2


if __name__ == "__main__":
    sys.exit(main(sys.argv))
