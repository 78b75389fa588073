// qxuf_binfile.h - the sectioned bin file: numbered sections, each with its
// length and an optional MD5 of its data, written one section at a time and
// read section by section.
//
// Layout (little-endian): u32 count of completed sections at offset 0; then
// per section an i64 data length, the 16-byte MD5 of the data (zero when
// written without checksums) and the data. A section becomes complete, and is
// counted, when its writer closes the handle; a file may end with the reserved
// header of a section that was never completed. An append first cuts such
// stale bytes off, so the new section follows the last completed one.
//
// Open modes (bits): 1 checksum, 2 read, 4 write (new file with one section),
// 8 append (one more section); read with append is read/append. New files get
// mode 0600 and no path is followed through a symbolic link.
//
// Write mode writes the new file under a temporary name beside the path
// (plat_replace.h) and puts it in place at close, so the old file survives a
// failure or a crash until then. An append is made in place; when one of its
// writes fails, close cuts the file back to where the append began and
// fails, so the file keeps exactly its completed sections.
//
// Results (the sectioned bin file's group of qxufutils/qxuf_status.h): 0
// success, 2 end of a section, -1 failure, -2 checksum mismatch.
//
// Thread safety: a handle belongs to one thread at a time; nothing is locked.
// Callers that share a file across processes guard it themselves.
#ifndef QXUF_QXUFUTILS_QXUF_BINFILE_H
#define QXUF_QXUFUTILS_QXUF_BINFILE_H

#include <cstdint>

#include "crypto/md5.h"
#include "platform/plat_replace.h"
#include "qxuf_types.h"
#include "qxufutils/qxuf_status.h"

constexpr uint32_t QXUF_BINFILE_MODE_CHECKSUM = 0x1;
constexpr uint32_t QXUF_BINFILE_MODE_READ = 0x2;
constexpr uint32_t QXUF_BINFILE_MODE_WRITE = 0x4;
constexpr uint32_t QXUF_BINFILE_MODE_APPEND = 0x8;

// Size of the count and of one section header; the smallest valid file.
constexpr int64_t QXUF_BINFILE_COUNT_SIZE = 4;
constexpr int64_t QXUF_BINFILE_SECTION_META_SIZE = 24;
constexpr int64_t QXUF_BINFILE_MIN_SIZE = 28;
// Most sections a file can be given; an append to a file with this many or
// more is refused.
constexpr uint32_t QXUF_BINFILE_MAX_SECTIONS = 2147483646u;

struct QXUF_BINFILE {
  int32_t fd;              // -1 when closed
  uint32_t sectionCount;   // count read from, or to be written to, offset 0
  int32_t currentSection;  // section being read, -1 before any
  int64_t readLeft;        // unread bytes of the current section; < 0: cannot read
  int64_t writeStart;      // offset of the written section's data; < 28: cannot write
  bool checksum;           // the checksum bit was given
  md5_ctx md5;             // running MD5 of the section being written
  bool writeFailed;        // a write of the section failed: close drops the section
  int64_t appendStart;     // append: file size to cut back to when the section is dropped
  PLAT_FS_REPLACEMENT replacement;  // write mode: the new file's temporary name
};

// Opens `path` in `mode`, positioned at `section` for reading (-1: none; read
// and read/append only), and sets `*out`. Returns 0, -1, or -2 when the
// checksum of `section` does not match; on failure `*out` is null.
int32_t qxuf_openBinFile(QXUF_BINFILE** out, const QX_WCHAR* path, uint32_t mode, int32_t section);

// Reads up to `size` bytes of the current section; `*read` (optional) gets
// the count. Returns 0, 2 when the section has no bytes left, -1.
int32_t qxuf_readBinFile(QXUF_BINFILE** handle, void* buffer, uint64_t size, uint64_t* read);

// Appends `size` bytes to the section being written; `*written` (optional)
// gets the count. Returns 0, -1; after a failed write the section is dropped
// at close and every further write is refused.
int32_t qxuf_writeBinFile(QXUF_BINFILE** handle, const void* data, uint64_t size, uint64_t* written);

// Positions at the data of completed `section`, verifying its MD5 when the
// checksum bit was given. Returns 0, -1, -2 checksum mismatch.
int32_t qxuf_seekBinFileSect(QXUF_BINFILE** handle, int32_t section);

// Completes the section being written (length, MD5, count) and, in write
// mode, puts the new file in place; closes the file, frees the handle and
// clears `*handle`, also on failure. Returns 0, or -1 when the section could
// not be completed (a write had failed, or its header or the count could not
// be written): a new file is then discarded and an appended section cut off.
int32_t qxuf_closeBinFile(QXUF_BINFILE** handle);

// Sets every field of a caller-allocated handle to its closed value, with the
// checksum bit as given; for _openWrite and _openRead.
void qxuf_resetBinFileHandle(QXUF_BINFILE* handle, bool checksum);

// Mode openings on a handle set up by qxuf_resetBinFileHandle, for callers
// that keep the handle themselves; `path` is wide text as for qxuf_openBinFile.
// Each returns 0 or the failure of qxuf_openBinFile (the file is closed then).
int32_t _openWrite(QXUF_BINFILE* handle, const QX_WCHAR* path);
int32_t _openRead(QXUF_BINFILE* handle, const QX_WCHAR* path, int32_t section);

#endif
