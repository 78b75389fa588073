// The URL helpers beside the rating contexts: QX_UF_normalizeURL with its
// flag mapping and its code map, and QX_UF_packURLCtx2 packing a URL with the
// container's click-time settings (its MAC checked with OpenSSL's HMAC) and
// unpacking one, with the checks and code maps of both directions.
#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "qxuf.h"
#include "qxuf_format_keys.h"
#include "qxufeng/qxuf_engine.h"
#include "qxufurl/qxuf_url.h"
#include "qxufurl/qxuf_url_record.h"
#include "support/ctx2_fixture.h"
#include "support/log_capture.h"
#include "support/test_util.h"

namespace {

using qxuf_test::Ctx2Fixture;

class NormalizeUrl : public Ctx2Fixture {
 protected:
  int32_t normalize(int32_t type, const std::string& url, uint32_t flags) {
    std::memset(&parts_, 0x5A, sizeof parts_);
    return QX_UF_normalizeURL(type, url.data(), url.size(), flags, &parts_);
  }
  NormalizedUrlParts parts_;
};

// Each refusal of the normalizer, by the normalizer's own code (checked
// first on the normalizer itself) and the engine's code for it.
TEST_F(NormalizeUrl, CodeMap) {
  const struct {
    std::string url;
    uint32_t flags;      // the host's flags
    int32_t normalizer;  // what the normalizer answers (with the flags mapped)
    int32_t engine;
  } cases[] = {
      {"http://" + std::string(64, 'a') + ".com/", 0, -1011, -314},
      {"http://intranet/", 0x40, -1012, -311},
      {"http://10.0.0.1/", 0, -1013, -308},
      {"http://[::1/", 0, -1014, -315},
      {"http://example.com:0/a", 0x10000, -13, -316},
      {"http://example.com/" + std::string(3000, 'a'), 0, -12, -11},
      {"http://example.com:/", 0, -11, -1},
  };
  for (const auto& c : cases) {
    NormalizedUrlParts direct;
    qxuf_clearUrlRecord(&direct);
    const uint32_t options = c.flags == 0x10000 ? 0x1000 : c.flags;
    LogCapture log;
    EXPECT_EQ(processRawUrl(c.url.data(), c.url.size(), options, &direct), c.normalizer) << c.url;
    EXPECT_EQ(normalize(0, c.url, c.flags), c.engine) << c.url;
    EXPECT_TRUE(log.contains("Fail to normalize URL: (" + std::to_string(c.url.size()) + ") '")) << c.url;
    EXPECT_TRUE(log.contains("err=" + std::to_string(c.normalizer))) << c.url;
  }
}

TEST_F(NormalizeUrl, RefusalsBeforeNormalizing) {
  LogCapture log;
  EXPECT_EQ(normalize(2, "http://example.com/", 0), -1);
  EXPECT_TRUE(log.has("QX_UF_URL_DATA_URLINFO is not supported now."));
  EXPECT_EQ(normalize(3, "http://example.com/", 0), -302);
  EXPECT_EQ(normalize(-1, "http://example.com/", 0), -302);
  EXPECT_TRUE(log.has("Request Data type is unknown, please try to set other type."));
  EXPECT_EQ(QX_UF_normalizeURL(0, nullptr, 5, 0, &parts_), -1);
  EXPECT_EQ(QX_UF_normalizeURL(0, "abc", 0, 0, &parts_), -1);
  EXPECT_TRUE(log.has("ReqData is NULL or ReqDataLen is 0"));
  EXPECT_EQ(QX_UF_normalizeURL(0, "abc", 3, 0, nullptr), -1);
  // Any started engine will do; a stopped one will not.
  ASSERT_EQ(QX_UF_uninitCtx2(&ctx_), 1);
  ASSERT_EQ(QX_UF_uninitContainer(&container_), 1);
  ASSERT_EQ(QX_UF_uninitEngEx(), 1);
  EXPECT_EQ(normalize(0, "http://example.com/", 0), -106);
  EXPECT_TRUE(log.has("Error! Engine has not been initialized!"));
  QX_UF_INIT_EX init{};
  init.u32InitType = QX_UF_INIT_NONETWORK;
  ASSERT_EQ(QX_UF_initEngEx("id-one", "id-two", &init), 1);
  ASSERT_EQ(QX_UF_allocEnv(), 1);
  EXPECT_EQ(normalize(0, "http://example.com/", 0), 1);
  QX_UF_freeEnv();
  QX_UF_uninitEngEx();
}

// The result is the caller's own copy: text, lengths and every part pointer
// inside the caller's record.
TEST_F(NormalizeUrl, ResultPointsIntoTheCallersRecord) {
  ASSERT_EQ(normalize(0, "HTTP://WWW.Example.com:8080/Path/a?q=1", 0x3), 1);
  EXPECT_STREQ(parts_.szNormalizedURL, "www.example.com:8080/Path/a?q=1");
  EXPECT_EQ(parts_.ui64NormalizedURLLen, std::strlen(parts_.szNormalizedURL));
  const char* text = parts_.szNormalizedURL;
  EXPECT_EQ(parts_.pszHost, text);
  EXPECT_EQ(parts_.ui64HostLen, 15u);
  EXPECT_EQ(parts_.pszPort, text + 16);
  EXPECT_EQ(parts_.ui64PortLen, 4u);
  EXPECT_EQ(parts_.pszPath, text + 20);
  EXPECT_EQ(parts_.ui64PathLen, 7u);
  EXPECT_EQ(parts_.pszQuery, text + 27);
  EXPECT_EQ(parts_.ui64QueryLen, 4u);
  // The KVELP form: host, port, then '/' and the path.
  ASSERT_EQ(normalize(1, "example.com:81//x", 0), 1);
  EXPECT_STREQ(parts_.szNormalizedURL, "example.com:81/x");
}

// The host's 0x1000 keeps the fragment and its 0x10000 allows port 0 (the
// normalizer's bits the other way round); flags above 0x3FFFF are warned
// about and the rest applies.
TEST_F(NormalizeUrl, FlagsSwapTheFragmentAndZeroPortBits) {
  const std::string fragment = "http://example.com/a#frag";
  ASSERT_EQ(normalize(0, fragment, 0), 1);
  EXPECT_STREQ(parts_.szNormalizedURL, "example.com:80/a");
  ASSERT_EQ(normalize(0, fragment, 0x1000), 1);
  EXPECT_STREQ(parts_.szNormalizedURL, "example.com:80/a#frag");
  ASSERT_EQ(normalize(0, fragment, 0x10000), 1);
  EXPECT_STREQ(parts_.szNormalizedURL, "example.com:80/a") << "0x10000 is not the fragment";
  const std::string zeroPort = "http://example.com:0/";
  EXPECT_EQ(normalize(0, zeroPort, 0), -315);
  EXPECT_EQ(normalize(0, zeroPort, 0x1000), -315) << "0x1000 is not port 0";
  ASSERT_EQ(normalize(0, zeroPort, 0x10000), 1);
  EXPECT_STREQ(parts_.szNormalizedURL, "example.com:0/");
  LogCapture log;
  ASSERT_EQ(normalize(0, fragment, 0x41000), 1);
  EXPECT_TRUE(log.has("The input url normalization(266240) is invalid!"));
  EXPECT_STREQ(parts_.szNormalizedURL, "example.com:80/a#frag");
}

const std::string kUmid = "3f2b8c1e-7d4a-4e9b-a1c2-9d8e7f6a5b4c";
const std::string kApiKey = "0123456789abcdef0123456789abcdef01234567";
const std::string kSecret = "fedcba9876543210fedcba9876543210fedcba98";
const std::string kHost = std::string("ct") + QXUF_FMTKEY_CLICK_TIME_SERVICE_DOMAIN_1;

// HMAC-SHA1 of `message` under `key`, by OpenSSL, as lower-case hex.
std::string oracleMac(const std::string& key, const std::string& message) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  HMAC(EVP_sha1(), key.data(), static_cast<int>(key.size()), reinterpret_cast<const unsigned char*>(message.data()),
       message.size(), digest, &length);
  return qxuf_test::toHex(digest, length);
}

class PackUrl : public Ctx2Fixture {
 protected:
  void setClickSettings() {
    QX_UF_CLICK_URL_INFO info{};
    std::memcpy(info.szHost, kHost.data(), kHost.size());
    info.u16Port = 443;
    std::memcpy(info.szApiKey, kApiKey.data(), kApiKey.size());
    std::memcpy(info.szSecretKey, kSecret.data(), kSecret.size());
    ASSERT_EQ(QX_UF_setContainerOpt(container_, 28, &info, sizeof info), 1);
  }

  QX_UF_CLICK_TIME_URL_INFO request(const std::string& url, int64_t clickTime = 0) {
    url_ = url;
    return {url_.c_str(), static_cast<uint32_t>(url_.size()), kUmid.c_str(), 36, clickTime};
  }

  // Runs the export into an output of `capacity` bytes and checks that
  // nothing is written past it.
  int32_t call(uint32_t type, const void* data, uint32_t size, uint32_t capacity = 8192) {
    std::vector<char> buffer(capacity + 16, '#');
    outSize_ = capacity;
    const int32_t result = QX_UF_packURLCtx2(ctx_, type, data, size, buffer.data(), &outSize_);
    for (size_t i = capacity; i < buffer.size(); ++i) EXPECT_EQ(buffer[i], '#') << "wrote past the output";
    out_.assign(buffer.data(), std::min(outSize_, capacity));
    return result;
  }
  int32_t pack(const QX_UF_CLICK_TIME_URL_INFO& info, uint32_t size = sizeof(QX_UF_CLICK_TIME_URL_INFO),
               uint32_t capacity = 8192) {
    return call(1, &info, size, capacity);
  }

  std::string url_;
  std::string out_;
  uint32_t outSize_ = 0;
};

TEST_F(PackUrl, WithoutClickSettingsPackingGives3801) {
  LogCapture log;
  const QX_UF_CLICK_TIME_URL_INFO info = request("http://www.example.com/");
  EXPECT_EQ(pack(info), -3801);
  EXPECT_EQ(call(3, &info, 24), -3801);
  EXPECT_TRUE(log.has("Miss QX_UF_CLICK_TIME_URL_INFO!"));
  EXPECT_TRUE(log.contains("Fail to packURL(1) of QX_UF_CTX2("));
  EXPECT_TRUE(log.contains("err=-3801"));
}

// The packed URL: the service's query with the escaped URL, the UMID, the
// click time of the 32-byte form, and the API key with the MAC, which
// Python recomputes over the documented input.
TEST_F(PackUrl, PacksWithTheContainersSettingsAndAnHmacSha1) {
  setClickSettings();
  const std::string prefix = "https://" + kHost + ":443/kel/clicktime/v1/query?url=http%3a%2f%2fwww.example.com%2fa";
  for (uint32_t type : {1u, 3u}) {
    const QX_UF_CLICK_TIME_URL_INFO info = request("http://www.example.com/a", 1700000000123LL);
    LogCapture log;
    ASSERT_EQ(call(type, &info, 32), 1) << type;
    EXPECT_TRUE(log.has("Pack URL successfully."));
    const std::string body = "&umid=" + kUmid + "&rct=1700000000123";
    ASSERT_EQ(out_.substr(0, prefix.size() + body.size()), prefix + body) << out_;
    const std::string authHead = "&auth=" + kApiKey + "-";
    const size_t auth = out_.find(authHead);
    ASSERT_NE(auth, std::string::npos);
    const size_t url = out_.find("?url=") + 5;
    const std::string macInput = kApiKey + "\nGET\n/kel/clicktime/v1/query\nurl=" + out_.substr(url, auth - url);
    EXPECT_EQ(out_.substr(auth + authHead.size()), oracleMac(kSecret, macInput));
    EXPECT_EQ(outSize_, out_.size());
  }
  // The 24-byte form carries no click time.
  const QX_UF_CLICK_TIME_URL_INFO info = request("http://www.example.com/a", 1700000000123LL);
  ASSERT_EQ(pack(info, 24), 1);
  EXPECT_EQ(out_.find("&rct="), std::string::npos);
  EXPECT_EQ(out_.substr(0, prefix.size() + 6 + 36), prefix + "&umid=" + kUmid);
  // Unpacking gives the URL back.
  const std::string packed = out_;
  ASSERT_EQ(call(2, packed.data(), static_cast<uint32_t>(packed.size())), 1);
  EXPECT_EQ(out_, "http://www.example.com/a");
}

// The checks of the export and of the packing record, each -1.
TEST_F(PackUrl, RefusedArguments) {
  setClickSettings();
  QX_UF_CLICK_TIME_URL_INFO info = request("http://www.example.com/");
  const struct {
    const char* what;
    uint32_t type;
    QX_UF_CLICK_TIME_URL_INFO record;
    uint32_t size;
    const char* line;
  } cases[] = {
      {"type 0", 0, info, 32, "Invalid pack type 0"},
      {"type 4", 4, info, 32, "Invalid pack type 4"},
      {"25 bytes", 1, info, 25, "Incorrect data size - 25!"},
      {"23 bytes", 3, info, 23, "Incorrect data size - 23!"},
      {"null UMID", 1, {info.pszURL, info.u32URLLen, nullptr, 36, 0}, 32, "UMID can't be NULL"},
      {"35-byte UMID", 1, {info.pszURL, info.u32URLLen, info.pszUMID, 35, 0}, 32, "The length of UMID should be 36"},
      {"null URL", 1, {nullptr, 5, info.pszUMID, 36, 0}, 32, "URL can't be NULL"},
      {"empty URL", 1, {info.pszURL, 0, info.pszUMID, 36, 0}, 32, "The length of URL can't be zero"},
  };
  for (const auto& c : cases) {
    LogCapture log;
    EXPECT_EQ(call(c.type, &c.record, c.size), -1) << c.what;
    EXPECT_TRUE(log.has(c.line)) << c.what;
  }
  LogCapture log;
  uint32_t size = 16;
  char out[16];
  EXPECT_EQ(QX_UF_packURLCtx2(ctx_, 1, nullptr, 32, out, &size), -1);
  EXPECT_TRUE(log.has("pcvData is NULL, please check"));
  EXPECT_EQ(QX_UF_packURLCtx2(nullptr, 1, &info, 32, out, &size), -1);
  EXPECT_TRUE(log.has("hCtx is NULL, please check"));
  uint32_t foreign[4] = {0x33333333, 0, 0, 0};
  EXPECT_EQ(QX_UF_packURLCtx2(reinterpret_cast<QX_UF_CTX2*>(foreign), 1, &info, 32, out, &size), -1);
  EXPECT_TRUE(log.contains("Invalid signature(33333333) for QX_UF_CTX2"));
}

// The packer's codes as the export returns them.
TEST_F(PackUrl, PackCodeMap) {
  setClickSettings();
  std::string umidWithNul = kUmid;
  umidWithNul[10] = '\0';
  const struct {
    std::string url;
    const std::string* umid;
    uint32_t capacity;
    int32_t expected;
    int packerCode;
  } cases[] = {
      {"http://10.0.0.1/", &kUmid, 8192, -308, 4},
      {"http://intranet/", &kUmid, 8192, -311, 5},
      {"http://www.example.com/" + std::string(2400, 'a'), &kUmid, 8192, -3802, 6},
      {"http://www.example.com/", &kUmid, 10, -11, 8},
      {"http://www.example.com/", &umidWithNul, 8192, -17, 9},
  };
  for (const auto& c : cases) {
    QX_UF_CLICK_TIME_URL_INFO info = request(c.url);
    info.pszUMID = c.umid->data();
    LogCapture log;
    EXPECT_EQ(pack(info, 32, c.capacity), c.expected) << c.url;
    EXPECT_TRUE(log.has("Failed to pack url! pack url error code(" + std::to_string(c.packerCode) + ")")) << c.url;
  }
}

// Unpacking: a URL that is not packed comes back as it is (1), a packed one
// unpacked (1); the unpacker's failures as the export returns them.
TEST_F(PackUrl, UnpackCopiesAPlainUrlAndMapsItsCodes) {
  const std::string plain = "http://www.example.com/x?y=1";
  LogCapture log;
  ASSERT_EQ(call(2, plain.data(), static_cast<uint32_t>(plain.size())), 1) << "no option 28 needed";
  EXPECT_TRUE(log.has("It's not a packed URL."));
  EXPECT_EQ(out_, plain);
  EXPECT_EQ(outSize_, plain.size());

  const std::string service = "https://" + kHost + ":443/kel/clicktime/v1/query?";
  const std::string good = service + "url=http%3a%2f%2fwww.example.com%2f&umid=" + kUmid + "&auth=" + kApiKey + "-" +
                           std::string(40, 'b');
  const struct {
    std::string url;
    uint32_t capacity;
    int32_t expected;
    int unpackerCode;
  } cases[] = {
      {service + "url=x&umid=short&auth=" + kApiKey + "-" + std::string(40, 'b'), 8192, -17, 9},
      {"http://www.example.com/" + std::string(8200, 'a'), 9000, -3803, 6},
      {plain, 5, -11, 8},
      {good, 5, -11, 8},
  };
  for (const auto& c : cases) {
    log.clear();
    EXPECT_EQ(call(2, c.url.data(), static_cast<uint32_t>(c.url.size()), c.capacity), c.expected) << c.url;
    EXPECT_TRUE(log.has("Failed to unpack url! unpack url error code(" + std::to_string(c.unpackerCode) + ")"))
        << c.url;
  }
  EXPECT_EQ(call(2, "", 0), -1) << "an empty text";
  ASSERT_EQ(call(2, good.data(), static_cast<uint32_t>(good.size())), 1);
  EXPECT_EQ(out_, "http://www.example.com/");
  EXPECT_TRUE(log.has("Unpack URL successfully."));
}

}  // namespace
