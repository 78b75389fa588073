/*
 * Collects log lines in memory for tests to query. The constructor creates the sink, then
 * registers a level filter and a writer that hands lines to record(), which copies them under the
 * mutex the queries also take. Sink and level are static, so captures must not overlap.
 */
#include "support/log_capture.h"

#include <atomic>

#include "qxuf.h"

std::mutex LogCapture::mutex_;
std::vector<CapturedLine>* LogCapture::sink_ = nullptr;

namespace {
std::atomic<int32_t> g_mostVerbose{QXUF_LOG_DEBUG};
// Larger levels are more verbose: with a limit of 2, level 2 passes and 3 is refused.
uint8_t acceptUpToLevel(int32_t level, const char*, uint32_t, const char*) { return level <= g_mostVerbose.load(); }
int32_t writeLine(int32_t level, const char* function, const char* sourceFile, uint32_t line,
                  const char* engine, uint32_t, const char* text, uint32_t length) {
  LogCapture::record({level, function != nullptr ? function : "",
                      sourceFile != nullptr ? sourceFile : "", line, engine != nullptr ? engine : "",
                      std::string(text, length), length});
  return 0;
}
}  // namespace

LogCapture::LogCapture(int32_t mostVerbose) {
  g_mostVerbose.store(mostVerbose);
  {
    // The lock ends before QX_UF_initLog, so a line logged during that call could still enter
    // record() without deadlock.
    std::lock_guard<std::mutex> guard(mutex_);
    sink_ = new std::vector<CapturedLine>();
  }
  QX_UF_initLog(1, writeLine, acceptUpToLevel);
}

LogCapture::~LogCapture() {
  QX_UF_initLog(0, nullptr, nullptr);
  std::lock_guard<std::mutex> guard(mutex_);
  delete sink_;
  sink_ = nullptr;
}

void LogCapture::record(const CapturedLine& line) {
  std::lock_guard<std::mutex> guard(mutex_);
  // A line arriving after the destructor cleared the sink is dropped.
  if (sink_ != nullptr) sink_->push_back(line);
}

std::vector<CapturedLine> LogCapture::lines() const {
  std::lock_guard<std::mutex> guard(mutex_);
  return *sink_;
}

std::vector<std::string> LogCapture::texts() const {
  std::vector<std::string> out;
  // lines() locks the mutex itself, so holding it here would deadlock.
  for (const CapturedLine& line : lines()) out.push_back(line.text);
  return out;
}

bool LogCapture::has(const std::string& text, int32_t level) const {
  std::lock_guard<std::mutex> guard(mutex_);
  for (const CapturedLine& line : *sink_) {
    // A negative level matches any level; the text must match whole.
    if (line.text == text && (level < 0 || line.level == level)) return true;
  }
  return false;
}

bool LogCapture::contains(const std::string& fragment) const {
  std::lock_guard<std::mutex> guard(mutex_);
  for (const CapturedLine& line : *sink_) {
    if (line.text.find(fragment) != std::string::npos) return true;
  }
  return false;
}

size_t LogCapture::count() const {
  std::lock_guard<std::mutex> guard(mutex_);
  return sink_->size();
}

void LogCapture::clear() {
  std::lock_guard<std::mutex> guard(mutex_);
  sink_->clear();
}
