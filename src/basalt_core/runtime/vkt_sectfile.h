// vkt_sectfile.h - the protected section file of the core runtime,
// VKT_SectFile: the container of the pattern files.
//
// Layout (little-endian): a 64-byte header enciphered as one unit; optional
// enciphered extra header bytes up to the header length; the stored bytes of
// every section back to back; a plain table of section entries at the end of
// the file. The deciphered header holds a SHA-1 over its bytes 20-63, the
// extra header, every table entry and the data length; the header length; the
// entry size; an 8-byte check value; the section count. Each section may be
// zlib-compressed (flag 2) and AES-128-CBC enciphered (flag 4, the chain
// starting from the IV for each section) and is guarded by the SHA-1 of its
// stored bytes unless flag 1 is set. The key, IV and check value come from the
// build's format-key settings.
//
// A file is opened for reading (header and table are verified at open, each
// section's digest when it is made current, so every section is read once to
// verify it and once to use it) or for writing (a new file; the table and the
// header are written at close). Every section of any size is handled in
// constant memory through one 8192-byte work buffer.
//
// A file opened for writing is written under a temporary name beside its
// path (VKT_FOPEN_REPLACE) and takes the path's place only when close has
// completed it; until then, and whenever the writing fails or the process
// dies, the file at the path stays as it was. A write that fails (also one
// refused because it would outgrow a rewritten section) makes close fail and
// leaves the old file.
//
// Results: 0 success; -1 bad argument, malformed file or failure; -2 out of
// memory; -102 end of the current section; -103 a section's digest does not
// match, or the header is shorter than 64 bytes; errors of VKT_File pass on.
//
// Thread safety: a context is used by one thread at a time; nothing is shared
// between contexts.
#ifndef QXUF_BASALT_CORE_RUNTIME_VKT_SECTFILE_H
#define QXUF_BASALT_CORE_RUNTIME_VKT_SECTFILE_H

#include <zlib.h>

#include <cstdint>

#include "basalt_core/runtime/vkt_cipher.h"
#include "basalt_core/runtime/vkt_digest.h"
#include "basalt_core/runtime/vkt_file.h"
#include "basalt_core/runtime/vkt_path.h"
#include "basalt_core/runtime/vkt_pool.h"

// Open modes; bit 4 wins over the others.
constexpr uint32_t VKT_SECTFILE_READ = 1;
constexpr uint32_t VKT_SECTFILE_WRITE = 2;
constexpr uint32_t VKT_SECTFILE_NO_FILE = 4;

// Section flags.
constexpr uint32_t VKT_SECT_NO_DIGEST = 1;
constexpr uint32_t VKT_SECT_COMPRESSED = 2;
constexpr uint32_t VKT_SECT_ENCIPHERED = 4;

constexpr uint32_t VKT_SECTFILE_HEADER_SIZE = 64;
constexpr uint32_t VKT_SECTFILE_ENTRY_SIZE = 48;
constexpr uint32_t VKT_SECTFILE_CHECK_SIZE = 8;
constexpr uint32_t VKT_SECTFILE_WORK_SIZE = 8192;
constexpr uint32_t VKT_SECTFILE_TABLE_GROWTH = 20;
constexpr uint32_t VKT_SECTFILE_NONE = 0xFFFFFFFFu;  // no section

constexpr int32_t VKT_SECTFILE_END_OF_SECTION = -102;
constexpr int32_t VKT_SECTFILE_DIGEST_MISMATCH = -103;

// One section table entry, the same in memory as in the file.
#pragma pack(push, 1)
struct VKT_SectEntry {
  uint32_t flags;      // VKT_SECT_*
  uint64_t offset;     // file offset of the first stored byte
  uint64_t size;       // stored bytes (rounded up to 16 by readers when enciphered)
  uint64_t endOffset;  // position after the section when the next one started it, else 0
  uint8_t sha1[20];    // SHA-1 of the stored bytes; zeros with VKT_SECT_NO_DIGEST
};
#pragma pack(pop)
static_assert(sizeof(VKT_SectEntry) == VKT_SECTFILE_ENTRY_SIZE, "section entry is 48 bytes");

struct VKT_SectFileInfo {
  uint32_t sectionCount;
  uint32_t currentSection;  // VKT_SECTFILE_NONE before any
};

struct VKT_SectFile {
  VKT_Pool* pool;              // may be NULL (heap)
  VKT_File* file;              // NULL in mode 4
  uint32_t mode;               // VKT_SECTFILE_READ, _WRITE or _NO_FILE
  VKT_Digest* digest;          // SHA-1, for every digest of the file
  uint32_t sectionCount;
  uint32_t currentSection;     // VKT_SECTFILE_NONE before any
  uint32_t openWriteSection;   // VKT_SECTFILE_NONE when none
  VKT_SectEntry* table;
  uint64_t tableCapacity;      // entries
  uint64_t headerLength;       // read mode
  uint64_t readPosition;       // stored bytes of the current section consumed
  z_stream zstream;            // deflate when writing, inflate when reading
  uint8_t work[VKT_SECTFILE_WORK_SIZE];
  VKT_Cipher* cipher;          // AES-128-CBC with the format's key and IV
  uint8_t block[16];           // pending plain bytes of an enciphered write,
  uint32_t blockFill;          // ... or deciphered bytes not yet delivered
  uint32_t blockPos;           // read mode: next deciphered byte of `block`
  uint8_t zstreamState;        // 0 none, 1 deflating, 2 inflating
  uint8_t streamEnded;         // the inflate stream has ended
  uint8_t sectionReady;        // the current section may be read or written
  uint8_t seeked;              // write mode: a seek happened, no new section after it
  uint64_t rewriteLimit;       // stored bytes the written section may hold
  uint8_t rewritePending;      // write mode: a sought section keeps its content until a write is accepted
  uint8_t writeFailed;         // write mode: a write or a section's end failed; close will not finish the file
};

// Creates a context in `*out` (cleared first). Mode 1 opens the existing
// file `path` and verifies header, table and section 0; mode 2 starts a new
// file that close puts in place of `path`; mode 4 makes a context without a
// file. Returns 0; -1 (missing argument, read and write together, malformed
// file, another key); -2; -103 (header shorter than 64 bytes, or section 0's
// digest); VKT_File's errors. Argument faults are logged as "invalid
// parameters" (level 1) by every operation.
int32_t VKT_SectFile_open(VKT_Pool* pool, const VKT_Path* path, uint32_t mode, VKT_SectFile** out);

// Finishes a written file (section, table, header) and puts it in place of
// its path, releases everything and clears `*file`, also on failure. Returns
// 0, -1 (also when any write failed: the file at the path is then left as it
// was), or the first failure.
int32_t VKT_SectFile_close(VKT_SectFile** file);

// Releases everything and clears `*file` without finishing a written file:
// in write mode nothing takes the place of the path, which keeps the file it
// held; in read mode the same as close. Returns 0, or -1 for a missing
// argument.
int32_t VKT_SectFile_discard(VKT_SectFile** file);

// Write mode: ends the open write section and starts the next one (the first
// when none was started) with `flags`; `*index` (optional) gets its index.
// Returns 0, -1 (other mode, unknown flags, after a seek), -2, failures of
// ending the previous section.
int32_t VKT_SectFile_newSect(VKT_SectFile* file, uint32_t flags, uint32_t* index);

// Write mode: appends `length` bytes to the open (or rewritten) section,
// starting section 0 when the file has none; `*written` (optional) gets the
// count taken. Returns 0, -1 (also for a rewrite that would outgrow the
// section it replaces: an uncompressed section is then left as it was), -2.
// A failure other than an argument fault makes the close fail.
int32_t VKT_SectFile_write(VKT_SectFile* file, const void* buffer, uint64_t length, uint64_t* written);

// Read mode: reads up to `*length` bytes of the current section; `*length`
// becomes the count delivered. Returns 0, -102 at the section's end, -1.
int32_t VKT_SectFile_read(VKT_SectFile* file, void* buffer, uint64_t* length);

// VKT_SectFile_read with a separate count `*read` (optional).
int32_t VKT_SectFile_readEx(VKT_SectFile* file, void* buffer, uint64_t length, uint64_t* read);

// Makes section `index` current and verifies its digest; in write mode the
// section is then rewritten in place by the following writes (it keeps its
// content when none follows). Returns 0, -1 (index not below the count,
// failures), -103 digest mismatch.
int32_t VKT_SectFile_seekSect(VKT_SectFile* file, uint32_t index);

// Fills `*info`. Returns 0, -1 for a missing argument.
int32_t VKT_SectFile_getInfo(VKT_SectFile* file, VKT_SectFileInfo* info);

// Internal steps, exposed for the pattern-file readers: positions at section
// `index` and verifies it; finishes the current section (`recordEnd`: keep the
// end offset); stores bytes into the section being written.
int32_t VKT_SectFile_openSect(VKT_SectFile* file, uint32_t index);
int32_t VKT_SectFile_endSect(VKT_SectFile* file, bool recordEnd);
int32_t VKT_SectFile_writeData(VKT_SectFile* file, const uint8_t* data, uint64_t length);

#endif
