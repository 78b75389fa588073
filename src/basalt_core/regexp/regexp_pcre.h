// regexp_pcre.h - what the expression list's files share: the facts of the
// PCRE build in use, taken from patterns compiled once, the layout of an
// expression's block, the checks of compiled bytes from a dump, and the
// allocation of the info list.
//
// Matching recurses on the machine stack, one frame of PCRE's match() per
// level; every run is held to a recursion limit that fits a 256 KiB thread
// stack and to a limit of match() calls (vkt_pcreFacts).
//
// PCRE's compiled code is a header (magic number, sizes, options, flags,
// first and required characters, group counts, name table place) followed by
// the name table and the opcodes. PCRE checks the magic number, byte order
// and code-unit mode itself, and reports the other header fields through
// pcre_fullinfo; it never checks the opcodes. A loaded expression is held
// to what this build's pcre_compile2 and pcre_study can produce under the
// list's options, so far as pcre_fullinfo shows it.
//
// Thread safety: the facts are computed once, on first use, under the
// language's guarantee for function-local statics; the other functions keep
// no state.
#ifndef QXUF_BASALT_CORE_REGEXP_REGEXP_PCRE_H
#define QXUF_BASALT_CORE_REGEXP_REGEXP_PCRE_H

#include <cstdint>

#include "basalt_core/regexp/regexp.h"

struct VKT_PcreFacts {
  bool ready;                           // false when a reference pattern failed
  const unsigned char* defaultTables;   // PCRE's built-in character tables
  uint32_t minCompiledSize;             // compiled size of the empty pattern
  uint32_t headerSize;                  // offset of the name table in compiled code
  uint32_t studySize;                   // size of the study data PCRE makes
  unsigned long matchLimit;             // calls of PCRE's match() in one run
  unsigned long recursionLimit;         // levels of match() in one run
};

// Returns the facts of the PCRE build in use.
const VKT_PcreFacts* vkt_pcreFacts();

// Bytes of an expression block: the code, the extra block and the study data,
// each at an offset aligned for its structures.
uint64_t vkt_regExpBlockSize(uint32_t compiledSize, uint32_t studySize);

// Where the study data goes in a block of `compiledSize` bytes of code.
uint64_t vkt_regExpStudyOffset(uint32_t compiledSize);

// Fills `info` for `block` (vkt_regExpBlockSize bytes holding the code at 0
// and the study data at its offset) and builds the block's extra block:
// study data when there is some, PCRE's default tables, so that matching
// never follows a tables pointer inside the compiled bytes, and the match and
// recursion limits of `facts`, so that a run stays within its time and its
// thread's stack.
void vkt_regExpFinishBlock(uint8_t* block, uint32_t compiledSize, uint32_t studySize, const VKT_PcreFacts* facts,
                           VKT_RegExpInfo* info);

// Checks a finished block made from a dump, whose sizes are already known to
// be at least the minimal compiled size and exactly the reference study size
// (or 0). Returns null when PCRE reports nothing that this build's compiler
// could not have written, else the reason.
const char* vkt_regExpCheckLoaded(const VKT_RegExpInfo* info, const VKT_PcreFacts* facts);

// Allocates `list`'s zeroed info list of `capacity` (>= 1) records and sets
// its capacity. Returns 0, or -1 after logging the failure with
// `capacityName`.
int32_t vkt_regExpAllocInfos(VKT_RegExp* list, int32_t capacity, const char* capacityName);

#endif
