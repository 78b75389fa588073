// Options 28 to 43 of an options block, set and read through the option
// module: the click-time record's checks in their order, the TLS options as
// the block's TLS container sees them (settings and version counter), the
// background forwarding's queue and second cache, the TCP keep-alive, the
// no-cache-cascade map and the noteworthy flag.
#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "qxuf_format_keys.h"
#include "qxufeng/qxuf_context_options.h"
#include "qxufeng/qxuf_engine_cache.h"
#include "qxufeng/qxuf_engine_options.h"
#include "qxufeng/qxuf_option.h"
#include "support/log_capture.h"
#include "support/temp_dir.h"
#include "support/test_servers.h"

namespace {

// A block made as the engine start makes the default container's.
class OptionBlock : public ::testing::Test {
 protected:
  // The engine options come first and the block is made on top of them; TearDown undoes both in
  // reverse. Every test therefore starts from a fresh block with its defaults.
  void SetUp() override {
    ASSERT_EQ(qx_uf_initEngineOptions(1, QX_UF_INIT_NORMAL), 1);
    const std::string folder = dir_.path().string();
    const std::u16string wide(folder.begin(), folder.end());
    ASSERT_EQ(qx_uf_initContextOptions(&block_, wide.c_str(), "identifier-one", "id-two"), 1);
  }
  // Frees whatever block_ points to at the end, which may be a block that the test made in place
  // of the first.
  void TearDown() override {
    qx_uf_uninitContextOptions(&block_);
    qx_uf_uninitEngineOptions();
  }

  // The size passed is that of the argument's type, so a test sends a wrong size simply by passing
  // a uint16_t or a uint64_t.
  template <typename T>
  int32_t set(uint32_t id, const T& value) {
    return qx_uf_setOption(block_, id, &value, sizeof value);
  }
  // For sizes that no type gives, such as one byte short, and for text whose size may or may not
  // include the terminator.
  int32_t setBytes(uint32_t id, const void* data, uint32_t size) { return qx_uf_setOption(block_, id, data, size); }
  // The size that the option module writes back is dropped here; tests that check it call
  // qx_uf_getOption themselves. Given the address of an array, it passes the size of the whole
  // array.
  template <typename T>
  int32_t get(uint32_t id, T* value) {
    uint32_t size = sizeof *value;
    return qx_uf_getOption(block_, id, value, &size);
  }

  TempDir dir_;
  QX_UF_CONTEXT_OPTIONS* block_ = nullptr;
};

// --- 28: click-time service -----------------------------------------------

const std::string kServiceHost = std::string("rating") + QXUF_FMTKEY_CLICK_TIME_SERVICE_DOMAIN_1;
// Both keys have exactly 40 characters and mix upper and lower case, as the check takes either.
const std::string kApiKey = "0123456789abcdefABCDEF0123456789abcdef01";
const std::string kSecretKey = "fedcba9876543210FEDCBA9876543210fedcba98";

// Builds a record from strings of any length, including ones that are too long. Clearing it first
// also sets the padding and the tails of the fields, without which comparing whole records by
// memcmp would mean nothing.
QX_UF_CLICK_URL_INFO clickInfo(const std::string& host, uint16_t port, const std::string& apiKey,
                               const std::string& secretKey) {
  QX_UF_CLICK_URL_INFO info;
  std::memset(&info, 0, sizeof info);
  // Cut to the field and not terminated: a host that fills the field leaves no zero byte, which
  // the tests of the bounds rely on.
  std::memcpy(info.szHost, host.data(), std::min(host.size(), sizeof info.szHost));
  info.u16Port = port;
  std::memcpy(info.szApiKey, apiKey.data(), std::min(apiKey.size(), sizeof info.szApiKey));
  std::memcpy(info.szSecretKey, secretKey.data(), std::min(secretKey.size(), sizeof info.szSecretKey));
  return info;
}

class ClickUrlOption : public OptionBlock {};

TEST_F(ClickUrlOption, AGoodRecordIsCopiedWholeAndReadBack) {
  const QX_UF_CLICK_URL_INFO info = clickInfo(kServiceHost, 8443, kApiKey, kSecretKey);
  LogCapture log;
  ASSERT_EQ(set(QX_UF_OPTION_CLICK_URL_INFO, info), 1);
  EXPECT_TRUE(log.has("Click time info has been set successfully."));
  EXPECT_EQ(std::memcmp(&block_->clickUrlInfo, &info, sizeof info), 0);
  // Compares the pointers, not the text: the block's key pointer leads into its own copy of the
  // record, not to the caller's.
  ASSERT_EQ(block_->pszClickSecretKey, block_->clickUrlInfo.szSecretKey);
  EXPECT_EQ(std::string(block_->pszClickSecretKey, block_->u32ClickSecretKeyLength), kSecretKey);

  QX_UF_CLICK_URL_INFO back;
  // A filler other than zero, so a byte that the read leaves unwritten shows in the comparison.
  std::memset(&back, 0x5A, sizeof back);
  ASSERT_EQ(get(QX_UF_OPTION_CLICK_URL_INFO, &back), 1);
  EXPECT_EQ(std::memcmp(&back, &info, sizeof info), 0);
}

// Each row's record also fails every later check, so the row's message shows
// that its check runs before them; the last row passes them all.
TEST_F(ClickUrlOption, ChecksRunInTheirOrderWithTheirMessages) {
  // The right length with a wrong character, so it passes the size check and fails only the later
  // check of characters.
  const std::string badHex(40, 'g');
  // Filled up to exactly 256 characters and still ending in an accepted domain, so only its length
  // can be at fault.
  const std::string longHost = std::string(256 - kServiceHost.size(), 'a') + kServiceHost;
  // Has to outlive the rows, since one of them keeps a pointer into this text.
  const std::string domains = std::string("The host should be *") + QXUF_FMTKEY_CLICK_TIME_SERVICE_DOMAIN_1 +
                              " or *" + QXUF_FMTKEY_CLICK_TIME_SERVICE_DOMAIN_2;
  struct Row {
    QX_UF_CLICK_URL_INFO info;
    const char* message;
  };
  // The order shown is: API key size, secret key size, empty host, port, host length, domain, API
  // key characters, secret key characters. The fourth row, for example, has a host of 256
  // characters and port 0, and the port is what gets reported. Moving a check changes the message
  // of a row.
  const Row rows[] = {
      {clickInfo("", 0, std::string(39, 'g'), std::string(41, 'g')), "API key size should be 40!"},
      {clickInfo("", 0, badHex, std::string(39, 'g')), "Secret key size should be 40!"},
      {clickInfo("", 0, badHex, badHex), "The length of host can't be zero"},
      {clickInfo(std::string(256, 'x'), 0, badHex, badHex), "The port of host can't be zero"},
      {clickInfo(longHost, 443, badHex, badHex), "The length of host can't bigger than 255"},
      {clickInfo("evil.example", 443, badHex, badHex), domains.c_str()},
      {clickInfo(kServiceHost, 443, badHex, badHex),
       "This API key string is invalid. Valid characters should be [a-fA-F0-9]"},
      {clickInfo(kServiceHost, 443, kApiKey, badHex),
       "This secret key string is invalid. Valid characters should be [a-fA-F0-9]"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.message);
    LogCapture log;
    EXPECT_EQ(set(QX_UF_OPTION_CLICK_URL_INFO, row.info), -1);
    EXPECT_TRUE(log.has(row.message, QXUF_LOG_ERROR));
    EXPECT_EQ(block_->clickUrlInfo.szHost[0], '\0');
    // 443 is the block's port before any record is taken: the first rows send port 0 and it still
    // reads 443.
    EXPECT_EQ(block_->clickUrlInfo.u16Port, 443);
    // The key pointer is set only along with an accepted record.
    EXPECT_EQ(block_->pszClickSecretKey, nullptr);
  }
  EXPECT_EQ(set(QX_UF_OPTION_CLICK_URL_INFO, clickInfo(kServiceHost, 443, kApiKey, kSecretKey)), 1);
}

TEST_F(ClickUrlOption, FieldsAreReadWithinTheirBounds) {
  struct Row {
    const char* name;
    QX_UF_CLICK_URL_INFO info;
    int32_t result;
  };
  // The longest host taken: 255 characters, one less than the refused host of the test before.
  const std::string host255 = std::string(255 - kServiceHost.size(), 'a') + kServiceHost;
  std::string upperHost = "RATING" + std::string(QXUF_FMTKEY_CLICK_TIME_SERVICE_DOMAIN_2);
  // The cast matters, as toupper is defined only for values of unsigned char and EOF.
  for (char& c : upperHost) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  // The host must end in a service domain, in any case of letters, with something in front of it:
  // the bare domain and a domain followed by ".other" are both refused. A key of 41 characters
  // fills its field without a terminator; its length is then read as 41 and not searched for
  // beyond the field, so it is refused.
  const Row rows[] = {
      {"host of 255 characters", clickInfo(host255, 1, kApiKey, kSecretKey), 1},
      {"host without a terminator in its field", clickInfo(std::string(257, 'a'), 1, kApiKey, kSecretKey), -1},
      {"second domain in upper case", clickInfo(upperHost, 1, kApiKey, kSecretKey), 1},
      {"the bare domain", clickInfo(std::string(QXUF_FMTKEY_CLICK_TIME_SERVICE_DOMAIN_1), 1, kApiKey, kSecretKey),
       -1},
      {"a domain that only contains the suffix", clickInfo(kServiceHost + ".other", 1, kApiKey, kSecretKey), -1},
      {"API key filling its field", clickInfo(kServiceHost, 1, kApiKey + "0", kSecretKey), -1},
      {"secret key filling its field", clickInfo(kServiceHost, 1, kApiKey, kSecretKey + "0"), -1},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    EXPECT_EQ(set(QX_UF_OPTION_CLICK_URL_INFO, row.info), row.result);
  }
}

TEST_F(ClickUrlOption, OnlyTheRecordSizeIsAccepted) {
  // One byte longer than the record, so the call with size 343 still points at that many bytes.
  uint8_t bytes[sizeof(QX_UF_CLICK_URL_INFO) + 1] = {};
  const QX_UF_CLICK_URL_INFO info = clickInfo(kServiceHost, 443, kApiKey, kSecretKey);
  std::memcpy(bytes, &info, sizeof info);
  // Nothing at all, then one byte below and one above the record's 342.
  for (uint32_t size : {0u, 341u, 343u}) {
    SCOPED_TRACE(size);
    LogCapture log;
    EXPECT_EQ(setBytes(QX_UF_OPTION_CLICK_URL_INFO, bytes, size), -202);
    EXPECT_TRUE(log.has("Incorrect data size - " + std::to_string(size) + "!"));
    uint32_t readSize = size;
    EXPECT_EQ(qx_uf_getOption(block_, QX_UF_OPTION_CLICK_URL_INFO, bytes, &readSize), -202);
    // A refused read leaves the caller's size alone here, whereas the TLS options write the size
    // they need.
    EXPECT_EQ(readSize, size);
  }
  EXPECT_EQ(block_->clickUrlInfo.szHost[0], '\0');
}

// --- 29 and 39: flags -----------------------------------------------------

class FlagOption : public OptionBlock {};

TEST_F(FlagOption, FlagsAreStoredAsZeroOrOne) {
  struct Row {
    uint32_t id;
    // Points into the block, so it shows what is stored without going through the read under test.
    const uint8_t* field;
    const char* onText;  // null: no log line
  };
  const Row rows[] = {
      {QX_UF_OPTION_UNPACK_QUERY_URL, &block_->bUnpackQueryUrl, "Turn On unpack query URL flag"},
      {QX_UF_OPTION_NOTEWORTHY_CATEGORY, &block_->bNoteworthyCategory, nullptr},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.id);
    LogCapture log;
    // Non-zero with its lowest bit clear: a stored 1 shows that any non-zero byte counts as on,
    // not just bit 0.
    EXPECT_EQ(set(row.id, uint8_t{0x80}), 1);
    EXPECT_EQ(*row.field, 1);
    if (row.onText != nullptr) {
      EXPECT_TRUE(log.has(row.onText, QXUF_LOG_DEBUG));
    } else {
      // Setting this flag is silent, so even one line would be a change.
      EXPECT_EQ(log.count(), 0u);
    }
    uint8_t back = 0;
    EXPECT_EQ(get(row.id, &back), 1);
    EXPECT_EQ(back, 1);
    EXPECT_EQ(set(row.id, uint8_t{0}), 1);
    EXPECT_EQ(*row.field, 0);

    // Its value would turn the flag on, so the 0 still stored shows that the size was refused
    // before the value was used.
    const uint16_t wide = 1;
    EXPECT_EQ(set(row.id, wide), -202);
    EXPECT_EQ(*row.field, 0);
    uint16_t wideBack = 0;
    EXPECT_EQ(get(row.id, &wideBack), -202);
  }
}

// --- 30 to 34, 41 to 43: TLS ----------------------------------------------

class TLSOption : public OptionBlock {
 protected:
  // Reads the counter through the container, which must exist by then; tests call makeContainer
  // first.
  uint32_t version() const { return block_->pTLSContainer->u32Version.load(); }
  // Asks the container itself rather than the option module, so a value that the module merely
  // remembered would not pass. The start value is one that none of these settings takes.
  uint32_t containerWord(uint32_t option) {
    uint32_t value = 0xFFFFFFFF;
    uint32_t size = sizeof value;
    EXPECT_EQ(qx_uf_getTLSContainerOption(block_->pTLSContainer, option, &value, &size), 1);
    return value;
  }
  // The buffer has the container's full list size, so even the longest list comes back whole.
  std::string containerList(uint32_t option) {
    char text[QX_UF_SSL_CIPHER_LIST_SIZE] = {};
    uint32_t size = sizeof text;
    EXPECT_EQ(qx_uf_getTLSContainerOption(block_->pTLSContainer, option, text, &size), 1);
    return text;
  }
  // Makes the container with its defaults through a read of option 30.
  void makeContainer() {
    uint32_t value = 0;
    ASSERT_EQ(get(QX_UF_CONTAINER_OPT_SSL_MIN_VERSION, &value), 1);
    ASSERT_NE(block_->pTLSContainer, nullptr);
  }
};

TEST_F(TLSOption, ContainerIsMadeOnFirstUseWithItsDefaults) {
  ASSERT_EQ(block_->pTLSContainer, nullptr);
  struct Row {
    uint32_t id;
    uint32_t value;
  };
  // What a container holds before anything is set. The FIPS row asks OpenSSL for its expected
  // value, since that depends on the machine's configuration.
  const Row rows[] = {
      {QX_UF_CONTAINER_OPT_SSL_MIN_VERSION, 0},
      {QX_UF_CONTAINER_OPT_SSL_VERIFY_PEER, 1},
      {QX_UF_CONTAINER_OPT_SSL_VERIFY_HOST, 1},
      {QX_UF_CONTAINER_OPT_SSL_CIPHER_SUITE, 0},
      {QX_UF_CONTAINER_OPT_SSL_IS_FIPS_ENABLED, EVP_default_properties_is_fips_enabled(nullptr) == 1 ? 1u : 0u},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.id);
    // Dropped before every row, so each option in turn is the one that has to make the container.
    // In the first round there is none yet.
    qx_uf_uninitTLSContainer(&block_->pTLSContainer);
    uint32_t value = 0xFFFFFFFF;
    EXPECT_EQ(get(row.id, &value), 1);
    EXPECT_EQ(value, row.value);
    EXPECT_NE(block_->pTLSContainer, nullptr);
  }
  for (uint32_t id : {QX_UF_CONTAINER_OPT_SSL_CIPHER_LIST, QX_UF_CONTAINER_OPT_SSL_TLS13_CIPHER_LIST}) {
    SCOPED_TRACE(id);
    qx_uf_uninitTLSContainer(&block_->pTLSContainer);
    // Starts with a letter, so the zero byte found later was written by the read. An empty list
    // has size 1, the terminator alone.
    char text[8] = {'x'};
    uint32_t size = sizeof text;
    EXPECT_EQ(qx_uf_getOption(block_, id, text, &size), 1);
    EXPECT_EQ(size, 1u);
    EXPECT_EQ(text[0], '\0');
    EXPECT_NE(block_->pTLSContainer, nullptr);
  }
  // The same once more with a write: setting an option on a block without a container makes one
  // too.
  qx_uf_uninitTLSContainer(&block_->pTLSContainer);
  const uint32_t fourBytes = 2;
  EXPECT_EQ(set(QX_UF_CONTAINER_OPT_SSL_CIPHER_SUITE, fourBytes), 1);
  ASSERT_NE(block_->pTLSContainer, nullptr);
  EXPECT_EQ(containerWord(QXUF_SSL_CIPHER_SUITE), 2u);
}

// Every call raises the version counter once, whether the container took the
// value, refused it or never saw it for its size; a refusal leaves the
// container's setting as it was.
TEST_F(TLSOption, WordOptionsReachTheContainerAndRaiseItsVersionOncePerCall) {
  makeContainer();
  // Two numberings for one setting: id is the option of the block, option the one of the TLS
  // container beneath it.
  struct Row {
    uint32_t id;
    uint32_t option;
    uint32_t good;
    uint32_t refused;
  };
  // For the minimum version, 2 is taken and 3 refused: the counter goes up by one for each, while
  // the container keeps 2.
  const Row rows[] = {
      {QX_UF_CONTAINER_OPT_SSL_MIN_VERSION, QXUF_SSL_MIN_PROTOCOL_VERSION, 2, 3},
      {QX_UF_CONTAINER_OPT_SSL_VERIFY_PEER, QXUF_SSL_VERIFY_PEER, 0, 2},
      {QX_UF_CONTAINER_OPT_SSL_VERIFY_HOST, QXUF_SSL_VERIFY_HOST, 0, 0xFFFFFFFF},
      {QX_UF_CONTAINER_OPT_SSL_CIPHER_SUITE, QXUF_SSL_CIPHER_SUITE, 1, 4},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.id);
    uint32_t before = version();
    EXPECT_EQ(set(row.id, row.good), 1);
    EXPECT_EQ(version(), before + 1);
    EXPECT_EQ(containerWord(row.option), row.good);
    uint32_t back = 0xFFFFFFFF;
    EXPECT_EQ(get(row.id, &back), 1);
    EXPECT_EQ(back, row.good);

    // Read again before each call, as every call is measured by itself.
    before = version();
    EXPECT_EQ(set(row.id, row.refused), -1);
    EXPECT_EQ(version(), before + 1);
    EXPECT_EQ(containerWord(row.option), row.good);

    before = version();
    // Eight bytes where four are expected. This refusal writes no log line, yet still raises the
    // counter.
    const uint64_t eight = 0;
    // Opened after the first two calls so that it starts empty; it also serves the failed read
    // below.
    LogCapture log;
    EXPECT_EQ(set(row.id, eight), -202);
    EXPECT_EQ(log.count(), 0u);
    EXPECT_EQ(version(), before + 1);
    EXPECT_EQ(containerWord(row.option), row.good);

    // A buffer of the wrong size is refused, but the caller learns the right one: size goes from 3
    // to 4.
    uint8_t small[3];
    uint32_t size = sizeof small;
    EXPECT_EQ(qx_uf_getOption(block_, row.id, small, &size), -202);
    EXPECT_EQ(size, 4u);
    EXPECT_TRUE(log.has("Incorrect output size - 3! The size should be 4"));
  }
}

TEST_F(TLSOption, CertificateChangesTheTrustedStore) {
  // Supplies a certificate that the system's roots don't contain, so adding it changes the count.
  qxuf_test::TestCertificateAuthority authority;
  ASSERT_TRUE(authority.ok()) << authority.failure();
  std::ifstream file(authority.caFile());
  std::stringstream pem;
  pem << file.rdbuf();
  const std::string text = pem.str();
  makeContainer();
  // The number of system roots differs between machines, so the test only looks at differences
  // from it.
  const int32_t systemRoots = qx_uf_countTLSContainerObjects(block_->pTLSContainer);

  QX_UF_SSL_CERTIFICATE_PARAM param = {text.data(), static_cast<int32_t>(text.size()), QX_UF_SSL_CERTIFICATE_MEMORY};
  uint32_t before = version();
  EXPECT_EQ(set(QX_UF_CONTAINER_OPT_SSL_CERTIFICATE, param), 1);
  EXPECT_EQ(version(), before + 1);
  EXPECT_EQ(qx_uf_countTLSContainerObjects(block_->pTLSContainer), systemRoots + 1);

  // A kind of source that isn't known: refused, and the certificate added above stays.
  param = {nullptr, 0, 3};
  before = version();
  EXPECT_EQ(set(QX_UF_CONTAINER_OPT_SSL_CERTIFICATE, param), -1);
  EXPECT_EQ(version(), before + 1);
  EXPECT_EQ(qx_uf_countTLSContainerObjects(block_->pTLSContainer), systemRoots + 1);

  // First sent one byte short, which must keep the added certificate, then whole, which goes back
  // to the system's roots: the count falls from systemRoots + 1 to systemRoots.
  param = {nullptr, 0, QX_UF_SSL_CERTIFICATE_BUILTIN};
  before = version();
  EXPECT_EQ(setBytes(QX_UF_CONTAINER_OPT_SSL_CERTIFICATE, &param, sizeof param - 1), -202);
  EXPECT_EQ(version(), before + 1);
  EXPECT_EQ(qx_uf_countTLSContainerObjects(block_->pTLSContainer), systemRoots + 1);
  EXPECT_EQ(set(QX_UF_CONTAINER_OPT_SSL_CERTIFICATE, param), 1);
  EXPECT_EQ(qx_uf_countTLSContainerObjects(block_->pTLSContainer), systemRoots);

  LogCapture log;
  uint8_t buffer[16];
  uint32_t size = sizeof buffer;
  // Certificates can only be set. The code is -12, not the one for a wrong size, even though the
  // buffer is just 16 bytes.
  EXPECT_EQ(qx_uf_getOption(block_, QX_UF_CONTAINER_OPT_SSL_CERTIFICATE, buffer, &size), -12);
  EXPECT_TRUE(log.has("User can't get QX_UF_CONTAINER_OPT_SSL_CERTIFICATE option", QXUF_LOG_ERROR));
}

TEST_F(TLSOption, FipsIsReadOnly) {
  LogCapture log;
  EXPECT_EQ(set(QX_UF_CONTAINER_OPT_SSL_IS_FIPS_ENABLED, uint32_t{1}), -12);
  EXPECT_TRUE(log.has("User can't set QX_UF_CONTAINER_OPT_SSL_IS_FIPS_ENABLED option", QXUF_LOG_ERROR));
  // The refusal comes before any container is made, unlike with the other TLS options, where even
  // a bad size gets that far.
  EXPECT_EQ(block_->pTLSContainer, nullptr);
  // Larger than needed and still refused: the size has to be exactly 4, not at least 4.
  uint8_t small[5];
  uint32_t size = sizeof small;
  EXPECT_EQ(qx_uf_getOption(block_, QX_UF_CONTAINER_OPT_SSL_IS_FIPS_ENABLED, small, &size), -202);
  EXPECT_EQ(size, 4u);
}

// A cipher list of exactly `length` characters that OpenSSL accepts: names
// joined by ':' and padded with more separators.
std::string cipherListOf(const std::string& name, size_t length) {
  // Needs a length no smaller than the name's, or the subtraction at the end would wrap. With
  // AES128-SHA and 2048, the loop adds 11 characters 185 times to the first 10 and stops at 2045,
  // and three separators fill the rest.
  std::string text = name;
  while (text.size() + 1 + name.size() <= length) text += ":" + name;
  text.append(length - text.size(), ':');
  return text;
}

TEST_F(TLSOption, CipherListsKeepTheirSizeAndTerminatorRules) {
  makeContainer();
  struct Row {
    uint32_t id;
    uint32_t option;
    const char* name;
    const char* what;
  };
  const Row rows[] = {
      {QX_UF_CONTAINER_OPT_SSL_CIPHER_LIST, QXUF_SSL_CIPHER_LIST, "AES128-SHA", "SSL cipher list"},
      {QX_UF_CONTAINER_OPT_SSL_TLS13_CIPHER_LIST, QXUF_SSL_TLS13_CIPHER_LIST, "TLS_AES_128_GCM_SHA256",
       "TLS 1.3 cipher list"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    const std::string longest = cipherListOf(row.name, 2048);
    uint32_t before = version();
    // The upper limit: 2048 characters and the terminator make 2049 bytes.
    EXPECT_EQ(setBytes(row.id, longest.c_str(), 2049), 1);
    EXPECT_EQ(version(), before + 1);
    EXPECT_EQ(containerList(row.option), longest);

    // The size stands as %d for now, as the message is the same for both refused sizes and only
    // the number differs.
    const std::string sizeText = std::string("Incorrect data size for customized ") + row.what + " - %d!" +
                                 "Should be > 0 and <= 2049 (including null terminator)";
    for (uint32_t size : {0u, 2050u}) {
      SCOPED_TRACE(size);
      // 2049 characters and the terminator, so the size 2050 describes the buffer truly. With size
      // 0 the same text is refused for its size alone.
      const std::string tooLong = cipherListOf(row.name, 2049);
      LogCapture log;
      before = version();
      EXPECT_EQ(setBytes(row.id, tooLong.c_str(), size), -202);
      EXPECT_EQ(version(), before + 1);
      std::string expected = sizeText;
      expected.replace(expected.find("%d"), 2, std::to_string(size));
      EXPECT_TRUE(log.has(expected, QXUF_LOG_ERROR));
      EXPECT_EQ(containerList(row.option), longest);
    }

    // The size passed ends at the letter X, so the last byte counted isn't zero. The terminator
    // that the string keeps behind it is outside the size and doesn't help.
    const std::string unterminated = std::string(row.name) + "X";
    LogCapture log;
    before = version();
    EXPECT_EQ(setBytes(row.id, unterminated.data(), static_cast<uint32_t>(unterminated.size())), -1);
    EXPECT_EQ(version(), before + 1);
    EXPECT_TRUE(log.has(std::string("Incorrect input for customized ") + row.what +
                            "!Should be end with null terminator",
                        QXUF_LOG_ERROR));
    EXPECT_EQ(containerList(row.option), longest);

    // One byte, the terminator alone, passes the size rule: OpenSSL decides
    // (an empty TLS 1.2 list matches no cipher, an empty TLS 1.3 list is taken).
    before = version();
    const int32_t empty = setBytes(row.id, "", 1);
    // Both answers are allowed because the two lists differ here; what was stored is therefore
    // left open until the next call sets a known list.
    EXPECT_TRUE(empty == 1 || empty == -1043) << empty;
    EXPECT_EQ(version(), before + 1);

    EXPECT_EQ(setBytes(row.id, row.name, static_cast<uint32_t>(std::strlen(row.name) + 1)), 1);
    char back[64] = {};
    // One byte too few, as the terminator is not counted: 10 for AES128-SHA. The failed read
    // writes 11 into size, and the second read succeeds with just that value.
    uint32_t size = static_cast<uint32_t>(std::strlen(row.name));
    EXPECT_EQ(qx_uf_getOption(block_, row.id, back, &size), -202);
    EXPECT_EQ(size, std::strlen(row.name) + 1);
    EXPECT_EQ(qx_uf_getOption(block_, row.id, back, &size), 1);
    EXPECT_STREQ(back, row.name);
  }
}

// --- 35: JVQ PGUID ---------------------------------------------------------

TEST_F(OptionBlock, PGuidOptionWritesThePGuidFieldOnly) {
  // 36 characters, passed without a terminator. The block keeps the lower-case form and terminates
  // it itself.
  const std::string given = "0A1B2C3D-4E5F-6A7B-8C9D-0E1F2A3B4C5D";
  const std::string lower = "0a1b2c3d-4e5f-6a7b-8c9d-0e1f2a3b4c5d";
  LogCapture log;
  ASSERT_EQ(setBytes(QX_UF_OPTION_JVQ_PGUID, given.data(), 36), 1);
  EXPECT_TRUE(log.has("JVQ PGUID is set to '" + lower + "'", QXUF_LOG_DEBUG));
  EXPECT_STREQ(block_->szJvqPGuid, lower.c_str());
  // The neighbouring GUID field must stay empty, as the two options are separate.
  EXPECT_STREQ(block_->szJvqGuid, "");
  // 36 characters and the terminator; the filler shows that the read writes the terminator too.
  char back[37];
  std::memset(back, 'x', sizeof back);
  ASSERT_EQ(get(QX_UF_OPTION_JVQ_PGUID, &back), 1);
  EXPECT_STREQ(back, lower.c_str());

  std::string bad = given;
  // Index 8 is the place of the first hyphen. The message counts from 1 and so calls it the 9th
  // character.
  bad[8] = '_';
  log.clear();
  EXPECT_EQ(setBytes(QX_UF_OPTION_JVQ_PGUID, bad.data(), 36), -1);
  EXPECT_TRUE(log.has("The 9th character of JVQ PGUID is invalid. Please Check!", QXUF_LOG_ERROR));
  EXPECT_STREQ(block_->szJvqPGuid, lower.c_str());

  // Size 0 is a valid call that clears the field, not a wrong size.
  EXPECT_EQ(setBytes(QX_UF_OPTION_JVQ_PGUID, "", 0), 1);
  EXPECT_TRUE(log.has("Disable carrying JVQ PGUID.", QXUF_LOG_DEBUG));
  EXPECT_STREQ(block_->szJvqPGuid, "");
}

// --- 36: background forwarding --------------------------------------------

class BackgroundOption : public OptionBlock {
 protected:
  // The whole record is zeroed first, so its remaining bytes don't carry stray values.
  int32_t setForwarding(uint8_t enable, uint32_t maxSize) {
    QX_UF_BKG_PROC_SETTING setting = {};
    setting.u8Enable = enable;
    setting.u32MaxQueueSize = maxSize;
    return set(QX_UF_OPTION_BKG_PROC, setting);
  }
  // Pushes records until the queue refuses one; returns how many it took.
  uint32_t fillQueue() {
    // An empty record is enough, since only the number of queued records matters. They stay
    // queued, so a second call returns just the room that is left. The loop stops at 100, so a
    // queue with a large maximum doesn't keep it running.
    QX_UF_QUEUE_RECORD record = {};
    uint32_t taken = 0;
    while (taken < 100 && qx_uf_pushQueue(block_->pForwardQueue, &record) == 1) ++taken;
    return taken;
  }
  // Checks the setting as a host reads it; the filler shows that both fields are written.
  void readBack(uint8_t enable, uint32_t maxSize) {
    QX_UF_BKG_PROC_SETTING back;
    std::memset(&back, 0x5A, sizeof back);
    ASSERT_EQ(get(QX_UF_OPTION_BKG_PROC, &back), 1);
    EXPECT_EQ(back.u8Enable, enable);
    EXPECT_EQ(back.u32MaxQueueSize, maxSize);
  }
};

TEST_F(BackgroundOption, RefusedSettingsChangeNothing) {
  struct Row {
    uint8_t enable;
    uint32_t maxSize;
    const char* message;
  };
  // On needs a maximum from 1 to 0x80000, which is 524288, and off needs 0. An enable byte of 2 is
  // refused even with a good maximum, though its message says On. The largest value appears as -1
  // because the message prints the number as signed.
  const Row rows[] = {
      {1, 0, "Fail to turn On BKG_PROC with max queue size 0!"},
      {1, 0x80001, "Fail to turn On BKG_PROC with max queue size 524289!"},
      {1, 0xFFFFFFFF, "Fail to turn On BKG_PROC with max queue size -1!"},
      {0, 5, "Fail to turn Off BKG_PROC with max queue size 5!"},
      {2, 5, "Fail to turn On BKG_PROC with max queue size 5!"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.message);
    LogCapture log;
    EXPECT_EQ(setForwarding(row.enable, row.maxSize), -211);
    EXPECT_TRUE(log.has(row.message, QXUF_LOG_ERROR));
    // A refusal must come before anything is built, or the block would be left with a queue that
    // no setting describes.
    EXPECT_EQ(block_->pForwardQueue, nullptr);
    EXPECT_EQ(block_->pForwardCache, nullptr);
    readBack(0, 0);
  }
  // Apart from the missing last byte, this is a setting that turns forwarding on, so only the size
  // can be the reason to refuse it.
  const uint8_t seven[7] = {1, 0, 0, 0, 1, 0, 0};
  EXPECT_EQ(setBytes(QX_UF_OPTION_BKG_PROC, seven, sizeof seven), -202);
  EXPECT_EQ(block_->pForwardQueue, nullptr);
}

TEST_F(BackgroundOption, EnablingMakesTheQueueAndTheSecondCache) {
  // The two ends of the accepted range.
  for (uint32_t maxSize : {1u, 0x80000u}) {
    SCOPED_TRACE(maxSize);
    // Disabling keeps the queue and cache, so only a new block shows them being made for each
    // maximum.
    qx_uf_uninitContextOptions(&block_);
    const std::string folder = dir_.path().string();
    const std::u16string wide(folder.begin(), folder.end());
    ASSERT_EQ(qx_uf_initContextOptions(&block_, wide.c_str(), "", ""), 1);
    LogCapture log;
    ASSERT_EQ(setForwarding(1, maxSize), 1);
    EXPECT_TRUE(log.has("Turn On BKG_PROC", QXUF_LOG_DEBUG));
    ASSERT_NE(block_->pForwardQueue, nullptr);
    EXPECT_EQ(block_->pForwardQueue->maxSize(), maxSize);
    ASSERT_NE(block_->pForwardCache, nullptr);
    // A cache of its own, apart from the block's pCache, with its own size and not shared.
    EXPECT_NE(block_->pForwardCache, block_->pCache);
    EXPECT_EQ(block_->pForwardCache->u32CacheSize, 0x400000u);
    EXPECT_EQ(block_->pForwardCache->bShared, 0);
    readBack(1, maxSize);
  }
}

TEST_F(BackgroundOption, ANewMaximumReachesTheQueueAndDisablingKeepsBoth) {
  ASSERT_EQ(setForwarding(1, 2), 1);
  // Kept to compare addresses: later settings must go on with these two objects and not make new
  // ones.
  QX_UF_QUEUE* queue = block_->pForwardQueue;
  QX_UF_CACHE_HANDLE* cache = block_->pForwardCache;
  EXPECT_EQ(fillQueue(), 2u);

  ASSERT_EQ(setForwarding(1, 5), 1);
  EXPECT_EQ(block_->pForwardQueue, queue);
  EXPECT_EQ(block_->pForwardCache, cache);
  // The maximum is now 5 and two records are still queued, which leaves room for three.
  EXPECT_EQ(fillQueue(), 3u);
  readBack(1, 5);

  LogCapture log;
  ASSERT_EQ(setForwarding(0, 0), 1);
  EXPECT_TRUE(log.has("Turn Off BKG_PROC", QXUF_LOG_DEBUG));
  // Turning off changes only the setting: the queue, with its five records, and the cache remain
  // for the next time.
  EXPECT_EQ(block_->pForwardQueue, queue);
  EXPECT_EQ(block_->pForwardCache, cache);
  readBack(0, 0);

  // The new maximum is below the five records already queued; it is taken all the same, and
  // nothing more fits.
  ASSERT_EQ(setForwarding(1, 1), 1);
  EXPECT_EQ(block_->pForwardQueue, queue);
  EXPECT_EQ(block_->pForwardCache, cache);
  EXPECT_EQ(block_->pForwardQueue->maxSize(), 1u);
  EXPECT_EQ(fillQueue(), 0u);  // the five queued items stay above the lower limit

  // Room for two settings with a claimed size of 7, so the refusal rests on the size given. The
  // size is not corrected here.
  QX_UF_BKG_PROC_SETTING small[2];
  uint32_t size = 7;
  EXPECT_EQ(qx_uf_getOption(block_, QX_UF_OPTION_BKG_PROC, small, &size), -202);
  EXPECT_EQ(size, 7u);
}

// --- 37: TCP keep-alive ---------------------------------------------------

class KeepAliveOption : public OptionBlock {};

TEST_F(KeepAliveOption, StoredWithTheEnableByteAsAFlag) {
  QX_UF_TCP_KEEPALIVE value = {};
  // Any non-zero byte is stored as 1. The reserved byte set next is no reason for a refusal.
  value.u8Enabled = 7;
  value.au8Reserved[0] = 9;
  // Zero is the smallest value taken, as only negative ones are refused; the count below uses the
  // largest that an int32_t holds.
  value.i32KeepIdle = 0;
  value.i32KeepIntvl = 30;
  value.i32KeepCnt = 0x7FFFFFFF;
  LogCapture log;
  ASSERT_EQ(set(QX_UF_OPTION_TCP_KEEPALIVE, value), 1);
  for (const char* line : {"Turn On TCP keep-alive", "Set TCP_KEEPIDLE to 0", "Set TCP_KEEPINTVL to 30",
                           "Set TCP_KEEPCNT to 2147483647"}) {
    EXPECT_TRUE(log.has(line, QXUF_LOG_DEBUG)) << line;
  }
  QX_UF_TCP_KEEPALIVE back;
  std::memset(&back, 0x5A, sizeof back);
  ASSERT_EQ(get(QX_UF_OPTION_TCP_KEEPALIVE, &back), 1);
  EXPECT_EQ(back.u8Enabled, 1);
  EXPECT_EQ(back.i32KeepIdle, 0);
  EXPECT_EQ(back.i32KeepIntvl, 30);
  EXPECT_EQ(back.i32KeepCnt, 0x7FFFFFFF);

  uint8_t small[15];
  uint32_t size = sizeof small;
  EXPECT_EQ(qx_uf_getOption(block_, QX_UF_OPTION_TCP_KEEPALIVE, small, &size), -202);
  // One flag byte, three reserved bytes and three numbers of four bytes make 16, which the failed
  // read writes back.
  EXPECT_EQ(size, 16u);
  EXPECT_TRUE(log.has("Incorrect buffer size - 15! The size should be 16."));
}

TEST_F(KeepAliveOption, ANegativeValueIsRefusedWithItsMessage) {
  struct Row {
    int32_t idle, interval, count;
    const char* message;
  };
  // The checks go idle time, interval, count. The first row is negative in all three and gets the
  // message for the idle time; each later row mends the field before it.
  const Row rows[] = {
      {-1, -1, -1, "The TCP_KEEPIDLE (-1) is invalid!"},
      {1, -2, -1, "The TCP_KEEPINTVL value (-2) is invalid!"},
      {1, 1, INT32_MIN, "The TCP_KEEPCNT (-2147483648) is invalid!"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.message);
    QX_UF_TCP_KEEPALIVE value = {1, {0, 0, 0}, row.idle, row.interval, row.count};
    LogCapture log;
    EXPECT_EQ(set(QX_UF_OPTION_TCP_KEEPALIVE, value), -1);
    EXPECT_TRUE(log.has(row.message, QXUF_LOG_ERROR));
    // Every row asks for keep-alive on with at least one good or bad number, so zeros in all
    // fields show that nothing is stored until every check has passed.
    const QX_UF_TCP_KEEPALIVE& stored = block_->tcpKeepAlive;
    EXPECT_EQ(stored.u8Enabled, 0);
    EXPECT_EQ(stored.i32KeepIdle, 0);
    EXPECT_EQ(stored.i32KeepIntvl, 0);
    EXPECT_EQ(stored.i32KeepCnt, 0);
  }
  const uint8_t fifteen[15] = {1};
  EXPECT_EQ(setBytes(QX_UF_OPTION_TCP_KEEPALIVE, fifteen, sizeof fifteen), -202);
}

// --- 38: no-cache-cascade category map ------------------------------------

class CategoryMapOption : public OptionBlock {};

// Category c is bit c % 8 of byte c / 8, counted from the lowest bit. Category 97 is byte 12, bit
// 1, so 0x02; category 255 is the top bit of the last byte. The 32 bytes therefore take categories
// 0 to 255 and no others.
std::vector<uint8_t> mapOf(const std::vector<int>& categories) {
  std::vector<uint8_t> map(32, 0);
  for (int c : categories) map[static_cast<size_t>(c / 8)] = static_cast<uint8_t>(map[c / 8] | (1 << (c % 8)));
  return map;
}

TEST_F(CategoryMapOption, CategoryZeroAlsoMarksCategory97) {
  struct Row {
    const char* name;
    std::vector<int> given;
    std::vector<int> stored;
    uint8_t flag;
  };
  // The rule works one way: 0 brings in 97, but 97 alone doesn't bring in 0. In the fourth row
  // byte 12 is given as 0x04 for category 98 and stored as 0x06. An empty map turns the flag off.
  const Row rows[] = {
      {"only category 0", {0}, {0, 97}, 1},
      {"category 97 alone", {97}, {97}, 1},
      {"categories 1 and 255", {1, 255}, {1, 255}, 1},
      {"0 with others", {0, 8, 98}, {0, 8, 97, 98}, 1},
      {"nothing", {}, {}, 0},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    const std::vector<uint8_t> given = mapOf(row.given);
    LogCapture log;
    ASSERT_EQ(setBytes(QX_UF_OPTION_NO_CACHE_CAS_CATEGORY_MAP, given.data(), 32), 1);
    EXPECT_TRUE(log.has(std::string("Turn ") + (row.flag ? "On" : "Off") + " lookup-NO_CACHE_CAS_CATEGORY_MAP flag",
                        QXUF_LOG_DEBUG));
    EXPECT_EQ(block_->bNoCacheCascadeMap, row.flag);
    uint8_t back[32];
    uint32_t size = sizeof back;
    ASSERT_EQ(qx_uf_getOption(block_, QX_UF_OPTION_NO_CACHE_CAS_CATEGORY_MAP, back, &size), 1);
    // Read back through the option, so the host sees the added category 97 as well.
    EXPECT_EQ(std::vector<uint8_t>(back, back + 32), mapOf(row.stored));
  }
}

TEST_F(CategoryMapOption, OnlyThirtyTwoBytesAreAccepted) {
  const std::vector<uint8_t> map = mapOf({0, 5});
  ASSERT_EQ(setBytes(QX_UF_OPTION_NO_CACHE_CAS_CATEGORY_MAP, map.data(), 32), 1);
  // Holds only zeros: had either wrong size been taken, the flag would have fallen to 0, so the 1
  // checked below proves the refusal.
  std::vector<uint8_t> big = mapOf({});
  big.push_back(0);
  for (uint32_t size : {31u, 33u}) {
    SCOPED_TRACE(size);
    EXPECT_EQ(setBytes(QX_UF_OPTION_NO_CACHE_CAS_CATEGORY_MAP, big.data(), size), -202);
    EXPECT_EQ(block_->bNoCacheCascadeMap, 1);
    uint32_t readSize = size;
    LogCapture log;
    EXPECT_EQ(qx_uf_getOption(block_, QX_UF_OPTION_NO_CACHE_CAS_CATEGORY_MAP, big.data(), &readSize), -202);
    EXPECT_EQ(readSize, size);
    EXPECT_TRUE(log.has("Incorrect output size - " + std::to_string(size) + "! The size should be 32."));
  }
  uint8_t back[32];
  ASSERT_EQ(get(QX_UF_OPTION_NO_CACHE_CAS_CATEGORY_MAP, &back), 1);
  // The first map has survived all refused calls, with 97 added for its category 0.
  EXPECT_EQ(std::vector<uint8_t>(back, back + 32), mapOf({0, 5, 97}));
}

// --- the group as a whole ---------------------------------------------------

TEST_F(OptionBlock, IdFortyIsNoOption) {
  // Four bytes is a size that other options accept, so the refusal can only come from the ID. Both
  // directions give -201, logged as a warning rather than an error.
  const uint32_t value = 0;
  uint32_t size = sizeof value;
  uint32_t buffer = 0;
  LogCapture log;
  EXPECT_EQ(set(40, value), -201);
  EXPECT_EQ(qx_uf_getOption(block_, 40, &buffer, &size), -201);
  EXPECT_TRUE(log.has("Invalid option ID - 40!", QXUF_LOG_WARN));
}

}  // namespace
