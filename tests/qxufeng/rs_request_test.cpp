// The rating service's request paths, read back as the service reads them:
// the head split by hand, the hexadecimal or Base64 text decoded and the
// payload deciphered with OpenSSL (rs_oracle.h) under the keys of the
// format-key settings, then compared field by field with the payload the
// request must carry.
#define OPENSSL_SUPPRESS_DEPRECATED 1

#include "qxufeng/service/qxuf_rs_request.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <set>
#include <string>
#include <vector>

#include "qxuf_format_keys.h"
#include "qxufeng/rs_oracle.h"
#include "support/log_capture.h"

namespace {

using rs_oracle::kEngineKey;
// Two settings blocks, one for PQRS and one for T, start each test with working ciphers and fixed
// identifiers, and a test changes just the fields it is about. A target and the settings go
// through one shared buffer helper, which checks length and terminator, and the path it returns is
// split, decoded and deciphered for comparison. Limits and refusals are read from the result code
// instead: -12 for a payload that is too large, -11 for a path that does not fit the caller's
// buffer. Changes to the settings last until the test ends, so the order of steps inside a test
// matters.
const char kPrefix[] = "/api";

struct Path {
  std::string head;  // up to and with the '/' behind the count
  // Counts the encoded characters of the body, not the payload's bytes: 40 bytes of PQRS payload
  // give a count of 80.
  uint32_t count = 0;
  std::string body;  // what follows
};

// Splits "<prefix>/<marker>/<count>/<body>"; fails the test for another form.
Path splitPath(const std::string& path, const std::string& marker) {
  Path out;
  const std::string start = std::string(kPrefix) + "/" + marker + "/";
  EXPECT_EQ(path.compare(0, start.size(), start), 0) << path;
  const size_t slash = path.find('/', start.size());
  EXPECT_NE(slash, std::string::npos) << path;
  // The expectation above does not stop the test, so this return keeps the missing position out of
  // the arithmetic below.
  if (slash == std::string::npos) return out;
  out.head = path.substr(0, slash + 1);
  out.count = uint32_t(std::stoul(path.substr(start.size(), slash - start.size())));
  out.body = path.substr(slash + 1);
  EXPECT_EQ(out.body.size(), out.count) << path;
  return out;
}

std::vector<std::string> fields(const std::string& text) {
  // Starts with one field, so empty text gives one empty field and "a//b" gives three. Slashes
  // inside a URL split it too, and a caller has to join those parts again.
  std::vector<std::string> out(1);
  for (char c : text) {
    if (c == '/') {
      out.emplace_back();
    } else {
      out.back() += c;
    }
  }
  return out;
}

std::string padded(std::string text, size_t block, char pad) {
  // Rounds up to whole blocks: 70 characters with a block of 8 become 77 / 8 * 8 = 72, while 56
  // stay 56.
  text.resize((text.size() + block - 1) / block * block, pad);
  return text;
}

std::string stripZeros(std::string text) {
  while (!text.empty() && text.back() == '\0') text.pop_back();
  return text;
}

class RsRequest : public ::testing::Test {
 protected:
  void SetUp() override {
    // These copies let a test null or swap a cipher in the settings and later put the right one
    // back.
    kvelp_ = modules_.kvelp;
    engine_ = modules_.engine;
    t_ = modules_.t;
    random_ = modules_.random;
    // Rating type 0 and label "T" give the marker "PT" unless a test changes them.
    pqrs_ = {"identifier-one", "id-two", 0, "T", kvelp_, engine_};
    // Method 3 and scheme 1 give the info field "B". The 7 and 12 show up as "7,12" in modes 2 and
    // 3, and as "-" in mode 1.
    tSettings_ = {"id-two", 0, 3, 1, QX_UF_RS_QUERY_ORDINARY, 7, 12, random_, t_, modules_.base64};
  }

  // The target points into `domain` and `path`, which must outlive it.
  static QX_UF_RS_TARGET target(const std::string& domain, uint16_t port, const std::string& path,
                                const char* address) {
    // A literal passed as domain or path becomes a temporary string that lives until the end of
    // the full expression. Such a target must therefore be built inside the call that uses it; a
    // target kept in a variable needs named strings.
    return {domain.data(), uint32_t(domain.size()), port, path.data(), uint32_t(path.size()), address};
  }

  // Writes a request into a buffer of `capacity`; the path, or "" on failure.
  template <typename Writer>
  std::string written(Writer writer, int32_t* result, uint32_t capacity) {
    // One byte more than the writer is told of, so reading the terminator's place stays in bounds
    // even when the length equals the capacity. The '#' filling makes a missing terminator show.
    std::vector<char> out(capacity + 1, '#');
    // Kept in a member, so that a test can still check the length after a failure, when the
    // returned string is empty.
    length_ = capacity;
    *result = writer(out.data(), &length_);
    if (*result != 1) return "";
    EXPECT_EQ(out[length_], '\0');
    // Catches a zero byte inside the path, which the check of the last place alone would miss.
    EXPECT_EQ(std::strlen(out.data()), length_);
    return std::string(out.data(), length_);
  }
  std::string pqrsPath(const QX_UF_RS_TARGET& t, int32_t* result, uint32_t capacity = QX_UF_RS_REQUEST_SIZE) {
    return written(
        [&](char* out, uint32_t* length) { return qx_uf_writePQRSRequest(&pqrs_, &t, kPrefix, out, length); },
        result, capacity);
  }
  std::string tPath(const QX_UF_RS_TARGET& t, int32_t* result, uint32_t capacity = QX_UF_RS_REQUEST_SIZE) {
    return written(
        [&](char* out, uint32_t* length) { return qx_uf_writeTRequest(&tSettings_, &t, kPrefix, out, length); },
        result, capacity);
  }
  // The plain payload of a PQRS path with `marker` ("<letter><label>").
  std::string pqrsPayload(const std::string& path, const std::string& marker, const uint8_t key[8]) {
    const Path split = splitPath(path, marker);
    // The padding spaces are left on, so callers compare with a padded text and check the padding
    // as well.
    return rs_oracle::desEcb(key, rs_oracle::fromHex(split.body), false);
  }
  // The plain payload of a T path, its zero padding removed.
  std::string tPayload(const std::string& path) {
    const Path split = splitPath(path, "T");
    const std::string bytes = rs_oracle::fromBase64Url(split.body);
    // The cipher works on blocks of 16 bytes; any other size means that the padding or the Base64
    // step went wrong.
    EXPECT_EQ(bytes.size() % 16, 0u) << path;
    return stripZeros(rs_oracle::tDecipher(bytes));
  }

  // Holds the ciphers, the random source and the Base64 module that the settings point to, so it
  // has to live as long as they are used.
  rs_oracle::Modules modules_;
  VKT_Cipher* kvelp_ = nullptr;
  VKT_Cipher* engine_ = nullptr;
  VKT_Cipher* t_ = nullptr;
  VKT_Random* random_ = nullptr;
  QX_UF_RS_PQRS_SETTINGS pqrs_{};
  QX_UF_RS_T_SETTINGS tSettings_{};
  uint32_t length_ = 0;
};

// Every letter, with and without a key label: the head names them, and only
// the cipher they choose deciphers the payload.
TEST_F(RsRequest, PqrsLetterAndLabelChooseHeadAndCipher) {
  // Bits 0x200 and 0x400 of the rating type pick the letter: neither gives P, 0x200 R, 0x400 Q and
  // both S. The low bits do not matter, as 0x3 and 0x0 both give P. An empty label selects the
  // engine key. "Z9" is deciphered with the same key as "T", so the label names a key in the head
  // without changing the cipher.
  struct Case {
    uint32_t ratingType;
    const char* label;
    const char* marker;
    bool engineKey;
  } cases[] = {
      {0x3, "T", "PT", false},   {0x203, "T", "RT", false}, {0x403, "T", "QT", false}, {0x603, "T", "ST", false},
      {0x603, "Z9", "SZ9", false}, {0x0, "", "P", true},      {0x200, "", "R", true},    {0x600, "", "S", true},
  };
  const std::string domain = "www.example.com";
  const std::string path = "dir/page.html?q=1";
  const std::string plain = "identifier-one/id-two/192.0.2.7/www.example.com/8080/dir/page.html?q=1";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.marker);
    pqrs_.u32RatingType = c.ratingType;
    pqrs_.pszKeyLabel = c.label;
    int32_t result = 0;
    const std::string written = pqrsPath(target(domain, 8080, path, "192.0.2.7"), &result);
    ASSERT_EQ(result, 1);
    const uint8_t* right = c.engineKey ? kEngineKey : QXUF_FMTKEY_URL_KVELP_DEFAULT_KEY;
    const uint8_t* wrong = c.engineKey ? QXUF_FMTKEY_URL_KVELP_DEFAULT_KEY : kEngineKey;
    EXPECT_EQ(pqrsPayload(written, c.marker, right), padded(plain, 8, ' '));
    // Without this check the test would also pass if both ciphers held the same key.
    EXPECT_NE(pqrsPayload(written, c.marker, wrong), padded(plain, 8, ' '));
    EXPECT_EQ(qx_uf_pqrsLetter(c.ratingType), c.marker[0]);
  }
}

// The payload's fields: "-" for a missing address, an empty path, a port of
// 0 and of 65535; and a payload of whole blocks gets no padding.
TEST_F(RsRequest, PqrsPayloadFields) {
  // A null and an empty address both become "-". The path is appended as it stands behind the
  // separator, so "/p" gives "0//p"; the T payload avoids such a double slash.
  struct Case {
    const char* domain;
    uint16_t port;
    const char* path;
    const char* address;
    const char* plain;
  } cases[] = {
      {"a.example", 80, "x", nullptr, "identifier-one/id-two/-/a.example/80/x"},
      {"a.example", 80, "", "", "identifier-one/id-two/-/a.example/80/"},
      {"b.example", 0, "/p", "::1", "identifier-one/id-two/::1/b.example/0//p"},
      {"b.example", 65535, "q", "-", "identifier-one/id-two/-/b.example/65535/q"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.plain);
    int32_t result = 0;
    const std::string written = pqrsPath(target(c.domain, c.port, c.path, c.address), &result);
    ASSERT_EQ(result, 1);
    const std::string expected = padded(c.plain, 8, ' ');
    EXPECT_EQ(pqrsPayload(written, "PT", QXUF_FMTKEY_URL_KVELP_DEFAULT_KEY), expected);
    // Two hexadecimal digits for each padded byte: the first case has 38 characters, padded to 40,
    // so the count is 80.
    EXPECT_EQ(splitPath(written, "PT").count, 2 * expected.size());
  }
  const std::string whole = "identifier-one/id-two/1.2.3.4/abcdefghijk.example/443/xy";
  // Guards the premise: the text is 56 characters, seven whole blocks, and an edit to one of its
  // parts could silently turn this into an ordinary padded case.
  ASSERT_EQ(whole.size() % 8, 0u);
  int32_t result = 0;
  const std::string written = pqrsPath(target("abcdefghijk.example", 443, "xy", "1.2.3.4"), &result);
  ASSERT_EQ(result, 1);
  EXPECT_EQ(splitPath(written, "PT").count, 2 * whole.size()) << "no block of padding is added";
  EXPECT_EQ(pqrsPayload(written, "PT", QXUF_FMTKEY_URL_KVELP_DEFAULT_KEY), whole);
}

// The payload buffer holds 2572 characters: a payload that padded would not
// fit is refused before anything is written, one that just fits is sent
// whole; the path must fit the caller's capacity with its terminator.
TEST_F(RsRequest, PqrsLimits) {
  const std::string fixed = "identifier-one/id-two/-/d.example/80/";
  // Sizes the path so that the whole payload has the wanted length: the fixed part takes 37
  // characters, so 2568 needs 2531. A payload shorter than the fixed part would wrap around.
  auto pathOfPayload = [&](size_t payload) { return std::string(payload - fixed.size(), 'p'); };
  int32_t result = 0;
  std::string written = pqrsPath(target("d.example", 80, pathOfPayload(2568), nullptr), &result);
  ASSERT_EQ(result, 1);
  EXPECT_EQ(pqrsPayload(written, "PT", QXUF_FMTKEY_URL_KVELP_DEFAULT_KEY), fixed + pathOfPayload(2568));
  {
    LogCapture log;
    // 2568 is 321 whole blocks and needs no padding, but 2569 pads to 2576, beyond the 2572
    // characters that fit.
    written = pqrsPath(target("d.example", 80, pathOfPayload(2569), nullptr), &result);
    EXPECT_EQ(result, -12);
    EXPECT_TRUE(log.contains("does not fit the payload buffer"));
  }
  written = pqrsPath(target("d.example", 80, pathOfPayload(5000), nullptr), &result);
  EXPECT_EQ(result, -12) << "a payload the formatter cut";

  const std::string full = pqrsPath(target("d.example", 80, "x", nullptr), &result);
  ASSERT_EQ(result, 1);
  // The payload of 38 pads to 40 and makes 80 digits behind the 11 characters of "/api/PT/80/", so
  // the path is 91 long and needs 92 with its terminator.
  const uint32_t need = uint32_t(full.size()) + 1;
  EXPECT_EQ(pqrsPath(target("d.example", 80, "x", nullptr), &result, need), full);
  EXPECT_EQ(result, 1);
  {
    LogCapture log;
    pqrsPath(target("d.example", 80, "x", nullptr), &result, need - 1);
    EXPECT_EQ(result, -11);
    // A refused request sets the length to 0, so the capacity passed in cannot be mistaken for a
    // path length.
    EXPECT_EQ(length_, 0u);
    EXPECT_TRUE(log.contains("Fail to compose http request: buffer too small"));
  }
}

TEST_F(RsRequest, PqrsRefusesMissingOrForeignCiphers) {
  const std::string domain = "e.example";
  const std::string path = "x";
  const QX_UF_RS_TARGET t = target(domain, 80, path, nullptr);
  int32_t result = 0;
  // The label is still "T" here, so the KVELP cipher is the one needed. Each later step builds on
  // the settings left by the one before.
  pqrs_.pKvelpCipher = nullptr;
  pqrsPath(t, &result);
  EXPECT_EQ(result, -1);
  pqrs_.pKvelpCipher = t_;  // AES where DES belongs
  pqrsPath(t, &result);
  EXPECT_EQ(result, -1);
  pqrs_.pszKeyLabel = "";
  pqrs_.pEngineCipher = nullptr;
  pqrsPath(t, &result);
  EXPECT_EQ(result, -1);
  // The KVELP setting still holds the wrong cipher at this point, so success shows that it is not
  // even checked when the label is empty.
  pqrs_.pEngineCipher = engine_;
  pqrsPath(t, &result);
  EXPECT_EQ(result, 1) << "without a label the KVELP cipher is not needed";
  // Both the label and the engine cipher have just worked, so the missing identifier is the sole
  // cause of this refusal.
  pqrs_.pszIdentifier1 = nullptr;
  pqrsPath(t, &result);
  EXPECT_EQ(result, -1);
}

// Every T mode with an ordinary and both host-only methods, with and without
// bit 0x200 of the rating type: the fields of the deciphered payload.
TEST_F(RsRequest, TPayloadOfEveryModeAndMethod) {
  const std::string domain = "www.example.com";
  const std::string path = "/dir/page?x=1";
  for (uint32_t mode : {1u, 2u, 3u}) {
    for (uint32_t method : {3u, 9u, 10u}) {
      for (uint32_t ratingType : {0x3u, 0x203u}) {
        SCOPED_TRACE("mode " + std::to_string(mode) + " method " + std::to_string(method) + " type " +
                     std::to_string(ratingType));
        tSettings_.u32QueryMode = mode;
        tSettings_.u32Method = method;
        tSettings_.u32Scheme = 2;
        tSettings_.u32RatingType = ratingType;
        int32_t result = 0;
        const std::string written = tPath(target(domain, 8443, path, "198.51.100.9"), &result);
        ASSERT_EQ(result, 1);
        const std::vector<std::string> f = fields(tPayload(written));
        const bool hostOnly = method != 3;
        // Bit 0x200 turns the type field from 3 into 83, but a host-only method keeps it at 3.
        const char* type = ratingType == 0x203 && !hostOnly ? "83" : "3";
        char info[8];
        // Scheme times eight plus the low three bits of the method, in hexadecimal: with scheme 2,
        // method 3 gives 19 or "13", method 9 gives 17 or "11" and method 10 gives 18 or "12".
        std::snprintf(info, sizeof info, "%X", 2 * 8 + (method & 7));
        // A host-only method drops port and path in modes 1 and 3. Mode 2 keeps the full URL for
        // all three methods.
        const std::string url = domain + (hostOnly && mode != 2 ? "" : ":8443" + path);
        ASSERT_GE(f.size(), 7u);
        EXPECT_EQ(f[0], "id-two");
        EXPECT_EQ(f[1], type);
        EXPECT_EQ(f[2], mode == 1 ? "-" : "7,12");
        if (mode == 3) {
          // An empty field would pass the digit check below and then make the number conversion
          // throw.
          ASSERT_FALSE(f[3].empty());
          EXPECT_EQ(f[3].find_first_not_of("0123456789"), std::string::npos) << f[3];
          EXPECT_LT(std::stoull(f[3]), 999999999ull);
        } else {
          EXPECT_EQ(f[3], "-");
        }
        EXPECT_EQ(f[4], info);
        EXPECT_EQ(f[5], "198.51.100.9");
        // The path's own slashes were split as well, so the URL is put together again from field 6
        // on.
        std::string rest = f[6];
        for (size_t i = 7; i < f.size(); ++i) rest += "/" + f[i];
        EXPECT_EQ(rest, url);
      }
    }
  }
}

// The separator behind the port, the address placeholder, and a request
// that the same settings make twice: the cipher restarts from its IV.
TEST_F(RsRequest, TPathSeparatorsAddressAndRepeatability) {
  // A path gets a leading slash only if it lacks one, so "/a/b" and "a/b" give the same payload,
  // and an empty path equals "/".
  struct Case {
    const char* path;
    const char* address;
    const char* tail;
  } cases[] = {
      {"/a/b", "10.1.2.3", "10.1.2.3/h.example:80/a/b"},
      {"a/b", "10.1.2.3", "10.1.2.3/h.example:80/a/b"},
      {"", nullptr, "-/h.example:80/"},
      {"/", "", "-/h.example:80/"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.tail);
    int32_t result = 0;
    const std::string first = tPath(target("h.example", 80, c.path, c.address), &result);
    ASSERT_EQ(result, 1);
    EXPECT_EQ(tPayload(first), std::string("id-two/3/-/-/B/") + c.tail);
    EXPECT_EQ(tPath(target("h.example", 80, c.path, c.address), &result), first);
    const Path split = splitPath(first, "T");
    // The body uses the URL form of Base64, so it adds no '/' to the request path and no '+' to be
    // read as something else.
    EXPECT_EQ(split.body.find_first_of("+/"), std::string::npos);
    // The Base64 padding is kept: the 30 characters of the third case pad to 32 bytes and give 44
    // characters, where unpadded text would have 43.
    EXPECT_EQ(split.body.size() % 4, 0u);
  }
}

TEST_F(RsRequest, THeartBeatsDrawTheirOwnRandomNumber) {
  tSettings_.u32QueryMode = QX_UF_RS_QUERY_HEART_BEAT;
  std::set<std::string> randoms;
  for (int n = 0; n < 4; ++n) {
    int32_t result = 0;
    const std::string written = tPath(target("h.example", 80, "/", nullptr), &result);
    ASSERT_EQ(result, 1);
    randoms.insert(fields(tPayload(written))[3]);
  }
  // Two draws may be equal by chance, so the test asks only that the four are not all the same.
  EXPECT_GT(randoms.size(), 1u);
}

TEST_F(RsRequest, TRefusals) {
  const std::string domain = "h.example";
  const std::string path = "/";
  const QX_UF_RS_TARGET t = target(domain, 80, path, nullptr);
  int32_t result = 0;
  // The values just below and just above the valid modes 1 to 3. Each gets its own log capture, so
  // one message cannot stand in for the other.
  for (uint32_t mode : {0u, 4u}) {
    LogCapture log;
    tSettings_.u32QueryMode = mode;
    tPath(t, &result);
    EXPECT_EQ(result, -1);
    EXPECT_TRUE(log.has("Invalid T protocol query mode " + std::to_string(mode) + ", please check"));
  }
  tSettings_.u32QueryMode = QX_UF_RS_QUERY_ORDINARY;
  tSettings_.pRandom = nullptr;
  tPath(t, &result);
  EXPECT_EQ(result, 1) << "only a heart beat draws a random number";
  tSettings_.u32QueryMode = QX_UF_RS_QUERY_HEART_BEAT;
  {
    LogCapture log;
    tPath(t, &result);
    EXPECT_EQ(result, -4);
    EXPECT_TRUE(log.contains("Fail to get random string, err="));
  }
  // Restored, together with the ordinary mode, so that the next refusals can come only from the
  // cipher.
  tSettings_.pRandom = random_;
  tSettings_.u32QueryMode = QX_UF_RS_QUERY_ORDINARY;
  tSettings_.pTCipher = nullptr;
  tPath(t, &result);
  EXPECT_EQ(result, -1);
  tSettings_.pTCipher = kvelp_;
  tPath(t, &result);
  EXPECT_EQ(result, -1) << "DES where AES belongs";
  tSettings_.pTCipher = t_;
  tSettings_.pBase64 = nullptr;
  tPath(t, &result);
  // A missing Base64 module has its own code, unlike the -1 of a missing or wrong cipher.
  EXPECT_EQ(result, -19);
}

// 2560 bytes of payload are ten whole blocks below the buffer's 2573 bytes;
// one more would pad to 2576, so it is refused before it is enciphered.
TEST_F(RsRequest, TLimits) {
  // The slash at the end is the one the writer puts before a path without a leading slash. It
  // belongs to the 30 fixed characters, so the paths below are plain runs of 'p'.
  const std::string fixed = "id-two/3/-/-/B/-/d.example:80/";
  auto pathOfPayload = [&](size_t payload) { return std::string(payload - fixed.size(), 'p'); };
  int32_t result = 0;
  const std::string written = tPath(target("d.example", 80, pathOfPayload(2560), nullptr), &result);
  ASSERT_EQ(result, 1);
  EXPECT_EQ(tPayload(written), fixed + pathOfPayload(2560));
  // Four characters for every three bytes begun: 2562 / 3 = 854 groups, so 3416 characters.
  EXPECT_EQ(splitPath(written, "T").count, 4 * ((2560 + 2) / 3));
  tPath(target("d.example", 80, pathOfPayload(2561), nullptr), &result);
  EXPECT_EQ(result, -12);

  const std::string small = tPath(target("d.example", 80, "x", nullptr), &result);
  ASSERT_EQ(result, 1);
  // The 31 characters pad to 32 bytes and give 44 characters behind "/api/T/44/", 54 in all: a
  // capacity of 55 holds the path with its terminator, and 54 is refused.
  EXPECT_EQ(tPath(target("d.example", 80, "x", nullptr), &result, uint32_t(small.size()) + 1), small);
  tPath(target("d.example", 80, "x", nullptr), &result, uint32_t(small.size()));
  EXPECT_EQ(result, -11);
  EXPECT_EQ(length_, 0u);
}

}  // namespace
