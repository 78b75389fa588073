// Host loggers of the four engines and the debugger line.
#include "qxuflog/qxuf_log.h"

#include "platform/plat_process.h"
#include "qxuflog/qxuf_log_file.h"
#include "qxufutils/qxuf_string.h"

// Turns a log call into text and hands it to the host's callbacks and, for the URL engine, also to
// its log file. A logger first settles which sinks want the message, then formats it once on the
// stack and delivers it. These four settings objects are the only state kept here, one per engine,
// so one can be silenced without touching the others.
QX_UF_LOG_CONFIG g_qxufLogConfig;
QX_UF_LOG_CONFIG g_qxhnLogConfig;
QX_UF_LOG_CONFIG g_qxfhLogConfig;
QX_UF_LOG_CONFIG g_qxfrLogConfig;

namespace {

// Returns the host writer when the host wants this message, else null. The
// filter is consulted only with the flag set and both callbacks installed.
QX_UF_LOG_WRITE_FUNC hostWriterFor(const QX_UF_LOG_CONFIG& config, int32_t level,
                                   const char* sourceFile, uint32_t line, const char* function) {
  if (config.enabled.load(std::memory_order_relaxed) == 0) return nullptr;
  // Both pointers are read once into locals, so the pointer tested for null is the one called even
  // if another thread changes the settings meanwhile.
  QX_UF_LOG_WRITE_FUNC write = config.write.load(std::memory_order_relaxed);
  QX_UF_LOG_FILTER_FUNC filter = config.filter.load(std::memory_order_relaxed);
  if (write == nullptr || filter == nullptr) return nullptr;
  return filter(level, sourceFile, line, function) != 0 ? write : nullptr;
}

// The shared body of the three host-only loggers.
void writeHostOnly(const QX_UF_LOG_CONFIG& config, const char* engineName, int32_t level,
                   const char* sourceFile, uint32_t line, const char* function,
                   const char* format, va_list arguments) {
  QX_UF_LOG_WRITE_FUNC write = hostWriterFor(config, level, sourceFile, line, function);
  if (write == nullptr) return;
  char text[QXUF_LOG_BUFFER_SIZE];
  uint32_t length = qx_uf_formatLogText(text, format, arguments);
  // The callback takes the function name before the source file, the reverse of the logger's own
  // order; both are strings, so a swap would compile. The text lives in this stack frame, so a
  // callback that keeps it must copy it.
  write(level, function, sourceFile, line, engineName, 0, text, length);
}

}  // namespace

int32_t qx_uf_setLogConfig(QX_UF_LOG_CONFIG* config, uint8_t enable, QX_UF_LOG_WRITE_FUNC write,
                           QX_UF_LOG_FILTER_FUNC filter) {
  // These are separate stores, so a thread logging meanwhile can see a mix of old and new
  // settings; the null tests in hostWriterFor cover a pair that is only half installed.
  config->write.store(write, std::memory_order_relaxed);
  config->filter.store(filter, std::memory_order_relaxed);
  config->enabled.store(enable, std::memory_order_relaxed);
  return 1;
}

uint32_t qx_uf_formatLogText(char* buffer, const char* format, va_list arguments) {
  int32_t needed = qxuf_vsnprintf(buffer, QXUF_LOG_BUFFER_SIZE, format, arguments);
  if (needed < 0) {
    buffer[0] = '\0';
    return 0;
  }
  // The formatter reports the length the whole text needs, not what fitted: a 9000-byte message
  // gives 8191 here, the bytes present before the terminator.
  if (static_cast<uint32_t>(needed) >= QXUF_LOG_BUFFER_SIZE) return QXUF_LOG_BUFFER_SIZE - 1;
  return static_cast<uint32_t>(needed);
}

void qx_uf_writeLog(int32_t level, const char* sourceFile, uint32_t line, const char* function,
                    const char* format, ...) {
  QX_UF_LOG_WRITE_FUNC write = hostWriterFor(g_qxufLogConfig, level, sourceFile, line, function);
  // A lower level is more severe: file level 2 lets 0, 1 and 2 through.
  bool toFile = qx_uf_isLogTolvaOpen() && level <= qx_uf_getLogTolvaLevel();
  if (write == nullptr && !toFile) return;
  char text[QXUF_LOG_BUFFER_SIZE];
  va_list arguments;
  va_start(arguments, format);
  uint32_t length = qx_uf_formatLogText(text, format, arguments);
  va_end(arguments);
  if (write != nullptr) write(level, function, sourceFile, line, "QXUFE", 0, text, length);
  if (toFile) qx_uf_writeLogTolva(level, sourceFile, line, length, text);
}

#define QXUF_DEFINE_HOST_LOGGER(name, config, engineName)                                    \
  void name(int32_t level, const char* sourceFile, uint32_t line, const char* function,      \
            const char* format, ...) {                                                       \
    va_list arguments;                                                                       \
    va_start(arguments, format);                                                             \
    writeHostOnly(config, engineName, level, sourceFile, line, function, format, arguments); \
    va_end(arguments);                                                                       \
  }

QXUF_DEFINE_HOST_LOGGER(qx_hn_writeLog, g_qxhnLogConfig, "QXHNE")
QXUF_DEFINE_HOST_LOGGER(qx_fh_writeLog, g_qxfhLogConfig, "QXFHE")
QXUF_DEFINE_HOST_LOGGER(qx_fr_writeLog, g_qxfrLogConfig, "QXFRE")

void qx_uf_writeDebugOutput(const char* sourceFile, uint32_t line, const char* function,
                            const char* format, ...) {
  (void)function;  // the debugger line does not print it
  char text[QXUF_LOG_BUFFER_SIZE];
  va_list arguments;
  va_start(arguments, format);
  uint32_t length = qx_uf_formatLogText(text, format, arguments);
  va_end(arguments);
  char output[QXUF_LOG_BUFFER_SIZE];
  // The output buffer is no larger than the text buffer, so with the prefix in front a message
  // near 8191 bytes loses its end and the file and line behind it.
  int32_t written = qxuf_snprintf(output, sizeof output, "QXUFE [Tid=%u] %.*s [%s, %u]",
                                  plat_threadId(), static_cast<int>(length), text,
                                  sourceFile != nullptr ? sourceFile : "", line);
  if (written > 0) plat_debugOutput(output);
}
