"""Makes the seed inputs of the fuzz harnesses, one folder per harness.

    make_seeds.py --keys FORMAT_KEYS_FILE --out FOLDER

Each harness's seeds are written into FOLDER/<harness>/ as numbered files,
laid out as the harness reads its input (control words first, see the
comment at the top of each fuzz/<harness>_fuzz.cpp). Texts come from the
lists beside this script (*.txt: one string per line with Python's escapes,
lines opening with '#' skipped); files of the library's formats come from
the tests' own fixture generators (tests/basalt_core/sectfile_tool.py,
tests/support/rule_file.py) or are laid out here from Python's struct,
hashlib and zlib, never through the library. The output depends on nothing
but the inputs, so every build makes the same seeds.
"""
import argparse
import codecs
import hashlib
import hmac
import json
import lzma
import os
import shutil
import struct
import subprocess
import sys
import tempfile
import zlib

HERE = os.path.dirname(os.path.abspath(__file__))
TESTS = os.path.join(HERE, "..", "..", "tests")
sys.path.insert(0, os.path.join(TESTS, "support"))
import format_keys  # noqa: E402
import rule_file  # noqa: E402

from cryptography.hazmat.primitives.ciphers import Cipher, algorithms, modes  # noqa: E402

# Option bits of the URL normalizer (qxuf_url_options.h).
KEEP_WWW, KEEP_PATH_CASE, USERINFO_TRIM, USERINFO_ERROR, USERINFO = 0x1, 0x2, 0x4, 0x8, 0x10
ALLOW_PRIVATE_IP, SHORT_HOST_TLD, DECODE_QMARK, ALLOW_EDGE_DOTS, PUNYCODE = 0x20, 0x40, 0x80, 0x100, 0x200
PERCENT_ENCODE, RAW_PATH, ALLOW_ZERO_PORT, HASH_IN_PATH, STRICT_PORT_END = 0x400, 0x800, 0x1000, 0x2000, 0x4000
ESCAPED_HOST_DELIMS, KEEP_FRAGMENT, KEEP_ENCODED_HASH = 0x8000, 0x10000, 0x20000

URL_OPTION_SETS = [
    0, KEEP_WWW | KEEP_PATH_CASE, USERINFO | USERINFO_TRIM, ALLOW_PRIVATE_IP, PUNYCODE, PERCENT_ENCODE,
    RAW_PATH, ESCAPED_HOST_DELIMS, KEEP_FRAGMENT | HASH_IN_PATH, STRICT_PORT_END | ALLOW_ZERO_PORT,
    SHORT_HOST_TLD | ALLOW_EDGE_DOTS, DECODE_QMARK | KEEP_ENCODED_HASH, PUNYCODE | ESCAPED_HOST_DELIMS,
]


def u8(v):
    return struct.pack("<B", v & 0xFF)


def u16(v):
    return struct.pack("<H", v & 0xFFFF)


def u32(v):
    return struct.pack("<I", v & 0xFFFFFFFF)


def text_list(name):
    """Returns the entries of the list NAME.txt as bytes."""
    out = []
    with open(os.path.join(HERE, name + ".txt"), encoding="utf-8") as stream:
        for line in stream:
            line = line.rstrip("\n")
            if not line or line.startswith("#"):
                continue
            out.append(codecs.escape_decode(line.encode("utf-8"))[0])
    return out


def with_options(texts, sets=URL_OPTION_SETS, per_text=3):
    """Each text behind `per_text` of the option words, taken in turn."""
    out, turn = [], 0
    for text in texts:
        for _ in range(per_text):
            out.append(u32(sets[turn % len(sets)]) + text)
            turn += 1
    return out


# ---- text parsers -----------------------------------------------------------

def seeds_url_raw(keys):
    return with_options(text_list("urls"))


def seeds_url_kvelp(keys):
    return with_options(text_list("kvelp"), per_text=4)


def seeds_url_relative(keys):
    out, turn = [], 0
    bases = text_list("bases")
    for reference in text_list("references"):
        for base in bases[:3]:
            base = bases[turn % len(bases)]
            out.append(u32(URL_OPTION_SETS[turn % len(URL_OPTION_SETS)]) + u8(len(base)) + base + reference)
            turn += 1
    return out


def seeds_url_record(keys):
    out = [u32(options)[:4] + b"\x01" + url for options, url in
           zip(URL_OPTION_SETS * 10, text_list("urls"))]
    parts = [(b"example.com", 80, b"/a/b/c.html?q"), (b"Example.COM:8080", 0, b"%2fx"), (b"10.1.2.3", 443, b""),
             (b"[::1]", 8080, b"/p"), (b"b\xc3\xbccher.example", 1, b"d/\xc3\xa9/"), (b"1.2.3.4", 0, b"////")]
    for turn, (domain, port, path) in enumerate(parts):
        out.append(u32(URL_OPTION_SETS[turn]) + b"\x00" + u16(port) + u8(len(domain)) + domain + path)
    return out


def seeds_host(keys):
    out = []
    for turn, host in enumerate(text_list("hosts")):
        for options, size in ((URL_OPTION_SETS[turn % len(URL_OPTION_SETS)], 256), (PUNYCODE, 300),
                              (USERINFO | USERINFO_TRIM | ESCAPED_HOST_DELIMS | 0x80000000, 40)):
            out.append(u32(options) + u16(size) + host)
    return out


def seeds_punycode(keys):
    labels = [b"b\xc3\xbccher", b"\xe4\xbe\x8b\xe5\xad\x90", b"ascii", b"MiXeD\xc3\x84", b"\xf0\x9f\x98\x80" * 3,
              b"\xd0\xbf\xd1\x80\xd0\xb8\xd0\xbc\xd0\xb5\xd1\x80", b"a-b-\xc3\xa9", b"\xc3\xa9" * 40]
    return [u8(room) + label for label in labels for room in (64, 5, 20)]


def seeds_ip(keys):
    return [u8(room) + text for text in text_list("ips") for room in (63, 8)]


def seeds_path(keys):
    out, turn = [], 0
    for path in text_list("paths"):
        for room in (2048, 12):
            out.append(u32(URL_OPTION_SETS[turn % len(URL_OPTION_SETS)]) + u16(room) + path)
            turn += 1
    return out


def main(argv):
    parser = argparse.ArgumentParser()
    parser.add_argument("--keys", required=True)
    parser.add_argument("--out", required=True)
    args = parser.parse_args(argv)
    keys = format_keys.load(args.keys)
    builders = {name[len("seeds_"):]: value for name, value in globals().items() if name.startswith("seeds_")}
    for harness, build in sorted(builders.items()):
        folder = os.path.join(args.out, harness)
        shutil.rmtree(folder, ignore_errors=True)
        os.makedirs(folder)
        for index, seed in enumerate(build(keys)):
            with open(os.path.join(folder, "%04d" % index), "wb") as stream:
                stream.write(seed)
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
