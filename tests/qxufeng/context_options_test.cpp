// Options blocks: a fresh block holds every default, its lists, modules and
// locks; the working folder is taken as its full path; every failing step
// of the making (module steps through the engine's step hook, locks through
// the platform's sync hook) leaves no block and nothing allocated.
#define OPENSSL_SUPPRESS_DEPRECATED 1

#include "qxufeng/qxuf_context_options.h"

#include <gtest/gtest.h>
#include <openssl/aes.h>
#include <openssl/des.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <algorithm>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "qxuf_format_keys.h"
#include "qxufeng/qxuf_engine_options.h"
#include "qxufres/qxuf_res_options.h"
#include "support/log_capture.h"
#include "support/option_step_fault.h"
#include "support/sync_fault.h"
#include "support/temp_dir.h"

namespace {

// Widens each char to one UTF-16 unit, which gives the right text for ASCII only. A folder with
// other letters has to add them as a u"" literal, as the full-path test does.
std::u16string wide(const std::string& text) { return std::u16string(text.begin(), text.end()); }

// The inverse of wide(): walks the stored folder up to its terminator and keeps the low byte of
// each unit, so it too holds for ASCII paths only. The test with an accented folder compares the
// UTF-16 text directly instead.
std::string narrowFolder(const QX_UF_CONTEXT_OPTIONS* block) {
  std::string text;
  for (const QX_WCHAR* at = block->wszWorkingFolder; *at != 0; ++at) text += static_cast<char>(*at);
  return text;
}

// Gives each test its own temporary folder, engine options already set, and block_ empty. Tests
// steer the making by changing folder_, the engine's init type, the environment or an injected
// fault, and then call make().
class ContextOptions : public ::testing::Test {
 protected:
  void SetUp() override {
    // Must come before the first make(): without engine options the making is refused with -106.
    ASSERT_EQ(qx_uf_initEngineOptions(1, QX_UF_INIT_NORMAL), 1);
    folder_ = wide(dir_.path().string());
    // The resolver's process-wide settings make their lock once, with the
    // first block of the process; made here, it never shifts the count of a
    // test's lock sweep.
    ASSERT_EQ(make(), 1);
    // The release also sets block_ to null, so a test that never makes a block still leaves
    // TearDown something it can handle.
    qx_uf_uninitContextOptions(&block_);
  }
  // Releases the block while the engine options still exist. It also runs after tests that left no
  // block or already took the engine options down, so both calls have to accept having nothing to
  // do.
  void TearDown() override {
    qx_uf_uninitContextOptions(&block_);
    qx_uf_uninitEngineOptions();
  }
  // Reads folder_ at the time of the call and returns 1 or a negative code. block_ is simply
  // overwritten, so a test that makes several blocks releases the old one first or it leaks.
  int32_t make() { return qx_uf_initContextOptions(&block_, folder_.c_str(), "identifier-one", "id-two"); }

  TempDir dir_;
  std::u16string folder_;
  QX_UF_CONTEXT_OPTIONS* block_ = nullptr;
};

// The return code says whether the lookup ran, not whether it hit: a miss also returns 1 and
// leaves the answer in found. The length excludes the terminator.
bool listed(QX_UF_MATCH_LIST* list, const char* item) {
  uint8_t found = 0;
  EXPECT_EQ(qx_uf_inMatchList(list, reinterpret_cast<const uint8_t*>(item), std::strlen(item), &found), 1);
  return found != 0;
}

// The items of a list as its export writes them (".a, .b, ...").
size_t itemCount(QX_UF_MATCH_LIST* list) {
  // Has to hold the whole exported text, separators included. The ten no-cascading items take 10 *
  // 4 + 9 * 2 = 58 characters.
  char text[1024];
  uint32_t size = sizeof text;
  EXPECT_EQ(qx_uf_getSimpleMatchList(list, text, &size), 1);
  // One more item than commas: ".a, .b, .c" has two commas and gives 3. The empty text needs its
  // own case, since no commas would otherwise count as one item.
  return std::string(text).empty() ? 0 : size_t(std::count(text, text + std::strlen(text), ',')) + 1;
}

// Compares the block with two tables, one for numbers and one for texts, using EXPECT so that one
// run reports every default that is off, by name. A changed default has to be changed here and, if
// it is logged, in DefaultsAreLoggedInOptionOrder.
TEST_F(ContextOptions, AFreshBlockHoldsEveryDefault) {
  ASSERT_EQ(make(), 1);
  const QX_UF_CONTEXT_OPTIONS& b = *block_;
  struct Field {
    const char* name;
    // Wide enough for signed and unsigned 32-bit fields, flags and 64-bit times alike, so one
    // table and one comparison serve them all.
    int64_t value;
    int64_t expected;
  };
  const Field fields[] = {
      {"rating type", b.u32RatingType, 3},
      {"cache size", b.u32CacheSize, 0x400000},
      {"transmit time-out", b.i32TransmitTimeout, 5},
      {"connect time-out", b.i32ConnectTimeout, 5},
      {"rating protocol", b.u32RatingProtocol, 1},
      {"DNS time-out", b.u32DnsTimeout, 3},
      {"shared cache", b.bSharedCache, 0},
      {"socket family", b.u32SocketFamily, 3},
      {"online switch", b.bOnlineSwitch, 0},
      {"resolver flag", b.u8ResolverFlag, 0},
      {"keep-alive", b.bKeepAlive, 0},
      {"extension exclusion", b.bExtensionExclusion, 1},
      {"local-cloud TTL", b.u32LocalCloudTTL, 300},
      {"retry", b.bRetry, 1},
      {"URL normalization", b.u32UrlNormalization, 3},
      {"lookup cache first", b.bLookupCacheFirst, 0},
      {"click port", b.clickUrlInfo.u16Port, 443},
      {"unpack query URL", b.bUnpackQueryUrl, 0},
      {"background process", b.bBackgroundProcess, 0},
      {"queue maximum", b.u32MaxQueueSize, 0},
      {"TCP keep-alive", b.tcpKeepAlive.u8Enabled, 0},
      {"keep idle", b.tcpKeepAlive.i32KeepIdle, 0},
      {"keep interval", b.tcpKeepAlive.i32KeepIntvl, 0},
      {"keep count", b.tcpKeepAlive.i32KeepCnt, 0},
      {"no-cache map flag", b.bNoCacheCascadeMap, 0},
      {"noteworthy category", b.bNoteworthyCategory, 0},
      {"T protocol", b.bTProtocol, 1},
      {"T retry time", b.i64TProtocolRetryTime, 0},
      {"heart beat next", b.i64HeartBeatNext, 0},
      {"heart beat period", b.i64HeartBeatPeriod, 300},
      {"exclusion list version", b.u32ExclusionListVersion, 0},
      {"connection version", b.u32ConnectionVersion, 0},
      {"backup cache version", b.u32BackupCacheVersion, 0},
      {"proxy type", b.proxy.u32Type, 0},
      {"pattern number", b.localPatternVersion.ui32Number, 0},
  };
  for (const Field& field : fields) EXPECT_EQ(field.value, field.expected) << field.name;
  struct Text {
    const char* name;
    // A std::string rather than a pointer, so that EXPECT_EQ compares the characters and not the
    // addresses of the block's buffers.
    std::string value;
    std::string expected;
  };
  const Text texts[] = {
      {"rating server host", b.ratingServer.szHost, ""},
      {"rating server port", b.ratingServer.szPort, "80"},
      {"rating server prefix", b.ratingServer.szApiPrefix, ""},
      {"rating server HTTP host", b.ratingServer.szHttpHost, ""},
      {"proxy host", b.proxy.host.szHost, ""},
      {"proxy port", b.proxy.host.szPort, "80"},
      {"proxy user", b.proxy.szUser, ""},
      {"proxy password", b.proxy.szPassword, ""},
      {"backup host", b.backupServer.szHost, ""},
      {"backup port", b.backupServer.szPort, "80"},
      {"backup prefix", b.backupServer.szApiPrefix, ""},
      {"KPX zone", b.szKpxZone, QXUF_FMTKEY_URL_DEFAULT_KPX_ZONE},
      {"DNS server", b.szDnsServer, ""},
      {"KVELP label", b.szKvelpLabel, "T"},
      {"extra header", b.szExtraHeader, ""},
      {"extra header line", b.szExtraHeaderLine, ""},
      {"identifier 1", b.szIdentifier1, "identifier-one"},
      {"identifier 2", b.szIdentifier2, "id-two"},
      {"JVQ GUID", b.szJvqGuid, ""},
      {"JVQ PGUID", b.szJvqPGuid, ""},
      {"click host", b.clickUrlInfo.szHost, ""},
      {"click API key", b.clickUrlInfo.szApiKey, ""},
      {"click secret", b.clickUrlInfo.szSecretKey, ""},
      {"pattern version", b.localPatternVersion.szVersion, "0.000.00000"},
  };
  for (const Text& text : texts) EXPECT_EQ(text.value, text.expected) << text.name;
  const uint8_t noMap[QX_UF_CATEGORY_MAP_SIZE] = {};
  EXPECT_EQ(std::memcmp(b.au8NoCacheCascadeMap, noMap, sizeof noMap), 0);
  // What later options and loads fill is still empty.
  EXPECT_EQ(b.pForwardQueue, nullptr);
  EXPECT_EQ(b.pForwardCache, nullptr);
  EXPECT_EQ(b.pTLSContainer, nullptr);
  EXPECT_EQ(b.pPtnHandle, nullptr);
  EXPECT_EQ(b.pMarzelHandle, nullptr);
  EXPECT_EQ(b.pNewDomainHandle, nullptr);
  EXPECT_EQ(b.pCache, nullptr);
  EXPECT_EQ(b.pszClickSecretKey, nullptr);
  // The machinery the block owns.
  EXPECT_NE(b.pResolver, nullptr);
  EXPECT_NE(b.heartBeatLock, nullptr);
  EXPECT_NE(b.exclusionLock, nullptr);
  EXPECT_NE(b.containerOptionLock, nullptr);
  EXPECT_NE(b.pSmartProxy, nullptr);
  EXPECT_NE(b.pFailoverStatus, nullptr);
  EXPECT_NE(b.pNoCascadeList->lock, nullptr) << "the no-cascading list has its own lock";
  EXPECT_EQ(b.pExclusionList->lock, nullptr) << "the exclusion list is guarded by the block's lock";
}

// Each list is checked both ways: the lookups find a missing item, and the count finds an extra
// one. The counts 10 and 20 are the sizes of the two tables and change with them.
TEST_F(ContextOptions, TheFileExtensionListsHoldTheirItems) {
  ASSERT_EQ(make(), 1);
  const char* const noCascade[] = {"exe", "sys", "dll", "scr", "ocx", "com", "zip", "apk", "ipa", "jar"};
  for (const char* item : noCascade) EXPECT_TRUE(listed(block_->pNoCascadeList, item)) << item;
  EXPECT_EQ(itemCount(block_->pNoCascadeList), 10u);
  EXPECT_FALSE(listed(block_->pNoCascadeList, ".exe")) << "dots are taken off the items";
  // Lookups ignore case: the item is held as "exe" and is found as "EXE".
  EXPECT_TRUE(listed(block_->pNoCascadeList, "EXE"));
  const char* const excluded[] = {"jpg", "jpeg", "gif", "bmp", "png", "mpg", "mpeg", "mp3", "wav", "wave",
                                  "avi", "asf", "asx", "mov", "mp4", "mid", "midi", "ram", "class", "crl"};
  for (const char* item : excluded) EXPECT_TRUE(listed(block_->pExclusionList, item)) << item;
  EXPECT_EQ(itemCount(block_->pExclusionList), 20u);
  // The two lists are separate; "exe" is an item of the no-cascading list only.
  EXPECT_FALSE(listed(block_->pExclusionList, "exe"));
}

// The two cipher modules are keyed from the settings: OpenSSL's AES-CBC and
// DES-ECB under those keys say what comes out.
TEST_F(ContextOptions, CipherModulesAreKeyedFromTheSettings) {
  ASSERT_EQ(make(), 1);
  // Exactly one AES block, so padding plays no part in the first comparison. The DES check below
  // reuses the first five bytes, "heart".
  const uint8_t plain[16] = {'h', 'e', 'a', 'r', 't', ' ', 'b', 'e', 'a', 't', '!', '?', 1, 2, 3, 4};
  uint8_t out[16];
  uint32_t written = 0;
  ASSERT_GE(VKT_Cipher_crypt(block_->pTCipher, plain, 16, out, sizeof out, &written, 1), 0);
  AES_KEY aes;
  AES_set_encrypt_key(QXUF_FMTKEY_URL_T_PROTOCOL_AES_KEY, 128, &aes);
  uint8_t iv[16];
  // AES_cbc_encrypt writes the next chaining value back into the vector it is given, so it gets a
  // copy and the setting stays untouched.
  std::memcpy(iv, QXUF_FMTKEY_URL_T_PROTOCOL_AES_IV, 16);
  uint8_t oracle[16];
  AES_cbc_encrypt(plain, oracle, 16, &aes, iv, AES_ENCRYPT);
  EXPECT_EQ(std::memcmp(out, oracle, 16), 0);
  ASSERT_GE(VKT_Cipher_crypt(block_->pKvelpCipher, plain, 5, out, sizeof out, &written, 1), 0);
  // Five bytes in, eight out: the input is filled up to a whole DES block.
  EXPECT_EQ(written, 8u);
  DES_cblock key;
  std::memcpy(key, QXUF_FMTKEY_URL_KVELP_DEFAULT_KEY, sizeof key);
  DES_key_schedule schedule;
  DES_set_key_unchecked(&key, &schedule);
  // The fill is spaces, not zeros or a count byte: "heart" becomes "heart" and three spaces. A
  // different fill would change the whole encrypted block.
  uint8_t padded[8] = {'h', 'e', 'a', 'r', 't', ' ', ' ', ' '};
  DES_ecb_encrypt(reinterpret_cast<const_DES_cblock*>(padded), reinterpret_cast<DES_cblock*>(oracle), &schedule,
                  DES_ENCRYPT);
  // The DES call overwrote only the first eight bytes of oracle; the rest still holds AES output,
  // so the comparison stops at 8.
  EXPECT_EQ(std::memcmp(out, oracle, 8), 0);
}

// The resolver is asked for its own time-out, which shows that the making handed the default of 3
// on to it and did not just store it in u32DnsTimeout. The second half makes a block under the
// init type without network.
TEST_F(ContextOptions, ResolverWithItsTimeOutUnlessWithoutNetwork) {
  ASSERT_EQ(make(), 1);
  int32_t timeout = 0;
  uint32_t size = sizeof timeout;
  ASSERT_EQ(qx_uf_getResOption(block_->pResolver, QX_UF_RES_OPTION_NS_TIMEOUT, &timeout, &size), 1);
  EXPECT_EQ(timeout, 3);
  ASSERT_EQ(qx_uf_uninitContextOptions(&block_), 1);
  EXPECT_EQ(block_, nullptr);
  ASSERT_EQ(qx_uf_initEngineOptions(1, QX_UF_INIT_NONETWORK), 1);
  ASSERT_EQ(make(), 1);
  // The making still succeeds without a resolver, so code that uses pResolver has to expect null.
  EXPECT_EQ(block_->pResolver, nullptr);
}

// Every default is logged at the debug level in option order.
TEST_F(ContextOptions, DefaultsAreLoggedInOptionOrder) {
  LogCapture log;
  ASSERT_EQ(make(), 1);
  // The exact sequence of lines. IDs 11 and 30 to 34 have none, and option 5 is reported only as
  // expired. ID 15 shows the items with their dots, although the list stores them without.
  const std::vector<std::string> expected = {
      "Option ID(1) Default RS Empty",
      "Option ID(2) Default Proxy Empty",
      "Option ID(3) Default rating type 0x00000003",
      "Option ID(4) Default cache size 4194304 bytes",
      "Option ID(5) Expired",
      "Option ID(6) Default transition timeout 5 sec",
      "Option ID(7) Default backup RS ':80' and API prefix ''",
      "Option ID(8) Default connection timeout 5 sec",
      "Option ID(9) Default rating protocol 0x00000001",
      std::string("Option ID(10) Default KPX Zone '") + QXUF_FMTKEY_URL_DEFAULT_KPX_ZONE + "'",
      "Option ID(12) Default DNS server Empty",
      "Option ID(13) Default DNS timeout 3 sec",
      "Option ID(14) Default Cache Shared flag OFF",
      "Option ID(15) Default non-cascading file extension list "
      "'.exe, .sys, .dll, .scr, .ocx, .com, .zip, .apk, .ipa, .jar'",
      "Option ID(16) Default KVELP key",
      "Option ID(17) Default socket family 3",
      "Option ID(18) Default extra header ''",
      "Option ID(19) Default local database online switch flag OFF",
      "Option ID(20) Default DNS resolver flag 0",
      "Option ID(21) Default keep-alive flag OFF",
      "Option ID(22) Default file extension exclusion list flag ON",
      "Option ID(23) Default response cache TTL for local cloud 300 sec",
      "Option ID(24) Default retry Flag ON",
      "Option ID(25) Default JVQ Guid ''",
      "Option ID(26) Default Normalization Flag 3",
      "Option ID(27) Default lookup-cache-first Flag OFF",
      "Option ID(28) Default CLICK_URL_INFO Empty",
      "Option ID(29) Default unpack query URL Flag OFF",
      "Option ID(35) Default JVQ PGuid ''",
      "Option ID(36) Default Background Process Flag OFF",
      "Option ID(37) Default TCP keep-alive Enabled = 0, KeepIdle = 0, KeepIntvl = 0, KeepCnt = 0",
      "Option ID(38) Default lookup-NO_CACHE_CAS_CATEGORY_MAP Flag OFF",
      "Option ID(39) Default disable noteworthy category",
  };
  std::vector<std::string> seen;
  for (const CapturedLine& line : log.lines()) {
    // Matches only at the start of the line, so that other lines, such as the one about the
    // working folder, stay out of the comparison.
    if (line.text.rfind("Option ID(", 0) == 0) {
      EXPECT_EQ(line.level, QXUF_LOG_DEBUG) << line.text;
      seen.push_back(line.text);
    }
  }
  // Comparing whole vectors also catches a line that is missing, repeated or out of order.
  EXPECT_EQ(seen, expected);
  const std::string folder = dir_.path().string() + "/";
  // Matched in two pieces because what stands between the parentheses is not fixed by the test.
  EXPECT_TRUE(log.contains("Working folder for context(") && log.contains(") is '" + folder + "'"));
}

TEST_F(ContextOptions, ArgumentsAndTheEngineState) {
  LogCapture log;
  EXPECT_EQ(qx_uf_initContextOptions(nullptr, folder_.c_str(), "a", "b"), -1);
  EXPECT_TRUE(log.has("phOpt is NULL, please check.", QXUF_LOG_ERROR));
  // A non-null value that points to no block: a refused call must set it to null without first
  // releasing or reading what it points to.
  block_ = reinterpret_cast<QX_UF_CONTEXT_OPTIONS*>(0x1);
  EXPECT_EQ(qx_uf_initContextOptions(&block_, nullptr, "a", "b"), -1);
  EXPECT_EQ(block_, nullptr);
  EXPECT_EQ(qx_uf_initContextOptions(&block_, folder_.c_str(), nullptr, "b"), -1);
  EXPECT_EQ(qx_uf_initContextOptions(&block_, folder_.c_str(), "a", nullptr), -1);
  qx_uf_uninitEngineOptions();
  EXPECT_EQ(make(), -106);
  EXPECT_TRUE(log.has("qx_uf_initEngineOptions should be called at least once before calling "
                      "qx_uf_initContextOptions.",
                      QXUF_LOG_ERROR));
  EXPECT_EQ(block_, nullptr);
  // Releasing nothing counts as success, both for a null address and for a null block. TearDown
  // depends on the second.
  EXPECT_EQ(qx_uf_uninitContextOptions(nullptr), 1);
  EXPECT_EQ(qx_uf_uninitContextOptions(&block_), 1);
}

TEST_F(ContextOptions, WorkingFolderIsItsFullPathWithATrailingSlash) {
  std::filesystem::create_directories(dir_.path() / "a" / "b");
  const std::string root = dir_.path().string();
  // The current folder belongs to the whole process, so it is saved here and put back once the
  // relative cases have run.
  const std::string cwd = std::filesystem::current_path().string();
  ASSERT_EQ(chdir(root.c_str()), 0);
  struct Case {
    std::string folder;
    std::string stored;
  };
  // Paths are cleaned as text and end in exactly one slash. In root/a/../a/b// the ".." removes
  // the first "a" and the double slash shrinks to one, giving root/a/b/; "/" stays as it is rather
  // than becoming "//".
  const Case cases[] = {
      {root, root + "/"},
      {root + "/", root + "/"},
      {root + "/a/../a/b//", root + "/a/b/"},
      {".", root + "/"},
      {"a/b", root + "/a/b/"},
      {"/", "/"},
  };
  for (const Case& test : cases) {
    SCOPED_TRACE(test.folder);
    folder_ = wide(test.folder);
    ASSERT_EQ(make(), 1);
    EXPECT_EQ(narrowFolder(block_), test.stored);
    qx_uf_uninitContextOptions(&block_);
  }
  ASSERT_EQ(chdir(cwd.c_str()), 0);
  // A folder through a link keeps the link's name: nothing is followed.
  std::filesystem::create_directory_symlink(dir_.path() / "a", dir_.path() / "link");
  // Here "b/.." cancels out as text and leaves root/link/; resolving the link first would have
  // given root/a/.
  folder_ = wide(root + "/link/b/..");
  ASSERT_EQ(make(), 1);
  EXPECT_EQ(narrowFolder(block_), root + "/link/");
  // Text outside ASCII goes through UTF-16 and back.
  std::filesystem::create_directory(dir_.path() / "\xC3\xA9t\xC3\xA9");
  folder_ = wide(root) + u"/\u00e9t\u00e9";
  qx_uf_uninitContextOptions(&block_);
  ASSERT_EQ(make(), 1);
  EXPECT_EQ(std::u16string(block_->wszWorkingFolder), folder_ + u"/");
}

TEST_F(ContextOptions, WorkingFolderRefusals) {
  const std::string root = dir_.path().string();
  ASSERT_EQ(make(), 1);
  // A copy of the text, not a pointer to the field, so a refused call that altered the field would
  // show up.
  const std::u16string kept(block_->wszWorkingFolder);
  struct Case {
    const char* name;
    std::u16string folder;
    uint32_t size;  // bytes; 0: the text's with its terminator
    int32_t result;
    std::string log;
  };
  const std::string missing = root + "/missing";
  std::u16string loneSurrogate = wide(root) + u"/x";
  // The first half of a surrogate pair with no second half after it, which has no valid UTF-8
  // form.
  loneSurrogate.back() = 0xD800;
  // "size 0" passes 1, because 0 in this table asks for the computed size. One byte holds no whole
  // two-byte unit, so the text counts as empty.
  const Case cases[] = {
      {"empty", u"", 0, -202, "The Working Folder can't be empty!"},
      {"size 0", wide(root), 1, -202, "The Working Folder can't be empty!"},
      {"missing", wide(missing), 0, -8, "Working folder doesn't exist '" + missing + "/'"},
      {"a file", wide(root + "/file"), 0, -8, "Working folder doesn't exist '" + root + "/file/'"},
      {"lone surrogate", loneSurrogate, 0, -11, "The Working Folder is no valid UTF-16 text"},
      // 4094 bytes take the '/' and are looked for; 4095 have no room for it.
      {"4094 bytes", wide("/" + std::string(4093, 'd')), 0, -8, "Working folder doesn't exist"},
      {"4095 bytes", wide("/" + std::string(4094, 'd')), 0, -11, "Internal buffer size for work folder is too small"},
      {"4096 bytes", wide("/" + std::string(4095, 'd')), 0, -11, "longer than 4095 bytes"},
  };
  std::filesystem::path file = dir_.path() / "file";
  // Has to exist before the loop, so that the "a file" case meets a real file and shows that only
  // a folder is accepted.
  std::ofstream(file) << "x";
  for (const Case& test : cases) {
    SCOPED_TRACE(test.name);
    LogCapture log;
    // The size is in bytes and includes the terminator: a text of 5 units gives (5 + 1) * 2 = 12,
    // and the empty text gives 2.
    const uint32_t size = test.size != 0 ? test.size : uint32_t((test.folder.size() + 1) * sizeof(QX_WCHAR));
    EXPECT_EQ(qx_uf_setWorkingFolder(block_, test.folder.c_str(), size), test.result);
    EXPECT_TRUE(log.contains(test.log));
    EXPECT_EQ(std::u16string(block_->wszWorkingFolder), kept) << "a refused folder leaves the field";
  }
  // The text ends at its size when no terminator comes before.
  const std::u16string longer = wide(root + "/a-not-taken");
  // The size ends right after the root, before "/a-not-taken". No such folder exists, so the call
  // could not succeed if it read on to the terminator.
  ASSERT_EQ(qx_uf_setWorkingFolder(block_, longer.c_str(), uint32_t(root.size() * sizeof(QX_WCHAR))), 1);
  EXPECT_EQ(narrowFolder(block_), root + "/");
  // A block whose folder is refused is not made.
  LogCapture log;
  folder_ = wide(missing);
  qx_uf_uninitContextOptions(&block_);
  // The making reports each refused folder here as -109; the folder's own code, -8, is found only
  // in the log line.
  EXPECT_EQ(make(), -109);
  EXPECT_EQ(block_, nullptr);
  EXPECT_TRUE(log.has("The Working Folder is invalid! ErrorCode=-8", QXUF_LOG_ERROR));
}

TEST_F(ContextOptions, FailoverRetryWaitFromTheEnvironment) {
  const char* name = "QXUFE_DUAL_STACK_FAILOVER_RETRY_WAIT";
  struct Case {
    const char* value;  // null: unset
    uint32_t wait;
  };
  // A negative number or a text that is no number falls back to 600 like an unset variable, but
  // "0" is taken as a real wait of zero.
  const Case cases[] = {{nullptr, 600}, {"90", 90}, {"-5", 600}, {"abc", 600}, {"0", 0}};
  for (const Case& test : cases) {
    SCOPED_TRACE(test.value == nullptr ? "unset" : test.value);
    if (test.value == nullptr) {
      unsetenv(name);
    } else {
      setenv(name, test.value, 1);
    }
    // The variable is read while the block is made, so each case needs a block of its own.
    ASSERT_EQ(make(), 1);
    EXPECT_EQ(block_->pFailoverStatus->u32RetryWait.load(), test.wait);
    qx_uf_uninitContextOptions(&block_);
  }
  // The environment outlasts the test; a value left behind would change the wait of blocks made by
  // later tests.
  unsetenv(name);
}

// Each module step fails in turn, a hundred times over: its message, its
// code, no block, and a block made afterwards is whole.
TEST_F(ContextOptions, AFailedModuleStepLeavesNoBlock) {
  struct Case {
    QX_UF_OPTION_STEP step;
    int32_t moduleCode;
    int32_t result;
    const char* log;
  };
  // moduleCode is what the faulted step reports, result what make() returns. Both cipher steps
  // turn their code into -4 and keep the original only in the message; the other steps pass theirs
  // on unchanged.
  const Case cases[] = {
      {QX_UF_STEP_T_CIPHER, -2, -4, "Create cihper module failed! ErrorCode: -2!"},
      {QX_UF_STEP_KVELP_CIPHER, -3, -4, "Create cihper module failed! ErrorCode: -3!"},
      {QX_UF_STEP_RESOLVER, -3, -3, "Fail to initialize resolver! ErrorCode=-3"},
      {QX_UF_STEP_RESOLVER_TIMEOUT, -202, -202, "Set resolver option for DNS timeout 3 failed! ErrorCode: -202!"},
      {QX_UF_STEP_SMART_PROXY, -604, -604, "Initialize smart proxy handle failed! ErrorCode: -604!"},
      {QX_UF_STEP_FAILOVER_STATUS, -3, -3,
       "Initialize dual-stack failover control status handle failed! ErrorCode: -3!"},
  };
  for (int round = 0; round < 100; ++round) {
    for (const Case& test : cases) {
      SCOPED_TRACE(test.log);
      LogCapture log(QXUF_LOG_ERROR);
      // Lasts until the end of this pass of the loop, so the block made after the inner loop meets
      // no fault.
      StepFault fault(test.step, test.moduleCode);
      ASSERT_EQ(make(), test.result);
      ASSERT_EQ(block_, nullptr);
      ASSERT_TRUE(log.has(test.log, QXUF_LOG_ERROR));
    }
    ASSERT_EQ(make(), 1);
    ASSERT_EQ(qx_uf_uninitContextOptions(&block_), 1);
  }
}

// Every lock the making takes (the no-cascading list's, the resolver's, the
// heart beat's, the exclusion list's, the container option lock, the smart
// proxy's) fails in turn through each kind of call a lock's creation makes:
// a negative code, no block; a hundred rounds of it leak nothing.
TEST_F(ContextOptions, AFailedLockLeavesNoBlock) {
  uint32_t failures = 0;
  for (int round = 0; round < 100; ++round) {
    for (const PLAT_SYNC_CALL call : {PLAT_SYNC_CALL_MUTEX_INIT, PLAT_SYNC_CALL_SEM_INIT, PLAT_SYNC_CALL_COND_INIT}) {
      // Has no upper bound because the number of calls is not known: the first call fails, then
      // the second, until nth passes the last one. With three calls, 1 to 3 fire and 4 does not,
      // so that making succeeds and ends the sweep.
      for (uint32_t nth = 1;; ++nth) {
        SCOPED_TRACE(testing::Message() << "call " << call << ", n " << nth);
        LogCapture log(QXUF_LOG_ERROR);
        int32_t result = 0;
        bool fired = false;
        {
          // Sits in a block of its own so that the fault is gone before the checks and the release
          // run.
          SyncFault fault(call, nth);
          result = make();
          fired = fault.fired();
        }
        if (!fired) {
          ASSERT_EQ(result, 1);
          qx_uf_uninitContextOptions(&block_);
          break;
        }
        // Counted in the first round only, so the total is the number of failing calls in one
        // sweep and not a hundred times that.
        if (round == 0) ++failures;
        ASSERT_LT(result, 0);
        ASSERT_EQ(block_, nullptr);
        ASSERT_GT(log.count(), 0u) << "a failure is logged";
      }
    }
  }
  // Four locks of the block, the no-cascading list's and the smart proxy's
  // at the least.
  EXPECT_GE(failures, 6u);
}

// The block's own locks, each named by its message when it cannot be made.
TEST_F(ContextOptions, BlockLocksFailWithTheirMessages) {
  // Listed in the order in which the making creates the locks; the final comparison depends on it.
  const char* const messages[] = {
      "Fail to allocate lock for heart beat",
      "Fail to allocate lock for file extension exclusion",
      "Fail to allocate lock for setting change on container option",
  };
  std::vector<std::string> seen;
  for (uint32_t nth = 1;; ++nth) {
    LogCapture log(QXUF_LOG_ERROR);
    int32_t result = 0;
    bool fired = false;
    {
      SyncFault fault(PLAT_SYNC_CALL_MUTEX_INIT, nth);
      result = make();
      fired = fault.fired();
    }
    // The sweep is past the last mutex and this making ran without a fault; TearDown releases its
    // block.
    if (!fired) break;
    for (const char* message : messages) {
      // Other locks fail in this sweep too; their messages match none of these three, and their
      // codes are not checked here.
      if (log.has(message, QXUF_LOG_ERROR)) {
        EXPECT_EQ(result, -15) << message;
        seen.push_back(message);
      }
    }
  }
  // Each message has to appear exactly once and in creation order, so a lock that is skipped,
  // moved or reported twice fails the test.
  EXPECT_EQ(seen, std::vector<std::string>(std::begin(messages), std::end(messages)));
}

}  // namespace
