// qxuf_log.h - the library's loggers: one per engine (URL, HN, FH, FR).
//
// Each engine has one process-wide QX_UF_LOG_CONFIG holding the host's enabled
// flag, write callback and filter callback. A message reaches the host only when
// the flag is set, both callbacks are installed and the filter asks for it; the
// filter is asked before anything is formatted, so an unwanted message costs a
// few loads and one call. The URL engine's logger also appends to the library's
// own log file (see qxuf_log_file.h) independently of the host's decisions.
//
// Messages are formatted into an 8192-byte stack buffer and cut at 8191 bytes;
// logging allocates nothing and never fails its caller.
//
// Thread safety: any thread may log at any time; no lock is taken. The settings
// are relaxed atomic stores, so installing callbacks while others log is safe
// for the library; the thread safety of the callbacks is the host's concern.
#ifndef QXUF_QXUFLOG_QXUF_LOG_H
#define QXUF_QXUFLOG_QXUF_LOG_H

#include <atomic>
#include <cstdarg>
#include <cstdint>

#include "qxuf_types.h"

// Size of every formatting buffer of the loggers; texts are cut at one less.
constexpr uint32_t QXUF_LOG_BUFFER_SIZE = 8192;

// Log levels as the callers pass them.
enum : int32_t {
  QXUF_LOG_FATAL = QX_UF_LOG_LEVEL_FATAL,
  QXUF_LOG_ERROR = QX_UF_LOG_LEVEL_ERROR,
  QXUF_LOG_WARN = QX_UF_LOG_LEVEL_WARN,
  QXUF_LOG_INFO = QX_UF_LOG_LEVEL_INFO,
  QXUF_LOG_DEBUG = QX_UF_LOG_LEVEL_DEBUG,
};

// One engine's host log settings; zero at load.
struct QX_UF_LOG_CONFIG {
  std::atomic<uint8_t> enabled{0};
  std::atomic<QX_UF_LOG_WRITE_FUNC> write{nullptr};
  std::atomic<QX_UF_LOG_FILTER_FUNC> filter{nullptr};
};

extern QX_UF_LOG_CONFIG g_qxufLogConfig;  // URL engine, shared code, content scanning
extern QX_UF_LOG_CONFIG g_qxhnLogConfig;  // domain and IP classification
extern QX_UF_LOG_CONFIG g_qxfhLogConfig;  // file-hash rating
extern QX_UF_LOG_CONFIG g_qxfrLogConfig;  // file reputation

// Stores all three settings of `config`. Returns 1.
int32_t qx_uf_setLogConfig(QX_UF_LOG_CONFIG* config, uint8_t enable, QX_UF_LOG_WRITE_FUNC write,
                           QX_UF_LOG_FILTER_FUNC filter);

// Formats `format` into `buffer` of QXUF_LOG_BUFFER_SIZE bytes. Returns the
// text's length: at most 8191 (cut), 0 when formatting fails (text emptied).
uint32_t qx_uf_formatLogText(char* buffer, const char* format, va_list arguments)
    __attribute__((format(printf, 2, 0)));

// URL engine logger: host callbacks of g_qxufLogConfig ("QXUFE") plus the own log file.
void qx_uf_writeLog(int32_t level, const char* sourceFile, uint32_t line, const char* function,
                    const char* format, ...) __attribute__((format(printf, 5, 6)));
// Domain and IP engine logger: host callbacks only ("QXHNE").
void qx_hn_writeLog(int32_t level, const char* sourceFile, uint32_t line, const char* function,
                    const char* format, ...) __attribute__((format(printf, 5, 6)));
// File-hash engine logger: host callbacks only ("QXFHE").
void qx_fh_writeLog(int32_t level, const char* sourceFile, uint32_t line, const char* function,
                    const char* format, ...) __attribute__((format(printf, 5, 6)));
// File reputation engine logger: host callbacks only ("QXFRE").
void qx_fr_writeLog(int32_t level, const char* sourceFile, uint32_t line, const char* function,
                    const char* format, ...) __attribute__((format(printf, 5, 6)));

// Writes one line on the debugger output, "QXUFE [Tid=%u] <message> [<file>, <line>]",
// ignoring every log setting. Used for start-up messages.
void qx_uf_writeDebugOutput(const char* sourceFile, uint32_t line, const char* function,
                            const char* format, ...) __attribute__((format(printf, 4, 5)));

// True while the URL engine's own log file is open (kept by qxuf_log_file.cpp).
extern std::atomic<bool> g_qxufLogFileOpen;

// Returns false when no sink of `config` can want any message, so that the
// logging macros skip the variadic call altogether. Only a cheap pre-check: the
// logger itself still asks the filter.
inline bool qx_uf_logMayWant(const QX_UF_LOG_CONFIG& config, bool fileToo) {
  return config.enabled.load(std::memory_order_relaxed) != 0 ||
         (fileToo && g_qxufLogFileOpen.load(std::memory_order_relaxed));
}

// Returns whether a URL-engine log line could be written now. Guards work done
// only to feed a log line (such as redacting a URL), so that it costs nothing
// while every sink is off.
inline bool qx_uf_logMayWantUrlLine() { return qx_uf_logMayWant(g_qxufLogConfig, true); }

// Logging macros: the caller's source path (relative to src/), line and
// function. Statements, not expressions.
#define QXUF_LOG_THROUGH(config, fileToo, logger, level, ...)                       \
  do {                                                                              \
    if (qx_uf_logMayWant((config), (fileToo)))                                      \
      logger((level), __FILE__, __LINE__, __func__, __VA_ARGS__);                   \
  } while (0)
#define QXUF_LOG(level, ...) \
  QXUF_LOG_THROUGH(g_qxufLogConfig, true, qx_uf_writeLog, level, __VA_ARGS__)
#define QXHN_LOG(level, ...) \
  QXUF_LOG_THROUGH(g_qxhnLogConfig, false, qx_hn_writeLog, level, __VA_ARGS__)
#define QXFH_LOG(level, ...) \
  QXUF_LOG_THROUGH(g_qxfhLogConfig, false, qx_fh_writeLog, level, __VA_ARGS__)
#define QXFR_LOG(level, ...) \
  QXUF_LOG_THROUGH(g_qxfrLogConfig, false, qx_fr_writeLog, level, __VA_ARGS__)
#define QXUF_DEBUG_OUTPUT(...) qx_uf_writeDebugOutput(__FILE__, __LINE__, __func__, __VA_ARGS__)

#endif
