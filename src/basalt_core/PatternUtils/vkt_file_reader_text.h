// vkt_file_reader_text.h - the plain-text pattern source: the lines of a
// text file, read through a checked read-only stream (plat_stream.h: no
// link, no FIFO, a regular file with one name).
//
// A line ends at LF, which is removed with a CR directly before it; the last
// line may lack its LF. A line that fills the buffer without its LF (more
// than size - 2 bytes of text) is refused with -1. NUL bytes inside a line
// are kept and counted.
//
// Thread safety: a reader belongs to one thread at a time.
#ifndef QXUF_BASALT_CORE_PATTERNUTILS_VKT_FILE_READER_TEXT_H
#define QXUF_BASALT_CORE_PATTERNUTILS_VKT_FILE_READER_TEXT_H

#include <cstdint>

#include "basalt_core/PatternUtils/vkt_file_reader.h"

// Opens `path` (UTF-16) into the reader's state. Returns 0, -1 ("pFileData
// cannot be null.", "Open input file '%s' failed!", "Cannot malloc for
// internal data structure.").
int32_t VKT_openPtnFileText(const QX_WCHAR* path, VKT_PtnFileReader* reader);

// Reads the next line (see vkt_file_reader.h and above).
int32_t VKT_readlinePtnFileText(char* line, uint64_t size, uint64_t* length, VKT_PtnProgressFunc progress, void* param,
                                VKT_PtnFileReader* reader);

// Closes the stream and frees the state. Returns 0, -1 ("pFileData cannot be
// null.", "internal data structure cannot be null.").
int32_t VKT_closePtnFileText(VKT_PtnFileReader* reader);

#endif
