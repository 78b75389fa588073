// regexp_check.h - the check of compiled code read from a dump: a walk of
// its opcodes against the layout of the PCRE build in use, so that code PCRE
// never wrote is refused before pcre_exec can run it; and, from the same
// layout, the clearing of the bytes that a fresh compile leaves unwritten.
//
// pcre_exec trusts compiled code: it follows the links between a group's
// branches and its ket, takes group numbers, name-table slots and property
// codes as written, and reads characters by their UTF-8 lengths. The walk
// holds a loaded expression to what PCRE 8's compiler writes in 8-bit UTF-8
// mode with 2-byte links (the layout of Debian's libpcre3, 8.39): every
// opcode known and wholly inside the code; the pattern one group followed by
// the end opcode; each branch link landing on the next alternative or ket of
// its group, each ket linking back to its group's start and of a kind its
// group ends with; a repeated group that the compiler did not mark for the
// empty-iteration check taking a character in every branch (else matching
// recurses without end); conditions, lookbehind steps and zero-repeat marks
// where the compiler puts them; group numbers, back references, name-table slots
// and recursions inside the groups, names and code; characters UTF-8 of code
// points; property codes that PCRE knows (caseless sets among those that its
// compiler names); classes ended at their length; verb names terminated; the
// name table's entries and the study data's flags as PCRE writes them. Bytes
// after the end opcode (room the compiler estimated but did not use) are not
// read by PCRE and not checked.
//
// The layout is confirmed once, on first use: the build must have 2-byte
// links and UTF-8 and Unicode property support, the caseless sets are learned
// by compiling one member of each, and reference patterns compiled here must
// pass the walk. Where that fails every loaded expression is refused.
//
// Thread safety: the layout facts are computed once under the language's
// guarantee for function-local statics; the check keeps no other state.
#ifndef QXUF_BASALT_CORE_REGEXP_REGEXP_CHECK_H
#define QXUF_BASALT_CORE_REGEXP_REGEXP_CHECK_H

#include <cstddef>
#include <cstdint>

#include "basalt_core/regexp/regexp.h"

// Opcodes of PCRE 8's compiled code: values 0 to 161.
constexpr int VKT_PCRE_OPCODE_COUNT = 162;

// A refusal's reason: room for the longest text the check writes.
constexpr size_t VKT_REGEXP_REASON_SIZE = 160;

// Checks the code and study data of `info`, a finished block whose header
// vkt_regExpCheckLoaded accepted. Returns true when the code is laid out as
// this PCRE's compiler lays out code; false with the reason in `reason`
// (VKT_REGEXP_REASON_SIZE bytes, always terminated) otherwise.
// `opcodesSeen` (optional, VKT_PCRE_OPCODE_COUNT flags) is set for every
// opcode the walk met, also in code it refused.
bool vkt_regExpCheckCode(const VKT_RegExpInfo* info, char* reason, bool* opcodesSeen = nullptr);

// Zeroes the bytes of `code`, just compiled by pcre_compile2 into `size`
// bytes (PCRE_INFO_SIZE), that PCRE allocated but never wrote, so that dumps
// carry no stale heap bytes and the same text always gives the same bytes:
// the tail of each name-table entry behind its name's terminator, and the
// room behind the end opcode that the compiler estimated but did not use
// (found by following the pattern group's branch links to its ket). PCRE
// reads neither. Where the links lead to no end opcode that room is kept.
void vkt_regExpClearUnwritten(pcre* code, uint32_t size);

#endif
