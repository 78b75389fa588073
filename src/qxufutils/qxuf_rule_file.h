// qxuf_rule_file.h - reading a content-scanning rule file line by line.
//
// A rule file is a sectioned bin file (qxuf_binfile.h) written with checksums:
// section 0 is a small header whose first 12 bytes are the version (u32
// engine, minor and patch, little-endian); section 1 is the rule text as a
// 13-byte LZMA-alone header in plain bytes followed by the LZMA stream,
// enciphered with DES in ECB mode (8-byte blocks) under the rule-file key of
// the format-key settings. The stream must end with its end mark: the size
// field of the header is not used, and the DES padding behind the mark is
// never decoded.
//
// The body is deciphered and decoded as a stream through two 16384-byte
// buffers and the decoder's dictionary (liblzma, under a memory limit, since
// the dictionary size in the header is outside input); the rule text is never
// held whole in memory.
//
// Results (the rule file's group of qxufutils/qxuf_status.h, QXUF_PTN_*): 0
// success, 2 end (empty body, no more lines, input ended), -2 bad
// argument or cipher failure, -5 no memory, -6 line cut, -7 body not whole DES
// blocks, -8 LZMA header refused, -9 decoding failed or the stream ended
// without its end mark, or the bin file's codes.
//
// Thread safety: an open file belongs to one thread at a time. Each open file
// has its own cipher and decoder, so different files may be read on different
// threads at once.
#ifndef QXUF_QXUFUTILS_QXUF_RULE_FILE_H
#define QXUF_QXUFUTILS_QXUF_RULE_FILE_H

#include <lzma.h>

#include <cstdint>

#include "basalt_core/runtime/vkt_cipher.h"
#include "qxuf_types.h"
#include "qxufutils/qxuf_binfile.h"
#include "qxufutils/qxuf_status.h"

constexpr uint32_t QXUF_PTN_HEADER_SIZE = 128;      // bytes of section 0 kept
constexpr uint32_t QXUF_PTN_BUFFER_SIZE = 16384;    // decoded text and input buffers
constexpr uint32_t QXUF_PTN_LINE_CAPACITY = 10240;  // caller's line buffer
constexpr uint32_t QXUF_PTN_LZMA_HEADER_SIZE = 13;  // properties, dictionary, size
constexpr uint32_t QXUF_PTN_ENGINE_VERSION = 3;     // the only engine version searched
// Most memory the decoder may take; the dictionary size comes from the file.
constexpr uint64_t QXUF_PTN_DECODER_MEMORY_LIMIT = 256ull << 20;

// A rule file's version. Three zeros are an empty slot.
struct QXUF_PTN_VERSION {
  uint32_t engine;
  uint32_t minor;
  uint32_t patch;
};

// An open rule file, heap-allocated by qxuf_openPatternFile.
struct QXUF_PTN_FILE {
  uint8_t header[QXUF_PTN_HEADER_SIZE];  // first bytes of section 0, zero-filled
  QXUF_BINFILE* binFile;                 // positioned in section 1
  VKT_Cipher* cipher;                    // this file's DES-ECB cipher
  uint8_t outputDone;                    // the decoder delivered everything
  uint8_t inputDone;                     // section 1 was read to its end
  uint32_t lineUnfilled;                 // bytes at the end of lineBuffer without data
  uint32_t linePos;                      // read position in lineBuffer
  char lineBuffer[QXUF_PTN_BUFFER_SIZE];
  lzma_stream decoder;
  lzma_allocator allocator;
  uint32_t inputPos;                     // unread part of inputBuffer
  uint32_t inputEnd;
  uint8_t inputBuffer[QXUF_PTN_BUFFER_SIZE];
};

// Opens the rule file `path` (checksums verified), reads its header and
// prepares its body; sets `*out`. Returns 0; 2 for an empty body (nothing
// returned); -2, -5, -8 or the bin file's code (`*out` null).
int32_t qxuf_openPatternFile(const QX_WCHAR* path, QXUF_PTN_FILE** out);

// Copies the next line into `line` (QXUF_PTN_LINE_CAPACITY bytes), without
// its line feed and a carriage return before it, terminated; `*length`
// (optional) gets its length. Returns 0; 2 when no line is left; -6 for a
// line of 10240 bytes or more (its first 10239 bytes now, the rest on the
// next call); -2; or the decoder's negative code.
int32_t qxuf_readlinePatternFile(QXUF_PTN_FILE* file, char* line, uint64_t* length);

// Frees the decoder and the cipher, closes the bin file, frees the file and
// clears `*file`. Returns 0, the bin file's close code, or -2.
int32_t qxuf_closePatternFile(QXUF_PTN_FILE** file);

// Returns the version in a rule file's header.
QXUF_PTN_VERSION qxuf_ptnVersionOf(const uint8_t* header);

// Orders two versions: by engine when the engines differ, else by minor, then
// patch. Returns <0, 0 or >0.
int32_t qxuf_comparePtnVersion(const QXUF_PTN_VERSION& a, const QXUF_PTN_VERSION& b);

// Seeks section 0 of `binFile` and reads at most QXUF_PTN_HEADER_SIZE bytes of
// it into `header` (the rest zero). Returns 0, the seek's code, or -1.
int32_t getPtnHeaderInfo(QXUF_BINFILE** binFile, void* header);

// Deciphers and decodes body bytes into `out` until `size` bytes were
// produced or the stream ended; `*produced` gets the count. Returns 0; 2 when
// the last input chunk has been read; -1 (read failure), -7, -9.
int32_t readPtnFile(QXUF_PTN_FILE* file, void* out, uint64_t size, uint64_t* produced);

// qxuf_openPatternFile that also copies the header into `header`
// (QXUF_PTN_HEADER_SIZE bytes) whenever it was read, also when the result is
// 2 or a later step fails; the folder search ranks files by it.
int32_t qxuf_openPatternFileWithHeader(const QX_WCHAR* path, QXUF_PTN_FILE** out,
                                       uint8_t* header);

#endif
