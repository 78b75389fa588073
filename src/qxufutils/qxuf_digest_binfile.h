// qxuf_digest_binfile.h - the digest-protected bin file: a file that must not
// be used once it was changed or damaged.
//
// Layout (little-endian): bytes 0-15 hold the MD5 of every byte from offset 16
// to the end of the file; bytes 16-1039 are the owner's header, whose first 16
// bytes are four u32 header words; the data area starts at 1040. The digest is
// checked when the file is opened and written by qx_uf_completeBinFile.
//
// The file is opened without following a symbolic link and refused when it is
// a link of either kind (-414 symbolic, -415 hard) or no regular file (-416);
// the checks are made on the opened descriptor. New files get mode 0600.
//
// A created file is written under a temporary name beside the path
// (plat_replace.h) and takes the path's place when qx_uf_completeBinFile has
// written its digest: until then, and when the writer fails or dies, the file
// at the path stays as it was. Closing a created file that was not completed
// removes it. A file opened with qx_uf_openBinFile is changed in place.
//
// Results (the engine family of qxufutils/qxuf_status.h): 1 success; -1 bad
// argument, -2 open failed, -5 path too long, -6 transfer failed, -9 create
// failed, -403 integrity check failed, -408 digest not computed,
// -414/-415/-416 link refusals.
//
// Thread safety: a handle belongs to one thread at a time; nothing is locked.
// Callers that share a file between processes guard it themselves.
#ifndef QXUF_QXUFUTILS_QXUF_DIGEST_BINFILE_H
#define QXUF_QXUFUTILS_QXUF_DIGEST_BINFILE_H

#include <cstdint>
#include <cstdio>

#include "platform/plat_replace.h"
#include "qxufutils/qxuf_status.h"

constexpr uint32_t QX_UF_BINFILE_DIGEST_SIZE = 16;
constexpr uint32_t QX_UF_BINFILE_HEADER_OFFSET = 16;
constexpr uint32_t QX_UF_BINFILE_HEADER_SIZE = 1024;
constexpr uint32_t QX_UF_BINFILE_DATA_OFFSET = 1040;
// Longest accepted path in bytes, without the terminator.
constexpr uint32_t QX_UF_BINFILE_MAX_PATH = 239;

struct QX_UF_BINFILE {
  FILE* stream;                                // the open file, or null
  uint32_t words[4];                           // the owner's header words
  uint8_t header[QX_UF_BINFILE_HEADER_SIZE];   // image of the header
  PLAT_FS_REPLACEMENT replacement;             // a created file not yet completed
};

// Clears `handle`, begins a new file that is to replace the one at `path`
// and reserves digest and header as zero bytes; the handle is left open.
// Returns 1, -1, -5, -9 (the new file cannot be created, or `path` is a
// folder), -6 or a link refusal (-414, -415, -416).
int32_t qx_uf_createBinFile(const char* path, QX_UF_BINFILE* handle);

// Clears `handle`, opens the existing file at `path`, checks its digest and
// loads the header and words; the position is then 1040. Returns 1, -1, -5,
// -2, -403, -6 or a link refusal.
int32_t qx_uf_openBinFile(const char* path, QX_UF_BINFILE* handle);

// Writes `words` into the header, then the MD5 of bytes 16 to the end at
// offset 0; a created file then takes the place of its path (written through
// to the device first). Requires an open handle. Returns 1, -1, -6 (also when
// the new file cannot be put in place), -408.
int32_t qx_uf_completeBinFile(QX_UF_BINFILE* handle);

// Closes the stream when open (removing a created file that was never
// completed) and clears the handle. Returns 1, -1 for null.
int32_t qx_uf_closeBinFile(QX_UF_BINFILE* handle);

// Reads up to `*size` bytes of the data area at `offset` (negative: at the
// current position); `*size` becomes the count read (short at the end of the
// file). Returns 1, -1 (bad argument), -6.
int32_t qx_uf_readDataFromBinFile(QX_UF_BINFILE* handle, void* buffer, uint64_t* size, int32_t offset);

// Writes all `*size` bytes into the data area at `offset` (negative: at the
// current position) and flushes; `*size` becomes the count written. Returns
// 1, -1 (bad argument), -6.
int32_t qx_uf_writeDataToBinFile(QX_UF_BINFILE* handle, const void* buffer, uint64_t* size, int32_t offset);

// Copies the header's first 16 bytes into `words`. Returns 1, -1 for null.
int32_t qx_uf_getHeaderData(QX_UF_BINFILE* handle);

// Copies `words` into the header's first 16 bytes. Returns 1, -1 for null.
int32_t qx_uf_setHeaderData(QX_UF_BINFILE* handle);

// Transfer helpers at `base` + `offset` (negative `offset`: current position);
// the owner passes base 1040 for data and 0 for the digest and header. Read
// accepts a short count at the end of the file. Each returns 1, -6 (also for
// a handle without a stream).
int32_t _readDataFromFile(QX_UF_BINFILE* handle, void* buffer, uint64_t* size, int32_t offset, uint32_t base);
int32_t _writeDataToFile(QX_UF_BINFILE* handle, const void* buffer, uint64_t* size, int32_t offset,
                         uint32_t base);

// Returns true when the stored digest equals the MD5 of bytes 16 to the end.
bool _checkIntegrity(QX_UF_BINFILE* handle);

// Refuses a path that is a symbolic link (-414) or a file with more than one
// name (-415); a missing path passes. Returns 1, -414, -415, -416 (the path
// cannot be opened or its information read). Create and open check the
// opened file again, so a path swapped after this check is refused too.
int32_t _checkFileAttributes(const char* path);

#endif
