// The rating context's request paths and answers over a real options block,
// engine cache and engine-option state: the container's settings reach the
// paths (read back with OpenSSL), the context's keys decode the answers, and
// an answer's commands change the heart beat, the exclusion list, the
// remembered version and the cache as they say.
#define OPENSSL_SUPPRESS_DEPRECATED 1

#include "qxufeng/qxuf_rs_protocol.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "qxuf_format_keys.h"
#include "qxufeng/qxuf_option.h"
#include "qxufeng/rs_protocol_fixture.h"
#include "support/log_capture.h"

namespace {

using rs_fixture::kUrl;
using rs_fixture::RsProtocol;

// The identifiers, the KVELP label and key of option 16 and the rating type
// (the context's override first) reach the PQRS path.
TEST_F(RsProtocol, PqrsPathCarriesTheContainerSettings) {
  int32_t result = 0;
  std::string path = pqrs("a.example", "x", &result);
  ASSERT_EQ(result, 1);
  const std::string plain = "identifier-one/id-two/192.0.2.1/a.example/80/x";
  std::string expected = plain;
  expected.resize((plain.size() + 7) / 8 * 8, ' ');
  EXPECT_EQ(pqrsPayload(path, "PT", QXUF_FMTKEY_URL_KVELP_DEFAULT_KEY), expected);

  ctx_->u32RatingTypeOverride = 0x603;
  const QX_UF_KVELP_KEY key = {36 + 1 * 36 + 9, {0x5E, 0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77}};
  ASSERT_EQ(qx_uf_setOption(block_, QX_UF_OPTION_KVELP_KEY, &key, sizeof key), 1);
  const std::string label = block_->szKvelpLabel;
  ASSERT_EQ(label.size(), 2u);
  path = pqrs("a.example", "x", &result);
  ASSERT_EQ(result, 1);
  EXPECT_EQ(pqrsPayload(path, "S" + label, key.au8Key), expected);
  ctx_->u32RatingTypeOverride = 0;
  path = pqrs("a.example", "x", &result);
  EXPECT_EQ(path.compare(0, 6 + label.size(), "/api/P" + label), 0) << path;
}

// The T modes' versions: the exclusion list's version and the cache's purge
// version, or the remembered version when the container has no cache.
TEST_F(RsProtocol, TPathCarriesTheVersions) {
  int32_t result = 0;
  EXPECT_EQ(tPayload(t(QX_UF_RS_QUERY_ORDINARY, 3, &result)), "id-two/3/-/-/B/-/h.example:80/x");
  block_->u32ExclusionListVersion = 5;
  const std::string command = "0,9," + rs_oracle::base64Url(kUrl);
  ASSERT_EQ(qx_uf_simplePurgeURL(cache_, command.data(), uint32_t(command.size()), 600, 0), 1);
  EXPECT_EQ(tPayload(t(QX_UF_RS_QUERY_AFTER_PURGE, 3, &result)), "id-two/3/5,9/-/B/-/h.example:80/x");
  ctx_->u32RatingTypeOverride = 0x203;
  EXPECT_EQ(tPayload(t(QX_UF_RS_QUERY_AFTER_PURGE, 3, &result)), "id-two/83/5,9/-/B/-/h.example:80/x");
  EXPECT_EQ(tPayload(t(QX_UF_RS_QUERY_AFTER_PURGE, 9, &result)), "id-two/3/5,9/-/9/-/h.example:80/x");

  block_->pCache = nullptr;
  block_->u32BackupCacheVersion = 4;
  {
    LogCapture log;
    EXPECT_EQ(tPayload(t(QX_UF_RS_QUERY_AFTER_PURGE, 3, &result)), "id-two/83/5,4/-/B/-/h.example:80/x");
    EXPECT_TRUE(log.has("No cache version found: default version 0, ret = -607"));
  }
  LogCapture log;
  const std::string beat = tPayload(t(QX_UF_RS_QUERY_HEART_BEAT, 9, &result));
  EXPECT_EQ(beat.compare(0, 13, "id-two/3/5,4/"), 0) << beat;
  EXPECT_EQ(beat.substr(beat.size() - 14), "/9/-/h.example") << beat;
  EXPECT_TRUE(log.has("No cache version found: use backup version 4, ret = -607"));
  block_->pCache = cache_;
}

TEST_F(RsProtocol, AnswersDecodeWithTheContainerKeys) {
  const std::string text = "<Result><CL>2</CL></Result>";
  std::string body = rs_oracle::pqrsAnswer(QXUF_FMTKEY_URL_KVELP_DEFAULT_KEY, text);
  char* begin = nullptr;
  char* end = nullptr;
  ASSERT_EQ(_parseProtocolPQRS(ctx_.get(), body.data(), body.size(), &begin, &end), 1);
  EXPECT_EQ(std::string(begin, end), text + std::string(5, ' '));
  body = rs_oracle::tAnswer(text);
  ASSERT_EQ(_parseProtocolT(ctx_.get(), body.data(), body.size(), &begin, &end), 1);
  EXPECT_EQ(std::string(begin, end), text);
  ctx_->pContainer = nullptr;
  EXPECT_EQ(_parseProtocolT(ctx_.get(), body.data(), body.size(), &begin, &end), -1);
  EXPECT_EQ(_parseProtocolPQRS(ctx_.get(), body.data(), body.size(), &begin, &end), -1);
  int32_t result = 0;
  t(QX_UF_RS_QUERY_ORDINARY, 3, &result);
  EXPECT_EQ(result, -1);
  pqrs("a.example", "x", &result);
  EXPECT_EQ(result, -1);
}

TEST_F(RsProtocol, RatingGoesToTheContext) {
  EXPECT_TRUE(parse("<Result><Code>40000000</Code><DomC>1A27</DomC><CL>3</CL><DirL>200</DirL><TTL>900</TTL>"
                    "<Score>60</Score><RIP>203.0.113.5</RIP></Result>"));
  EXPECT_EQ(ctx_->result.u32ResultCode, 0x1000u);
  EXPECT_EQ(ctx_->result.u32CategoryCount, 2u);
  EXPECT_EQ(ctx_->result.au8Category[1], 39);
  EXPECT_EQ(ctx_->result.u32CredibilityLevel, 3u);
  EXPECT_EQ(ctx_->result.u8Score, 60);
  EXPECT_STREQ(ctx_->result.pszRealIP, "203.0.113.5");
  EXPECT_EQ(ctx_->result.pszRealIP, ctx_->result.szRealIP);
  EXPECT_EQ(ctx_->words.cascadeTtl.i8CascadeLevel, 127);
  EXPECT_EQ(ctx_->words.cascadeTtl.u32TTL, 900u);
  // A malformed answer keeps what it set.
  _resetRatingData(&ctx_->result);
  EXPECT_FALSE(parse("<Result><MID>77</MID><Code><CL>1</CL></Code></Result>"));
  EXPECT_EQ(ctx_->result.u32MessageID, 77u);
  EXPECT_EQ(ctx_->result.u32CredibilityLevel, 0u);
}

TEST_F(RsProtocol, HeartBeatPeriodMovesTheNextBeat) {
  block_->i64HeartBeatPeriod = 300;
  block_->i64HeartBeatNext = 10000;
  LogCapture log;
  EXPECT_TRUE(parse("<T>600</T>"));
  EXPECT_EQ(block_->i64HeartBeatPeriod, 600);
  EXPECT_EQ(block_->i64HeartBeatNext, 10300);
  EXPECT_TRUE(log.has("Heart Beat TTL is changed from 300 to 600 sec"));
  EXPECT_TRUE(parse("<T>600</T><T>0</T><T>31536001</T>"));
  EXPECT_EQ(block_->i64HeartBeatNext, 10300);
  EXPECT_TRUE(log.has("Heart Beat TTL is unchanged: 600 sec"));
  EXPECT_TRUE(log.has("Invalid Heart Beat TTL: 31536001 sec, (min=1, max=31536000)"));
  EXPECT_TRUE(parse("<T>60</T>"));
  EXPECT_EQ(block_->i64HeartBeatNext, 9760);
  // Without a container the period is not read.
  ctx_->pContainer = nullptr;
  EXPECT_TRUE(parse("<T>900</T>"));
  EXPECT_EQ(block_->i64HeartBeatPeriod, 60);
}

// An E list is built once per list version; S with list version 0 empties
// it; the remembered version follows the list versions up and back to 0.
TEST_F(RsProtocol, ExclusionListOncePerVersion) {
  LogCapture log;
  const std::string answer = "<S>2,0</S><E>exe, dll</E>";
  EXPECT_TRUE(parse(answer));
  EXPECT_EQ(block_->u32ExclusionListVersion, 2u);
  EXPECT_EQ(block_->u32BackupCacheVersion, 2u);
  EXPECT_TRUE(excluded("exe"));
  EXPECT_FALSE(excluded("jpg"));
  EXPECT_TRUE(parse(answer));
  size_t builds = 0;
  for (const std::string& line : log.texts()) builds += line.find("Update file extension exclusion list") == 0;
  EXPECT_EQ(builds, 1u);
  EXPECT_TRUE(parse("<S>1,0</S><E>gif</E>"));
  EXPECT_TRUE(excluded("exe")) << "an older list version changes nothing";
  EXPECT_EQ(block_->u32BackupCacheVersion, 2u);
  EXPECT_TRUE(parse("<S>3,0</S><E>gif</E>"));
  EXPECT_FALSE(excluded("exe"));
  EXPECT_TRUE(excluded("gif"));
  EXPECT_TRUE(parse("<S>0,0</S><E>png</E>"));
  EXPECT_EQ(block_->u32ExclusionListVersion, 0u);
  EXPECT_EQ(block_->u32BackupCacheVersion, 0u);
  EXPECT_FALSE(excluded("gif"));
  EXPECT_FALSE(excluded("png"));
  EXPECT_TRUE(log.has("Clean file extension exclusion list successfully"));
}

// A U command purges its URL for the longest TTL the cache keeps; an empty U
// purges the whole cache only with purge version 0.
TEST_F(RsProtocol, PurgeCommands) {
  ASSERT_EQ(cacheRecord(kUrl), 1);
  ASSERT_EQ(outcome(kUrl), QX_UF_CACHE_OUTCOME_HIT);
  {
    LogCapture log;
    EXPECT_TRUE(parse("<S>1,3</S><U>0,3," + rs_oracle::base64Url(kUrl) + "</U><U>0,3,!!</U>"));
    EXPECT_EQ(outcome(kUrl), QX_UF_CACHE_OUTCOME_PURGED);
    EXPECT_TRUE(log.contains("ttl(2147483647)"));
    EXPECT_TRUE(log.has("Fail to execute the purge command -17 '0,3,!!'"));
  }
  const std::string other = "http://q.example/a.html";
  ASSERT_EQ(cacheRecord(other), 1);
  EXPECT_TRUE(parse("<S>1,1</S><U></U>"));
  EXPECT_EQ(outcome(other), QX_UF_CACHE_OUTCOME_HIT);
  QX_UF_CACHE_INFO info{};
  ASSERT_EQ(qx_uf_getCacheInfo(cache_, &info), 1);
  EXPECT_EQ(info.u32PurgeVersion, 3u);
  EXPECT_TRUE(parse("<U></U><S>1,0</S>"));
  EXPECT_EQ(outcome(other), QX_UF_CACHE_OUTCOME_MISS);
  EXPECT_EQ(outcome(kUrl), QX_UF_CACHE_OUTCOME_MISS);
  ASSERT_EQ(qx_uf_getCacheInfo(cache_, &info), 1);
  EXPECT_EQ(info.u32PurgeVersion, 0u);
  // No cache: the commands are logged and skipped.
  block_->pCache = nullptr;
  EXPECT_TRUE(parse("<S>1,0</S><U>0,3," + rs_oracle::base64Url(kUrl) + "</U><U></U>"));
  block_->pCache = cache_;
}

}  // namespace
