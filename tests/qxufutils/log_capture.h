// Captures the URL engine logger's lines for a test's lifetime.
#ifndef QXUF_TESTS_QXUFUTILS_LOG_CAPTURE_H
#define QXUF_TESTS_QXUFUTILS_LOG_CAPTURE_H

#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "qxuf.h"
#include "qxuflog/qxuf_log.h"

// In a namespace of its own: tests/support/log_capture.h defines classes of the
// same names, and both may end up in one test executable.
namespace qxufutils_test {

struct CapturedLine {
  int32_t level;
  std::string text;
};

// Installs the host callbacks while alive; one capture at a time per process.
class LogCapture {
 public:
  LogCapture() {
    clear();
    QX_UF_initLog(1, &LogCapture::write, &LogCapture::filter);
  }
  ~LogCapture() { QX_UF_initLog(0, nullptr, nullptr); }
  LogCapture(const LogCapture&) = delete;
  LogCapture& operator=(const LogCapture&) = delete;

  // Returns true when some line equals `text` (and has `level`, unless -1).
  bool has(const std::string& text, int32_t level = -1) const {
    std::lock_guard<std::mutex> guard(mutex());
    for (const CapturedLine& line : lines()) {
      if (line.text == text && (level < 0 || line.level == level)) return true;
    }
    return false;
  }

  // Returns true when some line contains `part`.
  bool contains(const std::string& part) const {
    std::lock_guard<std::mutex> guard(mutex());
    for (const CapturedLine& line : lines()) {
      if (line.text.find(part) != std::string::npos) return true;
    }
    return false;
  }

  size_t count() const {
    std::lock_guard<std::mutex> guard(mutex());
    return lines().size();
  }

  void clear() {
    std::lock_guard<std::mutex> guard(mutex());
    lines().clear();
  }

 private:
  static std::mutex& mutex() {
    static std::mutex instance;
    return instance;
  }
  static std::vector<CapturedLine>& lines() {
    static std::vector<CapturedLine> instance;
    return instance;
  }
  static uint8_t filter(int32_t, const char*, uint32_t, const char*) { return 1; }
  static int32_t write(int32_t level, const char*, const char*, uint32_t, const char*, uint32_t,
                       const char* text, uint32_t length) {
    std::lock_guard<std::mutex> guard(mutex());
    lines().push_back({level, std::string(text, length)});
    return 0;
  }
};

}  // namespace qxufutils_test

using qxufutils_test::CapturedLine;
using qxufutils_test::LogCapture;

#endif
