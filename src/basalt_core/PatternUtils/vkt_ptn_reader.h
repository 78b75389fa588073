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
// The tagged text import reads a rating pattern written as tagged text, one
// tag per line, from a pattern source (vkt_file_reader.h), assembles one
// record at a time in a VKT_RecInfo and hands each to a record callback; the
// default callback normalizes the key and adds the record to a VKT_RateDB.
// Lines may open with spaces or TABs; each holds one opening tag with its
// attributes (name="value"; a flag counts only when its value is true) and,
// for the content tags, its content and closing tag, or one closing tag:
//   <data> ... </data>                  the body; </data> ends the import
//   <h act="A|U|D"> ... </h>            a host block: with act a host record
//                                       (actions 4 to 6), without one the
//                                       block holds a path record
//   <n>host</n>                         the host (a leading http:// or
//                                       https:// dropped)
//   <p val="port" doPharm="true">       a port: of a host record with its
//     <asn>N</asn> ...                  ASNs (1 to 65534), or of a path record
//     <dir act="A|U|D" cas="true" doPhish="true" ttl="N">
//       <n>/path</n> <r>N</r> <score>N</score> <cre>N</cre> <vs>0|1</vs>
//       <factor>N:N</factor> <qre> <n>expression</n> </qre> <l>N</l>
//     </dir>
//   </p>
// The key of a path record is host ":" port path, of a host record host ":"
// port "/". Lines are taken with their length: a NUL byte inside one is
// content like any other byte.
//
// Thread safety: none needed; the functions keep no state (an import keeps
// its parse state on the heap for its own run).
#ifndef QXUF_BASALT_CORE_PATTERNUTILS_VKT_PTN_READER_H
#define QXUF_BASALT_CORE_PATTERNUTILS_VKT_PTN_READER_H

#include <cstdint>

#include "basalt_core/PatternUtils/vkt_file_reader.h"
#include "basalt_core/datainfoex/datainfoex.h"
#include "qxuf_types.h"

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

// ---- Tagged text import ----

constexpr uint32_t VKT_PTN_TAG_COUNT = 13;
constexpr uint32_t VKT_PTN_KEY_SIZE = 8192;    // host, port and path of a record
constexpr uint32_t VKT_PTN_REGEXP_SIZE = 256;  // the record's expression
constexpr uint32_t VKT_PTN_INLINE_ASNS = 16;   // ASN entries before the list grows

// The record callback of an import: its parameter and one finished record
// (pointing into the import's buffers, alive until the callback returns).
// Returns 0 for success; -3 or -5 (the database's index or a store is full)
// end the import with -1, any other result is logged and the import goes on.
typedef int32_t (*VKT_PtnRecCallback)(void* param, VKT_RecInfo* record);

// What the caller of an import passes.
struct VKT_PtnImportCtx {
  VKT_PtnProgressFunc progress;  // handed to the source reader; may be null
  void* progressParam;
  VKT_PtnRecCallback recordCallback;
  void* recordParam;
};

struct VKT_PtnParseState;  // the state machine of one import

// A tag's handler: the parse state, the line number, whether the tag opens
// (else "</...>"), and the rest of the line after the tag's name with
// trailing spaces and TABs cut. Returns 0 to go on, 2 to end the import with
// 0, anything else to end it with that result.
typedef int32_t (*VKT_PtnTagFunc)(VKT_PtnParseState* state, uint64_t line, bool opening, const char* rest,
                                  uint64_t restLength);

struct VKT_PtnTag {
  const char* name;
  uint32_t length;
  VKT_PtnTagFunc handler;
};

// The tag dispatcher's table: 13 entries and an empty one that ends it. A
// tag matches the first entry whose name the text after "<" or "</" begins
// with (so "h" matches every tag that starts with h).
extern const VKT_PtnTag VKT_PtnTagTable[VKT_PTN_TAG_COUNT + 1];

// The rating database action (ratedb.h) of a record action: 1 add (2), 2
// update (4), 3 delete (1), 4 host add (10), 5 host update (12), 6 host
// delete (9); 0 for any other action.
uint32_t vkt_recActionToAddAction(uint32_t action);

// The score of a path record that gave none, by its credibility level: 1 ->
// 49, 2 -> 51, 3 -> 81; 255 (none) for level 0 and any other value.
uint8_t vkt_defaultScoreOfLevel(uint8_t level);

// Runs the line loop over `reader` until "</data>", the end of the lines or
// a failure. Returns 0, the reader's failure, or a handler's failure.
int32_t _processOnePattern(VKT_PtnFileReader* reader, const VKT_PtnImportCtx* ctx);

// Imports the ZIP pattern source `path` (VKT_openPtnFile) with `ctx`; the two
// reserved arguments are not read. Returns as _processOnePattern, -1 when
// the source does not open or an argument is missing.
int32_t _processOnePatternCallback(const QX_WCHAR* path, void* reserved1, void* reserved2, VKT_PtnImportCtx* ctx);

// The default record callback, its parameter the VKT_RateDB*: normalizes the
// key (raw URL form, no options) and applies the record with the action of
// vkt_recActionToAddAction. Returns 0; the add's -3 and -5 as they are (so
// that the import stops at a full database); -1 for a key that does not
// normalize, a normalized key that is no rating key, or another failed add.
int32_t _defProcRecCallback(void* db, VKT_RecInfo* record);

#endif
