// The Marzel store handle: creation settings, opening and closing a real
// store, the special keys as an independent LevelDB reader sees them, and
// every code the handle gives for a real LevelDB failure.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "marzeldb/qxuf_marzel_handle.h"
#include "support/leveldb_fixture.h"
#include "support/test_util.h"

namespace {

namespace fs = std::filesystem;
using qxuf_test::LevelDBFixture;
using qxuf_test::LogCapture;
using qxuf_test::TempDir;

// Drives one handle through creation, opening, reading and writing the special keys, closing and
// destroying, with real LevelDB stores in a temporary folder. Most tests open through the
// fixture's handle and then compare three things: the returned code, the captured log text and the
// handle's own fields. What lies in the store is written or read by a separate LevelDB opener,
// which needs the handle closed first, since LevelDB lets one opener at a time hold a folder.
// Failures come from damaged files, a missing lock or, where LevelDB gives none, from a hook that
// answers in the store's place.
std::u16string wide(const std::string& ascii) { return std::u16string(ascii.begin(), ascii.end()); }

class MarzelHandle : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_EQ(qx_uf_initMarzelDBHandle(&hDB_, 0, 0, 1), QX_UF_OK); }
  void TearDown() override {
    // A test may have freed the handle itself, which sets the pointer to null; then nothing is
    // left to close or free.
    if (hDB_ != nullptr) {
      if (qx_uf_isMarzelDBOpen(hDB_)) {
        EXPECT_EQ(qx_uf_closeMarzelDB(hDB_), QX_UF_OK);
      }
      EXPECT_EQ(qx_uf_uninitMarzelDBHandle(&hDB_), QX_UF_OK);
    }
  }

  int32_t open(const std::string& path) { return qx_uf_openMarzelDB(hDB_, wide(path).c_str()); }
  int32_t open() { return open(path_); }

  // Writes special keys straight through LevelDB, as another writer would.
  void writeKeys(const std::vector<std::pair<std::string, std::string>>& keys) {
    // The fixture's own LevelDB takes the folder's lock, so the handle must be closed before this
    // call. The store is released when the fixture goes out of scope, and the handle can open it
    // straight afterwards.
    LevelDBFixture fixture(path_);
    ASSERT_TRUE(fixture.ok()) << fixture.error();
    for (const auto& [key, value] : keys) ASSERT_TRUE(fixture.put(key, value));
  }

  // Reads a key back straight through LevelDB (the handle closed first).
  std::optional<std::string> readKey(const std::string& key) {
    LevelDBFixture fixture(path_);
    EXPECT_TRUE(fixture.ok()) << fixture.error();
    // An absent key comes back as an empty optional, which differs from a key stored with an empty
    // value.
    return fixture.get(key);
  }

  // Compares the four fields that mirror the store's special keys. They can be read whether the
  // handle is open or closed, so the tests also use this to show that a failed call changed
  // nothing.
  void expectSettings(uint32_t version, int32_t type, uint8_t known, uint8_t unknown) {
    EXPECT_EQ(hDB_->ui32Version.load(), version);
    EXPECT_EQ(hDB_->i32Type.load(), type);
    EXPECT_EQ(hDB_->bLookupWithIPWhenKnown.load(), known);
    EXPECT_EQ(hDB_->bLookupWithIPWhenUnknown.load(), unknown);
  }

  // Declared before `path_`, which is built from it. The folder itself is not created here; the
  // first open does that.
  TempDir dir_;
  std::string path_ = dir_.pathOf("marzel");
  MarzelDBHandle* hDB_ = nullptr;
};

TEST_F(MarzelHandle, CreationSettings) {
  struct Case {
    uint32_t writeBuffer, cache;
    uint8_t checksum;
    int32_t result;
    uint64_t writeBufferKB, cacheKB;
    // The last two members have defaults, so only the rows about the kind of handle need to spell
    // them out.
    QX_UF_MARZEL_KIND kind = QX_UF_MARZEL_URL;
    int32_t ownType = 1;
  };
  // Zero asks for the defaults, 4096 KB for the write buffer and 8192 KB for the cache. Other
  // sizes are kept as given from 1 up to 0x3FFFFF, and 0x400000 is the first one refused, for
  // either size. The read-checksum flag is stored as it comes, 2 included. A kind of 2 is refused
  // although its sizes are valid.
  const std::vector<Case> cases = {
      {0, 0, 0, QX_UF_OK, 4096, 8192},
      {1, 1, 1, QX_UF_OK, 1, 1},
      {0x3FFFFF, 0x3FFFFF, 2, QX_UF_OK, 0x3FFFFF, 0x3FFFFF},
      {0x400000, 0, 0, QX_UF_ERR_PARAM, 0, 0},
      {0, 0x400000, 0, QX_UF_ERR_PARAM, 0, 0},
      {0xFFFFFFFF, 0xFFFFFFFF, 0, QX_UF_ERR_PARAM, 0, 0},
      {0, 0, 0, QX_UF_OK, 4096, 8192, QX_UF_MARZEL_NEW_DOMAIN, 2},
      {0, 0, 0, QX_UF_ERR_PARAM, 0, 0, static_cast<QX_UF_MARZEL_KIND>(2)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.writeBuffer);
    SCOPED_TRACE(c.cache);
    SCOPED_TRACE(int(c.kind));
    // A marker that is never followed as a pointer. A call that cleared or replaced it before
    // refusing would be noticed.
    MarzelDBHandle* handle = reinterpret_cast<MarzelDBHandle*>(1);
    ASSERT_EQ(qx_uf_initMarzelDBHandle(&handle, c.writeBuffer, c.cache, c.checksum, c.kind), c.result);
    if (c.result != QX_UF_OK) {
      EXPECT_EQ(handle, reinterpret_cast<MarzelDBHandle*>(1));  // refused before anything is touched
      continue;
    }
    ASSERT_NE(handle, nullptr);
    EXPECT_EQ(handle->ui64WriteBufferKB, c.writeBufferKB);
    EXPECT_EQ(handle->ui64CacheKB, c.cacheKB);
    EXPECT_EQ(handle->ui8ReadChecksum, c.checksum);
    EXPECT_EQ(handle->pDB.load(), nullptr);
    EXPECT_FALSE(qx_uf_isMarzelDBOpen(handle));
    EXPECT_NE(handle->lock, nullptr);
    EXPECT_NE(handle->writerLock, nullptr);
    EXPECT_EQ(handle->kind, c.kind);
    EXPECT_EQ(qx_uf_marzelOwnType(handle), c.ownType);
    EXPECT_EQ(handle->ui32Version.load(), 0u);
    EXPECT_EQ(handle->i32Type.load(), 0);
    EXPECT_EQ(handle->bLookupWithIPWhenKnown.load(), 0);
    // The two lookup settings start out different: off for known and on for unknown. Later tests
    // rely on this pair whenever a store says nothing about them.
    EXPECT_EQ(handle->bLookupWithIPWhenUnknown.load(), 1);
    EXPECT_EQ(qx_uf_uninitMarzelDBHandle(&handle), QX_UF_OK);
    EXPECT_EQ(handle, nullptr);
  }
}

TEST_F(MarzelHandle, CreationMessages) {
  LogCapture log;
  MarzelDBHandle* handle = nullptr;
  // 0x400000 is 4194304, one above the limit of 4194303 that the message names in both decimal and
  // hex.
  EXPECT_EQ(qx_uf_initMarzelDBHandle(&handle, 0x400000, 0, 0), QX_UF_ERR_PARAM);
  EXPECT_TRUE(log.has("Write buffer size(4194304) limit exceeds.  (max: 4194303) (0x003FFFFF).", QXUF_LOG_FATAL));
  EXPECT_EQ(qx_uf_initMarzelDBHandle(&handle, 0, 0x400000, 0), QX_UF_ERR_PARAM);
  EXPECT_TRUE(log.has("Cache size(4194304) limit exceeds.  (max: 4194303) (0x003FFFFF).", QXUF_LOG_FATAL));
  EXPECT_EQ(qx_uf_initMarzelDBHandle(nullptr, 0, 0, 0), QX_UF_ERR_PARAM);
  EXPECT_TRUE(log.has("The parameter 'phDB' should not be NULL, please check", QXUF_LOG_FATAL));
  EXPECT_EQ(qx_uf_initMarzelDBHandle(&handle, 0, 0, 0, static_cast<QX_UF_MARZEL_KIND>(7)), QX_UF_ERR_PARAM);
  EXPECT_TRUE(log.has("Invalid marzel DB handle kind 7", QXUF_LOG_FATAL));
  // The message shows the sizes in effect, not the arguments: the 0 appears as 4096 KB while the
  // 16 stays 16.
  ASSERT_EQ(qx_uf_initMarzelDBHandle(&handle, 0, 16, 1), QX_UF_OK);
  EXPECT_TRUE(log.has("Initial marzel pattern object with parameters: (WriteBuffer: 4096 KB) (CacheSize: 16 KB) "
                      "(ReadChecksum: On)(LookupWithIPWhenKnown: False) (LookupWithIPWhenUnknown: True)",
                      QXUF_LOG_DEBUG));
  log.clear();
  EXPECT_EQ(qx_uf_uninitMarzelDBHandle(&handle), QX_UF_OK);
  // The first call set the pointer to null, so the second complains about '*phDB'. Passing no
  // pointer at all is told apart and names 'phDB'.
  EXPECT_EQ(qx_uf_uninitMarzelDBHandle(&handle), QX_UF_ERR_PARAM);
  EXPECT_TRUE(log.has("The parameter '*phDB' should not be NULL, please check", QXUF_LOG_FATAL));
  EXPECT_EQ(qx_uf_uninitMarzelDBHandle(nullptr), QX_UF_ERR_PARAM);
  EXPECT_TRUE(log.has("The parameter 'phDB' should not be NULL, please check", QXUF_LOG_FATAL));
}

TEST_F(MarzelHandle, NewFolderOpensAsAnEmptyStore) {
  LogCapture log;
  ASSERT_EQ(open(), QX_UF_OK);
  EXPECT_TRUE(qx_uf_isMarzelDBOpen(hDB_));
  // A store without a version counts as version 0, and version 0 means empty, which gives type -1
  // instead of the 0 a new handle has.
  expectSettings(0, -1, 0, 1);
  EXPECT_TRUE(log.has("Get version from marzel DB: 0", QXUF_LOG_DEBUG));
  EXPECT_TRUE(log.has("It's an empty db, the type is -1", QXUF_LOG_INFO));
  EXPECT_TRUE(log.has("Can't find bLookupWithIPWhenKnown from levelDB", QXUF_LOG_INFO));
  EXPECT_TRUE(log.has("Can't find bLookupWithIPWhenUnknown from levelDB", QXUF_LOG_INFO));
  EXPECT_TRUE(log.has("Get config from marzel DB: bLookupWithIPWhenKnown=no bLookupWithIPWhenUnknown=yes",
                      QXUF_LOG_DEBUG));
  struct stat info {};
  ASSERT_EQ(stat(path_.c_str(), &info), 0);
  // The mask keeps the permission bits together with the set-id and sticky bits, so the folder
  // must be open to its owner alone and carry none of the special ones.
  EXPECT_EQ(info.st_mode & 07777, 0700u);
}

TEST_F(MarzelHandle, OpenReadsTheSpecialKeys) {
  // Version 123 and no type key: type 0. A type of 2 when present.
  writeKeys({{"MarzelDB.PtnVer", std::string("00000123", 9)}});
  LogCapture log;
  ASSERT_EQ(open(), QX_UF_OK);
  // A version is present but no type, so the store is not empty and its type is taken as 0. The
  // lookup settings keep their defaults.
  expectSettings(123, 0, 0, 1);
  EXPECT_TRUE(log.has("Can't find type from levelDB, it should be a marzel db", QXUF_LOG_INFO));
  EXPECT_TRUE(log.has("Get type from marzel DB: 0", QXUF_LOG_DEBUG));
  ASSERT_EQ(qx_uf_closeMarzelDB(hDB_), QX_UF_OK);

  // Adds to the existing store, so the version written earlier is still 123 at the second open. A
  // length of 2 stores the digit and its zero byte.
  writeKeys({{"MarzelDB.PtnType", std::string("2", 2)},
             {"MarzelDB.ConfigLookupKnown", std::string("1", 2)},
             {"MarzelDB.ConfigLookupUnknown", std::string("0", 2)}});
  ASSERT_EQ(open(), QX_UF_OK);
  expectSettings(123, 2, 1, 0);
}

TEST_F(MarzelHandle, StoredTextsAsRead) {
  // Values written by others may lack the zero byte or hold anything at all.
  struct Case {
    std::string version, type, known;
    uint32_t expectVersion;
    int32_t expectType;
    uint8_t expectKnown;
  };
  // Numbers are read from the front up to the first byte that does not fit: " 12x" gives 12, and
  // "5", a zero byte and "9" give 5. A version without digits gives 0, which makes the store empty
  // and its type -1 whatever the type key holds. A lookup setting is on only when it reads as 1,
  // so "2" leaves it off.
  const std::vector<Case> cases = {
      {std::string("00000007", 9), std::string("1", 2), std::string("1", 2), 7, 1, 1},
      {"42", "2", "1", 42, 2, 1},                  // no zero byte
      {"", "", "", 0, -1, 0},                      // empty values count as absent
      {"99999999", "0", "0", 99999999, 0, 0},
      {" 12x", "-3", "2", 12, -3, 0},              // leading space, trailing junk, other numbers
      {"abc", "x", "yes", 0, -1, 0},               // no digits: version 0 (empty), so no type
      {"00000005", "1", std::string(40, '1'), 5, 1, 0},  // long values read from their first bytes
      {std::string("5\0" "9", 3), "1", std::string("1\0" "0", 3), 5, 1, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.version + "/" + c.type + "/" + c.known);
    // Each round overwrites the same three keys, so nothing of the round before shows through. The
    // setting for unknown is never written and stays at its default of 1.
    writeKeys({{"MarzelDB.PtnVer", c.version}, {"MarzelDB.PtnType", c.type},
               {"MarzelDB.ConfigLookupKnown", c.known}});
    ASSERT_EQ(open(), QX_UF_OK);
    expectSettings(c.expectVersion, c.expectType, c.expectKnown, 1);
    // Closing is needed before the next round, whose writeKeys opens the folder by itself.
    ASSERT_EQ(qx_uf_closeMarzelDB(hDB_), QX_UF_OK);
  }
}

TEST_F(MarzelHandle, WritersStoreTextWithItsZeroByte) {
  ASSERT_EQ(open(), QX_UF_OK);
  LogCapture log;
  // The writer pads the number to eight digits, so 7 is stored as '00000007'. It updates the
  // handle's field as well, which expectSettings checks below.
  ASSERT_EQ(_updateVersionToMarzelDB(hDB_, 7), QX_UF_OK);
  EXPECT_TRUE(log.has("Update version to marzel DB: '00000007' (7)", QXUF_LOG_DEBUG));
  ASSERT_EQ(_updateTypeToMarzelDB(hDB_, 2), QX_UF_OK);
  EXPECT_TRUE(log.has("Update type to marzel DB: '2' (2)", QXUF_LOG_DEBUG));
  // The config writer takes no values of its own: it stores what the handle's two fields hold, so
  // they must be set before the call.
  hDB_->bLookupWithIPWhenKnown = 1;
  hDB_->bLookupWithIPWhenUnknown = 0;
  ASSERT_EQ(_updateConfigToMarzelDB(hDB_), QX_UF_OK);
  EXPECT_TRUE(log.has("Update config to marzel DB: bLookupWithIPWhenKnown=yes bLookupWithIPWhenUnknown=no",
                      QXUF_LOG_DEBUG));
  expectSettings(7, 2, 1, 0);
  ASSERT_EQ(qx_uf_closeMarzelDB(hDB_), QX_UF_OK);
  // A closed handle keeps type and settings, with version 0.
  expectSettings(0, 2, 1, 0);

  // Read by a separate opener, which shows the exact bytes: eight digits and a zero byte make 9,
  // one digit and a zero byte make 2.
  EXPECT_EQ(readKey("MarzelDB.PtnVer"), std::string("00000007", 9));
  EXPECT_EQ(readKey("MarzelDB.PtnType"), std::string("2", 2));
  EXPECT_EQ(readKey("MarzelDB.ConfigLookupKnown"), std::string("1", 2));
  EXPECT_EQ(readKey("MarzelDB.ConfigLookupUnknown"), std::string("0", 2));

  // Reopened, the handle reads back what it wrote.
  hDB_->i32Type = 0;
  // The fields are turned to other values on purpose. The closed handle still held what it wrote,
  // so without this the check after opening would pass even if nothing were read back.
  hDB_->bLookupWithIPWhenKnown = 0;
  hDB_->bLookupWithIPWhenUnknown = 1;
  ASSERT_EQ(open(), QX_UF_OK);
  expectSettings(7, 2, 1, 0);
}

TEST_F(MarzelHandle, WriterEdgeCases) {
  ASSERT_EQ(open(), QX_UF_OK);
  // The largest version whose text has eight digits. It is also the value that must still be in
  // the store after the refused write below.
  ASSERT_EQ(_updateVersionToMarzelDB(hDB_, 99999999), QX_UF_OK);
  LogCapture log;
  // Type -1 is none: neither the store nor the handle changes.
  ASSERT_EQ(_updateTypeToMarzelDB(hDB_, 1), QX_UF_OK);
  EXPECT_EQ(_updateTypeToMarzelDB(hDB_, -1), QX_UF_OK);
  EXPECT_TRUE(log.has("The type(-1) is none, don't write it into db", QXUF_LOG_DEBUG));
  EXPECT_EQ(hDB_->i32Type.load(), 1);
  // A version of nine digits does not fit its text; the handle takes it all the same.
  EXPECT_EQ(_updateVersionToMarzelDB(hDB_, 100000000), QX_UF_ERR_MARZEL_KEY_NOT_WRITTEN);
  EXPECT_TRUE(log.has("Fail to parse version to string", QXUF_LOG_ERROR));
  // The field and the store now differ: the handle says 100000000 while the key keeps 99999999, as
  // the read after closing confirms.
  EXPECT_EQ(hDB_->ui32Version.load(), 100000000u);
  // A type whose text needs more than 10 bytes.
  EXPECT_EQ(_updateTypeToMarzelDB(hDB_, -2000000000), QX_UF_ERR_MARZEL_KEY_NOT_WRITTEN);
  EXPECT_TRUE(log.has("Fail to parse type to string", QXUF_LOG_ERROR));
  ASSERT_EQ(qx_uf_closeMarzelDB(hDB_), QX_UF_OK);
  // Both failed writes left the last good values in place.
  EXPECT_EQ(readKey("MarzelDB.PtnVer"), std::string("99999999", 9));
  EXPECT_EQ(readKey("MarzelDB.PtnType"), std::string("1", 2));

  // Writers on a closed handle: the store's message, then the writer's.
  struct Case {
    // The call is kept as a function and run inside the loop, after the log is cleared, so each
    // message can only come from its own case.
    std::function<int32_t()> write;
    const char* message;
  };
  const std::vector<Case> cases = {
      {[&] { return _updateVersionToMarzelDB(hDB_, 5); }, "Fail to update version"},
      {[&] { return _updateTypeToMarzelDB(hDB_, 1); }, "Fail to update type"},
      {[&] { return _updateConfigToMarzelDB(hDB_); }, "Fail to update config LOOKUP_KNOWN"},
  };
  for (const Case& c : cases) {
    log.clear();
    EXPECT_EQ(c.write(), QX_UF_ERR_MARZEL_KEY_NOT_WRITTEN) << c.message;
    // Each failure leaves two messages, the store's general one and then one that names the key.
    // The config writer stops at its first key, so only LOOKUP_KNOWN is named.
    EXPECT_TRUE(log.has("Set pattern value with an uninit database", QXUF_LOG_ERROR));
    EXPECT_TRUE(log.has(c.message, QXUF_LOG_ERROR));
  }
  EXPECT_EQ(hDB_->ui32Version.load(), 5u);  // set before the write is tried
}

TEST_F(MarzelHandle, VersionQuery) {
  char text[QX_UF_MARZEL_VERSION_TEXT_SIZE];
  // Starts at 1 so that the 0 checked below must have been written by the call.
  uint32_t version = 1;
  LogCapture log;
  ASSERT_EQ(qx_uf_getMarzelDBVersion(hDB_, &version, text), QX_UF_OK);
  EXPECT_EQ(version, 0u);
  EXPECT_STREQ(text, "00000000");
  // Eight digits are a minimum width and not a limit: the largest 32-bit value needs ten, plus the
  // zero byte, so the text buffer must hold at least 11 characters.
  hDB_->ui32Version = 4294967295u;
  ASSERT_EQ(qx_uf_getMarzelDBVersion(hDB_, &version, text), QX_UF_OK);
  EXPECT_EQ(version, 4294967295u);
  EXPECT_STREQ(text, "4294967295");
  EXPECT_TRUE(log.has("Get marzel DB version: 4294967295 (4294967295)", QXUF_LOG_DEBUG));
  // Each of the three pointers is refused when null, and the message names the one at fault.
  EXPECT_EQ(qx_uf_getMarzelDBVersion(nullptr, &version, text), QX_UF_ERR_PARAM);
  EXPECT_EQ(qx_uf_getMarzelDBVersion(hDB_, nullptr, text), QX_UF_ERR_PARAM);
  EXPECT_EQ(qx_uf_getMarzelDBVersion(hDB_, &version, nullptr), QX_UF_ERR_PARAM);
  EXPECT_TRUE(log.has("The parameter 'hDB' should not be NULL, please check", QXUF_LOG_FATAL));
  EXPECT_TRUE(log.has("The parameter 'pui32DBVer' should not be NULL, please check", QXUF_LOG_FATAL));
  EXPECT_TRUE(log.has("The parameter 'pszDBVerStr' should not be NULL, please check", QXUF_LOG_FATAL));
}

TEST_F(MarzelHandle, OpenAndCloseStates) {
  LogCapture log;
  // Closing a handle that was never opened is refused and leaves the fields as creation set them,
  // with type 0 and not the -1 of an empty store.
  EXPECT_EQ(qx_uf_closeMarzelDB(hDB_), QX_UF_ERR_MARZEL_NOT_OPEN);
  EXPECT_TRUE(log.has("The parameter 'qx_uf_isMarzelDBOpen(hDB)' should not be false, please check",
                      QXUF_LOG_ERROR));
  expectSettings(0, 0, 0, 1);  // left as it was
  ASSERT_EQ(open(), QX_UF_OK);
  // Kept to show that a refused second open leaves the very same store in place.
  MarzelDB* store = hDB_->pDB.load();
  EXPECT_EQ(open(), QX_UF_ERR_MARZEL_ALREADY_OPEN);
  EXPECT_EQ(open(dir_.pathOf("other")), QX_UF_ERR_MARZEL_ALREADY_OPEN);
  EXPECT_TRUE(log.has("The parameter 'qx_uf_isMarzelDBOpen(hDB)' should not be true, please check",
                      QXUF_LOG_ERROR));
  EXPECT_EQ(hDB_->pDB.load(), store);
  // The refusal comes before the folder is touched, otherwise the second path would now exist.
  EXPECT_FALSE(fs::exists(dir_.pathOf("other")));
  ASSERT_EQ(qx_uf_closeMarzelDB(hDB_), QX_UF_OK);
  EXPECT_FALSE(qx_uf_isMarzelDBOpen(hDB_));
  // Reopened on another folder.
  ASSERT_EQ(open(dir_.pathOf("other")), QX_UF_OK);
  // LevelDB keeps a file named CURRENT in each database folder, so its presence shows that a store
  // was created there.
  EXPECT_TRUE(fs::exists(fs::path(dir_.pathOf("other")) / "CURRENT"));

  log.clear();
  EXPECT_EQ(qx_uf_openMarzelDB(nullptr, u"x"), QX_UF_ERR_PARAM);
  EXPECT_EQ(qx_uf_openMarzelDB(hDB_, nullptr), QX_UF_ERR_PARAM);
  EXPECT_EQ(qx_uf_closeMarzelDB(nullptr), QX_UF_ERR_PARAM);
  EXPECT_EQ(qx_uf_destroyMarzelDB(nullptr), QX_UF_ERR_PARAM);
  EXPECT_EQ(_updateVersionFromMarzelDB(nullptr), QX_UF_ERR_PARAM);
  EXPECT_EQ(_updateTypeFromMarzelDB(nullptr), QX_UF_ERR_PARAM);
  EXPECT_EQ(_updateConfigFromMarzelDB(nullptr), QX_UF_ERR_PARAM);
  EXPECT_EQ(_updateVersionToMarzelDB(nullptr, 1), QX_UF_ERR_PARAM);
  EXPECT_EQ(_updateTypeToMarzelDB(nullptr, 1), QX_UF_ERR_PARAM);
  EXPECT_EQ(_updateConfigToMarzelDB(nullptr), QX_UF_ERR_PARAM);
  EXPECT_FALSE(qx_uf_isMarzelDBOpen(nullptr));
  // One entry for each refused call above, in call order. qx_uf_isMarzelDBOpen is not in the list:
  // for a null handle it just answers false and logs nothing, which the count below confirms.
  std::vector<std::string> expected = {"hDB", "cpszDBFolder", "hDB", "cpszDBFolder", "hDB", "hDB", "hDB",
                                       "hDB", "hDB", "hDB"};
  ASSERT_EQ(log.count(), expected.size());
  for (size_t i = 0; i < expected.size(); ++i) {
    EXPECT_EQ(log.texts()[i], "The parameter '" + expected[i] + "' should not be NULL, please check");
  }
}

TEST_F(MarzelHandle, ReadersOnAClosedHandle) {
  EXPECT_EQ(_updateVersionFromMarzelDB(hDB_), QX_UF_ERR_MARZEL_NOT_OPEN);
  // A version of 0 stands for an empty store. Setting another value rules that case out, so the
  // type reader has to go to the store and finds it closed.
  hDB_->ui32Version = 3;
  EXPECT_EQ(_updateTypeFromMarzelDB(hDB_), QX_UF_ERR_MARZEL_NOT_OPEN);
  EXPECT_EQ(_updateConfigFromMarzelDB(hDB_), QX_UF_ERR_MARZEL_NOT_OPEN);
}

TEST_F(MarzelHandle, FreeingAnOpenHandleClosesItsStore) {
  ASSERT_EQ(open(), QX_UF_OK);
  LogCapture log;
  // Freeing succeeds with just a warning and sets the pointer to null, so TearDown has nothing
  // more to do.
  ASSERT_EQ(qx_uf_uninitMarzelDBHandle(&hDB_), QX_UF_OK);
  EXPECT_TRUE(log.has("Marzel DB is still open when its handle is freed, closing it", QXUF_LOG_WARN));
  // The store's lock file is released: another opener gets the folder.
  LevelDBFixture other(path_);
  EXPECT_TRUE(other.ok()) << other.error();
}

// Each open failure of a real store, with its code and message.
TEST_F(MarzelHandle, OpenFailures) {
  struct Case {
    const char* name;
    // Puts the given path into the state that makes the open fail; it runs just before the handle
    // is opened there.
    std::function<void(const std::string&)> prepare;
    int32_t result;
    const char* message;
  };
  // Lives outside the table because the lock case must keep its store open while the test's own
  // handle tries the same folder. It is closed and freed after the loop.
  MarzelDBHandle* holder = nullptr;
  const std::vector<Case> cases = {
      {"other comparator",
       [](const std::string& path) {
         // The fixture has its own inner scope, so the database is closed before the comparator it
         // uses is destroyed. The store records the comparator's name, and opening it with another
         // comparator fails.
         leveldb_comparator_t* comparator = qxuf_test::leveldbReverseComparator();
         { LevelDBFixture fixture(path, comparator); }
         leveldb_comparator_destroy(comparator);
       },
       QX_UF_ERR_MARZEL_NOT_OPENED, "Cannot open Marzel DB. path: "},
      {"regular file", [](const std::string& path) { std::ofstream(path) << "x"; }, QX_UF_ERR_IO,
       "IO error occured when open Marzel DB. path: "},
      {"lock held by another handle",
       [&](const std::string& path) {
         ASSERT_EQ(qx_uf_initMarzelDBHandle(&holder, 0, 0, 0), QX_UF_OK);
         ASSERT_EQ(qx_uf_openMarzelDB(holder, wide(path).c_str()), QX_UF_OK);
       },
       QX_UF_ERR_IO, "IO error occured when open Marzel DB. path: "},
      {"garbage CURRENT",
       [](const std::string& path) {
         { LevelDBFixture fixture(path); }
         // The store is complete and closed again before its CURRENT file is spoiled, so the
         // damage is the only thing wrong with it.
         qxuf_test::leveldbGarbleCurrent(path);
       },
       QX_UF_ERR_MARZEL_CHECKSUM, "Checksum error occured when open Marzel DB. path: "},
      {"symbolic link",
       [&](const std::string& path) {
         { LevelDBFixture fixture(path + ".real"); }
         // The link leads to a sound store, so the refusal is about the link itself and not about
         // what lies behind it.
         fs::create_symlink(path + ".real", path);
       },
       QX_UF_ERR_MARZEL_NOT_OPENED, "Cannot open Marzel DB. path: "},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A folder of its own for each case keeps the leftovers of one failure away from the next.
    std::string path = dir_.pathOf("case" + std::to_string(n++));
    c.prepare(path);
    // Created after the preparation, so messages from opening `holder` are not captured.
    LogCapture log;
    EXPECT_EQ(open(path), c.result);
    EXPECT_TRUE(log.has(c.message + path, QXUF_LOG_FATAL));
    EXPECT_FALSE(qx_uf_isMarzelDBOpen(hDB_));
    // A failed open must leave the fields as they were before, type 0 included.
    expectSettings(0, 0, 0, 1);
    // The write lock was released: the handle opens elsewhere at once.
    ASSERT_EQ(open(path + ".next"), QX_UF_OK);
    ASSERT_EQ(qx_uf_closeMarzelDB(hDB_), QX_UF_OK);
    // The successful open of an empty store set the type to -1, and closing keeps it. Without this
    // reset the next case would fail its expectSettings check.
    hDB_->i32Type = 0;
  }
  ASSERT_EQ(qx_uf_closeMarzelDB(holder), QX_UF_OK);
  ASSERT_EQ(qx_uf_uninitMarzelDBHandle(&holder), QX_UF_OK);
}

TEST_F(MarzelHandle, FolderThatDoesNotConvert) {
  // An unpaired surrogate has no UTF-8 form: -11, naming the part before it.
  std::u16string folder = wide(path_) + u"\xD800x";
  LogCapture log;
  EXPECT_EQ(qx_uf_openMarzelDB(hDB_, folder.c_str()), QX_UF_ERR_TOO_SMALL);
  // 84 is EILSEQ on Linux, the error for a character sequence that cannot be converted.
  EXPECT_TRUE(log.has("Cannot convert '" + path_ + "' to a multibyte string!. SysErrCode: 84", QXUF_LOG_FATAL));
  EXPECT_EQ(qx_uf_destroyMarzelDB(folder.c_str()), QX_UF_ERR_TOO_SMALL);
  EXPECT_FALSE(qx_uf_isMarzelDBOpen(hDB_));
  // Conversion comes before any file work, so neither the open nor the destroy left a folder
  // behind.
  EXPECT_FALSE(fs::exists(path_));
  // A folder name outside ASCII converts and opens.
  std::u16string accented = wide(dir_.pathOf("caf")) + u"\u00E9";
  // U+00E9 takes two bytes in UTF-8: its bits 00011 101001 go into 110xxxxx 10xxxxxx and give C3
  // A9, the name checked below.
  ASSERT_EQ(qx_uf_openMarzelDB(hDB_, accented.c_str()), QX_UF_OK);
  EXPECT_TRUE(fs::exists(dir_.pathOf("caf\xC3\xA9")));
}

// A store whose special keys lie in a table that the test damages.
class MarzelHandleDamage : public MarzelHandle {
 protected:
  void SetUp() override {
    // The base set-up creates the handle but does not open it, so the folder is free for the
    // fixture that follows.
    MarzelHandle::SetUp();
    LevelDBFixture fixture(path_);
    ASSERT_TRUE(fixture.ok()) << fixture.error();
    qxuf_test::RandomBytes random(120);
    for (uint32_t n = 0; n < 32; ++n) {  // incompressible neighbours keep the block stored raw
      qxuf_test::Bytes value = random.bytes(200);
      ASSERT_TRUE(fixture.put("r" + std::to_string(n), std::string(value.begin(), value.end())));
    }
    ASSERT_TRUE(fixture.put("MarzelDB.PtnVer", std::string("00000123", 9)));
    ASSERT_TRUE(fixture.put("MarzelDB.PtnType", std::string("1", 2)));
    // New records sit in LevelDB's log file at first. Compaction moves them into a table file,
    // which is what the tests below damage.
    fixture.compact();
  }

  // Replaces the handle by one with `checksum` as its read-checksum flag.
  void recreate(uint8_t checksum) {
    // The flag is given at creation, so trying another value takes a new handle. The store on disk
    // is not touched.
    ASSERT_EQ(qx_uf_uninitMarzelDBHandle(&hDB_), QX_UF_OK);
    ASSERT_EQ(qx_uf_initMarzelDBHandle(&hDB_, 0, 0, checksum), QX_UF_OK);
  }
};

TEST_F(MarzelHandleDamage, ChecksumErrorWhileReadingTheVersion) {
  // Looks for the version's text inside the table file, which works only while the block is stored
  // uncompressed.
  ASSERT_TRUE(qxuf_test::leveldbFlipTableByte(path_, "00000123"));
  // Every read verifies, whatever the flag says.
  for (uint8_t flag : {0, 1, 2}) {
    SCOPED_TRACE(int(flag));
    recreate(flag);
    LogCapture log;
    EXPECT_EQ(open(), QX_UF_ERR_MARZEL_CHECKSUM);
    EXPECT_TRUE(log.has("Checksum error occured when get Marzel DB version.", QXUF_LOG_ERROR));
    EXPECT_TRUE(log.contains("block checksum mismatch"));
    // The store itself opened and only reading the version failed, so the handle has to close it
    // again and end up as if never opened.
    EXPECT_FALSE(qx_uf_isMarzelDBOpen(hDB_));
    EXPECT_EQ(hDB_->ui32Version.load(), 0u);
  }
}

TEST_F(MarzelHandleDamage, IoErrorWhileReadingTheVersion) {
  // The count must not be 0: with no table broken, the open would succeed and the test would say
  // nothing about I/O errors.
  ASSERT_GT(qxuf_test::leveldbBreakTables(path_), 0u);
  LogCapture log;
  EXPECT_EQ(open(), QX_UF_ERR_IO);
  EXPECT_TRUE(log.has("IO error occured when get Marzel DB version.", QXUF_LOG_FATAL));
  EXPECT_FALSE(qx_uf_isMarzelDBOpen(hDB_));
}

TEST_F(MarzelHandle, LockNotTaken) {
  // The only way to refuse the write lock here: a handle without its lock.
  ASSERT_EQ(open(), QX_UF_OK);
  // Kept so the real lock can be put back. Closing, reopening and the clean-up in TearDown all
  // need it.
  QX_UF_RWLOCK* lock = hDB_->lock;
  hDB_->lock = nullptr;
  LogCapture log;
  EXPECT_EQ(qx_uf_closeMarzelDB(hDB_), QX_UF_ERR_LOCK);
  // Without the lock the close gives up before it touches the store, so the later close with the
  // lock restored still finds it open.
  EXPECT_TRUE(qx_uf_isMarzelDBOpen(hDB_));
  hDB_->lock = lock;
  ASSERT_EQ(qx_uf_closeMarzelDB(hDB_), QX_UF_OK);
  hDB_->lock = nullptr;
  EXPECT_EQ(open(), QX_UF_ERR_LOCK);
  EXPECT_FALSE(qx_uf_isMarzelDBOpen(hDB_));
  hDB_->lock = lock;
  auto texts = log.texts();
  // One message from the refused close and one from the refused open; the close in between had its
  // lock and adds none.
  EXPECT_EQ(std::count(texts.begin(), texts.end(), "Fail to lock write-lock"), 2);
}

// Failures LevelDB's close and destroy never report, through the store's seam.
int32_t g_hookAnswer = 0;
// Gives the same answer to whichever store call it is asked about. The hook is global, so each
// test that installs it must remove it again, or the close in TearDown would be answered by it
// too.
int32_t answeringHook(MARZELDB_CALL) { return g_hookAnswer; }

TEST_F(MarzelHandle, CloseFailuresThroughTheSeam) {
  ASSERT_EQ(open(), QX_UF_OK);
  // Gives the handle a version that would be lost if the failing close cleared its fields too
  // early.
  ASSERT_EQ(_updateVersionToMarzelDB(hDB_, 9), QX_UF_OK);
  MarzelDB_setCallHook(answeringHook);
  LogCapture log;
  g_hookAnswer = MARZELDB_FAILED;
  EXPECT_EQ(qx_uf_closeMarzelDB(hDB_), QX_UF_ERR_MARZEL_NOT_CLOSED);
  EXPECT_TRUE(log.has("Cannot close Marzel DB.", QXUF_LOG_ERROR));
  EXPECT_TRUE(qx_uf_isMarzelDBOpen(hDB_));  // still open, nothing lost
  EXPECT_EQ(hDB_->ui32Version.load(), 9u);
  // The same hook with another answer: a store that reports itself missing is passed on as "not
  // open", unlike the general failure before it.
  g_hookAnswer = MARZELDB_NO_STORE;
  EXPECT_EQ(qx_uf_closeMarzelDB(hDB_), QX_UF_ERR_MARZEL_NOT_OPEN);
  EXPECT_TRUE(log.has("DB is not open, please check", QXUF_LOG_ERROR));
  g_hookAnswer = 0;
  // Removing the hook lets the next close reach LevelDB. The version falls to 0 only with that
  // successful close.
  MarzelDB_setCallHook(nullptr);
  // The lock was released each time: the close goes through now.
  EXPECT_EQ(qx_uf_closeMarzelDB(hDB_), QX_UF_OK);
  EXPECT_EQ(hDB_->ui32Version.load(), 0u);
}

TEST_F(MarzelHandle, Destroy) {
  ASSERT_EQ(open(), QX_UF_OK);
  ASSERT_EQ(_updateVersionToMarzelDB(hDB_, 9), QX_UF_OK);
  LogCapture log;
  // Open elsewhere: LevelDB cannot take the lock, nothing is deleted.
  EXPECT_EQ(qx_uf_destroyMarzelDB(wide(path_).c_str()), QX_UF_ERR_IO);
  EXPECT_TRUE(log.has("IO error occured when destroy Marzel DB. path: " + path_, QXUF_LOG_FATAL));
  ASSERT_EQ(qx_uf_closeMarzelDB(hDB_), QX_UF_OK);
  EXPECT_EQ(readKey("MarzelDB.PtnVer"), std::string("00000009", 9));

  ASSERT_EQ(qx_uf_destroyMarzelDB(wide(path_).c_str()), QX_UF_OK);
  EXPECT_FALSE(fs::exists(path_));
  ASSERT_EQ(open(), QX_UF_OK);
  // The folder is gone, so this open builds a new and empty store: version 0, not the 9 written
  // before.
  EXPECT_EQ(hDB_->ui32Version.load(), 0u);
  // Closed so that the lock is free. The refusal that follows can then only be due to the link.
  ASSERT_EQ(qx_uf_closeMarzelDB(hDB_), QX_UF_OK);

  // Through a link: refused, the store behind it kept.
  std::string link = dir_.pathOf("link");
  fs::create_symlink(path_, link);
  log.clear();
  EXPECT_EQ(qx_uf_destroyMarzelDB(wide(link).c_str()), QX_UF_ERR_MARZEL_NOT_DELETED);
  EXPECT_TRUE(log.has("Cannot destroy Marzel DB. path: " + link, QXUF_LOG_FATAL));
  // CURRENT is looked up under the real path, since what matters is the store behind the link and
  // not the link itself.
  EXPECT_TRUE(fs::exists(fs::path(path_) / "CURRENT"));

  // A failure of no other class, through the store's seam.
  MarzelDB_setCallHook(answeringHook);
  g_hookAnswer = MARZELDB_FAILED;
  EXPECT_EQ(qx_uf_destroyMarzelDB(wide(path_).c_str()), QX_UF_ERR_MARZEL_NOT_DELETED);
  g_hookAnswer = 0;
  MarzelDB_setCallHook(nullptr);
  // The hook answered in place of the real call, so the folder is left as it was.
  EXPECT_TRUE(fs::exists(fs::path(path_) / "CURRENT"));
}

}  // namespace
