"""Independent writer of the core library's data-module dumps: memory pages,
URL hash index, data hash, expression list and rating database, built from
the documented layouts with hashlib's MD5 and, for compiled expressions,
Debian's libpcre3 called through ctypes. The tests load what it writes and
compare the library's own dumps with its bytes; it shares no code with the
library."""

import ctypes
import hashlib
import struct

EXT_LINK = 0x80000000


def le32(value):
    return struct.pack('<I', value & 0xFFFFFFFF)


def read32(buffer, offset):
    return struct.unpack_from('<I', buffer, offset)[0]


def read24(buffer, offset):
    return buffer[offset] | (buffer[offset + 1] << 8) | (buffer[offset + 2] << 16)


def put24(buffer, offset, value):
    buffer[offset:offset + 3] = bytes([value & 0xFF, (value >> 8) & 0xFF, (value >> 16) & 0xFF])


def layout_for(count):
    """Pages and objects per page of a store sized for `count` objects."""
    pages = 1 if count < 1024 else 8 if count < 1048576 else 128 if count < 16777216 else 1024
    return count // pages + 1, pages


class MemPage:
    """A paged object store; runs never cross a page."""

    def __init__(self, obj_size, per_page, max_page):
        self.obj_size, self.per_page, self.max_page = obj_size, per_page, max_page
        self.pages = [bytearray(obj_size * per_page)]
        self.used = 0

    def alloc(self, count):
        if count > self.per_page - self.used:
            if len(self.pages) >= self.max_page:
                raise OverflowError('memory pages full')
            self.pages.append(bytearray(self.obj_size * self.per_page))
            self.used = 0
        obj = (len(self.pages) - 1) * self.per_page + self.used
        self.used += count
        return obj

    def at(self, obj):
        page, offset = divmod(obj, self.per_page)
        return self.pages[page], offset * self.obj_size

    def write(self, obj, data):
        page, offset = self.at(obj)
        page[offset:offset + len(data)] = data

    def dump(self, cur_page=None, used=None):
        cur = len(self.pages) - 1 if cur_page is None else cur_page
        used = self.used if used is None else used
        out = struct.pack('<iiiii', self.max_page, self.per_page, cur, self.obj_size, used)
        for page in self.pages[:-1]:
            out += bytes(page)
        return out + bytes(self.pages[-1][:used * self.obj_size])


def url_key_hash(key, count):
    """Bucket, signature and second signature of a key."""
    middle = key[len(key) // 2]
    digest = hashlib.md5(bytes([key[0], middle]) + le32(len(key)) + key).digest()
    word0, word1 = struct.unpack('<II', digest[:8])
    return word0 % count, word1 or 1, (middle * 16 + (len(key) & 15)) & 0xFF


class URLHash:
    def __init__(self, count, ext_per_page=0, ext_pages=0):
        self.count = count
        self.item = 12 if ext_pages else 8
        self.table = bytearray(count * self.item)
        self.ext = MemPage(12, ext_per_page, ext_pages) if ext_pages else None

    def slot(self, index):
        return self.table, index * self.item

    def follow(self, link):
        if link & EXT_LINK:
            return self.ext.at(link & ~EXT_LINK)
        return self.slot(link % self.count)

    def put(self, place, key, data_id):
        buffer, offset = place
        _, sig, sig2 = url_key_hash(key, self.count)
        buffer[offset:offset + 8] = le32(sig) + le32((sig2 << 24) | data_id)

    def set_link(self, place, link):
        buffer, offset = place
        buffer[offset + 8:offset + 12] = le32(link)

    def add(self, key, data_id):
        bucket, sig, sig2 = url_key_hash(key, self.count)
        place = self.slot(bucket)
        while True:
            buffer, offset = place
            if read32(buffer, offset) == 0:
                self.put(place, key, data_id)
                return
            if read32(buffer, offset) == sig and buffer[offset + 7] == sig2:
                raise KeyError(key)
            if self.item == 8:
                raise OverflowError('collision')
            link = read32(buffer, offset + 8)
            if link == 0:
                break
            place = self.follow(link)
        obj = self.ext.alloc(1)
        self.put(self.ext.at(obj), key, data_id)
        self.set_link(place, obj | EXT_LINK)

    def dump(self):
        out = le32(self.count) + bytes([self.item]) + bytes(self.table)
        return out + (self.ext.dump() if self.ext else b'')


class DataHash:
    """Records stored once; 3-byte entries probe linearly, 6-byte entries
    chain through an extended index whose object 0 is never linked."""

    def __init__(self, count, record_size, item=3, ext_per_page=0, ext_pages=0, data_count=None):
        self.count, self.record_size, self.item = count, record_size, item
        if record_size:
            per_page, pages = layout_for(count if data_count is None else data_count)
            self.data = MemPage(record_size, per_page, pages)
        else:
            self.data = MemPage(4, 131072, 128)
        self.table = bytearray(count * 3 + 1 if item == 3 else count * 6)
        self.ext = MemPage(6, ext_per_page, ext_pages) if item == 6 else None
        self.records = {}
        self.ids = {}

    def home(self, record):
        return struct.unpack('<I', hashlib.md5(record).digest()[:4])[0] % self.count

    def store(self, record):
        if self.record_size:
            obj = self.data.alloc(1)
            self.data.write(obj, record)
        else:
            obj = self.data.alloc(1 + (len(record) + 3) // 4)
            self.data.write(obj, le32(len(record)) + record)
        self.records[obj + 1] = record
        self.ids[record] = obj + 1
        return obj + 1

    def add(self, record):
        if record in self.ids:
            return self.ids[record]
        start = self.home(record)
        if self.item == 3:
            for step in range(self.count):
                offset = ((start + step) % self.count) * 3
                if read24(self.table, offset) == 0:
                    data_id = self.store(record)
                    put24(self.table, offset, data_id)
                    return data_id
            raise OverflowError('table full')
        buffer, offset = self.table, start * 6
        while read24(buffer, offset) != 0:
            link = read24(buffer, offset + 3)
            if link == 0:
                obj = self.ext.alloc(1)
                if obj == 0:
                    obj = self.ext.alloc(1)
                put24(buffer, offset + 3, obj)
                buffer, offset = self.ext.at(obj)
                break
            buffer, offset = self.ext.at(link)
        data_id = self.store(record)
        put24(buffer, offset, data_id)
        return data_id

    def dump(self):
        out = le32(self.count) + struct.pack('<i', self.record_size) + bytes([self.item]) + bytes(self.table)
        return out + (self.ext.dump() if self.ext else b'') + self.data.dump()


# Rating database dumps.

KIND_INDEX = {'def': 0, 'hash': 1, 'info': 2, 'infoex': 3, 're': 4}


def index_size(count, load_factor):
    """Index slots for `count` keys at `load_factor` percent (0 = 80)."""
    factor = load_factor or 80
    if count <= 21474836:
        return count * 100 // factor
    quotient = count // factor
    return 0x7FFFFFFF if quotient > 21474836 else quotient * 100


def rating(categories, flags=0, ttl=0, score=255, level=0, factor_count=0, factors=0):
    """The 20-byte rating."""
    return struct.pack('<IB3xIBBBxI', categories, flags, ttl, score, level, factor_count, factors)


def rate_info(rating_bytes, entry_flags=0):
    return rating_bytes + bytes([entry_flags, 0, 0, 0])


def rate_info_ex(rating_bytes, entry_flags=0, digit=0, regexp_id=0, asn_id=0):
    return rating_bytes + struct.pack('<BBHHH', entry_flags, digit, regexp_id, asn_id, 0)


class Pcre:
    """Debian's libpcre3 through ctypes: the compiled code and study data that
    PCRE itself makes of an expression (caseless, UTF-8, default tables)."""

    OPTIONS = 0x801
    INFO_SIZE = 1
    INFO_STUDYSIZE = 10

    class Extra(ctypes.Structure):
        _fields_ = [('flags', ctypes.c_ulong), ('study_data', ctypes.c_void_p), ('match_limit', ctypes.c_ulong),
                    ('callout_data', ctypes.c_void_p), ('tables', ctypes.c_void_p),
                    ('match_limit_recursion', ctypes.c_ulong), ('mark', ctypes.c_void_p),
                    ('executable_jit', ctypes.c_void_p)]

    def __init__(self):
        lib = ctypes.CDLL('libpcre.so.3')
        lib.pcre_compile2.restype = ctypes.c_void_p
        lib.pcre_compile2.argtypes = [ctypes.c_char_p, ctypes.c_int, ctypes.c_void_p,
                                      ctypes.POINTER(ctypes.c_char_p), ctypes.POINTER(ctypes.c_int), ctypes.c_void_p]
        lib.pcre_study.restype = ctypes.POINTER(Pcre.Extra)
        lib.pcre_study.argtypes = [ctypes.c_void_p, ctypes.c_int, ctypes.POINTER(ctypes.c_char_p)]
        lib.pcre_fullinfo.argtypes = [ctypes.c_void_p, ctypes.c_void_p, ctypes.c_int, ctypes.c_void_p]
        self.lib = lib

    def info_size(self, code, extra, what):
        size = ctypes.c_size_t()
        if self.lib.pcre_fullinfo(code, extra, what, ctypes.byref(size)) != 0:
            raise ValueError('pcre_fullinfo failed')
        return size.value

    def compile(self, text):
        """(compiled code, study data) of `text`; the study data is empty when
        PCRE has none to give."""
        error, offset = ctypes.c_char_p(), ctypes.c_int()
        code = self.lib.pcre_compile2(text, self.OPTIONS, None, ctypes.byref(error), ctypes.byref(offset), None)
        if not code:
            raise ValueError(error.value)
        compiled = ctypes.string_at(code, self.info_size(code, None, self.INFO_SIZE))
        extra = self.lib.pcre_study(code, 0, ctypes.byref(error))
        study = b''
        if extra:
            size = self.info_size(code, extra, self.INFO_STUDYSIZE)
            study = ctypes.string_at(extra.contents.study_data, size)
        return compiled, study


class RegExpList:
    def __init__(self, capacity):
        self.capacity = capacity
        self.items = []

    def add(self, compiled, study=b''):
        self.items.append((compiled, study))
        return len(self.items) - 1

    def dump(self):
        out = le32(len(self.items)) + le32(self.capacity)
        for compiled, study in self.items:
            out += le32(len(compiled)) + le32(len(study)) + compiled + study
        return out


class RateDB:
    """A rating database of one kind, sized from the options as creation
    sizes it; stores are filled through their own objects."""

    def __init__(self, kind, count, ext=0, data_size=0, n_data=0, n_data_ex=0, n_exp=0, load_factor=0):
        self.kind = kind
        slots = index_size(count, load_factor)
        ext_count = 0 if ext == -1 else count if ext == 0 else ext
        if ext_count:
            self.index = URLHash(slots, *layout_for(ext_count))
        else:
            self.index = URLHash(slots)
        self.data_size = data_size
        if kind == 'def':
            self.data = MemPage(data_size or 4, *layout_for(n_data or 16777214))
        elif kind == 'hash':
            self.data = DataHash(n_data or 16777214, data_size)
        else:
            records = n_data or (16777214 if kind == 'info' else 8388606)
            self.settings = [0, 0, 0]
            self.info = DataHash(records, 24)
            if kind in ('infoex', 're'):
                self.info_ex = DataHash(n_data_ex or records, 28)
                self.asn = DataHash(65535, 0)
            if kind == 're':
                self.regexp = RegExpList(n_exp or 64)

    def info_part(self):
        return struct.pack('<iii', *self.settings) + self.info.dump()

    def info_ex_part(self):
        return self.info_ex.dump() + self.asn.dump() + self.info_part()

    def dump(self):
        out = le32(KIND_INDEX[self.kind]) + self.index.dump()
        if self.kind in ('def', 'hash'):
            return out + struct.pack('<i', self.data_size) + self.data.dump()
        if self.kind == 'info':
            return out + self.info_part()
        if self.kind == 'infoex':
            return out + self.info_ex_part()
        return out + self.regexp.dump() + self.info_ex_part()
