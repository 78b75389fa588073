// Reading the rating service's answer text: one lexer, run once for the
// rating and the heart beat and once more for the purge and list commands.
#include "qxufeng/service/qxuf_rs_result.h"

#include <cstring>

#include "qxuflog/qxuf_log.h"
#include "qxufutils/qxuf_hex.h"
#include "qxufutils/qxuf_string.h"

namespace {

// Each value serves both as index into kTags and as bit number in Reader::mask, so a new tag must
// take the same place in both lists and the total must stay within 32. kTagCount doubles as the
// "no tag" answer of tagAt().
enum Tag : uint8_t {
  kResult, kCode, kDomC, kDirC, kCL, kMID, kRegTime, kPCode, kRIP, kDirL, kTTL, kScore, kFactor,
  kS, kE, kT, kU, kTagCount
};

// Keeping the '>' in the name makes a match exact: "S>" does not match the start of "Score>". The
// length must equal that of the name, since the reader steps over a tag by it.
struct TagInfo {
  const char* name;  // with its '>'
  uint32_t length;
  bool inResult;     // only inside <Result>
};

// In the order of their open-tag bits (bit i = 1 << i).
constexpr TagInfo kTags[kTagCount] = {
    {"Result>", 7, false}, {"Code>", 5, true},  {"DomC>", 5, true},  {"DirC>", 5, true},   {"CL>", 3, true},
    {"MID>", 4, true},     {"RegTime>", 8, true}, {"PCode>", 6, true}, {"RIP>", 4, true},   {"DirL>", 5, true},
    {"TTL>", 4, true},     {"Score>", 6, true}, {"Factor>", 7, true}, {"S>", 2, false},     {"E>", 2, false},
    {"T>", 2, false},      {"U>", 2, false},
};

constexpr uint32_t bitOf(Tag tag) { return 1u << tag; }

// Name bytes outside this range are never a tag's first byte.
constexpr unsigned char kFirstNameByte = 0x43;
constexpr unsigned char kLastNameByte = 0x74;

// None of the entries in kCodeBits sets this bit, so within this reader it comes from PCode alone.
constexpr uint32_t kPharmingBit = 0x10000;
constexpr uint8_t kCategoryMin = 1;
constexpr uint8_t kCategoryMax = 98;
constexpr uint32_t kCredibilityLimit = 4;
constexpr uint32_t kScoreMax = 100;
// Lies outside 0 to 100, so it cannot be confused with an accepted score.
constexpr uint8_t kNoScore = 255;
constexpr int32_t kLevelMin = -1;
constexpr int32_t kLevelMax = 127;

// Result-code bits for the bits of the Code value.
struct CodeBits {
  uint32_t code;    // any of these in the value
  uint32_t result;  // sets these
};
// The entries are tested independently and their results add up. A Code of 20200 matches 0x20000
// and 0x200, giving 0x40 | 0x80000 = 0x80040; value bits that no entry names have no effect.
constexpr CodeBits kCodeBits[] = {
    {0x40000000, 0x1000}, {0x12000, 0x8},    {0x8C000, 0x4},       {0x4000000, 0x100},
    {0x8000000, 0x200},   {0x80000000, 0x20000}, {0x20000, 0x40},  {0x200, 0x80000},
};

// One Reader serves both reads: readPass() clears the mask, while the versions found in the first
// read stay for the second.
struct Reader {
  const char* text;
  uint32_t length;
  QX_UF_RATING_DATA_EX* rating;
  QX_UF_CASCADE_TTL* cascade;
  const QX_UF_RS_COMMANDS* commands;
  bool commandPass;      // the second read: only U and E
  uint32_t mask;         // open tags
  // One position is enough because handleTag() refuses a start tag while a tag other than Result
  // is open.
  uint32_t valueStart;   // of the one open tag other than Result
  int64_t listVersion;   // S: -1 without one
  int64_t purgeVersion;
  // Only noted during the read; the purge itself waits until the other U and E values have been
  // handed over.
  bool purgeAll;         // an empty U was met
};

// Returns the tag whose name (with '>') begins at `at`, or kTagCount.
Tag tagAt(const char* text, uint32_t length, uint32_t at) {
  for (uint8_t tag = 0; tag < kTagCount; ++tag) {
    const TagInfo& info = kTags[tag];
    // The subtraction cannot wrap, since readPass() calls with `at` below the length. It also
    // keeps the comparison from running past the text.
    if (length - at < info.length) continue;
    uint32_t i = 0;
    while (i < info.length &&
           qxuf_lowerAsciiByte(static_cast<unsigned char>(text[at + i])) ==
               qxuf_lowerAsciiByte(static_cast<unsigned char>(info.name[i]))) {
      ++i;
    }
    if (i == info.length) return Tag(tag);
  }
  return kTagCount;
}

// More than eight digits push the earliest ones out at the top: "123456789" yields 0x23456789.
uint32_t hexValue(const char* value, uint32_t length) {
  uint32_t v = 0;
  for (uint32_t i = 0; i < length; ++i) v = v << 4 | _hexDigitValue(value[i]);
  return v;
}

void addCategories(QX_UF_RATING_DATA_EX* rating, const char* value, uint32_t length) {
  // The condition leaves a lone last digit unread. "0A63" gives 10, which is appended, and 99,
  // which is logged and skipped.
  for (uint32_t i = 0; i + 1 < length; i += 2) {
    const uint32_t category = hexValue(value + i, 2);
    if (category < kCategoryMin || category > kCategoryMax) {
      QXUF_LOG(QXUF_LOG_WARN, "Invalid category number %i from RS, what's wrong?", int(category));
      continue;
    }
    // DomC and DirC share this array and its count, so the one met first takes the places; once it
    // is full, further valid categories are dropped without a log line.
    if (rating->u32CategoryCount < QX_UF_MAX_CATEGORIES) {
      rating->au8Category[rating->u32CategoryCount++] = uint8_t(category);
    }
  }
}

void setFactors(QX_UF_RATING_DATA_EX* rating, const char* value, uint32_t length) {
  uint32_t start = 0;
  // Positions are kept for empty parts: "10::5" stores 10, 0 and 5. Factors beyond the last part
  // keep the value they had.
  for (uint32_t index = 0; index < QX_UF_FACTOR_COUNT && start < length; ++index) {
    uint32_t stop = start;
    while (stop < length && value[stop] != ':') ++stop;
    rating->ai8Factor[index] = static_cast<int8_t>(qx_uf_rsDecimal(value + start, stop - start));
    start = stop + 1;
  }
}

// "digits,digits" with one comma, neither first nor last.
bool readVersions(Reader& reader, const char* value, uint32_t length) {
  uint32_t comma = length;
  for (uint32_t i = 0; i < length; ++i) {
    // `comma == length` means that none was found yet. A second comma falls through to the digit
    // test, fails it and resets the position, so the check below rejects the value. "12,7" gives
    // comma 1 + 1 = 2 and the versions 12 and 7.
    if (value[i] == ',' && comma == length) {
      comma = i;
    } else if (value[i] < '0' || value[i] > '9') {
      comma = length;
      break;
    }
  }
  if (length < 3 || comma == 0 || comma >= length - 1) {
    QXUF_LOG(QXUF_LOG_ERROR, "Invalid version tag <S>%.*s</S>", int(length), value);
    return false;
  }
  // Both versions are set together and after the check, so a refused value leaves them at -1. The
  // characters are all digits, so neither version can come out negative.
  reader.listVersion = qx_uf_rsDecimal(value, comma);
  reader.purgeVersion = qx_uf_rsDecimal(value + comma + 1, length - comma - 1);
  return true;
}

// Returning true means "go on reading": a missing command table or a period out of range does not
// stop the rating from being read. False can come from the table's function alone.
bool heartBeat(Reader& reader, const char* value, uint32_t length) {
  if (reader.commands == nullptr) return true;
  const int64_t period = qx_uf_rsDecimal(value, length);
  if (period < QX_UF_RS_HEART_BEAT_MIN || period > QX_UF_RS_HEART_BEAT_MAX) {
    QXUF_LOG(QXUF_LOG_WARN, "Invalid Heart Beat TTL: %lld sec, (min=%d, max=%d)", static_cast<long long>(period),
             int(QX_UF_RS_HEART_BEAT_MIN), int(QX_UF_RS_HEART_BEAT_MAX));
    return true;
  }
  return reader.commands->heartBeat(reader.commands->opaque, period);
}

// The value of a Result tag.
void readField(Reader& reader, Tag tag, const char* value, uint32_t length) {
  QX_UF_RATING_DATA_EX* rating = reader.rating;
  // Computed for every field, even hexadecimal or text ones; any bytes are acceptable input, and
  // those cases do not use the number.
  const int32_t decimal = qx_uf_rsDecimal(value, length);
  switch (tag) {
    case kCode: {
      QXUF_LOG(QXUF_LOG_DEBUG, "Server return code: %.*s", int(length), value);
      const uint32_t code = hexValue(value, length);
      for (const CodeBits& bits : kCodeBits) {
        if (code & bits.code) rating->u32ResultCode |= bits.result;
      }
      break;
    }
    case kDomC:
    case kDirC: addCategories(rating, value, length); break;
    case kCL:
      // The unsigned conversion lets one comparison catch negative values too: -1 becomes
      // 4294967295 and then 0.
      rating->u32CredibilityLevel = uint32_t(decimal);
      if (rating->u32CredibilityLevel >= kCredibilityLimit) {
        QXUF_LOG(QXUF_LOG_WARN, "Invalid credibility level (%u) received from RS!", rating->u32CredibilityLevel);
        rating->u32CredibilityLevel = 0;
      }
      break;
    case kMID: rating->u32MessageID = uint32_t(decimal); break;
    case kRegTime: rating->u32RegisterTime = uint32_t(decimal); break;
    case kPCode:
      if (decimal != 0) rating->u32ResultCode |= kPharmingBit;
      break;
    case kRIP: {
      const uint32_t kept = length < QX_UF_RS_REAL_IP_MAX ? length : QX_UF_RS_REAL_IP_MAX;
      // The value is not NUL-terminated in the text, so its length bounds the copy. szRealIP must
      // have room for 40 bytes.
      std::memcpy(rating->szRealIP, value, kept);
      rating->szRealIP[kept] = '\0';
      // The pointer refers into the record itself, so a plain copy of the record would still point
      // at the first one's array.
      rating->pszRealIP = rating->szRealIP;
      break;
    }
    case kDirL:
      // Limiting comes before the narrowing to a signed byte; 200 is stored as 127 instead of
      // turning negative.
      reader.cascade->i8CascadeLevel =
          int8_t(decimal < kLevelMin ? kLevelMin : decimal > kLevelMax ? kLevelMax : decimal);
      break;
    case kTTL: reader.cascade->u32TTL = decimal < 0 ? 0 : uint32_t(decimal); break;
    case kScore: {
      // A negative score becomes a large unsigned number here, so it too ends as 255.
      const uint32_t score = uint32_t(decimal);
      if (score > kScoreMax) QXUF_LOG(QXUF_LOG_WARN, "Invalid KPX Score (%u) received from RS!", score);
      rating->u8Score = score > kScoreMax ? kNoScore : uint8_t(score);
      break;
    }
    case kFactor: setFactors(rating, value, length); break;
    default: break;
  }
}

// Handles the value of `tag` at its end tag. Returns false to end the read.
bool handleValue(Reader& reader, Tag tag, const char* value, uint32_t length) {
  // The second read leaves the rating record, S and T alone, because the first has dealt with
  // them; handling T again would apply the heart beat twice.
  if (reader.commandPass) {
    if (tag == kU && length == 0) reader.purgeAll = true;
    if (tag == kU && length > 0) {
      reader.commands->purgeUrl(reader.commands->opaque, value, length);
    }
    // An empty E is handed over as well, with length 0, unlike an empty U.
    if (tag == kE && reader.listVersion >= 1) {
      reader.commands->exclusionList(reader.commands->opaque, uint32_t(reader.listVersion), value, length);
    }
    return true;
  }
  // S and T are accepted inside the Result block as well as outside. U and E fall through without
  // effect in this read.
  if (tag == kS) return readVersions(reader, value, length);
  if (tag == kT) return heartBeat(reader, value, length);
  if (kTags[tag].inResult) readField(reader, tag, value, length);
  return true;
}

bool placementError(Tag tag, bool end) {
  QXUF_LOG(QXUF_LOG_ERROR, "Tag %s%s should be between <Result> and </Result>", end ? "</" : "<", kTags[tag].name);
  return false;
}

// The tag at `at` (behind its '<' and '/'). Returns false to end the read.
bool handleTag(Reader& reader, Tag tag, bool end, uint32_t at) {
  if (!end) {
    // Result's own bit is masked out because the other tags nest in it. With Result and Code open
    // the mask is 0x3, which leaves 0x2 and refuses the next start tag.
    if (reader.mask & ~bitOf(kResult)) {
      QXUF_LOG(QXUF_LOG_ERROR, "Find start tag without end tag before other start tag. Mask(0x%08X)", reader.mask);
      return false;
    }
    if (tag == kResult && (reader.mask & bitOf(kResult))) {
      QXUF_LOG(QXUF_LOG_ERROR, "Invalid result: double <Result> tag. Mask(0x%08X)", reader.mask);
      return false;
    }
    if (kTags[tag].inResult && !(reader.mask & bitOf(kResult))) return placementError(tag, false);
    reader.mask |= bitOf(tag);
    // In "<S>3,0</S>" the name begins at 1, so the value starts at 1 + 2 = 3. The end tag's name
    // is at 8, and 8 - 2 - 3 gives the value's 3 characters.
    reader.valueStart = at + kTags[tag].length;
    return true;
  }
  if (kTags[tag].inResult && !(reader.mask & bitOf(kResult))) return placementError(tag, true);
  // An end tag without its start tag is ignored. In "<Code>5</CL>" the Code value therefore stays
  // open and runs on to a later "</Code>".
  if (!(reader.mask & bitOf(tag))) return true;
  reader.mask &= ~bitOf(tag);
  if (tag == kResult) return true;
  // `at` is behind "</": the value ends at the '<'.
  return handleValue(reader, tag, reader.text + reader.valueStart, at - 2 - reader.valueStart);
}

// One read of the whole text. Returns false when it ended early.
bool readPass(Reader& reader) {
  // A tag still open at the end of the first read would otherwise make the second one refuse its
  // first start tag.
  reader.mask = 0;
  const char* text = reader.text;
  uint32_t at = 0;
  while (at < reader.length) {
    if (text[at++] != '<') continue;
    const bool end = at < reader.length && text[at] == '/';
    const uint32_t name = end ? at + 1 : at;
    if (name >= reader.length) break;
    const unsigned char first = static_cast<unsigned char>(text[name]);
    // Scanning resumes right behind the '<', so a tag directly after a stray '<' is still found.
    if (first < kFirstNameByte || first > kLastNameByte) continue;
    const Tag tag = tagAt(text, reader.length, name);
    if (tag == kTagCount) continue;
    if (!handleTag(reader, tag, end, name)) return false;
    // Moves to the first byte of the value, which is then scanned like the rest; a '<' in it that
    // begins no known tag stays part of the value.
    at = name + kTags[tag].length;
  }
  // A tag left open at the end is no error, but its value is not handled.
  return true;
}

}  // namespace

int32_t qx_uf_rsDecimal(const char* text, uint32_t length) {
  uint32_t at = 0;
  while (at < length && qxuf_isClass(static_cast<unsigned char>(text[at]), QXUF_CC_SPACE)) ++at;
  const bool negative = at < length && text[at] == '-';
  if (at < length && (text[at] == '-' || text[at] == '+')) ++at;
  int64_t value = 0;
  // The limit is tested after each digit, so the 64-bit value stays far from overflow.
  // "-3000000000" reaches 3000000000 at its last digit, is cut to 2147483648 and returns
  // INT32_MIN.
  const int64_t limit = negative ? -int64_t(INT32_MIN) : INT32_MAX;
  for (; at < length && text[at] >= '0' && text[at] <= '9'; ++at) {
    value = value * 10 + (text[at] - '0');
    if (value >= limit) {
      value = limit;
      break;
    }
  }
  return int32_t(negative ? -value : value);
}

bool qx_uf_readRatingAnswer(const char* text, uint32_t length, QX_UF_RATING_DATA_EX* rating,
                            QX_UF_CASCADE_TTL* cascade, const QX_UF_RS_COMMANDS* commands) {
  if (text == nullptr || rating == nullptr || cascade == nullptr) return false;
  if (length > QX_UF_RS_RESULT_MAX) {
    QXUF_LOG(QXUF_LOG_ERROR, "The rating answer of %u bytes is longer than %u", length, QX_UF_RS_RESULT_MAX);
    return false;
  }
  Reader reader{text, length, rating, cascade, commands, false, 0, 0, -1, -1, false};
  // Purge and list commands have not been given at this point, so a malformed text causes none. A
  // heart beat met before the error has already been applied.
  if (!readPass(reader)) return false;
  if (commands == nullptr || reader.listVersion < 0 || reader.purgeVersion < 0) return true;
  // Waiting for the second read also means that U and E may stand before S in the text and still
  // be handled with its versions.
  reader.commandPass = true;
  readPass(reader);  // the first read passed the same text
  if (reader.purgeAll && reader.purgeVersion == 0) commands->purgeAll(commands->opaque);
  // Reported even when there was no U or E value, and after any whole purge.
  commands->listVersion(commands->opaque, uint32_t(reader.listVersion));
  return true;
}
