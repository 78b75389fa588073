"""Independent writer and checker of rating pattern files (URL patterns) and
writer of their pattern sources, for the tests and the fuzz seeds.

Built on sectfile_tool.py (the protected section file), datastore_writer.py
(rating database dumps) and Python's struct, zipfile and the zip command,
never on the library. Imported by the tests' fixture scripts:

    import url_ptn_tool as t
    db = t.UrlDB(count)                      an info-kind database
    db.put(b"host:80/path", t.rating(...))   a URL record (its host noted)
    db.put_domain(b"host:80/", t.rating(...))
    dump = db.dump()
    t.write_full(keys, out, dump, minor=45)  a full pattern (type 1)
    t.write_delta(keys, out, [patch, ...])   a delta (type 2), a patch being
                                             data lines (t.data_lines)
    t.write_cache(keys, out, dump, ...)      a cache file as the library writes it
    t.check(keys, path)                      header and sections of a pattern file

Pattern header (section 0): u32 signature 350000, eight u32 statistics, u32
engine (3), minor, patch, file type (1 full, 2 delta, 4 cache), start
section, then up to two flag bytes (bLookupWithIPWhenKnown,
bLookupWithIPWhenUnknown). A delta patch is a run of data lines: the decimal
length of the record, TAB, the record (which ends with LF and may hold more
LF bytes inside its key).
"""
import io
import os
import shutil
import struct
import subprocess
import sys
import tempfile
import zipfile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import datastore_writer as w  # noqa: E402
import sectfile_tool  # noqa: E402

SIGNATURE = 350000
ENGINE = 3
FULL, DELTA, CACHE = 1, 2, 4
NO_CASCADE = 0x80000000
PLACEHOLDER, URLS_BELOW, CLASS1_BELOW = 0x01, 0x02, 0x04


def header(minor=0, patch=0, file_type=FULL, start=1, engine=ENGINE, stats=(0,) * 8, signature=SIGNATURE,
           flags=b"\x00\x01"):
    """Section 0 of a pattern file; `flags` are the optional flag bytes as they stand."""
    return struct.pack("<I8I5I", signature, *stats, engine, minor, patch, file_type, start) + flags


def rating(categories=(5,), cascade=True, flags=0, ttl=3600, score=50, level=2, factors=()):
    """The 20-byte rating: category codes in the low 7 bits of their slots
    (empty slots 0x7F), bit 31 clear when the rating cascades."""
    word = 0
    for slot in range(4):
        word |= (categories[slot] if slot < len(categories) else 0x7F) << (8 * slot)
    word = (word & 0x7FFFFFFF) | (0 if cascade else NO_CASCADE)
    packed = 0
    for index, value in enumerate(factors):
        packed |= (value + 5) << (4 * index)
    return w.rating(word, flags, ttl, score, level, len(factors), packed)


class UrlDB:
    """An info or infoEx rating database as the library's adds leave it, for
    URL records of rating class 0 or 1 and domain records: every URL key
    notes itself at its domain key (host part and '/'), a domain key without
    its own rating holds a placeholder, and the cascade settings follow the
    deepest cascading URL record and the most labels of a cascading domain."""

    def __init__(self, count, n_data=0, kind="info"):
        self.count, self.kind = count, kind
        self.n_data = n_data or max(16, count * 2)
        self.urls = {}
        self.domains = {}

    @staticmethod
    def domain_of(key):
        return key[:key.index(b"/") + 1]

    def put(self, key, rating_bytes):
        self.urls[key] = rating_bytes
        domain = self.domain_of(key)
        own, flags = self.domains.get(domain, (None, 0))
        cascading = not (struct.unpack_from("<I", rating_bytes)[0] & NO_CASCADE)
        self.domains[domain] = (own, flags | URLS_BELOW | (CLASS1_BELOW if cascading else 0))

    def put_domain(self, key, rating_bytes):
        own, flags = self.domains.get(key, (None, 0))
        self.domains[key] = (rating_bytes, flags)

    def settings(self):
        depth, labels = 0, 0
        for key, rating_bytes in self.urls.items():
            if struct.unpack_from("<I", rating_bytes)[0] & NO_CASCADE:
                continue
            path = key[key.index(b"/") + 1:].split(b"?")[0]
            depth = max(depth, path.count(b"/"))
        for key, (own, _) in self.domains.items():
            if own is not None and not struct.unpack_from("<I", own)[0] & NO_CASCADE:
                labels = max(labels, key[:-1].split(b":")[0].count(b".") + 1)
        return [depth, 0, labels]

    def dump(self):
        db = w.RateDB(self.kind, self.count, n_data=self.n_data)
        db.settings = self.settings()
        for key, (own, flags) in sorted(self.domains.items()):
            record = w.rate_info(own, flags) if own is not None else w.rate_info(bytes(20), flags | PLACEHOLDER)
            db.index.add(key, db.info.add(record))
        for key, rating_bytes in sorted(self.urls.items()):
            db.index.add(key, db.info.add(w.rate_info(rating_bytes)))
        return db.dump()


# ---- delta records ----

def path_record(action, key, phish=0, vs=0, cascade=1, level=2, score=50, ttl=3600, categories=(), factors=(),
                regexp=None):
    """A 'P' record: action b"A", b"U" or b"D"; `regexp` a (digit, expression) pair."""
    fields = [b"P" + action, b"%d" % len(key), key, b"%d%d%d%d" % (phish, vs, cascade, level), b"%d" % score,
              b"%d" % ttl, b":".join(b"%d" % c for c in categories), b":".join(b"%d" % f for f in factors)]
    tail = b"" if regexp is None else b"%d\t%d\t" % (regexp[0], len(regexp[1])) + regexp[1]
    return b"\t".join(fields) + b"\t" + tail + b"\n"


def host_record(action, host, pharm=0, asns=()):
    """An 'H' record with its ASN list."""
    return b"H%s\t%d\t%s\t%d\t%s\n" % (action, len(host), host, pharm, b":".join(b"%d" % a for a in asns))


def data_lines(records):
    """A patch: each record behind its length and a TAB."""
    return b"".join(b"%d\t" % len(record) + record for record in records)


# ---- pattern files ----

def write_sections(keys, out, sections, end_offsets=None):
    """A protected section file of plain sections (each bytes); `end_offsets`
    (per section, None for the writer's own) are recorded as given."""
    spec = {"sections": []}
    for index, data in enumerate(sections):
        section = {"flags": 0, "data": data.hex()}
        if end_offsets is not None and end_offsets[index] is not None:
            section["record_end_offset"] = end_offsets[index]
        spec["sections"].append(section)
    sectfile_tool.generate(keys, out, spec)


def write_full(keys, out, dump, minor=45, stats=(0,) * 8, flags=b"\x00\x01", start=1, extra=()):
    """A full pattern: the header, sections `extra` up to the start section, the dump."""
    body = [] if dump is None else [dump]
    write_sections(keys, out, [header(minor, 0, FULL, start, stats=stats, flags=flags)] + list(extra) + body)


def write_delta(keys, out, patches, minor=45, patch=None, flags=b"\x00\x01", start=1, extra=()):
    """A delta pattern of the given patches (its patch version the count when not given)."""
    version = len(patches) if patch is None else patch
    write_sections(keys, out, [header(minor, version, DELTA, start, flags=flags)] + list(extra) + list(patches))


def write_cache(keys, out, dump, minor, patch, flags=b"\x00\x01", engine=ENGINE):
    """A cache file laid out as the library writes it: section 0 rewritten in
    place at close and section 1 ended by that rewrite, so that neither
    records an end offset."""
    write_sections(keys, out, [header(minor, patch, CACHE, 1, engine, flags=flags), dump], end_offsets=[0, 0])


def check(keys, path):
    """The header fields and sections of a pattern file, as "key value"
    lines; raises sectfile_tool.Invalid for a file the checker refuses."""
    summary = sectfile_tool.verify(keys, path)
    with open(path, "rb") as stream:
        blob = stream.read()
    lines = ["%s %d" % (name, summary[name]) for name in ("header_length", "entry_size", "count", "data_length",
                                                          "file_size")]
    lines.append("reserved_zero %d" % summary["reserved_zero"])
    sections = []
    for item in summary["sections"]:
        sections.append(blob[item["offset"]:item["offset"] + item["size"]])
        lines.append("section flags %(flags)d offset %(offset)d size %(size)d end_offset %(end_offset)d "
                     "data_sha1 %(data_sha1)s" % item)
    head = sections[0]
    if len(head) < 56:
        raise sectfile_tool.Invalid("pattern header of %d bytes" % len(head))
    fields = struct.unpack_from("<I8I5I", head)
    lines.append("signature %d" % fields[0])
    lines.append("statistics %s" % ",".join(str(v) for v in fields[1:9]))
    for name, value in zip(("engine", "minor", "patch", "file_type", "start_section"), fields[9:]):
        lines.append("%s %d" % (name, value))
    lines.append("flags %s" % head[56:].hex())
    return lines


# ---- pattern sources ----

def zip_bytes(name, data, method=zipfile.ZIP_DEFLATED, comment=b"", more=()):
    """A ZIP archive made with Python's zipfile, as bytes: the entry `name`
    holding `data` first, then the (name, data) pairs of `more`; every entry
    dated 2020-01-01, so that the same input gives the same bytes."""
    buffer = io.BytesIO()
    with zipfile.ZipFile(buffer, "w") as archive:
        for entry, content in [(name, data)] + list(more):
            info = zipfile.ZipInfo(entry, date_time=(2020, 1, 1, 0, 0, 0))
            info.compress_type = method
            archive.writestr(info, content)
        archive.comment = comment
    return buffer.getvalue()


def zip_python(out, name, data, method=zipfile.ZIP_DEFLATED, comment=b"", more=()):
    """The archive of zip_bytes written to `out`."""
    with open(out, "wb") as stream:
        stream.write(zip_bytes(name, data, method, comment, more))


def zip_command(out, name, data):
    """A ZIP archive made by the zip command (Info-ZIP), deflating."""
    folder = tempfile.mkdtemp()
    try:
        with open(os.path.join(folder, name), "wb") as stream:
            stream.write(data)
        target = os.path.abspath(out)
        subprocess.run(["zip", "-q", "-X", "-9", target, name], cwd=folder, check=True)
    finally:
        shutil.rmtree(folder)


def patch_end_record(path, disk=None, central_disk=None, disk_entries=None):
    """Rewrites fields of the end record of an archive without a comment."""
    with open(path, "r+b") as stream:
        blob = bytearray(stream.read())
        end = len(blob) - 22
        assert blob[end:end + 4] == b"PK\x05\x06"
        for offset, value in ((4, disk), (6, central_disk), (8, disk_entries)):
            if value is not None:
                struct.pack_into("<H", blob, end + offset, value)
        stream.seek(0)
        stream.write(bytes(blob))


def reference_lines(data):
    """The lines a ZIP source returns for `data`: split at LF, a CR before
    the LF dropped, a last line without LF kept, a last CR dropped too."""
    lines = data.split(b"\n")
    if lines and lines[-1] == b"":
        lines.pop()
    return [line[:-1] if line.endswith(b"\r") else line for line in lines]
