// qxuf_tls_error.h - OpenSSL's errors as this library reports them: the
// oldest queued error logged with its library and reason, mapped to a status
// code, and certificate verification results mapped to verification codes.
//
// OpenSSL keeps its errors in a queue per thread. Every TLS step clears the
// calling thread's queue before it calls OpenSSL and after it has read the
// outcome, so that no error of one step is blamed on the next and none is
// left behind in the host's queue.
//
// Thread safety: works on the calling thread's error queue only.
#ifndef QXUF_QXUFTLS_QXUF_TLS_ERROR_H
#define QXUF_QXUFTLS_QXUF_TLS_ERROR_H

#include <openssl/types.h>

#include <cstdint>

// Logs the oldest queued OpenSSL error of this thread as "<message> OpenSSL
// lib=<library> reason=<reason> <text>" under `function` (warning level for a
// certificate already in the store, error level otherwise; "<message>, no
// OpenSSL error code" when none is queued), then empties the queue. Returns
// the code of a handshake failure the error names (-1022 to -1025, -1021, or
// the verification code of `ssl` for a failed verification), else
// `defaultCode`. `ssl` may be null.
int32_t qx_uf_logOpenSSLError(const char* function, const char* message, int32_t defaultCode,
                              const SSL* ssl);

// Returns the verification code of a result of OpenSSL's certificate check:
// 1 for success (0), -1110, -1118, -1120 or -1162 for the results 10, 18, 20
// and 62, -1100 for any other.
int32_t qx_uf_verifyResultCode(long result);

#endif
