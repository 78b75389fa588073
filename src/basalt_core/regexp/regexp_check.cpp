// The walk of compiled code from a dump against PCRE 8's opcode layout, and
// the facts of the build that it needs.
#include "basalt_core/regexp/regexp_check.h"

#include <cstdarg>
#include <cstdlib>
#include <cstring>

#include "qxuflog/qxuf_log.h"
#include "qxufutils/qxuf_string.h"

namespace {

// Opcode values of PCRE 8's 8-bit compiled code. Runs of 13 repeat opcodes
// follow each other in one order (star, minstar, plus, minplus, query,
// minquery, upto, minupto, exact, posstar, posplus, posquery, posupto): four
// of single characters (caseful, caseless, and the negated two) and one of
// character types.
enum Op : uint8_t {
  kEnd = 0,
  kFirstType = 6,  // \D: the first opcode a type repeat may name
  kNotProp = 15,
  kProp = 16,
  kLastType = 22,  // \X: the last one
  kLastSimple = 28,
  kChar = 29,
  kNotI = 32,
  kCharRepeats = 33,
  kTypeRepeats = 85,
  kClassRepeats = 98,  // star to minquery, range, minrange, posstar to posquery, posrange
  kClassPlus = 100,
  kClassMinPlus = 101,
  kClassRange = 104,
  kClassMinRange = 105,
  kClassPosPlus = 107,
  kClassPosRange = 109,
  kClass = 110,
  kNClass = 111,
  kXClass = 112,
  kRef = 113,
  kRefI = 114,
  kDnRef = 115,
  kDnRefI = 116,
  kRecurse = 117,
  kCallout = 118,
  kAlt = 119,
  kKet = 120,
  kKetRMax = 121,
  kKetRMin = 122,
  kKetRPos = 123,
  kReverse = 124,
  kAssert = 125,
  kAssertBack = 127,
  kAssertBackNot = 128,
  kOnce = 129,
  kBra = 131,
  kBraPos = 132,
  kCBra = 133,
  kCBraPos = 134,
  kCond = 135,
  kSBra = 136,
  kSBraPos = 137,
  kSCBra = 138,
  kSCBraPos = 139,
  kSCond = 140,
  kCRef = 141,
  kDnCRef = 142,
  kRRef = 143,
  kDnRRef = 144,
  kDef = 145,
  kBraZero = 146,
  kBraMinZero = 147,
  kBraPosZero = 148,
  kMark = 149,
  kPruneArg = 151,
  kSkipArg = 153,
  kThenArg = 155,
  kFail = 157,
  kClose = 160,
  kSkipZero = 161,
};

constexpr uint32_t kRepeatRun = 13;
constexpr uint32_t kLinkSize = 2;  // links and counts are big-endian u16
constexpr uint32_t kGroupHeader = 1 + kLinkSize;
constexpr uint32_t kCapturingHeader = kGroupHeader + 2;
constexpr uint32_t kClassSize = 1 + 32;
constexpr uint32_t kCalloutSize = 2 + 2 * kLinkSize;
constexpr uint32_t kAnyRecursion = 0xFFFF;  // the condition (?(R)

// The pattern is one group (its ket at most a link's reach from its start)
// and the end opcode; nothing valid lies further.
constexpr uint32_t kMaxCode = 0xFFFF + kGroupHeader + 1;

// Unicode property types: \p and \P name 0 (any) to 10 (nameable
// characters); extended classes also 11 to 13 (POSIX graph, print and punct
// under UCP). Type 9 names a caseless set by its offset in PCRE's table.
constexpr uint8_t kLastProperty = 10;
constexpr uint8_t kLastClassProperty = 13;
constexpr uint8_t kCaselessSet = 9;

// Extended classes: a flags byte (negated, bitmap follows, has properties),
// the bitmap, then items up to the end item.
constexpr uint8_t kXClassFlags = 0x07;
constexpr uint8_t kXClassMap = 0x02;
enum : uint8_t { kXClassEnd, kXClassSingle, kXClassRange, kXClassProp, kXClassNotProp };

// Study data: u32 size, u32 flags (start map 1, minimum length 2), the
// 32-byte start map and the u32 minimum length.
constexpr size_t kStudyFlagsOffset = 4;
constexpr uint32_t kStudyFlags = 0x03;

bool isGroup(uint8_t op) { return (op >= kAssert && op <= kAssertBackNot) || (op >= kOnce && op <= kSCond); }
bool isAssertion(uint8_t op) { return op >= kAssert && op <= kAssertBackNot; }
bool isLookbehind(uint8_t op) { return op == kAssertBack || op == kAssertBackNot; }
bool isCapturing(uint8_t op) { return op == kCBra || op == kCBraPos || op == kSCBra || op == kSCBraPos; }
bool isPossessive(uint8_t op) { return op == kBraPos || op == kCBraPos || op == kSBraPos || op == kSCBraPos; }
bool isConditional(uint8_t op) { return op == kCond || op == kSCond; }
// Groups the compiler marks as maybe matching empty (a repeating ket then
// checks for an empty iteration). The marked conditional group is not
// among them: the compiler scans its branches like an unmarked group's.
bool isMarkedEmpty(uint8_t op) { return op == kSBra || op == kSBraPos || op == kSCBra || op == kSCBraPos; }
bool isCondition(uint8_t op) { return op >= kCRef && op <= kDef; }
bool isVerbWithName(uint8_t op) { return op == kMark || op == kPruneArg || op == kSkipArg || op == kThenArg; }

// Whether a repeat at `index` of its run of 13 carries a u16 count.
bool repeatHasCount(uint32_t index) { return index == 6 || index == 7 || index == 8 || index == 12; }

// Whether a repeat at `index` takes at least one item: plus, minplus,
// posplus, and exact (with a count above 0).
bool repeatTakesOne(uint32_t index) { return index == 2 || index == 3 || index == 8 || index == 10; }

// Whether a single opcode takes a character: the character types and
// properties, and the single characters.
bool takesCharacter(uint8_t op) { return (op >= kFirstType && op <= kLastType) || (op >= kChar && op <= kNotI); }

// The kets that may end a group: one that closes an assertion, one that
// repeats a possessive group, and the plain or repeating ones elsewhere.
bool ketEnds(uint8_t ket, uint8_t group) {
  if (isAssertion(group)) return ket == kKet;
  if (isPossessive(group)) return ket == kKetRPos;
  return ket == kKet || ket == kKetRMax || ket == kKetRMin;
}

uint32_t load16(const uint8_t* at) { return uint32_t(at[0]) << 8 | at[1]; }

// What the walk needs of the build beside the layout itself.
struct CodeFacts {
  bool ready;
  bool caselessSets[256];  // offsets of caseless sets the compiler names
};

// An expression's code as the walk sees it: offsets count from the first
// opcode, which follows the name table.
struct Code {
  const uint8_t* names;
  uint32_t nameCount;
  uint32_t nameSize;
  const uint8_t* start;
  uint32_t length;
  uint32_t groups;
  uint32_t backrefMax;
};

// What the next item must be, as set by the item before it.
enum class Lead : uint8_t { kAny, kGroup, kPossessiveGroup, kReverse, kCondition, kConditionAfterCallout };

struct Frame {
  uint32_t start;       // the group's opcode
  uint32_t next;        // where its current branch must end
  uint32_t branches;    // branches so far
  uint8_t op;
  bool optional;        // after a zero-repeat mark
  bool branchConsumes;  // the current branch surely takes a character
  bool allConsume;      // so did every branch before it
};

// One walk over one expression's code; see regexp_check.h for what it holds
// the code to.
class Walk {
 public:
  Walk(const Code& code, const CodeFacts& facts, char* reason, bool* seen)
      : code_(code), facts_(facts), reason_(reason), seen_(seen) {}
  ~Walk() { std::free(frames_); }
  Walk(const Walk&) = delete;
  Walk& operator=(const Walk&) = delete;

  bool run() {
    if (!allocate()) return false;
    uint32_t at = 0;
    for (;;) {
      if (at >= code_.length || at >= kMaxCode) {
        if (depth_ != 0) return fail("group at code offset %u is not closed", frames_[depth_ - 1].start);
        return fail("no end opcode after the pattern's group");
      }
      const uint8_t op = code_.start[at];
      if (op >= VKT_PCRE_OPCODE_COUNT) return fail("unknown opcode %u at code offset %u", op, at);
      see(op);
      if (at == 0 && op != kBra) return fail("code does not open with a group");
      if (depth_ == 0 && at != 0) {
        if (op != kEnd) return fail("opcode %u at code offset %u follows the pattern's group", op, at);
        return recursionsLand();
      }
      const Lead lead = lead_;
      lead_ = Lead::kAny;
      uint32_t size = 0;
      if (!leadAllows(lead, op, at) || !item(op, at, lead, &size)) return false;
      at += size;
    }
  }

 private:
  // Room for the open groups, the recursions and the maps of capturing
  // group starts and of those that take a character in every branch: each
  // group and recursion takes at least 3 bytes.
  bool allocate() {
    const uint32_t reach = code_.length < kMaxCode ? code_.length : kMaxCode;
    capacity_ = reach / kGroupHeader + 1;
    const size_t frames = sizeof(Frame) * capacity_;
    const size_t recursions = sizeof(uint32_t) * capacity_;
    const size_t map = reach / 8 + 1;
    frames_ = static_cast<Frame*>(std::calloc(1, frames + recursions + 2 * map));
    if (frames_ == nullptr) return fail("no memory to check the code");
    recursions_ = reinterpret_cast<uint32_t*>(reinterpret_cast<uint8_t*>(frames_) + frames);
    captureStarts_ = reinterpret_cast<uint8_t*>(recursions_) + recursions;
    consumingGroups_ = captureStarts_ + map;
    return true;
  }

  __attribute__((format(printf, 2, 3))) bool fail(const char* format, ...) {
    va_list arguments;
    va_start(arguments, format);
    qxuf_vsnprintf(reason_, VKT_REGEXP_REASON_SIZE, format, arguments);
    va_end(arguments);
    return false;
  }

  void see(uint8_t op) {
    if (seen_ != nullptr) seen_[op] = true;
  }

  uint32_t byte(uint32_t at) const { return code_.start[at]; }
  uint32_t u16(uint32_t at) const { return load16(code_.start + at); }

  // Whether `size` bytes of the item at `at` lie inside the code.
  bool inside(uint32_t at, uint32_t size) {
    if (uint64_t(at) + size <= code_.length) return true;
    return fail("opcode %u at code offset %u runs past the code", byte(at), at);
  }

  // Checks what the item before required of this one.
  bool leadAllows(Lead lead, uint8_t op, uint32_t at) {
    if (op == kReverse && lead != Lead::kReverse) {
      return fail("reverse step at code offset %u outside the start of a lookbehind branch", at);
    }
    const bool conditionPlace = lead == Lead::kCondition || lead == Lead::kConditionAfterCallout;
    if (isCondition(op) && !conditionPlace) return fail("condition at code offset %u outside a conditional group", at);
    switch (lead) {
      case Lead::kAny:
        return true;
      case Lead::kReverse:
        if (op == kReverse) return true;
        return fail("lookbehind branch at code offset %u does not open with a reverse step", at);
      case Lead::kGroup:
        if (isGroup(op)) return true;
        return fail("zero-repeat opcode at code offset %u is not followed by a group", at - 1);
      case Lead::kPossessiveGroup:
        if (isPossessive(op)) return true;
        return fail("zero-repeat opcode at code offset %u is not followed by a possessive group", at - 1);
      case Lead::kCondition:
      case Lead::kConditionAfterCallout:
        break;
    }
    // The compiler never repeats a condition's assertion: a zero-repeat
    // mark there would run the rest of the pattern inside the condition.
    if (isCondition(op) || op == kFail || isAssertion(op)) return true;
    if (op == kCallout && lead == Lead::kCondition) return true;
    return fail("conditional group at code offset %u has no condition", frames_[depth_ - 1].start);
  }

  // Checks the item at `at` and sets `*size` to its length.
  bool item(uint8_t op, uint32_t at, Lead lead, uint32_t* size) {
    *size = 1;
    if (isGroup(op)) return openGroup(op, at, lead, size);
    if (op == kAlt || (op >= kKet && op <= kKetRPos)) return branchEnd(op, at, size);
    if (op <= kLastSimple) return simple(op, at, size);
    if (op < kTypeRepeats) return characterItem(op, at, size);
    if (op < kClassRepeats) return typeRepeat(op, at, size);
    if (op < kClass) return fail("repeat at code offset %u follows no class or reference", at);
    if (op == kXClass) return extendedClass(at, size);
    if (op <= kDnRefI) return classOrReference(op, at, size);
    switch (op) {
      case kRecurse:
        *size = 1 + kLinkSize;
        if (!inside(at, *size)) return false;
        recursions_[recursionCount_++] = at;
        if (marked(consumingGroups_, u16(at + 1))) consumed();
        return true;
      case kCallout:
        *size = kCalloutSize;
        if (lead == Lead::kCondition) lead_ = Lead::kConditionAfterCallout;
        return inside(at, *size);
      case kReverse:
        *size = 1 + kLinkSize;
        return inside(at, *size);
      case kCRef:
        *size = 3;
        return inside(at, *size) && groupNumber(u16(at + 1), at);
      case kClose:
        *size = 3;
        return inside(at, *size) && groupNumber(u16(at + 1), at) && closesOpenGroup(u16(at + 1), at);
      case kRRef:
        *size = 3;
        return inside(at, *size) && (u16(at + 1) == kAnyRecursion || u16(at + 1) == 0 || groupNumber(u16(at + 1), at));
      case kDnCRef:
      case kDnRRef:
        *size = 5;
        return inside(at, *size) && nameSlots(at);
      case kBraZero:
      case kBraMinZero:
      case kSkipZero:
        lead_ = Lead::kGroup;
        return true;
      case kBraPosZero:
        lead_ = Lead::kPossessiveGroup;
        return true;
      default:
        break;
    }
    if (!isVerbWithName(op)) return true;  // DEF, the verbs without a name, FAIL, ACCEPT
    if (!inside(at, 2)) return false;
    *size = 3 + byte(at + 1);
    if (!inside(at, *size)) return false;
    if (byte(at + *size - 1) != 0) return fail("verb name at code offset %u is not terminated", at);
    return true;
  }

  bool openGroup(uint8_t op, uint32_t at, Lead lead, uint32_t* size) {
    *size = isCapturing(op) ? kCapturingHeader : kGroupHeader;
    if (!inside(at, *size)) return false;
    if (isCapturing(op)) {
      if (!groupNumber(u16(at + kGroupHeader), at)) return false;
      captureStarts_[at / 8] |= uint8_t(1u << (at % 8));
    }
    if (depth_ == capacity_) return fail("groups nested too deeply at code offset %u", at);
    const bool optional = lead == Lead::kGroup || lead == Lead::kPossessiveGroup;
    frames_[depth_++] = {at, at + u16(at + 1), 1, op, optional, false, true};
    if (isLookbehind(op)) lead_ = Lead::kReverse;
    if (isConditional(op)) lead_ = Lead::kCondition;
    return true;
  }

  // An alternative or a ket: it must lie where the open group's link says,
  // and a ket must link back to its group and be of a kind that ends it.
  bool branchEnd(uint8_t op, uint32_t at, uint32_t* size) {
    *size = 1 + kLinkSize;
    if (!inside(at, *size)) return false;
    Frame& group = frames_[depth_ - 1];
    if (at != group.next) {
      return fail("branch of the group at code offset %u ends at code offset %u, not at its link to %u", group.start,
                  at, group.next);
    }
    const uint32_t link = u16(at + 1);
    if (op == kAlt) {
      group.next = at + link;
      group.allConsume = group.allConsume && group.branchConsumes;
      group.branchConsumes = false;
      if (isConditional(group.op) && ++group.branches > 2) {
        return fail("conditional group at code offset %u has more than two branches", group.start);
      }
      if (isLookbehind(group.op)) lead_ = Lead::kReverse;
      return true;
    }
    if (link != at - group.start) {
      return fail("ket at code offset %u links back %u bytes, not to its group at code offset %u", at, link,
                  group.start);
    }
    if (!ketEnds(op, group.op) || (depth_ == 1 && op != kKet)) {
      return fail("ket %u at code offset %u cannot end the group of opcode %u at code offset %u", op, at, group.op,
                  group.start);
    }
    --depth_;
    return groupEnded(group, op);
  }

  // Notes what the closed group takes. A group whose repeating ket checks
  // for no empty iteration (no mark, not atomic) must take a character in
  // every branch, or matching would recurse without end; PCRE's compiler
  // marks every other one.
  bool groupEnded(const Frame& group, uint8_t ket) {
    const bool branchesConsume = group.allConsume && group.branchConsumes;
    if ((ket == kKetRMax || ket == kKetRMin) && (group.op == kBra || group.op == kCBra || group.op == kCond) &&
        !branchesConsume) {
      return fail("group at code offset %u repeats unmarked but may match empty", group.start);
    }
    if (isCapturing(group.op) && branchesConsume) {
      consumingGroups_[group.start / 8] |= uint8_t(1u << (group.start % 8));
    }
    const bool consumes = branchesConsume && !group.optional && !isAssertion(group.op) && !isMarkedEmpty(group.op) &&
                          !(group.op == kCond && group.branches == 1);
    if (consumes) consumed();
    return true;
  }

  // The current branch surely takes a character.
  void consumed() {
    if (depth_ != 0) frames_[depth_ - 1].branchConsumes = true;
  }

  bool marked(const uint8_t* map, uint32_t at) const {
    return at < code_.length && at < kMaxCode && (map[at / 8] & (1u << (at % 8))) != 0;
  }

  bool simple(uint8_t op, uint32_t at, uint32_t* size) {
    if (op == kEnd) return fail("group at code offset %u is not closed", frames_[depth_ - 1].start);
    if (takesCharacter(op)) consumed();
    if (op != kProp && op != kNotProp) return true;
    *size = 3;
    return inside(at, *size) && property(byte(at + 1), byte(at + 2), kLastProperty, at);
  }

  // A character, or a repeat of one (with a count for upto and exact).
  bool characterItem(uint8_t op, uint32_t at, uint32_t* size) {
    const uint32_t index = (op - kCharRepeats) % kRepeatRun;
    const bool repeat = op > kNotI;
    const uint32_t head = repeat && repeatHasCount(index) ? 3 : 1;
    uint32_t length = 0;
    uint32_t value = 0;
    if (!inside(at, head + 1) || !character(at + head, code_.length, &length, &value)) return false;
    *size = head + length;
    if (!repeat || (repeatTakesOne(index) && (head == 1 || u16(at + 1) != 0))) consumed();
    return true;
  }

  // A repeat of a character type, which may be a property.
  bool typeRepeat(uint8_t op, uint32_t at, uint32_t* size) {
    const uint32_t index = op - kTypeRepeats;
    const uint32_t head = repeatHasCount(index) ? 3 : 1;
    if (!inside(at, head + 1)) return false;
    const uint8_t type = code_.start[at + head];
    if (type < kFirstType || type > kLastType) return fail("character type %u at code offset %u unknown", type, at);
    if (repeatTakesOne(index) && (head == 1 || u16(at + 1) != 0)) consumed();
    *size = head + 1;
    if (type != kProp && type != kNotProp) return true;
    *size += 2;
    return inside(at, *size) && property(byte(at + head + 1), byte(at + head + 2), kLastProperty, at);
  }

  bool classOrReference(uint8_t op, uint32_t at, uint32_t* size) {
    if (op == kClass || op == kNClass) {
      *size = kClassSize;
      if (!inside(at, *size)) return false;
      return classRepeat(at, true, size);
    }
    if (op == kRef || op == kRefI) {
      *size = 3;
      if (!inside(at, *size)) return false;
      const uint32_t number = u16(at + 1);
      if (number == 0 || number > code_.backrefMax) {
        return fail("back reference %u at code offset %u beyond the highest reference %u", number, at,
                    code_.backrefMax);
      }
    } else {
      *size = 5;
      if (!inside(at, *size) || !nameSlots(at)) return false;
    }
    return classRepeat(at, false, size);
  }

  // An extended class: its length covers the flags, the bitmap and the
  // items, and ends just past the end item.
  bool extendedClass(uint32_t at, uint32_t* size) {
    if (!inside(at, 1 + kLinkSize)) return false;
    *size = u16(at + 1);
    if (*size < 1 + kLinkSize + 2) return fail("extended class at code offset %u shorter than its items", at);
    if (!inside(at, *size)) return false;
    const uint32_t end = at + *size;
    const uint8_t flags = code_.start[at + 1 + kLinkSize];
    if ((flags & ~kXClassFlags) != 0) return fail("extended class at code offset %u has flags 0x%x", at, flags);
    uint32_t next = at + 2 + kLinkSize + ((flags & kXClassMap) != 0 ? 32 : 0);
    for (;;) {
      if (next >= end) return fail("extended class at code offset %u is not ended inside its length", at);
      const uint8_t kind = code_.start[next++];
      if (kind == kXClassEnd) break;
      if (!classItem(kind, at, end, &next)) return false;
    }
    if (next != end) return fail("extended class at code offset %u ends before its length", at);
    return classRepeat(at, true, size);
  }

  bool classItem(uint8_t kind, uint32_t at, uint32_t end, uint32_t* next) {
    uint32_t length = 0;
    uint32_t first = 0;
    uint32_t last = 0;
    switch (kind) {
      case kXClassSingle:
        if (!character(*next, end, &length, &first)) return false;
        *next += length;
        return true;
      case kXClassRange:
        if (!character(*next, end, &length, &first)) return false;
        *next += length;
        if (!character(*next, end, &length, &last)) return false;
        *next += length;
        if (first > last) return fail("class range at code offset %u runs down from %u to %u", at, first, last);
        return true;
      case kXClassProp:
      case kXClassNotProp:
        if (*next + 2 > end) return fail("extended class at code offset %u is not ended inside its length", at);
        *next += 2;
        return property(byte(*next - 2), byte(*next - 1), kLastClassProperty, at);
      default:
        return fail("extended class at code offset %u holds item %u", at, kind);
    }
  }

  // The repeat that may follow a class (which takes a character unless
  // the repeat allows none) or a back reference (which may match empty).
  bool classRepeat(uint32_t at, bool isClass, uint32_t* size) {
    const uint32_t repeat = at + *size;
    const uint8_t op = repeat < code_.length ? code_.start[repeat] : uint8_t(kEnd);
    if (op < kClassRepeats || op >= kClass) {
      if (isClass) consumed();
      return true;  // at the code's end the walk then finds no end opcode
    }
    see(op);
    if (op != kClassRange && op != kClassMinRange && op != kClassPosRange) {
      if (isClass && (op == kClassPlus || op == kClassMinPlus || op == kClassPosPlus)) consumed();
      *size += 1;
      return true;
    }
    if (!inside(repeat, 5)) return false;
    const uint32_t least = u16(repeat + 1);
    const uint32_t most = u16(repeat + 3);  // 0 for no limit
    if (most != 0 && least > most) {
      return fail("repeat at code offset %u runs down from %u to %u", repeat, least, most);
    }
    if (isClass && least != 0) consumed();
    *size += 5;
    return true;
  }

  // A UTF-8 character in its shortest form, of a code point up to U+10FFFF,
  // inside [at, end).
  bool character(uint32_t at, uint32_t end, uint32_t* length, uint32_t* value) {
    const uint8_t lead = at < end ? code_.start[at] : 0x80;
    uint32_t least = 0;
    if (lead < 0x80) {
      *length = 1;
      *value = lead;
    } else if (lead >= 0xC2 && lead <= 0xDF) {
      *length = 2;
      *value = lead & 0x1Fu;
      least = 0x80;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
      *length = 3;
      *value = lead & 0x0Fu;
      least = 0x800;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
      *length = 4;
      *value = lead & 0x07u;
      least = 0x10000;
    } else {
      return fail("character at code offset %u is not the UTF-8 form of a code point", at);
    }
    if (uint64_t(at) + *length > end) return fail("character at code offset %u is not the UTF-8 form of a code point", at);
    for (uint32_t i = 1; i < *length; ++i) {
      const uint8_t unit = code_.start[at + i];
      if ((unit & 0xC0) != 0x80) return fail("character at code offset %u is not the UTF-8 form of a code point", at);
      *value = *value << 6 | (unit & 0x3Fu);
    }
    if (*value < least || *value > 0x10FFFF) {
      return fail("character at code offset %u is not the UTF-8 form of a code point", at);
    }
    return true;
  }

  bool property(uint8_t type, uint8_t value, uint8_t lastType, uint32_t at) {
    if (type > lastType) return fail("property type %u at code offset %u unknown", type, at);
    if (type == kCaselessSet && !facts_.caselessSets[value]) {
      return fail("caseless set %u at code offset %u unknown", value, at);
    }
    return true;
  }

  bool groupNumber(uint32_t number, uint32_t at) {
    if (number != 0 && number <= code_.groups) return true;
    return fail("group number %u at code offset %u beyond the %u groups", number, at, code_.groups);
  }

  // An accept closes the capturing groups it lies inside, and only those.
  bool closesOpenGroup(uint32_t number, uint32_t at) {
    for (uint32_t i = depth_; i-- > 0;) {
      const Frame& group = frames_[i];
      if (isCapturing(group.op) && u16(group.start + kGroupHeader) == number) return true;
    }
    return fail("close of group %u at code offset %u outside that group", number, at);
  }

  // A run of name-table slots: the first one and a count.
  bool nameSlots(uint32_t at) {
    const uint32_t first = u16(at + 1);
    const uint32_t count = u16(at + 3);
    if (count != 0 && first + count <= code_.nameCount) return true;
    return fail("names %u to %u at code offset %u beyond the %u names", first, first + count - 1, at,
                code_.nameCount);
  }

  // Every recursion enters the pattern's group or a capturing group.
  bool recursionsLand() {
    for (uint32_t i = 0; i < recursionCount_; ++i) {
      const uint32_t at = recursions_[i];
      const uint32_t target = u16(at + 1);
      if (target != 0 && !marked(captureStarts_, target)) {
        return fail("recursion at code offset %u into code offset %u, where no group starts", at, target);
      }
    }
    return true;
  }

  const Code& code_;
  const CodeFacts& facts_;
  char* reason_;
  bool* seen_;
  Lead lead_ = Lead::kAny;
  Frame* frames_ = nullptr;  // one block: frames, recursions, the two maps
  uint32_t* recursions_ = nullptr;
  uint8_t* captureStarts_ = nullptr;
  uint8_t* consumingGroups_ = nullptr;
  uint32_t capacity_ = 0;
  uint32_t depth_ = 0;
  uint32_t recursionCount_ = 0;
};

// Fills `code` for `re` of `size` bytes from what pcre_fullinfo reports.
bool describe(const pcre* re, uint32_t size, Code* code) {
  int groups = 0;
  int backrefMax = 0;
  int nameCount = 0;
  int nameSize = 0;
  const unsigned char* names = nullptr;
  if (pcre_fullinfo(re, nullptr, PCRE_INFO_CAPTURECOUNT, &groups) != 0 ||
      pcre_fullinfo(re, nullptr, PCRE_INFO_BACKREFMAX, &backrefMax) != 0 ||
      pcre_fullinfo(re, nullptr, PCRE_INFO_NAMECOUNT, &nameCount) != 0 ||
      pcre_fullinfo(re, nullptr, PCRE_INFO_NAMEENTRYSIZE, &nameSize) != 0 ||
      pcre_fullinfo(re, nullptr, PCRE_INFO_NAMETABLE, &names) != 0) {
    return false;
  }
  const auto* base = reinterpret_cast<const uint8_t*>(re);
  code->names = names;
  code->nameCount = uint32_t(nameCount);
  code->nameSize = uint32_t(nameSize);
  code->start = names + size_t(code->nameCount) * code->nameSize;
  if (code->start < base || code->start > base + size) return false;
  code->length = uint32_t(base + size - code->start);
  code->groups = uint32_t(groups);
  code->backrefMax = uint32_t(backrefMax);
  return true;
}

// Each name-table entry: the number of a group that exists and a
// terminated name.
bool namesValid(const Code& code, char* reason) {
  if (code.nameCount != 0 && code.nameSize < 3) {
    qxuf_strlcpy(reason, "name table entries too short for a name", VKT_REGEXP_REASON_SIZE);
    return false;
  }
  for (uint32_t i = 0; i < code.nameCount; ++i) {
    const uint8_t* entry = code.names + size_t(i) * code.nameSize;
    const uint32_t group = load16(entry);
    if (group == 0 || group > code.groups) {
      qxuf_snprintf(reason, VKT_REGEXP_REASON_SIZE, "name table entry %u names group %u beyond the %u groups", i,
                    group, code.groups);
      return false;
    }
    if (std::memchr(entry + 2, 0, code.nameSize - 2) == nullptr) {
      qxuf_snprintf(reason, VKT_REGEXP_REASON_SIZE, "name table entry %u is not terminated", i);
      return false;
    }
  }
  return true;
}

bool checkCode(const pcre* re, uint32_t size, const CodeFacts& facts, char* reason, bool* seen) {
  Code code = {};
  if (!describe(re, size, &code)) {
    qxuf_strlcpy(reason, "refused by pcre_fullinfo", VKT_REGEXP_REASON_SIZE);
    return false;
  }
  if (!namesValid(code, reason)) return false;
  Walk walk(code, facts, reason, seen);
  return walk.run();
}

// Offset from the first opcode of the end opcode behind the pattern's
// group, reached by the group's branch links; 0 when they lead elsewhere.
uint32_t endOpcodeAt(const Code& code) {
  if (code.length <= kGroupHeader || code.start[0] != kBra) return 0;
  uint32_t at = 0;
  for (;;) {
    const uint32_t link = load16(code.start + at + 1);
    if (link == 0 || uint64_t(at) + link + kGroupHeader >= code.length) return 0;
    at += link;
    if (code.start[at] == kKet) return code.start[at + kGroupHeader] == kEnd ? at + kGroupHeader : 0;
    if (code.start[at] != kAlt) return 0;
  }
}

// One member of each of the sets of three or more characters that are equal
// without case: compiled caseless, each becomes a caseless-set property
// whose value is the set's offset in PCRE's table.
constexpr uint32_t kCaselessSetMembers[] = {0x53,   0x1C4,  0x1C7,  0x1CA,  0x1F1, 0x345, 0xB5,
                                            0x3A3,  0x392,  0x398,  0x3A6,  0x3A0, 0x39A, 0x3A1,
                                            0x395,  0x1E60, 0x3A9,  0x4B,   0xC5};

// Patterns of the main opcode families, which must pass the walk.
constexpr const char* kReferencePatterns[] = {
    "",
    "k",
    "(a)|b\\1",
    "(?<n>x)(?&n)(?R)?",
    "[\\x{100}-\\x{200}\\p{L}a]+?\\P{N}",
    "(?<=ab|c)d(?!e)(?>f+)",
    "(x)(?(1)a|b)(?(?=c)d)",
    "\\d{2,5}+(*MARK:m)[^z]{3}",
};

pcre* compileReference(const char* pattern) {
  const char* error = nullptr;
  int offset = 0;
  return pcre_compile2(pattern, VKT_REGEXP_COMPILE_OPTIONS, nullptr, &error, &offset, nullptr);
}

bool checkReference(const char* pattern, const CodeFacts& facts) {
  pcre* re = compileReference(pattern);
  size_t size = 0;
  char reason[VKT_REGEXP_REASON_SIZE] = {};
  const bool passed = re != nullptr && pcre_fullinfo(re, nullptr, PCRE_INFO_SIZE, &size) == 0 &&
                      checkCode(re, uint32_t(size), facts, reason, nullptr);
  if (!passed) QXUF_LOG(QXUF_LOG_FATAL, "reference expression '%s' unlike PCRE 8's layout: %s", pattern, reason);
  pcre_free(re);
  return passed;
}

// Learns the caseless set that `member` compiles to: the pattern's group,
// then the property opcode, its type and the set's offset.
void learnCaselessSet(uint32_t member, CodeFacts* facts) {
  char pattern[16];
  qxuf_snprintf(pattern, sizeof pattern, "\\x{%x}", member);
  pcre* re = compileReference(pattern);
  Code code = {};
  size_t size = 0;
  if (re != nullptr && pcre_fullinfo(re, nullptr, PCRE_INFO_SIZE, &size) == 0 &&
      describe(re, uint32_t(size), &code) && code.length > kGroupHeader + 3 &&
      code.start[kGroupHeader] == kProp && code.start[kGroupHeader + 1] == kCaselessSet) {
    facts->caselessSets[code.start[kGroupHeader + 2]] = true;
  }
  pcre_free(re);
}

bool configIs(int what, int expected) {
  int value = 0;
  return pcre_config(what, &value) == 0 && value == expected;
}

CodeFacts computeFacts() {
  CodeFacts facts = {};
  if (!configIs(PCRE_CONFIG_LINK_SIZE, int(kLinkSize)) || !configIs(PCRE_CONFIG_UTF8, 1) ||
      !configIs(PCRE_CONFIG_UNICODE_PROPERTIES, 1)) {
    QXUF_LOG(QXUF_LOG_FATAL, "PCRE built without 2-byte links, UTF-8 or Unicode properties");
    return facts;
  }
  for (uint32_t member : kCaselessSetMembers) learnCaselessSet(member, &facts);
  bool ready = true;
  for (const char* pattern : kReferencePatterns) ready = checkReference(pattern, facts) && ready;
  facts.ready = ready;
  return facts;
}

const CodeFacts& codeFacts() {
  static const CodeFacts facts = computeFacts();
  return facts;
}

}  // namespace

bool vkt_regExpCheckCode(const VKT_RegExpInfo* info, char* reason, bool* opcodesSeen) {
  const CodeFacts& facts = codeFacts();
  if (!facts.ready) {
    qxuf_strlcpy(reason, "compiled code layout of this PCRE unknown", VKT_REGEXP_REASON_SIZE);
    return false;
  }
  if (info->studySize != 0) {
    uint32_t flags = 0;
    std::memcpy(&flags, static_cast<const uint8_t*>(info->extra->study_data) + kStudyFlagsOffset, sizeof flags);
    if ((flags & ~kStudyFlags) != 0) {
      qxuf_snprintf(reason, VKT_REGEXP_REASON_SIZE, "study data flags 0x%x unknown", flags);
      return false;
    }
  }
  return checkCode(reinterpret_cast<const pcre*>(info->block), info->compiledSize, facts, reason, opcodesSeen);
}

void vkt_regExpClearUnwritten(pcre* re, uint32_t size) {
  Code code = {};
  if (!describe(re, size, &code)) return;
  auto* base = reinterpret_cast<uint8_t*>(re);
  // An entry is a group number, the name and its terminator, padded to the
  // longest name's entry.
  const size_t names = size_t(code.names - base);
  for (uint32_t i = 0; code.nameSize > 2 && i < code.nameCount; ++i) {
    uint8_t* entry = base + names + size_t(i) * code.nameSize;
    auto* terminator = static_cast<uint8_t*>(std::memchr(entry + 2, 0, code.nameSize - 2));
    if (terminator != nullptr) std::memset(terminator, 0, size_t(entry + code.nameSize - terminator));
  }
  const uint32_t end = endOpcodeAt(code);
  if (end == 0) return;
  const size_t used = size_t(code.start - base) + end + 1;
  std::memset(base + used, 0, size - used);
}
