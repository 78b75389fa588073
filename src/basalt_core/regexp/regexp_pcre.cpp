// Reference facts of the PCRE build, expression blocks, and the checks of
// compiled code read from a dump.
#include "basalt_core/regexp/regexp_pcre.h"

#include <cstring>

#include "qxuflog/qxuf_log.h"

namespace {

constexpr uint64_t kBlockAlign = 16;

uint64_t alignUp(uint64_t value) { return (value + kBlockAlign - 1) / kBlockAlign * kBlockAlign; }

uint64_t extraOffset(uint32_t compiledSize) { return alignUp(compiledSize); }

// A host may call on threads of 256 KiB of stack, and PCRE's match() takes
// one frame of it per level of recursion. Half of that stack is PCRE's; the
// other half is left to the host's frames and the library's own (a pattern
// cache lookup holds two normalized URL records and a copy of the URL, about
// 7 KiB) and to the larger frames of the sanitizer builds. PCRE reports its
// frame size when pcre_exec is called with no code, no subject and the
// lengths -999 (pcrestack(3)): Debian's 8.39 build reports 496 bytes. A
// frame is taken as at least 512 bytes, so that a build that reports less
// (one without the measurement answers -2) cannot raise the limit: 256
// levels here.
constexpr unsigned long kStackBudget = 128 * 1024;
constexpr unsigned long kSmallestFrame = 512;
// Calls of match() in one run: over 400 per byte of the longest key the
// pattern cache looks up, and a few milliseconds of backtracking.
constexpr unsigned long kMatchLimit = 1000000;

// The levels of match() that fit in kStackBudget on this PCRE build.
unsigned long recursionLimit() {
  const int measured = pcre_exec(nullptr, nullptr, nullptr, -999, -999, 0, nullptr, 0);
  const unsigned long frame = measured < 0 ? static_cast<unsigned long>(-static_cast<long>(measured)) : 0;
  return kStackBudget / (frame > kSmallestFrame ? frame : kSmallestFrame);
}

// Options that pattern text can add to the list's own ones at compile time:
// an anchored pattern, and the start-of-pattern items (*UCP),
// (*NO_START_OPT), (*NO_AUTO_POSSESS). The newline items (*CR), (*LF),
// (*CRLF), (*ANY), (*ANYCRLF) and the \R items (*BSR_ANYCRLF),
// (*BSR_UNICODE) each set a field of the options to one value: the last
// item of its kind wins. Inline settings such as (?s) or (?-i) never reach
// the options, also at the pattern's start: PCRE 8.39 applies them while it
// compiles (a caseless change shows in the flags of the first and required
// characters, (?J) in a flag of its own).
constexpr unsigned long kOptionsFromText = PCRE_ANCHORED | PCRE_UCP | PCRE_NO_START_OPTIMIZE | PCRE_NO_AUTO_POSSESS;
constexpr unsigned long kNewlineField = PCRE_NEWLINE_CR | PCRE_NEWLINE_LF | PCRE_NEWLINE_ANY;
constexpr unsigned long kNewlineValues[] = {0, PCRE_NEWLINE_CR, PCRE_NEWLINE_LF, PCRE_NEWLINE_CRLF, PCRE_NEWLINE_ANY,
                                            PCRE_NEWLINE_ANYCRLF};
constexpr unsigned long kBsrField = PCRE_BSR_ANYCRLF | PCRE_BSR_UNICODE;

// Whether the list's compile path can give an expression `options`: its
// own options, those that pattern text adds, one newline convention and at
// most one \R convention.
bool optionsCompiled(unsigned long options) {
  bool newlineKnown = false;
  for (unsigned long value : kNewlineValues) newlineKnown = newlineKnown || (options & kNewlineField) == value;
  return (options & VKT_REGEXP_COMPILE_OPTIONS) == VKT_REGEXP_COMPILE_OPTIONS && newlineKnown &&
         (options & kBsrField) != kBsrField &&
         (options & ~(VKT_REGEXP_COMPILE_OPTIONS | kOptionsFromText | kNewlineField | kBsrField)) == 0;
}

// The compiled size and name-table offset of `pattern`, or false.
bool compiledShape(const char* pattern, uint32_t* size, uint32_t* header, const unsigned char** tables) {
  const char* error = nullptr;
  int offset = 0;
  pcre* code = pcre_compile2(pattern, VKT_REGEXP_COMPILE_OPTIONS, nullptr, &error, &offset, nullptr);
  if (code == nullptr) return false;
  size_t bytes = 0;
  const unsigned char* names = nullptr;
  bool ok = pcre_fullinfo(code, nullptr, PCRE_INFO_SIZE, &bytes) == 0 &&
            pcre_fullinfo(code, nullptr, PCRE_INFO_NAMETABLE, &names) == 0 &&
            pcre_fullinfo(code, nullptr, PCRE_INFO_DEFAULT_TABLES, tables) == 0;
  *size = uint32_t(bytes);
  *header = uint32_t(names - reinterpret_cast<const unsigned char*>(code));
  pcre_free(code);
  return ok;
}

// The size of the study data of a pattern that PCRE studies, or 0.
uint32_t referenceStudySize() {
  const char* error = nullptr;
  int offset = 0;
  pcre* code = pcre_compile2("abc", VKT_REGEXP_COMPILE_OPTIONS, nullptr, &error, &offset, nullptr);
  if (code == nullptr) return 0;
  pcre_extra* study = pcre_study(code, 0, &error);
  size_t bytes = 0;
  if (study == nullptr || pcre_fullinfo(code, study, PCRE_INFO_STUDYSIZE, &bytes) != 0) bytes = 0;
  pcre_free_study(study);
  pcre_free(code);
  return uint32_t(bytes);
}

VKT_PcreFacts computeFacts() {
  VKT_PcreFacts facts = {};
  facts.ready = compiledShape("", &facts.minCompiledSize, &facts.headerSize, &facts.defaultTables) &&
                facts.headerSize < facts.minCompiledSize;
  facts.studySize = referenceStudySize();
  facts.matchLimit = kMatchLimit;
  facts.recursionLimit = recursionLimit();
  if (!facts.ready) QXUF_LOG(QXUF_LOG_FATAL, "failed to compile the reference expression of PCRE");
  return facts;
}

// Whole-word fullinfo reads of a loaded expression.
struct Info {
  const pcre* code;
  const pcre_extra* extra;
  int result;

  template <typename T>
  T get(int what) {
    T value{};
    if (result == 0) result = pcre_fullinfo(code, extra, what, &value);
    return value;
  }
};

const char* fullinfoFailure(int result) {
  switch (result) {
    case PCRE_ERROR_BADMAGIC:
      return "not compiled code (magic number)";
    case PCRE_ERROR_BADENDIANNESS:
      return "compiled on a host of the other byte order";
    case PCRE_ERROR_BADMODE:
      return "not compiled for 8-bit code units";
    default:
      return "refused by pcre_fullinfo";
  }
}

}  // namespace

const VKT_PcreFacts* vkt_pcreFacts() {
  static const VKT_PcreFacts facts = computeFacts();
  return &facts;
}

uint64_t vkt_regExpStudyOffset(uint32_t compiledSize) {
  return extraOffset(compiledSize) + alignUp(sizeof(pcre_extra));
}

uint64_t vkt_regExpBlockSize(uint32_t compiledSize, uint32_t studySize) {
  return vkt_regExpStudyOffset(compiledSize) + studySize;
}

void vkt_regExpFinishBlock(uint8_t* block, uint32_t compiledSize, uint32_t studySize, const VKT_PcreFacts* facts,
                           VKT_RegExpInfo* info) {
  auto* extra = reinterpret_cast<pcre_extra*>(block + extraOffset(compiledSize));
  std::memset(extra, 0, sizeof *extra);
  extra->flags = PCRE_EXTRA_TABLES | PCRE_EXTRA_MATCH_LIMIT | PCRE_EXTRA_MATCH_LIMIT_RECURSION;
  extra->tables = facts->defaultTables;
  extra->match_limit = facts->matchLimit;
  extra->match_limit_recursion = facts->recursionLimit;
  if (studySize != 0) {
    extra->flags |= PCRE_EXTRA_STUDY_DATA;
    extra->study_data = block + vkt_regExpStudyOffset(compiledSize);
  }
  info->compiledSize = compiledSize;
  info->studySize = studySize;
  info->block = block;
  info->extra = extra;
}

const char* vkt_regExpCheckLoaded(const VKT_RegExpInfo* info, const VKT_PcreFacts* facts) {
  Info query = {reinterpret_cast<const pcre*>(info->block), info->extra, 0};
  const auto size = query.get<size_t>(PCRE_INFO_SIZE);
  if (query.result != 0) return fullinfoFailure(query.result);
  if (size != info->compiledSize) return "compiled size differs from the size in the code";
  if (query.get<size_t>(PCRE_INFO_STUDYSIZE) != info->studySize) return "study size differs from the study data";
  if (!optionsCompiled(query.get<unsigned long>(PCRE_INFO_OPTIONS))) return "compile options the list never uses";
  // The opcodes start behind the name table: both must lie inside the code,
  // leaving room for the shortest pattern's opcodes.
  const auto* names = query.get<const unsigned char*>(PCRE_INFO_NAMETABLE);
  const auto nameCount = query.get<int>(PCRE_INFO_NAMECOUNT);
  const auto nameSize = query.get<int>(PCRE_INFO_NAMEENTRYSIZE);
  // Each entry holds a group number (2 bytes), a name and its NUL.
  if ((nameCount == 0) != (nameSize == 0) || (nameCount != 0 && nameSize < 3)) {
    return "name entries unlike compiled ones";
  }
  if (names != info->block + facts->headerSize ||
      uint64_t(uint32_t(nameCount)) * uint32_t(nameSize) > info->compiledSize - facts->minCompiledSize) {
    return "name table outside the code";
  }
  // Characters are single code units in 8-bit code.
  const bool firstSet = query.get<int>(PCRE_INFO_FIRSTCHARACTERFLAGS) == 1;
  const bool requiredSet = query.get<int>(PCRE_INFO_REQUIREDCHARFLAGS) != 0;
  if ((firstSet && query.get<uint32_t>(PCRE_INFO_FIRSTCHARACTER) > 0xFF) ||
      (requiredSet && query.get<uint32_t>(PCRE_INFO_REQUIREDCHAR) > 0xFF)) {
    return "first or required character beyond 8 bits";
  }
  if (query.get<int>(PCRE_INFO_BACKREFMAX) > query.get<int>(PCRE_INFO_CAPTURECOUNT)) {
    return "back reference beyond the groups";
  }
  if (query.result != 0) return fullinfoFailure(query.result);
  return nullptr;
}
