// OpenSSL errors as the library reports them: the verification table whole,
// and the mapping of queued errors (library and reason numbers of OpenSSL 3
// written out, so that a wrong constant shows) with their log lines.
#include <gtest/gtest.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <openssl/x509_vfy.h>

#include <string>

#include "qxuftls/qxuf_tls_error.h"
#include "support/log_capture.h"

namespace {

TEST(TlsErrors, VerificationCodes) {
  struct Case {
    long result;
    int32_t code;
  } cases[] = {
      {0, 1}, {10, -1110}, {18, -1118}, {20, -1120}, {62, -1162},
      {2, -1100}, {9, -1100}, {19, -1100}, {21, -1100}, {64, -1100}, {-1, -1100}, {1, -1100},
  };
  for (const Case& c : cases) EXPECT_EQ(qx_uf_verifyResultCode(c.result), c.code) << c.result;
}

TEST(TlsErrors, QueuedErrorsMapToCodes) {
  struct Case {
    int library;
    int reason;
    int32_t code;
    int32_t level;
  } cases[] = {
      {20, 258, -1024, QXUF_LOG_ERROR},   // unsupported protocol
      {20, 267, -1025, QXUF_LOG_ERROR},   // wrong version number
      {20, 396, -1022, QXUF_LOG_ERROR},   // version too low
      {20, 1040, -1021, QXUF_LOG_ERROR},  // handshake failure alert
      {20, 1070, -1023, QXUF_LOG_ERROR},  // protocol version alert
      {20, 1112, -77, QXUF_LOG_ERROR},    // another alert: the default
      {20, 294, -77, QXUF_LOG_ERROR},     // unexpected end of file
      {11, 101, -77, QXUF_LOG_WARN},      // certificate already in the store
      {11, 100, -77, QXUF_LOG_ERROR},
      {2, 32, -77, QXUF_LOG_ERROR},       // a system error (EPIPE)
      {6, 258, -77, QXUF_LOG_ERROR},      // the reason of another library
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.library) + "/" + std::to_string(c.reason));
    ERR_clear_error();
    ERR_raise(c.library, c.reason);
    ERR_raise(ERR_LIB_SSL, 1040);  // a later error: only the oldest counts
    LogCapture log;
    EXPECT_EQ(qx_uf_logOpenSSLError("caller", "Step failed", -77, nullptr), c.code);
    EXPECT_EQ(ERR_peek_error(), 0u) << "errors left in the thread's queue";
    ASSERT_EQ(log.count(), 1u);
    const CapturedLine line = log.lines().front();
    const std::string prefix =
        "Step failed OpenSSL lib=" + std::to_string(c.library) + " reason=" + std::to_string(c.reason) + " error:";
    EXPECT_EQ(line.text.rfind(prefix, 0), 0u) << line.text;
    EXPECT_EQ(line.level, c.level);
    EXPECT_EQ(line.function, "caller");
  }
}

TEST(TlsErrors, NothingQueued) {
  ERR_clear_error();
  LogCapture log;
  EXPECT_EQ(qx_uf_logOpenSSLError("caller", "Step failed", -1020, nullptr), -1020);
  EXPECT_TRUE(log.has("Step failed, no OpenSSL error code", QXUF_LOG_ERROR));
}

// A failed verification takes the connection's own result.
TEST(TlsErrors, VerifyFailureUsesTheConnectionsResult) {
  SSL_CTX* context = SSL_CTX_new(TLS_client_method());
  ASSERT_NE(context, nullptr);
  SSL* ssl = SSL_new(context);
  ASSERT_NE(ssl, nullptr);
  struct Case {
    long result;
    int32_t code;
    const char* logged;
  } cases[] = {
      {X509_V_ERR_CERT_HAS_EXPIRED, -1110, "Verify failed: certificate has expired(10)"},
      {X509_V_ERR_HOSTNAME_MISMATCH, -1162, "Verify failed: hostname mismatch(62)"},
      {X509_V_ERR_CERT_REVOKED, -1100, "Verify failed: certificate revoked(23)"},
  };
  for (const Case& c : cases) {
    SSL_set_verify_result(ssl, c.result);
    ERR_raise(ERR_LIB_SSL, 134);
    LogCapture log;
    EXPECT_EQ(qx_uf_logOpenSSLError("caller", "Fail to handshake", -1020, ssl), c.code);
    EXPECT_TRUE(log.has(c.logged)) << c.logged;
  }
  // Without a connection there is no result to read.
  ERR_raise(ERR_LIB_SSL, 134);
  EXPECT_EQ(qx_uf_logOpenSSLError("caller", "Fail to handshake", -1020, nullptr), -1100);
  SSL_free(ssl);
  SSL_CTX_free(context);
}

}  // namespace
