// The fill of the engine's rating record from a local store's hit, checked on
// the record's bytes: every field the fill writes, and every other byte left.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <vector>

#include "qxufrating/qxuf_result_fill.h"
#include "support/rating_record_bytes.h"

namespace {

using qxuf_test::kCategoriesAt;
using qxuf_test::kCategoryCountAt;
using qxuf_test::kCredibilityAt;
using qxuf_test::kRecordSize;
using qxuf_test::kResultCodeAt;
using qxuf_test::kScoreAt;
using qxuf_test::putU32;
using Bytes = qxuf_test::RecordBytes;

// The fill test below puts its expected level at byte 0 and its expected TTL at byte 4 of this
// record, so a change in its size has to stop the build instead of shifting the comparison.
static_assert(sizeof(QX_UF_CASCADE_TTL) == 8, "level, three padding bytes, TTL");

// A record whose every byte is distinct from its neighbours, so that a stray
// write anywhere shows.
Bytes patterned(size_t size, uint8_t seed) {
  Bytes bytes(size);
  // The sum wraps modulo 256, and since 7 is odd no value repeats within 256 bytes. Seed 0x11
  // gives 0x11, 0x18, 0x1F and so on.
  for (size_t i = 0; i < size; ++i) bytes[i] = uint8_t(seed + 7 * i);
  return bytes;
}

// priorCode is in the record before the fill and hit is the input. The other three numbers are
// what the record must hold afterwards.
struct Case {
  const char* name;
  uint32_t priorCode;
  QxufLocalHit hit;
  uint32_t code;
  uint8_t categories[4];
  uint32_t count;
};

// A category counts when its low seven bits are below 100. 0xC8 has 72 there and is stored
// unchanged, while 228 has 100 and becomes 255. A slot is never closed up, and count is the number
// of slots that kept their byte. Result bits are ORed into the prior code: 0x10040 with 0x201
// added gives 0x10241.
const Case kCases[] = {
    {"every bit, two categories count",
     0,
     {true, true, true, {5, 99, 100, 127}, 3, 33, 2, 777},
     0x21101,
     {5, 99, 255, 255},
     2},
    {"below domain level, bits already set stay",
     0x10040,
     {false, false, false, {0xC8, 0xFF, 7, 0x80}, 0, 0, -1, 0},
     0x10241,
     {0xC8, 255, 7, 0x80},  // the low seven bits decide; the byte goes in whole
     3},
    {"no category counts, every bit already set",
     0xFFFFFFFF,
     {false, true, false, {255, 100, 228, 254}, 0xFFFFFFFF, 255, 0, 1},
     0xFFFFFFFF,
     {255, 255, 255, 255},
     0},
    {"a category after one that does not count keeps its slot",
     0x200,
     {true, false, true, {100, 3, 228, 227}, 1, 50, 0x1FE, 0xFFFFFFFF},
     0x20301,
     {255, 3, 255, 227},
     2},
};

TEST(LocalRatingFill, WritesItsFieldsAndNoOtherByte) {
  for (const Case& c : kCases) {
    for (bool withCascade : {true, false}) {
      Bytes record = patterned(kRecordSize, 0x11);
      putU32(&record, kResultCodeAt, c.priorCode);
      Bytes cascade = patterned(sizeof(QX_UF_CASCADE_TTL), 0x5A);
      // The copy is taken after the prior code is in place, so the lines that follow list the
      // complete set of bytes the fill may change.
      Bytes expectedRecord = record;
      putU32(&expectedRecord, kResultCodeAt, c.code);
      putU32(&expectedRecord, kCategoryCountAt, c.count);
      std::memcpy(&expectedRecord[kCategoriesAt], c.categories, 4);
      putU32(&expectedRecord, kCredibilityAt, c.hit.credibilityLevel);
      expectedRecord[kScoreAt] = c.hit.score;
      Bytes expectedCascade = cascade;
      if (withCascade) {
        // Bytes 1 to 3 are padding and keep their pattern in the expected record.
        expectedCascade[0] = uint8_t(c.hit.cascadeLevel & 0xFF);
        putU32(&expectedCascade, 4, c.hit.ttl);
      }

      QX_UF_RATING_DATA_EX rating;
      QX_UF_CASCADE_TTL pair;
      // Going through memcpy in both directions carries the padding bytes along, so the comparison
      // covers them as well as the fields.
      std::memcpy(&rating, record.data(), kRecordSize);
      std::memcpy(&pair, cascade.data(), sizeof pair);
      qx_uf_fillLocalRating(c.hit, &rating, withCascade ? &pair : nullptr);
      std::memcpy(record.data(), &rating, kRecordSize);
      std::memcpy(cascade.data(), &pair, sizeof pair);
      EXPECT_EQ(record, expectedRecord) << c.name << (withCascade ? "" : ", without cascade record");
      EXPECT_EQ(cascade, expectedCascade) << c.name << (withCascade ? "" : ", without cascade record");
    }
  }
}

// The level is cut to eight bits and read as signed: 0x1FE leaves 0xFE, which is -2, and INT32_MIN
// leaves 0. Nothing is clamped.
TEST(LocalRatingFill, CascadeLevelIsTheLowByteOfTheMatchLevel) {
  const struct {
    int32_t level;
    int8_t expected;
  } levels[] = {{0, 0}, {3, 3}, {127, 127}, {128, -128}, {-1, -1}, {0x1FE, -2}, {INT32_MIN, 0}};
  for (const auto& l : levels) {
    QxufLocalHit hit = {};
    hit.cascadeLevel = l.level;
    QX_UF_RATING_DATA_EX rating = {};
    QX_UF_CASCADE_TTL cascade = {};
    qx_uf_fillLocalRating(hit, &rating, &cascade);
    EXPECT_EQ(cascade.i8CascadeLevel, l.expected) << l.level;
  }
}

}  // namespace
