// The Marzel store on a real LevelDB database: round trips, special keys,
// checksum verification, and the failures LevelDB reports for damaged or
// foreign folders, told apart by their codes. Fixture stores are written
// straight through LevelDB's C interface (support/leveldb_fixture.h).
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <iostream>
#include <map>
#include <string>
#include <vector>

#include "marzeldb/marzeldb.h"
#include "support/leveldb_fixture.h"
#include "support/self_child.h"
#include "support/test_util.h"

namespace {

namespace fs = std::filesystem;
using qxuf_test::LevelDBFixture;
using qxuf_test::LogCapture;
using qxuf_test::RandomBytes;
using qxuf_test::TempDir;

std::string keyOf(uint32_t n) {
  std::string key(MARZELDB_KEY_SIZE, '\0');
  std::memcpy(key.data(), &n, sizeof n);
  key[9] = 'k';
  return key;
}

// Bytes that snappy cannot shrink, so that they stand verbatim in a table.
std::string incompressible(RandomBytes& random, size_t n) {
  qxuf_test::Bytes bytes = random.bytes(n);
  return std::string(bytes.begin(), bytes.end());
}

// ---- a damaged store reopened in a child process -----------------------

constexpr char kDamageChildVariable[] = "QXUF_MARZEL_DAMAGE_CHILD";
constexpr uint32_t kDamageRecords = 300;
// What the child saw: only right answers, a checksum code besides right
// answers, or a wrong answer (any other code, a value not stored).
enum DamageSeen : int { kOnlyRightAnswers = 0, kWrongAnswer = 1, kChecksumCode = 4 };

// Short values, so that most bytes of the table are keys: a flipped key byte
// puts the keys of a block out of order.
std::string damageValue(uint32_t n) { return "{\"s\": " + std::to_string(n % 100) + "}"; }

// The child: opens the damaged store with the read-checksum flag 0, reads
// every record, writes as many new ones beside them and runs the compaction
// LevelDB runs on its own once a level fills, then reads again.
int runDamageChild(const std::string& path) {
  MarzelDB* db = nullptr;
  MarzelDBOptions options{path.c_str(), 0, 0, 0};
  const int32_t opened = MarzelDB_init(&db, &options);
  if (opened == MARZELDB_CHECKSUM) return kChecksumCode;
  if (opened != MARZELDB_OK) {
    std::cout << "open: " << opened << std::endl;
    return kWrongAnswer;
  }
  bool checksum = false, wrong = false;
  auto readAll = [&] {
    for (uint32_t n = 0; n < kDamageRecords; ++n) {
      char* value = nullptr;
      uint64_t length = 0;
      const int32_t result = MarzelDB_get(db, keyOf(n).data(), &value, &length);
      if (result == MARZELDB_CHECKSUM) {
        checksum = true;
      } else if (result != MARZELDB_OK || std::string(value, length) != damageValue(n)) {
        std::cout << "record " << n << ": " << result << std::endl;
        wrong = true;
      }
      MarzelDB_freeValue(value);
    }
  };
  readAll();
  for (uint32_t n = kDamageRecords; n < 2 * kDamageRecords; ++n) {
    MarzelDB_add(db, keyOf(n).data(), MARZELDB_KEY_SIZE, damageValue(n).data(), damageValue(n).size());
  }
  leveldb_compact_range(db->database, nullptr, 0, nullptr, 0);
  readAll();
  MarzelDB_uninit(&db);
  return wrong ? kWrongAnswer : checksum ? kChecksumCode : kOnlyRightAnswers;
}

// The child's work runs before any test, once the program is set up.
class DamageChildEnvironment : public testing::Environment {
 public:
  void SetUp() override {
    const char* path = std::getenv(kDamageChildVariable);
    if (path != nullptr) _exit(runDamageChild(path));
  }
};
[[maybe_unused]] testing::Environment* const kDamageChild =
    testing::AddGlobalTestEnvironment(new DamageChildEnvironment);

class MarzelStore : public ::testing::Test {
 protected:
  void TearDown() override {
    if (db_ != nullptr) {
      EXPECT_EQ(MarzelDB_uninit(&db_), MARZELDB_OK);
    }
  }

  int32_t open(uint8_t readChecksum = 0, uint64_t writeBuffer = 0, uint64_t cache = 0) {
    MarzelDBOptions options{path_.c_str(), writeBuffer, cache, readChecksum};
    return MarzelDB_init(&db_, &options);
  }

  // Gets a record; `*value` receives its bytes on success.
  int32_t get(const std::string& key, std::string* value) {
    char* bytes = reinterpret_cast<char*>(1);
    uint64_t length = 99;
    int32_t result = MarzelDB_get(db_, key.data(), &bytes, &length);
    if (result == MARZELDB_OK) {
      value->assign(bytes, length);
    } else {
      EXPECT_EQ(bytes, nullptr);
      EXPECT_EQ(length, 0u);
    }
    MarzelDB_freeValue(bytes);
    return result;
  }

  int32_t getSpecial(const char* name, std::string* value) {
    char* bytes = nullptr;
    uint64_t length = 0;
    int32_t result = _get_ptn_value(db_, &bytes, &length, name);
    if (result == MARZELDB_OK) value->assign(bytes, length);
    MarzelDB_freeValue(bytes);
    return result;
  }

  // A fixture store of 64 records of incompressible 200-byte values and the
  // special version key, all in table files. Returns the value of record 7.
  std::string writeTableStore() { return writeTableStore(path_); }
  std::string writeTableStore(const std::string& path) {
    RandomBytes random(21);
    std::string seventh;
    LevelDBFixture fixture(path);
    EXPECT_TRUE(fixture.ok()) << fixture.error();
    for (uint32_t n = 0; n < 64; ++n) {
      std::string value = incompressible(random, 200);
      if (n == 7) seventh = value;
      EXPECT_TRUE(fixture.put(keyOf(n), value));
    }
    EXPECT_TRUE(fixture.put(MARZELDB_KEY_PTN_VER, std::string("00000123", 9)));
    fixture.compact();
    fixture.close();
    EXPECT_FALSE(qxuf_test::leveldbTableFiles(path).empty());
    return seventh;
  }

  TempDir dir_;
  std::string path_ = dir_.pathOf("store");
  MarzelDB* db_ = nullptr;
};

TEST_F(MarzelStore, AddGetDeleteRoundTrip) {
  LogCapture log;
  ASSERT_EQ(open(), MARZELDB_OK);
  EXPECT_TRUE(log.has("Success to init MarzelDB", QXUF_LOG_DEBUG));
  const std::string binary("{\"a\":1}\0tail", 12);  // a value is bytes, zero bytes included
  ASSERT_EQ(MarzelDB_add(db_, keyOf(1).data(), MARZELDB_KEY_SIZE, binary.data(), binary.size()), MARZELDB_OK);
  ASSERT_EQ(MarzelDB_add(db_, keyOf(2).data(), MARZELDB_KEY_SIZE, "", 0), MARZELDB_OK);

  std::string value;
  ASSERT_EQ(get(keyOf(1), &value), MARZELDB_OK);
  EXPECT_EQ(value, binary);
  ASSERT_EQ(get(keyOf(2), &value), MARZELDB_OK);
  EXPECT_EQ(value, "");

  // A put replaces; a delete removes; an absent key is -2 without a log line.
  ASSERT_EQ(MarzelDB_add(db_, keyOf(1).data(), MARZELDB_KEY_SIZE, "new", 3), MARZELDB_OK);
  ASSERT_EQ(get(keyOf(1), &value), MARZELDB_OK);
  EXPECT_EQ(value, "new");
  ASSERT_EQ(MarzelDB_del(db_, keyOf(1).data(), MARZELDB_KEY_SIZE), MARZELDB_OK);
  log.clear();
  EXPECT_EQ(get(keyOf(1), &value), MARZELDB_NOT_FOUND);
  EXPECT_EQ(get(keyOf(3), &value), MARZELDB_NOT_FOUND);
  EXPECT_EQ(log.count(), 0u);
  EXPECT_EQ(MarzelDB_del(db_, keyOf(3).data(), MARZELDB_KEY_SIZE), MARZELDB_OK);

  // Closing keeps the files; the records are there after reopening.
  ASSERT_EQ(MarzelDB_uninit(&db_), MARZELDB_OK);
  EXPECT_EQ(db_, nullptr);
  EXPECT_TRUE(log.has("Success to uninit MarzelDB", QXUF_LOG_DEBUG));
  ASSERT_EQ(open(1, 1 << 20, 1 << 20), MARZELDB_OK);
  ASSERT_EQ(get(keyOf(2), &value), MARZELDB_OK);
  EXPECT_EQ(value, "");
  EXPECT_EQ(get(keyOf(1), &value), MARZELDB_NOT_FOUND);
}

TEST_F(MarzelStore, RecordsAreWhatAnIndependentReaderSees) {
  ASSERT_EQ(open(), MARZELDB_OK);
  ASSERT_EQ(MarzelDB_add(db_, keyOf(5).data(), MARZELDB_KEY_SIZE, "{\"s\":81}", 8), MARZELDB_OK);
  ASSERT_EQ(_set_ptn_value(db_, "00000042", 9, MARZELDB_KEY_PTN_VER), MARZELDB_OK);
  ASSERT_EQ(MarzelDB_uninit(&db_), MARZELDB_OK);

  LevelDBFixture reader(path_);
  ASSERT_TRUE(reader.ok()) << reader.error();
  EXPECT_EQ(reader.get(keyOf(5)), std::string("{\"s\":81}"));
  // A special key lies under its name's bytes, without a terminator.
  EXPECT_EQ(reader.get("MarzelDB.PtnVer"), std::string("00000042", 9));
  EXPECT_EQ(reader.get(std::string("MarzelDB.PtnVer", 16)), std::nullopt);
  ASSERT_TRUE(reader.put("MarzelDB.PtnType", std::string("2", 2)));
  reader.close();

  ASSERT_EQ(open(), MARZELDB_OK);
  std::string value;
  ASSERT_EQ(getSpecial(MARZELDB_KEY_PTN_TYPE, &value), MARZELDB_OK);
  EXPECT_EQ(value, std::string("2", 2));
  EXPECT_EQ(getSpecial(MARZELDB_KEY_LOOKUP_KNOWN, &value), MARZELDB_NOT_FOUND);
}

TEST_F(MarzelStore, SpecialKeyNames) {
  // Their lengths differ from a record key's, so the two never meet.
  EXPECT_STREQ(MARZELDB_KEY_PTN_VER, "MarzelDB.PtnVer");
  EXPECT_STREQ(MARZELDB_KEY_PTN_TYPE, "MarzelDB.PtnType");
  EXPECT_STREQ(MARZELDB_KEY_LOOKUP_KNOWN, "MarzelDB.ConfigLookupKnown");
  EXPECT_STREQ(MARZELDB_KEY_LOOKUP_UNKNOWN, "MarzelDB.ConfigLookupUnknown");
  EXPECT_EQ(std::strlen(MARZELDB_KEY_PTN_VER), 15u);
  EXPECT_EQ(std::strlen(MARZELDB_KEY_PTN_TYPE), 16u);
  EXPECT_EQ(std::strlen(MARZELDB_KEY_LOOKUP_KNOWN), 26u);
  EXPECT_EQ(std::strlen(MARZELDB_KEY_LOOKUP_UNKNOWN), 28u);
}

TEST_F(MarzelStore, NewFolderIsOwnerOnly) {
  ASSERT_EQ(open(), MARZELDB_OK);
  struct stat info {};
  ASSERT_EQ(stat(path_.c_str(), &info), 0);
  EXPECT_TRUE(S_ISDIR(info.st_mode));
  EXPECT_EQ(info.st_mode & 07777, 0700u);
}

TEST_F(MarzelStore, ExistingFolderKeepsItsMode) {
  fs::create_directory(path_);
  fs::permissions(path_, fs::perms(0750));
  ASSERT_EQ(open(), MARZELDB_OK);
  EXPECT_EQ(fs::status(path_).permissions(), fs::perms(0750));
}

TEST_F(MarzelStore, DestroyRemovesTheStore) {
  ASSERT_EQ(open(), MARZELDB_OK);
  ASSERT_EQ(MarzelDB_add(db_, keyOf(1).data(), MARZELDB_KEY_SIZE, "v", 1), MARZELDB_OK);
  ASSERT_EQ(MarzelDB_uninit(&db_), MARZELDB_OK);
  ASSERT_EQ(MarzelDB_util_destroy(path_.c_str()), MARZELDB_OK);
  EXPECT_FALSE(fs::exists(path_));
  // A missing folder counts as deleted; a new store there is empty.
  EXPECT_EQ(MarzelDB_util_destroy(path_.c_str()), MARZELDB_OK);
  ASSERT_EQ(open(), MARZELDB_OK);
  std::string value;
  EXPECT_EQ(get(keyOf(1), &value), MARZELDB_NOT_FOUND);
}

TEST_F(MarzelStore, DestroyLeavesForeignFilesAlone) {
  ASSERT_EQ(open(), MARZELDB_OK);
  ASSERT_EQ(MarzelDB_uninit(&db_), MARZELDB_OK);
  std::ofstream(fs::path(path_) / "notes.txt") << "host file";
  ASSERT_EQ(MarzelDB_util_destroy(path_.c_str()), MARZELDB_OK);
  EXPECT_TRUE(fs::exists(fs::path(path_) / "notes.txt"));
  EXPECT_FALSE(fs::exists(fs::path(path_) / "CURRENT"));
}

TEST_F(MarzelStore, SymbolicLinkPathsAreRefused) {
  // A real store behind a link: neither open nor destroy may go through it.
  std::string target = dir_.pathOf("real");
  {
    LevelDBFixture fixture(target);
    ASSERT_TRUE(fixture.ok());
    ASSERT_TRUE(fixture.put(keyOf(1), "kept"));
  }
  fs::create_symlink(target, path_);
  LogCapture log;
  for (const std::string& path : {path_, path_ + "/", path_ + "//"}) {
    MarzelDBOptions options{path.c_str(), 0, 0, 0};
    EXPECT_EQ(MarzelDB_init(&db_, &options), MARZELDB_FAILED) << path;
    EXPECT_EQ(db_, nullptr);
    EXPECT_EQ(MarzelDB_util_destroy(path.c_str()), MARZELDB_FAILED) << path;
  }
  EXPECT_TRUE(log.has("The database path is a symbolic link, refused: " + path_, QXUF_LOG_ERROR));
  // A link to nothing is refused too, and nothing is created behind it.
  std::string dangling = dir_.pathOf("dangling");
  fs::create_symlink(dir_.pathOf("nothing"), dangling);
  MarzelDBOptions options{dangling.c_str(), 0, 0, 0};
  EXPECT_EQ(MarzelDB_init(&db_, &options), MARZELDB_FAILED);
  EXPECT_FALSE(fs::exists(dir_.pathOf("nothing")));

  LevelDBFixture check(target);
  ASSERT_TRUE(check.ok()) << check.error();
  EXPECT_EQ(check.get(keyOf(1)), std::string("kept"));
}

TEST_F(MarzelStore, ArgumentFaults) {
  LogCapture log;
  MarzelDBOptions options{path_.c_str(), 0, 0, 0};
  EXPECT_EQ(MarzelDB_init(nullptr, &options), MARZELDB_FAILED);
  db_ = reinterpret_cast<MarzelDB*>(1);
  EXPECT_EQ(MarzelDB_init(&db_, nullptr), MARZELDB_FAILED);
  EXPECT_TRUE(log.has("Invalid parameters", QXUF_LOG_ERROR));
  db_ = reinterpret_cast<MarzelDB*>(1);
  MarzelDBOptions noPath{nullptr, 0, 0, 0};
  EXPECT_EQ(MarzelDB_init(&db_, &noPath), MARZELDB_FAILED);
  EXPECT_EQ(db_, nullptr);  // cleared before the path is looked at
  MarzelDBOptions emptyPath{"", 0, 0, 0};
  EXPECT_EQ(MarzelDB_init(&db_, &emptyPath), MARZELDB_FAILED);
  std::string overlong(5000, 'a');
  MarzelDBOptions longPath{overlong.c_str(), 0, 0, 0};
  EXPECT_EQ(MarzelDB_init(&db_, &longPath), MARZELDB_FAILED);
  EXPECT_TRUE(log.has("Invalid database path", QXUF_LOG_ERROR));
  EXPECT_EQ(MarzelDB_util_destroy(nullptr), MARZELDB_FAILED);
  EXPECT_EQ(MarzelDB_util_destroy(""), MARZELDB_FAILED);
  EXPECT_EQ(MarzelDB_uninit(nullptr), MARZELDB_FAILED);
  log.clear();
  EXPECT_EQ(MarzelDB_uninit(&db_), MARZELDB_NO_STORE);
  EXPECT_TRUE(log.has("Uninit a non-inited database", QXUF_LOG_ERROR));

  // A null store is -3 with each operation's text; argument faults come first.
  const std::string key = keyOf(1);
  char* value = nullptr;
  uint64_t length = 0;
  log.clear();
  EXPECT_EQ(MarzelDB_add(nullptr, key.data(), 10, "v", 1), MARZELDB_NO_STORE);
  EXPECT_TRUE(log.has("Insert value into an uninit database", QXUF_LOG_ERROR));
  EXPECT_EQ(_set_ptn_value(nullptr, "v", 1, MARZELDB_KEY_PTN_VER), MARZELDB_NO_STORE);
  EXPECT_TRUE(log.has("Set pattern value with an uninit database", QXUF_LOG_ERROR));
  EXPECT_EQ(MarzelDB_del(nullptr, key.data(), 10), MARZELDB_NO_STORE);
  EXPECT_TRUE(log.has("Delete value with an uninit database", QXUF_LOG_ERROR));
  EXPECT_EQ(MarzelDB_get(nullptr, key.data(), &value, &length), MARZELDB_NO_STORE);
  EXPECT_TRUE(log.has("Get value with an uninit database", QXUF_LOG_ERROR));
  EXPECT_EQ(_get_ptn_value(nullptr, &value, &length, MARZELDB_KEY_PTN_VER), MARZELDB_NO_STORE);
  EXPECT_TRUE(log.has("Get pattern value with an uninit database", QXUF_LOG_ERROR));

  ASSERT_EQ(open(), MARZELDB_OK);
  log.clear();
  EXPECT_EQ(MarzelDB_add(db_, nullptr, 10, "v", 1), MARZELDB_FAILED);
  EXPECT_EQ(MarzelDB_add(db_, key.data(), 10, nullptr, 0), MARZELDB_FAILED);
  EXPECT_EQ(MarzelDB_add(nullptr, nullptr, 10, "v", 1), MARZELDB_FAILED);
  EXPECT_EQ(_set_ptn_value(db_, nullptr, 0, MARZELDB_KEY_PTN_VER), MARZELDB_FAILED);
  EXPECT_EQ(_set_ptn_value(db_, "v", 1, nullptr), MARZELDB_FAILED);
  EXPECT_EQ(MarzelDB_del(db_, nullptr, 10), MARZELDB_FAILED);
  EXPECT_EQ(MarzelDB_del(db_, key.data(), 0), MARZELDB_FAILED);
  EXPECT_EQ(MarzelDB_get(db_, nullptr, &value, &length), MARZELDB_FAILED);
  EXPECT_EQ(MarzelDB_get(db_, key.data(), nullptr, &length), MARZELDB_FAILED);
  EXPECT_EQ(MarzelDB_get(db_, key.data(), &value, nullptr), MARZELDB_FAILED);
  EXPECT_EQ(_get_ptn_value(db_, &value, &length, nullptr), MARZELDB_FAILED);
  for (const std::string& text : log.texts()) EXPECT_EQ(text, "Invalid parameters");
  EXPECT_EQ(log.count(), 11u);
}

TEST_F(MarzelStore, OtherComparatorIsNotOpened) {
  leveldb_comparator_t* comparator = qxuf_test::leveldbReverseComparator();
  {
    LevelDBFixture fixture(path_, comparator);
    ASSERT_TRUE(fixture.ok()) << fixture.error();
    ASSERT_TRUE(fixture.put("k", "v"));
  }
  leveldb_comparator_destroy(comparator);
  LogCapture log;
  EXPECT_EQ(open(), MARZELDB_FAILED);
  EXPECT_EQ(db_, nullptr);
  EXPECT_TRUE(log.contains("does not match existing comparator"));
}

TEST_F(MarzelStore, RegularFileInPlaceOfTheFolderIsAnIoError) {
  std::ofstream(path_) << "not a folder";
  LogCapture log;
  EXPECT_EQ(open(), MARZELDB_IO);
  EXPECT_TRUE(log.contains("IO error:"));
  EXPECT_EQ(qxuf_test::readFileBytes(path_), "not a folder");
}

TEST_F(MarzelStore, LockHeldByAnotherOpenIsAnIoError) {
  ASSERT_EQ(open(), MARZELDB_OK);
  MarzelDB* second = nullptr;
  MarzelDBOptions options{path_.c_str(), 0, 0, 0};
  EXPECT_EQ(MarzelDB_init(&second, &options), MARZELDB_IO);
  EXPECT_EQ(second, nullptr);
  // Destroying an open store fails the same way and deletes nothing.
  EXPECT_EQ(MarzelDB_util_destroy(path_.c_str()), MARZELDB_IO);
  EXPECT_TRUE(fs::exists(fs::path(path_) / "CURRENT"));
}

TEST_F(MarzelStore, GarbageCurrentFileIsCorruption) {
  ASSERT_EQ(open(), MARZELDB_OK);
  ASSERT_EQ(MarzelDB_uninit(&db_), MARZELDB_OK);
  qxuf_test::leveldbGarbleCurrent(path_);
  LogCapture log;
  EXPECT_EQ(open(), MARZELDB_CHECKSUM);
  EXPECT_TRUE(log.contains("Corruption:"));
}

// An opening classes LevelDB's status by the kind that opens its text,
// never by words inside it: the text may carry the host's folder name.
TEST_F(MarzelStore, OpenClassifiesByTheKindOfStatus) {
  for (const char* folder : {"missing", "IO error: missing"}) {
    SCOPED_TRACE(folder);
    const std::string path = dir_.pathOf(folder);
    writeTableStore(path);
    for (const fs::path& table : qxuf_test::leveldbTableFiles(path)) fs::remove(table);
    LogCapture log;
    MarzelDBOptions options{path.c_str(), 0, 0, 0};
    EXPECT_EQ(MarzelDB_init(&db_, &options), MARZELDB_CHECKSUM);
    EXPECT_EQ(db_, nullptr);
    EXPECT_TRUE(log.contains("Corruption: 1 missing files; e.g.: " + path + "/"));
  }
}

// A store is made only where no store was: a new or empty folder, or one
// that holds only what is not LevelDB's database (the host's files, or the
// lock and info log that a failed opening leaves).
TEST_F(MarzelStore, NewEmptyAndForeignFoldersOpenAsNewStores) {
  struct Case {
    const char* name;
    std::vector<const char*> files;  // made in the folder first; none: no folder
  };
  const std::vector<Case> cases = {
      {"a new folder", {}},
      {"an empty folder", {nullptr}},
      {"a foreign file", {"readme"}},
      {"the lock and info logs of a failed opening", {"LOCK", "LOG", "LOG.old"}},
      {"names that only resemble LevelDB's", {"CURRENT.bak", "MANIFEST-", "MANIFEST-1x", "12.ldb.old", "x1.log"}},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = dir_.pathOf("new" + std::to_string(n++));
    if (!c.files.empty()) fs::create_directory(path);
    for (const char* file : c.files) {
      if (file != nullptr) std::ofstream(fs::path(path) / file) << "x";
    }
    MarzelDBOptions options{path.c_str(), 0, 0, 0};
    ASSERT_EQ(MarzelDB_init(&db_, &options), MARZELDB_OK);
    std::string value;
    EXPECT_EQ(get(keyOf(1), &value), MARZELDB_NOT_FOUND);
    ASSERT_EQ(MarzelDB_add(db_, keyOf(1).data(), MARZELDB_KEY_SIZE, "v", 1), MARZELDB_OK);
    ASSERT_EQ(MarzelDB_uninit(&db_), MARZELDB_OK);
    EXPECT_TRUE(fs::exists(fs::path(path) / "CURRENT"));
  }
}

// The names and sizes of a folder's entries.
std::map<std::string, uintmax_t> folderEntries(const std::string& path) {
  std::map<std::string, uintmax_t> entries;
  for (const auto& entry : fs::directory_iterator(path)) {
    entries[entry.path().filename().string()] = entry.is_regular_file() ? entry.file_size() : 0;
  }
  return entries;
}

// A folder that holds a database but no CURRENT file (lost, or never
// renamed into place) is a damaged store: LevelDB would make a new database
// over the old files and delete them, and the store would open empty.
TEST_F(MarzelStore, StoreFilesWithoutCurrentAreACorruptionNeverANewStore) {
  struct Case {
    const char* name;
    std::function<void(const std::string& path)> make;
  };
  const std::vector<Case> cases = {
      {"tables", [&](const std::string& path) { writeTableStore(path); }},
      {"records in the log",
       [](const std::string& path) {
         LevelDBFixture fixture(path);
         ASSERT_TRUE(fixture.ok()) << fixture.error();
         for (uint32_t n = 0; n < 20; ++n) ASSERT_TRUE(fixture.put(keyOf(n), "v"));
       },
      },
      {"a manifest alone",
       [](const std::string& path) {
         { LevelDBFixture fixture(path); }
         for (const auto& entry : fs::directory_iterator(path)) {
           if (entry.path().extension() == ".log") fs::remove(entry.path());
         }
       }},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = dir_.pathOf("nocurrent" + std::to_string(n++));
    c.make(path);
    ASSERT_TRUE(fs::remove(fs::path(path) / "CURRENT"));
    const std::map<std::string, uintmax_t> before = folderEntries(path);
    for (int attempt = 0; attempt < 2; ++attempt) {
      LogCapture log;
      MarzelDBOptions options{path.c_str(), 0, 0, 0};
      EXPECT_EQ(MarzelDB_init(&db_, &options), MARZELDB_CHECKSUM);
      EXPECT_EQ(db_, nullptr);
      EXPECT_TRUE(log.has("The database folder holds store files but no CURRENT file: " + path, QXUF_LOG_FATAL));
      if (db_ != nullptr) {
        ASSERT_EQ(MarzelDB_uninit(&db_), MARZELDB_OK);
      }
    }
    EXPECT_EQ(folderEntries(path), before);  // nothing made, nothing deleted
  }
}

// The records of a log file: where each starts (its 7-byte header: checksum,
// length, type) and where its payload ends, read by the log format's own
// rules. The log must lie in its first 32 KB block.
struct LogRecord {
  size_t start;
  size_t end;
};
std::vector<LogRecord> logRecords(const std::string& bytes) {
  std::vector<LogRecord> records;
  constexpr size_t kHeader = 7;
  size_t at = 0;
  while (at + kHeader <= bytes.size()) {
    const size_t length = uint8_t(bytes[at + 4]) | size_t(uint8_t(bytes[at + 5])) << 8;
    records.push_back({at, at + kHeader + length});
    at += kHeader + length;
  }
  EXPECT_EQ(at, bytes.size());
  EXPECT_LE(bytes.size(), 32768u);
  return records;
}

// A log whose records LevelDB cannot replay whole fails the opening as a
// corruption: without paranoid checks LevelDB drops the damaged record and
// every one after it, and the store opens with them gone. A log cut inside
// its last record is what a crash leaves: the records before it are the
// store, and the opening succeeds.
TEST_F(MarzelStore, ADamagedLogIsACorruptionNeverALoss) {
  constexpr uint32_t kRecords = 100;
  const std::string value(100, 'v');
  struct Case {
    const char* name;
    std::function<void(std::string* bytes, const std::vector<LogRecord>& records)> damage;
    int32_t result;
  };
  auto flip = [](std::string* bytes, size_t at) { (*bytes)[at] = static_cast<char>((*bytes)[at] ^ 0x40); };
  const std::vector<Case> cases = {
      {"a payload byte of the first record",
       [&](std::string* bytes, const std::vector<LogRecord>& records) { flip(bytes, records[0].start + 30); },
       MARZELDB_CHECKSUM},
      {"a payload byte of a middle record",
       [&](std::string* bytes, const std::vector<LogRecord>& records) { flip(bytes, records[50].start + 30); },
       MARZELDB_CHECKSUM},
      {"the checksum of the last record",
       [&](std::string* bytes, const std::vector<LogRecord>& records) { flip(bytes, records.back().start); },
       MARZELDB_CHECKSUM},
      {"the type of a middle record",
       [&](std::string* bytes, const std::vector<LogRecord>& records) { flip(bytes, records[50].start + 6); },
       MARZELDB_CHECKSUM},
      {"a log cut inside its last record",
       [](std::string* bytes, const std::vector<LogRecord>& records) { bytes->resize(records.back().end - 10); },
       MARZELDB_OK},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = dir_.pathOf("log" + std::to_string(n++));
    {
      LevelDBFixture fixture(path);
      ASSERT_TRUE(fixture.ok()) << fixture.error();
      for (uint32_t r = 0; r < kRecords; ++r) ASSERT_TRUE(fixture.put(keyOf(r), value));
    }
    fs::path log;
    for (const auto& entry : fs::directory_iterator(path)) {
      if (entry.path().extension() == ".log" && fs::file_size(entry.path()) > 0) log = entry.path();
    }
    ASSERT_FALSE(log.empty());
    std::string bytes = qxuf_test::readFileBytes(log);
    const std::vector<LogRecord> records = logRecords(bytes);
    ASSERT_EQ(records.size(), kRecords);
    c.damage(&bytes, records);
    qxuf_test::writeFileBytes(log, bytes);
    LogCapture capture;
    MarzelDBOptions options{path.c_str(), 0, 0, 0};
    ASSERT_EQ(MarzelDB_init(&db_, &options), c.result);
    if (c.result == MARZELDB_CHECKSUM) {
      EXPECT_TRUE(capture.contains("Corruption: "));
      EXPECT_EQ(qxuf_test::readFileBytes(log), bytes);  // left for the rebuild to replace
      continue;
    }
    std::string got;
    for (uint32_t r = 0; r + 1 < kRecords; ++r) EXPECT_EQ(get(keyOf(r), &got), MARZELDB_OK) << r;
    EXPECT_EQ(get(keyOf(kRecords - 1), &got), MARZELDB_NOT_FOUND);
    ASSERT_EQ(MarzelDB_uninit(&db_), MARZELDB_OK);
  }
}

// A flipped byte inside the value read: every get verifies block checksums,
// whatever the read-checksum flag says.
TEST_F(MarzelStore, ChecksumsAreVerifiedWhateverTheFlag) {
  const std::string seventh = writeTableStore();
  ASSERT_TRUE(qxuf_test::leveldbFlipTableByte(path_, seventh.substr(50, 16)));
  ASSERT_TRUE(qxuf_test::leveldbFlipTableByte(path_, "00000123"));
  for (uint8_t flag : {0, 1, 2, 255}) {
    SCOPED_TRACE(int(flag));
    LogCapture log;
    ASSERT_EQ(open(flag), MARZELDB_OK);
    std::string value;
    EXPECT_EQ(get(keyOf(7), &value), MARZELDB_CHECKSUM);
    EXPECT_EQ(getSpecial(MARZELDB_KEY_PTN_VER, &value), MARZELDB_CHECKSUM);
    EXPECT_TRUE(log.contains("block checksum mismatch"));
    // The records around the damage still read.
    EXPECT_EQ(get(keyOf(40), &value), MARZELDB_OK);
    ASSERT_EQ(MarzelDB_uninit(&db_), MARZELDB_OK);
  }
}

// How a get classes LevelDB's status texts, each met on a damaged store:
// an I/O error -5, every corruption -4.
TEST_F(MarzelStore, GetClassifiesLevelDBStatusTexts) {
  struct Case {
    const char* name;
    const char* folder;
    std::function<void(const std::string& path, const std::string& seventh)> damage;
    int32_t result;
    const char* text;
  };
  auto onlyTable = [](const std::string& path) {
    const std::vector<fs::path> tables = qxuf_test::leveldbTableFiles(path);
    EXPECT_EQ(tables.size(), 1u);
    return tables.empty() ? fs::path() : tables[0];
  };
  const std::vector<Case> cases = {
      {"a flipped value byte", "flipped",
       [](const std::string& path, const std::string& seventh) {
         ASSERT_TRUE(qxuf_test::leveldbFlipTableByte(path, seventh.substr(50, 16)));
       },
       MARZELDB_CHECKSUM, "Corruption: block checksum mismatch"},
      {"a table whose footer lost its magic number", "magic",
       [&](const std::string& path, const std::string&) {
         const fs::path table = onlyTable(path);
         std::string bytes = qxuf_test::readFileBytes(table);
         bytes.back() = static_cast<char>(bytes.back() ^ 0x01);  // the footer lies under no checksum
         qxuf_test::writeFileBytes(table, bytes);
       },
       MARZELDB_CHECKSUM, "Corruption: not an sstable (bad magic number)"},
      {"a table cut short", "cut",
       [&](const std::string& path, const std::string&) {
         const fs::path table = onlyTable(path);
         fs::resize_file(table, fs::file_size(table) / 2);  // read past its end: LevelDB's I/O error
       },
       MARZELDB_IO, "IO error: "},
      {"a table that cannot be read", "unreadable",
       [](const std::string& path, const std::string&) { ASSERT_GT(qxuf_test::leveldbBreakTables(path), 0u); },
       MARZELDB_IO, "IO error: "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = dir_.pathOf(c.folder);
    const std::string seventh = writeTableStore(path);
    c.damage(path, seventh);
    MarzelDB* db = nullptr;
    MarzelDBOptions options{path.c_str(), 0, 0, 1};
    ASSERT_EQ(MarzelDB_init(&db, &options), MARZELDB_OK);  // tables are opened at the first read
    LogCapture log;
    char* value = nullptr;
    uint64_t length = 0;
    EXPECT_EQ(MarzelDB_get(db, keyOf(7).data(), &value, &length), c.result);
    EXPECT_EQ(value, nullptr);
    EXPECT_TRUE(log.contains(c.text)) << (log.texts().empty() ? "" : log.texts()[0]);
    EXPECT_EQ(MarzelDB_uninit(&db), MARZELDB_OK);
  }
}

TEST_F(MarzelStore, UnreadableTableIsAnIoError) {
  writeTableStore();
  ASSERT_GT(qxuf_test::leveldbBreakTables(path_), 0u);
  ASSERT_EQ(open(1), MARZELDB_OK);  // tables are opened at the first read
  LogCapture log;
  std::string value;
  EXPECT_EQ(get(keyOf(7), &value), MARZELDB_IO);
  EXPECT_EQ(getSpecial(MARZELDB_KEY_PTN_VER, &value), MARZELDB_IO);
  EXPECT_TRUE(log.contains("IO error:"));
  // A write still goes to the log file.
  EXPECT_EQ(MarzelDB_add(db_, keyOf(100).data(), MARZELDB_KEY_SIZE, "v", 1), MARZELDB_OK);
}

// One flipped byte anywhere in a table file, the store reopened by a child
// process as the host's next start does: no assertion of LevelDB may end the
// process (a flipped key byte puts a block's keys out of order, which the
// compaction's table writer asserts against), and every record read gives
// its stored value or the checksum code, never other bytes, whatever the
// read-checksum flag says.
TEST_F(MarzelStore, AFlippedTableByteGivesTheChecksumCodeNeverAnAbort) {
  {
    LevelDBFixture fixture(path_);
    ASSERT_TRUE(fixture.ok()) << fixture.error();
    for (uint32_t n = 0; n < kDamageRecords; ++n) ASSERT_TRUE(fixture.put(keyOf(n), damageValue(n)));
    fixture.compact();
  }
  const std::vector<fs::path> tables = qxuf_test::leveldbTableFiles(path_);
  ASSERT_EQ(tables.size(), 1u);
  const std::string original = qxuf_test::readFileBytes(tables[0]);
  ASSERT_GT(original.size(), 3000u);
  const std::string run = dir_.pathOf("run");
  const fs::path table = fs::path(run) / tables[0].filename();
  const std::string output = dir_.pathOf("child.log");
  int positions = 0, aborted = 0, wrong = 0, checksumCodes = 0;
  std::string firstFault;
  for (size_t at = 0; at < original.size(); at += 37, ++positions) {
    fs::remove_all(run);
    fs::copy(path_, run);
    std::string damaged = original;
    damaged[at] = static_cast<char>(damaged[at] ^ 0x40);
    qxuf_test::writeFileBytes(table, damaged);
    const int status = qxuf_test::runTestAsChild(kDamageChildVariable, run, output);
    const bool exited = WIFEXITED(status);
    if (exited && WEXITSTATUS(status) == kChecksumCode) ++checksumCodes;
    if (exited && (WEXITSTATUS(status) == kChecksumCode || WEXITSTATUS(status) == kOnlyRightAnswers)) continue;
    ++(exited ? wrong : aborted);
    if (firstFault.empty()) {
      firstFault = "byte " + std::to_string(at) + ": " + qxuf_test::describeChildStatus(status) + "\n" +
                   qxuf_test::readFileBytes(output).substr(0, 400);
    }
  }
  EXPECT_EQ(aborted, 0) << "of " << positions << " flipped bytes; first fault at " << firstFault;
  EXPECT_EQ(wrong, 0) << "of " << positions << " flipped bytes; first fault at " << firstFault;
  // Nearly every byte of a table lies under a checksum.
  EXPECT_GT(checksumCodes, positions * 9 / 10);
}

// The seam for the failures LevelDB's close and destroy never report.
int32_t g_hookAnswer = 0;
std::vector<MARZELDB_CALL> g_hookCalls;
int32_t recordingHook(MARZELDB_CALL call) {
  g_hookCalls.push_back(call);
  return g_hookAnswer;
}

TEST_F(MarzelStore, CallHookStandsInForCloseAndDestroy) {
  ASSERT_EQ(open(), MARZELDB_OK);
  g_hookCalls.clear();
  g_hookAnswer = MARZELDB_FAILED;
  MarzelDB_setCallHook(recordingHook);
  EXPECT_EQ(MarzelDB_uninit(&db_), MARZELDB_FAILED);
  ASSERT_NE(db_, nullptr);  // still open and usable
  EXPECT_EQ(MarzelDB_add(db_, keyOf(1).data(), MARZELDB_KEY_SIZE, "v", 1), MARZELDB_OK);
  EXPECT_EQ(MarzelDB_util_destroy(path_.c_str()), MARZELDB_FAILED);
  g_hookAnswer = 0;
  EXPECT_EQ(MarzelDB_uninit(&db_), MARZELDB_OK);
  MarzelDB_setCallHook(nullptr);
  EXPECT_EQ(g_hookCalls, (std::vector<MARZELDB_CALL>{MARZELDB_CALL_UNINIT, MARZELDB_CALL_DESTROY,
                                                     MARZELDB_CALL_UNINIT}));
  EXPECT_TRUE(fs::exists(fs::path(path_) / "CURRENT"));
}

}  // namespace
