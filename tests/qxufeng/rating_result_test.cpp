// The engine's standard verdicts, the new-domain category, the record copy
// and the derived score, checked on the bytes of the record and of the words
// beside it: each expected record is built here field by field at the public
// offsets over a planted byte pattern, so that a field set wrong, a stray
// write and a byte left stale all show.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <memory>

#include "qxufeng/qxuf_options.h"
#include "qxufeng/qxuf_rating_result.h"
#include "support/rating_record_bytes.h"

namespace {

using qxuf_test::bytesOf;
using qxuf_test::kAidAt;
using qxuf_test::kCategoriesAt;
using qxuf_test::kCategoryCountAt;
using qxuf_test::kCredibilityAt;
using qxuf_test::kFactorCount;
using qxuf_test::kFactorsAt;
using qxuf_test::kMessageIdAt;
using qxuf_test::kRealIpPointerAt;
using qxuf_test::kRealIpTextAt;
using qxuf_test::kRealIpTextSize;
using qxuf_test::kRegisterTimeAt;
using qxuf_test::kResultCodeAt;
using qxuf_test::kScoreAt;
using qxuf_test::putPointer;
using qxuf_test::putU32;
using Bytes = qxuf_test::RecordBytes;

// The words: cascade level, three padding bytes, TTL, protocol word.
constexpr size_t kLevelAt = 0;
constexpr size_t kTtlAt = 4;
constexpr size_t kProtocolAt = 8;

// A record and its words whose every byte differs from its neighbours' (no
// byte is 0 or 255), so that a write anywhere shows; the real-IP pointer and
// the aid pointer hold garbage.
struct Planted {
  QX_UF_RATING_DATA_EX rating;
  QX_UF_RESULT_WORDS words;

  explicit Planted(uint8_t seed) {
    uint8_t* bytes = reinterpret_cast<uint8_t*>(&rating);
    for (size_t i = 0; i < sizeof rating; ++i) bytes[i] = uint8_t(1 + (seed + 7 * i) % 253);
    uint8_t* wordBytes = reinterpret_cast<uint8_t*>(&words);
    for (size_t i = 0; i < sizeof words; ++i) wordBytes[i] = uint8_t(1 + (seed + 11 * i) % 253);
  }
};

// `planted` as a reset record at `address`: every field emptied, the
// reserved bytes kept.
Bytes resetAt(Bytes planted, const void* address) {
  putU32(&planted, kResultCodeAt, 0);
  putU32(&planted, kCategoryCountAt, 0);
  std::memset(&planted[kCategoriesAt], 255, 4);
  putU32(&planted, kCredibilityAt, 0);
  putU32(&planted, kRegisterTimeAt, 0);
  putU32(&planted, kMessageIdAt, 0);
  putPointer(&planted, kRealIpPointerAt, static_cast<const uint8_t*>(address) + kRealIpTextAt);
  std::memset(&planted[kRealIpTextAt], 0, kRealIpTextSize);
  planted[kScoreAt] = 255;
  std::memset(&planted[kFactorsAt], 0, kFactorCount);
  putPointer(&planted, kAidAt, nullptr);
  return planted;
}

Bytes wordsOf(Bytes planted, int8_t level, uint32_t ttl, uint32_t protocol) {
  planted[kLevelAt] = uint8_t(level);
  putU32(&planted, kTtlAt, ttl);
  putU32(&planted, kProtocolAt, protocol);
  return planted;
}

// An options block with every field 0 but those the results read.
std::unique_ptr<QX_UF_CONTEXT_OPTIONS> makeOptions(uint32_t ttl, uint32_t protocol, uint8_t noteworthy) {
  auto options = std::make_unique<QX_UF_CONTEXT_OPTIONS>();
  options->u32LocalCloudTTL = ttl;
  options->u32RatingProtocol = protocol;
  options->bNoteworthyCategory = noteworthy;
  return options;
}

constexpr uint32_t kOptionTtl = 0x00012345;  // option 23
constexpr uint32_t kOptionProtocol = 3;      // option 9

using Initialiser = void (*)(QX_UF_RATING_DATA_EX*, const QX_UF_CONTEXT_OPTIONS*, QX_UF_RESULT_WORDS*);

enum class WordsAfter { kUntouched, kVerdict, kNewDomain };

struct Verdict {
  const char* name;
  Initialiser apply;
  uint32_t code;
  uint32_t count;
  uint8_t firstCategory;
  uint32_t credibility;
  uint8_t score;
  WordsAfter words;
};

const Verdict kVerdicts[] = {
    {"reset", [](QX_UF_RATING_DATA_EX* r, const QX_UF_CONTEXT_OPTIONS*, QX_UF_RESULT_WORDS*) { _resetRatingData(r); },
     0, 0, 255, 0, 255, WordsAfter::kUntouched},
    {"safe", _setSafeResult, 0, 0, 255, 3, 81, WordsAfter::kVerdict},
    {"dangerous", _setDangerousResult, 0, 0, 255, 1, 49, WordsAfter::kVerdict},
    {"unknown", _setUnknownResult, 0, 0, 255, 3, 71, WordsAfter::kVerdict},
    {"new domain", _setNewDomainResult, 0x1101, 1, 93, 3, 71, WordsAfter::kNewDomain},
};

Bytes expectedWords(const Verdict& verdict, const Bytes& planted) {
  switch (verdict.words) {
    case WordsAfter::kVerdict:
      return wordsOf(planted, -1, kOptionTtl, kOptionProtocol);
    case WordsAfter::kNewDomain:
      return wordsOf(planted, 0, 3600, kOptionProtocol);
    case WordsAfter::kUntouched:
      break;
  }
  return planted;
}

// Each verdict over every combination of a missing record, options block and
// words: the record as the verdict gives it whenever it is there; the words
// only when they and the options are there (the noteworthy option does not
// turn the new-domain verdict's 93 into 97).
TEST(RatingVerdicts, SetTheirFieldsAndWordsAndNoOtherByte) {
  const auto options = makeOptions(kOptionTtl, kOptionProtocol, 1);
  for (const Verdict& verdict : kVerdicts) {
    for (int mask = 0; mask < 8; ++mask) {
      const bool withRating = mask & 1, withOptions = mask & 2, withWords = mask & 4;
      Planted planted(0x21);
      const Bytes plantedRating = bytesOf(planted.rating);
      const Bytes plantedWords = bytesOf(planted.words);

      verdict.apply(withRating ? &planted.rating : nullptr, withOptions ? options.get() : nullptr,
                    withWords ? &planted.words : nullptr);

      Bytes rating = resetAt(plantedRating, &planted.rating);
      putU32(&rating, kResultCodeAt, verdict.code);
      putU32(&rating, kCategoryCountAt, verdict.count);
      rating[kCategoriesAt] = verdict.firstCategory;
      putU32(&rating, kCredibilityAt, verdict.credibility);
      rating[kScoreAt] = verdict.score;
      const bool wordsSet = withWords && withOptions;
      EXPECT_EQ(bytesOf(planted.rating), withRating ? rating : plantedRating) << verdict.name << ", mask " << mask;
      EXPECT_EQ(bytesOf(planted.words), wordsSet ? expectedWords(verdict, plantedWords) : plantedWords)
          << verdict.name << ", mask " << mask;
    }
  }
}

// A verdict leaves the record fit for the host: its real-IP pointer reads
// the empty text of the record itself.
TEST(RatingVerdicts, RealIpPointerReadsTheRecordsOwnEmptyText) {
  const auto options = makeOptions(300, 1, 0);
  for (const Verdict& verdict : kVerdicts) {
    Planted planted(0x5C);
    verdict.apply(&planted.rating, options.get(), &planted.words);
    // Read out first: the packed record's pointers need not be 8-aligned.
    const char* realIp = planted.rating.pszRealIP;
    const void* aid = planted.rating.pvAid;
    EXPECT_EQ(realIp, planted.rating.szRealIP) << verdict.name;
    EXPECT_STREQ(realIp, "") << verdict.name;
    EXPECT_EQ(aid, nullptr) << verdict.name;
  }
}

struct CategoryCase {
  const char* name;
  uint32_t count;
  uint8_t before[4];
  uint8_t noteworthy;  // 2: no options block
  uint8_t after[4];
  uint32_t countAfter;
};

const CategoryCase kCategoryCases[] = {
    {"none held", 0, {255, 255, 255, 255}, 0, {93, 255, 255, 255}, 1},
    {"one held", 1, {39, 255, 255, 255}, 0, {39, 93, 255, 255}, 2},
    {"two held", 2, {39, 5, 255, 255}, 0, {39, 5, 93, 255}, 3},
    {"three held", 3, {39, 5, 2, 255}, 0, {39, 5, 2, 93}, 4},
    {"four held: the fourth replaced", 4, {39, 5, 2, 7}, 0, {39, 5, 2, 93}, 4},
    {"none held, noteworthy", 0, {255, 255, 255, 255}, 1, {97, 255, 255, 255}, 1},
    {"two held, noteworthy", 2, {39, 5, 255, 255}, 1, {39, 5, 97, 255}, 3},
    {"four held, noteworthy", 4, {39, 5, 2, 7}, 1, {39, 5, 2, 97}, 4},
    {"noteworthy flag of another non-zero value", 1, {8, 255, 255, 255}, 0x80, {8, 97, 255, 255}, 2},
    {"a stale slot after the count is overwritten", 1, {39, 74, 75, 77}, 0, {39, 93, 75, 77}, 2},
    {"a count above four counts as four", 9, {39, 5, 2, 7}, 0, {39, 5, 2, 93}, 4},
    {"the largest count counts as four", 0xFFFFFFFF, {39, 5, 2, 7}, 1, {39, 5, 2, 97}, 4},
    {"no options block: the plain category", 1, {39, 255, 255, 255}, 2, {39, 93, 255, 255}, 2},
};

// The category and count of each case over a missing record or words; the
// words' TTL becomes 3600 whatever the options, their level and protocol
// word stay.
TEST(NewDomainCategory, AppendsAfterTheValidCategoriesAndSetsTheTtl) {
  for (const CategoryCase& c : kCategoryCases) {
    const auto options = makeOptions(kOptionTtl, kOptionProtocol, c.noteworthy == 2 ? 0 : c.noteworthy);
    for (int mask = 0; mask < 4; ++mask) {
      const bool withRating = mask & 1, withWords = mask & 2;
      Planted planted(0x37);
      planted.rating.u32CategoryCount = c.count;
      std::memcpy(planted.rating.au8Category, c.before, 4);
      const Bytes plantedRating = bytesOf(planted.rating);
      const Bytes plantedWords = bytesOf(planted.words);

      _addNewDomainCategory(withRating ? &planted.rating : nullptr, c.noteworthy == 2 ? nullptr : options.get(),
                            withWords ? &planted.words : nullptr);

      Bytes rating = plantedRating;
      putU32(&rating, kCategoryCountAt, c.countAfter);
      std::memcpy(&rating[kCategoriesAt], c.after, 4);
      Bytes words = plantedWords;
      putU32(&words, kTtlAt, 3600);
      EXPECT_EQ(bytesOf(planted.rating), withRating ? rating : plantedRating) << c.name << ", mask " << mask;
      EXPECT_EQ(bytesOf(planted.words), withWords ? words : plantedWords) << c.name << ", mask " << mask;
    }
  }
}

// The copy's bytes are the source's, but for its pointer, which reads the
// copy's own text, and the text's last byte, which ends it inside the copy.
Bytes copiedAt(Bytes source, const void* address) {
  putPointer(&source, kRealIpPointerAt, static_cast<const uint8_t*>(address) + kRealIpTextAt);
  source[kRealIpTextAt + kRealIpTextSize - 1] = 0;
  return source;
}

TEST(RatingCopy, RepointsTheRealIpPointerAtTheCopysOwnText) {
  enum class SourcePointer { kGarbage, kNull, kOwnText, kIntoAnotherRecord };
  const struct {
    const char* name;
    SourcePointer pointer;
    const char* text;  // null: the planted, unterminated bytes
  } cases[] = {
      {"garbage pointer, unterminated text", SourcePointer::kGarbage, nullptr},
      {"null pointer", SourcePointer::kNull, "192.0.2.17"},
      {"pointer at its own text", SourcePointer::kOwnText, "2001:db8::1"},
      {"pointer into another record", SourcePointer::kIntoAnotherRecord, "198.51.100.250"},
      {"39 characters", SourcePointer::kOwnText, "ffff:ffff:ffff:ffff:ffff:ffff:ffff:ffff"},
  };
  for (const auto& c : cases) {
    Planted source(0x44);
    Planted other(0x66);
    Planted dest(0x88);
    if (c.text != nullptr) std::memcpy(source.rating.szRealIP, c.text, std::strlen(c.text) + 1);
    switch (c.pointer) {
      case SourcePointer::kGarbage:
        break;
      case SourcePointer::kNull:
        source.rating.pszRealIP = nullptr;
        break;
      case SourcePointer::kOwnText:
        source.rating.pszRealIP = source.rating.szRealIP;
        break;
      case SourcePointer::kIntoAnotherRecord:
        source.rating.pszRealIP = other.rating.szRealIP;
        break;
    }
    const Bytes sourceBytes = bytesOf(source.rating);

    _copyRatingData(&dest.rating, &source.rating);

    EXPECT_EQ(bytesOf(dest.rating), copiedAt(sourceBytes, &dest.rating)) << c.name;
    EXPECT_EQ(bytesOf(source.rating), sourceBytes) << c.name;
    if (c.text != nullptr) {
      const char* realIp = dest.rating.pszRealIP;
      EXPECT_STREQ(realIp, c.text) << c.name;
    }
  }
}

TEST(RatingCopy, OntoItselfOnlyRepoints) {
  Planted record(0x19);
  const Bytes before = bytesOf(record.rating);
  _copyRatingData(&record.rating, &record.rating);
  EXPECT_EQ(bytesOf(record.rating), copiedAt(before, &record.rating));
}

TEST(RatingCopy, NullRecordsAreSkipped) {
  Planted dest(0x2A);
  const Bytes before = bytesOf(dest.rating);
  _copyRatingData(&dest.rating, nullptr);
  EXPECT_EQ(bytesOf(dest.rating), before);
  _copyRatingData(nullptr, &dest.rating);
  EXPECT_EQ(bytesOf(dest.rating), before);
}

struct DeriveCase {
  const char* name;
  uint32_t count;
  uint8_t categories[4];
  uint32_t credibility;
  uint8_t score;
};

const DeriveCase kDeriveCases[] = {
    {"severity 2 wins over 1", 2, {39, 5, 255, 255}, 3, 49},
    {"severity 2 at credibility 1", 1, {74, 255, 255, 255}, 1, 49},
    {"severity 2 at credibility 2", 1, {85, 255, 255, 255}, 2, 49},
    {"severity 2 at credibility 0", 3, {2, 5, 77, 255}, 0, 49},
    {"severity 1, credibility 3", 1, {5, 255, 255, 255}, 3, 81},
    {"severity 1, credibility 2", 1, {5, 255, 255, 255}, 2, 51},
    {"severity 1, credibility 1", 1, {5, 255, 255, 255}, 1, 71},
    {"severity 1, credibility 0", 1, {89, 255, 255, 255}, 0, 71},
    {"severity 1, credibility 4", 1, {1, 255, 255, 255}, 4, 71},
    {"severity 1 wins over 0", 2, {2, 72, 255, 255}, 3, 81},
    {"severity 0, credibility 2", 1, {2, 255, 255, 255}, 2, 51},
    {"severity 0, credibility 3", 1, {2, 255, 255, 255}, 3, 71},
    {"no category, credibility 2", 0, {255, 255, 255, 255}, 2, 51},
    {"no category, credibility 3", 0, {255, 255, 255, 255}, 3, 71},
    {"no category, credibility 1", 0, {255, 255, 255, 255}, 1, 71},
    {"no category, credibility 0", 0, {255, 255, 255, 255}, 0, 71},
    {"the whole credibility word counts", 0, {255, 255, 255, 255}, 0x102, 71},
    {"categories 100 to 254 have severity 0", 4, {100, 139, 105, 254}, 3, 71},
    {"categories 100 to 254 at credibility 2", 4, {100, 139, 105, 254}, 2, 51},
    {"an empty slot inside the count has severity 0", 2, {255, 2, 255, 255}, 3, 71},
    {"the fourth slot counts", 4, {2, 2, 2, 39}, 3, 49},
    {"severity 2 beyond the count does not count", 1, {2, 39, 255, 255}, 3, 71},
    {"severity 1 beyond the count does not count", 1, {2, 5, 255, 255}, 3, 71},
    {"count 0 with categories in the slots", 0, {39, 5, 74, 1}, 3, 71},
    // The byte after the array is the credibility's low byte, 3: category 3
    // is of severity 1, so a read past the array would give 81.
    {"a count above four reads four", 5, {2, 2, 2, 2}, 3, 71},
    {"the largest count reads four", 0xFFFFFFFF, {2, 2, 2, 2}, 3, 71},
    {"a count above four with severity 1 inside", 7, {2, 2, 2, 5}, 3, 81},
};

TEST(DeriveScore, FromCategoriesAndCredibility) {
  for (const DeriveCase& c : kDeriveCases) {
    Planted planted(0x4B);
    planted.rating.u32CategoryCount = c.count;
    std::memcpy(planted.rating.au8Category, c.categories, 4);
    planted.rating.u32CredibilityLevel = c.credibility;
    Bytes expected = bytesOf(planted.rating);
    expected[kScoreAt] = c.score;

    _deriveResultCode(&planted.rating);

    EXPECT_EQ(bytesOf(planted.rating), expected) << c.name;
  }
  _deriveResultCode(nullptr);  // skipped
}

}  // namespace
