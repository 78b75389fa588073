// The URL engine's own append-only log file.
#include "qxuflog/qxuf_log_file.h"

#include <atomic>
#include <climits>
#include <cstdlib>

#include "platform/plat_file.h"
#include "platform/plat_process.h"
#include "platform/plat_time.h"
#include "qxuflog/qxuf_log.h"
#include "qxufutils/qxuf_string.h"

std::atomic<bool> g_qxufLogFileOpen{false};

namespace {

std::atomic<int> g_fileDescriptor{-1};
std::atomic<int32_t> g_fileLevel{QXUF_LOG_DEBUG};

// Sets the descriptor and the open flag that the logging macros read.
int exchangeDescriptor(int fd) {
  int previous = g_fileDescriptor.exchange(fd, std::memory_order_acq_rel);
  g_qxufLogFileOpen.store(fd >= 0, std::memory_order_relaxed);
  return previous;
}

// Appends `text` to `out` (capacity `capacity`, current length `*used`) with
// every control byte written as a visible escape ("\r", "\n", "\t", "\xHH").
// Stops at the last byte that still leaves room for the terminator.
void appendEscaped(char* out, size_t capacity, size_t* used, const char* text, uint32_t length) {
  static const char kHex[] = "0123456789abcdef";
  for (uint32_t i = 0; i < length; ++i) {
    unsigned char c = static_cast<unsigned char>(text[i]);
    char escape[4];
    size_t escapeLength = 0;
    if (!qxuf_isClass(c, QXUF_CC_CONTROL)) {
      escape[escapeLength++] = static_cast<char>(c);
    } else if (c == '\r' || c == '\n' || c == '\t') {
      escape[escapeLength++] = '\\';
      escape[escapeLength++] = c == '\r' ? 'r' : (c == '\n' ? 'n' : 't');
    } else {
      escape[escapeLength++] = '\\';
      escape[escapeLength++] = 'x';
      escape[escapeLength++] = kHex[c >> 4];
      escape[escapeLength++] = kHex[c & 0x0F];
    }
    if (*used + escapeLength >= capacity) return;
    for (size_t k = 0; k < escapeLength; ++k) out[(*used)++] = escape[k];
  }
}

// Appends formatted text at `*used`, cutting at the buffer's end.
void appendFormatted(size_t capacity, size_t* used, int32_t written) {
  if (written < 0) return;
  size_t room = capacity - 1 - *used;
  *used += static_cast<size_t>(written) < room ? static_cast<size_t>(written) : room;
}

}  // namespace

int32_t qx_uf_initLogTolva(const char* path, int32_t level) {
  g_fileLevel.store(level, std::memory_order_relaxed);
  if (path == nullptr) return 1;
  int error = 0;
  int fd = plat_openAppend(path, &error);
  if (fd < 0) {
    // A file opened before is closed too: after a failed open the engine logs
    // only through the host, not on into a file it was no longer told to use.
    plat_close(exchangeDescriptor(-1));
    char reason[256];
    QXUF_DEBUG_OUTPUT("Fail to open QXUFE Tolva log in '%s': %s", path,
                      plat_errorText(error, reason, sizeof reason));
    return 1;
  }
  plat_close(exchangeDescriptor(fd));
  char fullPath[4096];
  const char* shown = plat_fullPath(path, fullPath, sizeof fullPath) ? fullPath : path;
  QXUF_DEBUG_OUTPUT(
      "Open QXUFE Tolva log successfully in '%s', level=%d [0: Fatal, 1: Error, 2: Warn 3: "
      "Info, 4: Debug]",
      shown, level);
  return 1;
}

int32_t qx_uf_uninitLogTolva() {
  plat_close(exchangeDescriptor(-1));
  return 1;
}

bool qx_uf_isLogTolvaOpen() { return g_fileDescriptor.load(std::memory_order_relaxed) >= 0; }

int32_t qx_uf_getLogTolvaLevel() { return g_fileLevel.load(std::memory_order_relaxed); }

void qx_uf_writeLogTolva(int32_t level, const char* sourceFile, uint32_t line, uint32_t length,
                         const char* text) {
  int fd = g_fileDescriptor.load(std::memory_order_relaxed);
  if (fd < 0) return;
  PLAT_LOCAL_TIME now;
  plat_localTime(&now);
  char out[QXUF_LOG_BUFFER_SIZE];
  size_t used = 0;
  appendFormatted(sizeof out, &used,
                  qxuf_snprintf(out, sizeof out, "%04d/%02d/%02d %02d:%02d:%02d.%03d [Proc=%u, Thd=%u] [%d] ",
                                now.year, now.month, now.day, now.hour, now.minute, now.second,
                                now.millisecond, plat_processId(), plat_threadId(), level));
  appendEscaped(out, sizeof out, &used, text != nullptr ? text : "", text != nullptr ? length : 0);
  appendFormatted(sizeof out, &used,
                  qxuf_snprintf(out + used, sizeof out - used, " [%s, %u]\n",
                                sourceFile != nullptr ? sourceFile : "", line));
  if (used > 0) plat_write(fd, out, used);
}

int32_t qx_uf_parseLogLevel(const char* text) {
  if (text == nullptr || !qxuf_isClass(static_cast<unsigned char>(text[0]), QXUF_CC_DIGIT)) {
    return QXUF_LOG_DEBUG;
  }
  long long value = std::strtoll(text, nullptr, 10);
  if (value > INT32_MAX) value = INT32_MAX;
  return static_cast<int32_t>(value);
}

int32_t qx_uf_initLogTolvaFromEnvironment() {
  const char* path = plat_secureGetenv("QXUFE_LOG_PATH");
  if (path == nullptr) {
    QXUF_DEBUG_OUTPUT("QXUFE private log is not enabled");
    return 1;
  }
  return qx_uf_initLogTolva(path, qx_uf_parseLogLevel(plat_secureGetenv("QXUFE_LOG_LEVEL")));
}
