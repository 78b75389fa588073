// log_capture.h - test helper that installs host log callbacks and records
// every message the library writes through them.
#ifndef QXUF_TESTS_SUPPORT_LOG_CAPTURE_H
#define QXUF_TESTS_SUPPORT_LOG_CAPTURE_H

#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

struct CapturedLine {
  int32_t level;
  std::string function;
  std::string sourceFile;
  uint32_t line;
  std::string engine;
  std::string text;
  uint32_t length;
};

// Installs callbacks on the URL engine's logger (and the other families on
// request) for its lifetime and removes them again on destruction.
class LogCapture {
 public:
  LogCapture();
  ~LogCapture();
  LogCapture(const LogCapture&) = delete;
  LogCapture& operator=(const LogCapture&) = delete;

  // Returns a copy of every line seen so far.
  std::vector<CapturedLine> lines() const;
  // Returns true when some line's text contains `fragment`.
  bool contains(const std::string& fragment) const;
  void clear();

  static void record(const CapturedLine& line);

 private:
  static std::mutex mutex_;
  static std::vector<CapturedLine>* sink_;
};

#endif
