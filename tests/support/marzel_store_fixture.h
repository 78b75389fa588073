// marzel_store_fixture.h - test helper that fills a Marzel store folder
// straight through LevelDB (record keys computed with OpenSSL's SHA-1, never
// through the library's key hasher) and then opens it through a Marzel
// handle, as the lookups receive it.
#ifndef QXUF_TESTS_SUPPORT_MARZEL_STORE_FIXTURE_H
#define QXUF_TESTS_SUPPORT_MARZEL_STORE_FIXTURE_H

#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <map>
#include <string>
#include <vector>

#include "marzeldb/qxuf_marzel_handle.h"
#include "support/leveldb_fixture.h"
#include "support/test_util.h"

namespace qxuf_test {

// The 10-byte record key of `text`: SHA-1 over the text, its last min(n, 4)
// bytes and the byte n mod 256, first 10 bytes.
inline std::string marzelRecordKey(const std::string& text) {
  const size_t tail = text.size() < 4 ? text.size() : 4;
  std::string hashed = text + text.substr(text.size() - tail) + std::string(1, static_cast<char>(text.size() & 0xFF));
  return opensslDigest(EVP_sha1(), hashed).substr(0, 10);
}

// Writes the four special keys into a store whose tables were damaged: they
// lie in a new table that opening reads instead of the damaged ones, so the
// store opens and the damage meets the first record read.
inline void marzelWriteSpecialKeysAfterDamage(const std::string& path) {
  LevelDBFixture store(path);
  for (const char* key : {MARZELDB_KEY_PTN_VER, MARZELDB_KEY_PTN_TYPE, MARZELDB_KEY_LOOKUP_KNOWN,
                          MARZELDB_KEY_LOOKUP_UNKNOWN})
    ASSERT_TRUE(store.put(key, std::string("1", 2)));
}

// A store folder filled with records and opened through a handle.
class MarzelStoreFixture {
 public:
  // Records: key text -> JSON value.
  using Records = std::map<std::string, std::string>;

  explicit MarzelStoreFixture(uint8_t readChecksum = 0) {
    EXPECT_EQ(qx_uf_initMarzelDBHandle(&handle_, 0, 0, readChecksum), QX_UF_OK);
  }
  ~MarzelStoreFixture() {
    close();
    if (handle_ != nullptr) qx_uf_uninitMarzelDBHandle(&handle_);
  }
  MarzelStoreFixture(const MarzelStoreFixture&) = delete;
  MarzelStoreFixture& operator=(const MarzelStoreFixture&) = delete;

  // Writes `records` (the handle closed) and, with `compact`, moves them into
  // table files, where damage tests can reach them.
  void write(const Records& records, bool compact = false) {
    close();
    LevelDBFixture store(path_);
    ASSERT_TRUE(store.ok()) << store.error();
    for (const auto& [text, value] : records) ASSERT_TRUE(store.put(marzelRecordKey(text), value));
    if (compact) store.compact();
  }

  void open() {
    const std::u16string folder(path_.begin(), path_.end());
    ASSERT_EQ(qx_uf_openMarzelDB(handle_, folder.c_str()), QX_UF_OK);
  }

  void close() {
    if (handle_ != nullptr && qx_uf_isMarzelDBOpen(handle_)) {
      EXPECT_EQ(qx_uf_closeMarzelDB(handle_), QX_UF_OK);
    }
  }

  // Writes `records` and opens the store.
  void fill(const Records& records, bool compact = false) {
    write(records, compact);
    open();
  }

  MarzelDBHandle* handle() const { return handle_; }
  const std::string& path() const { return path_; }

 private:
  TempDir dir_;
  std::string path_ = dir_.pathOf("store");
  MarzelDBHandle* handle_ = nullptr;
};

}  // namespace qxuf_test

#endif
