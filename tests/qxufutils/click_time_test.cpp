// Packing and unpacking click-time URLs. The MAC of every packed URL is
// checked against Python's hmac module over the documented MAC input.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "basalt_core/runtime/vkt_digest.h"
#include "qxuf_format_keys.h"
#include "qxufutils/log_capture.h"
#include "qxufutils/qxuf_click_time.h"
#include "support/test_util.h"

namespace {

// This text goes into the packed URL unchanged by escaping in the expected strings below. It has
// hyphens, which the writer would escape in the target URL, so the tests also show that the umid
// field is not escaped.
const std::string kUmid = "3f2b8c1e-7d4a-4e9b-a1c2-9d8e7f6a5b4c";  // 36 bytes
const std::string kApiKey = "0123456789abcdef0123456789abcdef01234567";
// Used as 40 bytes of text, not decoded from hex into 20 bytes. The fixture's mac() passes the
// length 40 as a literal, so a secret of another length needs a change there too.
const std::string kSecret = "fedcba9876543210fedcba9876543210fedcba98";
const std::string kHost = std::string("ct") + QXUF_FMTKEY_CLICK_TIME_SERVICE_DOMAIN_1;

// HMAC-SHA1 of `message` under `key`, computed by Python, as lower-case hex.
std::string oracleMac(const std::string& key, const std::string& message) {
  // Key and message travel as hex because the MAC input holds line feeds, which would not pass
  // cleanly through a command line. The loop below strips the line ending that Python's print
  // adds, so that the result compares equal to the 40 digits at the end of a packed URL.
  std::string out = qxuf_test::runPython(
      "import hmac, hashlib\n"
      "key = bytes.fromhex(sys.argv[1])\n"
      "message = bytes.fromhex(sys.argv[2])\n"
      "print(hmac.new(key, message, hashlib.sha1).hexdigest())\n",
      qxuf_test::toHex(qxuf_test::fromText(key)) + " " +
          qxuf_test::toHex(qxuf_test::fromText(message)));
  while (!out.empty() && (out.back() == '\n' || out.back() == '\r')) out.pop_back();
  return out;
}

// The MAC input of a packed URL as the service defines it: the API key, the
// request line, then everything between "url=" and "&auth=".
std::string macInput(const std::string& packed) {
  // The 5 is the length of "?url=", so the range starts at the first escaped byte of the target
  // URL.
  size_t url = packed.find("?url=") + 5;
  // The first match is the real field, since an "&" inside the target URL is escaped as %26. The
  // range therefore takes in umid and, when present, rct as well.
  size_t auth = packed.find("&auth=");
  return kApiKey + "\nGET\n/kel/clicktime/v1/query\nurl=" + packed.substr(url, auth - url);
}

// Holds the service settings, one digest context at a time and the URL text that the request
// structure points into. A test calls mac() for a context and hands it to write(), which leaves
// the reported size in size_.
class ClickTimePack : public ::testing::Test {
 protected:
  void SetUp() override {
    // The copies below take no terminator with them, so clearing the structure first is what
    // leaves zero bytes after each text.
    std::memset(&info_, 0, sizeof(info_));
    std::memcpy(info_.szHost, kHost.data(), kHost.size());
    info_.u16Port = 443;
    std::memcpy(info_.szApiKey, kApiKey.data(), kApiKey.size());
    std::memcpy(info_.szSecretKey, kSecret.data(), kSecret.size());
  }
  void TearDown() override {
    if (mac_ != nullptr) VKT_Digest_destroy(&mac_);
  }

  // A freshly keyed HMAC-SHA1 context (kind may add VKT_DIGEST_UPPER_HEX).
  VKT_Digest* mac(uint32_t kind = VKT_DIGEST_HMAC_SHA1) {
    // A context returned earlier is destroyed here, so a test must not keep the old pointer across
    // a second call.
    if (mac_ != nullptr) VKT_Digest_destroy(&mac_);
    VKT_DigestKey key = {reinterpret_cast<const uint8_t*>(info_.szSecretKey), 40};
    EXPECT_EQ(VKT_Digest_create(nullptr, kind, &key, sizeof(key), &mac_), 0);
    return mac_;
  }

  ClickURLParamInternal request(const std::string& url, const int64_t* rct = nullptr) {
    // The returned structure holds bare pointers. Keeping the text in a member makes them outlive
    // this call, but the next request() replaces it and ends their validity.
    url_ = url;
    return {url_.data(), static_cast<uint32_t>(url_.size()), kUmid.data(),
            static_cast<uint32_t>(kUmid.size()), rct};
  }

  // Writes `url` through the writer step; returns the code and the text.
  uint32_t write(const std::string& url, const int64_t* rct, std::string* out,
                 VKT_Digest* context, uint32_t capacity = 16384) {
    ClickURLParamInternal param = request(url, rct);
    // One byte more than the writer is told about. The '#' in it must survive, which catches an
    // overrun by a single byte, and a capacity of 0 still gives a real buffer.
    std::vector<char> buffer(capacity + 1, '#');
    // Goes in as the capacity and comes back as the length of the text, or as the length needed
    // when the buffer was too small.
    uint32_t size = capacity;
    uint32_t code = _writeClickTimeURL(&info_, param.pcUrl, param.u32UrlLen, &param,
                                       buffer.data(), &size, context);
    EXPECT_EQ(buffer[capacity], '#') << "wrote past capacity";
    // After a failure for lack of room, size is larger than the buffer, so the copy is cut to
    // capacity to stay inside it.
    out->assign(buffer.data(), std::min(size, capacity));
    size_ = size;
    return code;
  }

  QX_UF_CLICK_URL_INFO info_;
  VKT_Digest* mac_ = nullptr;
  std::string url_;
  uint32_t size_ = 0;
};

TEST_F(ClickTimePack, WritesTheDocumentedTextWithAnIndependentlyCheckedMac) {
  const int64_t rct = 1700000000123LL;
  std::string packed;
  ASSERT_EQ(write("http://www.example.com/a b", &rct, &packed, mac()), QXUF_CLICK_OK);
  const std::string prefix = "https://" + kHost +
                             ":443/kel/clicktime/v1/query?url=http%3a%2f%2fwww.example.com%2fa%20b"
                             "&umid=" + kUmid + "&rct=1700000000123&auth=" + kApiKey + "-";
  // A SHA-1 digest has 20 bytes, hence 40 hex digits after the "-".
  ASSERT_EQ(packed.size(), prefix.size() + 40);
  EXPECT_EQ(packed.substr(0, prefix.size()), prefix);
  // The reported size counts the text alone, without a terminator.
  EXPECT_EQ(size_, packed.size());
  EXPECT_EQ(packed.substr(prefix.size()), oracleMac(kSecret, macInput(packed)));

  // Without rct the field is left out and the MAC covers the shorter text.
  ASSERT_EQ(write("http://www.example.com/a b", nullptr, &packed, mac()), QXUF_CLICK_OK);
  EXPECT_EQ(packed.find("&rct="), std::string::npos);
  // With rct left out, auth has to follow umid directly, with no empty field between them.
  EXPECT_NE(packed.find("%20b&umid=" + kUmid + "&auth=" + kApiKey + "-"), std::string::npos);
  EXPECT_EQ(packed.substr(packed.size() - 40), oracleMac(kSecret, macInput(packed)));
}

TEST_F(ClickTimePack, EscapesEveryByteButLettersDigitsAndDots) {
  std::string url;
  // Bytes 1 to 255: 63 are kept and 192 become three characters, so the escaped text has 63 + 576
  // = 639 characters and is far below the default capacity.
  for (int byte = 1; byte < 256; ++byte) url += static_cast<char>(byte);
  std::string packed;
  ASSERT_EQ(write(url, nullptr, &packed, mac()), QXUF_CLICK_OK);
  std::string expected;
  // Room for "%", two hex digits and the terminator that snprintf writes.
  char escape[4];
  for (unsigned char byte : url) {
    // In the C locale, which a program starts in, isalnum accepts ASCII letters and digits alone,
    // so bytes from 0x80 up are expected as escapes. The unsigned loop variable keeps the argument
    // in the range isalnum allows.
    if (std::isalnum(byte) || byte == '.') {
      expected += static_cast<char>(byte);
    } else {
      std::snprintf(escape, sizeof(escape), "%%%02x", byte);
      expected += escape;
    }
  }
  size_t start = packed.find("?url=") + 5;
  EXPECT_EQ(packed.substr(start, packed.find("&umid=") - start), expected);
  EXPECT_EQ(packed.substr(packed.size() - 40), oracleMac(kSecret, macInput(packed)));
}

TEST_F(ClickTimePack, UpperCaseContextAndOtherDigestKinds) {
  std::string packed;
  ASSERT_EQ(write("http://a.example/", nullptr, &packed, mac(VKT_DIGEST_HMAC_SHA1 | VKT_DIGEST_UPPER_HEX)),
            QXUF_CLICK_OK);
  // The flag alters just the spelling of the digest. The MAC input is the same kind of text as
  // before, so the lower-case oracle value is raised to upper case for the comparison.
  std::string expected = oracleMac(kSecret, macInput(packed));
  for (char& c : expected) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  EXPECT_EQ(packed.substr(packed.size() - 40), expected);

  LogCapture log;
  EXPECT_EQ(write("http://a.example/", nullptr, &packed, nullptr), QXUF_CLICK_MAC_FAILED);
  EXPECT_EQ(write("http://a.example/", nullptr, &packed, mac(VKT_DIGEST_HMAC_MD5)),
            QXUF_CLICK_MAC_FAILED);  // 16-byte digest
  EXPECT_EQ(write("http://a.example/", nullptr, &packed, mac(VKT_DIGEST_MD5)), QXUF_CLICK_MAC_FAILED);
  // A plain SHA-1 context has the digest length the field needs.
  EXPECT_EQ(write("http://a.example/", nullptr, &packed, mac(VKT_DIGEST_SHA1)), QXUF_CLICK_OK);
}

TEST_F(ClickTimePack, SmallResultGivesTheSizeNeeded) {
  std::string full;
  ASSERT_EQ(write("http://a.example/x", nullptr, &full, mac()), QXUF_CLICK_OK);
  const uint32_t needed = static_cast<uint32_t>(full.size());
  std::string packed;
  // At needed - 40 everything before the MAC fits exactly, at needed - 41 it is one byte short,
  // and at needed - 1 just the last MAC digit is missing. A new context is keyed for each attempt.
  for (uint32_t capacity : {0u, 10u, needed - 41, needed - 40, needed - 1}) {
    EXPECT_EQ(write("http://a.example/x", nullptr, &packed, mac(), capacity),
              QXUF_CLICK_BUFFER_TOO_SMALL)
        << capacity;
    EXPECT_EQ(size_, needed) << capacity;
  }
  // The exact length is enough. The guard byte checked in write() sits right behind it, so this
  // also shows that no terminator is written.
  EXPECT_EQ(write("http://a.example/x", nullptr, &packed, mac(), needed), QXUF_CLICK_OK);
  EXPECT_EQ(packed, full);
}

}  // namespace
