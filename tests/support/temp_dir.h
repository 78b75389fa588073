// temp_dir.h - a fresh temporary folder for one test, removed with its
// contents afterwards. Created under $QXUF_TEST_TMP when set, else the
// system's temporary folder.
#ifndef QXUF_TESTS_SUPPORT_TEMP_DIR_H
#define QXUF_TESTS_SUPPORT_TEMP_DIR_H

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <system_error>

class TempDir {
 public:
  TempDir() : TempDir(defaultRoot()) {}
  // Creates the folder under `root` (made when missing).
  explicit TempDir(const std::filesystem::path& root) {
    std::error_code ignored;
    std::filesystem::create_directories(root, ignored);
    std::string pattern = (root / "qxuf-XXXXXX").string();
    if (mkdtemp(pattern.data()) != nullptr) path_ = pattern;
  }
  ~TempDir() {
    std::error_code ignored;
    if (!path_.empty()) std::filesystem::remove_all(path_, ignored);
  }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const std::filesystem::path& path() const { return path_; }

  // $QXUF_TEST_TMP when set, else the system's temporary folder.
  static std::filesystem::path defaultRoot() {
    const char* base = std::getenv("QXUF_TEST_TMP");
    return base != nullptr && *base != '\0' ? std::filesystem::path(base) : std::filesystem::temp_directory_path();
  }

  // Returns the path of `name` inside the folder, creating nothing.
  std::string pathOf(const std::string& name) const { return (path_ / name).string(); }

  // Creates the file `relative` (and its folders) holding `content`.
  std::filesystem::path file(const std::filesystem::path& relative,
                             const std::string& content = "x") const {
    std::filesystem::path full = path_ / relative;
    std::filesystem::create_directories(full.parent_path());
    std::ofstream(full, std::ios::binary) << content;
    return full;
  }

  // Creates the folder `relative` and its parents.
  std::filesystem::path folder(const std::filesystem::path& relative) const {
    std::filesystem::path full = path_ / relative;
    std::filesystem::create_directories(full);
    return full;
  }

 private:
  std::filesystem::path path_;
};

#endif
