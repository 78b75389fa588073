// API prefix normalisation: slashes, limits and the refusal of bytes that
// would break the request line.
#include <gtest/gtest.h>

#include <cstring>
#include <ostream>
#include <string>

#include "support/log_capture.h"
#include "qxufutils/qxuf_api_prefix.h"

namespace {

// A table of cases drives the prefix normaliser through one parameterised test, and two plain
// tests cover its log lines and its use with one buffer as source and destination. A case gives
// the expected return code; the normalised text is compared when that code is 1, and otherwise the
// output buffer must be exactly as it was before the call.
struct PrefixCase {
  std::string prefix;
  int32_t result;
  std::string normalised;  // when result is 1
};

void PrintTo(const PrefixCase& c, std::ostream* os) { *os << '"' << c.prefix << '"'; }

class ApiPrefix : public ::testing::TestWithParam<PrefixCase> {};

TEST_P(ApiPrefix, Normalises) {
  const PrefixCase& c = GetParam();
  char out[QX_UF_API_PREFIX_SIZE + 8];
  std::memset(out, '#', sizeof out);
  // Ending the '#' filling with a null byte lets the buffer be read as a C string, so `before`
  // records the filling beyond the limit as well.
  out[sizeof out - 1] = '\0';
  std::string before = out;
  ASSERT_EQ(qx_uf_normalizeApiPrefix(out, c.prefix.data(), uint32_t(c.prefix.size())), c.result);
  if (c.result == 1) {
    EXPECT_EQ(std::string(out), c.normalised);
    EXPECT_LE(std::strlen(out), QX_UF_API_PREFIX_SIZE - 1);
    // Nothing is written past the 65-byte buffer.
    EXPECT_EQ(std::string(out + QX_UF_API_PREFIX_SIZE), before.substr(QX_UF_API_PREFIX_SIZE));
  } else {
    EXPECT_EQ(std::string(out), before);  // written only on success
  }
}

// 63 characters plus the added leading slash make 64, which together with the null byte fill the
// 65-byte buffer.
const std::string k63(63, 'p');
const std::string k64(64, 'p');

// k64 is short enough as input but would need 65 characters once the slash is added, hence -205;
// k64 + "/" already has 65 and gets -1. k63 + "/" passes because its trailing slash goes.
INSTANTIATE_TEST_SUITE_P(
    Cases, ApiPrefix,
    ::testing::Values(PrefixCase{"service/rate/", 1, "/service/rate"},
                      PrefixCase{"/service", 1, "/service"},
                      PrefixCase{"/", 1, ""}, PrefixCase{"", 1, ""},
                      PrefixCase{"//", 1, "/"},  // only one trailing slash goes
                      PrefixCase{"a", 1, "/a"},
                      PrefixCase{k64, -205, ""},
                      PrefixCase{"/" + k63, 1, "/" + k63},
                      PrefixCase{k63 + "/", 1, "/" + k63},
                      PrefixCase{k63, 1, "/" + k63},
                      PrefixCase{k64 + "/", -1, ""},  // 65 characters
                      PrefixCase{"/api\r\nHost: x", -1, ""},
                      PrefixCase{"/api v1", -1, ""},
                      PrefixCase{"/api\tv1", -1, ""},
                      PrefixCase{std::string("/a\0b", 4), -1, ""},
                      PrefixCase{"/api\x7f", -1, ""},
                      PrefixCase{"/d\xc3\xa9j\xc3\xa0", 1, "/d\xc3\xa9j\xc3\xa0"}));

TEST(ApiPrefixLog, RefusalsAreLogged) {
  LogCapture log;
  char out[QX_UF_API_PREFIX_SIZE];
  EXPECT_EQ(qx_uf_normalizeApiPrefix(nullptr, "/a", 2), -1);
  EXPECT_EQ(qx_uf_normalizeApiPrefix(out, nullptr, 0), -1);
  // The text has two characters here, so the refusal has to come from the length argument.
  EXPECT_EQ(qx_uf_normalizeApiPrefix(out, "/a", 65), -1);
  EXPECT_TRUE(log.has("unexpected situation for caller.", 0));
  EXPECT_EQ(qx_uf_normalizeApiPrefix(out, "/a\nb", 4), -1);
  EXPECT_TRUE(log.has("The API prefix holds a space or control byte (0x0A) at 2", 1));
}

TEST(ApiPrefixLog, InPlace) {
  char text[QX_UF_API_PREFIX_SIZE] = "service/rate/";
  // The text moves one place to the right within its own buffer, so a plain front-to-back copy
  // would overwrite bytes before reading them.
  ASSERT_EQ(qx_uf_normalizeApiPrefix(text, text, uint32_t(std::strlen(text))), 1);
  EXPECT_STREQ(text, "/service/rate");
}

}  // namespace
