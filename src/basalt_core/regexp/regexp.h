// regexp.h - VKT_RegExp, the rating database's list of compiled regular
// expressions: each expression is compiled and studied once by PCRE,
// identified by its position in the list and matched against query strings.
//
// Expressions are compiled caseless and UTF-8 with PCRE's default character
// tables. The list keeps what PCRE produced, compiled code and study data
// byte for byte, and dumps exactly that, so a load needs no compilation; the
// bytes of the code that PCRE allocated but left unwritten are zeroed right
// after compiling (regexp_check.h), so a dump holds no stale heap bytes. The
// bytes are PCRE's own and tied to the PCRE build that wrote them. PCRE never
// validates compiled code, so a load checks the header fields that PCRE
// reports (regexp_pcre.h) and walks the opcodes against PCRE's layout
// (regexp_check.h) before an expression can run; the block PCRE matches with
// (pcre_extra) is always built by this module and points matching at PCRE's
// default tables, never at a tables pointer inside the compiled bytes.
// Subjects are checked as UTF-8 by PCRE: a subject that is not valid UTF-8
// does not match. PCRE's matching recurses on the caller's stack: every run
// is held to a recursion limit that fits a thread stack of 256 KiB and to a
// limit of steps, and a run that reaches either does not match.
//
// Dump (little-endian): i32 count, i32 capacity, then per expression u32
// compiled size, u32 study size, the compiled code and the study data (absent
// when its size is 0). Expression texts are not dumped. A load checks every
// size before it allocates, grows the code block as its bytes arrive, and
// leaves the list cleared on failure.
//
// Results: 0 success; 2 the expression was already in the list; -1 bad
// argument or failure; -3 the list is full; -4 no match. Argument faults log
// "invalid parameters".
//
// Thread safety: none inside; matching only reads the list and may run on
// several threads at once, but not beside add, load or uninit (the rating
// database's owners serialise them).
#ifndef QXUF_BASALT_CORE_REGEXP_REGEXP_H
#define QXUF_BASALT_CORE_REGEXP_REGEXP_H

#include <pcre.h>

#include <cstdint>

#include "basalt_core/mempage/stream.h"

constexpr int32_t VKT_REGEXP_DEFAULT_CAPACITY = 512;
// Expression ids in rating records are u16 values of index + 1.
constexpr int32_t VKT_REGEXP_MAX_CAPACITY = 65535;
// Expression texts come from records with u16 lengths.
constexpr int32_t VKT_REGEXP_MAX_TEXT = 65535;
// PCRE's 2-byte links keep compiled code near 64 KiB; the name table of at
// most 10,000 names of 32 bytes adds less than 400 KiB.
constexpr uint32_t VKT_REGEXP_MAX_COMPILED_SIZE = 1u << 20;
constexpr int VKT_REGEXP_COMPILE_OPTIONS = PCRE_CASELESS | PCRE_UTF8;  // 0x801

constexpr int32_t VKT_REGEXP_EXISTS = 2;
constexpr int32_t VKT_REGEXP_FULL = -3;
constexpr int32_t VKT_REGEXP_NO_MATCH = -4;

struct VKT_RegExpInfo {
  uint32_t compiledSize;  // PCRE's size of the compiled code
  uint32_t studySize;     // PCRE's size of the study data; 0 for none
  uint8_t* block;         // compiled code, the extra block, the study data
  pcre_extra* extra;      // inside the block; null only for an empty record
};

// A caller's room for captured sub-strings: `vector` holds
// (maxSubTokens + 1) x 3 values, PCRE's output vector.
struct VKT_RegExpMatch {
  int32_t* vector;
  int16_t maxSubTokens;
  int16_t matchedCount;  // set by a match
};

struct VKT_RegExp {
  int32_t count;          // expressions stored
  int32_t capacity;       // the most it may store
  VKT_RegExpInfo* infos;  // capacity records
  char** texts;           // capacity zero-terminated copies, allocated at
                          // the first add; null entries for loaded ones
};

// Creates an empty list for `capacity` (0 to 65535, 0 = 512) expressions.
// Returns 0, -1 for bad arguments or a failed allocation (the list is then
// left cleared).
int32_t VKT_RegExp_init(VKT_RegExp* list, int32_t capacity);

// Frees every text, block and list; count and capacity become 0. Returns 0,
// -1 for a null list.
int32_t VKT_RegExp_uninit(VKT_RegExp* list);

// Compiles and stores `text` (1 to 65535 bytes, no NUL byte) and stores its
// index. Returns 0 for a new expression; 2 when the text (or, for a loaded
// expression without text, its compiled code) was there, with that index; -3
// when the list is full (nothing logged); -1 for bad arguments, a text PCRE
// refuses or a failed allocation.
int32_t VKT_RegExp_add(VKT_RegExp* list, const char* text, int32_t length, uint32_t* index);

// Runs expression `index` on the subject; see VKT_RegExp_matchByInfo. Also
// -1 when the index names no stored expression.
int32_t VKT_RegExp_matchById(const VKT_RegExp* list, int32_t index, const char* subject, int32_t length,
                             VKT_RegExpMatch* match);

// Runs the expression on `length` (>= 1) bytes of `subject`; `match`
// (optional) receives the captured offsets and their count. Returns 0 when it
// matched, -4 when it did not (also for a subject that is not valid UTF-8,
// and for a run that reached its match or recursion limit, which logs
// "pcre_exec() reached its %s limit (%lu) on a subject of %d bytes: no
// match"), -1 for bad arguments or a PCRE error.
int32_t VKT_RegExp_matchByInfo(const VKT_RegExpInfo* info, const char* subject, int32_t length,
                               VKT_RegExpMatch* match);

// Whether capture group `group` took part in the match that filled `match`
// on a subject of `length` bytes; its offsets are then in `*begin` and
// `*end` (one past its last byte). A group at or beyond the matched count
// is unset: PCRE writes no offsets for it, so its pair in the vector holds
// whatever was there before.
bool VKT_RegExp_group(const VKT_RegExpMatch* match, uint32_t group, int32_t length, int32_t* begin, int32_t* end);

// Writes the list's dump; `size` (optional) receives the bytes written.
// Returns 0 or -1.
int32_t VKT_RegExp_dump(const VKT_RegExp* list, uint64_t* size, VKT_StreamFunc write, void* context);

// Builds the list from a dump, ignoring what it held (uninit a live list
// first); `size` (optional) receives the bytes read. Returns 0, or -1 with
// nothing left allocated and the list cleared.
int32_t VKT_RegExp_load(VKT_RegExp* list, uint64_t* size, VKT_StreamFunc read, void* context);

#endif
