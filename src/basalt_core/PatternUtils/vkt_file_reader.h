// vkt_file_reader.h - the pattern source readers: one reader interface with
// three operations (open, read line, close), so that the tagged text import
// reads a plain text file or a text file packed into a ZIP archive alike.
// VKT_openPtnFile always makes a ZIP reader (vkt_file_reader_zip.h); a plain
// text source (vkt_file_reader_text.h) implements the same operations and
// is made by filling a VKT_PtnFileReader with them.
//
// Read line of every source: (line buffer, buffer size, out length, progress
// callback, its parameter, reader) -> 1 a line was returned (terminated,
// without its line end; it may hold NUL bytes, its length is the output),
// 0 no more lines, -2 the line did not fit (ZIP: size - 1 bytes of it came,
// the next call goes on with the rest), -1 error. A line never exceeds the
// buffer size - 1 bytes.
//
// Not to be confused with the rating pattern files of vkt_ptn_file.h, whose
// own vkt_openPtnFile opens a protected section file.
//
// Thread safety: a reader belongs to one thread at a time.
#ifndef QXUF_BASALT_CORE_PATTERNUTILS_VKT_FILE_READER_H
#define QXUF_BASALT_CORE_PATTERNUTILS_VKT_FILE_READER_H

#include <cstdint>

#include "qxuf_types.h"

constexpr uint64_t VKT_PTN_READ_LINE_SIZE = 8192;  // the line buffer of VKT_readlinePtnFile
constexpr uint32_t VKT_PTN_FILE_TYPE_ZIP = 2;      // as the open failure reports it

constexpr int32_t VKT_PTN_LINE_OK = 1;
constexpr int32_t VKT_PTN_LINE_END = 0;
constexpr int32_t VKT_PTN_LINE_ERROR = -1;
constexpr int32_t VKT_PTN_LINE_TOO_LONG = -2;

// Called after each line with its parameter, the uncompressed bytes
// consumed so far and the entry's uncompressed size as the archive gives it.
typedef void (*VKT_PtnProgressFunc)(void* param, uint64_t consumed, uint32_t total);

struct VKT_PtnFileReader;
typedef int32_t (*VKT_PtnSourceOpenFunc)(const QX_WCHAR* path, VKT_PtnFileReader* reader);
typedef int32_t (*VKT_PtnSourceReadLineFunc)(char* line, uint64_t size, uint64_t* length, VKT_PtnProgressFunc progress,
                                             void* param, VKT_PtnFileReader* reader);
typedef int32_t (*VKT_PtnSourceCloseFunc)(VKT_PtnFileReader* reader);

#pragma pack(push, 1)
struct VKT_PtnFileReader {
  uint32_t fileType;    // 0 as created
  void* state;          // the source's own state, null until opened
  uint64_t lineNumber;  // lines returned so far
  VKT_PtnSourceOpenFunc open;
  VKT_PtnSourceReadLineFunc readLine;
  VKT_PtnSourceCloseFunc close;
};
#pragma pack(pop)

// Allocates a reader with the ZIP operations and opens `path` (UTF-16) into
// `*out`; `reserved` is not read. Returns 0, or -1 ("ppFileData cannot be
// null.", "Cannot malloc for EventData.", "Open '%s' failed! FileType(%ld)";
// nothing is left allocated).
int32_t VKT_openPtnFile(const QX_WCHAR* path, const void* reserved, VKT_PtnFileReader** out);

// Reads the next line of `reader` into `line` (VKT_PTN_READ_LINE_SIZE bytes;
// `reserved` is not read). Returns as the reader's read line; -1 for a null
// reader ("pFileData cannot be null.").
int32_t VKT_readlinePtnFile(char* line, uint64_t reserved, uint64_t* length, VKT_PtnProgressFunc progress, void* param,
                            VKT_PtnFileReader* reader);

// Closes the source, frees the reader and clears `*reader`. Returns 0, -1 for
// a null pointer or reader.
int32_t VKT_closePtnFile(VKT_PtnFileReader** reader);

#endif
