// Fuzz harness of the check of loaded compiled code (regexp_check.h) and of
// matching what it lets through. Input: a flags byte, a u16 length, an
// expression-list dump of that length (the seeds hold real expressions that
// PCRE compiled), then subjects separated by LF. Flag bits repair what the
// load compares with the code, so that mutated opcodes reach the walk: bit 0
// sets the size field of each expression's PCRE header to its compiled size,
// bit 1 the size field of its study data to its study size.
//
// A refused load leaves the list cleared. An accepted one has read what it
// reports and dumps back to exactly those bytes, and every expression (the
// first 16) runs over every subject and a few fixed ones, from the library's
// block and from copies of its code that touch an inaccessible page at
// either end, so that a read past the code faults even inside PCRE, which
// the sanitizers do not instrument. Each run gives a documented code, a
// match count inside the vector and captured offsets inside the subject or
// unset.
#include <pcre.h>

#include <cstring>
#include <string>
#include <vector>

#include "../tests/support/guarded_bytes.h"
#include "basalt_core/mempage/stream.h"
#include "basalt_core/regexp/regexp.h"
#include "support/fuzz_check.h"

namespace {

constexpr int32_t kMostRun = 16;
constexpr size_t kMostSubjects = 8;
constexpr size_t kLongestSubject = 256;
constexpr int16_t kPairs = 9;
// Limits for a run whose block sets none, so that a group that repeats an
// empty match ends at a limit and not in an overflow of the harness's stack.
constexpr unsigned long kMatchLimit = 200000;
constexpr unsigned long kRecursionLimit = 1000;

uint32_t load32(const std::vector<uint8_t>& bytes, uint64_t at) {
  return uint32_t(bytes[at]) | uint32_t(bytes[at + 1]) << 8 | uint32_t(bytes[at + 2]) << 16 |
         uint32_t(bytes[at + 3]) << 24;
}

void store32(std::vector<uint8_t>* bytes, uint64_t at, uint32_t value) {
  for (int i = 0; i < 4; ++i) (*bytes)[at + uint64_t(i)] = uint8_t(value >> (8 * i));
}

// Walks the dump's expressions by their own sizes and repairs the fields
// `flags` names.
void repair(std::vector<uint8_t>* dump, uint8_t flags) {
  const uint64_t size = dump->size();
  if (size < 8) return;
  const uint32_t count = load32(*dump, 0);
  uint64_t at = 8;
  for (uint32_t i = 0; i < count && i < uint32_t(kMostRun) && at + 8 <= size; ++i) {
    const uint32_t compiled = load32(*dump, at);
    const uint32_t study = load32(*dump, at + 4);
    const uint64_t code = at + 8;
    if ((flags & 1) != 0 && code + 8 <= size) store32(dump, code + 4, compiled);
    if ((flags & 2) != 0 && study >= 4 && code + compiled + 4 <= size) store32(dump, code + compiled, study);
    at = code + compiled + study;
  }
}

int32_t appendToString(void* context, void* buffer, uint64_t length, uint64_t* count) {
  static_cast<std::string*>(context)->append(static_cast<const char*>(buffer), length);
  *count = length;
  return 0;
}

void bound(pcre_extra* extra) {
  if ((extra->flags & PCRE_EXTRA_MATCH_LIMIT) == 0) {
    extra->flags |= PCRE_EXTRA_MATCH_LIMIT;
    extra->match_limit = kMatchLimit;
  }
  if ((extra->flags & PCRE_EXTRA_MATCH_LIMIT_RECURSION) == 0) {
    extra->flags |= PCRE_EXTRA_MATCH_LIMIT_RECURSION;
    extra->match_limit_recursion = kRecursionLimit;
  }
}

void matchOne(const VKT_RegExpInfo* info, const std::string& subject) {
  std::unique_ptr<char[]> text = qxuf_fuzz::exactBuffer(subject.size());
  std::memcpy(text.get(), subject.data(), subject.size());
  int32_t vector[(kPairs + 1) * 3];
  for (int32_t& value : vector) value = 0x7A7A7A7A;
  VKT_RegExpMatch match = {vector, kPairs, 0};
  const int32_t result = VKT_RegExp_matchByInfo(info, text.get(), int32_t(subject.size()), &match);
  FUZZ_CHECK(result == 0 || result == VKT_REGEXP_NO_MATCH || result == -1, "match " + std::to_string(result));
  if (result != 0) return;
  FUZZ_CHECK(match.matchedCount >= 1 && match.matchedCount <= kPairs + 1, "count " + std::to_string(match.matchedCount));
  const auto length = int32_t(subject.size());
  for (int i = 0; i < 2 * match.matchedCount; ++i) {
    FUZZ_CHECK(vector[i] >= -1 && vector[i] <= length, "offset " + std::to_string(vector[i]));
  }
}

void matchEverywhere(const VKT_RegExpInfo& info, const std::vector<std::string>& subjects) {
  for (const std::string& subject : subjects) matchOne(&info, subject);
  for (const auto side : {qxuf_test::GuardedBytes::kGuardAfter, qxuf_test::GuardedBytes::kGuardBefore}) {
    const qxuf_test::GuardedBytes code(info.block, info.compiledSize, side);
    FUZZ_CHECK(code.data() != nullptr, "guarded pages");
    VKT_RegExpInfo guarded = info;
    guarded.block = code.data();
    for (const std::string& subject : subjects) matchOne(&guarded, subject);
  }
}

}  // namespace

QXUF_FUZZ_TARGET(data, size) {
  qxuf_fuzz::Input input(data, size);
  const uint8_t flags = input.u8();
  const std::string bytes = input.bytes(input.u16());
  std::vector<uint8_t> dump(bytes.begin(), bytes.end());
  repair(&dump, flags);
  std::vector<std::string> subjects = {"a", "aB1 k\xE2\x84\xAA", "\xCE\xA3\xCF\x83\r\n\t", std::string(40, 'a') + "b"};
  for (size_t i = 0; i < kMostSubjects && !input.empty(); ++i) {
    const std::string subject = input.until('\n').substr(0, kLongestSubject);
    if (!subject.empty()) subjects.push_back(subject);
  }
  VKT_MemStream stream = {dump.data(), dump.size(), 0};
  VKT_RegExp list = {};
  uint64_t used = ~uint64_t{0};
  const int32_t loaded = VKT_RegExp_load(&list, &used, vkt_memStreamRead, &stream);
  FUZZ_CHECK(loaded == 0 || loaded == -1, "load " + std::to_string(loaded));
  if (loaded != 0) {
    FUZZ_CHECK(list.infos == nullptr && list.count == 0 && list.capacity == 0, "a refused load leaves no list");
    return;
  }
  FUZZ_CHECK(used == stream.position, "bytes read");
  std::string again;
  uint64_t written = 0;
  FUZZ_CHECK(VKT_RegExp_dump(&list, &written, appendToString, &again) == 0, "dump");
  FUZZ_CHECK(written == used && again.size() == used && std::memcmp(again.data(), dump.data(), used) == 0,
             "the dump is the input");
  for (int32_t i = 0; i < list.count && i < kMostRun; ++i) {
    bound(list.infos[i].extra);
    matchEverywhere(list.infos[i], subjects);
  }
  FUZZ_CHECK(VKT_RegExp_uninit(&list) == 0, "uninit");
}
