// vkt_file_reader_zip.h - the ZIP pattern source: the lines of the first
// entry of a ZIP archive, inflated with zlib (raw deflate) in 32 KB chunks.
//
// The whole archive is mapped read-only (plat_mmap.h). The archive must be
// one single-disk archive without an archive comment: its 22-byte end record
// ends the file. Every central-directory header is checked: it lies inside
// the central directory, which lies before the end record; its local header
// and the entry's compressed data lie inside the file; its method is 8
// (deflate). A refused entry stays unusable and the open still succeeds;
// reading lines needs a usable first entry (-1 otherwise). Only the first
// entry gets an inflate stream and an output buffer, so an archive that
// claims many entries costs their central-directory fields only.
//
// Lines end at LF; a CR before the LF is dropped, also when the CR ended the
// previous 32 KB chunk, and a last line without LF ends with the entry (a
// trailing CR dropped from it too). A line longer than the buffer comes in
// pieces of size - 1 bytes as they stand; the call that reaches its end
// returns the rest, without the CR before the LF. The inflated data is never
// held whole: an entry of any size is read in the 32 KB output buffer.
//
// Thread safety: a reader belongs to one thread at a time.
#ifndef QXUF_BASALT_CORE_PATTERNUTILS_VKT_FILE_READER_ZIP_H
#define QXUF_BASALT_CORE_PATTERNUTILS_VKT_FILE_READER_ZIP_H

#include <zlib.h>

#include <cstdint>

#include "basalt_core/PatternUtils/vkt_file_reader.h"
#include "platform/plat_mmap.h"

constexpr uint32_t VKT_ZIP_NAME_SIZE = 512;      // the entry's name field, terminated
constexpr uint32_t VKT_ZIP_OUTPUT_SIZE = 32768;  // inflate chunk
constexpr uint32_t VKT_ZIP_TAIL_SEARCH = 1024;   // bytes searched for the end record
constexpr uint32_t VKT_ZIP_END_RECORD_SIZE = 22;
constexpr uint32_t VKT_ZIP_CENTRAL_HEADER_SIZE = 46;
constexpr uint32_t VKT_ZIP_LOCAL_HEADER_SIZE = 30;
constexpr uint16_t VKT_ZIP_METHOD_DEFLATE = 8;

// One entry: its central-directory fields and, for the first usable one, the
// inflate state.
struct VKT_ZipEntry {
  uint16_t versionMadeBy;
  uint16_t versionNeeded;
  uint16_t flags;
  uint16_t method;
  uint16_t time;
  uint16_t date;
  uint32_t crc32;
  uint32_t compressedSize;
  uint32_t uncompressedSize;
  uint16_t nameLength;
  uint16_t extraLength;
  uint16_t commentLength;
  uint16_t diskStart;
  uint16_t internalAttributes;
  uint32_t externalAttributes;
  uint32_t localHeaderOffset;
  char name[VKT_ZIP_NAME_SIZE];  // cut to 511 bytes, terminated
  uint8_t parsed;                // the walk reached its central-directory header
  uint8_t usable;                // every check passed
  uint8_t streamReady;           // the inflate stream is set up
  uint8_t finished;              // the inflate stream has ended
  z_stream stream;               // raw deflate (window bits -15), input in the mapping
  uint8_t* output;               // VKT_ZIP_OUTPUT_SIZE bytes once the stream is set up
  uint32_t outputFill;           // bytes of `output` that hold inflated data
  uint32_t readPosition;         // next unread byte of `output`
};

struct VKT_ZipState {
  PLAT_MAPPING mapping;
  uint64_t endRecordPosition;
  uint64_t centralDirPosition;
  uint32_t entryCount;
  VKT_ZipEntry* entries;
};

// Maps and parses the archive `path` into the reader's state. Returns 0, -1
// ("pFileData cannot be null.", "Cannot malloc for internal data
// structure.", "Open input file '%s' failed!", "Open MapView of file mapping
// for '%s' failed!", "Cannot identify input file '%s'!", after which the
// archive is released as a close releases it).
int32_t VKT_openPtnFileZIP(const QX_WCHAR* path, VKT_PtnFileReader* reader);

// Reads the next line of the first entry (see vkt_file_reader.h).
int32_t VKT_readlinePtnFileZIP(char* line, uint64_t size, uint64_t* length, VKT_PtnProgressFunc progress, void* param,
                               VKT_PtnFileReader* reader);

// Ends the inflate stream, unmaps the archive, closes its file and frees the
// state; a failed unmap logs "Close MapView of file mapping failed!" and
// "Close file mapping failed!", a failed close "Close file failed!", and
// either then "Close mmap file error!". Returns 0; -1 for a missing reader
// or state.
int32_t VKT_closePtnFileZIP(VKT_PtnFileReader* reader);

// Parses a mapped archive of `size` bytes at `data` into `state` (the
// mapping itself is the caller's). Returns 0, or -1 with nothing allocated.
int32_t _openZIPFile(const uint8_t* data, uint64_t size, VKT_ZipState* state);

// Releases what _openZIPFile allocated in `state`; the mapping is left.
void _releaseZIPEntries(VKT_ZipState* state);

#endif
