// Path normalization: segments, escapes by option bit, case, the first-byte
// rules, room limits and the squeeze of slash runs, as tables of cases.
#include <gtest/gtest.h>

#include <string>

#include "qxufurl/qxuf_path.h"
#include "qxufurl/qxuf_url_options.h"

#include "support/log_capture.h"

namespace {

constexpr uint64_t kAny = ~uint64_t{0};
constexpr uint32_t kMask = QXUF_UCC_QUESTION | QXUF_UCC_NUL;

struct PathCase {
  const char* input;
  uint32_t options;
  int32_t result;
  const char* expected;
  uint64_t consumed;
};

struct PathRun {
  int32_t result;
  std::string path;
  uint64_t consumed;
};

PathRun runPath(const std::string& input, uint32_t options, uint64_t room = 2048,
                uint32_t mask = kMask) {
  std::string out(room + 16, '\x7f');
  uint64_t consumed = 0, length = 0;
  int32_t result = normalizePath(input.data(), input.size(), out.data(), room, options, mask,
                                 &consumed, &length);
  // Nothing is written beyond the room.
  for (size_t k = room; k < out.size(); ++k) EXPECT_EQ(out[k], '\x7f') << input;
  return {result, result == 0 ? out.substr(0, length) : std::string(), consumed};
}

void expectCases(const PathCase* begin, const PathCase* end) {
  for (const PathCase* c = begin; c != end; ++c) {
    PathRun run = runPath(c->input, c->options);
    EXPECT_EQ(run.result, c->result) << "'" << c->input << "' 0x" << std::hex << c->options;
    if (c->result == 0) {
      EXPECT_EQ(run.path, c->expected) << "'" << c->input << "' 0x" << std::hex << c->options;
    }
    if (c->consumed != kAny) {
      EXPECT_EQ(run.consumed, c->consumed) << "'" << c->input << "'";
    }
  }
}

constexpr uint32_t CASE = QXUF_URL_OPT_KEEP_PATH_CASE;
constexpr uint32_t ENC = QXUF_URL_OPT_PERCENT_ENCODE;

TEST(NormalizePath, DotSegmentsAndSlashRuns) {
  const PathCase cases[] = {
      {"/A/B/../C/./d", 0, 0, "/a/c/d", 13},
      {"/A/B/../C/./d", CASE, 0, "/A/C/d", kAny},
      {"//a///b/", 0, 0, "/a/b/", kAny},
      {"/a//../b", 0, 0, "/a/b", kAny},
      {"/a/./b", 0, 0, "/a/b", kAny},
      {"/./", 0, 0, "/", kAny},
      {"/a/b/..", 0, 0, "/a/b/..", kAny},  // a final ".." or "." stays
      {"/a/.", 0, 0, "/a/.", kAny},
      {"/../a", 0, 0, "/../a", kAny},      // no parent at the root: ".." stays
      {"/a/../../b", 0, 0, "/../b", kAny},
      {"/a/b/c/../../d", 0, 0, "/a/d", kAny},
      {"/a/..b/c", 0, 0, "/a/..b/c", kAny},
      {"/a/.b/", 0, 0, "/a/.b/", kAny},
      {"\\dir\\file", 0, 0, "/dir/file", kAny},
      {"/a\\..\\b", 0, 0, "/b", kAny},
      {"/", 0, 0, "/", 1},
  };
  expectCases(std::begin(cases), std::end(cases));
}

TEST(NormalizePath, EscapesByOptionBit) {
  const PathCase cases[] = {
      {"/a/%2E%2E/b", 0, 0, "/b", kAny},                 // decoded dots join the resolution
      {"/a/%2E%2E/b", ENC, 0, "/a/%2E%2E/b", kAny},
      {"/a%2Fb", 0, 0, "/a/b", kAny},                    // a decoded '/' is a path byte
      {"/a%5Cb", 0, 0, "/a/b", kAny},
      {"/a%3Fb", 0, 0, "/a%3fb", kAny},
      {"/a%3Fb", QXUF_URL_OPT_DECODE_QMARK, 0, "/a?b", kAny},
      {"/a%3Fb", CASE, 0, "/a%3Fb", kAny},
      {"/a%3fb", ENC, 0, "/a%3fb", kAny},
      {"/a%23b", 0, 0, "/a#b", kAny},
      {"/a%23b", QXUF_URL_OPT_KEEP_ENCODED_HASH, 0, "/a%23b", kAny},
      {"/A%42c", 0, 0, "/abc", kAny},
      {"/A%42c", CASE, 0, "/ABc", kAny},
      {"/x%u00E9", 0, 0, "/x%u00E9", kAny},
      {"/x%U00e9", 0, 0, "/x%u00e9", kAny},
      {"/x%U00e9", CASE, 0, "/x%U00e9", kAny},
      {"/x%u00", 0, 0, "/x%u00", kAny},                  // not four hex digits
      {"/a b", ENC, 0, "/a%20b", kAny},
      {"/a b", 0, 0, "/a b", kAny},
      {"/a\x80", ENC, 0, "/a%80", kAny},
      {"/a~(x)", ENC | CASE, 0, "/a%7E%28x%29", kAny},
      {"/50%", ENC, 0, "/50%25", kAny},
      {"/50%", 0, 0, "/50%", kAny},
      {"/50%zz", ENC, 0, "/50%25zz", kAny},
      {"/50%zz", 0, 0, "/50%zz", kAny},
      {"/a:b;c=d@e$f&g+h,i", ENC, 0, "/a:b;c=d@e$f&g+h,i", kAny},
  };
  expectCases(std::begin(cases), std::end(cases));
}

// A decoded "%00" would put a NUL inside the path, so that the text's length
// and its strlen disagree and "/a%00x" keys like "/a": it stays escaped under
// every option, and like any decoded byte it may not open the path.
TEST(NormalizePath, EscapedNulStaysEscaped) {
  const PathCase cases[] = {
      {"/a%00b", 0, 0, "/a%00b", 6},
      {"/a%00b", CASE, 0, "/a%00b", 6},
      {"/a%00b", ENC, 0, "/a%00b", 6},
      {"/a%00b", QXUF_URL_OPT_DECODE_QMARK, 0, "/a%00b", 6},
      {"/A%00/../B", 0, 0, "/b", kAny},  // "a%00" is a segment like any other
      {"/%00", 0, 0, "/%00", 4},
      {"%00/a", 0, -1014, "", 0},
      {"/a%0", 0, 0, "/a%0", 4},
  };
  expectCases(std::begin(cases), std::end(cases));
}

TEST(NormalizePath, QueryFragmentAndFirstByte) {
  const PathCase cases[] = {
      {"?q=1", 0, 0, "/", 0},
      {"?q=1", QXUF_URL_OPT_STRICT_PORT_END, -1014, "", kAny},
      {"#frag", QXUF_URL_OPT_KEEP_FRAGMENT, 0, "/", 0},
      {"#frag", 0, -1014, "", kAny},
      {"/page#!/view", 0, 0, "/page#!/view", 12},
      {"/page#frag", 0, 0, "/page", 5},
      {"/page#frag", QXUF_URL_OPT_HASH_IN_PATH, 0, "/page#frag", 10},
      {"/page#frag", QXUF_URL_OPT_HASH_IN_PATH | ENC, 0, "/page%23frag", kAny},
      {"/a?b/../c", 0, 0, "/a", 2},
      {"abc", 0, -1014, "", 0},
      {"%41bc", 0, -1014, "", kAny},
      {"%2fabc", 0, 0, "/abc", kAny},
      {"\\x", 0, 0, "/x", kAny},
  };
  expectCases(std::begin(cases), std::end(cases));
  // The mask decides where the path ends.
  PathRun hash = runPath("/a#b", QXUF_URL_OPT_HASH_IN_PATH, 2048, kMask | QXUF_UCC_HASH);
  EXPECT_EQ(hash.path, "/a");
  EXPECT_EQ(hash.consumed, 2u);
}

// Escapes and "#!" that are written as they stand do not pass the first-byte
// rule, which only a decoded or plain byte must meet: the path still begins
// with '/', which is put in front of them.
TEST(NormalizePath, KeptEscapesAndHashBangOpenThePathBehindASlash) {
  const PathCase cases[] = {
      {"%3fa", 0, 0, "/%3fa", 4},
      {"%3Fa", CASE, 0, "/%3Fa", 4},
      {"%23a", QXUF_URL_OPT_KEEP_ENCODED_HASH, 0, "/%23a", 4},
      {"%2fabc", ENC, 0, "/%2fabc", 6},
      {"%41", ENC, 0, "/%41", 3},
      {"%u00e9", 0, 0, "/%u00e9", 6},
      {"%zz", ENC, 0, "/%25zz", 3},
      {"%", ENC, 0, "/%25", 1},
      {" x", ENC, 0, "/%20x", 2},
      {"#!x", 0, 0, "/#!x", 3},
      {"#!x", QXUF_URL_OPT_KEEP_FRAGMENT, 0, "/#!x", 3},
      {"%3f/../a", 0, 0, "/a", kAny},
      {"%3f//a", 0, 0, "/%3f/a", kAny},
  };
  expectCases(std::begin(cases), std::end(cases));
  // The '/' in front needs its byte of room too.
  EXPECT_EQ(runPath("%3f", 0, 3).result, -12);
  EXPECT_EQ(runPath("%3f", 0, 4).path, "/%3f");
  EXPECT_EQ(runPath("#!", 0, 2).result, -12);
}

// A path that opens with "#!" or with an escape written as it stands gets its
// '/' in front, so that direct callers get a path that begins with '/' and
// that reads the same when it is normalized again (a path that opens with any
// other plain or decoded byte is refused).
TEST(NormalizePath, HashBangOrKeptEscapeOpeningThePathReadsTheSameAgain) {
  const std::string longView = "#!/" + std::string(2000, 'a') + "view";
  const struct {
    std::string input;
    uint32_t options;
    std::string expected;
  } cases[] = {
      {"#!/aaaa/view", 0, "/#!/aaaa/view"},
      {longView, 0, "/" + longView},
      {longView, CASE, "/" + longView},
      {"#!/A/../View", QXUF_URL_OPT_KEEP_FRAGMENT, "/#!/view"},
      {"#!", ENC, "/#!"},
      {"%4/%\x80", ENC, "/%254/%25%80"},
      {"%2fx", ENC, "/%2fx"},
      {"%3fa", 0, "/%3fa"},
      {"%u00e9/x", CASE, "/%u00e9/x"},
  };
  for (const auto& c : cases) {
    PathRun first = runPath(c.input, c.options);
    ASSERT_EQ(first.result, 0) << c.input.substr(0, 40);
    EXPECT_EQ(first.path, c.expected) << c.input.substr(0, 40);
    PathRun again = runPath(first.path, c.options);
    EXPECT_EQ(again.result, 0) << first.path.substr(0, 40);
    EXPECT_EQ(again.path, first.path);
  }
  // Under QXUF_URL_OPT_HASH_IN_PATH the '#' is a plain first byte.
  EXPECT_EQ(runPath("#!/a", QXUF_URL_OPT_HASH_IN_PATH).result, -1014);
  EXPECT_EQ(runPath("4/%\x80", ENC).result, -1014);
}

// A refused first byte is named by its one-based input position, also when
// it was written as an escape; consumed is the index of that byte.
TEST(NormalizePath, FirstByteRefusalNamesItsPosition) {
  struct Case {
    const char* input;
    uint64_t consumed;
    const char* line;
  } cases[] = {
      {"abc", 0,
       "An error encoding is found based on path at position 1 of 'abc' (3). The first character MUST be "
       "slash!"},
      {"%41bc", 0,
       "An error encoding is found based on path at position 1 of '%41bc' (5). The first character MUST be "
       "slash!"},
      {"%7e/x", 0,
       "An error encoding is found based on path at position 1 of '%7e/x' (5). The first character MUST be "
       "slash!"},
  };
  for (const Case& c : cases) {
    LogCapture log;
    PathRun run = runPath(c.input, 0);
    EXPECT_EQ(run.result, -1014) << c.input;
    EXPECT_EQ(run.consumed, c.consumed) << c.input;
    EXPECT_TRUE(log.has(c.line, 1)) << c.input;
  }
  // The parent-directory line names the '/' (or escaped '/') that closed "..".
  struct Parent {
    const char* input;
    const char* line;
  } parents[] = {
      {"/../a", "Parent directory cannot be found at position 4 based on path of '/../a'."},
      {"/..%2fa", "Parent directory cannot be found at position 4 based on path of '/..%2fa'."},
  };
  for (const Parent& p : parents) {
    LogCapture log;
    PathRun run = runPath(p.input, 0);
    EXPECT_EQ(run.result, 0) << p.input;
    EXPECT_EQ(run.path, "/../a") << p.input;
    EXPECT_TRUE(log.has(p.line, 3)) << p.input;
  }
}

TEST(NormalizePath, RoomLimits) {
  // 3000 path bytes do not fit 2048.
  PathRun big = runPath("/" + std::string(2999, 'a'), 0);
  EXPECT_EQ(big.result, -12);
  // Exactly 2048 bytes fit.
  PathRun exact = runPath("/" + std::string(2047, 'a'), 0);
  EXPECT_EQ(exact.result, 0);
  EXPECT_EQ(exact.path.size(), 2048u);
  // Slash runs squeezed at the end make room for the rest.
  std::string runs = "/a" + std::string(3000, '/') + "b";
  PathRun squeezed = runPath(runs, 0);
  EXPECT_EQ(squeezed.result, 0);
  EXPECT_EQ(squeezed.path, "/a/b");
  EXPECT_EQ(squeezed.consumed, runs.size());
  // Dot segments shrink the output as they go.
  std::string dots;
  for (int i = 0; i < 2000; ++i) dots += "/.";
  dots += "/x";
  EXPECT_EQ(runPath(dots, 0).path, "/x");
  // An escape needs its 3 bytes of room.
  EXPECT_EQ(runPath("/ab%3f", 0, 5).result, -12);
  EXPECT_EQ(runPath("/a b", ENC, 4).result, -12);
  EXPECT_EQ(runPath("/ab", 0, 2).result, -12);
  EXPECT_EQ(runPath("/a", 0, 0).result, -1014);
  // Length 0: read up to the NUL.
  char out[64];
  uint64_t consumed = 0, length = 0;
  ASSERT_EQ(normalizePath("/A/b", 0, out, sizeof out, 0, kMask, &consumed, &length), 0);
  EXPECT_EQ(std::string(out, length), "/a/b");
}

TEST(QxufNormalizePath, AppendsTheQueryCutAtHash) {
  char out[QXUF_PATH_BUFFER_SIZE];
  uint64_t length = 0;
  ASSERT_EQ(qxuf_normalizePath("/A/../b?X=1#f", 13, out, 0, 0, 0, &length), 0);
  EXPECT_STREQ(out, "/b?X=1");
  EXPECT_EQ(length, 6u);
  ASSERT_EQ(qxuf_normalizePath("/a?q", 0, out, 0, 0, 0, &length), 0);
  EXPECT_STREQ(out, "/a?q");
  EXPECT_EQ(qxuf_normalizePath("/a", 2, out, 0, 0, 0, nullptr), -11);
  std::string longQuery = "/a?" + std::string(2100, 'q');
  EXPECT_EQ(qxuf_normalizePath(longQuery.data(), longQuery.size(), out, 0, 0, 0, &length), -12);
}

}  // namespace
