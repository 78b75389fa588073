// qxuf_log_file.h - the URL engine's own log file.
//
// When the environment names one ("QXUFE_LOG_PATH"), the URL engine appends
// every message at or below the file level ("QXUFE_LOG_LEVEL", default 4) to its
// own log file, whatever the host callbacks decide. The file is opened with
// O_APPEND|O_CREAT|O_NOFOLLOW|O_CLOEXEC, mode 0600, and is never rotated. Each
// line is one write of at most 8191 bytes; control bytes of the message (CR, LF
// and the rest) are written as visible escapes, so that a logged URL cannot
// forge lines.
//
// Thread safety: writes may come from any thread. Opening and closing belong to
// the engine's initialisation and uninitialisation, which the host serialises.
#ifndef QXUF_QXUFLOG_QXUF_LOG_FILE_H
#define QXUF_QXUFLOG_QXUF_LOG_FILE_H

#include <cstdint>

// Sets the file level to `level` first, then (for a non-null path) opens the
// file and reports the outcome on the debugger output. Returns 1 in every case.
int32_t qx_uf_initLogTolva(const char* path, int32_t level);

// Closes the file when open. Returns 1.
int32_t qx_uf_uninitLogTolva();

// Returns true while the file is open.
bool qx_uf_isLogTolvaOpen();

// Returns the current file level.
int32_t qx_uf_getLogTolvaLevel();

// Appends one line for a message at `level` when the file is open (the caller
// checks the level). `text` holds `length` bytes.
void qx_uf_writeLogTolva(int32_t level, const char* sourceFile, uint32_t line, uint32_t length,
                         const char* text);

// Returns the file level that the text of "QXUFE_LOG_LEVEL" gives: its decimal
// value (saturated to the i32 range) when it begins with a digit, else 4.
int32_t qx_uf_parseLogLevel(const char* text);

// Opens the file named by "QXUFE_LOG_PATH" at the level of "QXUFE_LOG_LEVEL",
// or writes "QXUFE private log is not enabled" on the debugger output when the
// path is unset. Returns 1.
int32_t qx_uf_initLogTolvaFromEnvironment();

#endif
