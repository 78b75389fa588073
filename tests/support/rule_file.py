"""Writes content-scanning rule files for the tests, independently of the
library and of the C++ fixture writer.

    import rule_file
    rule_file.write(path, text_bytes, (3, 1, 10), key, tool="python")

Section 1 holds the 13-byte LZMA-alone header in plain bytes and the LZMA
stream (with its end mark), padded with zero bytes to whole DES blocks and
enciphered with DES-ECB. tool="python" compresses with Python's lzma module
(FORMAT_ALONE) and enciphers with python3-cryptography; tool="cli" runs
`xz --format=lzma` and `openssl enc -des-ecb` with the legacy provider. The
file is a sectioned bin file: u32 section count, then per section its i64
length, its MD5 and its data.
"""
import hashlib
import lzma
import struct
import subprocess

from cryptography.hazmat.primitives.ciphers import Cipher, algorithms, modes


def _compress(text, tool):
    if tool == "python":
        return lzma.compress(text, format=lzma.FORMAT_ALONE)
    return subprocess.run(["xz", "--format=lzma", "--stdout", "-6"], input=text,
                          stdout=subprocess.PIPE, check=True).stdout


def _encipher(data, key, tool):
    if tool == "python":
        encryptor = Cipher(algorithms.TripleDES(key), modes.ECB()).encryptor()
        return encryptor.update(data) + encryptor.finalize()
    return subprocess.run(["openssl", "enc", "-des-ecb", "-nopad", "-K", key.hex(),
                           "-provider", "legacy", "-provider", "default"],
                          input=data, stdout=subprocess.PIPE, check=True).stdout


def body(text, key, tool):
    """Returns section 1 of a rule file holding `text` (bytes)."""
    stream = _compress(text, tool)
    header, compressed = stream[:13], stream[13:]
    compressed += b"\0" * (-len(compressed) % 8)
    return header + _encipher(compressed, key, tool)


def sectioned(sections):
    """Returns the sectioned bin file of `sections` (a list of bytes)."""
    out = struct.pack("<I", len(sections))
    for section in sections:
        out += struct.pack("<q", len(section)) + hashlib.md5(section).digest() + section
    return out


def write(path, text, version, key, tool="python", header_tail=b"\xa5" * 20):
    """Writes a rule file of `version` (engine, minor, patch) holding `text`."""
    header = struct.pack("<III", *version) + header_tail
    with open(path, "wb") as stream:
        stream.write(sectioned([header, body(text, key, tool)]))
