// vkt_ptn_reader.h - the text records of delta URL patterns: a path record
// ('P') rates a URL key, a host record ('H') marks a host and may list its
// autonomous system numbers. VKT_TextBufToRecInfo parses one record in place,
// without copying: key, ASN list and regular expression stay in the caller's
// line buffer, which must stay unchanged until the record has been applied.
//
// Record grammar (TAB byte 9, LF byte 10; a record ends with LF):
//   P<A|U|D> TAB keylen TAB key TAB <doPhish><vs><cascade>level TAB score TAB
//     ttl TAB [cat{:cat}] TAB [factor{:factor}] TAB
//     ( LF | digit TAB explen TAB expression LF )
//   H<A|U|D> TAB hostlen TAB host TAB <doPharm> TAB ( LF | asn{:asn} LF )
// A number is optional leading blanks (space, TAB, VT, FF, CR), an optional
// sign and one or more decimal digits, of any length; it ends at the first
// other byte. Values out of their range, overflowing digit runs and negative
// numbers in unsigned fields are refused. Ranges: key length 1 to
// 2,147,483,647, level 0 to 3, score 0 to 100 or 255, ttl 0 to 604800, up to
// four categories 0 to 99, up to eight factors -5 to 10, expression digit 0
// to 9, expression length 1 to 256, ASNs 1 to 65534 (at most 65534 of them).
//
// The ASN list is converted in place: its values are written as u16
// little-endian numbers over the line from the TAB before the list on, each
// over text already read; the list pointer points at that TAB and may be
// odd, so its values are read with memcpy.
//
// Thread safety: none needed; the functions keep no state.
#ifndef QXUF_BASALT_CORE_PATTERNUTILS_VKT_PTN_READER_H
#define QXUF_BASALT_CORE_PATTERNUTILS_VKT_PTN_READER_H

#include <cstdint>

#include "basalt_core/datainfoex/datainfoex.h"

// Actions of a parsed record.
constexpr uint32_t VKT_REC_PATH_ADD = 1;
constexpr uint32_t VKT_REC_PATH_UPDATE = 2;
constexpr uint32_t VKT_REC_PATH_DELETE = 3;
constexpr uint32_t VKT_REC_HOST_ADD = 4;
constexpr uint32_t VKT_REC_HOST_UPDATE = 5;
constexpr uint32_t VKT_REC_HOST_DELETE = 6;

constexpr uint64_t VKT_REC_MIN_LENGTH = 10;
constexpr uint32_t VKT_REC_MAX_TTL = 604800;
constexpr uint32_t VKT_REC_MAX_CATEGORIES = 4;
constexpr int64_t VKT_REC_MAX_REGEXP_LENGTH = 256;
constexpr int64_t VKT_REC_MAX_ASN = 65534;
constexpr uint32_t VKT_REC_MAX_ASN_COUNT = 65534;

// One parsed record. `data` is the rating with its extras, as the rating
// database's add takes it.
struct VKT_RecInfo {
  uint32_t action;        // VKT_REC_*, 0 before parsing
  const char* key;        // into the line buffer
  uint32_t keyLength;
  VKT_RateData data;      // rating, ASN list, expression and its digit
  uint8_t categoryCount;  // categories the record gave
};

// Parses the record in `buffer` of `*length` (>= 10) bytes into `rec`. On
// success `*length` becomes the bytes up to and including the terminating
// LF; bytes after it are not read. Returns 0; -1 for a malformed record
// (nothing logged; `rec` then holds what was parsed before the fault and
// must not be used), or after logging "invalid parameters" for a null
// argument or a length below 10.
int32_t VKT_TextBufToRecInfo(VKT_RecInfo* rec, char* buffer, uint64_t* length);

// Whether `key` may be a rating key: false for a null key or a length below 1
// (logged as "Invalid parameters") and for a key holding NUL, TAB, LF or CR.
bool VKT_isVaildURLForRating(const char* key, int32_t length);

#endif
