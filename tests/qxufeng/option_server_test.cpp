// Options 1 to 10 through qx_uf_setOption and qx_uf_getOption: the server
// records (their IPv6 HTTP form, API prefix, refused hosts and unterminated
// fields), the proxy in both record forms with the smart proxy it resets,
// the connection version and T requests these changes drive, the rating
// type, cache size (with the engine cache's resize), time-outs, protocol
// (with the TLS container HTTPS needs) and zone, and that no log line ever
// holds a proxy credential. Records are built byte by byte at their
// interface offsets, not through the library's structs.
#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <algorithm>
#include <climits>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "qxuf.h"
#include "qxufeng/qxuf_context_options.h"
#include "qxufeng/qxuf_engine_cache.h"
#include "qxufeng/qxuf_engine_options.h"
#include "qxufeng/qxuf_option.h"
#include "qxufhttp/qxuf_proxy.h"
#include "qxufutils/qxuf_status.h"
#include "support/guarded_bytes.h"
#include "support/log_capture.h"
#include "support/temp_dir.h"

namespace {

using Bytes = std::vector<uint8_t>;
using qxuf_test::GuardedBytes;

// The short form ends one byte past the host field: 2 bytes of port, 257 of host and 1 of padding
// make 260. The long form puts a 65-byte prefix at 259 instead, which makes 324.
constexpr uint32_t kServerShort = 260;
constexpr uint32_t kServerLong = 324;
constexpr size_t kServerHostAt = 2;
constexpr size_t kServerPrefixAt = 259;

// Cuts the text at the field's room and writes no terminator. A shorter text ends in a NUL only
// because the records start out zeroed; one that fills the room, such as a 65-character API
// prefix, stays unterminated on purpose.
void putText(Bytes* bytes, size_t at, size_t room, const std::string& text) {
  std::memcpy(bytes->data() + at, text.data(), std::min(text.size(), room));
}

// Low byte first, whatever the host's byte order: port 8080 (0x1F90) is stored as 0x90, 0x1F. The
// caller must leave two bytes of room at `at`.
void putU16(Bytes* bytes, size_t at, uint16_t value) {
  (*bytes)[at] = static_cast<uint8_t>(value);
  (*bytes)[at + 1] = static_cast<uint8_t>(value >> 8);
}

void putU32(Bytes* bytes, size_t at, uint32_t value) {
  for (int i = 0; i < 4; ++i) (*bytes)[at + i] = static_cast<uint8_t>(value >> (8 * i));
}

uint16_t getU16(const Bytes& bytes, size_t at) { return static_cast<uint16_t>(bytes[at] | bytes[at + 1] << 8); }

// Starts from the byte at `at` + 3 and shifts it up, so the byte at `at` ends lowest; this mirrors
// putU32.
uint32_t getU32(const Bytes& bytes, size_t at) {
  uint32_t value = 0;
  for (int i = 3; i >= 0; --i) value = value << 8 | bytes[at + i];
  return value;
}

// The text of a field of `room` bytes, up to its first NUL.
std::string getText(const Bytes& bytes, size_t at, size_t room) {
  // strnlen stops at the field's end, so a field the library left unterminated yields `room`
  // characters and not bytes of the next field.
  const char* field = reinterpret_cast<const char*>(bytes.data() + at);
  return std::string(field, strnlen(field, room));
}

// A QX_UF_SERVER_INFO: port at 0, host[257] at 2, prefix[65] at 259.
Bytes serverRecord(uint16_t port, const std::string& host, const std::string& prefix = "",
                   uint32_t size = kServerLong) {
  Bytes bytes(size, 0);
  putU16(&bytes, 0, port);
  putText(&bytes, kServerHostAt, 257, host);
  // In a 260-byte record this leaves room for one prefix character, at offset 259. A prefix of
  // "ignored" therefore puts an 'i' into the padding byte, which the read-back test uses to show
  // that the library does not take it for a prefix.
  if (size > kServerPrefixAt) putText(&bytes, kServerPrefixAt, size - kServerPrefixAt, prefix);
  return bytes;
}

// The two QX_UF_PROXY_SETTING forms: type at 0, port at 4, host[257] at 6,
// then the user and password fields.
struct ProxyForm {
  const char* name;
  uint32_t size;
  // Offsets count from the record's start. The user field follows the host directly (6 + 257 =
  // 263) and the password follows the user, so reading past an unterminated field runs into the
  // next one.
  size_t userAt, userRoom, passwordAt, passwordRoom;
};
// The password ends at 296 + 65 = 361, which leaves 3 bytes of padding up to 364. In the long form
// it ends at 519 + 256 = 775, which leaves 1 byte.
const ProxyForm kShortProxy = {"short", 364, 263, 33, 296, 65};
const ProxyForm kLongProxy = {"long", 776, 263, 256, 519, 256};

Bytes proxyRecord(const ProxyForm& form, uint32_t type, uint16_t port, const std::string& host,
                  const std::string& user = "", const std::string& password = "") {
  Bytes bytes(form.size, 0);
  putU32(&bytes, 0, type);
  putU16(&bytes, 4, port);
  putText(&bytes, 6, 257, host);
  putText(&bytes, form.userAt, form.userRoom, user);
  putText(&bytes, form.passwordAt, form.passwordRoom, password);
  return bytes;
}

// The caller picks the digit case through a 16-character table. Iterating as unsigned char keeps
// bytes of 0x80 and above from becoming negative indexes.
std::string hexOf(const std::string& text, const char* digits) {
  std::string hex;
  for (unsigned char c : text) {
    hex += digits[c >> 4];
    hex += digits[c & 15];
  }
  return hex;
}

// The forms a credential could leak in: itself, its hex, its Base64 in the
// standard and URL-safe alphabets, padded or not (OpenSSL's encoder).
std::vector<std::string> leakForms(const std::string& secret) {
  // The encoder writes 4 characters for every 3 bytes begun, plus a NUL. For a 17-byte secret that
  // is 24 + 1 bytes, and the buffer has 68 / 3 + 8 = 30.
  std::vector<unsigned char> out(4 * secret.size() / 3 + 8);
  const int length = EVP_EncodeBlock(out.data(), reinterpret_cast<const unsigned char*>(secret.data()),
                                     static_cast<int>(secret.size()));
  // The returned length leaves out the NUL the encoder appends, so the string holds only Base64
  // characters.
  std::string base64(reinterpret_cast<const char*>(out.data()), static_cast<size_t>(length));
  std::string urlSafe = base64;
  for (char& c : urlSafe) c = c == '+' ? '-' : c == '/' ? '_' : c;
  std::vector<std::string> forms = {secret, hexOf(secret, "0123456789abcdef"), hexOf(secret, "0123456789ABCDEF")};
  // When the coded text has no '=', find gives npos and substr returns the whole text. The list
  // then holds it twice, which only repeats a search.
  for (const std::string& coded : {base64, urlSafe}) {
    forms.push_back(coded);
    forms.push_back(coded.substr(0, coded.find('=')));
  }
  return forms;
}

// Gives each test a fresh engine and one context block in its own temporary folder. The tests
// change the block through the set and get helpers, then look at its fields directly, so a wrong
// stored value shows even where reading it back would hide it.
class ServerOptions : public ::testing::Test {
 protected:
  void SetUp() override {
    // The engine options come up before the context block, and TearDown takes them down in the
    // reverse order. A failed ASSERT here makes GoogleTest skip the test's body.
    ASSERT_EQ(qx_uf_initEngineOptions(1, QX_UF_INIT_NORMAL), 1);
    // Each byte of the path becomes one UTF-16 unit, which is right for ASCII paths only.
    folder_ = std::u16string(u8path_.begin(), u8path_.end());
    ASSERT_EQ(qx_uf_initContextOptions(&block_, folder_.c_str(), "identifier-one", "id-two"), 1);
  }
  void TearDown() override {
    qx_uf_uninitContextOptions(&block_);
    qx_uf_uninitEngineOptions();
  }

  int32_t set(uint32_t id, const void* data, uint32_t size) { return qx_uf_setOption(block_, id, data, size); }
  // Passes the vector's own length as the size, so a test for a wrong size only has to build a
  // vector of that length.
  int32_t set(uint32_t id, const Bytes& bytes) { return set(id, bytes.data(), static_cast<uint32_t>(bytes.size())); }
  int32_t setWord(uint32_t id, uint32_t value) { return set(id, &value, sizeof value); }
  int32_t get(uint32_t id, Bytes* buffer, uint32_t* size) { return qx_uf_getOption(block_, id, buffer->data(), size); }

  // Reads a record of `size` bytes; the result code in *result.
  Bytes read(uint32_t id, uint32_t size, int32_t* result, uint32_t* sizeAfter = nullptr) {
    // At least one byte is allocated because an empty vector's data() may be null, and a size of 0
    // should be tested with a real pointer. The 0xEE fill lets a test tell bytes the library wrote
    // from bytes it left alone.
    Bytes buffer(std::max<uint32_t>(size, 1), 0xEE);
    uint32_t inOut = size;
    *result = get(id, &buffer, &inOut);
    if (sizeAfter != nullptr) *sizeAfter = inOut;
    return buffer;
  }

  // Lets one loop check both servers. An id other than the rating server's gives the backup
  // server.
  QX_UF_HOST_INFO& server(uint32_t id) { return id == QX_UF_OPTION_RS_INFO ? block_->ratingServer : block_->backupServer; }

  TempDir dir_;
  // Built from dir_, so it must stay declared after it: members are initialised in declaration
  // order.
  std::string u8path_ = dir_.path().string();
  std::u16string folder_;
  QX_UF_CONTEXT_OPTIONS* block_ = nullptr;
};

const uint32_t kServerIds[] = {QX_UF_OPTION_RS_INFO, QX_UF_OPTION_BACKUP_RS_INFO};

// The backup server's refusals carry "Backup " in front of the rating
// server's texts.
std::string forServer(uint32_t id, const std::string& text) {
  // rfind with position 0 matches only at the start of the text. "RS port value invalid 0!" gains
  // the word, while "Incorrect data size - 259!" is the same for both servers and passes through
  // unchanged.
  return id == QX_UF_OPTION_BACKUP_RS_INFO && text.rfind("RS ", 0) == 0 ? "Backup " + text : text;
}

// Stores each record for both servers and compares the four stored strings with the table. The
// host is kept as given, while the HTTP host is derived from it: an IPv6 address loses its zone
// and gains brackets, so "fe80::1%4" becomes "[fe80::1]", and "host%4" stays whole because the
// part before the '%' is no IPv6 address.
TEST_F(ServerOptions, ServerRecordsAreStoredWithTheirHttpHostAndPrefix) {
  struct Case {
    const char* name;
    uint32_t size;
    uint16_t port;
    std::string host, prefix;
    std::string httpHost, portText, storedPrefix;
  };
  // The prefix is stored with a leading slash and without a trailing one, so "api/v1/" becomes
  // "/api/v1". The longest one that fits is 64 characters with its slash counted; 65535 and 1 are
  // the ends of the port range.
  const Case cases[] = {
      {"name, long form", kServerLong, 8080, "rs.example.com", "api/v1/", "rs.example.com", "8080", "/api/v1"},
      {"name, short form", kServerShort, 80, "rs.example.com", "", "rs.example.com", "80", ""},
      {"prefix with its slash", kServerLong, 65535, "rs.example.com", "/p", "rs.example.com", "65535", "/p"},
      {"prefix of 64 characters", kServerLong, 1, "h", "/" + std::string(63, 'p'), "h", "1", "/" + std::string(63, 'p')},
      {"IPv6 with a zone", kServerLong, 443, "fe80::1%4", "", "[fe80::1]", "443", ""},
      {"IPv6", kServerLong, 443, "2001:db8::5", "", "[2001:db8::5]", "443", ""},
      {"IPv4", kServerLong, 443, "192.0.2.7", "", "192.0.2.7", "443", ""},
      {"not IPv6 before the '%'", kServerLong, 443, "host%4", "", "host%4", "443", ""},
  };
  for (uint32_t id : kServerIds) {
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(c.name) + ", option " + std::to_string(id));
      // A new capture for every case, made before the call, so that a line logged for an earlier
      // case cannot satisfy this one.
      LogCapture capture;
      ASSERT_EQ(set(id, serverRecord(c.port, c.host, c.prefix, c.size)), 1);
      const QX_UF_HOST_INFO& stored = server(id);
      EXPECT_EQ(std::string(stored.szHost), c.host);
      EXPECT_EQ(std::string(stored.szHttpHost), c.httpHost);
      EXPECT_EQ(std::string(stored.szPort), c.portText);
      EXPECT_EQ(std::string(stored.szApiPrefix), c.storedPrefix);
      const std::string changed = forServer(id, "RS server has been changed to '" + c.host + ":" + c.portText +
                                                    "' and domain in http format is '" + c.httpHost + ":" +
                                                    c.portText + "' and API prefix is '" + c.storedPrefix + "'");
      EXPECT_TRUE(capture.has(changed, QXUF_LOG_DEBUG)) << changed;
      // Checked in both directions: the conversion line must appear when the HTTP host begins with
      // a bracket and must be absent otherwise.
      EXPECT_EQ(capture.has("IPv6 format '" + c.host + "' host detected, the domain for proxy is converted to '" +
                            c.httpHost + "'"),
                c.httpHost[0] == '[');
    }
  }
}

// Stores a good record first, then sends bad ones and checks that the code and the log line match
// while the stored server, the connection version and the T flag stay as they were. A refusal has
// to come before the first write to the block.
TEST_F(ServerOptions, RefusedServerRecordsKeepTheEarlierOne) {
  struct Case {
    const char* name;
    Bytes record;
    int32_t result;
    std::string line;  // the rating server's text
  };
  // The sizes are the neighbours of 260 and 324. A prefix of 65 characters has no NUL in its field
  // and is refused for its own length; one of 64 without a slash fits the field but would need 65
  // once the slash is added. Control byte positions count from 0, so the CR in "h\r\nX: 1" is at
  // 1.
  const Case cases[] = {
      {"size 259", Bytes(259, 0), QX_UF_ERR_OPTION_SIZE, "Incorrect data size - 259!"},
      {"size 261", Bytes(261, 0), QX_UF_ERR_OPTION_SIZE, "Incorrect data size - 261!"},
      {"size 325", Bytes(325, 0), QX_UF_ERR_OPTION_SIZE, "Incorrect data size - 325!"},
      {"prefix of 65 characters", serverRecord(80, "h", std::string(65, 'p')), QX_UF_ERR_OPTION_VALUE,
       "The API prefix is too long (65)! Acceptable length (not including null terminator) is 64."},
      {"port 0", serverRecord(0, "h"), QX_UF_ERR_OPTION_VALUE, "RS port value invalid 0!"},
      {"empty host", serverRecord(80, ""), QX_UF_ERR_OPTION_VALUE, "RS server value invalid ''!"},
      {"CR LF in the host", serverRecord(80, "h\r\nX: 1"), QX_UF_ERR_OPTION_VALUE,
       "RS server host holds a control byte (0x0D) at 1!"},
      {"LF in the host", serverRecord(80, "host\nX"), QX_UF_ERR_OPTION_VALUE,
       "RS server host holds a control byte (0x0A) at 4!"},
      {"tab in the host", serverRecord(80, "\thost"), QX_UF_ERR_OPTION_VALUE,
       "RS server host holds a control byte (0x09) at 0!"},
      {"DEL in the host", serverRecord(80, "ho\x7fst"), QX_UF_ERR_OPTION_VALUE,
       "RS server host holds a control byte (0x7F) at 2!"},
      {"64 characters without the slash", serverRecord(80, "h", std::string(64, 'p')), QX_UF_ERR_OPTION_VALUE,
       "API prefix '" + std::string(64, 'p') + "' is too long, max length is 65 with prefix: '/'"},
      {"space in the prefix", serverRecord(80, "h", "/a b"), QX_UF_ERR_PARAM,
       "API prefix '/a b' is too long, max length is 65 with prefix: '/'"},
  };
  for (uint32_t id : kServerIds) {
    ASSERT_EQ(set(id, serverRecord(8080, "kept.example", "/kept")), 1);
    // A copy, not a reference, since the comparison below needs the state from before the refused
    // calls.
    const QX_UF_HOST_INFO before = server(id);
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(c.name) + ", option " + std::to_string(id));
      LogCapture capture;
      const uint32_t version = block_->u32ConnectionVersion;
      // Cleared by hand because storing the rating server above has already turned it on; left at
      // 1, it could not show a refused record turning it on again.
      block_->bTProtocol = 0;
      EXPECT_EQ(set(id, c.record), c.result);
      EXPECT_TRUE(capture.has(forServer(id, c.line))) << forServer(id, c.line);
      // Comparing bytes rather than strings also catches a change behind a terminator.
      EXPECT_EQ(std::memcmp(&server(id), &before, sizeof before), 0);
      EXPECT_EQ(block_->u32ConnectionVersion, version);
      EXPECT_EQ(block_->bTProtocol, 0);
    }
  }
}

// The host field may fill all its 257 bytes; nothing past the record is
// read, and the stored host keeps 256 characters.
TEST_F(ServerOptions, AnUnterminatedHostIsReadWithinItsField) {
  for (uint32_t id : kServerIds) {
    for (uint32_t size : {kServerShort, kServerLong}) {
      SCOPED_TRACE("option " + std::to_string(id) + ", size " + std::to_string(size));
      // Host and prefix start out empty, so the byte after the host field, at 259, is 0 in both
      // sizes. A library that read on past the field would stop there and see 257 characters, one
      // more than the 256 expected below.
      Bytes record = serverRecord(80, "", "", size);
      std::memset(record.data() + kServerHostAt, 'a', 257);
      GuardedBytes guarded(record.data(), record.size(), GuardedBytes::kGuardAfter);
      ASSERT_NE(guarded.data(), nullptr);
      // Goes through the pointer overload so that the library reads the guarded copy, whose end
      // lies against a page that faults, and not the vector.
      ASSERT_EQ(set(id, guarded.data(), size), 1);
      EXPECT_EQ(std::string(server(id).szHost), std::string(256, 'a'));
      EXPECT_EQ(std::string(server(id).szHttpHost), std::string(256, 'a'));
      EXPECT_EQ(std::string(server(id).szApiPrefix), "");
    }
  }
}

// Reads a stored server in each size. The long record returns the host as it was set, zone
// included and without brackets, and the prefix in its stored form, so "api" comes back as "/api".
TEST_F(ServerOptions, ServerRecordsReadBackInBothSizes) {
  for (uint32_t id : kServerIds) {
    SCOPED_TRACE("option " + std::to_string(id));
    ASSERT_EQ(set(id, serverRecord(8443, "fe80::1%4", "api")), 1);
    int32_t result = 0;
    uint32_t size = 0;
    Bytes record = read(id, kServerLong, &result, &size);
    ASSERT_EQ(result, 1);
    EXPECT_EQ(size, kServerLong);
    EXPECT_EQ(getU16(record, 0), 8443);
    EXPECT_EQ(getText(record, kServerHostAt, 257), "fe80::1%4");
    EXPECT_EQ(getText(record, kServerPrefixAt, 65), "/api");

    struct Refusal {
      uint32_t size;
      int32_t result;
      std::string line;
    };
    // 260 is a valid size, but it has no field for a prefix. While one is stored, the read fails
    // with its own code instead of dropping the prefix silently; the other sizes are wrong
    // whatever is stored.
    const Refusal refusals[] = {
        {kServerShort, QX_UF_ERR_RECORD,
         "Incorrect buffer size - 260! The size should be 324, because the API prefix cannot be returned."},
        {0, QX_UF_ERR_OPTION_SIZE, "Incorrect buffer size - 0! The size should be 260 or 324."},
        {259, QX_UF_ERR_OPTION_SIZE, "Incorrect buffer size - 259! The size should be 260 or 324."},
        {325, QX_UF_ERR_OPTION_SIZE, "Incorrect buffer size - 325! The size should be 260 or 324."},
    };
    for (const Refusal& r : refusals) {
      SCOPED_TRACE(r.size);
      LogCapture capture;
      const Bytes untouched = read(id, r.size, &result, &size);
      EXPECT_EQ(result, r.result);
      // Every refusal writes 324 back, so a caller can retry with that size. None of the sizes
      // passed in is 324, so the value must come from the library.
      EXPECT_EQ(size, kServerLong);
      EXPECT_TRUE(capture.has(r.line)) << r.line;
      // The refused buffer must still hold nothing but the fill. The one-byte minimum matches the
      // buffer that read() makes for size 0.
      EXPECT_EQ(untouched, Bytes(std::max<uint32_t>(r.size, 1), 0xEE));
    }

    // The short record clears the prefix (its last byte is padding, not the
    // prefix's first), so the short read succeeds.
    ASSERT_EQ(set(id, serverRecord(81, "short.example", "ignored", kServerShort)), 1);
    EXPECT_EQ(std::string(server(id).szApiPrefix), "");
    record = read(id, kServerShort, &result, &size);
    ASSERT_EQ(result, 1);
    EXPECT_EQ(size, kServerShort);
    EXPECT_EQ(getU16(record, 0), 81);
    EXPECT_EQ(getText(record, kServerHostAt, 257), "short.example");
  }
}

// Kept connections follow the rating server except under an HTTP proxy over
// plain HTTP; the backup server moves neither them nor T requests.
TEST_F(ServerOptions, ServerChangesDriveTheConnectionVersionAndTRequests) {
  struct Case {
    uint32_t id;
    uint32_t proxyType;
    uint32_t protocol;
    uint32_t versionSteps;
    uint8_t tRequests;
    const char* line;  // the version line without its number, or empty
  };
  // Steps count how far the connection version moves. Protocols 1 and 2 under an HTTP proxy give 0
  // steps, while 4 (HTTPS) under the same proxy gives 1, as do no proxy and the SOCKS types. Each
  // rating server row turns T requests on, even where the version stays.
  const Case cases[] = {
      {QX_UF_OPTION_RS_INFO, QX_UF_PROXY_TYPE_NONE, 1, 1, 1,
       "RS info has been changed under non-HTTP proxy, version of connection in option = "},
      {QX_UF_OPTION_RS_INFO, QX_UF_PROXY_TYPE_HTTP, 1, 0, 1, ""},
      {QX_UF_OPTION_RS_INFO, QX_UF_PROXY_TYPE_HTTP, 2, 0, 1, ""},
      {QX_UF_OPTION_RS_INFO, QX_UF_PROXY_TYPE_HTTP, 4, 1, 1,
       "RS info has been changed and the protocol is HTTPS, version of connection in option = "},
      {QX_UF_OPTION_RS_INFO, QX_UF_PROXY_TYPE_SOCKS4, 1, 1, 1,
       "RS info has been changed under non-HTTP proxy, version of connection in option = "},
      {QX_UF_OPTION_RS_INFO, QX_UF_PROXY_TYPE_SOCKS5, 4, 1, 1,
       "RS info has been changed and the protocol is HTTPS, version of connection in option = "},
      {QX_UF_OPTION_BACKUP_RS_INFO, QX_UF_PROXY_TYPE_NONE, 1, 0, 0, ""},
      {QX_UF_OPTION_BACKUP_RS_INFO, QX_UF_PROXY_TYPE_SOCKS5, 4, 0, 0, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE("option " + std::to_string(c.id) + ", proxy " + std::to_string(c.proxyType) + ", protocol " +
                 std::to_string(c.protocol));
    // Proxy and protocol changes move the connection version too, so both must be done before
    // `before` is read; otherwise their steps would count as the server's.
    ASSERT_EQ(set(QX_UF_OPTION_PROXY, proxyRecord(kLongProxy, c.proxyType, 3128, "proxy.example")), 1);
    ASSERT_EQ(setWord(QX_UF_OPTION_RATING_PROTOCOL, c.protocol), 1);
    // Earlier rows leave this at 1. Starting from 0 shows whether this call is the one that turns
    // it on.
    block_->bTProtocol = 0;
    const uint32_t before = block_->u32ConnectionVersion;
    LogCapture capture;
    ASSERT_EQ(set(c.id, serverRecord(80, "rs.example")), 1);
    // An unsigned difference, which stays right even if the counter wraps.
    EXPECT_EQ(block_->u32ConnectionVersion - before, c.versionSteps);
    EXPECT_EQ(block_->bTProtocol, c.tRequests);
    EXPECT_EQ(capture.has("Turn On T protocol query flag"), c.tRequests == 1);
    if (c.line[0] != '\0') {
      const std::string line = c.line + std::to_string(block_->u32ConnectionVersion);
      EXPECT_TRUE(capture.has(line)) << line;
    }
    // A row without an expected line must not log the change in any wording, so this searches for
    // the common beginning and not for a full line.
    EXPECT_FALSE(capture.contains("RS info has been changed") && c.line[0] == '\0');
  }
}

// Sends each setting in both record forms and checks the stored fields, the version step and the
// log. Type NONE needs neither host nor port, but whatever comes with it is stored all the same,
// and it moves the version by one like the other types.
TEST_F(ServerOptions, ProxySettingsReachTheTransportsRecord) {
  struct Case {
    const char* name;
    uint32_t type;
    uint16_t port;
    std::string host, user, password;
    std::string portText;
  };
  const Case cases[] = {
      {"HTTP proxy with credentials", QX_UF_PROXY_TYPE_HTTP, 3128, "proxy.example", "alice", "pw", "3128"},
      {"SOCKS5 without credentials", QX_UF_PROXY_TYPE_SOCKS5, 1080, "192.0.2.1", "", "", "1080"},
      {"none, nothing else", QX_UF_PROXY_TYPE_NONE, 0, "", "", "", "0"},
      {"none, with a host", QX_UF_PROXY_TYPE_NONE, 8080, "proxy.example", "u", "p", "8080"},
      {"a type beyond the known ones is kept", 9, 1, "p", "", "", "1"},
  };
  for (const ProxyForm& form : {kShortProxy, kLongProxy}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(form.name) + ": " + c.name);
      const uint32_t before = block_->u32ConnectionVersion;
      LogCapture capture;
      ASSERT_EQ(set(QX_UF_OPTION_PROXY, proxyRecord(form, c.type, c.port, c.host, c.user, c.password)), 1);
      const QX_UF_PROXY_INFO& proxy = block_->proxy;
      EXPECT_EQ(proxy.u32Type, c.type);
      EXPECT_EQ(std::string(proxy.host.szHost), c.host);
      EXPECT_EQ(std::string(proxy.host.szPort), c.portText);
      EXPECT_EQ(std::string(proxy.szUser), c.user);
      EXPECT_EQ(std::string(proxy.szPassword), c.password);
      EXPECT_EQ(block_->u32ConnectionVersion, before + 1);
      EXPECT_TRUE(capture.has("Proxy has been changed to '" + c.host + ":" + c.portText +
                              "', version of connection in option = " + std::to_string(before + 1)));
      // The log tells only whether the user (U1) and the password (U2) are present, never their
      // text.
      EXPECT_TRUE(capture.has(c.user.empty() ? "U1: None" : "U1: Set"));
      EXPECT_TRUE(capture.has(c.password.empty() ? "U2: None" : "U2: Set"));
    }
  }
}

// Checks that a refused proxy changes neither the stored proxy nor the connection version. Any
// type other than NONE, even an unknown one such as 7, needs both a host and a port.
TEST_F(ServerOptions, RefusedProxySettingsKeepTheEarlierOne) {
  struct Case {
    const char* name;
    Bytes record;
    int32_t result;
    std::string line;
  };
  const std::string incomplete = "The proxy data must be set if the type is not QX_UF_PROXY_NONE!";
  // The host with CR LF comes with a valid port, so only the control byte can be the reason for
  // its refusal. The last row shows that the byte is checked even when the type is NONE and the
  // host would not be needed.
  const Case cases[] = {
      {"size 363", Bytes(363, 0), QX_UF_ERR_OPTION_SIZE, "Incorrect data size - 363!"},
      {"size 365", Bytes(365, 0), QX_UF_ERR_OPTION_SIZE, "Incorrect data size - 365!"},
      {"size 775", Bytes(775, 0), QX_UF_ERR_OPTION_SIZE, "Incorrect data size - 775!"},
      {"HTTP without a port", proxyRecord(kShortProxy, QX_UF_PROXY_TYPE_HTTP, 0, "p"), QX_UF_ERR_PROXY_INCOMPLETE,
       incomplete},
      {"SOCKS4 without a host", proxyRecord(kLongProxy, QX_UF_PROXY_TYPE_SOCKS4, 1080, ""),
       QX_UF_ERR_PROXY_INCOMPLETE, incomplete},
      {"unknown type without either", proxyRecord(kLongProxy, 7, 0, ""), QX_UF_ERR_PROXY_INCOMPLETE, incomplete},
      {"CR LF in the host", proxyRecord(kLongProxy, QX_UF_PROXY_TYPE_HTTP, 8080, "p\r\nX: y"),
       QX_UF_ERR_PROXY_INCOMPLETE, "Proxy host holds a control byte (0x0D) at 1!"},
      {"a control byte even without a type", proxyRecord(kShortProxy, QX_UF_PROXY_TYPE_NONE, 0, "ab\x01"),
       QX_UF_ERR_PROXY_INCOMPLETE, "Proxy host holds a control byte (0x01) at 2!"},
  };
  // The earlier proxy has a user and a password, so a refusal that wiped the credentials would
  // show in the comparison.
  ASSERT_EQ(set(QX_UF_OPTION_PROXY, proxyRecord(kLongProxy, QX_UF_PROXY_TYPE_HTTP, 3128, "kept", "u", "p")), 1);
  const QX_UF_PROXY_INFO before = block_->proxy;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const uint32_t version = block_->u32ConnectionVersion;
    LogCapture capture;
    EXPECT_EQ(set(QX_UF_OPTION_PROXY, c.record), c.result);
    EXPECT_TRUE(capture.has(c.line)) << c.line;
    EXPECT_EQ(std::memcmp(&block_->proxy, &before, sizeof before), 0);
    EXPECT_EQ(block_->u32ConnectionVersion, version);
  }
}

// Every text field of both forms may fill its bytes: each is read within
// its own field, and the record's end is never passed.
TEST_F(ServerOptions, UnterminatedProxyFieldsAreReadWithinTheirFields) {
  for (const ProxyForm& form : {kShortProxy, kLongProxy}) {
    SCOPED_TRACE(form.name);
    Bytes record = proxyRecord(form, QX_UF_PROXY_TYPE_HTTP, 8080, "");
    // From here on, the record holds no NUL between offset 6 and its end: host, user, password and
    // padding each get their own letter. A read that runs into the next field shows up as a
    // foreign letter, and one that passes the record's end faults.
    std::memset(record.data() + 6, 'h', 257);
    std::memset(record.data() + form.userAt, 'u', form.userRoom);
    std::memset(record.data() + form.passwordAt, 'p', form.passwordRoom);
    std::memset(record.data() + form.passwordAt + form.passwordRoom, 'x',
                form.size - form.passwordAt - form.passwordRoom);
    GuardedBytes guarded(record.data(), record.size(), GuardedBytes::kGuardAfter);
    ASSERT_NE(guarded.data(), nullptr);
    ASSERT_EQ(set(QX_UF_OPTION_PROXY, guarded.data(), form.size), 1);
    EXPECT_EQ(std::string(block_->proxy.host.szHost), std::string(256, 'h'));
    // Each stored text is one character shorter than its field, since the terminator needs a
    // place: 32 and 64 characters for the short form's user and password, 255 each for the long
    // form's.
    EXPECT_EQ(std::string(block_->proxy.szUser), std::string(form.userRoom - 1, 'u'));
    EXPECT_EQ(std::string(block_->proxy.szPassword), std::string(form.passwordRoom - 1, 'p'));
  }
}

TEST_F(ServerOptions, ProxySettingsReadBackInEitherForm) {
  // 255 characters are the most the long form keeps, so the short form must cut both texts when
  // they are read back.
  const std::string user(255, 'U'), password(255, 'P');
  ASSERT_EQ(set(QX_UF_OPTION_PROXY, proxyRecord(kLongProxy, QX_UF_PROXY_TYPE_SOCKS5, 1080, "p.example", user,
                                                password)),
            1);
  for (const ProxyForm& form : {kShortProxy, kLongProxy}) {
    SCOPED_TRACE(form.name);
    int32_t result = 0;
    uint32_t size = 0;
    const Bytes record = read(QX_UF_OPTION_PROXY, form.size, &result, &size);
    ASSERT_EQ(result, 1);
    EXPECT_EQ(size, form.size);
    EXPECT_EQ(getU32(record, 0), QX_UF_PROXY_TYPE_SOCKS5);
    EXPECT_EQ(getU16(record, 4), 1080);
    EXPECT_EQ(getText(record, 6, 257), "p.example");
    // The short form returns the first 32 characters of the user and the first 64 of the password,
    // each followed by a NUL, and the read still succeeds.
    EXPECT_EQ(getText(record, form.userAt, form.userRoom), user.substr(0, form.userRoom - 1));
    EXPECT_EQ(getText(record, form.passwordAt, form.passwordRoom), password.substr(0, form.passwordRoom - 1));
  }
  for (uint32_t wrong : {0u, 363u, 365u, 775u, 777u}) {
    SCOPED_TRACE(wrong);
    LogCapture capture;
    int32_t result = 0;
    uint32_t size = 0;
    read(QX_UF_OPTION_PROXY, wrong, &result, &size);
    EXPECT_EQ(result, QX_UF_ERR_OPTION_SIZE);
    // The size written back is the long form's, even for sizes next to 364, because only that form
    // holds every stored credential uncut.
    EXPECT_EQ(size, 776u);
    EXPECT_TRUE(capture.has("Incorrect buffer size - " + std::to_string(wrong) + "! The size should be 776."));
  }
}

// A saved proxy challenge belongs to the proxy it came from: a new setting
// forgets it, a refused one does not.
TEST_F(ServerOptions, AProxyChangeForgetsTheSmartProxysChallenge) {
  QX_UF_HTTP_STATUS status{};
  status.u32ProxyAuth = 1;
  status.u32AuthType = QX_UF_AUTH_BASIC;
  const char challenge[] = "realm=\"old proxy\"";
  // sizeof counts the terminating NUL, so the challenge is copied as a complete string.
  std::memcpy(status.szAuthData, challenge, sizeof challenge);
  for (const ProxyForm& form : {kShortProxy, kLongProxy}) {
    SCOPED_TRACE(form.name);
    // Saved again for each form, because the accepted setting at the end of the previous round has
    // cleared it.
    ASSERT_EQ(qx_uf_updateSmartProxy(block_->pSmartProxy, &status), 1);
    ASSERT_TRUE(qx_uf_isPerReqAuthProxy(block_->pSmartProxy));
    // Port 0 with an HTTP type is refused as incomplete, so the challenge must survive this call.
    EXPECT_EQ(set(QX_UF_OPTION_PROXY, proxyRecord(form, QX_UF_PROXY_TYPE_HTTP, 0, "p")), QX_UF_ERR_PROXY_INCOMPLETE);
    EXPECT_TRUE(qx_uf_isPerReqAuthProxy(block_->pSmartProxy));
    LogCapture capture;
    ASSERT_EQ(set(QX_UF_OPTION_PROXY, proxyRecord(form, QX_UF_PROXY_TYPE_HTTP, 8080, "new.example")), 1);
    EXPECT_FALSE(qx_uf_isPerReqAuthProxy(block_->pSmartProxy));
    EXPECT_EQ(block_->pSmartProxy->u8Saved.load(), 0);
    EXPECT_TRUE(capture.has("Clean smart proxy content successfully"));
  }
}

// One unknown bit is enough to refuse the whole value: 0x80000003 holds two accepted low bits and
// still fails. Zero fails as well, and a refused value leaves the earlier type in place.
TEST_F(ServerOptions, RatingTypeTakesOnlyKnownBits) {
  struct Case {
    uint32_t type;
    int32_t result;
  };
  const Case cases[] = {
      {0x1, 1}, {0x70F, 1}, {0x402, 1}, {0x0, QX_UF_ERR_PARAM}, {0x10, QX_UF_ERR_PARAM},
      {0x800, QX_UF_ERR_PARAM}, {0x80000003, QX_UF_ERR_PARAM},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.type);
    const uint32_t before = block_->u32RatingType;
    LogCapture capture;
    EXPECT_EQ(setWord(QX_UF_OPTION_RATING_TYPE, c.type), c.result);
    if (c.result == 1) {
      EXPECT_EQ(block_->u32RatingType, c.type);
      char line[64];
      std::snprintf(line, sizeof line, "Rating type has been changed to 0x%08X", c.type);
      EXPECT_TRUE(capture.has(line, QXUF_LOG_DEBUG));
    } else {
      EXPECT_EQ(block_->u32RatingType, before);
      // The refusal prints the value as a signed number, so 0x80000003 appears as -2147483645,
      // while the line for an accepted type prints hex.
      EXPECT_TRUE(capture.has("The input rating type(" + std::to_string(static_cast<int>(c.type)) + ") is invalid!"));
    }
  }
}

// Accepts 0 or a size from 0x100000 to 0x20000000, both ends included. As the comparison is
// signed, 0x80000000 counts as -2147483648 and is refused as too small, not as too big.
TEST_F(ServerOptions, CacheSizeIsComparedAsASignedNumber) {
  struct Case {
    uint32_t bytes;
    int32_t result;
    std::string line;
  };
  const Case cases[] = {
      {0, 1, "resize cache to 0 bytes"},
      {0x100000, 1, ""},
      {0x20000000, 1, ""},
      {0xFFFFF, QX_UF_ERR_CACHE_TOO_SMALL, "Cache size 1048575 too small, min=1048576 or 0 bytes"},
      {1, QX_UF_ERR_CACHE_TOO_SMALL, "Cache size 1 too small, min=1048576 or 0 bytes"},
      {0x80000000, QX_UF_ERR_CACHE_TOO_SMALL, "Cache size -2147483648 too small, min=1048576 or 0 bytes"},
      {0xFFFFFFFF, QX_UF_ERR_CACHE_TOO_SMALL, "Cache size -1 too small, min=1048576 or 0 bytes"},
      {0x20000001, QX_UF_ERR_CACHE_TOO_BIG, "Cache size 536870913 too big, max=536870912 bytes"},
      {0x7FFFFFFF, QX_UF_ERR_CACHE_TOO_BIG, "Cache size 2147483647 too big, max=536870912 bytes"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.bytes);
    // A known size that no row uses, so a refused value can be seen to leave it alone. It is set
    // before the capture starts, which keeps its own lines out of the check.
    ASSERT_EQ(setWord(QX_UF_OPTION_CACHE_SIZE, 0x300000), 1);
    LogCapture capture;
    EXPECT_EQ(setWord(QX_UF_OPTION_CACHE_SIZE, c.bytes), c.result);
    EXPECT_EQ(block_->u32CacheSize, c.result == 1 ? c.bytes : 0x300000u);
    if (!c.line.empty()) {
      EXPECT_TRUE(capture.has(c.line)) << c.line;
    }
  }
}

// With an engine cache in the block the option resizes it (its own size
// shows it).
TEST_F(ServerOptions, CacheSizeResizesTheBlocksEngineCache) {
  ASSERT_EQ(qx_uf_initCache(&block_->pCache, 0x100000, 0, 0), 1);
  // Grows the cache, empties it and brings it back from 0, so resizing is tried in both directions
  // and from an empty cache.
  for (uint32_t bytes : {0x200000u, 0u, 0x100000u}) {
    SCOPED_TRACE(bytes);
    ASSERT_EQ(setWord(QX_UF_OPTION_CACHE_SIZE, bytes), 1);
    QX_UF_CACHE_INFO info{};
    ASSERT_EQ(qx_uf_getCacheInfo(block_->pCache, &info), 1);
    EXPECT_EQ(info.u32CacheSize, bytes);
  }
  EXPECT_EQ(setWord(QX_UF_OPTION_CACHE_SIZE, 0x20000001), QX_UF_ERR_CACHE_TOO_BIG);
  QX_UF_CACHE_INFO info{};
  ASSERT_EQ(qx_uf_getCacheInfo(block_->pCache, &info), 1);
  // The refused size must not reach the engine cache either: it keeps the size from the last round
  // of the loop.
  EXPECT_EQ(info.u32CacheSize, 0x100000u);
  // The test made this cache itself, so it frees it here, before TearDown takes the block apart.
  qx_uf_uninitCache(&block_->pCache);
}

// Setting succeeds with any of these sizes, even 0, and changes nothing: after bytes of 0x7F were
// sent, a read still gives the fixed 5 minutes.
TEST_F(ServerOptions, CacheLifeHasExpired) {
  for (uint32_t size : {0u, 1u, 4u, 100u}) {
    SCOPED_TRACE(size);
    // 100 bytes, so that the largest size passed below stays within the data.
    const Bytes value(100, 0x7F);
    LogCapture capture;
    EXPECT_EQ(set(QX_UF_OPTION_CACHE_LIFE, value.data(), size), 1);
    EXPECT_TRUE(capture.has("Option QX_UF_OPTION_CACHE_LIFE has expired. No setting is performed.", QXUF_LOG_WARN));
  }
  LogCapture capture;
  int32_t result = 0;
  uint32_t size = 0;
  const Bytes minutes = read(QX_UF_OPTION_CACHE_LIFE, 4, &result, &size);
  EXPECT_EQ(result, 1);
  EXPECT_EQ(getU32(minutes, 0), 5u);
  EXPECT_TRUE(capture.has("Option QX_UF_OPTION_CACHE_LIFE has expired. Get default TTL of QXUFE 5 min"));
}

// Values above 0 are stored as they are; 0 and all negative ones, down to INT_MIN, become -1,
// which stands for disabled.
TEST_F(ServerOptions, TimeOutsArePositiveOrDisabled) {
  struct Timeout {
    uint32_t id;
    // A pointer to member lets the same loop check either time-out's field in the block.
    const int32_t QX_UF_CONTEXT_OPTIONS::*field;
    const char* reset;
    const char* disabled;
  };
  const Timeout timeouts[] = {
      {QX_UF_OPTION_TRANSMIT_TIMEOUT, &QX_UF_CONTEXT_OPTIONS::i32TransmitTimeout, "RS transmission timeout reset to ",
       "Timeout value is negative! RS transmission timeout has been disabled."},
      {QX_UF_OPTION_CONNECT_TIMEOUT, &QX_UF_CONTEXT_OPTIONS::i32ConnectTimeout, "RS connection timeout reset to ",
       "Timeout value is negative! RS connection timeout has been disabled."},
  };
  const int32_t values[] = {1, 30, INT_MAX, 0, -1, -5, INT_MIN};
  for (const Timeout& t : timeouts) {
    for (int32_t value : values) {
      SCOPED_TRACE("option " + std::to_string(t.id) + ", " + std::to_string(value));
      LogCapture capture;
      ASSERT_EQ(set(t.id, &value, sizeof value), 1);
      EXPECT_EQ(block_->*t.field, value > 0 ? value : -1);
      if (value > 0) {
        EXPECT_TRUE(capture.has(t.reset + std::to_string(value), QXUF_LOG_DEBUG));
      } else {
        EXPECT_TRUE(capture.has(t.disabled, QXUF_LOG_WARN));
      }
      int32_t result = 0;
      // The bytes come back as 0xFFFFFFFF for a disabled time-out; the cast turns them into -1
      // again.
      EXPECT_EQ(static_cast<int32_t>(getU32(read(t.id, 4, &result), 0)), value > 0 ? value : -1);
      EXPECT_EQ(result, 1);
    }
  }
}

// Protocol 4 (HTTPS) may not be joined with 1 or 2, so 5, 6 and 7 are refused with a text of their
// own. 0xFFFFFFFF also contains such a mix but gets the plain text, as 8 does: unknown bits are
// looked at before the combination.
TEST_F(ServerOptions, RatingProtocolRefusesHttpsCombinations) {
  struct Case {
    uint32_t protocol;
    int32_t result;
    std::string line;
  };
  const std::string combined = ") is invalid! You can't combine HTTPS with other protocol";
  const Case cases[] = {
      {1, 1, "Rating protocol has been changed to 0x00000001"},
      {2, 1, "Rating protocol has been changed to 0x00000002"},
      {3, 1, "Rating protocol has been changed to 0x00000003"},
      {0, QX_UF_ERR_PARAM, "The input rating protocol(0) is invalid!"},
      {5, QX_UF_ERR_PARAM, "The input rating protocol(5" + combined},
      {6, QX_UF_ERR_PARAM, "The input rating protocol(6" + combined},
      {7, QX_UF_ERR_PARAM, "The input rating protocol(7" + combined},
      {8, QX_UF_ERR_PARAM, "The input rating protocol(8) is invalid!"},
      {0xFFFFFFFF, QX_UF_ERR_PARAM, "The input rating protocol(-1) is invalid!"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.protocol);
    // Each row starts from protocol 2. The row that sets 2 again thus shows that even an unchanged
    // value moves the connection version.
    ASSERT_EQ(setWord(QX_UF_OPTION_RATING_PROTOCOL, 2), 1);
    const uint32_t version = block_->u32ConnectionVersion;
    LogCapture capture;
    EXPECT_EQ(setWord(QX_UF_OPTION_RATING_PROTOCOL, c.protocol), c.result);
    EXPECT_TRUE(capture.has(c.line)) << c.line;
    EXPECT_EQ(block_->u32RatingProtocol, c.result == 1 ? c.protocol : 2u);
    EXPECT_EQ(block_->u32ConnectionVersion, version + (c.result == 1 ? 1 : 0));
  }
  // No row asked for HTTPS alone, and the refused mixes containing it must not have created a
  // container on the way.
  EXPECT_EQ(block_->pTLSContainer, nullptr);
}

// HTTPS makes the TLS container with its defaults, once.
TEST_F(ServerOptions, HttpsMakesTheTlsContainer) {
  ASSERT_EQ(block_->pTLSContainer, nullptr);
  ASSERT_EQ(setWord(QX_UF_OPTION_RATING_PROTOCOL, 4), 1);
  QX_UF_TLS_CONTAINER* container = block_->pTLSContainer;
  ASSERT_NE(container, nullptr);
  EXPECT_EQ(block_->u32RatingProtocol, 4u);
  // `size` goes in as the room available for the value, so it has to be set before the call.
  uint32_t verifyPeer = 0, size = sizeof verifyPeer;
  EXPECT_EQ(qx_uf_getTLSContainerOption(container, QXUF_SSL_VERIFY_PEER, &verifyPeer, &size), 1);
  EXPECT_EQ(verifyPeer, 1u);
  ASSERT_EQ(setWord(QX_UF_OPTION_RATING_PROTOCOL, 4), 1);
  // The same pointer after a second HTTPS setting shows that the existing container is kept and
  // not replaced.
  EXPECT_EQ(block_->pTLSContainer, container);
}

// The size counts the terminator, so at most size - 1 characters are kept: size 4 with "abcdef"
// stores "abc".
TEST_F(ServerOptions, KpxZoneCountsItsTerminator) {
  struct Case {
    const char* name;
    std::string data;
    uint32_t size;
    int32_t result;
    std::string zone;  // after the call
    std::string line;
  };
  // Size 1 leaves room for the terminator alone and clears the zone with success, while eight NUL
  // bytes are an empty text and are refused. The strings with inner NULs are given a length, as a
  // plain literal would end at the first one.
  const Case cases[] = {
      {"a text", "zone.example", 13, 1, "zone.example", ""},
      {"size 64 keeps 63 characters", std::string(64, 'z'), 64, 1, std::string(63, 'z'), ""},
      {"a short size cuts the text", "abcdef", 4, 1, "abc", ""},
      {"size 1 clears the zone", "abc", 1, 1, "", ""},
      {"an early NUL ends the text", std::string("ab\0cd", 5), 5, 1, "ab", ""},
      {"size 65", std::string(65, 'z'), 65, QX_UF_ERR_OPTION_SIZE, "kept.example",
       "The KPX zone is too long (65)!The acceptable length (including null terminator) is 64"},
      {"an empty text", std::string(8, '\0'), 8, QX_UF_ERR_EMPTY_ZONE, "kept.example",
       "KPX Zone is invalid due to NULL string!"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Puts a known zone back before each row, so that a refusal can be told from a cleared or
    // changed zone.
    ASSERT_EQ(set(QX_UF_OPTION_KPX_ZONE, "kept.example", 13), 1);
    LogCapture capture;
    EXPECT_EQ(set(QX_UF_OPTION_KPX_ZONE, c.data.data(), c.size), c.result);
    EXPECT_EQ(std::string(block_->szKpxZone), c.zone);
    if (!c.line.empty()) {
      EXPECT_TRUE(capture.has(c.line)) << c.line;
    }
  }
}

// Size 0 reads no byte of the data (here the byte after a run, on a page
// that faults) and clears the zone.
TEST_F(ServerOptions, KpxZoneOfSizeZeroReadsNothing) {
  const uint8_t byte = 'x';
  GuardedBytes guarded(&byte, 1, GuardedBytes::kGuardAfter);
  ASSERT_NE(guarded.data(), nullptr);
  ASSERT_EQ(set(QX_UF_OPTION_KPX_ZONE, "kept.example", 13), 1);
  // The pointer is not null but points at the first byte behind the run, so a single read through
  // it would crash the test.
  EXPECT_EQ(set(QX_UF_OPTION_KPX_ZONE, guarded.data() + 1, 0), 1);
  EXPECT_EQ(std::string(block_->szKpxZone), "");
}

TEST_F(ServerOptions, KpxZoneReadsIntoAtLeast64Bytes) {
  // Stores 63 characters, the longest zone, so the smallest accepted buffer is filled completely,
  // terminator included.
  ASSERT_EQ(set(QX_UF_OPTION_KPX_ZONE, std::string(64, 'q').data(), 64), 1);
  for (uint32_t size : {64u, 100u}) {
    int32_t result = 0;
    uint32_t after = 0;
    const Bytes zone = read(QX_UF_OPTION_KPX_ZONE, size, &result, &after);
    EXPECT_EQ(result, 1);
    EXPECT_EQ(getText(zone, 0, size), std::string(63, 'q'));
    EXPECT_EQ(after, size);
  }
  LogCapture capture;
  int32_t result = 0;
  uint32_t after = 0;
  const Bytes zone = read(QX_UF_OPTION_KPX_ZONE, 63, &result, &after);
  EXPECT_EQ(result, QX_UF_ERR_OPTION_SIZE);
  // Unlike the 4-byte settings, a refused zone read leaves the size as the caller passed it; the
  // needed 64 appears only in the log line.
  EXPECT_EQ(after, 63u);
  EXPECT_EQ(zone, Bytes(63, 0xEE));
  EXPECT_TRUE(
      capture.has("The KPX zone buffer is too small (63)!The acceptable length (including null terminator) is 64"));
}

// The 4-byte settings: every wrong size is refused, setting and reading,
// and a read's wrong size gets 4 written back.
TEST_F(ServerOptions, FourByteSettingsRefuseOtherSizes) {
  struct Setting {
    uint32_t id;
    uint32_t good;
  };
  const Setting settings[] = {
      {QX_UF_OPTION_RATING_TYPE, 1}, {QX_UF_OPTION_CACHE_SIZE, 0x100000}, {QX_UF_OPTION_TRANSMIT_TIMEOUT, 7},
      {QX_UF_OPTION_CONNECT_TIMEOUT, 9}, {QX_UF_OPTION_RATING_PROTOCOL, 2},
  };
  // Eight bytes cover the largest size tried below, so no call is given a size beyond its data.
  const Bytes value(8, 0x01);
  for (const Setting& s : settings) {
    SCOPED_TRACE(s.id);
    ASSERT_EQ(setWord(s.id, s.good), 1);
    for (uint32_t size : {0u, 3u, 5u, 8u}) {
      SCOPED_TRACE(size);
      LogCapture capture;
      EXPECT_EQ(set(s.id, value.data(), size), QX_UF_ERR_OPTION_SIZE);
      EXPECT_TRUE(capture.has("Incorrect data size - " + std::to_string(size) + "!"));
      int32_t result = 0;
      uint32_t after = 0;
      read(s.id, size, &result, &after);
      EXPECT_EQ(result, QX_UF_ERR_OPTION_SIZE);
      EXPECT_EQ(after, 4u);
      EXPECT_TRUE(capture.has("Incorrect buffer size - " + std::to_string(size) + "! The size should be 4."));
    }
    int32_t result = 0;
    // After all the refused calls the good value must still be there, which shows that none of
    // them stored a part of its data.
    EXPECT_EQ(getU32(read(s.id, 4, &result), 0), s.good);
    EXPECT_EQ(result, 1);
  }
  int32_t result = 0;
  uint32_t after = 0;
  // The expired cache life stands apart from the loop because setting it accepts any size; only
  // its read checks for 4 bytes.
  read(QX_UF_OPTION_CACHE_LIFE, 3, &result, &after);
  EXPECT_EQ(result, QX_UF_ERR_OPTION_SIZE);
  EXPECT_EQ(after, 4u);
}

// Every option of the group, set and read with the debug level on: no line
// carries a proxy credential in any form, and the credential lines only
// tell whether each is set.
TEST_F(ServerOptions, NoLogLineHoldsAProxyCredential) {
  const std::string user = "proxy-user-Qz7", password = "S3cret+Pa55/word?";
  // One capture spans the whole test, so the search below covers the lines of accepted, refused
  // and reading calls alike.
  LogCapture capture(QXUF_LOG_DEBUG);
  for (const ProxyForm& form : {kShortProxy, kLongProxy}) {
    for (uint32_t type : {QX_UF_PROXY_TYPE_NONE, QX_UF_PROXY_TYPE_HTTP, QX_UF_PROXY_TYPE_SOCKS5}) {
      // Three accepted settings per form and type: both credentials, the user alone and the
      // password alone. The next two calls have an empty host or a control byte in it, to bring
      // out the refusal texts too; their results are not checked.
      EXPECT_EQ(set(QX_UF_OPTION_PROXY, proxyRecord(form, type, 8080, "proxy.example", user, password)), 1);
      EXPECT_EQ(set(QX_UF_OPTION_PROXY, proxyRecord(form, type, 8080, "proxy.example", user, "")), 1);
      EXPECT_EQ(set(QX_UF_OPTION_PROXY, proxyRecord(form, type, 8080, "proxy.example", "", password)), 1);
      set(QX_UF_OPTION_PROXY, proxyRecord(form, type, 0, "", user, password));
      set(QX_UF_OPTION_PROXY, proxyRecord(form, type, 8080, "p\r\n", user, password));
      int32_t result = 0;
      read(QX_UF_OPTION_PROXY, form.size, &result);
      EXPECT_EQ(result, 1);
    }
  }
  for (uint32_t id = 1; id <= 10; ++id) {
    // Each option gets data of a fitting size; the bare 4 selects HTTPS for the protocol but is
    // too small for a cache size. Results do not matter here, only what gets logged.
    const Bytes value = id == QX_UF_OPTION_PROXY ? proxyRecord(kLongProxy, 1, 8080, "p", user, password)
                        : id == QX_UF_OPTION_RS_INFO || id == QX_UF_OPTION_BACKUP_RS_INFO
                            ? serverRecord(443, "fe80::1%4", "api")
                            : Bytes{4, 0, 0, 0};
    set(id, value);
    int32_t result = 0;
    // The zone needs a buffer of at least 64 bytes, although only 4 bytes were set.
    read(id, id == QX_UF_OPTION_KPX_ZONE ? 64 : static_cast<uint32_t>(value.size()), &result);
  }
  const std::vector<std::string> lines = capture.texts();
  // Without any line the search below would pass and prove nothing.
  ASSERT_FALSE(lines.empty());
  for (const std::string& secret : {user, password}) {
    for (const std::string& form : leakForms(secret)) {
      for (const std::string& line : lines) EXPECT_EQ(line.find(form), std::string::npos) << line;
    }
  }
  size_t credentialLines = 0;
  for (const std::string& line : lines) {
    // Position 0 makes this a test for the line's beginning, so another line that merely contains
    // "U1:" is not counted.
    if (line.rfind("U1:", 0) == 0 || line.rfind("U2:", 0) == 0) {
      ++credentialLines;
      EXPECT_TRUE(line == "U1: Set" || line == "U1: None" || line == "U2: Set" || line == "U2: None") << line;
    }
  }
  // Two lines for each accepted setting: 2 lines, 2 forms, 3 types and 3 settings make 36. It is a
  // lower bound because the loop over all ten options sets a proxy once more.
  EXPECT_GE(credentialLines, 2u * 2u * 3u * 3u);
  EXPECT_TRUE(capture.has("U1: None"));
  EXPECT_TRUE(capture.has("U2: None"));
}

}  // namespace
