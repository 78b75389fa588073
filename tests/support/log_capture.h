// log_capture.h - test helper that installs host log callbacks on the URL
// engine's logger for its lifetime and records every message delivered, or
// only those up to a level (the logger then skips the others before
// formatting them, so a test can leave out lines a flood would repeat).
// One capture at a time per process.
#ifndef QXUF_TESTS_SUPPORT_LOG_CAPTURE_H
#define QXUF_TESTS_SUPPORT_LOG_CAPTURE_H

#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "qxuflog/qxuf_log.h"  // log levels for the assertions

struct CapturedLine {
  int32_t level;
  std::string function;
  std::string sourceFile;
  uint32_t line;
  std::string engine;
  std::string text;
  uint32_t length;
};

class LogCapture {
 public:
  // Records the messages of level `mostVerbose` and below (more severe).
  explicit LogCapture(int32_t mostVerbose = QXUF_LOG_DEBUG);
  ~LogCapture();
  LogCapture(const LogCapture&) = delete;
  LogCapture& operator=(const LogCapture&) = delete;

  // Returns a copy of every line seen so far.
  std::vector<CapturedLine> lines() const;
  // Returns the texts of every line seen so far.
  std::vector<std::string> texts() const;
  // Returns true when some line's text equals `text` (with `level`, unless -1).
  bool has(const std::string& text, int32_t level = -1) const;
  // Returns true when some line's text contains `fragment`.
  bool contains(const std::string& fragment) const;
  size_t count() const;
  void clear();

  static void record(const CapturedLine& line);

 private:
  static std::mutex mutex_;
  static std::vector<CapturedLine>* sink_;
};

#endif
