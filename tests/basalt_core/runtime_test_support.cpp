#include "basalt_core/runtime_test_support.h"

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <mutex>
#include <random>
#include <sstream>
#include <thread>

#include <unistd.h>

#include "qxuf.h"

namespace qxuf_test {

TempDir::TempDir() {
  const char* base = std::getenv("QXUF_TEST_TMP");
  std::filesystem::path root = base != nullptr ? base : std::filesystem::temp_directory_path().string();
  std::filesystem::create_directories(root);
  std::string templ = (root / "runtime-XXXXXX").string();
  char* made = mkdtemp(templ.data());
  if (made != nullptr) path_ = made;
}

TempDir::~TempDir() {
  std::error_code ignored;
  if (!path_.empty()) std::filesystem::remove_all(path_, ignored);
}

bool waitUntilAsleep(const std::string& statPath) {
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (std::chrono::steady_clock::now() < deadline) {
    std::ifstream stat(statPath);
    std::string content((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
    // The state letter follows the command name's closing parenthesis.
    size_t close = content.rfind(')');
    if (close != std::string::npos && close + 2 < content.size() && content[close + 2] == 'S') return true;
    std::this_thread::yield();
  }
  return false;
}

namespace {
std::mutex g_logMutex;
std::vector<LogLine> g_logLines;

int32_t captureWrite(int32_t level, const char* function, const char*, uint32_t, const char*, uint32_t,
                     const char* text, uint32_t length) {
  std::lock_guard<std::mutex> hold(g_logMutex);
  g_logLines.push_back({level, function != nullptr ? function : "", std::string(text, length)});
  return 0;
}

uint8_t captureAll(int32_t, const char*, uint32_t, const char*) { return 1; }
}  // namespace

LogCapture::LogCapture() {
  {
    std::lock_guard<std::mutex> hold(g_logMutex);
    g_logLines.clear();
  }
  QX_UF_initLog(1, captureWrite, captureAll);
}

LogCapture::~LogCapture() { QX_UF_initLog(0, nullptr, nullptr); }

std::vector<LogLine> LogCapture::lines() const {
  std::lock_guard<std::mutex> hold(g_logMutex);
  return g_logLines;
}

void writeWholeFile(const std::string& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

std::string readWholeFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream content;
  content << in.rdbuf();
  return content.str();
}

std::string patternBytes(size_t length, uint32_t seed) {
  std::mt19937 generator(seed);
  std::string bytes(length, '\0');
  for (char& c : bytes) c = static_cast<char>(generator() & 0xFF);
  return bytes;
}

}  // namespace qxuf_test
