"""NTLM (version 1) responses written from MS-NLMP 3.3.1 and RFC 1320
alone, as the oracle of the NTLM tests: MD4 in pure Python (checked against
RFC 1320's test suite on import), DES from the cryptography package.

Run as a script with a challenge in hex and passwords as hex of their UTF-8
bytes: prints one line "<LM response> <NT response>" per password.
"""
import struct, sys
from cryptography.hazmat.primitives.ciphers import Cipher, algorithms, modes

def md4(data):
    """MD4 of RFC 1320, section 3."""
    f = lambda x, y, z: (x & y) | (~x & z)
    g = lambda x, y, z: (x & y) | (x & z) | (y & z)
    h = lambda x, y, z: x ^ y ^ z
    rol = lambda v, s: ((v << s) | (v >> (32 - s))) & 0xFFFFFFFF
    msg = data + b"\x80" + b"\0" * ((55 - len(data)) % 64) + struct.pack("<Q", len(data) * 8)
    a, b, c, d = 0x67452301, 0xEFCDAB89, 0x98BADCFE, 0x10325476
    for off in range(0, len(msg), 64):
        x = struct.unpack("<16I", msg[off:off + 64])
        aa, bb, cc, dd = a, b, c, d
        for i in range(16):
            k, s = i, (3, 7, 11, 19)[i % 4]
            if i % 4 == 0: a = rol((a + f(b, c, d) + x[k]) & 0xFFFFFFFF, s)
            elif i % 4 == 1: d = rol((d + f(a, b, c) + x[k]) & 0xFFFFFFFF, s)
            elif i % 4 == 2: c = rol((c + f(d, a, b) + x[k]) & 0xFFFFFFFF, s)
            else: b = rol((b + f(c, d, a) + x[k]) & 0xFFFFFFFF, s)
        for i in range(16):
            k, s = (i % 4) * 4 + i // 4, (3, 5, 9, 13)[i % 4]
            t = 0x5A827999
            if i % 4 == 0: a = rol((a + g(b, c, d) + x[k] + t) & 0xFFFFFFFF, s)
            elif i % 4 == 1: d = rol((d + g(a, b, c) + x[k] + t) & 0xFFFFFFFF, s)
            elif i % 4 == 2: c = rol((c + g(d, a, b) + x[k] + t) & 0xFFFFFFFF, s)
            else: b = rol((b + g(c, d, a) + x[k] + t) & 0xFFFFFFFF, s)
        order = (0, 8, 4, 12, 2, 10, 6, 14, 1, 9, 5, 13, 3, 11, 7, 15)
        for i in range(16):
            k, s = order[i], (3, 9, 11, 15)[i % 4]
            t = 0x6ED9EBA1
            if i % 4 == 0: a = rol((a + h(b, c, d) + x[k] + t) & 0xFFFFFFFF, s)
            elif i % 4 == 1: d = rol((d + h(a, b, c) + x[k] + t) & 0xFFFFFFFF, s)
            elif i % 4 == 2: c = rol((c + h(d, a, b) + x[k] + t) & 0xFFFFFFFF, s)
            else: b = rol((b + h(c, d, a) + x[k] + t) & 0xFFFFFFFF, s)
        a, b, c, d = [(v + w) & 0xFFFFFFFF for v, w in zip((a, b, c, d), (aa, bb, cc, dd))]
    return struct.pack("<4I", a, b, c, d)

for text, digest in ((b"", "31d6cfe0d16ae931b73c59d7e0c089c0"), (b"abc", "a448017aaf21d8525fc10ae87aa6729d"),
                     (b"1234567890" * 8, "e33b4ddc9c38f2199c3e7b164fcc0536")):
    assert md4(text).hex() == digest, text

def des_key(seven):
    bits = int.from_bytes(seven, "big")
    out = bytearray()
    for i in range(8):
        b = ((bits >> (49 - 7 * i)) & 0x7F) << 1
        out.append(b | (bin(b).count("1") % 2 == 0))
    return bytes(out)

def des(seven, block):
    e = Cipher(algorithms.TripleDES(des_key(seven)), modes.ECB()).encryptor()
    return e.update(block) + e.finalize()

def response(hash16, challenge):
    k = hash16 + b"\0" * 5
    return b"".join(des(k[i:i + 7], challenge) for i in (0, 7, 14))

def lm_hash(password):
    """LMOWFv1 of the password's bytes (16 zero bytes from 15 bytes on)."""
    if len(password) >= 15: return b"\0" * 16
    # Only ASCII letters are upper-cased; the bytes go as they are.
    p = bytes(c - 32 if 97 <= c <= 122 else c for c in password).ljust(14, b"\0")
    return des(p[:7], b"KGS!@#$%") + des(p[7:], b"KGS!@#$%")


def nt_hash(password):
    """MD4 of the password's first 128 characters in UTF-16LE."""
    return md4(password.decode("utf-8")[:128].encode("utf-16-le"))


if __name__ == "__main__":
    challenge = bytes.fromhex(sys.argv[1])
    for item in sys.argv[2:]:
        password = bytes.fromhex(item)
        print(response(lm_hash(password), challenge).hex(), response(nt_hash(password), challenge).hex())
