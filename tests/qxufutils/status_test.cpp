// The table of result codes, checked whole against a literal list of every
// name and value (written from the codes the library's modules document), so
// that a value that moves or a constant that is added unlisted fails here;
// values are distinct within each group; and qxuf_statusText has a text of its
// own for every engine-family code, the HTTP text for the HTTP answer range,
// and the unknown text for everything else.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <fstream>
#include <map>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "qxufutils/qxuf_status.h"

namespace {

// Compares three views of the same codes: the header's compiled constants, the header's text and
// the numbers written out below. A row ties a constant to its expected number, and a group gathers
// rows whose values must not collide. allGroups feeds them all to the table tests. The text tests
// use only the engine and HTTP groups, since qxuf_statusText takes a bare number and cannot tell
// which group it came from. A new constant needs a row here, and an engine code also a text of its
// own.
struct Row {
  const char* name;
  int32_t constant;  // the table's value
  int32_t expected;  // the documented value, written out
};
// One spelling supplies both the text and the constant, so a row cannot name one constant and
// check another. ROW(QX_UF_ERR_LOCK, -13) becomes {"QX_UF_ERR_LOCK", QX_UF_ERR_LOCK, -13}; a name
// that is not declared fails to compile.
#define ROW(name, value) {#name, name, value}

// Values must differ inside a group only, as the numberings overlap: 0 is QX_UF_FAILED in the
// engine family but QXUF_URL_OK in the URL normalizer. The label tells such rows apart in failure
// messages.
struct Group {
  const char* label;
  std::vector<Row> rows;
};

// The engine family, HTTP answers aside.
const Group kEngine = {"engine family", {
    ROW(QX_UF_OK, 1),
    ROW(QX_UF_FAILED, 0),
    ROW(QX_UF_ERR_PARAM, -1),
    ROW(QX_UF_BINFILE_ERR_OPEN, -2),
    ROW(QX_UF_ERR_NO_MEMORY, -3),
    ROW(QX_UF_ERR_INTERNAL, -4),
    ROW(QX_UF_BINFILE_ERR_PATH_LENGTH, -5),
    ROW(QX_UF_ERR_IO, -6),
    ROW(QX_UF_ERR_NO_SUCH_FILE, -8),
    ROW(QX_UF_BINFILE_ERR_CREATE, -9),
    ROW(QX_UF_ERR_TOO_SMALL, -11),
    ROW(QX_UF_ERR_NOT_ALLOWED, -12),
    ROW(QX_UF_ERR_LOCK, -13),
    ROW(QX_UF_ERR_UNLOCK, -14),
    ROW(QX_UF_ERR_LOCK_CREATE, -15),
    ROW(QX_UF_ERR_PATH_RESOLVE, -16),
    ROW(QX_UF_ERR_CACHE_KEY, -17),
    ROW(QX_UF_ERR_ANSWER_BASE64, -18),
    ROW(QX_UF_XHDR_BASE64_FAILED, -19),
    ROW(QX_UF_ERR_ANSWER_DECIPHER, -20),
    ROW(QX_UF_ERR_COMPOSE, -21),
    ROW(QX_UF_ERR_EMPTY, -22),
    ROW(QX_UF_ERR_RECORD, -23),
    ROW(QX_UF_ERR_IN_USE, -24),
    ROW(QX_UF_ERR_ENGINE_STARTED, -105),
    ROW(QX_UF_ERR_ENGINE_NOT_STARTED, -106),
    ROW(QX_UF_ERR_WORKING_FOLDER, -109),
    ROW(QX_UF_ERR_START_FAMILY, -114),
    ROW(QX_UF_ERR_ENV_ALLOCATED, -115),
    ROW(QX_UF_ERR_ENV_FREED, -116),
    ROW(QX_UF_ERR_INIT_TYPE, -117),
    ROW(QX_UF_ERR_OPTION_ID, -201),
    ROW(QX_UF_ERR_OPTION_SIZE, -202),
    ROW(QX_UF_ERR_PROXY_INCOMPLETE, -204),
    ROW(QX_UF_ERR_OPTION_VALUE, -205),
    ROW(QX_UF_RES_ERR_CACHE_SIZE, -206),
    ROW(QX_UF_ERR_TTL_RANGE, -207),
    ROW(QX_UF_ERR_EMPTY_ZONE, -208),
    ROW(QX_UF_ERR_DNS_SERVER, -210),
    ROW(QX_UF_ERR_BKG_PROC, -211),
    ROW(QX_UF_ERR_URL_INVALID, -300),
    ROW(QX_UF_ERR_NEWDOMAIN_HOST, -303),
    ROW(QX_UF_ERR_URL_PROCESS, -306),
    ROW(QX_UF_ERR_URL_PRIVATE_HOST, -308),
    ROW(QX_UF_ERR_REQUEST_FORMAT, -309),
    ROW(QX_UF_ERR_URL_EXCLUDED_HOST, -310),
    ROW(QX_UF_ERR_URL_SHORT_HOST, -311),
    ROW(QX_UF_ERR_PHARMING, -313),
    ROW(QX_UF_ERR_URL_NOT_NORMALIZED, -302),
    ROW(QX_UF_ERR_URL_REFUSED_HOST, -312),
    ROW(QX_UF_ERR_URL_LABEL_LENGTH, -314),
    ROW(QX_UF_ERR_URL_MALFORMED, -315),
    ROW(QX_UF_ERR_URL_ZERO_PORT_PATH, -316),
    ROW(QX_UF_ERR_MARZEL_RECORD_FAILED, -402),
    ROW(QX_UF_BINFILE_ERR_INTEGRITY, -403),
    ROW(QX_UF_ERR_PTN_HEADER, -404),
    ROW(QX_UF_ERR_PTN_CACHE_NOT_LOADED, -405),
    ROW(QX_UF_ERR_PTN_NOT_OPENED, -406),
    ROW(QX_UF_ERR_PTN_NOT_LOADED, -407),
    ROW(QX_UF_BINFILE_ERR_DIGEST, -408),
    ROW(QX_UF_ERR_NOT_FOUND, -411),
    ROW(QX_UF_ERR_PTN_NOT_DELTA, -412),
    ROW(QX_UF_ERR_PTN_NO_DB, -413),
    ROW(QX_UF_BINFILE_ERR_SOFT_LINK, -414),
    ROW(QX_UF_BINFILE_ERR_HARD_LINK, -415),
    ROW(QX_UF_BINFILE_ERR_FILE_INFO, -416),
    ROW(QX_UF_ERR_CACHE_TOO_SMALL, -602),
    ROW(QX_UF_ERR_CACHE_TOO_BIG, -603),
    ROW(QX_UF_ERR_LOCK_NOT_MADE, -604),
    ROW(QX_UF_ERR_NO_CACHE, -607),
    ROW(QX_UF_ERR_CACHE_MISS, -608),
    ROW(QX_UF_HTTP_ERR_HEADER, -701),
    ROW(QX_UF_NET_ERR_SOCKET_STARTUP, -702),
    ROW(QX_UF_NET_ERR_SOCKET_CLEANUP, -703),
    ROW(QX_UF_HTTP_ERR_HANDLE_INIT, -704),
    ROW(QX_UF_HTTP_ERR_NOT_CLOSED, -705),
    ROW(QX_UF_HTTP_ERR_RESPONSE, -706),
    ROW(QX_UF_NET_ERR_CONNECT, -721),
    ROW(QX_UF_NET_ERR_UNREACHABLE, -722),
    ROW(QX_UF_NET_ERR_RESOLVE, -723),
    ROW(QX_UF_NET_ERR_REFUSED, -724),
    ROW(QX_UF_NET_ERR_CLOSED, -725),
    ROW(QX_UF_NET_ERR_IO, -726),
    ROW(QX_UF_NET_ERR_TIMEOUT, -727),
    ROW(QX_UF_NET_ERR_BLOCKING_MODE, -728),
    ROW(QX_UF_SOCKS_ERR_CONNECT, -741),
    ROW(QX_UF_SOCKS_ERR_UNREACHABLE, -742),
    ROW(QX_UF_SOCKS_ERR_RESOLVE, -743),
    ROW(QX_UF_SOCKS_ERR_REFUSED, -744),
    ROW(QX_UF_SOCKS_ERR_IO, -747),
    ROW(QX_UF_SOCKS_ERR_VERSION, -748),
    ROW(QX_UF_SOCKS_ERR_AUTH, -749),
    ROW(QX_UF_SOCKS_ERR_ADDRESS_TYPE, -750),
    ROW(QX_UF_NET_ERR_PROXY_TYPE, -751),
    ROW(QX_UF_SOCKS_ERR_REJECTED, -752),
    ROW(QX_UF_RES_ERR_FAILED, -761),
    ROW(QX_UF_RES_ERR_SERVER_FAIL, -762),
    ROW(QX_UF_RES_ERR_NO_SUCH_NAME, -763),
    ROW(QX_UF_RES_ERR_REFUSED, -764),
    ROW(QX_UF_RES_ERR_MALFORMED, -765),
    ROW(QX_UF_HTTP_ERR_NULL_HANDLE, -801),
    ROW(QX_UF_HTTP_ERR_CHUNK, -806),
    ROW(QX_UF_HTTP_ERR_STATUS_LINE, -808),
    ROW(QX_UF_HTTP_ERR_NO_LENGTH, -815),
    ROW(QX_UF_RES_ERR_NO_ADDRESS, -901),
    ROW(QX_UF_TLS_ERR_MIN_VERSION, -1000),
    ROW(QX_UF_TLS_ERR_ATTACH, -1001),
    ROW(QX_UF_TLS_ERR_SHUTDOWN, -1002),
    ROW(QX_UF_TLS_ERR_CLEAR, -1003),
    ROW(QX_UF_TLS_ERR_CONTEXT, -1004),
    ROW(QX_UF_TLS_ERR_APPLY, -1005),
    ROW(QX_UF_TLS_ERR_HANDSHAKE, -1020),
    ROW(QX_UF_TLS_ERR_HANDSHAKE_ALERT, -1021),
    ROW(QX_UF_TLS_ERR_VERSION_TOO_LOW, -1022),
    ROW(QX_UF_TLS_ERR_VERSION_ALERT, -1023),
    ROW(QX_UF_TLS_ERR_UNSUPPORTED_PROTOCOL, -1024),
    ROW(QX_UF_TLS_ERR_WRONG_VERSION, -1025),
    ROW(QX_UF_TLS_ERR_NEW_STORE, -1040),
    ROW(QX_UF_TLS_ERR_NO_CERTIFICATE, -1041),
    ROW(QX_UF_TLS_ERR_STORE_FULL, -1042),
    ROW(QX_UF_TLS_ERR_CIPHER_LIST, -1043),
    ROW(QX_UF_TLS_VERIFY_FAILED, -1100),
    ROW(QX_UF_TLS_VERIFY_EXPIRED, -1110),
    ROW(QX_UF_TLS_VERIFY_SELF_SIGNED, -1118),
    ROW(QX_UF_TLS_VERIFY_UNKNOWN_ISSUER, -1120),
    ROW(QX_UF_TLS_VERIFY_HOST_MISMATCH, -1162),
    ROW(QX_UF_ERR_MARZEL_NO_PATTERN, -3701),
    ROW(QX_UF_ERR_MARZEL_VERSION_GAP, -3702),
    ROW(QX_UF_ERR_MARZEL_STOPPED, -3703),
    ROW(QX_UF_ERR_MARZEL_TYPE, -3704),
    ROW(QX_UF_ERR_MARZEL_CHECKSUM, -3731),
    ROW(QX_UF_ERR_MARZEL_NOT_OPEN, -3734),
    ROW(QX_UF_ERR_MARZEL_ALREADY_OPEN, -3735),
    ROW(QX_UF_ERR_MARZEL_NOT_OPENED, -3736),
    ROW(QX_UF_ERR_MARZEL_NOT_CLOSED, -3737),
    ROW(QX_UF_ERR_MARZEL_KEY_NOT_WRITTEN, -3738),
    ROW(QX_UF_ERR_MARZEL_NOT_DELETED, -3739),
    ROW(QX_UF_ERR_NEWDOMAIN_CHECKSUM, -3751),
    ROW(QX_UF_ERR_QUEUE_CREATE, -3904),
    ROW(QX_UF_ERR_NO_RATING, -3602),
    ROW(QX_UF_ERR_CLICK_PACK, -3800),
    ROW(QX_UF_ERR_CLICK_NO_SETTINGS, -3801),
    ROW(QX_UF_ERR_CLICK_URL_TOO_LONG, -3802),
    ROW(QX_UF_ERR_CLICK_PACKED_TOO_LONG, -3803),
    ROW(QX_UF_ERR_MARZEL_PTN_CHECKSUM, -3761),
    ROW(QX_UF_ERR_MARZEL_PTN_UNREADABLE, -3762),
    ROW(QX_UF_ERR_MARZEL_PTN_NOT_CLOSED, -3763),
    ROW(QX_UF_ERR_MARZEL_PTN_SECTIONS, -3764),
}};

// HTTP answers: -2000 minus the status.
const Group kHttp = {"HTTP answers", {
    ROW(QX_UF_HTTP_STATUS_BASE, -2000),
    ROW(QX_UF_HTTP_STATUS_200, -2200),
    ROW(QX_UF_HTTP_STATUS_304, -2304),
    ROW(QX_UF_HTTP_STATUS_400, -2400),
    ROW(QX_UF_HTTP_STATUS_407, -2407),
    ROW(QX_UF_HTTP_STATUS_410, -2410),
}};

// The groups with a numbering of their own.
const std::vector<Group> kOwnGroups = {
    {"URL normalizer", {
        ROW(QXUF_URL_OK, 0),
        ROW(QXUF_URL_ERR_ARGUMENT, -1),
        ROW(QXUF_URL_ERR_INVALID, -11),
        ROW(QXUF_URL_ERR_TOO_LONG, -12),
        ROW(QXUF_URL_ERR_ZERO_PORT_PATH, -13),
        ROW(QXUF_URL_ERR_LABEL_LENGTH, -1011),
        ROW(QXUF_URL_ERR_SHORT_HOST, -1012),
        ROW(QXUF_URL_ERR_PRIVATE_HOST, -1013),
        ROW(QXUF_URL_ERR_MALFORMED, -1014),
    }},
    {"punycode", {
        ROW(QXUF_PUNY_OK, 1),
        ROW(QXUF_PUNY_ERR_ARGUMENT, -1),
        ROW(QXUF_PUNY_ERR_SPACE, -11),
        ROW(QXUF_PUNY_ERR_ENCODING, -19),
    }},
    {"queue", {
        ROW(QX_UF_QUEUE_OK, 1),
        ROW(QX_UF_QUEUE_ERR_PARAM, -1),
        ROW(QX_UF_QUEUE_ERR_NO_MEMORY, -2),
        ROW(QX_UF_QUEUE_ERR_FULL, -3),
        ROW(QX_UF_QUEUE_ERR_EMPTY, -4),
        ROW(QX_UF_QUEUE_ERR_LOCK, -5),
        ROW(QX_UF_QUEUE_ERR_UNLOCK, -6),
        ROW(QX_UF_QUEUE_ERR_LOCK_CREATE, -7),
    }},
    {"sectioned bin file", {
        ROW(QXUF_BINFILE_OK, 0),
        ROW(QXUF_BINFILE_END, 2),
        ROW(QXUF_BINFILE_FAILED, -1),
        ROW(QXUF_BINFILE_CHECKSUM_MISMATCH, -2),
    }},
    {"rule file", {
        ROW(QXUF_PTN_OK, 0),
        ROW(QXUF_PTN_END, 2),
        ROW(QXUF_PTN_BAD_ARGUMENT, -2),
        ROW(QXUF_PTN_NO_MEMORY, -5),
        ROW(QXUF_PTN_LINE_CUT, -6),
        ROW(QXUF_PTN_NOT_WHOLE_BLOCKS, -7),
        ROW(QXUF_PTN_LZMA_HEADER, -8),
        ROW(QXUF_PTN_DECODE_FAILED, -9),
    }},
    {"rule folder", {
        ROW(QXUF_PTN_FOLDER_BAD_ARGUMENT, -2),
        ROW(QXUF_PTN_FOLDER_TOO_LONG, -3),
        ROW(QXUF_PTN_FOLDER_MISSING, -4),
    }},
    {"URL cache", {
        ROW(QX_URLCACHE_NOT_FOUND, -2),
        ROW(QX_URLCACHE_BAD_KEY, -3),
        ROW(QX_URLCACHE_NO_LEVEL, -4),
        ROW(QX_URLCACHE_FULL, -5),
        ROW(QX_URLCACHE_EXISTS, -6),
    }},
    {"Marzel store layer", {
        ROW(MARZELDB_OK, 0),
        ROW(MARZELDB_FAILED, -1),
        ROW(MARZELDB_NOT_FOUND, -2),
        ROW(MARZELDB_NO_STORE, -3),
        ROW(MARZELDB_CHECKSUM, -4),
        ROW(MARZELDB_IO, -5),
    }},
    {"Marzel pattern file", {
        ROW(MARZEL_PTN_OK, 0),
        ROW(MARZEL_PTN_FAILED, -1),
        ROW(MARZEL_PTN_CHECKSUM, -2),
        ROW(MARZEL_PTN_NO_RECORD, -3),
        ROW(MARZEL_PTN_STOPPED, -100),
    }},
    {"proxy authorization line", {
        ROW(QX_UF_AUTH_LINE_OK, 0),
        ROW(QX_UF_AUTH_LINE_NO_ROOM, -2),
        ROW(QX_UF_AUTH_LINE_BAD_INPUT, -3),
        ROW(QX_UF_AUTH_LINE_NTLM, -4),
    }},
};
#undef ROW

// Returns pointers to the namespace-level groups, which outlive every test. A group added to
// kOwnGroups is picked up here; one defined on its own must be added to the list.
std::vector<const Group*> allGroups() {
  std::vector<const Group*> groups = {&kEngine, &kHttp};
  for (const Group& group : kOwnGroups) groups.push_back(&group);
  return groups;
}

// The names of every constant the header defines, read from its text.
std::set<std::string> namesInHeader() {
  // A header that cannot be opened raises no error here: the text stays empty, the result is an
  // empty set, and the caller's size check reports it.
  std::ifstream in(std::string(QXUF_TEST_SOURCE_DIR) + "/../src/qxufutils/qxuf_status.h");
  std::stringstream text;
  text << in.rdbuf();
  // The regex iterators point into this string during the whole loop, so it must be a named
  // object; a temporary from text.str() would leave them dangling.
  const std::string body = text.str();
  std::set<std::string> names;
  // Group 1 is the name. The match is on plain text: a commented-out definition counts too, while
  // a constant of another type or with a brace initializer is not collected, and its row then
  // fails as not in the header.
  const std::regex constant(R"(constexpr\s+int32_t\s+(\w+)\s*=)");
  for (auto it = std::sregex_iterator(body.begin(), body.end(), constant); it != std::sregex_iterator(); ++it) {
    names.insert((*it)[1].str());
  }
  return names;
}

TEST(StatusTable, EveryConstantHasItsDocumentedValue) {
  for (const Group* group : allGroups()) {
    // EXPECT lets the loop go on, so one run lists every value that moved.
    for (const Row& row : group->rows) EXPECT_EQ(row.constant, row.expected) << group->label << ": " << row.name;
  }
}

// The list above covers the header exactly: no constant of the table is
// missing from it, none is listed twice.
TEST(StatusTable, TheListCoversEveryConstantOfTheHeaderOnce) {
  const std::set<std::string> inHeader = namesInHeader();
  // An empty set would make the first loop below pass without checking anything and the second
  // fail once per row; stopping here gives one clear message instead.
  ASSERT_GT(inHeader.size(), 100u) << "the header was not read";
  // A multiset keeps repeats, so a name listed twice counts 2 and fails the first loop; a plain
  // set would fold the two into one.
  std::multiset<std::string> listed;
  for (const Group* group : allGroups()) {
    for (const Row& row : group->rows) listed.insert(row.name);
  }
  for (const std::string& name : inHeader) EXPECT_EQ(listed.count(name), 1u) << name;
  // The opposite direction catches a row whose constant compiles but is not found in the header's
  // text, for instance one defined elsewhere.
  for (const std::string& name : listed) EXPECT_EQ(inHeader.count(name), 1u) << name << " is not in the header";
}

TEST(StatusTable, ValuesAreDistinctWithinEachGroup) {
  std::vector<const Group*> groups = allGroups();
  // The HTTP answers belong to the engine family: distinct from it too.
  Group engineWithHttp = kEngine;
  // The rows go into a copy because kEngine is const. The combined group catches an engine code
  // placed at -2407, say, which the two groups checked separately would let through.
  engineWithHttp.rows.insert(engineWithHttp.rows.end(), kHttp.rows.begin(), kHttp.rows.end());
  groups.push_back(&engineWithHttp);
  for (const Group* group : groups) {
    std::map<int32_t, std::string> seen;
    for (const Row& row : group->rows) {
      // emplace leaves an existing entry alone and returns it. If two rows held -13, the second
      // would get fresh as false, with at->second naming the first.
      auto [at, fresh] = seen.emplace(row.constant, row.name);
      EXPECT_TRUE(fresh) << group->label << ": " << row.name << " and " << at->second << " share " << row.constant;
    }
  }
}

constexpr const char* kUnknownText = "unknown status";
constexpr const char* kHttpText = "HTTP answer status";

TEST(StatusText, EveryEngineCodeHasATextOfItsOwn) {
  // Maps each text to the code that used it first. Keys are std::string, so texts are compared by
  // content and not by address.
  std::map<std::string, std::string> owners;
  for (const Row& row : kEngine.rows) {
    const char* text = qxuf_statusText(row.constant);
    // Stops the test on null, because strlen and the string key below would read through the
    // pointer.
    ASSERT_NE(text, nullptr) << row.name;
    EXPECT_GT(std::strlen(text), 0u) << row.name;
    // The owners map alone would miss a single code that falls back to a shared text, since the
    // first user of a text counts as fresh.
    EXPECT_STRNE(text, kUnknownText) << row.name;
    EXPECT_STRNE(text, kHttpText) << row.name;
    auto [at, fresh] = owners.emplace(text, row.name);
    EXPECT_TRUE(fresh) << row.name << " and " << at->second << " share \"" << text << "\"";
  }
  // The loop accepts any set of distinct texts, even with two of them swapped; this line ties one
  // code, -13, to its exact wording.
  EXPECT_STREQ(qxuf_statusText(QX_UF_ERR_LOCK), "lock not taken");
}

// -2000 minus a status of 1 to 999 is an HTTP answer; the base itself is none.
TEST(StatusText, HttpAnswersHaveTheHttpText) {
  // Status 1 gives -2001 and 999 gives -2999, so the loop covers the whole range, including
  // statuses without a constant.
  for (int32_t status = 1; status <= 999; ++status) {
    EXPECT_STREQ(qxuf_statusText(-2000 - status), kHttpText) << status;
  }
  for (const Row& row : kHttp.rows) {
    // The base has a row because it is a constant of the header, but it would be status 0 and so
    // has no HTTP text.
    if (row.constant != QX_UF_HTTP_STATUS_BASE) {
      EXPECT_STREQ(qxuf_statusText(row.constant), kHttpText) << row.name;
    }
  }
  // These are the values just outside the range: -2000 would be status 0 and -3000 status 1000.
  EXPECT_STREQ(qxuf_statusText(-2000), kUnknownText);
  EXPECT_STREQ(qxuf_statusText(-3000), kUnknownText);
}

// Every other value, near the codes and at the ends of the range, is unknown.
TEST(StatusText, EveryOtherValueIsUnknown) {
  // Only engine codes go in. Codes found solely in another group, such as -1011 from the URL
  // normalizer or 2 from the rule file, must therefore give the unknown text, and so must the HTTP
  // base -2000.
  std::set<int32_t> known;
  for (const Row& row : kEngine.rows) known.insert(row.constant);
  // -2147481648 is INT32_MIN + 2000, the lowest value from which 2000 can be subtracted without
  // overflow.
  std::vector<int32_t> values = {INT32_MIN, INT32_MIN + 1, -2147481648, -1000000, 1000000, INT32_MAX - 1, INT32_MAX};
  // Spans every engine code, from -3904 up to 1, with room on both sides, so the gaps are tried as
  // well: -7 lies between -6 and -8 and is no engine code.
  for (int32_t value = -5000; value <= 1000; ++value) values.push_back(value);
  for (int32_t value : values) {
    // Statuses 1 to 999 again. These values are left to the HTTP test and the known ones to the
    // engine test.
    const bool http = value <= -2001 && value >= -2999;
    if (known.count(value) != 0 || http) continue;
    const char* text = qxuf_statusText(value);
    ASSERT_NE(text, nullptr) << value;
    EXPECT_STREQ(text, kUnknownText) << value;
  }
}

}  // namespace
