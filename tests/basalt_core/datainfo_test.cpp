// Rating records: the 20-byte rating against Python's struct layout, factor
// packing, clean copies in VKT_DataInfo, the extended records of
// VKT_DataInfoEx and the record-size checks of both.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "basalt_core/datainfo/datainfo.h"
#include "basalt_core/datainfoex/datainfoex.h"
#include "datastore_fixture.h"

namespace {

using datastore_test::DataHashHolder;
using datastore_test::hexOf;
using qxuf_test::LogCapture;

// Checks rating records byte by byte on their way from a VKT_Rating, through the conversion calls,
// into a data hash of fixed 24-byte or 28-byte records. Entry flags and ids are filled in after a
// conversion, because converting clears them. Since the data hash compares whole records, stray
// bytes in reserved fields would split equal ratings, so much of the code compares raw bytes
// rather than fields.
std::string bytesOf(const void* record, size_t size) { return std::string(static_cast<const char*>(record), size); }

std::string storedRecord(const VKT_DataHash* hash, uint32_t dataId) {
  const void* record = nullptr;
  // No length is asked for, because both kinds of table have a fixed record size. A failed lookup
  // is reported here and gives an empty string, so the caller's comparison fails too instead of
  // reading through a null pointer.
  EXPECT_EQ(VKT_DataHash_getById(hash, dataId, &record, nullptr), 0);
  return record == nullptr ? "" : bytesOf(record, uint32_t(hash->recordSize));
}

VKT_Rating sampleRating() {
  VKT_Rating rating;
  // Clears the reserved bytes, the factors and the factor count as well; the byte comparisons
  // below depend on that.
  std::memset(&rating, 0, sizeof rating);
  rating.categories = 0x7FFF8985;  // categories 5 and 9, cascading
  rating.flags = VKT_RATING_FLAG_PHISH | VKT_RATING_FLAG_VS;
  rating.ttl = 3600;
  rating.score = 50;
  rating.credLevel = 2;
  return rating;
}

TEST(DataInfo, RatingLayoutMatchesPythonStruct) {
  VKT_Rating rating = sampleRating();
  rating.factorCount = 3;
  ASSERT_TRUE(VKT_Rating_setFactor(&rating, 0, -5));
  ASSERT_TRUE(VKT_Rating_setFactor(&rating, 1, 10));
  ASSERT_TRUE(VKT_Rating_setFactor(&rating, 2, 0));
  // The format has no implicit alignment, so its x marks spell out the gaps: 4 + 1 + 3 + 4 + 1 + 1
  // + 1 + 1 + 4 = 20 bytes. The factors -5, 10 and 0 become 0, 15 and 5, which pack to 0x5F0. The
  // second line adds the entry flags and three zero bytes, giving the 24 bytes of a stored record.
  std::vector<std::string> lines = datastore_test::runWriter(
      "import struct\n"
      "f = (-5 + 5) | (10 + 5) << 4 | (0 + 5) << 8\n"
      "r = struct.pack('<IB3xIBBBxI', 0x7FFF8985, 5, 3600, 50, 2, 3, f)\n"
      "print(r.hex()); print((r + bytes([0x02, 0, 0, 0])).hex())\n");
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(hexOf(bytesOf(&rating, sizeof rating)), lines[0]);

  DataHashHolder holder;
  ASSERT_EQ(VKT_DataInfo_init(&holder.hash, 100), 0);
  EXPECT_EQ(holder.hash.recordSize, 24);
  VKT_RateInfo info;
  ASSERT_EQ(VKT_DataInfo_rate2Info(&rating, &info), 0);
  // Set after the conversion, which would have cleared it.
  info.entryFlags = 0x02;
  uint32_t id = 0;
  ASSERT_EQ(VKT_DataInfo_add(&holder.hash, &info, &id), 0);
  EXPECT_EQ(hexOf(storedRecord(&holder.hash, id)), lines[1]);
}

TEST(DataInfo, FactorsPackAsValuePlusFive) {
  VKT_Rating rating = sampleRating();
  EXPECT_EQ(rating.factors, 0u);  // a rating without factors
  ASSERT_TRUE(VKT_Rating_setFactor(&rating, 0, -5));
  ASSERT_TRUE(VKT_Rating_setFactor(&rating, 1, 10));
  // Setting a factor works while the count is still 0, so the caller fills in the count itself. It
  // matters here: -5 packs to 0, so the word alone cannot tell a lowest factor from an absent one.
  rating.factorCount = 2;
  EXPECT_EQ(rating.factors, 0x000000F0u);

  DataHashHolder holder;
  ASSERT_EQ(VKT_DataInfo_init(&holder.hash, 10), 0);
  VKT_RateInfo info;
  ASSERT_EQ(VKT_DataInfo_rate2Info(&rating, &info), 0);
  uint32_t id = 0;
  ASSERT_EQ(VKT_DataInfo_add(&holder.hash, &info, &id), 0);
  std::string stored = storedRecord(&holder.hash, id);
  // Byte 14 is the factor count, 15 is reserved, and 16 to 19 hold the factors with the low byte
  // first.
  EXPECT_EQ(hexOf(stored.substr(14, 6)), "0200f0000000");

  // Every slot and value, and the refusals that change nothing.
  VKT_Rating all;
  std::memset(&all, 0, sizeof all);
  for (uint32_t i = 0; i < 8; ++i) {
    // Slot i takes the four bits from 4 * i upwards. The values plus five run 15, 13, 11 and so on
    // down to 1, so the word reads 13579BDF from slot 7 down to slot 0.
    ASSERT_TRUE(VKT_Rating_setFactor(&all, i, 10 - 2 * int32_t(i)));  // 10, 8, ..., -4
  }
  EXPECT_EQ(all.factors, 0x13579BDFu);
  const uint32_t before = all.factors;
  // Four bits hold -5 to 10 once five is added: -6 would go below 0 and 11 would need 16. Slot 8
  // lies beyond the 32-bit word.
  EXPECT_FALSE(VKT_Rating_setFactor(&all, 0, -6));
  EXPECT_FALSE(VKT_Rating_setFactor(&all, 0, 11));
  EXPECT_FALSE(VKT_Rating_setFactor(&all, 8, 0));
  EXPECT_FALSE(VKT_Rating_setFactor(nullptr, 0, 0));
  EXPECT_EQ(all.factors, before);
  ASSERT_TRUE(VKT_Rating_setFactor(&all, 3, 7));  // replaces the slot
  // 7 + 5 is 12, so the 9 in slot 3 becomes C. Merging the bits without clearing the slot first
  // would have given D.
  EXPECT_EQ(all.factors, 0x1357CBDFu);
}

TEST(DataInfo, ReservedBytesNeverSplitEqualRatings) {
  DataHashHolder holder;
  ASSERT_EQ(VKT_DataInfo_init(&holder.hash, 100), 0);
  VKT_Rating rating = sampleRating();
  VKT_RateInfo plain;
  ASSERT_EQ(VKT_DataInfo_rate2Info(&rating, &plain), 0);
  VKT_RateInfo noisy = plain;
  noisy.rating.reserved1[1] = 0x5A;
  noisy.rating.reserved2 = 0x33;
  noisy.reserved[2] = 0x99;
  uint32_t first = 0, second = 0;
  // The noisy record goes in first, so it must be cleaned before it is hashed and stored;
  // otherwise the plain one would not find it.
  ASSERT_EQ(VKT_DataInfo_add(&holder.hash, &noisy, &first), 0);
  EXPECT_EQ(VKT_DataInfo_add(&holder.hash, &plain, &second), VKT_DATAHASH_EXISTS);
  EXPECT_EQ(first, second);
  // The bytes kept in the table are the cleaned ones, not those the caller passed.
  EXPECT_EQ(storedRecord(&holder.hash, first), bytesOf(&plain, sizeof plain));

  VKT_RateInfo flagged = plain;  // the entry flags are part of the record
  flagged.entryFlags = 0x01;
  uint32_t third = 0;
  EXPECT_EQ(VKT_DataInfo_add(&holder.hash, &flagged, &third), 0);
  EXPECT_NE(third, first);
}

TEST(DataInfo, RecordSizesMustMatch) {
  LogCapture log;
  DataHashHolder info;
  DataHashHolder infoEx;
  ASSERT_EQ(VKT_DataInfo_init(&info.hash, 10), 0);
  ASSERT_EQ(VKT_DataInfoEx_init(&infoEx.hash, 10), 0);
  EXPECT_EQ(infoEx.hash.recordSize, 28);
  VKT_RateInfo record;
  std::memset(&record, 0, sizeof record);
  VKT_RateInfoEx recordEx;
  std::memset(&recordEx, 0, sizeof recordEx);
  uint32_t id = 0;
  // Each add gets the other kind of table. The message names the table's record size first and the
  // size the call needs second.
  EXPECT_EQ(VKT_DataInfo_add(&infoEx.hash, &record, &id), -1);
  EXPECT_TRUE(log.has("Mismatch data size 28 != 24", QXUF_LOG_ERROR));
  EXPECT_EQ(VKT_DataInfoEx_add(&info.hash, &recordEx, &id), -1);
  EXPECT_TRUE(log.has("Mismatch data size 24 != 28", QXUF_LOG_ERROR));
  log.clear();
  EXPECT_EQ(VKT_DataInfo_add(&info.hash, &record, nullptr), -1);
  EXPECT_EQ(VKT_DataInfo_add(&info.hash, nullptr, &id), -1);
  EXPECT_EQ(VKT_DataInfoEx_add(&infoEx.hash, &recordEx, nullptr), -1);
  EXPECT_EQ(VKT_DataInfo_rate2Info(nullptr, &record), -1);
  EXPECT_EQ(VKT_DataInfoEx_rate2InfoEx(nullptr, &recordEx), -1);
  // One message for each of the five calls with a null pointer.
  EXPECT_EQ(log.count(), 5u);
  for (const std::string& text : log.texts()) EXPECT_EQ(text, "invalid parameters");
}

TEST(DataInfo, ConversionsClearWhatTheyDoNotCopy) {
  VKT_Rating rating = sampleRating();
  VKT_RateInfo info;
  // Filled with a non-zero pattern so that a byte the conversion fails to write shows up in the
  // comparison.
  std::memset(&info, 0xEE, sizeof info);
  ASSERT_EQ(VKT_DataInfo_rate2Info(&rating, &info), 0);
  EXPECT_EQ(bytesOf(&info, 20), bytesOf(&rating, 20));
  EXPECT_EQ(bytesOf(&info, 24).substr(20), std::string(4, '\0'));

  VKT_RateData data;
  std::memset(&data, 0, sizeof data);
  data.rating = rating;
  data.regExpDigit = 3;
  VKT_RateInfoEx infoEx;
  std::memset(&infoEx, 0xEE, sizeof infoEx);
  ASSERT_EQ(VKT_DataInfoEx_rate2InfoEx(&data, &infoEx), 0);
  EXPECT_EQ(bytesOf(&infoEx, 20), bytesOf(&rating, 20));
  // After the 20 rating bytes come the entry flags, cleared, then regExpDigit with its 3, then six
  // bytes that must be zero.
  EXPECT_EQ(hexOf(bytesOf(&infoEx, 28).substr(20)), "0003000000000000");
}

TEST(DataInfo, ExtendedRecordsAreStoredAsGiven) {
  DataHashHolder holder;
  ASSERT_EQ(VKT_DataInfoEx_init(&holder.hash, 10), 0);
  VKT_RateData data;
  std::memset(&data, 0, sizeof data);
  data.rating = sampleRating();
  data.regExpDigit = 2;
  VKT_RateInfoEx record;
  ASSERT_EQ(VKT_DataInfoEx_rate2InfoEx(&data, &record), 0);
  // The conversion clears these three fields, so they are filled in after it.
  record.entryFlags = 0x06;
  record.regExpId = 0x0102;
  record.asnListId = 0x0304;
  uint32_t id = 0, again = 0;
  ASSERT_EQ(VKT_DataInfoEx_add(&holder.hash, &record, &id), 0);
  EXPECT_EQ(VKT_DataInfoEx_add(&holder.hash, &record, &again), VKT_DATAHASH_EXISTS);
  EXPECT_EQ(again, id);
  std::string stored = storedRecord(&holder.hash, id);
  // Flags 06 and digit 02 come first, then the two ids as 16-bit values with the low byte first,
  // 0x0102 as 0201 and 0x0304 as 0403, and two zero bytes at the end.
  EXPECT_EQ(hexOf(stored.substr(20)), "0602020104030000");
  EXPECT_EQ(stored, bytesOf(&record, sizeof record));
}

}  // namespace
