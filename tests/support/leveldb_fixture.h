// leveldb_fixture.h - test helper that writes and reads LevelDB stores
// straight through LevelDB's C interface, never through the library's Marzel
// store, and damages their files the way real faults do: a flipped byte in a
// table, a table file that cannot be read, a garbage CURRENT file.
#ifndef QXUF_TESTS_SUPPORT_LEVELDB_FIXTURE_H
#define QXUF_TESTS_SUPPORT_LEVELDB_FIXTURE_H

#include <leveldb/c.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

namespace qxuf_test {

// One LevelDB store opened (created when missing) for the test's own use.
class LevelDBFixture {
 public:
  // Opens `path`; with `comparator` the store is made under that comparator.
  explicit LevelDBFixture(const std::string& path, leveldb_comparator_t* comparator = nullptr) {
    options_ = leveldb_options_create();
    leveldb_options_set_create_if_missing(options_, 1);
    if (comparator != nullptr) leveldb_options_set_comparator(options_, comparator);
    read_ = leveldb_readoptions_create();
    write_ = leveldb_writeoptions_create();
    char* error = nullptr;
    db_ = leveldb_open(options_, path.c_str(), &error);
    if (error != nullptr) {
      error_ = error;
      leveldb_free(error);
    }
  }
  ~LevelDBFixture() {
    close();
    leveldb_writeoptions_destroy(write_);
    leveldb_readoptions_destroy(read_);
    leveldb_options_destroy(options_);
  }
  LevelDBFixture(const LevelDBFixture&) = delete;
  LevelDBFixture& operator=(const LevelDBFixture&) = delete;

  bool ok() const { return db_ != nullptr; }
  const std::string& error() const { return error_; }

  bool put(const std::string& key, const std::string& value) {
    char* error = nullptr;
    leveldb_put(db_, write_, key.data(), key.size(), value.data(), value.size(), &error);
    return takeError(error);
  }

  // The stored value, or nothing when absent or unreadable.
  std::optional<std::string> get(const std::string& key) {
    char* error = nullptr;
    size_t length = 0;
    char* value = leveldb_get(db_, read_, key.data(), key.size(), &length, &error);
    if (!takeError(error) || value == nullptr) return std::nullopt;
    std::string out(value, length);
    leveldb_free(value);
    return out;
  }

  // Moves everything written so far into table files.
  void compact() { leveldb_compact_range(db_, nullptr, 0, nullptr, 0); }

  void close() {
    if (db_ != nullptr) leveldb_close(db_);
    db_ = nullptr;
  }

 private:
  bool takeError(char* error) {
    if (error == nullptr) return true;
    error_ = error;
    leveldb_free(error);
    return false;
  }

  leveldb_options_t* options_;
  leveldb_readoptions_t* read_;
  leveldb_writeoptions_t* write_;
  leveldb_t* db_ = nullptr;
  std::string error_;
};

// A comparator under another name than LevelDB's default (reverse byte
// order): a store made with it is refused by a default open. Free it with
// leveldb_comparator_destroy after the store using it is closed.
inline leveldb_comparator_t* leveldbReverseComparator() {
  auto compare = [](void*, const char* a, size_t aLength, const char* b, size_t bLength) -> int {
    return std::string(b, bLength).compare(std::string(a, aLength));
  };
  auto name = [](void*) -> const char* { return "qxuf.test.ReverseComparator"; };
  return leveldb_comparator_create(nullptr, [](void*) {}, compare, name);
}

// The table files (*.ldb) of a store folder.
inline std::vector<std::filesystem::path> leveldbTableFiles(const std::filesystem::path& folder) {
  std::vector<std::filesystem::path> tables;
  for (const auto& entry : std::filesystem::directory_iterator(folder)) {
    if (entry.path().extension() == ".ldb") tables.push_back(entry.path());
  }
  return tables;
}

// Flips the lowest bit of the first byte of `needle` in the table file that
// holds it. Returns false when no table holds it.
inline bool leveldbFlipTableByte(const std::filesystem::path& folder, const std::string& needle) {
  for (const auto& table : leveldbTableFiles(folder)) {
    std::string bytes;
    {
      std::ifstream in(table, std::ios::binary);
      bytes.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
    size_t at = bytes.find(needle);
    if (at == std::string::npos) continue;
    bytes[at] = static_cast<char>(bytes[at] ^ 0x01);
    std::ofstream(table, std::ios::binary | std::ios::trunc) << bytes;
    return true;
  }
  return false;
}

// Replaces every table file of the folder by a link to itself: LevelDB still
// finds the names it expects at opening, and any read of a table then fails
// with an I/O error (ELOOP; a missing file would read as "not found").
// Returns the number of tables replaced.
inline size_t leveldbBreakTables(const std::filesystem::path& folder) {
  size_t count = 0;
  for (const auto& table : leveldbTableFiles(folder)) {
    std::filesystem::remove(table);
    std::filesystem::create_symlink(table.filename(), table);
    ++count;
  }
  return count;
}

// Replaces the store's CURRENT file by bytes that name no manifest.
inline void leveldbGarbleCurrent(const std::filesystem::path& folder) {
  std::ofstream(folder / "CURRENT", std::ios::binary | std::ios::trunc) << "garbage";
}

}  // namespace qxuf_test

#endif
