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
#include "qxufurl/qxuf_click_time.h"
#include "support/log_capture.h"
#include "support/test_util.h"

namespace {

// pack writes the umid into the query as it stands: its dashes stay dashes, while a '-' in the url
// field becomes "%2d".
const std::string kUmid = "3f2b8c1e-7d4a-4e9b-a1c2-9d8e7f6a5b4c";  // 36 bytes
const std::string kApiKey = "0123456789abcdef0123456789abcdef01234567";
// The HMAC key is these 40 characters as text, not the 20 bytes they would give as hex. mac() and
// oracleMac() must both use them that way for the MACs to agree.
const std::string kSecret = "fedcba9876543210fedcba9876543210fedcba98";
const std::string kHost = std::string("ct") + QXUF_FMTKEY_CLICK_TIME_SERVICE_DOMAIN_1;
// The port is written out even though 443 is the default for https, so the expected texts have to
// contain ":443".
const std::string kServicePrefix = "https://" + kHost + ":443/kel/clicktime/v1/query?";
// Forty 'b's fill the place of the MAC. The form is right, 40 + 1 + 40 = 81 bytes, which is as
// much as unpack looks at.
const std::string kAuth = kApiKey + "-" + std::string(40, 'b');

// HMAC-SHA1 of `message` under `key`, computed by Python, as lower-case hex.
std::string oracleMac(const std::string& key, const std::string& message) {
  // Key and message travel as hex so that newlines, spaces and other special bytes survive the
  // command line. The script uses sys without importing it and so counts on runPython for that.
  // The line end that print adds is stripped afterwards, leaving the 40 digits alone.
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
  // "?url=" is 5 bytes long, so the sum is the index of the first byte of the url value.
  size_t url = packed.find("?url=") + 5;
  // The first match is the real auth field: '&' and '=' inside the wrapped URL are written as
  // escapes and cannot form "&auth=" there.
  size_t auth = packed.find("&auth=");
  // The slice holds the url value still escaped, followed by umid and, if present, rct, so the MAC
  // covers all three. Scheme, host and port are not part of it.
  return kApiKey + "\nGET\n/kel/clicktime/v1/query\nurl=" + packed.substr(url, auth - url);
}

// A service query URL written by hand (the unpacker checks the fields' form,
// not the MAC, which the service verifies).
std::string handPacked(const std::string& query) { return kServicePrefix + query; }
// urlField has to be escaped by the caller already, and extra must bring its own '&', as in
// "&rct=17".
std::string handQuery(const std::string& urlField, const std::string& extra = "") {
  return "url=" + urlField + "&umid=" + kUmid + extra + "&auth=" + kAuth;
}

// Calls the unpack with a result of `capacity` bytes (null for -1) and checks
// that nothing is written past it; fills `out` with what was written.
uint32_t unpack(const std::string& url, int64_t capacity, std::string* out, uint32_t* size,
                uint8_t copy = 0) {
  // For capacity -1 the buffer is not handed over, but it still exists, so the guard loop and the
  // copy below work without a special case.
  std::vector<char> buffer(capacity < 0 ? 16 : size_t(capacity) + 16, '#');
  // Capacity 0 and -1 both give size 0 but differ in the pointer. A null result asks for the size
  // needed, while a real buffer of size 0 is refused as an invalid argument.
  const size_t room = capacity < 0 ? 0 : size_t(capacity);
  *size = static_cast<uint32_t>(room);
  uint32_t code = qxuf_unpackClickTimeURL(url.data(), static_cast<uint32_t>(url.size()),
                                          capacity < 0 ? nullptr : buffer.data(), size, copy);
  for (size_t i = room; i < buffer.size(); ++i) {
    if (buffer[i] != '#') {
      ADD_FAILURE() << "wrote past capacity " << room << " at " << i;
      break;
    }
  }
  // After a result that was too small, size holds the length needed and not the length written, so
  // the copy stops at the room there was.
  out->assign(buffer.data(), std::min<size_t>(*size, room));
  return code;
}

// SetUp fills info_ with valid settings, mac() keys a context from info_, request() builds the
// parameters over url_, and pack() runs the call and keeps the reported size in size_. A test that
// wants a fault changes one of these pieces before packing.
class ClickTimePack : public ::testing::Test {
 protected:
  void SetUp() override {
    // The copies below bring no terminators. The zeros set here end szHost, and pack refuses a
    // host that fills its array without a NUL.
    std::memset(&info_, 0, sizeof(info_));
    std::memcpy(info_.szHost, kHost.data(), kHost.size());
    info_.u16Port = 443;
    std::memcpy(info_.szApiKey, kApiKey.data(), kApiKey.size());
    std::memcpy(info_.szSecretKey, kSecret.data(), kSecret.size());
  }
  void TearDown() override {
    // mac_ stays null in a test that never asked for a context, and then there is nothing to
    // destroy.
    if (mac_ != nullptr) VKT_Digest_destroy(&mac_);
  }

  // A freshly keyed HMAC-SHA1 context (kind may add VKT_DIGEST_UPPER_HEX).
  VKT_Digest* mac(uint32_t kind = VKT_DIGEST_HMAC_SHA1) {
    // The fixture owns one context at a time. A pointer returned by an earlier call is dead after
    // this line, so call mac() anew for each pack and do not keep the result.
    if (mac_ != nullptr) VKT_Digest_destroy(&mac_);
    // The key is a pointer into info_ with a fixed length of 40, so info_.szSecretKey must be
    // filled before this runs.
    VKT_DigestKey key = {reinterpret_cast<const uint8_t*>(info_.szSecretKey), 40};
    // The same key is passed for kinds that use none, such as VKT_DIGEST_MD5, and creating those
    // must succeed as well.
    EXPECT_EQ(VKT_Digest_create(nullptr, kind, &key, sizeof(key), &mac_), 0);
    return mac_;
  }

  ClickURLParamInternal request(const std::string& url, const int64_t* rct = nullptr) {
    // The returned struct holds bare pointers, so the text is first copied into url_; a temporary
    // string passed by a test would be gone before the pack. A second request() overwrites url_
    // and with it the text of the first.
    url_ = url;
    return {url_.data(), static_cast<uint32_t>(url_.size()), kUmid.data(),
            static_cast<uint32_t>(kUmid.size()), rct};
  }

  // Packs `param` into a result of `capacity` bytes; returns the code and the
  // text, and checks that nothing is written past the capacity.
  uint32_t pack(const ClickURLParamInternal& param, std::string* out, VKT_Digest* context,
                uint32_t capacity = 16384, bool nullResult = false) {
    // The default capacity leaves ample room: a URL of 2319 bytes is already refused, and even
    // 2318 bytes that all became three-byte escapes would give 6954.
    std::vector<char> buffer(capacity + 16, '#');
    uint32_t size = capacity;
    // nullResult hides the buffer from the call but leaves it in place for the guard check. It is
    // meant to go with capacity 0, since a null result with a capacity is an argument fault.
    uint32_t code = qxuf_packClickTimeURL(&info_, &param, nullResult ? nullptr : buffer.data(),
                                          &size, context);
    for (size_t i = capacity; i < buffer.size(); ++i) EXPECT_EQ(buffer[i], '#') << "past capacity";
    // On failure this copies whatever the buffer holds, including untouched '#' bytes.
    // RefusesAnEmptyUrl relies on that to see that nothing was written.
    out->assign(buffer.data(), std::min(size, capacity));
    size_ = size;
    return code;
  }
  // Goes through mac(), so each call gets a new context and no state from an earlier pack can
  // enter the next MAC.
  uint32_t pack(const std::string& url, std::string* out, const int64_t* rct = nullptr) {
    return pack(request(url, rct), out, mac());
  }

  QX_UF_CLICK_URL_INFO info_;
  VKT_Digest* mac_ = nullptr;
  std::string url_;
  // The size the last pack reported: the length of the text on success, the length needed when the
  // result was too small.
  uint32_t size_ = 0;
};

TEST_F(ClickTimePack, PacksTheDocumentedTextWithAnIndependentlyCheckedMac) {
  const int64_t rct = 1700000000123LL;
  std::string packed;
  ASSERT_EQ(pack("http://www.example.com/a b", &packed, &rct), QXUF_CLICK_OK);
  const std::string prefix = kServicePrefix +
                             "url=http%3a%2f%2fwww.example.com%2fa%20b"
                             "&umid=" + kUmid + "&rct=1700000000123&auth=" + kApiKey + "-";
  // Asserted before the substr calls: from here on the text is known to be the prefix plus exactly
  // 40 digits.
  ASSERT_EQ(packed.size(), prefix.size() + 40);
  EXPECT_EQ(packed.substr(0, prefix.size()), prefix);
  EXPECT_EQ(size_, packed.size());
  // The expected MAC is worked out from the packed text itself. That is sound because the
  // comparison above has already pinned the text to a literal.
  EXPECT_EQ(packed.substr(prefix.size()), oracleMac(kSecret, macInput(packed)));

  // Without rct the field is left out and the MAC covers the shorter text.
  ASSERT_EQ(pack("http://www.example.com/a b", &packed), QXUF_CLICK_OK);
  // The text before the MAC is spelled out, so although the MAC is derived from packed, a wrong
  // field or a leftover rct still shows as a difference.
  EXPECT_EQ(packed, kServicePrefix + "url=http%3a%2f%2fwww.example.com%2fa%20b&umid=" + kUmid +
                        "&auth=" + kApiKey + "-" + oracleMac(kSecret, macInput(packed)));
}

// A request may come without UMID (null pointer, length 0): the field stays
// empty and the MAC covers what is written.
TEST_F(ClickTimePack, PacksAnEmptyUmidGivenAsANullPointer) {
  std::string packed;
  ClickURLParamInternal noUmid = {"http://a.example/", 17, nullptr, 0, nullptr};
  ASSERT_EQ(pack(noUmid, &packed, mac()), QXUF_CLICK_OK);
  EXPECT_EQ(packed, kServicePrefix + "url=http%3a%2f%2fa.example%2f&umid=&auth=" + kApiKey + "-" +
                        oracleMac(kSecret, macInput(packed)));
}

// An empty URL would give an empty url field, which no unpack accepts: it is
// refused as an invalid argument, whether its pointer is null or not, and
// nothing is written.
TEST_F(ClickTimePack, RefusesAnEmptyUrl) {
  // In the last entry the pointer leads to a real URL but the length is 0. The length decides, so
  // this too is an empty URL.
  const ClickURLParamInternal empties[] = {
      {nullptr, 0, kUmid.data(), static_cast<uint32_t>(kUmid.size()), nullptr},
      {"", 0, kUmid.data(), static_cast<uint32_t>(kUmid.size()), nullptr},
      {"http://a.example/", 0, kUmid.data(), static_cast<uint32_t>(kUmid.size()), nullptr},
  };
  for (const ClickURLParamInternal& empty : empties) {
    LogCapture log;
    std::string packed;
    EXPECT_EQ(pack(empty, &packed, mac(), 64), QXUF_CLICK_INVALID_ARGUMENT);
    EXPECT_TRUE(log.has("The URL of pcClickURLParamInternal is empty.It is invalid.", 1));
    // 64 '#' bytes prove two things: the buffer was left alone, and size still held at least 64,
    // since out is cut to it.
    EXPECT_EQ(packed, std::string(64, '#'));
  }
}

TEST_F(ClickTimePack, EscapesEveryByteButLettersDigitsAndDots) {
  std::string url = "http://a.example/";
  // The bytes follow the slash after the host, so '@', ':', '#' and '?' land behind the host and
  // cannot change which one is judged. Together with the slash they make a path of 256 bytes, well
  // under the limit of 2048.
  for (int byte = 1; byte < 256; ++byte) url += static_cast<char>(byte);
  std::string packed;
  ASSERT_EQ(pack(url, &packed), QXUF_CLICK_OK);
  std::string expected;
  // Room for '%', two hex digits and the NUL that snprintf adds.
  char escape[4];
  // Taking each char as unsigned keeps bytes from 128 up positive. As a signed char, 0xff would
  // print as "ffffffff" instead of "ff".
  for (unsigned char byte : url) {
    if (std::isalnum(byte) || byte == '.') {
      expected += static_cast<char>(byte);
    } else {
      // "%%" prints one '%' and "%02x" pads to two lower-case digits, so byte 1 becomes "%01" and
      // byte 255 "%ff". Marks that many encoders leave alone, such as '-', '_' and '~', are
      // escaped as well.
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
  ASSERT_EQ(pack(request("http://a.example/"), &packed,
                 mac(VKT_DIGEST_HMAC_SHA1 | VKT_DIGEST_UPPER_HEX)),
            QXUF_CLICK_OK);
  // Python returns lower-case digits, so they are raised before the comparison. The context's flag
  // decides the case of the MAC in the URL.
  std::string expected = oracleMac(kSecret, macInput(packed));
  for (char& c : expected) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  EXPECT_EQ(packed.substr(packed.size() - 40), expected);

  LogCapture log;
  // The auth field has 40 places for the MAC, which takes a digest of 20 bytes. MD5 gives 16 bytes
  // or 32 digits, with or without a key, so pack reports a MAC failure.
  EXPECT_EQ(pack(request("http://a.example/"), &packed, mac(VKT_DIGEST_HMAC_MD5)),
            QXUF_CLICK_MAC_FAILED);  // a 16-byte digest
  EXPECT_EQ(pack(request("http://a.example/"), &packed, mac(VKT_DIGEST_MD5)), QXUF_CLICK_MAC_FAILED);
  // A plain SHA-1 context has the digest length the field needs.
  EXPECT_EQ(pack(request("http://a.example/"), &packed, mac(VKT_DIGEST_SHA1)), QXUF_CLICK_OK);
}

TEST_F(ClickTimePack, SmallResultGivesTheSizeNeeded) {
  std::string full;
  ASSERT_EQ(pack("http://a.example/x", &full), QXUF_CLICK_OK);
  const uint32_t needed = static_cast<uint32_t>(full.size());
  std::string packed;
  // A null result of capacity 0 asks for the size alone.
  EXPECT_EQ(pack(request("http://a.example/x"), &packed, mac(), 0, true), QXUF_CLICK_BUFFER_TOO_SMALL);
  EXPECT_EQ(size_, needed);
  // needed - 40 has room for all but the MAC digits, and needed - 41 lacks the '-' before them
  // too. These are the edges where the text fits or fails just before the MAC is added.
  for (uint32_t capacity : {1u, 10u, needed - 41, needed - 40, needed - 1}) {
    EXPECT_EQ(pack(request("http://a.example/x"), &packed, mac(), capacity),
              QXUF_CLICK_BUFFER_TOO_SMALL)
        << capacity;
    // The size must be the full one at every capacity, also when the result overflows at its first
    // bytes, so that a caller can allocate once and try again.
    EXPECT_EQ(size_, needed) << capacity;
  }
  // The exact size succeeds, so the packed text takes no place for a terminator.
  EXPECT_EQ(pack(request("http://a.example/x"), &packed, mac(), needed), QXUF_CLICK_OK);
  EXPECT_EQ(packed, full);
}

TEST_F(ClickTimePack, ResultCodesOfPack) {
  std::string nulUmid = kUmid;
  nulUmid[5] = '\0';
  // 17 + 2302 = 2319 bytes. Its path is over 2048 bytes as well, but the row expects the line
  // about the whole URL, not the one about the path.
  const std::string longUrl = "http://a.example/" + std::string(2319 - 17, 'p');
  // The slash that ends the prefix belongs to the path: 1 + 2048 = 2049 is one too many, and 1 +
  // 2047 = 2048 in okPath just passes. Both URLs stay under 2319 bytes, so the path limit alone
  // decides.
  const std::string longPath = "http://a.example/" + std::string(2049 - 1, 'p');
  const std::string okPath = "http://a.example/" + std::string(2048 - 1, 'p');
  // Carries the service's host and path but an auth of 80 bytes. pack unwraps a URL that is
  // already packed, so the malformed field comes back as an error instead of being wrapped as an
  // ordinary URL.
  const std::string badPacked = handPacked("url=http%3a%2f%2fa.example%2f&umid=" + kUmid +
                                           "&auth=" + kAuth.substr(1));
  struct Case {
    std::string name;
    std::string url;
    std::string umid;
    uint32_t code;
    std::string line;
  };
  // In the zero-padded row the leading zeros make the first number octal: 177 is 64 + 56 + 7 =
  // 127, so the host is loopback. The 40 zeros check that the length of the number does not hide
  // this.
  const std::vector<Case> cases = {
      {"plain", "http://a.example/", kUmid, QXUF_CLICK_OK, ""},
      {"longest path", okPath, kUmid, QXUF_CLICK_OK, ""},
      {"private", "http://10.1.2.3/", kUmid, QXUF_CLICK_PRIVATE_HOST, "Private IP URL can't be packed"},
      {"loopback", "http://127.0.0.1/x", kUmid, QXUF_CLICK_PRIVATE_HOST, "Private IP URL can't be packed"},
      {"zero-padded loopback", "http://" + std::string(40, '0') + "177.0.0.1/x", kUmid,
       QXUF_CLICK_PRIVATE_HOST, "Private IP URL can't be packed"},
      {"single label", "http://intranet/", kUmid, QXUF_CLICK_SHORT_HOST, "Short domain can't be packed"},
      {"2319 bytes", longUrl, kUmid, QXUF_CLICK_TOO_LONG, "This URL is too long to be packed"},
      {"long path", longPath, kUmid, QXUF_CLICK_TOO_LONG, "This path(2049) is too long to be packed"},
      {"NUL in UMID", "http://a.example/", nulUmid, QXUF_CLICK_MALFORMED,
       "There is a invalid character null terminator in UMID."},
      {"malformed packed URL", badPacked, kUmid, QXUF_CLICK_MALFORMED, ""},
  };
  for (const Case& c : cases) {
    LogCapture log;
    // The text is kept in url_ and the struct built by hand, because request() always puts in
    // kUmid and these rows need their own umid.
    url_ = c.url;
    ClickURLParamInternal param = {url_.data(), static_cast<uint32_t>(url_.size()), c.umid.data(),
                                   static_cast<uint32_t>(c.umid.size()), nullptr};
    std::string packed;
    EXPECT_EQ(pack(param, &packed, mac()), c.code) << c.name;
    if (!c.line.empty()) {
      EXPECT_TRUE(log.has(c.line, 1)) << c.name;
    }
  }

  // Argument faults: 3, each with its line; a null MAC context: 7.
  ClickURLParamInternal param = request("http://a.example/");
  char buffer[4096];
  uint32_t size = sizeof(buffer);
  {
    LogCapture log;
    EXPECT_EQ(qxuf_packClickTimeURL(nullptr, &param, buffer, &size, mac()), QXUF_CLICK_INVALID_ARGUMENT);
    EXPECT_TRUE(log.has("The pcClickURLInfo is NULL.It is invalid.", 1));
    EXPECT_EQ(qxuf_packClickTimeURL(&info_, nullptr, buffer, &size, mac()), QXUF_CLICK_INVALID_ARGUMENT);
    EXPECT_TRUE(log.has("The pcClickURLParamInternal is NULL.It is invalid.", 1));
    EXPECT_EQ(qxuf_packClickTimeURL(&info_, &param, buffer, nullptr, mac()), QXUF_CLICK_INVALID_ARGUMENT);
    EXPECT_TRUE(log.has("The pui32ResultSize is NULL.It is invalid.", 1));
    // Counts on the refused calls above leaving size at 4096. With size 0 a null result would be a
    // request for the size and not a fault.
    EXPECT_EQ(qxuf_packClickTimeURL(&info_, &param, nullptr, &size, mac()), QXUF_CLICK_INVALID_ARGUMENT);
    EXPECT_TRUE(log.has("The pvResult is NULL but ResultSize is not zero.It is invalid.", 1));
    // A missing context is reported as a MAC failure, not as an invalid argument like the other
    // null pointers.
    EXPECT_EQ(qxuf_packClickTimeURL(&info_, &param, buffer, &size, nullptr), QXUF_CLICK_MAC_FAILED);
  }
  // Texts that would be read past their fields, or an API key that is not
  // the 40 characters of the auth field, are refused.
  ClickURLParamInternal nullUrl = {nullptr, 5, kUmid.data(), 36, nullptr};
  EXPECT_EQ(qxuf_packClickTimeURL(&info_, &nullUrl, buffer, &size, mac()), QXUF_CLICK_INVALID_ARGUMENT);
  // A null umid is a fault only together with a length; with length 0 it packs an empty field.
  ClickURLParamInternal nullUmid = {param.pcUrl, param.u32UrlLen, nullptr, 36, nullptr};
  EXPECT_EQ(qxuf_packClickTimeURL(&info_, &nullUmid, buffer, &size, mac()), QXUF_CLICK_INVALID_ARGUMENT);
  QX_UF_CLICK_URL_INFO shortKey = info_;
  // A NUL in the last of the 40 places leaves a key of 39 characters, which would make the auth
  // field too short.
  shortKey.szApiKey[39] = '\0';
  EXPECT_EQ(qxuf_packClickTimeURL(&shortKey, &param, buffer, &size, mac()), QXUF_CLICK_INVALID_ARGUMENT);
  QX_UF_CLICK_URL_INFO unterminated = info_;
  // Fills the whole array so that no NUL is left. pack has to stop looking at the end of szHost
  // instead of running into the next member.
  std::memset(unterminated.szHost, 'h', sizeof(unterminated.szHost));
  EXPECT_EQ(qxuf_packClickTimeURL(&unterminated, &param, buffer, &size, mac()),
            QXUF_CLICK_INVALID_ARGUMENT);
}

TEST_F(ClickTimePack, UnpackRoundTripsAndRepackingDoesNotNest) {
  const int64_t rct = -42;
  // Each URL could go wrong in its own way. "&url=x&umid=y" must not count as fields of the packed
  // query. "%41" must return as "%41" and not as 'A', which works because its '%' is itself
  // escaped to "%25". The last has the longest path allowed.
  const std::vector<std::string> urls = {
      "http://www.example.com/a b",
      "https://Sub.Example.ORG:8443/Path/To?q=1&url=x&umid=y#frag",
      "a.example/%41%zz+plus",
      "ftp://files.example.net/\x01\xff\x80/%",
      "http://[2001:db8::1]/x",
      "http://a.example/" + std::string(2048 - 1, 'p'),
  };
  for (const std::string& url : urls) {
    std::string packed;
    ASSERT_EQ(pack(url, &packed, &rct), QXUF_CLICK_OK) << url;
    std::string unpacked;
    uint32_t size = 0;
    EXPECT_EQ(unpack(packed, 4096, &unpacked, &size), QXUF_CLICK_OK) << url;
    EXPECT_EQ(unpacked, url);
    // The scheme and host of the service URL compare without regard to case.
    std::string upper = packed;
    std::transform(upper.begin(), upper.begin() + 8 + kHost.size(), upper.begin(),
                   [](char c) { return static_cast<char>(std::toupper(static_cast<unsigned char>(c))); });
    EXPECT_EQ(unpack(upper, 4096, &unpacked, &size), QXUF_CLICK_OK) << url;
    EXPECT_EQ(unpacked, url);

    // Packing the packed URL packs its wrapped URL again: the same text.
    std::string repacked;
    ASSERT_EQ(pack(packed, &repacked, &rct), QXUF_CLICK_OK) << url;
    // The texts agree down to the MAC because umid, rct and key are the same and the URL is
    // unwrapped first. Wrapped a second time, the url field would start with "https%3a" and the
    // text would grow.
    EXPECT_EQ(repacked, packed);
    EXPECT_EQ(repacked.substr(repacked.size() - 40), oracleMac(kSecret, macInput(repacked)));
  }
}

TEST(ClickTimeUnpack, ResultCodesOfUnpack) {
  const std::string good = handPacked(handQuery("http%3a%2f%2fa.example%2fx"));
  // The wrapped URL is 17 + 2319 = 2336 bytes once decoded. The packed text stays below 8192, so
  // it is the limit on the wrapped URL that refuses it.
  const std::string longWrapped = handPacked(handQuery("http%3a%2f%2fa.example%2f" + std::string(2319, 'p')));
  std::string tooLong = good + "&pad=" + std::string(8192, 'z');
  // Cut to one byte over the limit of 8192, so the row tests the edge itself.
  tooLong.resize(8193);
  struct Case {
    std::string name;
    std::string url;
    uint32_t code;
    std::string line;
  };
  // The rows fall into two kinds. A URL that misses the service's scheme, host or path is merely
  // not packed. One that matches them must have correct fields and a wrapped URL that could itself
  // be packed, or it gets an error code.
  const std::vector<Case> cases = {
      {"packed", good, QXUF_CLICK_OK, ""},
      {"no rct", handPacked(handQuery("a.example")), QXUF_CLICK_OK, ""},
      {"with rct", handPacked(handQuery("a.example", "&rct=17")), QXUF_CLICK_OK, ""},
      {"foreign host", "https://other.example/kel/clicktime/v1/query?url=x", QXUF_CLICK_NOT_PACKED, ""},
      {"http scheme", "http://" + kHost + "/kel/clicktime/v1/query?" + handQuery("a.example"),
       QXUF_CLICK_NOT_PACKED, ""},
      {"other path", "https://" + kHost + "/kel/clicktime/v2/query?" + handQuery("a.example"),
       QXUF_CLICK_NOT_PACKED, ""},
      {"path case counts", "https://" + kHost + "/KEL/clicktime/v1/query?" + handQuery("a.example"),
       QXUF_CLICK_NOT_PACKED, ""},
      {"no query", "https://" + kHost + "/kel/clicktime/v1/query", QXUF_CLICK_NOT_PACKED, ""},
      {"'?' beyond 295 bytes", "https://" + std::string(290, 'a') + "." + kHost + "/kel/clicktime/v1/query?" +
           handQuery("a.example"), QXUF_CLICK_NOT_PACKED, ""},
      {"plain URL", "http://a.example/", QXUF_CLICK_NOT_PACKED, ""},
      // A browser goes to evil.example: the bytes behind '#' are no part of its host.
      {"'#' before the suffix", "https://evil.example#" + kHost + "/kel/clicktime/v1/query?" +
           handQuery("a.example"), QXUF_CLICK_NOT_PACKED, ""},
      {"'%23' before the suffix", "https://evil.example%23" + kHost + "/kel/clicktime/v1/query?" +
           handQuery("a.example"), QXUF_CLICK_NOT_PACKED, ""},
      {"'@' before the host", "https://evil.example@" + kHost + "/kel/clicktime/v1/query?" +
           handQuery("a.example"), QXUF_CLICK_NOT_PACKED, ""},
      {"private wrapped", handPacked(handQuery("http%3a%2f%2f10.1.2.3%2f")), QXUF_CLICK_PRIVATE_HOST,
       "Private IP URL can't be packed"},
      {"single label wrapped", handPacked(handQuery("http%3a%2f%2fintranet%2f")), QXUF_CLICK_SHORT_HOST,
       "Short domain can't be packed"},
      {"wrapped too long", longWrapped, QXUF_CLICK_TOO_LONG, "This URL is too long to be packed"},
      {"over 8192", tooLong, QXUF_CLICK_TOO_LONG, "Packed URL(8193) can't be longer than 8192."},
      {"auth of 80", handPacked("url=a.example&umid=" + kUmid + "&auth=" + kAuth.substr(1)),
       QXUF_CLICK_MALFORMED, "The length of auth is invalid."},
      {"url twice", handPacked(handQuery("a.example") + "&url=b.example"), QXUF_CLICK_MALFORMED,
       "There is a duplicate url key in this URL."},
      {"no url", handPacked("umid=" + kUmid + "&auth=" + kAuth), QXUF_CLICK_MALFORMED,
       "Can't find url key in this URL."},
      {"no umid", handPacked("url=a.example&auth=" + kAuth), QXUF_CLICK_MALFORMED,
       "Can't find umid key in this URL."},
      {"bad rct", handPacked(handQuery("a.example", "&rct=x")), QXUF_CLICK_MALFORMED,
       "The content of rct is invalid."},
  };
  for (const Case& c : cases) {
    LogCapture log;
    std::string out;
    uint32_t size = 0;
    EXPECT_EQ(unpack(c.url, 4096, &out, &size), c.code) << c.name;
    if (!c.line.empty()) {
      // No level is given here, unlike in the pack tests, as these lines come at different levels:
      // 3 for the umid and auth faults, 1 for the url ones.
      EXPECT_TRUE(log.has(c.line)) << c.name;
    }
  }

  std::string out;
  uint32_t size = 0;
  // Too small: 8 with the size needed, also for a null result of capacity 0.
  EXPECT_EQ(unpack(good, 17, &out, &size), QXUF_CLICK_BUFFER_TOO_SMALL);
  EXPECT_EQ(size, 18u);
  EXPECT_EQ(unpack(good, -1, &out, &size), QXUF_CLICK_BUFFER_TOO_SMALL);
  EXPECT_EQ(size, 18u);
  EXPECT_EQ(unpack(good, 18, &out, &size), QXUF_CLICK_OK);
  EXPECT_EQ(out, "http://a.example/x");

  // Not packed: copied with the flag (8 when it does not fit), else size 0.
  const std::string plain = "http://a.example/plain";
  EXPECT_EQ(unpack(plain, 64, &out, &size, 1), QXUF_CLICK_NOT_PACKED);
  EXPECT_EQ(out, plain);
  // With the copy flag a short buffer changes the code: the caller sees 8 and the size of 22, and
  // learns that the URL is not packed only after trying again with enough room.
  EXPECT_EQ(unpack(plain, 5, &out, &size, 1), QXUF_CLICK_BUFFER_TOO_SMALL);
  EXPECT_EQ(size, plain.size());
  // Without the flag size is set to 0, so a caller must take the URL from its own input and not
  // from the result.
  EXPECT_EQ(unpack(plain, 64, &out, &size, 0), QXUF_CLICK_NOT_PACKED);
  EXPECT_EQ(size, 0u);

  // Argument faults.
  LogCapture log;
  char buffer[16];
  size = sizeof(buffer);
  EXPECT_EQ(qxuf_unpackClickTimeURL(nullptr, 5, buffer, &size, 0), QXUF_CLICK_INVALID_ARGUMENT);
  EXPECT_TRUE(log.has("The pcvUrl is NULL.It is invalid.", 1));
  EXPECT_EQ(qxuf_unpackClickTimeURL("x", 0, buffer, &size, 0), QXUF_CLICK_INVALID_ARGUMENT);
  EXPECT_TRUE(log.has("The ui32UrlSize is zero.It is invalid.", 1));
  EXPECT_EQ(qxuf_unpackClickTimeURL("x", 1, buffer, nullptr, 0), QXUF_CLICK_INVALID_ARGUMENT);
  EXPECT_TRUE(log.has("The pui32ResultSize is NULL.It is invalid.", 1));
  // The earlier refusals must have left size at 16 for this to be the fault of a null result with
  // a capacity.
  EXPECT_EQ(qxuf_unpackClickTimeURL("x", 1, nullptr, &size, 0), QXUF_CLICK_INVALID_ARGUMENT);
  EXPECT_TRUE(log.has("The pvResult is NULL but ResultSize is not zero. It is invalid.", 1));
  size = 0;
  // The reverse of the call before. A buffer with size 0 is refused, so asking for the size takes
  // a null pointer as well.
  EXPECT_EQ(qxuf_unpackClickTimeURL("x", 1, buffer, &size, 0), QXUF_CLICK_INVALID_ARGUMENT);
  EXPECT_TRUE(log.has("The pvResult is not NULL but ResultSize is zero. It is invalid.", 1));
}

// Unpack of a URL given as parts.
uint32_t unpackParts(uint32_t kind, const std::string& host, uint16_t port, const std::string& path,
                     std::string* out) {
  char buffer[4096];
  uint32_t size = sizeof(buffer);
  uint32_t code = qxuf_unpackClickTimeURLEx(kind, host.data(), static_cast<uint32_t>(host.size()),
                                            port, path.data(), static_cast<uint32_t>(path.size()),
                                            buffer, &size);
  // Text is handed back on success alone; for other codes size may not describe the buffer, so out
  // becomes empty.
  out->assign(buffer, code == QXUF_CLICK_OK ? size : 0);
  return code;
}

TEST(ClickTimeUnpackParts, ResultCodesOfTheFormByParts) {
  const std::string path = "/kel/clicktime/v1/query?" + handQuery("http%3a%2f%2fa.example%2fx");
  std::string out;
  EXPECT_EQ(unpackParts(1, kHost, 443, path, &out), QXUF_CLICK_OK);
  EXPECT_EQ(out, "http://a.example/x");
  // Port 0 is accepted just like 443, so a caller that has no port can pass 0.
  EXPECT_EQ(unpackParts(1, kHost, 0, path, &out), QXUF_CLICK_OK);
  EXPECT_EQ(unpackParts(1, kHost, 443, path.substr(1), &out), QXUF_CLICK_OK);  // no leading '/'

  EXPECT_EQ(unpackParts(2, kHost, 443, path, &out), QXUF_CLICK_INVALID_ARGUMENT);
  EXPECT_EQ(unpackParts(1, "", 443, path, &out), QXUF_CLICK_INVALID_ARGUMENT);
  // An empty path is an ordinary URL that is not packed, whereas the empty host above is an
  // argument fault.
  EXPECT_EQ(unpackParts(1, kHost, 443, "", &out), QXUF_CLICK_NOT_PACKED);
  EXPECT_EQ(unpackParts(1, "other.example", 443, path, &out), QXUF_CLICK_NOT_PACKED);
  EXPECT_EQ(unpackParts(1, "evil.example#" + kHost, 443, path, &out), QXUF_CLICK_NOT_PACKED);
  EXPECT_EQ(unpackParts(1, "evil.example%23" + kHost, 443, path, &out), QXUF_CLICK_NOT_PACKED);
  // "/kel/clicktime/v1/query" has 23 bytes, so the '?' must be the 24th. The extra '/' makes it
  // the 25th.
  EXPECT_EQ(unpackParts(1, kHost, 443, "/kel/clicktime/v1/query/?" + handQuery("a.example"), &out),
            QXUF_CLICK_NOT_PACKED);  // the '?' lies beyond the 24 bytes of the path
  EXPECT_EQ(unpackParts(1, kHost, 443, "/kel/clicktime/v1/other?" + handQuery("a.example"), &out),
            QXUF_CLICK_NOT_PACKED);
  EXPECT_EQ(unpackParts(1, kHost, 443, path + "&url=b", &out), QXUF_CLICK_MALFORMED);
  // The added bytes also spoil the auth length, but the expected code is the one for length, so
  // the limit is applied before the fields are judged.
  EXPECT_EQ(unpackParts(1, kHost, 443, path + std::string(8192, 'z'), &out), QXUF_CLICK_TOO_LONG);
  EXPECT_EQ(qxuf_unpackClickTimeURLEx(1, nullptr, 3, 443, path.data(), 3, nullptr, nullptr),
            QXUF_CLICK_INVALID_ARGUMENT);
  uint32_t size = 4;
  // A size of 4 with a null result is refused, the same rule as in the form that takes a whole
  // URL.
  EXPECT_EQ(qxuf_unpackClickTimeURLEx(1, kHost.data(), static_cast<uint32_t>(kHost.size()), 443,
                                      path.data(), static_cast<uint32_t>(path.size()), nullptr, &size),
            QXUF_CLICK_INVALID_ARGUMENT);

  // The versioned entry accepts version 0 only.
  char buffer[64];
  size = sizeof(buffer);
  EXPECT_EQ(qxuf_unpackClickTimeURLExVer(0, 1, kHost.data(), static_cast<uint32_t>(kHost.size()), 443,
                                         path.data(), static_cast<uint32_t>(path.size()), buffer, &size),
            QXUF_CLICK_OK);
  EXPECT_EQ(std::string(buffer, size), "http://a.example/x");
  // The successful call left 18 in size, so the capacity is set again. The version is then the one
  // thing that differs from the call above.
  size = sizeof(buffer);
  EXPECT_EQ(qxuf_unpackClickTimeURLExVer(1, 1, kHost.data(), static_cast<uint32_t>(kHost.size()), 443,
                                         path.data(), static_cast<uint32_t>(path.size()), buffer, &size),
            QXUF_CLICK_INVALID_ARGUMENT);
}

// Mutated packed URLs: every outcome is a code of the table, nothing is
// written past the result's capacity, and a success fits the capacity. Run
// under the sanitizer build this also shows that no byte outside the input
// or the result is touched.
TEST(ClickTimeUnpack, SurvivesMutatedPackedURLs) {
  const std::vector<std::string> seeds = {
      handPacked(handQuery("http%3a%2f%2fwww.example.com%2fa%20b", "&rct=1700000000")),
      handPacked(handQuery("a.example")),
  };
  // Whole field names create duplicates and empty values, "%" and "%2" create cut escapes, and "?"
  // and "&" shift where fields begin. The NUL is built by count because a literal would give an
  // empty string.
  const std::vector<std::string> pieces = {"&url=", "&umid=", "&rct=", "&auth=", "%", "%2", "?",
                                           "&", "=", std::string(1, '\0'), "%00", "-"};
  // The constant seed gives the same rounds on each run, so a failing one can be repeated.
  qxuf_test::RandomBytes random(20261227);
  for (int round = 0; round < 3000; ++round) {
    std::string url = seeds[random.below(static_cast<uint32_t>(seeds.size()))];
    const uint32_t edits = 1 + random.below(4);
    // An edit can empty the text, and then there is no position left to pick, so the loop stops
    // early.
    for (uint32_t e = 0; e < edits && !url.empty(); ++e) {
      const size_t at = random.below(static_cast<uint32_t>(url.size()));
      switch (random.below(5)) {
        case 0: url[at] = static_cast<char>(random.bytes(1)[0]); break;
        // erase stops at the end of the string, so a count that reaches past it is fine.
        case 1: url.erase(at, 1 + random.below(8)); break;
        case 2: url.insert(at, pieces[random.below(static_cast<uint32_t>(pieces.size()))]); break;
        case 3: url.resize(at); break;
        // substr makes a copy first, so inserting a piece of the string into itself is well
        // defined. Up to 20 bytes are repeated, which can double a field or part of one.
        default: url.insert(at, url.substr(random.below(static_cast<uint32_t>(url.size())), 20)); break;
      }
    }
    // A length of 0 is an argument fault and not an outcome of parsing, so such a round is
    // skipped.
    if (url.empty()) continue;
    // Gives -1 to 78: a null result, a buffer of size 0, and sizes on both sides of what the seeds
    // decode to.
    const int64_t capacity = static_cast<int64_t>(random.below(80)) - 1;
    std::string out;
    uint32_t size = 0;
    // Odd rounds set the copy flag, so both ways of treating a URL that is not packed are run.
    const uint32_t code = unpack(url, capacity, &out, &size, static_cast<uint8_t>(round & 1));
    EXPECT_TRUE(code == QXUF_CLICK_OK || code == QXUF_CLICK_NOT_PACKED ||
                code == QXUF_CLICK_PRIVATE_HOST || code == QXUF_CLICK_SHORT_HOST ||
                code == QXUF_CLICK_TOO_LONG || code == QXUF_CLICK_BUFFER_TOO_SMALL ||
                code == QXUF_CLICK_MALFORMED || (capacity == 0 && code == QXUF_CLICK_INVALID_ARGUMENT))
        << code;
    if (code == QXUF_CLICK_OK) {
      // Capacity -1 counts as 0 here; without the max the cast would turn it into a huge limit
      // that any size meets.
      EXPECT_LE(size, static_cast<uint32_t>(std::max<int64_t>(capacity, 0)));
    }
  }
}

}  // namespace
