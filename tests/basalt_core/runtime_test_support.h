// Helpers shared by the core runtime tests: a temporary folder, a bounded wait
// for a thread or process to block, and capture of the URL engine's log lines.
#ifndef QXUF_TESTS_BASALT_CORE_RUNTIME_TEST_SUPPORT_H
#define QXUF_TESTS_BASALT_CORE_RUNTIME_TEST_SUPPORT_H

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace qxuf_test {

// A fresh folder under $QXUF_TEST_TMP (or the system's temporary folder),
// removed with everything in it when the object goes.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::filesystem::path& path() const { return path_; }
  std::string file(const std::string& name) const { return (path_ / name).string(); }

 private:
  std::filesystem::path path_;
};

// Waits until the task (thread id or process id) `statPath` names
// ("/proc/self/task/<tid>/stat" or "/proc/<pid>/stat") is asleep, that is
// blocked in the kernel. Returns false if that does not happen within a
// generous bound; a correct program never gets near it.
bool waitUntilAsleep(const std::string& statPath);

// One log line the URL engine's logger delivered.
struct LogLine {
  int32_t level;
  std::string function;
  std::string text;
};

// Captures log lines while alive (installs and removes the host callbacks).
class LogCapture {
 public:
  LogCapture();
  ~LogCapture();
  std::vector<LogLine> lines() const;
};

// Writes `bytes` to the file `path` with the standard library, truncating it.
void writeWholeFile(const std::string& path, const std::string& bytes);

// Returns the whole content of the file `path`, read with the standard library.
std::string readWholeFile(const std::string& path);

// Returns `length` bytes of a fixed pseudo-random pattern.
std::string patternBytes(size_t length, uint32_t seed);

}  // namespace qxuf_test

#endif
