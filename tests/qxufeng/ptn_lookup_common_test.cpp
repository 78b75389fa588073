// The lookups by pattern type and the second lookup by the host's address,
// over a local pattern database written by the independent generator
// (url_ptn_tool.py) with the two lookup-with-IP flags of its header.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "basalt_core/ptn_file_fixture.h"
#include "ptncache/qxuf_ptn_cache.h"
#include "qxufeng/qxuf_ptn_lookup_common.h"
#include "support/log_capture.h"
#include "support/temp_dir.h"

namespace {

using ptn_test::pyPath;
using ptn_test::runTool;
using ptn_test::wide;
using qxuf_test::LogCapture;

constexpr uint8_t kUrlScore = 10;  // what the URL lookup left in the record
constexpr uint8_t kIpScore = 66;   // the address record's score

// The tests call load() themselves, since the header flags are fixed when the file is written and
// each case needs its own pair.
class PtnLookupCommon : public ::testing::Test {
 protected:
  // Loads a full pattern with header flags `known`, `unknown` holding the
  // address 1.2.3.4 and the host url.test.
  void load(int known, int unknown) {
    const std::string file = dir_.pathOf("UrlFull.ptn");
    // The first flag byte governs the address lookup after a URL match and is read back as config
    // ID 0; the second governs it after no match and is ID 1.
    runTool("d = t.UrlDB(16, kind='re')\n"
            "d.put_domain(b'1.2.3.4:80/', t.rating(score=" + std::to_string(kIpScore) + "))\n"
            "d.put_domain(b'url.test:80/', t.rating(score=" + std::to_string(kUrlScore) + "))\n"
            "t.write_full(keys, " + pyPath(file) + ", d.dump(), flags=bytes([" + std::to_string(known) + ", " +
            std::to_string(unknown) + "]))\n");
    ASSERT_EQ(qx_uf_initPtnHandle(&handle_), 1);
    ASSERT_EQ(qx_uf_loadFullPtn(handle_, wide(file).c_str(), 1), 1);
  }
  void TearDown() override { qx_uf_uninitPtnHandle(&handle_); }

  qxuf_test::TempDir dir_;
  PtnCacheHandle* handle_ = nullptr;
};

TEST_F(PtnLookupCommon, DispatchByTypeAndUnknownTypes) {
  // The flags differ, so reading 1 for ID 1 below also shows that the two were not swapped.
  load(0, 1);
  QX_UF_RATING_DATA_EX rating;
  std::memset(&rating, 0, sizeof rating);
  const std::string url = "http://url.test/";
  EXPECT_EQ(qx_uf_lookupPtnCommon(handle_, url.data(), uint32_t(url.size()), &rating, nullptr, 0, nullptr, 0,
                                  QX_UF_PTN_TYPE_LOCAL),
            1);
  EXPECT_EQ(rating.u8Score, kUrlScore);
  // 0xEE is neither flag value, so a call that leaves the byte unwritten is noticed.
  uint8_t value = 0xEE;
  uint32_t size = 1;
  EXPECT_EQ(qx_uf_getPtnConfigCommon(handle_, 1, &value, &size, QX_UF_PTN_TYPE_LOCAL), 1);
  EXPECT_EQ(value, 1);
  LogCapture log;
  EXPECT_EQ(qx_uf_lookupPtnCommon(handle_, url.data(), uint32_t(url.size()), &rating, nullptr, 0, nullptr, 0, 2), -4);
  // The type is logged as a signed number, which is why 0xFFFFFFFF appears as -1 in the message.
  EXPECT_EQ(qx_uf_getPtnConfigCommon(handle_, 0, &value, &size, 0xFFFFFFFF), -4);
  EXPECT_TRUE(log.has("Invalid pattern type - 2! This should not happen", QXUF_LOG_ERROR));
  EXPECT_TRUE(log.has("Invalid pattern type - -1! This should not happen", QXUF_LOG_ERROR));
}

TEST_F(PtnLookupCommon, LookupWithIPTable) {
  struct Case {
    const char* name;
    int known, unknown;  // the header's flags
    const char* ip;
    int32_t urlStatus;
    uint32_t type;
    int32_t result;
    uint8_t score;  // in the caller's record afterwards
    const char* logged;
  } cases[] = {
      {"URL lookup failed", 1, 1, "http://1.2.3.4/", -6, QX_UF_PTN_TYPE_LOCAL, -6, kUrlScore,
       "Do not lookup pattern with IP because there is a error when lookup pattern with URL"},
      {"not found, unknown on", 0, 1, "http://1.2.3.4/", -411, QX_UF_PTN_TYPE_LOCAL, 1, kIpScore,
       "Matched in pattern with IP"},
      {"not found, unknown off", 1, 0, "http://1.2.3.4/", -411, QX_UF_PTN_TYPE_LOCAL, -411, kUrlScore,
       "Do not lookup pattern with IP because bLookupWithIPWhenUnknown is false"},
      {"matched, known off", 0, 1, "http://1.2.3.4/", 1, QX_UF_PTN_TYPE_LOCAL, 1, kUrlScore,
       "Do not lookup pattern with IP because bLookupWithIPWhenKnown is false"},
      {"matched, known on", 1, 0, "http://1.2.3.4/", 1, QX_UF_PTN_TYPE_LOCAL, 1, kIpScore,
       "Matched in pattern with IP"},
      {"address not found keeps the URL status", 1, 1, "http://1.2.3.9/", 1, QX_UF_PTN_TYPE_LOCAL, 1, kUrlScore,
       "LookupWithIPWhenKnown = true  LookupWithIPWhenUnknown = true"},
      {"address not found after no match", 1, 1, "http://1.2.3.9/", -411, QX_UF_PTN_TYPE_LOCAL, -411, kUrlScore,
       "LookupWithIPWhenKnown = true  LookupWithIPWhenUnknown = true"},
      {"config not readable", 1, 1, "http://1.2.3.4/", 1, 9, 1, kUrlScore,
       "Fail to get config from pattern! Skip this step. ID=0 ErrorCode=-4"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Releases the handle of the row before. On the first row it is still null, so this relies on
    // the release accepting that.
    qx_uf_uninitPtnHandle(&handle_);
    load(c.known, c.unknown);
    QX_UF_RATING_DATA_EX rating;
    std::memset(&rating, 0, sizeof rating);
    // The record is filled even in rows where the URL lookup failed or found nothing, so that an
    // unwanted write to it shows.
    rating.u8Score = kUrlScore;
    // No row expects a TTL of 77 from the database; it marks a cascade record that was left alone.
    QX_UF_CASCADE_TTL cascade = {5, 77};
    LogCapture log;
    EXPECT_EQ(_lookupPtnWithIP(handle_, c.ip, uint32_t(std::strlen(c.ip)), &rating, &cascade, 0, nullptr, 0, c.type,
                               c.urlStatus),
              c.result);
    EXPECT_EQ(rating.u8Score, c.score);
    const bool replaced = c.score == kIpScore;
    // Comparing the two conditions checks both directions: the cascade record must change when the
    // address record wins and must stay as it was otherwise.
    EXPECT_EQ(cascade.u32TTL != 77, replaced) << "the cascade record goes with the rating";
    EXPECT_TRUE(log.contains(c.logged)) << c.logged;
  }
}

}  // namespace
