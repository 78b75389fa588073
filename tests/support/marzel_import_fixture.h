// marzel_import_fixture.h - test helper for the Marzel import: pattern files
// of key texts and JSON values written by the independent Python writer
// (marzel_ptn_writer.h, record keys from OpenSSL's SHA-1), a pattern folder
// and a work folder with a handle, and reads of a work folder's meta file
// and store folders straight through LevelDB, never through the library.
#ifndef QXUF_TESTS_SUPPORT_MARZEL_IMPORT_FIXTURE_H
#define QXUF_TESTS_SUPPORT_MARZEL_IMPORT_FIXTURE_H

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "marzeldb/qxuf_marzel_handle.h"
#include "marzelutils/qxuf_marzel_ptn_import.h"
#include "support/leveldb_fixture.h"
#include "support/marzel_ptn_writer.h"
#include "support/marzel_store_fixture.h"
#include "support/test_util.h"

namespace qxuf_test {

// One record of a generated pattern file: its key text and its value.
struct MarzelPtnEntry {
  std::string text;
  std::string value;
};
using MarzelEntries = std::vector<MarzelPtnEntry>;

// Lookup settings bytes of a file: bLookupWithIPWhenKnown 1, Unknown 0.
inline const std::string kMarzelSettingsKnownOnly("\x01\x00", 2);

inline MarzelGenSection marzelSection(uint32_t type, uint32_t version, const MarzelEntries& entries) {
  MarzelGenSection section;
  section.type = type;
  section.version = version;
  for (const MarzelPtnEntry& entry : entries) section.records.push_back({marzelRecordKey(entry.text), entry.value, {}});
  return section;
}

// A full file of version `to`: one full section.
inline MarzelGenSpec marzelFullSpec(uint32_t to, const MarzelEntries& entries,
                                    const std::string& settings = kMarzelSettingsKnownOnly) {
  MarzelGenSpec spec;
  spec.to = to;
  spec.settings = settings;
  spec.sections = {marzelSection(0, to, entries)};
  return spec;
}

// A delta file of one patch section per element of `patches`, versions `from`
// and up.
inline MarzelGenSpec marzelDeltaSpec(uint32_t from, const std::vector<MarzelEntries>& patches,
                                     const std::string& settings = kMarzelSettingsKnownOnly) {
  MarzelGenSpec spec;
  spec.from = from;
  spec.to = from + static_cast<uint32_t>(patches.size()) - 1;
  spec.settings = settings;
  for (size_t i = 0; i < patches.size(); ++i) spec.sections.push_back(marzelSection(1, from + uint32_t(i), patches[i]));
  return spec;
}

// `count` records "<prefix><n>.zz:80/" with values {"s": <score>, "n": n}.
inline MarzelEntries marzelEntries(const std::string& prefix, uint32_t count, uint32_t score) {
  MarzelEntries entries;
  for (uint32_t n = 0; n < count; ++n) {
    entries.push_back({prefix + std::to_string(n) + ".zz:80/",
                       "{\"s\": " + std::to_string(score) + ", \"n\": " + std::to_string(n) + "}"});
  }
  return entries;
}

inline std::u16string marzelWide(const std::filesystem::path& path) {
  const std::string text = path.string();
  return std::u16string(text.begin(), text.end());
}

// The special keys and records of a store folder, read through LevelDB
// (the folder's store must not be open in this process).
class MarzelStoreReader {
 public:
  explicit MarzelStoreReader(const std::filesystem::path& folder) : store_(folder.string()) {}
  bool ok() const { return store_.ok(); }
  std::optional<std::string> value(const std::string& text) { return store_.get(marzelRecordKey(text)); }
  // A special key's text without its stored zero byte.
  std::optional<std::string> special(const char* name) {
    std::optional<std::string> raw = store_.get(name);
    if (raw && !raw->empty() && raw->back() == '\0') raw->pop_back();
    return raw;
  }

 private:
  LevelDBFixture store_;
};

// A store in a temporary folder, opened through a handle (at `version`,
// written through the handle, when not 0).
class MarzelOpenStore {
 public:
  explicit MarzelOpenStore(uint32_t version = 0) {
    EXPECT_EQ(qx_uf_initMarzelDBHandle(&handle_, 0, 0, 0), QX_UF_OK);
    EXPECT_EQ(qx_uf_openMarzelDB(handle_, marzelWide(path_).c_str()), QX_UF_OK);
    if (version != 0) {
      EXPECT_EQ(_updateVersionToMarzelDB(handle_, version), QX_UF_OK);
    }
  }
  ~MarzelOpenStore() {
    close();
    qx_uf_uninitMarzelDBHandle(&handle_);
  }
  MarzelOpenStore(const MarzelOpenStore&) = delete;
  MarzelOpenStore& operator=(const MarzelOpenStore&) = delete;

  MarzelDBHandle* handle() const { return handle_; }
  // A folder beside the store for the test's own files.
  const std::filesystem::path& folder() const { return dir_.path(); }

  void close() const {
    if (qx_uf_isMarzelDBOpen(handle_)) {
      EXPECT_EQ(qx_uf_closeMarzelDB(handle_), QX_UF_OK);
    }
  }

  // Closes the handle and reads the store.
  MarzelStoreReader read() const {
    close();
    return MarzelStoreReader(path_);
  }

 private:
  TempDir dir_;
  std::filesystem::path path_ = dir_.path() / "store";
  MarzelDBHandle* handle_ = nullptr;
};

// A pattern folder, a work folder and a closed handle of `kind`.
class MarzelImportFolders {
 public:
  explicit MarzelImportFolders(QX_UF_MARZEL_KIND kind = QX_UF_MARZEL_URL) {
    EXPECT_EQ(qx_uf_initMarzelDBHandle(&handle_, 0, 0, 0, kind), QX_UF_OK);
  }
  ~MarzelImportFolders() {
    close();
    if (handle_ != nullptr) qx_uf_uninitMarzelDBHandle(&handle_);
  }
  MarzelImportFolders(const MarzelImportFolders&) = delete;
  MarzelImportFolders& operator=(const MarzelImportFolders&) = delete;

  MarzelDBHandle* handle() const { return handle_; }
  const std::filesystem::path& ptn() const { return ptn_; }
  const std::filesystem::path& work() const { return work_; }
  std::filesystem::path store(const char* name) const { return work_ / name; }

  // Writes pattern files (name in the pattern folder, spec) in one run.
  void write(const std::vector<std::pair<std::string, MarzelGenSpec>>& files) const {
    std::vector<std::pair<std::filesystem::path, MarzelGenSpec>> paths;
    for (const auto& [name, spec] : files) paths.emplace_back(ptn_ / name, spec);
    writeMarzelPtnFiles(paths);
  }

  int32_t import(const std::vector<int32_t>& types = {1, 0}, bool force = false,
                 const QX_UF_CPU_RES_CTRL_OPT* control = nullptr) const {
    static const QX_UF_CPU_RES_CTRL_OPT kNone = {0, nullptr, nullptr};
    return qx_uf_importMarzelPatterns(handle_, marzelWide(ptn_).c_str(), marzelWide(work_).c_str(), force ? 1 : 0,
                                      control != nullptr ? control : &kNone, types.data(),
                                      static_cast<uint32_t>(types.size()));
  }

  int32_t connect() const { return qx_uf_connectToMarzelDB(handle_, marzelWide(work_).c_str()); }

  // The meta file's bytes; nothing when it does not exist.
  std::optional<std::string> meta(const char* name = "meta") const {
    if (!std::filesystem::exists(std::filesystem::symlink_status(work_ / name))) return std::nullopt;
    return readFileBytes(work_ / name);
  }

  void close() const {
    if (qx_uf_isMarzelDBOpen(handle_)) {
      EXPECT_EQ(qx_uf_closeMarzelDB(handle_), QX_UF_OK);
    }
  }

 private:
  TempDir dir_;
  std::filesystem::path ptn_ = dir_.folder("ptn");
  std::filesystem::path work_ = dir_.folder("work");
  MarzelDBHandle* handle_ = nullptr;
};

}  // namespace qxuf_test

#endif
