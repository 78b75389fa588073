// The rating-service connection against the fake rating service on
// loopback: the requests it sends (paths, X-QX-UF-INFO, Cache-Control), the
// old-server switch, the retry through the backup server, the transport's
// resend on a dropped kept-alive connection and HTTPS verification. The fake
// deciphers every request itself; the compressed referer is inflated here
// with zlib and OpenSSL's Base64.
#include "qxufeng/qxuf_rs_connection.h"

#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <zlib.h>

#include <cstring>
#include <ctime>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "qxufeng/qxuf_ctx2.h"
#include "qxufeng/qxuf_rs_info_header.h"
#include "qxufeng/service/qxuf_rs_request.h"
#include "qxufeng/service/qxuf_rs_result.h"
#include "support/ctx2_fixture.h"
#include "support/fake_name_service.h"
#include "support/log_capture.h"
#include "support/rating_fake.h"

namespace {

using qxuf_test::FakeAnswer;
using qxuf_test::FakeRequest;
using qxuf_test::RatingFake;

const char kBody[] = "<Result><Code>0</Code><DomC>1A27</DomC><Score>42</Score></Result>";
const char kGuid[] = "0123abcd-0000-1111-2222-333344445555";
const char kPGuid[] = "fedc4321-9999-8888-7777-666655554444";

// Both helpers set just the fields they name and leave the rest of FakeAnswer at its defaults. A
// status answer carries the body "no", which holds no rating, so a score of 42 in a result has to
// come from a rating() answer.
FakeAnswer rating() { return FakeAnswer{.body = kBody}; }
FakeAnswer status(int code) { return FakeAnswer{.status = code, .body = "no"}; }

// A fresh script of `answers` (setAnswers keeps the rest of the last one).
qxuf_test::FakeScript script(std::vector<FakeAnswer> answers) {
  qxuf_test::FakeScript made;
  made.answers = std::move(answers);
  return made;
}

// Inflates the engine's Base64 text ('-' and '_') of a zlib stream.
std::string inflateBase64(std::string text) {
  // The engine's two substitute characters are turned back first, because EVP_DecodeBlock knows
  // just the standard Base64 alphabet.
  for (char& c : text) c = c == '-' ? '+' : c == '_' ? '/' : c;
  std::string bytes(text.size(), '\0');
  const int length = EVP_DecodeBlock(reinterpret_cast<unsigned char*>(&bytes[0]),
                                     reinterpret_cast<const unsigned char*>(text.data()), int(text.size()));
  if (length < 0) return "<bad base64>";
  // EVP_DecodeBlock counts the bytes that padding stands for. For "QUJDRA==" it returns 6; two '='
  // signs are taken off and the 4 bytes "ABCD" remain.
  const size_t pads = text.size() - (text.find_last_not_of('=') + 1);
  bytes.resize(size_t(length) - pads);
  // This is the ceiling for the inflated text. plainLength goes in as the room available and comes
  // back as the bytes written; a longer text makes uncompress fail and ends as "<bad zlib>".
  std::string plain(65536, '\0');
  uLongf plainLength = plain.size();
  if (uncompress(reinterpret_cast<Bytef*>(&plain[0]), &plainLength, reinterpret_cast<const Bytef*>(bytes.data()),
                 uLong(bytes.size())) != Z_OK) {
    return "<bad zlib>";
  }
  plain.resize(plainLength);
  return plain;
}

class RsConnection : public qxuf_test::Ctx2Fixture {
 protected:
  // A fatal assertion in the base SetUp leaves just that function, so HasFatalFailure has to be
  // asked before container_ and ctx_ are used. After this, each test starts with the primary fake
  // as its server, plain HTTP and keep-alive off; the tests that need a kept connection turn it on
  // themselves.
  void SetUp() override {
    Ctx2Fixture::SetUp();
    if (HasFatalFailure()) return;
    ASSERT_NE(primary_.start(), 0) << primary_.failure();
    setServer(QX_UF_OPTION_RS_INFO, "127.0.0.1", primary_.port());
    options()->i32TransmitTimeout = 5;
    options()->i32ConnectTimeout = 5;
    options()->bKeepAlive = 0;
    protocol(QX_UF_RATING_PROTOCOL_HTTP);
  }

  // Callers pass short literals, since strcpy checks no bounds and host must fit szHost with its
  // terminator. A failed assertion here returns from this helper alone and the calling test runs
  // on.
  void setServer(uint32_t id, const char* host, uint16_t port) {
    QX_UF_SERVER_INFO server{};
    server.u16Port = port;
    std::strcpy(server.szHost, host);
    std::strcpy(server.szApiPrefix, "/api");
    ASSERT_EQ(QX_UF_setContainerOpt(container_, int32_t(id), &server, sizeof server), 1);
  }
  // The backup is started on request, so a test that does not call this has no backup server set
  // by the fixture.
  void startBackup() {
    ASSERT_NE(backup_.start(), 0) << backup_.failure();
    setServer(QX_UF_OPTION_BACKUP_RS_INFO, "127.0.0.1", backup_.port());
  }
  // The protocol bits belong to the context, whereas the T or PQRS choice and the retry flag sit
  // in the container's options. Another context therefore needs its bits set separately.
  void protocol(uint32_t bits) { ctx_->words.u32RatingProtocol = bits; }

  // This calls _sendHttpRequest directly and so passes by the protocol choice that
  // qx_uf_lookupRemote makes. The literal lengths have to match their texts: "/index.html" is 11
  // bytes.
  int32_t rate(uint32_t kind = QX_UF_RS_QUERY_ORDINARY, const char* domain = "www.example.com") {
    return _sendHttpRequest(ctx_, 2, 1, domain, uint32_t(std::strlen(domain)), 80, "/index.html", 11, "192.0.2.7",
                            kind);
  }
  // The count covers everything the fake has recorded since it started, not the requests of the
  // last rating. The wait lets late arrivals in, then the exact comparison catches a surplus
  // request. Since the checks here are not fatal, callers must test the size or use at() before
  // they index.
  std::vector<FakeRequest> requests(RatingFake& fake, size_t count) {
    EXPECT_TRUE(fake.waitRequests(count));
    std::vector<FakeRequest> all = fake.requests();
    EXPECT_EQ(all.size(), count);
    return all;
  }
  // The length is passed explicitly, so a text with a zero byte inside reaches the context whole,
  // and an empty text still counts as set.
  void setText(int32_t id, const std::string& text) {
    ASSERT_EQ(QX_UF_setOptionCtx2(ctx_, id, text.data(), uint32_t(text.size())), 1);
  }

  RatingFake primary_;
  RatingFake backup_;
};

TEST_F(RsConnection, RatesOverTAndPqrsWithTheRequestFieldsTheFakeDecodes) {
  ASSERT_TRUE(primary_.setAnswers({rating(), rating(), rating(), rating()}));
  const uint32_t kinds[] = {QX_UF_RS_QUERY_ORDINARY, QX_UF_RS_QUERY_AFTER_PURGE, QX_UF_RS_QUERY_HEART_BEAT};
  for (uint32_t kind : kinds) {
    // The score is cleared before each rating, so that 42 can only have come from the answer to
    // this request.
    ctx_->result.u8Score = 0;
    EXPECT_EQ(rate(kind), 1);
    EXPECT_EQ(ctx_->result.u8Score, 42);
  }
  options()->bTProtocol = 0;
  // bTProtocol at 0 is not enough to stay on PQRS, because a retry time that has passed brings T
  // back. INT64_MAX keeps that time ahead for the whole test.
  options()->i64TProtocolRetryTime = INT64_MAX;
  ctx_->result.u8Score = 0;
  // The kind is again a heart beat, but over PQRS. With the third request it shows that
  // Cache-Control depends on the protocol as well as on the kind.
  EXPECT_EQ(rate(QX_UF_RS_QUERY_HEART_BEAT), 1);
  EXPECT_EQ(ctx_->result.u8Score, 42);

  const std::vector<FakeRequest> seen = requests(primary_, 4);
  ASSERT_EQ(seen.size(), 4u);
  for (size_t index = 0; index < seen.size(); ++index) {
    const FakeRequest& request = seen[index];
    SCOPED_TRACE(index);
    EXPECT_EQ(request.error, "");
    EXPECT_EQ(request.prefix, "/api");
    EXPECT_EQ(request.field("domain"), "www.example.com");
    EXPECT_EQ(request.protocol, index < 3 ? "T" : "PQRS");
    // Only a T heart beat asks the caches on the way not to answer.
    EXPECT_EQ(request.header("Cache-Control"), index == 2 ? "no-cache" : "");
    // The two request forms carry different fields: mode and method are checked for T, the address
    // for PQRS. The path is expected in both.
    if (index < 3) {
      EXPECT_EQ(request.field("mode"), std::to_string(kinds[index]));
      EXPECT_EQ(request.field("method"), "2");
      EXPECT_EQ(request.field("path"), "/index.html");
    } else {
      EXPECT_EQ(request.field("address"), "192.0.2.7");
      EXPECT_EQ(request.field("path"), "/index.html");
    }
  }
}

TEST_F(RsConnection, PqrsPathCarriesTheLetterOfTheRatingType) {
  options()->bTProtocol = 0;
  options()->i64TProtocolRetryTime = INT64_MAX;
  // The two bits count up from P: LETTER_2 adds one step and LETTER_1 adds two. With both set that
  // is three steps, P to S.
  const struct {
    uint32_t bits;
    const char* letter;
  } cases[] = {{0, "P"}, {QX_UF_RATING_TYPE_LETTER_2, "Q"}, {QX_UF_RATING_TYPE_LETTER_1, "R"},
               {QX_UF_RATING_TYPE_LETTER_1 | QX_UF_RATING_TYPE_LETTER_2, "S"}};
  ASSERT_TRUE(primary_.setAnswers({rating(), rating(), rating(), rating()}));
  for (const auto& c : cases) {
    ctx_->u32RatingTypeOverride = QX_UF_RATING_TYPE_CLOUD | c.bits;
    EXPECT_EQ(rate(), 1) << c.letter;
  }
  const std::vector<FakeRequest> seen = requests(primary_, 4);
  ASSERT_EQ(seen.size(), 4u);
  for (size_t index = 0; index < seen.size(); ++index) {
    EXPECT_EQ(seen[index].protocol, "PQRS");
    EXPECT_EQ(seen[index].letter, cases[index].letter);
    EXPECT_EQ(seen[index].label, "T");
    EXPECT_EQ(seen[index].error, "");
  }
}

TEST_F(RsConnection, RatesThroughTheIpv6Listener) {
  // A machine without an IPv6 loopback skips the test, as the listener it needs cannot exist
  // there.
  if (!primary_.hasIpv6()) GTEST_SKIP() << "loopback has no IPv6 here";
  setServer(QX_UF_OPTION_RS_INFO, "::1", primary_.port("::1"));
  ASSERT_TRUE(primary_.setAnswers({rating()}));
  EXPECT_EQ(rate(), 1);
  EXPECT_EQ(ctx_->result.u8Score, 42);
  const FakeRequest request = requests(primary_, 1).at(0);
  // The fake reports the bare address, while the Host header must put it in brackets; otherwise
  // the colons of the address could not be told from the one before the port.
  EXPECT_EQ(request.host, "::1");
  EXPECT_EQ(request.header("Host"), "[::1]:" + std::to_string(primary_.port("::1")));
}

// The keys of the header's pairs, in order.
std::vector<std::string> keysOf(const FakeRequest& request) {
  std::vector<std::string> keys;
  for (const auto& pair : request.info.pairs) keys.push_back(pair.first);
  return keys;
}

TEST_F(RsConnection, InfoHeaderCarriesTheEntriesInOrderWithFallbacksAndEmptySlots) {
  ASSERT_EQ(QX_UF_setContainerOpt(container_, QX_UF_OPTION_JVQ_GUID, kGuid, 36), 1);
  ASSERT_EQ(QX_UF_setContainerOpt(container_, QX_UF_OPTION_JVQ_PGUID, kPGuid, 36), 1);
  // The host's bytes as given, line breaks and control bytes among them.
  const std::string agent("Agent\r\nX:\x01\xff\0z", 13);
  const std::string sha1 = "0123456789abcdef0123456789abcdef01234567";
  // The agent is 13 bytes long, with a zero byte as its twelfth. It was built with an explicit
  // length because a string made from the literal alone would end at that byte.
  setText(QX_UF_CTX2_OPT_USER_AGENT, agent);
  setText(QX_UF_CTX2_OPT_IMAGE_SHA1, sha1);
  setText(QX_UF_CTX2_OPT_PRIVATE_IP, "10.1.2.3");
  // The container has both GUIDs, the context just this one. The first pair thus shows the
  // context's value winning over the container's, and the second shows the fall back to the
  // container.
  const std::string own = "aaaaaaaa-bbbb-cccc-dddd-eeeeeeeeeeee";
  setText(QX_UF_CTX2_OPT_GUID, own);
  char key[] = "Host-Key";
  char value[] = "v a/l";
  const QX_UF_EXTRA_HEADER extra{1, key, value};
  ASSERT_EQ(QX_UF_setExtraHeaderCtx2(ctx_, &extra), 1);
  // The names are given in lower case and come out as "_QXUF_ENC_FIRST" and "_QXUF_ENC_SECOND", in
  // the order they were set.
  ASSERT_EQ(QX_UF_setEncryptedHeaderCtx2(ctx_, "column", "first", "one"), 1);
  ASSERT_EQ(QX_UF_setEncryptedHeaderCtx2(ctx_, "column", "second", "two"), 1);
  ASSERT_TRUE(primary_.setAnswers({rating(), rating()}));
  ASSERT_EQ(rate(), 1);

  FakeRequest request = requests(primary_, 1).at(0);
  ASSERT_TRUE(request.info.present);
  EXPECT_EQ(request.info.error, "");
  const std::vector<std::string> expected = {"_QXUF_JVQID",      "_QXUF_JVQPID",     "_QXUF_USER_AGENT",
                                             "_QXUF_IMAGE_SHA1", "_QXUF_PRIVATE_IP", "Host-Key",
                                             "_QXUF_ENC_FIRST",  "_QXUF_ENC_SECOND"};
  EXPECT_EQ(keysOf(request), expected);
  ASSERT_EQ(request.info.pairs.size(), expected.size());
  EXPECT_EQ(request.info.pairs[0].second, own);     // the context's GUID first
  EXPECT_EQ(request.info.pairs[1].second, kPGuid);  // else the container's
  EXPECT_EQ(request.info.pairs[2].second, agent);
  EXPECT_EQ(request.info.pairs[3].second, sha1);
  EXPECT_EQ(request.info.pairs[4].second, "10.1.2.3");
  EXPECT_EQ(request.info.pairs[5].second, "v a/l");
  // Values keep only letters and digits on the wire; keys also '-' and '_'.
  EXPECT_EQ(request.info.rawPairs[5].first, "Host-Key");
  // The space becomes %20 and the slash %2F, while info.pairs holds the same value decoded.
  // Comparing both forms tells a wrong escape from a wrong value.
  EXPECT_EQ(request.info.rawPairs[5].second, "v%20a%2Fl");
  EXPECT_EQ(request.info.rawPairs[4].second, "10%2E1%2E2%2E3");
  EXPECT_EQ(request.info.rawPairs[2].second, "Agent%0D%0AX%3A%01%FF%00z");
  for (const auto& pair : request.info.rawPairs) {
    EXPECT_EQ(pair.second.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789%"),
              std::string::npos)
        << pair.first;
  }

  // A user agent and a referer the host set empty go as keys without values.
  setText(QX_UF_CTX2_OPT_USER_AGENT, "");
  // An empty setting differs from none at all: the first request had no referer key, this one has
  // it between the user agent and the image hash. At zero bytes the referer is below the
  // compression limit, hence the RAW key.
  setText(QX_UF_CTX2_OPT_REFERER, "");
  ASSERT_EQ(rate(), 1);
  request = requests(primary_, 2).at(1);
  const std::vector<std::string> emptied = {"_QXUF_JVQID",       "_QXUF_JVQPID",     "_QXUF_USER_AGENT",
                                            "_QXUF_REFERER_RAW", "_QXUF_IMAGE_SHA1", "_QXUF_PRIVATE_IP",
                                            "Host-Key",          "_QXUF_ENC_FIRST",  "_QXUF_ENC_SECOND"};
  EXPECT_EQ(keysOf(request), emptied);
  ASSERT_EQ(request.info.pairs.size(), emptied.size());
  EXPECT_EQ(request.info.pairs[2].second, "");
  EXPECT_EQ(request.info.pairs[3].second, "");
}

// The container's pairs (option 18) open the header; a forwarded request's
// pairs close it, and go only with a header the entries made.
TEST_F(RsConnection, ContainerPairsComeFirstAndForwardedPairsLast) {
  char key[] = "Site";
  char value[] = "s1";
  const QX_UF_EXTRA_HEADER pair{QX_UF_EXTRA_HEADER_SET_APPEND_PAIR, key, value};
  ASSERT_EQ(QX_UF_setContainerOpt(container_, QX_UF_OPTION_EXTRA_HEADER, &pair, sizeof pair), 1);
  // The forwarded text is a ready list of key=value pairs that are already escaped. It has to be
  // passed on as it stands: "f%2E1" decodes to "f.1", but escaped a second time it would decode to
  // "f%2E1".
  ctx_->pszForwardedExtraHeader = "Fwd=f%2E1,Other=2";
  ASSERT_TRUE(primary_.setAnswers({rating(), rating()}));
  ASSERT_EQ(rate(), 1);  // no entry of the context: the container's line alone
  setText(QX_UF_CTX2_OPT_PRIVATE_IP, "10.0.0.9");
  ASSERT_EQ(rate(), 1);
  const std::vector<FakeRequest> seen = requests(primary_, 2);
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_EQ(keysOf(seen[0]), std::vector<std::string>({"Site"}));
  EXPECT_EQ(keysOf(seen[1]), std::vector<std::string>({"Site", "_QXUF_PRIVATE_IP", "Fwd", "Other"}));
  ASSERT_EQ(seen[1].info.pairs.size(), 4u);
  EXPECT_EQ(seen[1].info.pairs[2].second, "f.1");
  // The context was lent a string literal, so the pointer is taken back before the fixture tears
  // the context down.
  ctx_->pszForwardedExtraHeader = nullptr;
}

// An entry that does not fit is left out and the header goes with the rest:
// a referer that compresses to more than the answer buffer holds, and an
// encrypted header behind one that filled the plain text.
TEST_F(RsConnection, HeaderGoesWithTheEntriesThatFit) {
  // The fixed seed yields the same referer on each run, so its compressed size does not change
  // from run to run.
  std::mt19937 random(7);
  // The 17-byte start is followed by 2301 characters drawn from 94 values, about 6.55 bits each.
  // Deflate can hardly get below some 1890 bytes, and Base64 brings that to about 2500, more than
  // the text began with.
  std::string referer = "http://r.example/";
  while (referer.size() < 2318) referer += char(33 + random() % 94);  // printable, barely compressible
  setText(QX_UF_CTX2_OPT_REFERER, referer);
  setText(QX_UF_CTX2_OPT_PRIVATE_IP, "10.0.0.9");
  // The first large value fits, the second finds too little room left, and the one-byte value
  // after it fits again. That order shows that a failed entry does not end the writing of the
  // later ones.
  ASSERT_EQ(QX_UF_setEncryptedHeaderCtx2(ctx_, "column", "big", std::string(2000, 'v').c_str()), 1);
  ASSERT_EQ(QX_UF_setEncryptedHeaderCtx2(ctx_, "column", "late", std::string(2000, 'w').c_str()), 1);
  ASSERT_EQ(QX_UF_setEncryptedHeaderCtx2(ctx_, "column", "small", "x"), 1);
  ASSERT_TRUE(primary_.setAnswers({rating()}));
  LogCapture log;
  ASSERT_EQ(rate(), 1);
  const FakeRequest request = requests(primary_, 1).at(0);
  EXPECT_EQ(request.info.error, "");
  EXPECT_EQ(keysOf(request), std::vector<std::string>({"_QXUF_PRIVATE_IP", "_QXUF_ENC_BIG", "_QXUF_ENC_SMALL"}));
  EXPECT_TRUE(log.has("Give up to carrying compressed referer."));
  EXPECT_TRUE(log.has("Fail to format extra header! ErrorCode: -11!"));
  EXPECT_TRUE(log.has("Disable function of carrying Context Extra Header[8]."));
  EXPECT_LE(request.info.plaintext.size(), size_t(QX_UF_EXTRA_HEADER_SIZE + 7));
}

TEST_F(RsConnection, RefererOf299BytesGoesRawAndOf300Compressed) {
  ASSERT_TRUE(primary_.setAnswers({rating(), rating()}));
  // The two lengths sit on either side of the limit: 299 is the longest referer sent raw and 300
  // the shortest one compressed.
  for (size_t length : {size_t(299), size_t(300)}) {
    SCOPED_TRACE(length);
    // The letters added below follow the position, starting with 'r' because 17 % 26 is 17. Such
    // repeating text compresses well, so the 300-byte referer fits where the random one of the
    // test before did not.
    std::string referer = "http://r.example/";
    while (referer.size() < length) referer += char('a' + referer.size() % 26);
    setText(QX_UF_CTX2_OPT_REFERER, referer);
    ASSERT_EQ(rate(), 1);
    // The fake's record grows from round to round, so the expected count is 1 and then 2, and the
    // last entry is the request of this round.
    const std::vector<FakeRequest> seen = requests(primary_, length == 299 ? 1 : 2);
    ASSERT_FALSE(seen.empty());
    const FakeRequest& request = seen.back();
    ASSERT_EQ(request.info.pairs.size(), 1u);
    if (length == 299) {
      EXPECT_EQ(request.info.pairs[0].first, "_QXUF_REFERER_RAW");
      EXPECT_EQ(request.info.pairs[0].second, referer);
    } else {
      EXPECT_EQ(request.info.pairs[0].first, "_QXUF_REFERER_Z");
      EXPECT_EQ(inflateBase64(request.info.pairs[0].second), referer);
    }
  }
}

TEST_F(RsConnection, OldServerSwitchesToPqrsWithoutUsingUpTheRetry) {
  startBackup();
  options()->bRetry = 1;
  // A 400 alone does not cause the switch; the answer must also name the old server.
  // StatusAnswersAndTheRetryThroughTheBackup sends a 400 without that name and stays on T.
  FakeAnswer old = status(400);
  old.server = qxuf_test::kOldRatingServer;
  // The answers are used up in order: the 400 meets the T request, the 503 the PQRS request that
  // follows at once, and the rating is left for the second call of rate().
  ASSERT_TRUE(primary_.setAnswers({old, status(503), rating()}));
  ASSERT_EQ(backup_.setAnswers({status(503)}), true);
  // 400 from the old server: PQRS at once; 503: the retry to the backup.
  LogCapture log;
  // The clock is read before and after the rating because the switch stores a time 2100 seconds
  // ahead. Its exact second is unknown, but it must lie between the two readings plus 2100.
  const int64_t before = int64_t(std::time(nullptr));
  // An HTTP status comes back as the negative of 2000 plus the status, so 503 gives -2503. Here it
  // is the backup's 503, the last of three requests.
  EXPECT_EQ(rate(), -2503);
  const int64_t after = int64_t(std::time(nullptr));
  EXPECT_TRUE(log.has("Obsolete server detected! Try old protocol."));
  EXPECT_TRUE(log.has("Fail to get data from RS, Retry in-the-cloud query through backup RS! ErrorCode=-2503, "));
  EXPECT_TRUE(log.has("Fail to get data from RS! ErrorCode=-2503"));
  const std::vector<FakeRequest> seen = requests(primary_, 2);
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_EQ(seen[0].protocol, "T");
  EXPECT_EQ(seen[1].protocol, "PQRS");
  EXPECT_EQ(requests(backup_, 1).at(0).protocol, "PQRS");
  EXPECT_EQ(options()->bTProtocol, 0);
  EXPECT_GE(options()->i64TProtocolRetryTime, before + 2100);
  EXPECT_LE(options()->i64TProtocolRetryTime, after + 2100);
  // The next rating keeps PQRS while the time runs.
  EXPECT_EQ(rate(), 1);
  EXPECT_EQ(requests(primary_, 3).at(2).protocol, "PQRS");
  // Once it has run out, T again.
  options()->i64TProtocolRetryTime = 1;
  ASSERT_TRUE(primary_.setAnswers({rating()}));
  EXPECT_EQ(rate(), 1);
  EXPECT_EQ(requests(primary_, 4).at(3).protocol, "T");
  EXPECT_EQ(options()->bTProtocol, 1);
}

TEST_F(RsConnection, StatusAnswersAndTheRetryThroughTheBackup) {
  startBackup();
  struct Case {
    int status;
    bool retry;
    int32_t result;
    size_t backupRequests;
  };
  // With the retry on, 408, 500, 503 and 505 go on to the backup and end with its rating, while
  // 400, 404 and 506 are final. The last row repeats 503 with the retry off: no backup request,
  // and -2503 comes through.
  const Case cases[] = {
      {400, true, -2400, 0}, {404, true, -2404, 0}, {503, true, 1, 1}, {408, true, 1, 1},
      {500, true, 1, 1},     {505, true, 1, 1},     {506, true, -2506, 0}, {503, false, -2503, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.status) + (c.retry ? " retry" : ""));
    options()->bRetry = c.retry ? 1 : 0;
    const size_t primaryBefore = primary_.requests().size();
    const size_t backupBefore = backup_.requests().size();
    // Both scripts are made anew in each case, because a backup that was not asked still has its
    // rating unused.
    ASSERT_TRUE(primary_.setScript(script({status(c.status)})));
    ASSERT_TRUE(backup_.setScript(script({rating()})));
    EXPECT_EQ(rate(), c.result);
    // The fake's record grows across the cases.
    EXPECT_EQ(requests(primary_, primaryBefore + 1).size(), primaryBefore + 1);
    EXPECT_EQ(requests(backup_, backupBefore + c.backupRequests).size(), backupBefore + c.backupRequests);
    // None of these statuses may move the container off T, not even the 400, as the answers do not
    // name the old server.
    EXPECT_EQ(options()->bTProtocol, 1);
  }
}

TEST_F(RsConnection, SilenceTimesOutAndOneFurtherAttemptGoesToTheBackup) {
  startBackup();
  options()->bRetry = 1;
  options()->i32TransmitTimeout = 1;
  const FakeAnswer silence{.action = FakeAnswer::Action::kSilence};
  ASSERT_TRUE(primary_.setAnswers({silence}));
  ASSERT_TRUE(backup_.setAnswers({silence}));
  // Both servers take the request and stay silent. The rating ends with the timeout code after one
  // attempt at each, and the two counts below rule out a third.
  EXPECT_EQ(rate(), -727);
  EXPECT_EQ(requests(primary_, 1).size(), 1u);
  EXPECT_EQ(requests(backup_, 1).size(), 1u);

  ASSERT_TRUE(primary_.setScript(script({silence})));
  ASSERT_TRUE(backup_.setScript(script({rating()})));
  EXPECT_EQ(rate(), 1);
  EXPECT_EQ(ctx_->result.u8Score, 42);
  EXPECT_EQ(requests(primary_, 2).size(), 2u);
  EXPECT_EQ(requests(backup_, 2).size(), 2u);
}

TEST_F(RsConnection, DroppedKeptAliveConnectionIsResentOnceByTheTransport) {
  options()->bKeepAlive = 1;
  FakeAnswer kept = rating();
  kept.connection = "keep-alive";
  FakeAnswer drop{.action = FakeAnswer::Action::kDrop};
  // The second answer drops the connection after the request has come in. No backup is started, so
  // the third request at the primary is the resend on a new connection.
  ASSERT_TRUE(primary_.setAnswers({kept, drop, rating()}));
  ASSERT_EQ(rate(), 1);
  ASSERT_EQ(rate(), 1);
  EXPECT_EQ(ctx_->result.u8Score, 42);
  const std::vector<FakeRequest> seen = requests(primary_, 3);
  ASSERT_EQ(seen.size(), 3u);
  // Three requests over two connections: the first two share the kept one, and the resend must not
  // reuse the one that was dropped.
  EXPECT_EQ(primary_.connections(), 2);
  EXPECT_EQ(seen[1].connection, seen[0].connection);
  EXPECT_NE(seen[2].connection, seen[1].connection);
}

// A context without a connection of its own rates through its spare one,
// set up for the request and closed after it, even under keep-alive.
TEST_F(RsConnection, TemporaryContextUsesItsSpareConnectionOncePerRequest) {
  options()->bKeepAlive = 1;
  QX_UF_CTX2* temporary = nullptr;
  ASSERT_EQ(qx_uf_initCtx2(container_, 1, &temporary), 1);
  ASSERT_EQ(temporary->pHttpHandle, nullptr);
  temporary->words.u32RatingProtocol = QX_UF_RATING_PROTOCOL_HTTP;
  FakeAnswer kept = rating();
  kept.connection = "keep-alive";
  // The server offers to keep the connection both times, so the closing checked below is the
  // client's own doing.
  ASSERT_TRUE(primary_.setAnswers({kept, kept}));
  for (int round = 0; round < 2; ++round) {
    // The call is written out because rate() works on the fixture's ctx_, which is not the context
    // under test.
    EXPECT_EQ(_sendHttpRequest(temporary, 2, 1, "www.example.com", 15, 80, "/", 1, nullptr, QX_UF_RS_QUERY_ORDINARY),
              1);
    EXPECT_EQ(temporary->result.u8Score, 42);
    EXPECT_EQ(temporary->spare.httpHandle.hSocketHandle, nullptr);
    EXPECT_EQ(qx_uf_ctx2Connection(temporary), nullptr);
  }
  EXPECT_EQ(requests(primary_, 2).size(), 2u);
  EXPECT_TRUE(primary_.waitConnections(2));
  EXPECT_EQ(primary_.connections(), 2);
  qx_uf_uninitCtx2(&temporary);
}

TEST_F(RsConnection, UnresolvedNameIsRetriedOnlyUnderResolverFlagOne) {
  // No name is added, so the lookup of "rs.missing.test" fails inside the fake service and does
  // not depend on the machine's network.
  qxuf_test::FakeNameService names;
  startBackup();
  setServer(QX_UF_OPTION_RS_INFO, "rs.missing.test", 80);
  options()->bRetry = 1;
  // Flag 1 comes last on purpose. The backup's record is not cleared between rounds, so the first
  // two can expect 0 requests and the last exactly 1.
  for (uint8_t flag : {uint8_t(0), uint8_t(2), uint8_t(1)}) {
    SCOPED_TRACE(int(flag));
    options()->u8ResolverFlag = flag;
    ASSERT_TRUE(backup_.setScript(script({rating()})));
    EXPECT_EQ(rate(), flag == 1 ? 1 : -723);
    EXPECT_EQ(backup_.requests().size(), flag == 1 ? 1u : 0u);
  }
}

TEST_F(RsConnection, RefusalsBeforeAnyRequest) {
  struct Case {
    const char* domain;
    bool excluded;
  };
  // The settings file's three domains (provider-dev.example,
  // update-dev.example, partner-dev.test) and their subdomains.
  const Case cases[] = {{"provider-dev.example", true},  {"WWW.Provider-Dev.EXAMPLE", true},
                        {"a.update-dev.example", true},  {"x.partner-dev.test", true},
                        {"notprovider-dev.example", false}, {"provider-dev.example.test", false},
                        {"rovider-dev.example", false},  {"partner-dev.tes", false}};
  // The match ignores case and takes the domain itself or a name that ends in a dot and the
  // domain. "notprovider-dev.example" fails for want of that dot, "provider-dev.example.test"
  // because the domain is not at its end, and the last two because a letter is missing.
  for (const Case& c : cases) {
    EXPECT_EQ(_filterDomain(c.domain, uint32_t(std::strlen(c.domain))), c.excluded) << c.domain;
  }
  ctx_->result.u8Score = 0;
  LogCapture log;
  EXPECT_EQ(rate(QX_UF_RS_QUERY_ORDINARY, "www.provider-dev.example"), -310);
  // The refusal still writes a score: 81 replaces the 0 set above although no server was asked. A
  // caller thus finds a result beside the negative code.
  EXPECT_EQ(ctx_->result.u8Score, 81);
  EXPECT_TRUE(log.has("Target Domain 'www.provider-dev.example' matches exclusive list 'provider-dev.example'"));
  EXPECT_TRUE(log.has("Detect a exclusive list domain. Ignore scanning this URL."));
  // An empty host name turns the rating server off. It stays off to the end of the test, so the
  // calls below must be decided by their arguments and the protocol bits alone.
  options()->ratingServer.szHost[0] = '\0';
  EXPECT_EQ(rate(), -205);
  EXPECT_TRUE(log.has("RS Info is disable. Skip in-the-cloud query."));
  EXPECT_EQ(qx_uf_lookupRemote(nullptr, 1, 1, "a", 1, 80, "/", 1, nullptr, nullptr, 1), -1);
  // With no protocol bit set the lookup succeeds without asking anyone. With the DNS bit alone it
  // has no other road to fall back on and returns -12.
  protocol(0);
  EXPECT_EQ(qx_uf_lookupRemote(ctx_, 1, 1, "a.test", 6, 80, "/", 1, nullptr, nullptr, 1), 1);
  protocol(QX_UF_RATING_PROTOCOL_DNS);
  EXPECT_EQ(qx_uf_lookupRemote(ctx_, 1, 1, "a.test", 6, 80, "/", 1, nullptr, nullptr, 1), -12);
  EXPECT_EQ(primary_.requests().size(), 0u);
}

TEST_F(RsConnection, DnsThenHttpAsksTheServerWhileTheDnsRoadIsMissing) {
  ASSERT_TRUE(primary_.setAnswers({rating()}));
  // DNS alone gives -12 in the test before. With the HTTP bit beside it the lookup goes on to the
  // server and succeeds, with one plain HTTP request.
  protocol(QX_UF_RATING_PROTOCOL_DNS_HTTP);
  EXPECT_EQ(qx_uf_lookupRemote(ctx_, 1, 1, "a.test", 6, 80, "/", 1, nullptr, nullptr, 1), 1);
  EXPECT_EQ(requests(primary_, 1).at(0).scheme, "http");
}

// The answer text with every tag and command, the seed of the mutations.
const char kFullBody[] =
    "<Result><Code>1F</Code><DomC>1A27</DomC><DirC>0F10</DirC><CL>2</CL><MID>77</MID>"
    "<RegTime>1600000000</RegTime><PCode>3</PCode><RIP>2001:db8::1</RIP><DirL>5</DirL>"
    "<TTL>600</TTL><Score>90</Score><Factor>1:-2:3</Factor></Result><S>3,9</S><T>60</T>"
    "<U>www.example.com/a</U><E>exe,dll</E>";

// A mutation of `text`: bytes replaced, put in or taken out, with the tag
// bytes and digits that reach the reader's corners most often.
std::string mutate(std::string text, std::mt19937& random) {
  // The table holds a zero byte, so its length is taken with sizeof less one for the terminator;
  // strlen would stop before the last three characters.
  static const char kBytes[] = "<>/0123456789,:-ACDEFLMPRSTUVXa\x00\xff ";
  const int steps = 1 + int(random() % 6);
  // A cut at position 0 can leave the text empty. The loop must end then, because the next random
  // position is taken modulo the size.
  for (int step = 0; step < steps && !text.empty(); ++step) {
    const size_t at = random() % text.size();
    const char byte = kBytes[random() % (sizeof kBytes - 1)];
    switch (random() % 5) {
      case 0: text[at] = byte; break;
      case 1: text.insert(text.begin() + long(at), byte); break;
      case 2: text.erase(at, 1 + random() % 8); break;
      case 3: text.insert(at, text.substr(random() % text.size(), 1 + random() % 40)); break;
      default: text.resize(at); break;
    }
  }
  return text;
}

// The invariants of a result whatever the answer was.
void expectSaneResult(const QX_UF_CTX2* ctx2) {
  // The count is checked first, and the loop is bounded by the array size as well, so a count out
  // of range is reported without reading past the categories.
  const QX_UF_RATING_DATA_EX& result = ctx2->result;
  EXPECT_LE(result.u32CategoryCount, uint32_t(QX_UF_MAX_CATEGORIES));
  for (uint32_t index = 0; index < result.u32CategoryCount && index < QX_UF_MAX_CATEGORIES; ++index) {
    EXPECT_GE(result.au8Category[index], 1);
    EXPECT_LE(result.au8Category[index], 98);
  }
  EXPECT_LE(result.u32CredibilityLevel, 3u);
  EXPECT_TRUE(result.u8Score <= 100 || result.u8Score == 255) << int(result.u8Score);
  // The pointer must refer to the buffer inside this same result, not to a copy or to memory of an
  // earlier answer.
  EXPECT_EQ(result.pszRealIP, result.szRealIP);
  // The search stays within the array, so an address without its terminator is reported and not
  // run past. The assertion is fatal because the subtraction below needs a found end.
  const void* end = std::memchr(result.szRealIP, '\0', sizeof result.szRealIP);
  ASSERT_NE(end, nullptr);
  EXPECT_LE(static_cast<const char*>(end) - result.szRealIP, long(QX_UF_RS_REAL_IP_MAX));
  EXPECT_GE(ctx2->words.cascadeTtl.i8CascadeLevel, -1);
}

TEST_F(RsConnection, MutatedAnswersLeaveAResultInItsRanges) {
  // A fixed seed repeats the same mutations, so the index in a failure's trace leads back to the
  // same answer.
  std::mt19937 random(20261228);
  std::vector<FakeAnswer> answers;
  for (int round = 0; round < 160; ++round) {
    FakeAnswer answer{.body = mutate(kFullBody, random)};
    // Remainders 0 to 4 keep the plain mutation, 100 of the 160 answers; the other three get 20
    // each. The remainder also settles the protocol, since even indexes go out as T: cut and
    // unenciphered answers meet PQRS requests, those with bytes appended meet T.
    switch (round % 8) {
      case 5: answer.cut = 1 + random() % 12; break;       // the enciphered body cut short
      case 6: answer.append = mutate("0A/zz", random); break;  // bytes behind it
      case 7:                                                // no cipher at all
        answer.encoding = FakeAnswer::Encoding::kPlain;
        // The count before the slash is drawn from 0 to 63 without regard to the body, so it
        // mostly disagrees with the length that follows.
        answer.body = std::to_string(random() % 64) + "/" + mutate(kFullBody, random);
        break;
      default: break;
    }
    answers.push_back(answer);
  }
  ASSERT_TRUE(primary_.setAnswers(answers));
  int rated = 0;
  for (size_t index = 0; index < answers.size(); ++index) {
    SCOPED_TRACE(index);
    // Every other answer goes to a PQRS request.
    options()->bTProtocol = index % 2 == 0 ? 1 : 0;
    options()->i64TProtocolRetryTime = INT64_MAX;
    // Without the reset a refused answer would leave the values of the round before, and the range
    // checks would look at those.
    qx_uf_resetCtx2Result(ctx_);
    const int32_t result = rate();
    EXPECT_TRUE(result == 1 || result < 0) << result;
    rated += result == 1 ? 1 : 0;
    expectSaneResult(ctx_);
  }
  // The mutations leave most bodies decodable, so the reader ran on them.
  EXPECT_GT(rated, 40);
  // One request per rating keeps answer and index in step. A retry would use up the next answer
  // and shift all later rounds to the wrong protocol.
  EXPECT_EQ(requests(primary_, answers.size()).size(), answers.size());
}

// HTTPS to the fake with the test authority trusted; a certificate for
// another name is refused.
class RsConnectionTls : public RsConnection {
 protected:
  // The authority's certificate is handed over as text in memory, with its length and without the
  // terminator. The parameter points into that text, so the string has to live until the option
  // call returns. Peer and host verification are both turned on, since a valid chain says nothing
  // about the name.
  void trust() {
    std::ifstream file(authority_.caFile());
    std::stringstream pem;
    pem << file.rdbuf();
    const std::string text = pem.str();
    QX_UF_SSL_CERTIFICATE_PARAM param = {text.data(), int32_t(text.size()), QX_UF_SSL_CERTIFICATE_MEMORY};
    ASSERT_EQ(QX_UF_setContainerOpt(container_, QX_UF_CONTAINER_OPT_SSL_CERTIFICATE, &param, sizeof param), 1);
    const int32_t on = 1;
    ASSERT_EQ(QX_UF_setContainerOpt(container_, QX_UF_CONTAINER_OPT_SSL_VERIFY_PEER, &on, sizeof on), 1);
    ASSERT_EQ(QX_UF_setContainerOpt(container_, QX_UF_CONTAINER_OPT_SSL_VERIFY_HOST, &on, sizeof on), 1);
  }
  qxuf_test::TestCertificateAuthority authority_;
};

TEST_F(RsConnectionTls, VerifiesTheFakeAndRefusesAnotherName) {
  ASSERT_TRUE(authority_.ok()) << authority_.failure();
  trust();
  qxuf_test::FakeNameService names;
  // Both names lead to the same address and port, so the name in the certificate is all that sets
  // the two ratings apart.
  names.add("localhost", {"127.0.0.1"});
  names.add("rs.test", {"127.0.0.1"});
  // The fixture's primary fake was started without an authority, so the test runs its own, which
  // has a TLS port.
  RatingFake fake;
  ASSERT_NE(fake.start(&authority_, "DNS:localhost"), 0) << fake.failure();
  protocol(QX_UF_RATING_PROTOCOL_HTTPS);
  ASSERT_TRUE(fake.setAnswers({rating()}));
  setServer(QX_UF_OPTION_RS_INFO, "localhost", fake.tlsPort());
  EXPECT_EQ(rate(), 1);
  EXPECT_EQ(ctx_->result.u8Score, 42);
  EXPECT_EQ(requests(fake, 1).at(0).scheme, "https");
  // The certificate names localhost only.
  setServer(QX_UF_OPTION_RS_INFO, "rs.test", fake.tlsPort());
  EXPECT_EQ(rate(), -1162);
  // The refusal must come in the handshake: the fake sees a TLS error and its record stays at the
  // one request from "localhost", so nothing of the second rating was sent.
  EXPECT_TRUE(fake.waitTlsErrors(1));
  EXPECT_EQ(fake.requests().size(), 1u);
}

// DNS with HTTPS (6) means HTTPS alone; all three bits (7) ask over DNS
// first and, while it gives no answer, over HTTPS.
TEST_F(RsConnectionTls, DnsBitBesideHttpsKeepsTheRequestOnHttps) {
  ASSERT_TRUE(authority_.ok()) << authority_.failure();
  trust();
  RatingFake fake;
  // The server is set as an address this time, so the certificate has to carry that address and
  // not a DNS name.
  ASSERT_NE(fake.start(&authority_, "IP:127.0.0.1"), 0) << fake.failure();
  setServer(QX_UF_OPTION_RS_INFO, "127.0.0.1", fake.tlsPort());
  ASSERT_TRUE(fake.setAnswers({rating(), rating()}));
  for (uint32_t bits : {QX_UF_RATING_PROTOCOL_DNS | QX_UF_RATING_PROTOCOL_HTTPS, 7u}) {
    SCOPED_TRACE(bits);
    protocol(bits);
    // A new capture for each round keeps the lines of one round out of the next. The DNS message
    // must appear for 7 and be absent for 6, although both end in an HTTPS request and return 1.
    LogCapture log;
    EXPECT_EQ(qx_uf_lookupRemote(ctx_, 1, 1, "a.test", 6, 80, "/", 1, nullptr, nullptr, 1), 1);
    EXPECT_EQ(log.contains("not asked over DNS"), bits == 7u);
  }
  const std::vector<FakeRequest> seen = requests(fake, 2);
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_EQ(seen[0].scheme, "https");
  EXPECT_EQ(seen[1].scheme, "https");
}

}  // namespace
