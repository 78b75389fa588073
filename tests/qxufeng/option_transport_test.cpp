// Options 12 to 27 of an options block, set and read through the option
// module: each value's checks and messages, and what reaches the transport
// (the resolver's own options, the dual-stack failover status, the KVELP
// module and the enciphered extra header, each checked with OpenSSL or
// glibc rather than the library's own code).
#define OPENSSL_SUPPRESS_DEPRECATED 1

#include "qxufeng/qxuf_option.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <openssl/des.h>
#include <openssl/evp.h>

#include <algorithm>
#include <cstring>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "qxuf_format_keys.h"
#include "qxufeng/qxuf_context_options.h"
#include "qxufeng/qxuf_engine_options.h"
#include "qxufres/qxuf_res_options.h"
#include "support/log_capture.h"
#include "support/temp_dir.h"

namespace {

// Drives an options block through its set and get calls and compares the result code, the log text
// and the state left in the block, the resolver or the cipher module. A fixture starts the engine,
// then makes the block on it, and takes both down in reverse order; a test that needs another kind
// of start calls remake. Tests of refused input start from a known or default value, so a setter
// that changed state before failing would show. Expected values come from glibc, OpenSSL or a
// separately written rule, so a mistake shared by setter and getter still shows. The helper here
// widens byte by byte, which suits ASCII paths.
std::u16string wide(const std::string& text) { return std::u16string(text.begin(), text.end()); }

// Holds one block and the engine it depends on for the length of a test. The short set and get
// wrappers work on that block, while the resolver readers bypass the block's stored values and ask
// the resolver itself, so a test can tell a value that was stored from one that was passed on.
class TransportOptions : public ::testing::Test {
 protected:
  // The common start is the extended API with a network; tests of the classic API or of a block
  // without a resolver call remake again with other arguments.
  void SetUp() override { remake(1, QX_UF_INIT_NORMAL); }
  void TearDown() override {
    // The block goes before the engine it was made under, the reverse of the order in remake.
    qx_uf_uninitContextOptions(&block_);
    qx_uf_uninitEngineOptions();
  }
  // A fresh block under an engine started as `extended` and `initType` say.
  void remake(uint8_t extended, uint32_t initType) {
    // Releases the block of an earlier start before the engine options are set again. On the first
    // call, from SetUp, block_ is still null, so the uninit call has to accept a null block.
    qx_uf_uninitContextOptions(&block_);
    // The engine options come first because the block is made under them: the start type decides,
    // for instance, whether the block gets a resolver. ASSERT_EQ needs a function returning void,
    // so remake reports failure through gtest and not by a result.
    ASSERT_EQ(qx_uf_initEngineOptions(extended, initType), 1);
    const std::u16string folder = wide(dir_.path().string());
    ASSERT_EQ(qx_uf_initContextOptions(&block_, folder.c_str(), "identifier-one", "id-two"), 1);
  }
  int32_t set(uint32_t id, const void* data, uint32_t size) { return qx_uf_setOption(block_, id, data, size); }
  int32_t setU32(uint32_t id, uint32_t value) { return set(id, &value, sizeof value); }
  int32_t setU8(uint32_t id, uint8_t value) { return set(id, &value, sizeof value); }
  int32_t setText(uint32_t id, const std::string& text) {
    return set(id, text.c_str(), static_cast<uint32_t>(text.size() + 1));
  }
  int32_t get(uint32_t id, void* buffer, uint32_t* size) { return qx_uf_getOption(block_, id, buffer, size); }
  uint32_t getU32(uint32_t id) {
    // A filler that no test expects, so a getter that reports success without writing a value is
    // caught by the caller's comparison.
    uint32_t value = 0xDEADBEEF;
    uint32_t size = sizeof value;
    EXPECT_EQ(get(id, &value, &size), 1);
    return value;
  }
  uint8_t getU8(uint32_t id) {
    uint8_t value = 0xEE;
    uint32_t size = 1;
    EXPECT_EQ(get(id, &value, &size), 1);
    return value;
  }
  std::string nameServer() {
    char text[QX_UF_RES_NAME_SERVER_SIZE] = {};
    uint32_t size = sizeof text;
    // Asks the resolver and not the block, whose copy may be spelled differently. EXPECT_EQ is
    // used because ASSERT_EQ cannot stand in a function that returns a value.
    EXPECT_EQ(qx_uf_getResOption(block_->pResolver, QX_UF_RES_OPTION_NAME_SERVER, text, &size), 1);
    // The buffer is exactly the resolver's option size, so strnlen keeps the read inside it even
    // if no terminator was written.
    return std::string(text, strnlen(text, sizeof text));
  }
  int32_t resolverTimeout() {
    int32_t value = 0;
    uint32_t size = sizeof value;
    EXPECT_EQ(qx_uf_getResOption(block_->pResolver, QX_UF_RES_OPTION_NS_TIMEOUT, &value, &size), 1);
    return value;
  }
  uint8_t resolverSwitch(uint32_t id) {
    // Starts as neither 0 nor 1, so a switch the resolver failed to write cannot pass for off or
    // on.
    uint8_t value = 0xEE;
    uint32_t size = 1;
    EXPECT_EQ(qx_uf_getResOption(block_->pResolver, id, &value, &size), 1);
    return value;
  }

  // Must outlive the block that was given its path. TearDown releases the block before gtest
  // destroys the fixture's members, so the directory goes last.
  TempDir dir_;
  QX_UF_CONTEXT_OPTIONS* block_ = nullptr;
};

// glibc's canonical text of an address, or "" when it is none.
std::string canonicalByGlibc(const std::string& text) {
  unsigned char address[16];
  char out[INET6_ADDRSTRLEN];
  // IPv4 is tried first; text with a colon fails there and goes on to IPv6. For example
  // "2001:DB8:0:0:0::1" parses as IPv6 and comes back as "2001:db8::1", in lower case with the
  // zeros folded.
  for (int family : {AF_INET, AF_INET6}) {
    if (inet_pton(family, text.c_str(), address) == 1) return inet_ntop(family, address, out, sizeof out);
  }
  return "";
}

// ---- 12: the DNS server -------------------------------------------------

TEST_F(TransportOptions, DnsServerReachesTheResolverInCanonicalForm) {
  // Six groups of "ffff:" make 30 characters and the dotted part 15 more. With its terminator the
  // text fills the 46 bytes that the option accepts at most.
  const std::string longest = "ffff:ffff:ffff:ffff:ffff:ffff:255.255.255.255";  // 45 characters
  ASSERT_EQ(longest.size(), 45u);
  for (const std::string& text : {std::string("192.0.2.1"), std::string("2001:DB8:0:0:0::1"), longest,
                                  std::string("::ffff:192.0.2.7")}) {
    SCOPED_TRACE(text);
    LogCapture log;
    ASSERT_EQ(setText(QX_UF_OPTION_DNS_SERVER, text), 1);
    // The resolver holds the canonical spelling while the block keeps the caller's, so the two
    // checks differ on purpose for a text such as "2001:DB8:0:0:0::1".
    EXPECT_EQ(nameServer(), canonicalByGlibc(text));
    EXPECT_EQ(std::string(block_->szDnsServer), text);  // kept as given
    EXPECT_TRUE(log.has("DNS server has been changed to '" + text + "'", QXUF_LOG_DEBUG));
  }
}

TEST_F(TransportOptions, DnsServerRefusalsKeepTheServer) {
  ASSERT_EQ(setText(QX_UF_OPTION_DNS_SERVER, "192.0.2.1"), 1);
  // One character past the longest accepted text: 46 characters and a terminator give 47 bytes,
  // one above the limit.
  const std::string tooLong(46, '1');
  // A valid address in 7 bytes with no terminator, so the missing terminator is the sole reason to
  // refuse it.
  const char unterminated[] = {'1', '.', '2', '.', '3', '.', '4'};
  // Data and size are separate so that a row can state a size that does not match its text.
  struct Row {
    const char* name;
    const void* data;
    uint32_t size;
    int32_t result;
    std::string message;
  };
  // The first three rows fail on size or terminator with -202, before the address matters: "size
  // 0" even points at a valid address. The last three pass those checks and fail as addresses with
  // -210. Their messages give the text length without the terminator, so "dns.example" passed as
  // 12 bytes is reported as 11.
  const Row rows[] = {
      {"size 0", "10.0.0.1", 0, -202, "Incorrect data size (0) of DNS server IP (46)!"},
      {"no terminator", unterminated, sizeof unterminated, -202,
       "The DNS server address length (7) is wrong! There should be at least one null terminator in it."},
      {"46 characters", tooLong.c_str(), 47, -202, "Incorrect data size (47) of DNS server IP  max (46)!"},
      {"empty", "", 1, -210, "The input DNS Server (0) '' is invalid!"},
      {"a name", "dns.example", 12, -210, "The input DNS Server (11) 'dns.example' is invalid!"},
      {"bad address", "192.0.2.256", 12, -210, "The input DNS Server (11) '192.0.2.256' is invalid!"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    LogCapture log;
    EXPECT_EQ(set(QX_UF_OPTION_DNS_SERVER, row.data, row.size), row.result);
    EXPECT_TRUE(log.has(row.message, QXUF_LOG_ERROR));
    // Both places are checked after each row, because a refusal must leave the block and the
    // resolver agreeing on the earlier server.
    EXPECT_EQ(std::string(block_->szDnsServer), "192.0.2.1");
    EXPECT_EQ(nameServer(), "192.0.2.1");
  }
}

TEST_F(TransportOptions, DnsServerTextEndsAtItsFirstTerminator) {
  // The array has the largest accepted size, 46 bytes, and the language fills its tail with zeros.
  // The address ends at byte 8, so the bytes after it must neither be stored nor make the address
  // invalid.
  const char data[46] = "10.1.2.3\0garbage after the terminator";
  ASSERT_EQ(set(QX_UF_OPTION_DNS_SERVER, data, sizeof data), 1);
  EXPECT_EQ(std::string(block_->szDnsServer), "10.1.2.3");
  EXPECT_EQ(nameServer(), "10.1.2.3");
}

TEST_F(TransportOptions, ReadingTheDnsServerWritesItsSizeBack) {
  ASSERT_EQ(setText(QX_UF_OPTION_DNS_SERVER, "192.0.2.1"), 1);
  struct Row {
    uint32_t size;
    int32_t result;
    uint32_t sizeAfter;
  };
  // The text needs 10 bytes with its terminator. Sizes 46 and 10 succeed and both come back as 10;
  // sizes 9 and 5 fail and stay as they were, so here the needed length is given by the log
  // message and not by the size.
  for (const Row& row : {Row{46, 1, 10}, Row{10, 1, 10}, Row{9, -202, 9}, Row{5, -202, 5}}) {
    SCOPED_TRACE(row.size);
    char buffer[64];
    std::memset(buffer, '#', sizeof buffer);
    uint32_t size = row.size;
    LogCapture log;
    EXPECT_EQ(get(QX_UF_OPTION_DNS_SERVER, buffer, &size), row.result);
    EXPECT_EQ(size, row.sizeAfter);
    if (row.result == 1) {
      // Comparing 10 bytes includes the terminator, and the filler at index 10 shows that nothing
      // was written after it, even when the caller offered 46 bytes.
      EXPECT_EQ(std::string(buffer, 10), std::string("192.0.2.1", 10));
      EXPECT_EQ(buffer[10], '#');
    } else {
      EXPECT_EQ(buffer[0], '#');
      EXPECT_TRUE(log.has("The Default DNS buffer is too small (" + std::to_string(row.size) +
                              ")!The acceptable length (including null terminator) is 10",
                          QXUF_LOG_ERROR));
    }
  }
  uint32_t size = 1;
  char empty = '#';
  // A new block drops the server set above, so the read meets the default. An empty text still
  // needs one byte for its terminator, which is why a size of 1 is enough.
  remake(1, QX_UF_INIT_NORMAL);
  ASSERT_EQ(get(QX_UF_OPTION_DNS_SERVER, &empty, &size), 1);  // the default: empty
  EXPECT_EQ(empty, '\0');
  EXPECT_EQ(size, 1u);
}

// ---- 13: the DNS time-out -----------------------------------------------

TEST_F(TransportOptions, DnsTimeoutBoundsAndTheResolversValue) {
  struct Row {
    uint32_t value;
    int32_t result;
  };
  // Takes both ends of the range and the values just outside them. The final 77 shows that a run
  // of refusals does not keep a later valid value from being accepted.
  for (const Row& row : {Row{1, 1}, Row{31536000, 1}, Row{0, -1}, Row{31536001, -1}, Row{0xFFFFFFFF, -1}, Row{77, 1}}) {
    SCOPED_TRACE(row.value);
    // Read from the block on each pass, so after a refusal the expected value is the last accepted
    // one: 31536000 through the three refused rows.
    const uint32_t before = block_->u32DnsTimeout;
    LogCapture log;
    EXPECT_EQ(setU32(QX_UF_OPTION_DNS_TIMEOUT, row.value), row.result);
    const uint32_t expected = row.result == 1 ? row.value : before;
    EXPECT_EQ(getU32(QX_UF_OPTION_DNS_TIMEOUT), expected);
    // The block and the resolver must hold the same number after success and after refusal alike;
    // a setter that updated one side before checking would part them.
    EXPECT_EQ(resolverTimeout(), static_cast<int32_t>(expected));
    if (row.result == 1) {
      EXPECT_TRUE(log.has("DNS timeout reset to " + std::to_string(row.value), QXUF_LOG_DEBUG));
    } else {
      EXPECT_TRUE(log.has("Timeout value must between 1 and 31536000!", QXUF_LOG_ERROR));
    }
  }
}

// The u32 options refuse other sizes, and their readers write 4 back.
TEST_F(TransportOptions, FourByteOptionsRefuseOtherSizes) {
  for (uint32_t id : {QX_UF_OPTION_DNS_TIMEOUT, QX_UF_OPTION_SOCKET_FAMILY, QX_UF_OPTION_URL_NORMALIZATION,
                      QX_UF_OPTION_LOCAL_CLOUD_TTL}) {
    SCOPED_TRACE(id);
    // Eight bytes wide so that the largest size tried stays inside the variable. Its low four
    // bytes hold 1, a value each of these options accepts, so on a little-endian machine the size
    // alone can cause the refusal.
    const uint64_t wide = 1;
    for (uint32_t size : {3u, 5u, 8u}) {
      LogCapture log;
      EXPECT_EQ(set(id, &wide, size), -202);
      EXPECT_TRUE(log.has("Incorrect data size - " + std::to_string(size) + "!", QXUF_LOG_ERROR));
    }
    uint64_t buffer = 0;
    uint32_t size = 8;
    LogCapture log;
    // Reading with 8 bytes is refused although the buffer is large enough: the size must match
    // exactly, and the buffer stays untouched.
    EXPECT_EQ(get(id, &buffer, &size), -202);
    if (id == QX_UF_OPTION_LOCAL_CLOUD_TTL) {
      EXPECT_EQ(size, 8u);  // this reader does not write the size back
      EXPECT_TRUE(log.has("Incorrect output size - 8! The size should be 4.", QXUF_LOG_ERROR));
    } else {
      EXPECT_EQ(size, 4u);
      EXPECT_TRUE(log.has("Incorrect buffer size - 8! The size should be 4.", QXUF_LOG_ERROR));
    }
    EXPECT_EQ(buffer, 0u);
  }
}

// ---- without a resolver -------------------------------------------------

TEST_F(TransportOptions, WithoutNetworkTheResolverOptionsFail) {
  // Replaces the block from SetUp with one that has no resolver. The calls below use valid values,
  // so their failures come from the missing resolver and not from the value checks.
  remake(1, QX_UF_INIT_NONETWORK);
  ASSERT_EQ(block_->pResolver, nullptr);
  {
    LogCapture log;
    EXPECT_EQ(setText(QX_UF_OPTION_DNS_SERVER, "192.0.2.1"), -210);
    EXPECT_TRUE(log.has("Set DNS Server '192.0.2.1' failed! ErrorCode: -1", QXUF_LOG_ERROR));
    // The address passed its own check, yet the block does not keep it, since the resolver never
    // took it. The time-out below behaves the same way and stays at 3.
    EXPECT_EQ(std::string(block_->szDnsServer), "");
  }
  {
    LogCapture log;
    EXPECT_EQ(setU32(QX_UF_OPTION_DNS_TIMEOUT, 9), -1);
    EXPECT_TRUE(log.has("Set resolver option for DNS timeout 9 failed! ErrorCode: -1!", QXUF_LOG_ERROR));
    EXPECT_EQ(getU32(QX_UF_OPTION_DNS_TIMEOUT), 3u);
  }
  {
    LogCapture log;
    // The value 2 has bit 0 clear, which is why the failing step is logged as turning the resolver
    // switch "Off". Unlike the server and the time-out, the flag stays in the block after this
    // failure.
    EXPECT_EQ(setU8(QX_UF_OPTION_DNS_RESOLVER, 2), -1);
    EXPECT_TRUE(log.has("Turn Off Resolver switch flag failed! ErrorCode: -1!", QXUF_LOG_ERROR));
    EXPECT_EQ(getU8(QX_UF_OPTION_DNS_RESOLVER), 2) << "the value is kept when the resolver refuses it";
  }
}

// ---- 14 and 15: shared cache and the no-cascading list --------------------

TEST_F(TransportOptions, SharedCacheTakesOnlyZeroBeforeTheCache) {
  LogCapture log;
  EXPECT_EQ(setU8(QX_UF_OPTION_SHARED_CACHE, 0), 1);
  EXPECT_TRUE(log.has("Shared Cache reset to OFF", QXUF_LOG_DEBUG));
  EXPECT_EQ(setU8(QX_UF_OPTION_SHARED_CACHE, 1), -1);
  EXPECT_TRUE(log.has("Shared Cache cannot be used on Win32/Mac platforms!", QXUF_LOG_ERROR));
  EXPECT_EQ(getU8(QX_UF_OPTION_SHARED_CACHE), 0);
  // Two bytes holding 0, the value that was just accepted, so the refusal can come from the size
  // alone.
  const uint16_t two = 0;
  EXPECT_EQ(set(QX_UF_OPTION_SHARED_CACHE, &two, 2), -202);

  // Any non-null handle stands for a made cache; the block never frees it.
  block_->pCache = reinterpret_cast<QX_UF_CACHE_HANDLE*>(block_);
  log.clear();
  // Even 0, which passed a few lines earlier, is refused once a cache handle is present: the check
  // on the cache does not depend on the value.
  EXPECT_EQ(setU8(QX_UF_OPTION_SHARED_CACHE, 0), -1);
  EXPECT_TRUE(log.has("Error! Share flag can only be set before cache is created!", QXUF_LOG_ERROR));
  // Back to null, so that the read below and TearDown work on a block without a cache.
  block_->pCache = nullptr;

  // Wider than the option and filled with a marker: the refused read writes the right size, 1,
  // into size but leaves the buffer alone.
  uint16_t buffer = 0xEEEE;
  uint32_t size = 2;
  EXPECT_EQ(get(QX_UF_OPTION_SHARED_CACHE, &buffer, &size), -202);
  EXPECT_EQ(size, 1u);
  EXPECT_EQ(buffer, 0xEEEE);
}

TEST_F(TransportOptions, ClassicStartRefusesSharedCacheAndTheList) {
  remake(0, QX_UF_INIT_NORMAL);
  const std::string message = "Error! This option ONLY support with extended API!";
  {
    LogCapture log;
    // The value 0 would be accepted under the extended API, so -114 here comes from the kind of
    // start.
    EXPECT_EQ(setU8(QX_UF_OPTION_SHARED_CACHE, 0), -114);
    EXPECT_TRUE(log.has(message, QXUF_LOG_ERROR));
  }
  {
    LogCapture log;
    EXPECT_EQ(setText(QX_UF_OPTION_NO_CAS_FILE_EXT_LIST, ".txt"), -114);
    EXPECT_TRUE(log.has(message, QXUF_LOG_ERROR));
  }
  {
    LogCapture log;
    char text[256];
    uint32_t size = sizeof text;
    EXPECT_EQ(get(QX_UF_OPTION_NO_CAS_FILE_EXT_LIST, text, &size), -114);
    EXPECT_TRUE(log.has(message, QXUF_LOG_ERROR));
    // The refused read leaves the size as the caller set it, so it gives no hint of the length
    // needed.
    EXPECT_EQ(size, sizeof text);
  }
}

// The items of the list as the reader gives them, in a set (its order is
// the list's bucket order).
std::set<std::string> itemsOf(const std::string& text) {
  std::set<std::string> items;
  std::stringstream stream(text);
  std::string item;
  while (std::getline(stream, item, ',')) {
    // Removes the spaces left after each comma. For an item that is empty or all spaces
    // find_first_not_of gives npos, and the erase then empties it, so a stray comma would show up
    // as an empty item in the set.
    item.erase(0, item.find_first_not_of(' '));
    items.insert(item);
  }
  return items;
}

TEST_F(TransportOptions, NoCascadeListIsRebuiltAndReadBack) {
  char text[256];
  uint32_t size = sizeof text;
  ASSERT_EQ(get(QX_UF_OPTION_NO_CAS_FILE_EXT_LIST, text, &size), 1);
  // A new block starts with ten extensions. Comparing sets keeps the test independent of the order
  // in which the reader lists them.
  EXPECT_EQ(itemsOf(text), (std::set<std::string>{".exe", ".sys", ".dll", ".scr", ".ocx", ".com", ".zip", ".apk",
                                                   ".ipa", ".jar"}));
  EXPECT_EQ(size, std::strlen(text) + 1);

  // Each item tests one step of the clean-up: " .TXT" loses its space but keeps its case, " pdf. "
  // loses spaces and the trailing dot and gains a leading one, the empty item is dropped, and
  // "doc" becomes ".doc". The ".exe" lies behind the first terminator and is ignored although the
  // size covers it.
  const char data[] = " .TXT, pdf. ,,doc\0.exe";
  ASSERT_EQ(set(QX_UF_OPTION_NO_CAS_FILE_EXT_LIST, data, sizeof data), 1);
  size = sizeof text;
  ASSERT_EQ(get(QX_UF_OPTION_NO_CAS_FILE_EXT_LIST, text, &size), 1);
  // The ten default extensions are gone: a set replaces the list and does not add to it.
  EXPECT_EQ(itemsOf(text), (std::set<std::string>{".TXT", ".pdf", ".doc"}));
  // Measured from the text just read and not written as a number, so it follows the separators the
  // reader uses.
  const uint32_t needed = static_cast<uint32_t>(std::strlen(text) + 1);

  size = needed - 1;
  std::memset(text, '#', sizeof text);
  LogCapture log;
  EXPECT_EQ(get(QX_UF_OPTION_NO_CAS_FILE_EXT_LIST, text, &size), -202);
  // This reader writes the needed length back when the buffer is short, so a caller can retry with
  // it; the DNS server's reader leaves the size alone in the same case.
  EXPECT_EQ(size, needed);
  EXPECT_EQ(text[0], '#');
  EXPECT_TRUE(log.has("The buffer of no-cascading file extension list is too small (" + std::to_string(needed - 1) +
                          ")!The acceptable length (including null terminator) is " + std::to_string(needed),
                      QXUF_LOG_ERROR));
}

TEST_F(TransportOptions, NoCascadeListRefusalsKeepTheList) {
  const char unterminated[] = {'.', 't', 'x', 't'};
  struct Row {
    const void* data;
    uint32_t size;
    std::string message;
  };
  const Row rows[] = {
      {".txt", 0, "Incorrect data size of No-cascading file extension list!"},
      {".txt", 0x80000000u, "Incorrect data size of No-cascading file extension list!"},
      {unterminated, sizeof unterminated,
       "The size of no-cascading file extension list is wrong (4)! There should be at least one null terminator in it."},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.size);
    LogCapture log;
    EXPECT_EQ(set(QX_UF_OPTION_NO_CAS_FILE_EXT_LIST, row.data, row.size), -202);
    EXPECT_TRUE(log.has(row.message, QXUF_LOG_ERROR));
    char text[256];
    uint32_t size = sizeof text;
    ASSERT_EQ(get(QX_UF_OPTION_NO_CAS_FILE_EXT_LIST, text, &size), 1);
    // Ten items are the default list, so none of the refusals cleared or shortened it.
    EXPECT_EQ(itemsOf(text).size(), 10u);
  }
}

// ---- 16: the KVELP key ------------------------------------------------------

// The label of a key ID, written from the rule: one base-36 digit below 36,
// else the digit of (ID - 36) / 36 and the digit of ID mod 36.
std::string modelLabel(unsigned id) {
  const char* digits = "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZ";
  if (id < 36) return std::string(1, digits[id]);
  // Worked through: 36 gives digits 0 and 0, "00"; 71 gives 35 / 36 = 0 and 71 mod 36 = 35, "0Z";
  // 72 gives 1 and 0, "10"; 1331 gives 1295 / 36 = 35 and 35, "ZZ".
  return std::string{digits[(id - 36) / 36], digits[id % 36]};
}

TEST(ConvertAuthKey, EveryKeyIdFollowsTheModel) {
  // The range is complete: 36 labels of one digit and 36 * 36 = 1296 of two make 1332 IDs, 0 to
  // 1331.
  for (unsigned id = 0; id <= 1331; ++id) {
    // Filled with a marker so that the check on the byte after the label proves the function wrote
    // the terminator itself.
    char label[QX_UF_KVELP_LABEL_SIZE] = {'#', '#', '#'};
    ASSERT_EQ(_convertAuthKey(static_cast<uint16_t>(id), label), 1) << id;
    ASSERT_EQ(std::string(label, strnlen(label, sizeof label)), modelLabel(id)) << id;
    ASSERT_EQ(label[modelLabel(id).size()], '\0') << id;
  }
  // Fixed pairs that test the model, as the loop above shows no more than that the function and
  // the model agree.
  const std::pair<unsigned, const char*> published[] = {{35, "Z"}, {36, "00"}, {71, "0Z"},
                                                        {72, "10"}, {1331, "ZZ"}, {29, "T"}};
  for (const auto& [id, text] : published) EXPECT_EQ(modelLabel(id), text) << id;
}

TEST(ConvertAuthKey, KeyIdsAbove1331AreRefused) {
  // For 1332 the first digit would be (1332 - 36) / 36 = 36, one past the last of the 36 digits.
  // The largest 16-bit value is tried as well, and the label must stay unwritten for each.
  for (unsigned id : {1332u, 1333u, 0xFFFFu}) {
    LogCapture log;
    char label[QX_UF_KVELP_LABEL_SIZE] = {'#', '#', '#'};
    EXPECT_EQ(_convertAuthKey(static_cast<uint16_t>(id), label), -1);
    EXPECT_TRUE(log.has("KeyID(" + std::to_string(id) + ") is out of range (0-1331)!", QXUF_LOG_ERROR));
    EXPECT_EQ(label[0], '#');
  }
}

// DES-ECB of `plain` padded with ' ' to 8 bytes under `key`, by OpenSSL.
std::vector<uint8_t> desByOpenSsl(const uint8_t key[8], const std::string& plain) {
  std::string padded = plain;
  // Rounds up to whole blocks: the 10 characters of "kvelp text" become (10 + 7) / 8 * 8 = 16, so
  // six spaces are added. A length that is already a multiple of 8 gains none.
  padded.resize((plain.size() + 7) / 8 * 8, ' ');
  DES_cblock cblock;
  std::memcpy(cblock, key, 8);
  DES_key_schedule schedule;
  // The unchecked form takes a key without testing its parity bits. Keys here such as 1, 2, 3 and
  // so on do not have the odd parity that the checking form demands.
  DES_set_key_unchecked(&cblock, &schedule);
  std::vector<uint8_t> out(padded.size());
  // In ECB mode each block is enciphered on its own, so the loop needs no state besides the key
  // schedule.
  for (size_t at = 0; at < padded.size(); at += 8) {
    DES_ecb_encrypt(reinterpret_cast<const_DES_cblock*>(padded.data() + at), reinterpret_cast<DES_cblock*>(&out[at]),
                    &schedule, DES_ENCRYPT);
  }
  return out;
}

// Enciphers in one call and cuts the output to the count written, so comparing it with
// desByOpenSsl checks the length and the padding as well as the bytes.
std::vector<uint8_t> desByModule(VKT_Cipher* cipher, const std::string& plain) {
  std::vector<uint8_t> out(64);
  uint32_t written = 0;
  EXPECT_GE(VKT_Cipher_crypt(cipher, reinterpret_cast<const uint8_t*>(plain.data()),
                             static_cast<uint32_t>(plain.size()), out.data(), static_cast<uint32_t>(out.size()),
                             &written, 1),
            0);
  out.resize(written);
  return out;
}

TEST_F(TransportOptions, KvelpKeySetsTheLabelAndANewModule) {
  // The IDs take one-digit and two-digit labels and both ends of the range: "T", "0", "0Z" and
  // "ZZ". Each pass replaces the label and the module left by the pass before.
  const QX_UF_KVELP_KEY keys[] = {
      {29, {1, 2, 3, 4, 5, 6, 7, 8}}, {0, {0x10, 0x32, 0x54, 0x76, 0x98, 0xBA, 0xDC, 0xFE}},
      {71, {9, 9, 9, 9, 9, 9, 9, 9}}, {1331, {0xA1, 0xB2, 0xC3, 0xD4, 0xE5, 0xF6, 0x07, 0x18}}};
  for (const QX_UF_KVELP_KEY& key : keys) {
    SCOPED_TRACE(key.u16KeyID);
    LogCapture log;
    ASSERT_EQ(set(QX_UF_OPTION_KVELP_KEY, &key, sizeof key), 1);
    EXPECT_EQ(std::string(block_->szKvelpLabel), modelLabel(key.u16KeyID));
    // The key cannot be read back through the options, so equal ciphertext is the evidence that
    // the module runs under the new key.
    EXPECT_EQ(desByModule(block_->pKvelpCipher, "kvelp text"), desByOpenSsl(key.au8Key, "kvelp text"));
    EXPECT_TRUE(log.has("Authorized Key(" + modelLabel(key.u16KeyID) + ") has been reset successfully.",
                        QXUF_LOG_DEBUG));
  }
}

TEST_F(TransportOptions, KvelpKeyRefusalsKeepLabelAndModule) {
  const std::vector<uint8_t> before = desByModule(block_->pKvelpCipher, "kvelp text");
  // Ties the reference output to the default key, so the comparison at the end shows that this key
  // is still in use and not merely that the module is unchanged.
  ASSERT_EQ(before, desByOpenSsl(QXUF_FMTKEY_URL_KVELP_DEFAULT_KEY, "kvelp text"));
  const QX_UF_KVELP_KEY outOfRange = {1332, {1, 2, 3, 4, 5, 6, 7, 8}};
  {
    LogCapture log;
    EXPECT_EQ(set(QX_UF_OPTION_KVELP_KEY, &outOfRange, sizeof outOfRange), -1);
    EXPECT_TRUE(log.has("KeyID(1332) is out of range (0-1331)!", QXUF_LOG_ERROR));
    EXPECT_TRUE(log.has("KeyID is not accepted! ErrorCode: -1!", QXUF_LOG_ERROR));
  }
  // Long enough for both sizes tried, one below and one above the 10 bytes of a record. Its first
  // two bytes read as ID 29 on a little-endian machine, a valid ID, so the size is what is
  // refused.
  const uint8_t bytes[11] = {29, 0, 1, 2, 3, 4, 5, 6, 7, 8, 9};
  for (uint32_t size : {9u, 11u}) EXPECT_EQ(set(QX_UF_OPTION_KVELP_KEY, bytes, size), -202);
  {
    // The module cannot be made: the old one stays.
    qx_uf_setOptionStepHook([](QX_UF_OPTION_STEP step) { return step == QX_UF_STEP_KVELP_CIPHER ? -3 : 0; });
    LogCapture log;
    // ID 72 is valid and would give the label "10". If the label were stored before the module was
    // made, the check for "T" below would find it.
    const QX_UF_KVELP_KEY good = {72, {1, 2, 3, 4, 5, 6, 7, 8}};
    EXPECT_EQ(set(QX_UF_OPTION_KVELP_KEY, &good, sizeof good), -1);
    // Removed before the checks, since a hook left in place would also make later key changes
    // fail.
    qx_uf_setOptionStepHook(nullptr);
    EXPECT_TRUE(log.has("Create cihper module failed! ErrorCode: -3!", QXUF_LOG_ERROR));
  }
  EXPECT_EQ(std::string(block_->szKvelpLabel), "T");
  EXPECT_EQ(desByModule(block_->pKvelpCipher, "kvelp text"), before);

  char buffer[16];
  uint32_t size = sizeof buffer;
  LogCapture log;
  // The key can be set but not read: the getter treats option 16 as an unknown ID and logs a
  // warning, not an error.
  EXPECT_EQ(get(QX_UF_OPTION_KVELP_KEY, buffer, &size), -201);
  EXPECT_TRUE(log.has("Invalid option ID - 16!", QXUF_LOG_WARN));
}

// ---- 17: the socket family ------------------------------------------------

TEST_F(TransportOptions, SocketFamilyResetsTheFailoverStatus) {
  for (uint32_t family = 0; family <= 5; ++family) {
    SCOPED_TRACE(family);
    // Put back on each pass, as an accepted family clears it. Any non-zero value would do; it has
    // to be gone after a success and still there after a refusal.
    block_->pFailoverStatus->u32DisabledUntil = 4000000000u;
    const uint32_t before = getU32(QX_UF_OPTION_SOCKET_FAMILY);
    LogCapture log;
    if (family <= 4) {
      EXPECT_EQ(setU32(QX_UF_OPTION_SOCKET_FAMILY, family), 1);
      EXPECT_EQ(getU32(QX_UF_OPTION_SOCKET_FAMILY), family);
      EXPECT_EQ(block_->pFailoverStatus->u32DisabledUntil.load(), 0u);
      EXPECT_TRUE(log.has("Reset dual-stack failover control status", QXUF_LOG_DEBUG));
    } else {
      EXPECT_EQ(setU32(QX_UF_OPTION_SOCKET_FAMILY, family), -1);
      EXPECT_TRUE(log.has("The input socket family(5) is invalid!", QXUF_LOG_ERROR));
      EXPECT_EQ(getU32(QX_UF_OPTION_SOCKET_FAMILY), before);
      // Family 5 is refused without touching the failover status, and the family accepted last, 4,
      // stays in force.
      EXPECT_EQ(block_->pFailoverStatus->u32DisabledUntil.load(), 4000000000u);
    }
  }
}

// ---- 18: the extra header ---------------------------------------------------

QX_UF_EXTRA_HEADER headerRecord(uint32_t type, const char* key, const char* value) {
  QX_UF_EXTRA_HEADER record;
  record.u32Type = type;
  // The record's fields are plain char pointers, so const is cast away here. Callers pass string
  // literals, which must not be written through these pointers.
  record.pszKey = const_cast<char*>(key);
  record.pszValue = const_cast<char*>(value);
  return record;
}

// The plain text that an enciphered header line carries, deciphered by
// OpenSSL: "X-QX-UF-INFO: <length>/<Base64url>", DES-ECB under `key`,
// trailing pad spaces dropped.
std::string decipherLine(const std::string& line, const uint8_t key[8]) {
  const std::string prefix = "X-QX-UF-INFO: ";
  // Each failure returns a text in angle brackets that matches none of the expected pairs, so a
  // failed comparison also names the step that went wrong.
  if (line.compare(0, prefix.size(), prefix) != 0) return "<no prefix>";
  const size_t slash = line.find('/', prefix.size());
  if (slash == std::string::npos) return "<no slash>";
  std::string text = line.substr(slash + 1);
  // The number before the slash counts the Base64url characters as sent, so it is compared before
  // any padding is added.
  if (std::stoul(line.substr(prefix.size(), slash - prefix.size())) != text.size()) return "<bad length>";
  // EVP_DecodeBlock reads the standard alphabet and needs a length that is a multiple of 4. So '-'
  // and '_' are turned back and '=' is added: one 8-byte block arrives as 11 characters and gets
  // one '='.
  std::replace(text.begin(), text.end(), '-', '+');
  std::replace(text.begin(), text.end(), '_', '/');
  while (text.size() % 4 != 0) text += '=';
  std::vector<uint8_t> bytes(text.size());
  int decoded = EVP_DecodeBlock(bytes.data(), reinterpret_cast<const uint8_t*>(text.data()), int(text.size()));
  if (decoded < 0) return "<bad Base64>";
  // EVP_DecodeBlock counts three bytes for every four characters, padding included. The 12
  // characters of one block give 9, and taking off the single '=' leaves the true 8.
  decoded -= int(std::count(text.end() - 2, text.end(), '='));
  if (decoded % 8 != 0) return "<not whole blocks>";
  DES_cblock cblock;
  std::memcpy(cblock, key, 8);
  DES_key_schedule schedule;
  DES_set_key_unchecked(&cblock, &schedule);
  std::string plain(size_t(decoded), '\0');
  for (int at = 0; at < decoded; at += 8) {
    DES_ecb_encrypt(reinterpret_cast<const_DES_cblock*>(&bytes[size_t(at)]),
                    reinterpret_cast<DES_cblock*>(&plain[size_t(at)]), &schedule, DES_DECRYPT);
  }
  // Spaces inside a key or value travel as %20, so the spaces removed here can only be block
  // padding.
  plain.erase(plain.find_last_not_of(' ') + 1);
  return plain;
}

TEST_F(TransportOptions, ExtraHeaderAppendsAndTheLineDeciphersToThePairs) {
  const QX_UF_EXTRA_HEADER first = headerRecord(QX_UF_EXTRA_HEADER_SET_APPEND_PAIR, "k1", "v1");
  const QX_UF_EXTRA_HEADER second = headerRecord(QX_UF_EXTRA_HEADER_SET_APPEND_PAIR, "my key_-", "a/b c");
  LogCapture log;
  ASSERT_EQ(set(QX_UF_OPTION_EXTRA_HEADER, &first, sizeof first), 1);
  EXPECT_EQ(std::string(block_->szExtraHeader), "k1=v1");
  EXPECT_EQ(decipherLine(block_->szExtraHeaderLine, QXUF_FMTKEY_URL_KVELP_DEFAULT_KEY), "k1=v1");
  ASSERT_EQ(set(QX_UF_OPTION_EXTRA_HEADER, &second, sizeof second), 1);
  // Pairs are joined by a comma, and keys and values are percent-encoded: the space becomes %20
  // and the slash %2F, while '_' and '-' stay. A separator inside a value can therefore not be
  // taken for one between pairs.
  const std::string pairs = "k1=v1,my%20key_-=a%2Fb%20c";
  EXPECT_EQ(std::string(block_->szExtraHeader), pairs);
  EXPECT_EQ(decipherLine(block_->szExtraHeaderLine, QXUF_FMTKEY_URL_KVELP_DEFAULT_KEY), pairs);
  EXPECT_TRUE(log.has("Extra header has been changed to '" + std::string(block_->szExtraHeaderLine) + "'",
                      QXUF_LOG_DEBUG));

  // Under a new KVELP key the next change is enciphered with that key.
  const QX_UF_KVELP_KEY key = {40, {0x13, 0x57, 0x9B, 0xDF, 0x02, 0x46, 0x8A, 0xCE}};
  ASSERT_EQ(set(QX_UF_OPTION_KVELP_KEY, &key, sizeof key), 1);
  EXPECT_EQ(decipherLine(block_->szExtraHeaderLine, key.au8Key), pairs) << "the line follows the new key at once";
  const QX_UF_EXTRA_HEADER third = headerRecord(QX_UF_EXTRA_HEADER_SET_APPEND_PAIR, "x", "y");
  ASSERT_EQ(set(QX_UF_OPTION_EXTRA_HEADER, &third, sizeof third), 1);
  EXPECT_EQ(decipherLine(block_->szExtraHeaderLine, key.au8Key), pairs + ",x=y");

  // Cleaning needs no pair, so null pointers are accepted here, though appending refuses a null
  // key. Both the plain and the enciphered form become empty.
  const QX_UF_EXTRA_HEADER clean = headerRecord(QX_UF_EXTRA_HEADER_SET_CLEAN, nullptr, nullptr);
  ASSERT_EQ(set(QX_UF_OPTION_EXTRA_HEADER, &clean, sizeof clean), 1);
  EXPECT_EQ(std::string(block_->szExtraHeader), "");
  EXPECT_EQ(std::string(block_->szExtraHeaderLine), "");
}

TEST_F(TransportOptions, ExtraHeaderRefusalsKeepBothForms) {
  const QX_UF_EXTRA_HEADER first = headerRecord(QX_UF_EXTRA_HEADER_SET_APPEND_PAIR, "k1", "v1");
  ASSERT_EQ(set(QX_UF_OPTION_EXTRA_HEADER, &first, sizeof first), 1);
  // Copies, so the rows are compared with the state before them and not with the block's own
  // changing text.
  const std::string plain = block_->szExtraHeader;
  const std::string line = block_->szExtraHeaderLine;
  struct Row {
    QX_UF_EXTRA_HEADER record;
    int32_t result;
    std::string message;
  };
  // The first two rows show that the reserved prefix is matched without regard to case, and that
  // the prefix alone is enough. The next three have an empty or null part, and the last two give
  // types the setter does not take although the pair itself is fine.
  const Row rows[] = {
      {headerRecord(1, "_qxuf_x", "v"), -1, "Key '_qxuf_x' cannot begin with '_QXUF_' which is reserved by QXUFE/KPX!"},
      {headerRecord(1, "_QxUf_", "v"), -1, "Key '_QxUf_' cannot begin with '_QXUF_' which is reserved by QXUFE/KPX!"},
      {headerRecord(1, "k", ""), -1, "Fail to format extra header! ErrorCode: -1!"},
      {headerRecord(1, "", "v"), -1, "Fail to format extra header! ErrorCode: -1!"},
      {headerRecord(1, nullptr, "v"), -1, "Fail to format extra header! ErrorCode: -1!"},
      {headerRecord(20, "k", "v"), -1, "Fail to format extra header! ErrorCode: -1!"},
      {headerRecord(2, "k", "v"), -1, "Fail to format extra header! ErrorCode: -1!"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.message);
    LogCapture log;
    EXPECT_EQ(set(QX_UF_OPTION_EXTRA_HEADER, &row.record, sizeof row.record), row.result);
    EXPECT_TRUE(log.has(row.message, QXUF_LOG_ERROR));
    EXPECT_EQ(std::string(block_->szExtraHeader), plain);
    EXPECT_EQ(std::string(block_->szExtraHeaderLine), line);
  }
  // One byte short of the 20-byte record, which is refused by size before its type or pair
  // matters.
  EXPECT_EQ(set(QX_UF_OPTION_EXTRA_HEADER, &first, 19), -202);
  // Keys that only resemble the reserved prefix are taken.
  for (const char* key : {"_QXUF", "_QXUFX", "QXUF_x", "x_QXUF_"}) {
    const QX_UF_EXTRA_HEADER record = headerRecord(1, key, "v");
    EXPECT_EQ(set(QX_UF_OPTION_EXTRA_HEADER, &record, sizeof record), 1) << key;
  }
}

// The record's pointers by value: the packed record's fields may sit at
// misaligned addresses, so no reference binds to them.
char* keyOf(const QX_UF_EXTRA_HEADER& record) { return record.pszKey; }
char* valueOf(const QX_UF_EXTRA_HEADER& record) { return record.pszValue; }

TEST_F(TransportOptions, ReadingTheExtraHeaderGivesTheBlocksEncipheredForm) {
  const QX_UF_EXTRA_HEADER first = headerRecord(QX_UF_EXTRA_HEADER_SET_APPEND_PAIR, "k1", "v1");
  ASSERT_EQ(set(QX_UF_OPTION_EXTRA_HEADER, &first, sizeof first), 1);
  // A writable marker for both pointers, so the test can tell a pointer that was replaced, one set
  // to null and one left alone.
  char junk[] = "junk";
  QX_UF_EXTRA_HEADER record = headerRecord(QX_UF_EXTRA_HEADER_GET_ENCRYPT_ALL, junk, junk);
  uint32_t size = sizeof record;
  ASSERT_EQ(get(QX_UF_OPTION_EXTRA_HEADER, &record, &size), 1);
  // The caller receives a pointer that belongs to the block, so it must not free it or use it
  // after the block is released.
  EXPECT_EQ(keyOf(record), block_->szExtraHeaderLine);  // a reference, not a copy
  EXPECT_EQ(valueOf(record), nullptr);

  record = headerRecord(QX_UF_EXTRA_HEADER_SET_APPEND_PAIR, junk, junk);
  LogCapture log;
  EXPECT_EQ(get(QX_UF_OPTION_EXTRA_HEADER, &record, &size), -1);
  EXPECT_TRUE(log.has("Invalid get type of extra header: 1.", QXUF_LOG_ERROR));
  // A wrong type clears both pointers, so the caller cannot mistake its old ones for a result. A
  // wrong size, tested next, leaves the record alone and corrects the size to 20.
  EXPECT_EQ(keyOf(record), nullptr);
  EXPECT_EQ(valueOf(record), nullptr);

  record = headerRecord(QX_UF_EXTRA_HEADER_GET_ENCRYPT_ALL, junk, junk);
  size = 19;
  EXPECT_EQ(get(QX_UF_OPTION_EXTRA_HEADER, &record, &size), -202);
  EXPECT_EQ(size, 20u);
  EXPECT_TRUE(log.has("Incorrect output size - 19! The size should be 20.", QXUF_LOG_ERROR));
  EXPECT_EQ(keyOf(record), junk);
}

// ---- 19 to 27: resolver flag, flags, TTL, GUID, normalization -------------

TEST_F(TransportOptions, ResolverFlagSetsBothResolverSwitches) {
  // Bit 0 is the resolver's own switch and bit 1 its failover: 2 turns the first off and the
  // second on, and 1 does the opposite. The order makes both switches change in both directions.
  for (uint8_t flag : {2, 1, 3, 0}) {
    SCOPED_TRACE(int(flag));
    LogCapture log;
    ASSERT_EQ(setU8(QX_UF_OPTION_DNS_RESOLVER, flag), 1);
    EXPECT_EQ(getU8(QX_UF_OPTION_DNS_RESOLVER), flag);
    EXPECT_EQ(resolverSwitch(QX_UF_RES_OPTION_USE_OWN_RESOLVER), flag & 1);
    EXPECT_EQ(resolverSwitch(QX_UF_RES_OPTION_RESOLVER_FAILOVER), (flag >> 1) & 1);
    const std::string own = (flag & 1) ? "On" : "Off";
    const std::string failover = (flag & 2) ? "On" : "Off";
    EXPECT_TRUE(log.has("Turn " + own + " Resolver switch flag", QXUF_LOG_DEBUG));
    EXPECT_TRUE(log.has("Turn " + failover + " Resolver failover flag", QXUF_LOG_DEBUG));
  }
  // Starts with both bits set. The low two bits of 4 and 0x80 are clear, so a setter that masked
  // them would turn the switch off; those of 0x7F and 0xFF are both set, and there the stored
  // value 3 is the telling check.
  ASSERT_EQ(setU8(QX_UF_OPTION_DNS_RESOLVER, 3), 1);
  for (uint8_t bad : {4, 0x7F, 0x80, 0xFF}) {
    SCOPED_TRACE(int(bad));
    LogCapture log;
    EXPECT_EQ(setU8(QX_UF_OPTION_DNS_RESOLVER, bad), -1);
    EXPECT_TRUE(log.has("Resolver flag value must between 0 and 3!", QXUF_LOG_ERROR));
    EXPECT_EQ(getU8(QX_UF_OPTION_DNS_RESOLVER), 3);
    EXPECT_EQ(resolverSwitch(QX_UF_RES_OPTION_USE_OWN_RESOLVER), 1);
  }
  const uint16_t two = 1;
  EXPECT_EQ(set(QX_UF_OPTION_DNS_RESOLVER, &two, 2), -202);
}

TEST_F(TransportOptions, FlagOptionsStoreZeroOrOne) {
  struct Row {
    uint32_t id;
    uint8_t initial;
    const char* what;
  };
  const Row rows[] = {
      {QX_UF_OPTION_LOCAL_DB_ONLINE, 0, "pattern online switch flag"},
      {QX_UF_OPTION_KEEP_ALIVE, 0, "keep-alive flag"},
      {QX_UF_OPTION_FILE_EXCLUSION, 1, "file exclusion extension flag"},
      {QX_UF_OPTION_RETRY, 1, "retry flag"},
      {QX_UF_OPTION_LOOKUP_CACHE_FIRST, 0, "lookup-cache-first flag"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    EXPECT_EQ(getU8(row.id), row.initial);
    // The value 0x80 is non-zero with its lowest bit clear, so it separates a test for non-zero
    // from one that keeps the low bit. Both it and 0xFF must be read back as 1.
    for (uint8_t value : {0x80, 0, 1, 0xFF, 0}) {
      LogCapture log;
      ASSERT_EQ(setU8(row.id, value), 1);
      EXPECT_EQ(getU8(row.id), value != 0 ? 1 : 0);
      EXPECT_TRUE(log.has(std::string("Turn ") + (value != 0 ? "On " : "Off ") + row.what, QXUF_LOG_DEBUG));
    }
    // Holds 1, an accepted value, so sizes 2 and 0 are refused for the size alone.
    const uint16_t two = 1;
    EXPECT_EQ(set(row.id, &two, 2), -202);
    EXPECT_EQ(set(row.id, &two, 0), -202);
    uint16_t buffer = 0xEEEE;
    uint32_t size = 2;
    LogCapture log;
    EXPECT_EQ(get(row.id, &buffer, &size), -202);
    EXPECT_TRUE(log.has("Incorrect output size - 2! The size should be 1.", QXUF_LOG_ERROR));
    EXPECT_EQ(buffer, 0xEEEE);
  }
}

TEST_F(TransportOptions, LocalCloudTtlBounds) {
  EXPECT_EQ(getU32(QX_UF_OPTION_LOCAL_CLOUD_TTL), 300u);
  struct Row {
    uint32_t value;
    int32_t result;
  };
  // Same bounds as the DNS time-out, but a value outside them gives -207 here and not -1.
  for (const Row& row : {Row{1, 1}, Row{31536000, 1}, Row{0, -207}, Row{31536001, -207}, Row{0x80000000, -207}}) {
    SCOPED_TRACE(row.value);
    const uint32_t before = getU32(QX_UF_OPTION_LOCAL_CLOUD_TTL);
    LogCapture log;
    EXPECT_EQ(setU32(QX_UF_OPTION_LOCAL_CLOUD_TTL, row.value), row.result);
    if (row.result == 1) {
      EXPECT_EQ(getU32(QX_UF_OPTION_LOCAL_CLOUD_TTL), row.value);
      EXPECT_TRUE(log.has("Default cache TTL in local cloud response is set to " + std::to_string(row.value),
                          QXUF_LOG_DEBUG));
    } else {
      EXPECT_EQ(getU32(QX_UF_OPTION_LOCAL_CLOUD_TTL), before);
      // The message prints the value as signed, so 0x80000000 appears as -2147483648.
      EXPECT_TRUE(log.has("Timeout value " + std::to_string(int32_t(row.value)) +
                              " is out of legal range: min(1) max(31536000)",
                          QXUF_LOG_ERROR));
    }
  }
}

TEST_F(TransportOptions, JvqGuidThroughTheOptionModule) {
  const std::string upper = "ABCDEF01-2345-6789-ABCD-EF0123456789";
  // The 36 characters are passed without counting a terminator, unlike the DNS server text.
  // Reading needs the 37th byte, as the test then uses the buffer as a terminated string.
  ASSERT_EQ(set(QX_UF_OPTION_JVQ_GUID, upper.data(), 36), 1);
  char buffer[37];
  uint32_t size = sizeof buffer;
  ASSERT_EQ(get(QX_UF_OPTION_JVQ_GUID, buffer, &size), 1);
  // Letters are stored in lower case whatever case was given, so the text read back differs from
  // the input.
  EXPECT_EQ(std::string(buffer), "abcdef01-2345-6789-abcd-ef0123456789");
  EXPECT_EQ(std::string(block_->szJvqPGuid), "") << "the PGUID is another field";

  std::string bad = upper;
  // Index 8 is the first hyphen. The message counts from 1 and so names the 9th character.
  bad[8] = '_';
  LogCapture log;
  EXPECT_EQ(set(QX_UF_OPTION_JVQ_GUID, bad.data(), 36), -1);
  EXPECT_TRUE(log.has("The 9th character of JVQ GUID is invalid. Please Check!", QXUF_LOG_ERROR));
  EXPECT_EQ(std::string(block_->szJvqGuid), "abcdef01-2345-6789-abcd-ef0123456789");
  size = 35;
  EXPECT_EQ(get(QX_UF_OPTION_JVQ_GUID, buffer, &size), -202);
}

TEST_F(TransportOptions, UrlNormalizationBelowEight) {
  EXPECT_EQ(getU32(QX_UF_OPTION_URL_NORMALIZATION), 3u);
  // The accepted values are those that fit in three bits, 0 to 7. The loop ends on 7, and this is
  // the value the refusals below must leave in place.
  for (uint32_t value = 0; value < 8; ++value) {
    LogCapture log;
    ASSERT_EQ(setU32(QX_UF_OPTION_URL_NORMALIZATION, value), 1);
    EXPECT_EQ(getU32(QX_UF_OPTION_URL_NORMALIZATION), value);
    char text[64];
    std::snprintf(text, sizeof text, "URL normalization has been changed to 0x%08X", value);
    EXPECT_TRUE(log.has(text, QXUF_LOG_DEBUG));
  }
  for (uint32_t value : {8u, 0xFFFFFFFFu}) {
    LogCapture log;
    EXPECT_EQ(setU32(QX_UF_OPTION_URL_NORMALIZATION, value), -1);
    // The refused value is printed as signed, so 0xFFFFFFFF is reported as -1, while 8, the first
    // value out of range, reads the same either way.
    EXPECT_TRUE(log.has("The input url normalization(" + std::to_string(int32_t(value)) + ") is invalid!",
                        QXUF_LOG_ERROR));
    EXPECT_EQ(getU32(QX_UF_OPTION_URL_NORMALIZATION), 7u);
  }
}

}  // namespace
