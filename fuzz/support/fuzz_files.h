// fuzz_files.h - scratch files and the fix-up helpers of the file-format
// harnesses.
//
// The file parsers read files, so each input is written to a scratch file of
// the process's own folder first. Formats guarded by a digest or enciphered
// are rebuilt from the mutated input by their harness before they are
// written (the digests recomputed, the enciphered parts enciphered), so that
// the fuzzer reaches the parser behind its checks; the digests and ciphers
// here are OpenSSL's, not the library's.
//
// Thread safety: one thread, as the fuzz drivers run.
#ifndef QXUF_FUZZ_SUPPORT_FUZZ_FILES_H
#define QXUF_FUZZ_SUPPORT_FUZZ_FILES_H

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace qxuf_fuzz {

// Returns "<folder>/<name>" in a folder made for this process at first use
// (under $TMPDIR, else /tmp) and removed at exit.
std::string scratchPath(const std::string& name);

// Replaces the file `path` with `bytes`; aborts through a failed check when
// it cannot (a full disk is no finding of the parser, but must not pass silently).
void writeFile(const std::string& path, const std::string& bytes);

// Returns the whole file `path` ("" when it cannot be read).
std::string readFile(const std::string& path);

// Returns `path` (ASCII) as UTF-16 text for the QX_WCHAR interfaces.
std::u16string widePath(const std::string& path);

// Returns the MD5 (16 bytes) or SHA-1 (20 bytes) of `data`.
std::string md5(const std::string& data);
std::string sha1(const std::string& data);

// Enciphers (`encrypt`) or deciphers whole blocks without padding: AES-128
// in CBC mode from `iv`, or DES in ECB mode. `data` must be whole blocks.
std::string aes128Cbc(const uint8_t key[16], const uint8_t iv[16], const std::string& data,
                      bool encrypt);
std::string desEcb(const uint8_t key[8], const std::string& data, bool encrypt);

// Returns a protected section file holding the plain sections `sections`
// (flags 0), laid out as the format says: the enciphered 64-byte header with
// its digest, the sections' bytes, the table of 48-byte entries with their
// SHA-1 digests; the format's key, IV and check value are the build's.
// `breakMask` bit 0 spoils the digest of the last section, bit 1 the
// header's, so that the fuzzer still tries both refusals.
std::string sectionFile(const std::vector<std::string>& sections, uint8_t breakMask);

// Little-endian field access on byte strings.
inline uint32_t getU32(const std::string& s, size_t at) {
  uint32_t v = 0;
  for (int i = 3; i >= 0; --i) v = v << 8 | static_cast<uint8_t>(s[at + i]);
  return v;
}
inline uint64_t getU64(const std::string& s, size_t at) {
  return getU32(s, at) | static_cast<uint64_t>(getU32(s, at + 4)) << 32;
}
inline void putU32(std::string& s, size_t at, uint32_t v) {
  for (int i = 0; i < 4; ++i) s[at + i] = static_cast<char>(v >> (8 * i));
}
inline void putU64(std::string& s, size_t at, uint64_t v) {
  putU32(s, at, static_cast<uint32_t>(v));
  putU32(s, at + 4, static_cast<uint32_t>(v >> 32));
}

}  // namespace qxuf_fuzz

#endif
