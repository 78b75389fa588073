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
import base64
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

KEYS_PATH = None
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


def seeds_base64(keys):
    out = []
    for text in (b"", b"f", b"fo", b"foo", b"foobar", bytes(range(256)), b"\xff\xfe\xfd" * 20):
        out.append(u8(0) + u16(len(text) * 2 + 8) + text)
    for text in (b"Zm9vYmFy", b"Zm9vYg==", b"Zm9vYmE=", b"Zm9v\nYmFy", b"-_-_", b"+/+/", b"Zm9v----",
                 b"Zm9vYm.-", b"====", b"Zm=v", b"QUJD" * 100):
        out.append(u8(len(out)) + u16(len(text)) + text)
    return out


def seeds_hex(keys):
    texts = [b"", b"00", b"0123456789abcdefABCDEF", b"zz", b"abc", bytes(range(256)), b"Ff" * 600]
    return [u16(room) + text for text in texts for room in (len(text) // 2, 3000)]


def seeds_utf(keys):
    utf8 = [b"", b"ascii", "\u00e9\u20ac\U0001F600".encode(), b"\xc0\xaf", b"\xed\xa0\x80", b"\xf4\x90\x80\x80",
            b"\xe2\x82", b"\x80", "\u4f8b\u5b50".encode() * 50]
    utf16 = ["ascii".encode("utf-16-le"), "\u00e9\U0001F600".encode("utf-16-le"), b"\x00\xd8", b"\x00\xdc\x00\xd8",
             b"\x3d\xd8\x00\xde"]
    return [u8(0) + u16(room) + text for text in utf8 for room in (3999, 6)] + \
           [u8(1) + u16(room) + text for text in utf16 for room in (3999, 5)]


CLICK_UMID = b"3f2b8c1e-7d4a-4e9b-a1c2-9d8e7f6a5b4c"
CLICK_API_KEY = b"0123456789abcdef0123456789abcdef01234567"
CLICK_SECRET = b"fedcba9876543210fedcba9876543210fedcba98"


def click_packed(keys, url, rct=None, host=None):
    """A click-time query URL for `url`, MAC from Python's hmac."""
    escaped = "".join(chr(c) if chr(c).isalnum() or chr(c) in "-._~" else "%%%02x" % c for c in url).encode()
    fields = escaped + b"&umid=" + CLICK_UMID + (b"&rct=%d" % rct if rct is not None else b"")
    mac = hmac.new(CLICK_SECRET, CLICK_API_KEY + b"\nGET\n/kel/clicktime/v1/query\nurl=" + fields,
                   hashlib.sha1).hexdigest().encode()
    host = host or b"ct" + keys["CLICK_TIME_SERVICE_DOMAIN_1"]
    return b"https://" + host + b":443/kel/clicktime/v1/query?url=" + fields + b"&auth=" + CLICK_API_KEY + b"-" + mac


def seeds_click_time(keys):
    urls = [b"http://www.example.com/a b", b"https://h.example:8443/p?q=1#f", b"ftp://f.example/x",
            b"http://b\xc3\xbccher.example/"]
    packed = [click_packed(keys, url, rct) for url in urls for rct in (None, 1700000000123)]
    packed.append(click_packed(keys, urls[0], host=b"x" + keys["CLICK_TIME_SERVICE_DOMAIN_2"]))
    packed.append(click_packed(keys, click_packed(keys, urls[1])))
    plain = urls + [b"http://10.0.0.1/", b"http://intranet/", b"https://" + b"a" * 2400 + b".example/"]
    return [u8(flags) + u16(room) + url for url in packed + plain for flags, room in ((3, 8999), (0, 10))]


def seeds_extra_header(keys):
    def pair(key, value, encode=True):
        return u8(1 if encode else 2) + u8(len(key)) + key + u16(len(value)) + value

    def ready(pairs):
        return u8(3) + u16(len(pairs)) + pairs

    return [pair(b"_QXUF_VER", b"1.0") + pair(b"user-id", b"a b,c=d") + pair(b"k", b"\xff\x00\x80"),
            pair(b"a", b"1", False) + pair(b"b", b"2") + u8(0) + pair(b"c", b"3"),
            ready(b"x=1,y=2") + pair(b"z", b"%") + ready(b"w=\x00ignored"),
            pair(b"big", b"v" * 1300) + pair(b"more", b"w" * 1300),
            pair(b"", b"empty key") + pair(b"empty", b"")]


def seeds_match_list(keys):
    texts = [b"exe, .dll,com , .bat.", b"", b",,, . ,", b"A,a,B,b,ab,AB,ba", b"\xc3\xa9,\xc3\x89,\x00,\x00x",
             b", ".join(b"ext%d" % i for i in range(200)), b"a" * 300 + b",b"]
    return [u8(flags) + u16(room) + text for text in texts for flags, room in ((1, 5999), (0, 8))]


def seeds_ordered_list(keys):
    def append(record):
        return u8(0) + u8(len(record)) + record

    def pop(size):
        return u8(1) + u8(size)

    def walk(flags):
        return u8(3) + u8(len(flags)) + flags

    return [append(b"one") + append(b"second") + pop(6) + pop(4) + pop(3) + pop(3),
            append(b"a" * 200) + append(b"b" * 10) + u8(2) + append(b"c" * 100) + walk(b"\x10\x01") + pop(200),
            b"".join(append(bytes([i]) * (i + 1)) for i in range(20)) + walk(b"\x00\x10\x00\x11\x10") + u8(2) * 5]


def seeds_queue(keys):
    record = bytearray(7224)
    texts = [b"3f2b8c1e-7d4a-4e9b-a1c2-9d8e7f6a5b4c", b"3f2b8c1e-7d4a-4e9b-a1c2-9d8e7f6a5b4d", b"Mozilla/5.0",
             b"http://ref.example/", b"0" * 40, b"10.0.0.1", b"a=1,b=2", b"host.example", b"1.2.3.4"]
    offsets = [0, 37, 74, 335, 2654, 2695, 2824, 6920, 7177]
    for offset, text in zip(offsets, texts):
        record[offset:offset + len(text)] = text
    record[7218:7220] = u16(443)
    record[7220:7224] = u32(2)
    full = bytes(record)
    unterminated = bytes(b"x" * 7218) + full[7218:]

    def push(blob):
        return u8(0) + u16(len(blob)) + blob

    return [u8(3) + push(full) + push(unterminated) + u8(1) + push(full[:400]) + u8(1) * 3,
            u8(0) + push(full) + push(full) + u8(1) + u8(1),
            u8(15) + b"".join(push(full[:i * 300]) for i in range(20)) + u8(1) * 20]


# ---- file formats -------------------------------------------------------------

SECT_NO_DIGEST, SECT_COMPRESSED, SECT_ENCIPHERED = 1, 2, 4


def aes_cbc(keys, data, encrypt):
    cipher = Cipher(algorithms.AES(keys["SECTFILE_AES_KEY"]), modes.CBC(keys["SECTFILE_AES_IV"]))
    worker = cipher.encryptor() if encrypt else cipher.decryptor()
    return worker.update(data) + worker.finalize()


def sectfile_plain(keys, stored):
    """The plain form of a stored protected section file (see sectfile_fuzz.cpp)."""
    blob = bytearray(stored)
    head = aes_cbc(keys, bytes(blob[:64]), False)
    header_length, entry_size = struct.unpack_from("<HH", head, 20)
    count = struct.unpack_from("<I", head, 36)[0]
    blob[:header_length] = aes_cbc(keys, bytes(blob[:header_length]), False)
    table_at = len(blob) - entry_size * count
    for index in range(count):
        flags, offset, size = struct.unpack_from("<IQQ", blob, table_at + index * entry_size)
        if flags & SECT_ENCIPHERED:
            size = (size + 15) & ~15
            blob[offset:offset + size] = aes_cbc(keys, bytes(blob[offset:offset + size]), False)
    return bytes(blob)


def seeds_sectfile(keys):
    tool = os.path.join(TESTS, "basalt_core", "sectfile_tool.py")
    text = b"".join(b"line %d of a section\n" % i for i in range(300))
    specs = [
        {"sections": [{"flags": 0, "data": b"plain section".hex()}]},
        {"sections": [{"flags": 2, "data": text.hex()}, {"flags": 4, "data": b"enciphered".hex()},
                      {"flags": 6, "data": text[:1000].hex()}, {"flags": 1, "data": b"no digest".hex()}]},
        {"header_length": 96, "entry_size": 64, "sections": [{"flags": 7, "data": text[:3000].hex()}]},
        {"size_mode": "unpadded", "sections": [{"flags": 4, "data": b"odd length!".hex()}, {"flags": 0, "data": ""}]},
        {"sections": [{"flags": 2, "data": (b"\0" * 20000).hex()}]},
    ]
    out = []
    with tempfile.TemporaryDirectory() as folder:
        for index, spec in enumerate(specs):
            spec_path = os.path.join(folder, "spec%d.json" % index)
            file_path = os.path.join(folder, "file%d.bin" % index)
            with open(spec_path, "w") as stream:
                json.dump(spec, stream)
            subprocess.run([sys.executable, tool, KEYS_PATH, "gen", file_path, spec_path], check=True)
            with open(file_path, "rb") as stream:
                plain = sectfile_plain(keys, stream.read())
            out += [u8(0x07 | (chunk << 3)) + plain for chunk in (0, 13)]
    return out


def marzel_key(text):
    """The record key of a key text, as tests/support/marzel_store_fixture.h makes it."""
    tail = text[-4:] if len(text) >= 4 else text
    return hashlib.sha1(text + tail + bytes([len(text) & 0xFF])).digest()[:10]


def seeds_marzel_ptn(keys):
    sys.path.insert(0, os.path.join(TESTS, "basalt_core"))
    import marzel_ptn_tool  # noqa: E402

    def records(prefix, count, value=b'{"s": 49}'):
        return [{"key": marzel_key(b"%s%d.zz:80/" % (prefix, n)).hex(), "value": value.hex()} for n in range(count)]

    lengths = [{"key": marzel_key(b"len.zz:80/").hex(), "value": (b"v" * size).hex()} for size in (0, 1, 127, 128, 300)]
    big = [{"key": marzel_key(b"big.zz:80/").hex(), "value": (b"b" * 16384).hex()}]
    specs = [
        {"header": {"to": 100}, "settings": "0100", "sections": [{"type": 0, "version": 100, "records": records(b"f", 4)}]},
        {"header": {"from": 101, "to": 103}, "settings": "00",
         "sections": [{"type": 1, "version": 101, "records": records(b"a", 3, b'{"a": 2}')},
                      {"flags": 2, "type": 1, "version": 102, "records": lengths},
                      {"flags": 4, "type": 1, "version": 103, "records": records(b"c", 2)}]},
        {"header": {"to": 7, "first_section": 2}, "settings": "",
         "sections": [{"type": 0, "version": 7}, {"flags": 6, "type": 0, "version": 7, "records": big}]},
        {"header": {"to": 9}, "settings": "0101ff",
         "sections": [{"type": 1, "version": 9, "records": records(b"t", 1), "tail": "00112233"},
                      {"data": "0100"}]},
    ]
    out = []
    with tempfile.TemporaryDirectory() as folder:
        for index, spec in enumerate(specs):
            path = os.path.join(folder, "p%d.ptn" % index)
            marzel_ptn_tool.generate(keys, path, spec)
            with open(path, "rb") as stream:
                plain = sectfile_plain(keys, stream.read())
            out += [u8(0x07) + u8(stop) + plain for stop in (0, 2)]
    return out


# ---- JSON records -------------------------------------------------------------

def seeds_marzel_json(keys):
    texts = [b"{}", b'{"a": 1, "f": 3, "t": 60, "r": [5, 200, 255, 7], "s": 81, "q": "text", "ql": 4}',
             b'{"r": [5]}', b'{"r": [1, 2, 3, 4, 5, "x"]}', b'{"r": [300, -1]}', b'{"r": []}', b'{"a": 1.0}',
             b'{"s": -5, "t": 4294967296, "f": 9223372036854775807}', b'{"q": "' + b"q" * 3000 + b'"}',
             b'{"q": "\u00e9\ud83d\ude00"}', b"[1,2]", b'[{"a": 2}]', b'{"x": {"a": 2}, "a": 2}', b'"text"', b"5",
             b'{"a": 1', b'{"a": 1} x', b'{"a": 2}\x00garbage', b'{"q": "' + b"x" * 2309 + b'"}',
             b'{"q": "' + b"x" * 2310 + b'"}', b'{"ql": null}', b'{"a": true}']
    return texts


def seeds_marzel_insert(keys):
    """u8 control (bit 0 one record, bit 1 empty store, bit 2 new-domain
    store, bit 3 the record step, bit 4 from version 0), then the JSON text or
    the records (see marzel_insert_fuzz.cpp)."""
    texts = [
        b'[{"p": "a.test:80/", "s": 81}, {"p": "b.test:80/x", "a": 1, "r": [5]}, {"p": "a.test:80/", "a": 2}]',
        b'[{"p": "c.test:80/", "s": 10}, {"p": "c.test:80/", "s": 20, "t": 60}]',
        b'[{"p": "d.test:80/", "a": 3}, {"p": "e.test:80/", "a": "x"}, {"p": 5}, {"s": 1}, 7, []]',
        b'[{"p": "", "s": 1}, {"p": "f\\u0000g:80/", "s": 2}, {"p": "h.test:80/", "q": "' + b"q" * 2300 + b'"}]',
        b'{"p": "one.test:80/", "f": 3, "s": 60}', b'{"p": "one.test:80/", "a": 2}', b'[]', b'{}', b'"text"',
        b'[{"p": "k.test:80/"}', b'[{"p": "l.test:80/", "x": {"y": [1, 2, {"z": null}]}}]',
    ]
    inserts = [u8(control) + text for text in texts for control in (0, 1)]
    inserts += [u8(0x02) + texts[0], u8(0x06) + texts[1], u8(0x05) + texts[4]]

    def record(key, value):
        return key + u16(len(value)) + value

    key_a, key_b = marzel_key(b"r.test:80/"), marzel_key(b"s.test:80/")
    steps = record(key_a, b'{"s": 49}') + record(key_b, b'{"a": 1, "s": 1}') + record(key_a, b'{"a": 2}') + \
        record(key_b, b'{"a": 7}') + record(key_b, b'not json') + record(key_a, b"") + \
        record(key_b, b'{"a": 1}' + b" " * 2400) + record(key_a, b'{"a": 1}\x00{"a": 2}')
    return inserts + [u8(0x08) + steps, u8(0x18) + steps, u8(0x0A) + steps]


def seeds_marzel_host(keys):
    """u8 operation (0 host helpers, 1 Marzel lookup, 2 new-domain lookup),
    then its fields (see marzel_host_fuzz.cpp)."""
    hosts = text_list("hosts") + text_list("ips") + [
        b"", b"a.", b".a", b"a..b", b"a-", b"a.b-", b"-a", b"a-.b", b"a_b.test", b"x" * 63 + b".test", b"x" * 64 + b".t",
        b"a." * 127 + b"b", b"[::1]", b"[::]", b"[1::2::3]", b"[::1.2]", b"[]", b"[:]", b"0x7f.1", b"1.2.3.4.",
        b"4294967295", b"a:80", b"a.test:8080:1"]
    helpers = [u8(0) + host for host in hosts]
    urls = [b"http://a.test/", b"http://A.TEST/p/q/f.html?k=v", b"http://b.a.test/dir/", b"http://b.a.test/dir/sub/x.html",
            b"http://x.b.a.test/dir/y", b"http://c.test:8080/", b"https://d.test/", b"http://e.test/x", b"http://e.test/x/y",
            b"http://www.a.test/", b"http://b\xc3\xbccher.test/", b"http://10.1.2.3/", b"http://a.test/?k=v#f",
            b"http://a.test/p/q/f.html?k=v#frag", b"ftp://a.test/", b"a.test/", b"http://" + b"l" * 2400 + b".test/",
            b"http://a.test/" + b"p/" * 1200]
    lookups = [u8(1) + u32(options) + u16(room) + url for url in urls
               for options, room in ((0, 2319), (0x20 | 0x200 | 0x10000, 12), (0x1, 0))]
    domains = [b"http://new.example.test/", b"http://10.0.0.1/", b"http://[2001:db8::1]/", b"http://a_b.test/",
               b"http://1.2.3.4.5/", b"http://0x7f.1/", b"http://" + b"x" * 64 + b".test/", b"http://xn--bcher-kva.test/"]
    new_domains = [u8(2) + u32(options) + url for url in domains for options in (0, 0x20, 0x200 | 0x8000)]
    return helpers + lookups + new_domains


def seeds_newdomain_json(keys):
    return [b"{}", b'{"f": 18}', b'{"a": 2, "f": 6}', b'{"f": "x"}', b'{"a": 1.5}', b"[]", b'{"f": -1}',
            b'{"f": 4294967297}', b'{"f": 1', b"null", b'{"f": 8}\x00{"f": 2}', b'{"a": 1, "f": 32, "s": "ignored"}']


def seeds_digest_binfile(keys):
    header = struct.pack("<IIII", 1, 2, 3, 0xFFFFFFFF) + bytes(range(256)) * 3 + b"\0" * 240
    return [u8(1) + header + data for data in (b"", b"data area", bytes(range(256)) * 40)] + [u8(1) + b"short", u8(0) + b"\0" * 1100]


def seeds_binfile(keys):
    files = [rule_file.sectioned([b"first", b"", b"third section " * 50]), rule_file.sectioned([]),
             rule_file.sectioned([bytes(range(256)) * 20]), struct.pack("<I", 3) + b"\0" * 24]
    return [u8(flags) + blob for blob in files for flags in (3, 0x42)]


def seeds_rule_file(keys):
    texts = [b"Version=3\nName=fuzz\n\nMD5Cat\tabc\t1\nRegEx\t^a.*b$\t2\r\nMaliURL\thttp://x/\t3\nIP\t1.2.3.4\t4",
             b"", b"\n\n\n", b"x" * 12000 + b"\ny\r\n", b"".join(b"rule %d\n" % i for i in range(3000))]
    out = []
    for index, text in enumerate(texts):
        body = lzma.compress(text, format=lzma.FORMAT_ALONE)
        header = struct.pack("<III", 3, 1, index) + b"\xa5" * 20
        out.append(u8(3) + header[:12] + u8(len(header) - 12) + header[12:] + body)
    return out


def seeds_urlcache_file(keys):
    def edit(offset, data):
        return u16(offset) + u8(len(data)) + data

    return [u8(1), u8(1) + edit(21, b"\x10\x00\x00\x00"), u8(1) + edit(41, b"\xff\xff"),
            u8(1) + edit(100, b"\x00" * 56), u8(1) + edit(2000, b"\xff" * 200) + edit(60, b"\x01"),
            u8(2) + b"qx_fh_urlcache_091106" + b"\0" * 2000]


# Expressions of the opcode families, compiled by PCRE for the regexp_code
# seeds.
REGEXP_CODE_PATTERNS = [
    rb"u=([a-z]+)", rb"(?<n>ab|cd)\k<n>x", rb"^(a|b)*?c$", rb"[\x{100}-\x{2ff}\p{Greek}]+x[^\x{101}]",
    rb"k\x{212a}s+", rb"\p{L}+\P{N}?\p{Han}{2}", rb"(?>a+)b(?>(c))?", rb"(?=a)(?!b)(?<=c|dd)(?<!e)f",
    rb"(a)(?1)(?R)?", rb"(a)?(?(1)b|c)(?(?=x)y|z)", rb"a{2,5}?b{3}c{2,}+\d{1,3}",
    rb"(*MARK:m)a(*PRUNE:p)b|(*SKIP)c(*THEN:t)d|e(*COMMIT)(*FAIL)", rb"(?C5)\d\s\w\D\S\W.",
    rb"\h\v\R\X\C\H\V", rb"(a(*ACCEPT))b", rb"x(?-i)A*B+?[^c]{2}\1?(x)", rb"(?|(a)|(b))\1",
    rb"(?(DEFINE)(?<d>x))(?&d)", rb"(?:ab)++(?:c|d)*+(e)*+", rb"x(?s).*(?m)^$", rb"\bword\B\A\z\Z\G\K",
    rb"\x{e9}+\x{df}*\x{3a3}", rb"x(?J)(?<n>a)|(?<n>b)\k<n>", rb"[[:alpha:]][^[:digit:]]{2,4}",
    rb"(?:(a)|b){0,3}(c){0}(?(R)d|e)", rb"[a-f]{2,4}?[\x{100}z]*+(a)\1{2,3}", rb"(?:a?)*+(a?)*(?:(a)|b)+?",
    rb"(?(?<=a)b|c)(?(R1)d)(x)", rb"(?<x>a)(?(<x>)b|c)(?&x){2}", rb"(*UCP)\w+[[:punct:][:^space:]]\b",
]
REGEXP_CODE_SUBJECTS = [b"u=abc&k=v", b"ababcdcd x", b"aaaaab", b"word wordy", b"\xc3\xa9\xc3\x9f \xe4\xb8\xad"]


def seeds_regexp_code(keys):
    """Expression-list dumps of real compiled code from the tests'
    independent writer (PCRE through ctypes), one expression each and a few
    together, all with both header repairs on, then subjects."""
    sys.path.insert(0, os.path.join(TESTS, "basalt_core"))
    import datastore_writer as w
    pcre = w.Pcre()
    compiled = [pcre.compile(text) for text in REGEXP_CODE_PATTERNS]
    groups = [[item] for item in compiled] + [compiled[:4], compiled[8:14], compiled[20:]]
    subjects = b"\n".join(REGEXP_CODE_SUBJECTS)
    out = []
    for group in groups:
        items = w.RegExpList(len(group) + 1)
        for code, study in group:
            items.add(code, study)
        dump = items.dump()
        out.append(u8(3) + u16(len(dump)) + dump + subjects)
    return out


def ratedb_lookups(keys):
    """The lookup list a rating database harness reads behind the dump: a
    flags byte and a key per line."""
    return b"".join(u8(flags) + key + b"\n" for key in keys for flags in (0, 1, 3, 5, 7))


def seeds_ratedb_load(keys):
    """Rating database dumps of every kind from the tests' independent
    writer, each followed by lookups."""
    sys.path.insert(0, os.path.join(TESTS, "basalt_core"))
    import datastore_writer as w
    cascade, plain = 0x7F7F7F05, 0xFF7F7F05
    url_keys = [b"a.b.c/", b"a.b.c/x/", b"a.b.c/x/y/z.html?u=abc", b"x.y.a.b.c/p", b"h.e/r?u=xyz", b"k0", b"nohost"]
    out = []
    for kind in ("def", "hash"):
        for size in (0, 8):
            d = w.RateDB(kind, 16, data_size=size, n_data=40)
            for i in range(6):
                record = (b"r" * i + b"%d" % i) if size == 0 else b"rec%05d" % i
                if kind == "def":
                    obj = d.data.alloc(1 if size else 1 + (len(record) + 3) // 4)
                    d.data.write(obj, w.le32(len(record)) + record if size == 0 else record)
                    data_id = obj + 1
                else:
                    data_id = d.data.add(record)
                d.index.add(b"k%d" % i, data_id)
            out.append(d.dump() + ratedb_lookups([b"k%d" % i for i in range(7)]))
    for kind in ("info", "infoex", "re"):
        d = w.RateDB(kind, 16, n_data=40, n_data_ex=20, n_exp=4)
        small_asn_store(w, d)
        d.settings = [2, 1, 3]
        placeholder = d.info.add(w.rate_info(w.rating(0), 0x07))
        d.index.add(b"a.b.c/", placeholder)
        d.index.add(b"a.b.c/x/", d.info.add(w.rate_info(w.rating(cascade, score=20))))
        d.index.add(b"b.c/", d.info.add(w.rate_info(w.rating(cascade, score=30))))
        if kind == "info":
            d.index.add(b"h.e/", d.info.add(w.rate_info(w.rating(plain, score=40), 0x02)))
        else:
            asn = d.asn.add(struct.pack("<HH", 100, 64512))
            host = d.info_ex.add(w.rate_info_ex(w.rating(plain, flags=2, score=41), 0x02, asn_id=asn))
            d.index.add(b"h.e/", host | 0x800000)
            regexp_id = 0
            if kind == "re":
                regexp_id = d.regexp.add(*w.Pcre().compile(b"u=([a-z]+)")) + 1
            record = d.info_ex.add(w.rate_info_ex(w.rating(plain, score=42), digit=1, regexp_id=regexp_id))
            d.index.add(b"h.e/r", record | 0x800000)
        out.append(d.dump() + ratedb_lookups(url_keys))
    return out + ratedb_expression_seeds(w)


def small_asn_store(w, d):
    """Gives the infoEx and re kinds an ASN store of 16 slots: the load takes
    any size, and the default 65535 slots make a 197 KB dump that the fuzzer
    would spend its time copying instead of running expressions."""
    if hasattr(d, "asn"):
        d.asn = w.DataHash(16, 0)


# Expressions of the re kind (caseless, UTF-8, as the library compiles them),
# the capture digit of the record that holds each, and queries to run it on.
RATEDB_EXPRESSIONS = [
    (b"u=([a-z]+)", 1, [b"u=abc", b"x=1&u=QQ", b"u=", b"u=\xc3\xa9t\xc3\xa9"]),
    (b"id=(\\d+)&(x|y)", 2, [b"id=42&y", b"id=&x", b"ID=7&X&id=8&y"]),
    (b"^q=([^&]*)", 1, [b"q=a%20b&r=1", b"r=1&q=z", b"q="]),
    (b"((?:a|b)*)x", 1, [b"ababx", b"a" * 300 + b"x", b"ab" * 200]),
    (b"(\\w+)@(\\w+)\\.com", 2, [b"to=me@host.com", b"to=@.com"]),
    (b"k=(.)(.)(.)", 3, [b"k=abc", b"k=ab"]),
    (b"(a)|(b)", 2, [b"a", b"b", b"c"]),
    (b"v=(x)", 2, [b"v=x"]),  # a digit past the groups
    (b"(?<n>[0-9]{2,4})-(?P=n)", 1, [b"12-12", b"123-124"]),
    (b"\\bend$", 0, [b"the end", b"ending"]),
]


def ratedb_expression_seeds(w):
    """Small re-kind dumps of a few expressions each, every one under a
    record of its own, followed by lookups that run them on queries."""
    out = []
    for first in range(0, len(RATEDB_EXPRESSIONS), 3):
        group = RATEDB_EXPRESSIONS[first:first + 3]
        d = w.RateDB("re", 8, n_data=8, n_data_ex=8, n_exp=4)
        small_asn_store(w, d)
        d.settings = [2, 1, 2]
        compiler = w.Pcre()
        keys = []
        for index, (expression, digit, queries) in enumerate(group):
            regexp_id = d.regexp.add(*compiler.compile(expression)) + 1
            path = b"e.t/r%d" % index
            rating = w.rating(0xFF7F7F05 - index, score=50 + index)
            d.index.add(path, d.info_ex.add(w.rate_info_ex(rating, digit=digit, regexp_id=regexp_id)) | 0x800000)
            keys += [path + b"?" + query for query in queries]
        d.index.add(b"e.t/", d.info.add(w.rate_info(w.rating(0), 0x03)))
        out.append(d.dump() + b"".join(u8(flags) + key + b"\n" for key in keys for flags in (3, 7)))
    return out


def seeds_ptn_reader(keys):
    return text_list("ptn_records")


# ---- rating pattern files and pattern sources ---------------------------------

def url_ptn_tool():
    sys.path.insert(0, os.path.join(TESTS, "basalt_core"))
    import url_ptn_tool as t
    return t


def ptn_input(control, sections):
    """The input of the pattern file harness: its control byte and the plain
    sections behind their u16 lengths."""
    assert all(len(section) < 65536 for section in sections)
    return u8(control) + b"".join(u16(len(section)) + section for section in sections)


def seeds_ptn_file(keys):
    t = url_ptn_tool()
    # The info kind: an infoEx dump holds the 65535-entry ASN table, more than a u16 length.
    db = t.UrlDB(16)
    db.put(b"a.example.com:80/index.html", t.rating(score=20))
    db.put(b"a.example.com:80/dir/page?x=1", t.rating(score=30, cascade=False))
    db.put_domain(b"b.example.com:80/", t.rating(score=40))
    db.put(b"d.test:80/dir/", t.rating(categories=(9,), score=60))
    dump = db.dump()
    probes = ratedb_lookups([b"a.example.com:80/index.html", b"a.example.com:80/dir/page?x=1", b"b.example.com:80/",
                             b"b.example.com:80/below/x", b"d.test:80/dir/", b"d.test:80/dir/sub/x.html?k=1",
                             b"a.example.com:80/none", b"zz.test:80/", b"x.b.example.com:80/y", b"no-slash"])
    patches = [
        t.data_lines([t.path_record(b"A", b"e.test:80/new", score=70),
                      t.path_record(b"U", b"a.example.com:80/index.html", score=25, categories=(5, 9), factors=(-5, 10)),
                      t.path_record(b"A", b"a.test:80/x\ny", regexp=(1, b"u=([a-z]+)"))]),
        t.data_lines([t.path_record(b"D", b"a.example.com:80/dir/page?x=1"),
                      t.host_record(b"A", b"b.example.com:80/", 1, (100, 64512)), b"PX\tnot a record\n"]),
        t.data_lines([t.host_record(b"U", b"b.example.com:80/", 0, (7,)), t.host_record(b"D", b"b.example.com:80/")]),
    ]
    # A patch whose records change the same keys in turn, each ending in
    # another state: a domain key rated, listed, updated and listed again;
    # URLs below it added, updated, deleted, added again; a host list refused
    # for a host without a rating of its own; a domain key updated over its
    # list (doPharm carried).
    turns = t.data_lines([
        t.path_record(b"A", b"m.test:80/", score=11, cascade=0), t.host_record(b"A", b"m.test:80/", 1, (5, 6, 7)),
        t.path_record(b"A", b"m.test:80/a", score=12), t.path_record(b"U", b"m.test:80/a", score=13, categories=(7,)),
        t.path_record(b"A", b"m.test:80/b/c?q=1", score=14, phish=1), t.path_record(b"D", b"m.test:80/a"),
        t.path_record(b"U", b"m.test:80/", score=15, vs=1), t.host_record(b"U", b"m.test:80/", 0, (9,)),
        t.path_record(b"A", b"m.test:80/d", score=16, regexp=(1, b"u=([a-z]+)")),
        t.path_record(b"U", b"m.test:80/d", score=17, factors=(-5, 10)),
        t.host_record(b"A", b"n.test:80/", 1, (3,)), t.path_record(b"D", b"n.test:80/x"),
        t.path_record(b"A", b"n.test:80/x", score=18), t.path_record(b"A", b"o.test:80/", score=19),
        t.host_record(b"A", b"o.test:80/", 1, (4, 4)), t.path_record(b"U", b"o.test:80/", score=20, cascade=0),
        t.path_record(b"A", b"o.test:80/p/", score=21)])
    # A last record right up to the 4096-byte line, and one past it.
    long_key = b"l.test:80/" + b"k" * 4000
    longest = t.path_record(b"A", long_key, score=19)
    longest = t.path_record(b"A", long_key + b"k" * (4096 - len(b"%d\t" % len(longest)) - len(longest)), score=19)
    past = t.path_record(b"A", long_key + b"k" * 200, score=20)
    full = [t.header(45, 0, t.FULL, stats=(0, 100, 0, 200, 0, 0, 0, 300)), dump, probes]
    delta = [t.header(45, 4, t.DELTA)] + patches + [turns]
    cache = [t.header(45, 7, t.CACHE, flags=b"\x01\x00"), dump, probes]
    return [ptn_input(0x04, full), ptn_input(0x04, full[:1]), ptn_input(0x04, [t.header(start=2), b"", dump]),
            ptn_input(0x05, delta), ptn_input(0x09, delta), ptn_input(0x85, delta), ptn_input(0x0D, delta),
            ptn_input(0x06, cache), ptn_input(0x03, [t.header(flags=b"")]), ptn_input(0x03, [t.header(flags=b"\x05")]),
            ptn_input(0x24, full), ptn_input(0x45, delta),
            ptn_input(0x05, [t.header(1, 1, t.DELTA), b"12\tHD\t3\tabc\t0\t\n" + b"5000\t" + b"P" * 100]),
            ptn_input(0x11, delta), ptn_input(0x05, [t.header(1, 2, t.DELTA), turns + t.data_lines([longest]),
                                                     t.data_lines([past])])]


def seeds_ptn_cache(keys):
    """Control byte (bits 0-1 full, cache, full then delta; bit 2 keep-old),
    the file's sections (u8 count, then u16 length and bytes each), the
    delta's for the load 2, then lookups: u8 option set, u16 match room, the
    URL and LF (see ptn_cache_fuzz.cpp)."""
    t = url_ptn_tool()
    db = t.UrlDB(16)
    db.put(b"a.example.com:80/index.html", t.rating(score=20))
    db.put(b"a.example.com:80/dir/page?x=1", t.rating(score=30, cascade=False, categories=(5, 60)))
    db.put_domain(b"b.example.com:80/", t.rating(score=40, flags=4))
    db.put(b"d.test:80/dir/", t.rating(categories=(9,), score=60))
    dump = db.dump()

    def sections(parts):
        return u8(len(parts)) + b"".join(u16(len(part)) + part for part in parts)

    urls = [b"http://a.example.com/index.html", b"http://A.example.com:80/dir/page?x=1", b"http://b.example.com/",
            b"http://b.example.com/below/x?q", b"http://d.test/dir/sub/x.html", b"http://x.b.example.com/y",
            b"http://none.test/", b"a.example.com/index.html", b"http://10.0.0.1/", b"http://" + b"l" * 2400 + b"/"]
    lookups = b"".join(u8(turn) + u16(room) + url + b"\n" for turn, url in enumerate(urls) for room in (2400, 8, 0))
    delta = t.data_lines([t.path_record(b"A", b"e.test:80/new", score=70),
                          t.path_record(b"U", b"a.example.com:80/index.html", score=25, categories=(5, 9)),
                          t.path_record(b"D", b"d.test:80/dir/"), t.host_record(b"A", b"b.example.com:80/", 1, (100,))])
    full = [t.header(45, 0, t.FULL, flags=b"\x01\x00"), dump]
    cache = [t.header(45, 7, t.CACHE), dump]
    return [u8(0) + sections(full) + lookups, u8(4) + sections(full[:1]) + lookups, u8(1) + sections(cache) + lookups,
            u8(2) + sections(full) + sections([t.header(45, 1, t.DELTA), delta]) + lookups,
            u8(2) + sections(full) + sections([t.header(45, 1, t.DELTA), b"12\tPA\t3\tabc\t0\t\n" + b"5000\t"]) + lookups,
            u8(0) + sections([t.header(45, 0, t.FULL, flags=b"")]) + lookups, u8(1) + sections(full) + lookups]


TAGGED = [
    b"<data>\n  <h>\n    <n>hTTp://Example.COM</n>\n    <p val=\"80\">\n"
    b"      <dir act=\"A\" cas=\"true\" doPhish=\"true\" ttl=\"600\">\n        <n>/index.html</n>\n"
    b"        <r>5</r>\n        <r> 39 </r>\n        <score>20</score>\n        <cre>2</cre>\n"
    b"        <vs>1</vs>\n        <factor>-5:10:0</factor>\n        <qre>\n          <n>u=([a-z]+)</n>\n"
    b"        </qre>\n        <l>1</l>\n      </dir>\n    </p>\n  </h>\n"
    b"\t<h act=\"A\">\n    <n>host.test</n>\n    <p val=\"443\" doPharm=\"true\">\n      <asn>100</asn>\n"
    b"      <asn>64512</asn>\n    </p>\n    <p val=\"8080\">\n      <asn>7</asn>\n    </p>\n  </h>\n</data>\n",
    b"<data>\n<h>\n<n>a.test</n>\n<p val=\"80\">\n<dir act=\"D\">\n<n>/x</n>\n</dir>\n</p>\n</h>\n"
    b"<h act=\"D\">\n<n>a.test</n>\n<p val=\"80\">\n</p>\n</h>\n<zzz>\ntext\n</\n</data>\n",
    b"<data>\n<hello>\n<n>https://a.test</n>\n<p val=\"70000\">\n",
    b"<data>\n<h act=\"U\">\n<n>a.test</n>\n<p val=\"80\">\n" + b"".join(b"<asn>%d</asn>\n" % (i * 97)
                                                                          for i in range(1, 40)) + b"</p>\n</h>\n</data>\n",
    b"<data>\n<h>\n<n>a.test</n>\n<p val=\"80\">\n<dir cas=\"true>\n<dir act=\"A\" ttl=\"604801\">\n<n>/y</n>\n"
    b"<r>0</r>\n</dir>\n</p>\n</h>\n</data>\n",
]


def seeds_ptn_import(keys):
    return [u8(control) + text for text in TAGGED for control in (0, 1, 4)]


def seeds_text_reader(keys):
    texts = [b"one\r\ntwo\n\n\r\nthree\rx\nlast", b"a\0b\nc", b"q" * 8190 + b"\n" + b"q" * 8191, b""] + TAGGED[:2]
    return [u16(size) + text for text in texts for size in (8191, 5)]


def seeds_zip_reader(keys):
    t = url_ptn_tool()
    crossing = b"x" * 32767 + b"\r\nsecond\r\n" + b"y" * (65536 - 32778) + b"\r\nthird\r\n"
    archives = [t.zip_bytes("a.txt", text) for text in TAGGED[:2]]
    archives += [t.zip_bytes("a.txt", crossing), t.zip_bytes("long.txt", b"a" * 10000 + b"\nnext\n"),
                 t.zip_bytes("empty.txt", b""), t.zip_bytes("stored.txt", b"abc\n", method=0),
                 t.zip_bytes("first.txt", b"one\ntwo", more=[("second.txt", b"three")]),
                 t.zip_bytes("c.txt", b"abc\n", comment=b"a comment"), t.zip_bytes("n" * 600, b"text")]
    return [u16(size) + archive for archive in archives for size in (8191, 100)]


def seeds_resolv_conf(keys):
    """u8 position of the server asked for, then the file (see
    resolv_conf_fuzz.cpp)."""
    files = [
        b"# generated\nsearch example.test\nnameserver 10.0.0.1\nnameserver ::1\noptions ndots:2\n",
        b"nameserver\t192.0.2.53 # a comment\nnameserver  2001:db8::53;x\r\nnameserver fe80::1%eth0\n"
        b"nameserver fec0:0:0:ffff::1\nnameserver fec0:0:0:ffff::4\nnameserver dns.example\n",
        b"nameserver 0x7f.1\nnameserver 127.1\nnameserver 017.0.0.1\nnameserver 1.2.3.4.\nnameserver 4294967295\n"
        b"nameserver 1.2.3.256\nnameserver 00000001.2.3.4\nnameserver ::ffff:1.2.3.4\nnameserver ::1.2.3.4\n",
        b"nameserver\nnameserver \nNAMESERVER 1.1.1.1\n nameserver 1.1.1.2\nnameservers 1.1.1.3\nnameserver\r1.1.1.4",
        b"nameserver 10.0.0.\x001\nnameserver 1:2:3:4:5:6:7:8\nnameserver 1:0:0:2:0:0:0:3\nnameserver ::\n",
        b"#" * (64 * 1024 - 30) + b"\nnameserver 203.0.113.7\nnameserver 203.0.113.8\n",
        b"",
    ]
    return [u8(position) + text for text in files for position in (0, 1, 2, 7)]


def seeds_marzel_folder(keys):
    """u8 operation (0 names, 1 meta file, 2 settings), then its fields (see
    marzel_folder_fuzz.cpp)."""
    def wide(text):
        return text.encode("utf-16-le")

    names = []
    for choice, version, tail in ((2, 1234, "00001234.ptn"), (3, 1235, "00001235_ptn"), (0, 7, "00000007.ptn"),
                                  (5, 99999999, "99999999.abc"), (4, 100000000, "10000000.ptn"), (2, 1, "0000001.ptn"),
                                  (2, 3, "00000003.PTN"), (1, 3, "0000000a.ptn"), (2, 5, "00000005\u00e9ptn"),
                                  (2, 9, "00000009.ptnx"), (2, 11, "00000011.pt\u0000n")):
        names.append(u8(0) + u8(choice) + u32(version) + wide(tail))
    names.append(u8(0) + u8(2) + u32(1234) + wide("fcwp00001234.ptn"))
    metas = [u8(1) + u8(form) + u8(index) + data for form, index, data in
             ((0, 1, b""), (1, 0, b"\x00"), (1, 1, b"\x01"), (1, 1, b""), (1, 0, b"\x02"), (1, 2, b"\x01xyz"),
              (1, 3, b"\xff"), (2, 0, b""), (3, 1, b"\x01"))]

    def setting(value, present=1):
        return u8(present) + u8(len(value)) + value

    def written(version, kind, flags):
        return u32(version) + u8(kind) + u8(flags)

    settings = [
        u8(2) + setting(b"00000123\x00") + setting(b"1\x00") + setting(b"1\x00") + setting(b"0\x00") + written(124, 1, 3),
        u8(2) + setting(b"", 0) + setting(b"", 0) + setting(b"", 0) + setting(b"", 0) + written(0, 2, 0),
        u8(2) + setting(b" \t-1") + setting(b"+42abc") + setting(b"01") + setting(b"1.0") + written(99999999, 0, 2),
        u8(2) + setting(b"99999999999999999999") + setting(b"\x007") + setting(b"") + setting(b"2") + written(1, 1, 1),
        u8(2) + setting(b"1" * 40) + setting(b"-4294967295") + setting(b"\n1") + setting(b"- 1") + written(5, 2, 3),
    ]
    return names + metas + settings


def http_answer(status_line, headers, body=b""):
    """An HTTP answer: status line, header lines, the empty line, the body."""
    return status_line + b"\r\n" + b"".join(h + b"\r\n" for h in headers) + b"\r\n" + body


def seeds_http_response(keys):
    """Control bytes (flags, end code, u16 capacity, four receive piece sizes),
    then the peer's bytes (see http_response_fuzz.cpp)."""
    ok = http_answer(b"HTTP/1.1 200 OK", [b"Content-Length: 5"], b"hello")
    chunked = http_answer(b"HTTP/1.1 200 OK", [b"Transfer-Encoding: chunked"],
                          b"5\r\nhello\r\n6;ext=1\r\n world\r\n0\r\n\r\n")
    trailers = http_answer(b"HTTP/1.1 200 OK", [b"Transfer-Encoding: chunked", b"Server: Nolvex Corp"],
                           b"3\r\nabc\r\n0\r\nX-Sum: 1\r\n\r\n")
    answers = [
        ok,
        chunked,
        trailers,
        http_answer(b"HTTP/1.0 200 OK", [b"Server: LadleProxy"], b"until the peer closes"),
        http_answer(b"HTTP/1.1 200 OK", [b"Connection: close"], b"no length"),
        http_answer(b"HTTP/1.1 304 Not Modified", [b"Content-Length: 9"]),
        http_answer(b"HTTP/1.1 400 Bad Request", [b"Content-Length: 20"], b"01234567890123456789"),
        http_answer(b"HTTP/1.1 407 Proxy Authentication Required",
                    [b"Proxy-Authenticate: NTLM", b"Proxy-Authenticate: Basic realm=\"r\"", b"Content-Length: 0"]),
        http_answer(b"HTTP/1.1 410 Gone", [b"Proxy-Connection: Keep-Alive", b"Connection: close",
                                           b"Content-Length: 2"], b"no"),
        http_answer(b"http/1.1 200 OK", [b"content-length: 2147483648"]),
        http_answer(b"HTTP/1.1 200 OK", [b"Transfer-Encoding: chunked"], b"zz\r\n"),
        ok + chunked + trailers,
        trailers + ok,
        # Framings RFC 9112 section 6.3 settles, interim answers, bytes behind a body.
        http_answer(b"HTTP/1.1 200 OK", [b"Transfer-Encoding: gzip, chunked", b"Content-Length: 3"],
                    b"5\r\nhello\r\n0\r\n\r\n"),
        http_answer(b"HTTP/1.1 200 OK", [b"Transfer-Encoding: chunked, gzip"], b"until the peer closes"),
        http_answer(b"HTTP/1.1 200 OK", [b"Content-Length: 5, 5", b"Content-Length: 5"], b"hello"),
        http_answer(b"HTTP/1.1 204 No Content", [b"Content-Length: 4"]) + ok,
        b"HTTP/1.1 100 Continue\r\n\r\nHTTP/1.1 103 Early Hints\r\nLink: </a>\r\n\r\n" + ok,
        ok + b"HTTP/1.1 200 OK\r\n",
    ]
    out = []
    for turn, answer in enumerate(answers):
        for flags, end, capacity, pieces in ((0x0D, 0, 4096, b"\x00\x00\x00\x00"), (0x02, 1, 64, b"\x01\x07\x00\x03"),
                                              (0x0C, 2, 5, b"\x10\x00\x02\x00")):
            out.append(u8(flags) + u8(end) + u16(capacity + turn) + pieces + answer)
    return out


# ---- DNS answers ---------------------------------------------------------------

DNS_TYPES = [1, 28, 5, 16, 6, 255, 2, 15]  # the harness's query types by flag bits 0-2
DNS_POINTER = b"\xc0\x0c"  # to the question's name


def dns_name(text):
    return b"".join(u8(len(label)) + label for label in text.split(b".")) + b"\0"


def dns_record(owner, rtype, ttl, data):
    return owner + struct.pack(">HHIH", rtype, 1, ttl, len(data)) + data


def dns_header(count, rcode=0, ident=0x5A5A, flags=0x8580):
    return struct.pack("<H", ident) + struct.pack(">HHHHH", flags | rcode, 1, count, 0, 0)


def dns_reply(qtype, records, rcode=0, ident=0x5A5A, flags=0x8580, count=None):
    count = len(records) if count is None else count
    question = dns_name(b"fuzz.example.test") + struct.pack(">HH", qtype, 1)
    return dns_header(count, rcode, ident, flags) + question + b"".join(records)


def seeds_dns_response(keys):
    """Flags, records already in the answer, then a reply to the fixed
    query, laid out by struct here (RFC 1035 section 4)."""
    a = dns_record(DNS_POINTER, 1, 300, bytes([192, 0, 2, 1]))
    aaaa = dns_record(DNS_POINTER, 28, 300, bytes([0x20, 0x01, 0x0d, 0xb8] + [0] * 11 + [1]))
    # "www" and a pointer to the question's name: www.fuzz.example.test.
    cname = dns_record(DNS_POINTER, 5, 60, b"\x03www" + DNS_POINTER)
    target_a = dns_record(b"\x03www" + DNS_POINTER, 1, 30, bytes([192, 0, 2, 2]))
    txt = dns_record(DNS_POINTER, 16, 120, b"\x0av=qxuf1 ok\x05other")
    soa = dns_record(DNS_POINTER, 6, 900, b"\x02ns" + DNS_POINTER + b"\x05admin" + DNS_POINTER +
                     struct.pack(">IIIII", 2024052701, 7200, 900, 1209600, 300))
    ns = dns_record(DNS_POINTER, 2, 3600, b"\x02ns\x05other\x04test\0")
    mx = dns_record(DNS_POINTER, 15, 3600, struct.pack(">H", 10) + b"\x04mail" + DNS_POINTER)
    many = [dns_record(DNS_POINTER, 1, 10 + i, bytes([10, 0, 0, i])) for i in range(1, 21)]
    answer_start = 12 + len(dns_name(b"fuzz.example.test")) + 4
    replies = [
        (0, dns_reply(1, [a])), (0, dns_reply(1, many)), (1, dns_reply(28, [aaaa])),
        (0, dns_reply(1, [cname, target_a])), (2, dns_reply(5, [cname])), (3, dns_reply(16, [txt])),
        (4, dns_reply(6, [soa])), (5, dns_reply(255, [a, aaaa, txt])), (6, dns_reply(2, [ns])),
        (7, dns_reply(15, [mx])), (0, dns_reply(1, [], rcode=3)), (3, dns_reply(16, [])),
        # refused: forward pointer, a loop, a cut record, a count past the end, A of 5 bytes
        (0, dns_reply(1, [dns_record(struct.pack(">H", 0xC000 | (answer_start + 2)), 1, 1, b"1234")])),
        (0, dns_reply(1, [b"\x01x" + struct.pack(">H", 0xC000 | answer_start) + struct.pack(">HHIH", 1, 1, 1, 4) + b"1234"])),
        (0, dns_reply(1, [a[:-2]])), (0, dns_reply(1, [a], count=3)),
        (0, dns_reply(1, [dns_record(DNS_POINTER, 1, 1, b"12345")])),
        # not a reply: another ID, QR clear
        (0, dns_reply(1, [a], ident=0x1234)), (0, dns_reply(1, [a], flags=0x0580)),
    ]
    # Owners: another name's address first, a chain of two links in reverse
    # order, a loop back to the asked name, one name with two targets, a
    # chain past 8 links; a TTL with its top bit set.
    victim = dns_name(b"victim.test")
    w1, w2 = b"\x03www" + DNS_POINTER, b"\x03two" + DNS_POINTER
    chain = [dns_record(w1, 5, 60, w2), dns_record(DNS_POINTER, 5, 60, w1), dns_record(w2, 1, 30, bytes([192, 0, 2, 3]))]
    links = [dns_record(DNS_POINTER if i == 0 else b"\x02n%d" % i + DNS_POINTER, 5, 60, b"\x02n%d" % (i + 1) + DNS_POINTER)
             for i in range(10)]
    replies += [
        (0, dns_reply(1, [dns_record(victim, 1, 300, bytes([6, 6, 6, 6])), a])), (0, dns_reply(1, chain)),
        (0, dns_reply(1, [cname, dns_record(b"\x03www" + DNS_POINTER, 5, 60, DNS_POINTER), a])),
        (0, dns_reply(1, [cname, dns_record(DNS_POINTER, 5, 60, b"\x03alt" + DNS_POINTER), target_a])),
        (0, dns_reply(1, links + [dns_record(b"\x02n9" + DNS_POINTER, 1, 5, bytes([10, 9, 9, 9]))])),
        (0, dns_reply(1, [dns_record(DNS_POINTER, 1, 0x80000005, bytes([192, 0, 2, 4]))])),
    ]
    # Refused: two questions, a CNAME whose name runs past its data length,
    # a question name that points forward.
    two = dns_header(1) + dns_name(b"fuzz.example.test") + struct.pack(">HH", 1, 1)
    two = two[:4] + struct.pack(">H", 2) + two[6:] + dns_name(b"x") + struct.pack(">HH", 1, 1) + a
    past = dns_record(DNS_POINTER, 5, 60, b"\x03www" + DNS_POINTER)
    past = past[:10] + struct.pack(">H", 3) + past[12:]
    forward = dns_header(0) + b"\xc0\x0e" + b"\x00\x00" + dns_name(b"fuzz.example.test") + struct.pack(">HH", 1, 1)
    replies += [(0, two), (2, dns_reply(5, [past])), (0, forward)]
    out = []
    for type_index, packet in replies:
        for earlier in (0, 3, 16):
            out.append(u8(type_index) + u8(earlier) + packet)
        # The same answers behind the repair bit: the header, then the records.
        header, records = packet[:12], packet[answer_start:]
        out.append(u8(type_index | 0x08 | 0x10 | 0x40) + u8(1) + header + records)
    return out


def seeds_dns_channel(keys):
    """u8 control (bit 0 IPv6, bits 1-2 requests, bits 3-7 their types), then
    datagrams: u8 sender and form, u16 length, the bytes (see
    dns_channel_fuzz.cpp)."""
    answer = struct.pack(">HHIH", 1, 1, 300, 4) + bytes([192, 0, 2, 1])
    record = DNS_POINTER + answer

    def datagram(how, data):
        return u8(how) + u16(len(data)) + data

    server_reply = datagram(0x48, record)           # the query of request 0 with QR, its ID, an answer
    foreign_port = datagram(0x49, record)           # the same from another port
    foreign_address = datagram(0x4A, record)        # and from another address
    second = datagram(0x58, record)                 # the reply of request 1
    wrong_id = datagram(0x08, record)               # the query's bytes, QR set, its own ID kept
    oversize = datagram(0x4C, record)               # the server's reply padded past 4096 bytes
    raw = datagram(0x00, dns_reply(1, [dns_record(DNS_POINTER, 1, 5, b"1234")]))
    return [u8(control) + body for control, body in (
        (0x00, server_reply), (0x02, foreign_port + server_reply + foreign_address), (0x0A, second + server_reply),
        (0x04, wrong_id + oversize + raw + datagram(0, b"")), (0x01, foreign_port + server_reply + oversize),
        (0x23, second + foreign_address + datagram(0x68, record)))]


def pem_certificate(name, serial, issuer_key=None):
    """A certificate for CN=name as PEM; Ed25519 signatures are deterministic,
    so every build makes the same bytes."""
    import datetime
    from cryptography import x509
    from cryptography.hazmat.primitives import serialization
    from cryptography.hazmat.primitives.asymmetric import ed25519
    from cryptography.x509.oid import NameOID
    key = ed25519.Ed25519PrivateKey.from_private_bytes(bytes([serial % 256]) * 32)
    subject = x509.Name([x509.NameAttribute(NameOID.COMMON_NAME, name)])
    start = datetime.datetime(2020, 1, 1)
    cert = (x509.CertificateBuilder().subject_name(subject).issuer_name(subject).public_key(key.public_key())
            .serial_number(serial).not_valid_before(start).not_valid_after(start + datetime.timedelta(days=3650))
            .sign(issuer_key or key, None))
    return cert.public_bytes(serialization.Encoding.PEM), key


def seeds_tls_pem(keys):
    """u8 mode (0 PEM certificates behind a fill byte, 1 TLS 1.2 cipher list,
    2 TLS 1.3 suites), then the value (see tls_pem_fuzz.cpp)."""
    import datetime
    from cryptography import x509
    from cryptography.hazmat.primitives import serialization
    first, key = pem_certificate("fuzz one", 1)
    second, _ = pem_certificate("fuzz two", 2)
    crl = (x509.CertificateRevocationListBuilder()
           .issuer_name(x509.Name([x509.NameAttribute(x509.oid.NameOID.COMMON_NAME, "fuzz one")]))
           .last_update(datetime.datetime(2020, 1, 1)).next_update(datetime.datetime(2030, 1, 1))
           .sign(key, None).public_bytes(serialization.Encoding.PEM))
    private = key.private_bytes(serialization.Encoding.PEM, serialization.PrivateFormat.PKCS8,
                                serialization.NoEncryption())
    pems = [first, first + second, b"text before\n" + second + b"text after\n", crl + first, private,
            first[:len(first) // 2], first.replace(b"CERTIFICATE", b"X509 CRL"), b""]
    lists = [b"HIGH\0", b"NOT-A-CIPHER\0", b"aNULL:@SECLEVEL=0\0", b"ALL:!COMPLEMENTOFDEFAULT:!eNULL\0",
             b"HIGH", b"\0", b"HI\0GH\0"]
    suites = [b"TLS_AES_128_GCM_SHA256\0", b"TLS_AES_256_GCM_SHA384:TLS_CHACHA20_POLY1305_SHA256\0", b"BOGUS\0",
              b"\0"]
    # Behind fill bytes: the store as it comes, and filled to 0, 1, 2 and 15
    # objects before its limit, the text's certificates new to it or not.
    fills = [u8(0) + u8(fill) + pem for pem in pems for fill in (0, 0x40, 0x80, 0xC0, 0xC1, 0x81, 0xC2, 0x8F)]
    return fills + [u8(1) + text for text in lists] + [u8(2) + text for text in suites]


def seeds_proxy_challenge(keys):
    """u8 selector (bit 0 NTLM, bit 1 the NTLM builder too), u16 room, then
    the challenge text after the scheme word (see proxy_challenge_fuzz.cpp)."""
    ntlm_challenge = base64.b64encode(
        bytes.fromhex("4e544c4d53535000020000000c000c0038000000338202e20123456789abcdef"
                      "0000000000000000000000000000000006007017" "0000000f530065007200760065007200"))
    digests = [b'realm="testrealm@host.com", qop="auth,auth-int", nonce="dcd98b7102dd2f0e8b11d0f600bfb0c093", '
               b'opaque="5ccc069c403ebaf9f0171e9517f40e41"',
               b'realm="r", nonce="n", algorithm=MD5-sess, qop="auth-int"',
               b'realm="a\\"b", nonce=n, qop=auth-conf', b'nonce="n\r\nX-Injected: 1"', b'realm="open']
    out = []
    for room in (1024, 40):
        out += [u8(0) + u16(room) + text for text in digests]
        out += [u8(3) + u16(room) + text for text in (ntlm_challenge, b"", b"TlRMTVNTUAACAAAA", b" \tTlRM=x")]
    return out


def seeds_socks_reply(keys):
    """u8 flags (bit 0 SOCKS4, bit 1 credentials), u8 end code, four piece
    sizes, then the proxy's bytes (see socks_reply_fuzz.cpp)."""
    replies = [
        (0, b"\x05\x00\x05\x00\x00\x01\x0a\x00\x00\x01\x04\x38"),
        (2, b"\x05\x02\x01\x00\x05\x00\x00\x04" + b"\x01" * 16 + b"\x00\x50"),
        (2, b"\x05\x02\x01\x00\x05\x00\x00\x03\x04name\x00\x50HTTP/1.1"),
        (0, b"\x05\x00\x05\x05\x00\x01"), (0, b"\x05\xff"), (0, b"\x04\x00"),
        (2, b"\x05\x02\x01\x01"), (0, b"\x05\x00\x05\x00\x00\x07"),
        (1, b"\x00\x5a\x00\x00\x00\x00\x00\x00"), (3, b"\x00\x5b"), (1, b"\x04\x5a"),
    ]
    out = []
    for flags, reply in replies:
        for end, pieces in ((0, b"\x00\x00\x00\x00"), (1, b"\x01\x01\x01\x01"), (2, b"\x03\x00\x01\x02")):
            out.append(u8(flags) + u8(end) + pieces + reply)
    return out


def seeds_proxy_reply(keys):
    """u8 flags (bit 0 HTTPS in an open tunnel, bit 1 keep-alive, bits 2-3
    the saved scheme), u8 end code, four piece sizes, then the proxy's
    answers (see proxy_reply_fuzz.cpp)."""
    def challenge(*lines):
        return http_answer(b"HTTP/1.1 407 Proxy Authentication Required", list(lines) + [b"Content-Length: 0"])
    ntlm_challenge = base64.b64encode(bytes.fromhex(
        "4e544c4d53535000020000000c000c0038000000338202e20123456789abcdef"
        "0000000000000000000000000000000006007017" "0000000f530065007200760065007200"))
    ok = http_answer(b"HTTP/1.1 200 OK", [b"Content-Length: 2"], b"ok")
    answers = [
        challenge(b"Proxy-Authenticate: Basic realm=\"r\"") + ok,
        challenge(b'Proxy-Authenticate: Digest realm="r", nonce="n", qop="auth"') + ok,
        challenge(b"Proxy-Authenticate: NTLM") + challenge(b"Proxy-Authenticate: NTLM " + ntlm_challenge) + ok,
        challenge(b"Proxy-Authenticate: Basic realm=\"a\"") * 4,
        challenge(b"Proxy-Authenticate: Negotiate", b"Proxy-Authenticate: Digest nonce=\"x\"", b"Connection: close"),
        challenge(b'Proxy-Authenticate: Digest realm="r", qop="auth-conf"'),
        ok,
    ]
    out = []
    for answer in answers:
        for flags, end, pieces in ((0x02, 0, b"\x00\x00\x00\x00"), (0x0A, 1, b"\x07\x01\x00\x03"),
                                   (0x03, 2, b"\x00\x00\x00\x00"), (0x0E, 0, b"\x10\x00\x02\x00")):
            out.append(u8(flags) + u8(end) + pieces + answer)
    return out


def seeds_working_folder(keys):
    texts = ["/", "/tmp", "/tmp/", ".", "..", "./a/../", "/tmp//./x/..", "/no/such/folder", "",
             "\u00e9t\u00e9", "/" + "d" * 4093, "/" + "d" * 4094, "/" + "d" * 4095]
    out = [u8(1) + text.encode() for text in texts]
    out += [u8(0) + text.encode("utf-16-le") for text in texts[:4]]
    out.append(u8(0) + "/tmp".encode("utf-16-le") + b"\x00\xd8")  # an unpaired surrogate
    out.append(u8(3) + b"/tmp")     # the size of the text alone, no terminator
    out.append(u8(7) + b"/tmp/x")   # an odd size
    return out


def seeds_purge_command(keys):
    import base64
    urls = [b"http://p.example/dir/x.html", b"https://a.b.example:8443/?q=1", b"http://[::1]/", b"x",
            b"http://" + b"h" * 300 + b".example/", b"http://e.example/" + b"p" * 2400]
    out = []
    for n, url in enumerate(urls):
        text = base64.urlsafe_b64encode(url)
        out.append(u32(0) + b"%d,%d," % (n % 2, n * 7) + text)
        out.append(u32(0x200) + b"1,4294967299," + text.rstrip(b"="))
    out += [u32(0) + b"1,7", u32(0) + b"", u32(0) + b",,", u32(0) + b"1,2,aHR0cDovL3g/Lg=="]
    return out


def seeds_option_set(keys):
    import struct
    ids = [1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 12, 13, 14, 15, 16, 17, 18, 19, 20, 21, 22, 23, 24, 25, 26, 27, 28, 29,
           30, 31, 32, 33, 35, 36, 37, 38, 39, 41, 42, 43, 101, 11, 40, 0, 44, 100]
    def seed(option, value):
        return u8(ids.index(option)) + u16(len(value)) + value
    server = struct.pack("<H", 8080) + b"rs.example".ljust(257, b"\0") + b"/api".ljust(65, b"\0")
    proxy = struct.pack("<IH", 1, 3128) + b"proxy.example".ljust(257, b"\0") + b"user".ljust(33, b"\0") + \
        b"secret".ljust(65, b"\0") + b"\0" * 3
    out = [seed(1, server), seed(1, server[:260]), seed(7, server), seed(2, proxy), seed(2, proxy[:100]),
           seed(3, struct.pack("<I", 5)), seed(4, struct.pack("<I", 0x100000)), seed(9, struct.pack("<I", 3)),
           seed(10, b"zone.example\0"), seed(12, b"192.0.2.1\0"), seed(15, b".exe, .zip\0"),
           seed(16, struct.pack("<H", 40) + b"\x13\x57\x9b\xdf\x02\x46\x8a\xce"), seed(17, struct.pack("<I", 2)),
           seed(18, struct.pack("<I", 1) + b"\0" * 16 + b"key=value"), seed(21, b"\x01"),
           seed(23, struct.pack("<I", 600)), seed(25, b"0123456789ABCDEF0123456789abcdef0123"),
           seed(28, b"h.clicktime-dev.example".ljust(258, b"\0") + struct.pack("<H", 443) +
                b"a" * 40 + b"\0" + b"b" * 40 + b"\0"),
           seed(36, struct.pack("<BxxxI", 1, 10)), seed(37, struct.pack("<BxxxIII", 1, 60, 10, 3)),
           seed(38, b"\x01" + b"\0" * 31), seed(42, b"HIGH:!aNULL\0"), seed(30, struct.pack("<I", 3)),
           seed(101, "/tmp".encode("utf-16-le") + b"\0\0"), seed(101, b"\x00\xd8\0\0"), seed(11, b"x")]
    return out


def seeds_rs_answer(keys):
    rating = (b"<Result><Code>40000200</Code><DomC>1A27</DomC><DirC>0305</DirC><CL>3</CL><MID>12345</MID>"
              b"<RegTime>1700000000</RegTime><PCode>0</PCode><RIP>203.0.113.5</RIP><DirL>2</DirL>"
              b"<TTL>3600</TTL><Score>60</Score><Factor>1:-2:3</Factor></Result>")
    commands = b"<S>3,0</S><T>600</T><U>0,3,aHR0cDovL3AuZXhhbXBsZS9kaXIveC5odG1s</U><U></U><E>exe, dll</E>"
    texts = [rating, rating + commands, commands, b"<S>0,0</S><E>x</E>", b"<S>1,2,3</S>",
             b"<Result><Code><MID>1</MID></Code></Result>", b"<MID>5</MID>", b"<Result><Result>",
             b"<result><u>1</u><U>2</U></result>", b"<Result><DirL>999</DirL><Score>101</Score></Result>"]
    out = []
    for text in texts:
        for flags in (2, 3, 10, 18):
            out.append(u8(flags) + u16(0) + text)
        out.append(u8(0) + u16(0) + text)
    out += [u8(6) + u16(5000) + rating, u8(7) + u16(1) + rating, u8(2) + u16(0) + b"x" * 2600,
            u8(0) + u16(0) + b"16/0123456789ABCDEF", u8(1) + u16(0) + b"8/AAAAAAAA", u8(1) + u16(0) + b"/"]
    return out


def seeds_raw_request(keys):
    end = b"\r\n\r\n"
    texts = [
        b"GET /a/b HTTP/1.1\r\nHost: a.example:8080" + end,
        b"get /q?x=1 HTTP/1.0\nhost:b.example\n\n",
        b"POST /form HTTP/1.1\r\nHost: p.example\r\nContent-Length: 3\r\n\r\nabc",
        b"GET /v6 HTTP/1.1\r\nHost: [::1]:8080" + end,
        b"GET / HTTP/1.1\r\nHost: [::1:8080" + end,
        b"GET https://s.example/p?q=1 HTTP/1.1" + end,
        b"GET http://a.example:8080/x HTTP/1.1\r\nHost: other.example" + end,
        b"GET http://[2001:db8::1]:8080 HTTP/1.1" + end,
        b"GET http://good.example:x@evil.example/ HTTP/1.1" + end,
        b"GET /a HTTP/1.1\r\nHost: a.example\r\nHost: b.example" + end,
        b"GET /a HTTP/1.1\r\nHost: a.example\r\n",
        b"GET /a HTTP/1.1\r\nHost: a.example\r\nAcc",
        b"POST / HTTP/1.1\r\n\r\nHost: evil.example\r\n\r\n",
        b"PUT /a HTTP/1.1\r\nHost: a.example" + end,
        b"GET /" + b"p" * 3000 + b" HTTP/1.1\r\nHost: " + b"h" * 3000 + end,
    ]
    return [u8(flags) + text for text in texts for flags in (0, 1)]

def main(argv):
    parser = argparse.ArgumentParser()
    parser.add_argument("--keys", required=True)
    parser.add_argument("--out", required=True)
    args = parser.parse_args(argv)
    global KEYS_PATH
    KEYS_PATH = args.keys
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
