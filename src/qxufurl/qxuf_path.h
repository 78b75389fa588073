// qxuf_path.h - path normalization: the path part of a URL into its canonical
// form within 2048 bytes (leading '/', escapes decoded or kept by option,
// letters lower-cased unless kept, '\' to '/', "." and ".." resolved, runs of
// '/' squeezed), read up to the first byte of a caller-given delimiter class
// so that the caller finds the query where the path stopped.
//
// Thread safety: pure functions of their arguments; nothing is allocated.
#ifndef QXUF_QXUFURL_QXUF_PATH_H
#define QXUF_QXUFURL_QXUF_PATH_H

#include <cstdint>

// Room of the output of qxuf_normalizePath: a 2048-byte path and its NUL.
constexpr uint64_t QXUF_PATH_BUFFER_SIZE = 2049;

// Normalizes the path at `input` (`length` bytes; 0 means NUL-terminated, at
// most 2048 bytes) into `output` (at most min(`outputSize`, 2048) bytes, no
// NUL) under `options`; a byte whose URL class is in `delimiterMask` ends it.
// Returns 0 with *consumed = input bytes of the path (not the delimiter) and
// *pathLength = bytes written, the path beginning with '/' (put in front of an
// escape or "#!" kept as written there); -12 when it does not fit; -1014 when
// a plain or decoded first byte is not '/' or the path is empty.
int32_t normalizePath(const char* input, uint64_t length, char* output, uint64_t outputSize,
                      uint32_t options, uint32_t delimiterMask, uint64_t* consumed,
                      uint64_t* pathLength);

// Normalizes the path at `input` into `output` (QXUF_PATH_BUFFER_SIZE bytes;
// `outputSize` and `reserved` are not used) with the path mask of `options`,
// appends the rest of the input cut at its first '#' (and at a NUL) when it
// fits, and terminates. Returns 0 with *pathLength = bytes written, -11 for a
// null `pathLength`, or the code of normalizePath; -12 when the rest does not fit.
int32_t qxuf_normalizePath(const char* input, uint64_t length, char* output, uint64_t outputSize,
                           uint32_t options, uint64_t reserved, uint64_t* pathLength);

#endif
