// OpenSSL errors: logging the oldest queued error and mapping it to a code.
#include "qxuftls/qxuf_tls_error.h"

#include <openssl/err.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>

#include "qxuflog/qxuf_log.h"
#include "qxufutils/qxuf_status.h"

namespace {

// OpenSSL's library and reason of a certificate that is already in the store.
constexpr int kLibX509 = ERR_LIB_X509;
constexpr int kReasonCertAlreadyInStore = 101;

// The code of a handshake that failed for `reason` (SSL library), or 0.
int32_t handshakeCode(int reason, const SSL* ssl, const char* function) {
  // These reason numbers have meaning only within the SSL library, so the caller checks the
  // library before coming here.
  switch (reason) {
    case SSL_R_CERTIFICATE_VERIFY_FAILED: {
      // Without a connection object there is no stored verdict; the unspecified error then ends up
      // as QX_UF_TLS_VERIFY_FAILED.
      const long result = ssl != nullptr ? SSL_get_verify_result(ssl) : X509_V_ERR_UNSPECIFIED;
      if (qx_uf_logMayWantUrlLine()) {
        qx_uf_writeLog(QXUF_LOG_ERROR, __FILE__, __LINE__, function, "Verify failed: %s(%ld)",
                       X509_verify_cert_error_string(result), result);
      }
      return qx_uf_verifyResultCode(result);
    }
    case SSL_R_UNSUPPORTED_PROTOCOL:
      return QX_UF_TLS_ERR_UNSUPPORTED_PROTOCOL;
    case SSL_R_WRONG_VERSION_NUMBER:
      return QX_UF_TLS_ERR_WRONG_VERSION;
    case SSL_R_VERSION_TOO_LOW:
      return QX_UF_TLS_ERR_VERSION_TOO_LOW;
    case SSL_R_SSLV3_ALERT_HANDSHAKE_FAILURE:
      return QX_UF_TLS_ERR_HANDSHAKE_ALERT;
    case SSL_R_TLSV1_ALERT_PROTOCOL_VERSION:
      return QX_UF_TLS_ERR_VERSION_ALERT;
    default:
      return 0;
  }
}

}  // namespace

int32_t qx_uf_logOpenSSLError(const char* function, const char* message, int32_t defaultCode,
                              const SSL* ssl) {
  // Takes the oldest entry off the thread's error queue, which is normally the root cause; later
  // entries tend to be its consequences.
  const unsigned long error = ERR_get_error();
  if (error == 0) {
    if (qx_uf_logMayWantUrlLine()) {
      qx_uf_writeLog(QXUF_LOG_ERROR, __FILE__, __LINE__, function, "%s, no OpenSSL error code", message);
    }
    return defaultCode;
  }
  // A system error carries its errno in the low 31 bits under library 2.
  const int library = ERR_GET_LIB(error);
  const int reason = ERR_GET_REASON(error);
  // Drops the remaining entries so that a later call on this thread does not mistake them for its
  // own failure. The value in `error` stays usable for the log text below.
  ERR_clear_error();
  if (qx_uf_logMayWantUrlLine()) {
    char text[256];
    ERR_error_string_n(error, text, sizeof text);
    // Only the log level depends on this: a duplicate certificate is a warning, yet the caller
    // still gets `defaultCode`, since its library is not SSL.
    const bool known = library == kLibX509 && reason == kReasonCertAlreadyInStore;
    qx_uf_writeLog(known ? QXUF_LOG_WARN : QXUF_LOG_ERROR, __FILE__, __LINE__, function,
                   "%s OpenSSL lib=%d reason=%d %s", message, library, reason, text);
  }
  if (library != ERR_LIB_SSL) return defaultCode;
  const int32_t code = handshakeCode(reason, ssl, function);
  // An unmapped reason gives 0 and so falls back to the caller's code, for example
  // QX_UF_TLS_ERR_APPLY from a refused cipher list.
  return code != 0 ? code : defaultCode;
}

int32_t qx_uf_verifyResultCode(long result) {
  switch (result) {
    case X509_V_OK:
      return QX_UF_OK;
    case X509_V_ERR_CERT_HAS_EXPIRED:
      return QX_UF_TLS_VERIFY_EXPIRED;
    case X509_V_ERR_DEPTH_ZERO_SELF_SIGNED_CERT:
      return QX_UF_TLS_VERIFY_SELF_SIGNED;
    case X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT_LOCALLY:
      return QX_UF_TLS_VERIFY_UNKNOWN_ISSUER;
    case X509_V_ERR_HOSTNAME_MISMATCH:
      return QX_UF_TLS_VERIFY_HOST_MISMATCH;
    // Every other verdict shares one code; the log line written by handshakeCode keeps the exact
    // number.
    default:
      return QX_UF_TLS_VERIFY_FAILED;
  }
}
