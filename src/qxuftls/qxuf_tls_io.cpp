// The TLS steps on a bound context: handshake, send, receive and shutdown.
// The socket BIO never blocks; each step waits with poll(2) for what OpenSSL
// asks for (readable or writable), all its waits together within the
// context's time-out and the caller's deadline.
#include <openssl/err.h>
#include <openssl/ssl.h>

#include <climits>

#include "qxuflog/qxuf_log.h"
#include "qxuftls/qxuf_tls_context.h"
#include "qxuftls/qxuf_tls_error.h"
#include "qxufutils/qxuf_deadline.h"
#include "qxufutils/qxuf_status.h"

namespace {

constexpr int kHandshakeSteps = 10000;
constexpr int kReceiveSteps = 10000;
constexpr int kSendTries = 100;
constexpr int kProbeBytes = 10;

// The texts and codes of one kind of TLS step.
struct Step {
  const char* timeoutName;     // "<name> timeout at socket %d!"
  const char* waitName;        // "Error happened while waiting for <name> data from socket ..."
  int32_t waitFailure;         // code of a failed wait
  const char* syscallMessage;  // logged for a system-call error (or a peer gone without notice)
  const char* failedVerb;      // "Fail to <verb>, the error code get from SSL is %d"
  const char* failedMessage;   // logged with OpenSSL's error for other failures
  int32_t failedDefault;       // code of other failures
};

const Step kHandshake = {"Handshake", "recving", QX_UF_TLS_ERR_HANDSHAKE,
                         "Encounter SSL_ERROR_SYSCALL during handshaking", "handshake", "Fail to handshake",
                         QX_UF_TLS_ERR_HANDSHAKE};
const Step kSend = {"Send data", "sending", QX_UF_NET_ERR_IO, "Encounter SSL_ERROR_SYSCALL during sending data",
                    "send", "Fail to read", QX_UF_NET_ERR_IO};
const Step kReceive = {"Recv data", "receiving", QX_UF_NET_ERR_IO,
                       "Encounter SSL_ERROR_SYSCALL during receiving data", "read", "Fail to read",
                       QX_UF_NET_ERR_IO};
const Step kShutdown = {"Shutdown", "shutdown", QX_UF_TLS_ERR_SHUTDOWN, "", "shutdown", "Fail to shutdown",
                        QX_UF_TLS_ERR_SHUTDOWN};

// Returns the deadline of a step that starts now: the context's time-out,
// cut to the caller's deadline.
int64_t stepDeadline(const QX_UF_TLS_CONTEXT* context) {
  return qxuf_earlierDeadline(context->i64DeadlineMs, qxuf_deadlineIn(context->i32Timeout));
}

// Waits until `socket` is ready for any of `events`, at most until
// `deadline`. Returns 1 with *ready set, the step's wait failure, or -727
// (logged).
int32_t waitFor(PLAT_SOCKET socket, uint32_t events, int64_t deadline, const Step& step, uint32_t* ready) {
  const int32_t error = plat_socketWait(socket, events, qxuf_deadlineWaitMs(deadline), ready);
  if (error != 0) {
    QXUF_LOG(QXUF_LOG_ERROR, "Error happened while waiting for %s data from socket %d! System error=%d",
             step.waitName, socket, error);
    return step.waitFailure;
  }
  if (*ready != 0) return QX_UF_OK;
  QXUF_LOG(QXUF_LOG_ERROR, "%s timeout at socket %d!", step.timeoutName, socket);
  return QX_UF_NET_ERR_TIMEOUT;
}

// OpenSSL's error for the result `ret` of a step. A peer that closed the
// connection without a close notification (OpenSSL 3 reports it as a
// protocol error) counts as a system-call error, as a reset does.
int sslErrorOf(const SSL* ssl, int ret) {
  const int error = SSL_get_error(ssl, ret);
  if (error != SSL_ERROR_SSL) return error;
  const unsigned long queued = ERR_peek_error();
  if (ERR_GET_LIB(queued) == ERR_LIB_SSL && ERR_GET_REASON(queued) == SSL_R_UNEXPECTED_EOF_WHILE_READING) {
    return SSL_ERROR_SYSCALL;
  }
  return error;
}

// Ends a step that failed with OpenSSL's `error`: sets the error flag, logs
// and returns the code (-725 for a connection the peer closed).
int32_t stepFailed(QX_UF_TLS_CONTEXT* context, int error, const Step& step, const char* function) {
  context->u8Error = 1;
  if (error == SSL_ERROR_SYSCALL) {
    return qx_uf_logOpenSSLError(function, step.syscallMessage, QX_UF_NET_ERR_CLOSED, context->pSSL);
  }
  if (error == SSL_ERROR_ZERO_RETURN) {
    QXUF_LOG(QXUF_LOG_WARN, "The TLS/SSL connection has been closed.");
    ERR_clear_error();
    return QX_UF_NET_ERR_CLOSED;
  }
  QXUF_LOG(QXUF_LOG_ERROR, "Fail to %s, the error code get from SSL is %d", step.failedVerb, error);
  return qx_uf_logOpenSSLError(function, step.failedMessage, step.failedDefault, context->pSSL);
}

// Waits (at most until `deadline`) for what OpenSSL's `error` asks for.
// Returns 1 when the step may be tried again, 0 when the error asks for no
// wait, or a wait's code.
int32_t waitForWant(PLAT_SOCKET socket, int error, int64_t deadline, const Step& step) {
  uint32_t ready = 0;
  if (error == SSL_ERROR_WANT_READ) return waitFor(socket, PLAT_WAIT_READ, deadline, step, &ready);
  if (error == SSL_ERROR_WANT_WRITE) return waitFor(socket, PLAT_WAIT_WRITE, deadline, step, &ready);
  return 0;
}

// Runs `call` (one OpenSSL step returning its result), under the
// certificate-store read lock while `locked`. Returns 1 with *ret set, or a
// lock code.
template <typename Call>
int32_t runStep(QX_UF_TLS_CONTEXT* context, bool locked, Call call, int* ret) {
  ERR_clear_error();
  if (!locked) {
    *ret = call();
    return QX_UF_OK;
  }
  return QXUF_UNDER_LOCK(QX_UF_TLS_READ_LOCK, context->pContainer->pCertStoreLock, [&]() -> int32_t {
    *ret = call();
    return QX_UF_OK;
  });
}

// True while a handshake runs on the connection (reads and writes then may
// verify certificates, so they hold the store lock).
bool handshaking(const SSL* ssl) { return SSL_get_state(ssl) != TLS_ST_OK; }

// Returns the bound socket, or PLAT_INVALID_SOCKET (logged).
PLAT_SOCKET boundSocket(const QX_UF_TLS_CONTEXT* context) {
  const int socket = SSL_get_fd(context->pSSL);
  if (socket >= 0) return socket;
  QXUF_LOG(QXUF_LOG_ERROR, "Fail to get sockfd from ssl");
  return PLAT_INVALID_SOCKET;
}

// A finished handshake that brought no certificate of the peer although the
// peer is to be verified (an anonymous cipher) verified nothing: it fails.
int32_t checkPeerPresented(QX_UF_TLS_CONTEXT* context) {
  if ((SSL_get_verify_mode(context->pSSL) & SSL_VERIFY_PEER) == 0) return QX_UF_OK;
  if (SSL_get0_peer_certificate(context->pSSL) != nullptr) return QX_UF_OK;
  SSL_set_verify_result(context->pSSL, X509_V_ERR_APPLICATION_VERIFICATION);
  context->u8Error = 1;
  QXUF_LOG(QXUF_LOG_ERROR, "Verify failed: the peer presented no certificate (cipher %s)",
           SSL_CIPHER_get_name(SSL_get_current_cipher(context->pSSL)));
  return QX_UF_TLS_VERIFY_FAILED;
}

// Logs the outcome of a finished handshake and checks the peer's certificate.
int32_t handshakeDone(QX_UF_TLS_CONTEXT* context) {
  const int32_t result = checkPeerPresented(context);
  if (result != QX_UF_OK) return result;
  QXUF_LOG(QXUF_LOG_DEBUG, "It is a %s session. The SSL version is %s and cipher name is %s",
           SSL_session_reused(context->pSSL) == 1 ? "reused" : "new", SSL_get_version(context->pSSL),
           SSL_CIPHER_get_name(SSL_get_current_cipher(context->pSSL)));
  return QX_UF_OK;
}

// A peek at what arrived before a send: lets OpenSSL take in session
// tickets and notices a peer that has closed. Received data stays for the
// next receive. Returns 1 to go on, or the failure's code.
int32_t probeBeforeSend(QX_UF_TLS_CONTEXT* context, int attempt) {
  char scratch[kProbeBytes];
  int ret = 0;
  int32_t result = runStep(context, handshaking(context->pSSL),
                           [&] { return SSL_peek(context->pSSL, scratch, sizeof scratch); }, &ret);
  if (result != QX_UF_OK || ret > 0) return result;
  const int error = sslErrorOf(context->pSSL, ret);
  QXUF_LOG(QXUF_LOG_DEBUG, "Can't send data due to recv ReadCode=%d sslWantCode=%d with retry no.%d", ret, error,
           attempt);
  if (error == SSL_ERROR_WANT_READ || error == SSL_ERROR_WANT_WRITE) return QX_UF_OK;
  if (error == SSL_ERROR_SYSCALL || error == SSL_ERROR_ZERO_RETURN) return stepFailed(context, error, kSend, __func__);
  context->u8Error = 1;
  return qx_uf_logOpenSSLError(__func__, "Encounter SSL_ERROR during sending data", QX_UF_NET_ERR_IO, context->pSSL);
}

// The shutdown's probe: true when the peer has closed or the connection failed.
bool peerGone(QX_UF_TLS_CONTEXT* context) {
  char scratch[kProbeBytes];
  ERR_clear_error();
  const int ret = SSL_read(context->pSSL, scratch, sizeof scratch);
  if (ret > 0) return false;
  const int error = sslErrorOf(context->pSSL, ret);
  ERR_clear_error();
  return error == SSL_ERROR_SYSCALL || error == SSL_ERROR_ZERO_RETURN;
}

int32_t quietShutdown(QX_UF_TLS_CONTEXT* context, const char* why) {
  QXUF_LOG(QXUF_LOG_DEBUG, "%s", why);
  SSL_set_quiet_shutdown(context->pSSL, 1);
  SSL_shutdown(context->pSSL);
  ERR_clear_error();
  return QX_UF_OK;
}

}  // namespace

int32_t qx_uf_doTLSHandshake(QX_UF_TLS_CONTEXT* context) {
  if (context == nullptr) return QX_UF_ERR_PARAM;
  if (qx_uf_clearTLSContext(context) != QX_UF_OK) return QX_UF_TLS_ERR_CLEAR;
  const PLAT_SOCKET socket = boundSocket(context);
  if (socket == PLAT_INVALID_SOCKET) return QX_UF_TLS_ERR_HANDSHAKE;
  QXUF_LOG(QXUF_LOG_DEBUG, "Do TLS handshake");
  const int64_t deadline = stepDeadline(context);
  int error = SSL_ERROR_NONE;
  for (int step = 0; step < kHandshakeSteps; ++step) {
    int ret = 0;
    int32_t result = runStep(context, true, [&] { return SSL_connect(context->pSSL); }, &ret);
    if (result != QX_UF_OK) return result;
    if (ret == 1) return handshakeDone(context);
    error = sslErrorOf(context->pSSL, ret);
    result = waitForWant(socket, error, deadline, kHandshake);
    if (result == 0) return stepFailed(context, error, kHandshake, __func__);
    if (result != QX_UF_OK) return result;
  }
  return stepFailed(context, error, kHandshake, __func__);
}

int32_t qx_uf_TLSSend(QX_UF_TLS_CONTEXT* context, const void* data, uint32_t length) {
  if (context == nullptr || (data == nullptr && length > 0)) return QX_UF_ERR_PARAM;
  if (context->u8Error != 0) {
    QXUF_LOG(QXUF_LOG_ERROR, "Don't send data since there is an error");
    return QX_UF_NET_ERR_IO;
  }
  const PLAT_SOCKET socket = boundSocket(context);
  if (socket == PLAT_INVALID_SOCKET) return QX_UF_NET_ERR_IO;
  const int count = length > INT_MAX ? INT_MAX : static_cast<int>(length);
  const int64_t deadline = stepDeadline(context);
  uint32_t ready = 0;
  int32_t result = waitFor(socket, PLAT_WAIT_READ | PLAT_WAIT_WRITE, deadline, kSend, &ready);
  if (result != QX_UF_OK) return result;
  if ((ready & PLAT_WAIT_READ) != 0) {
    result = probeBeforeSend(context, 0);
    if (result != QX_UF_OK) return result;
  }
  for (int attempt = 0; attempt < kSendTries; ++attempt) {
    int ret = 0;
    result = runStep(context, handshaking(context->pSSL), [&] { return SSL_write(context->pSSL, data, count); }, &ret);
    if (result != QX_UF_OK) return result;
    if (ret > 0) return ret;
    const int error = sslErrorOf(context->pSSL, ret);
    result = waitForWant(socket, error, deadline, kSend);
    if (result == 0) return stepFailed(context, error, kSend, __func__);
    if (result != QX_UF_OK) return result;
  }
  QXUF_LOG(QXUF_LOG_ERROR, "There is no more chance for retry");
  return QX_UF_NET_ERR_IO;
}

int32_t qx_uf_TLSRecv(QX_UF_TLS_CONTEXT* context, void* buffer, uint32_t capacity) {
  if (context == nullptr || buffer == nullptr || capacity == 0) return QX_UF_ERR_PARAM;
  if (context->u8Error != 0) {
    QXUF_LOG(QXUF_LOG_ERROR, "Don't recv since there is an error");
    return QX_UF_NET_ERR_IO;
  }
  const PLAT_SOCKET socket = boundSocket(context);
  if (socket == PLAT_INVALID_SOCKET) return QX_UF_NET_ERR_IO;
  const int room = capacity > INT_MAX ? INT_MAX : static_cast<int>(capacity);
  const int64_t deadline = stepDeadline(context);
  for (int step = 0; step < kReceiveSteps; ++step) {
    int ret = 0;
    int32_t result =
        runStep(context, handshaking(context->pSSL), [&] { return SSL_read(context->pSSL, buffer, room); }, &ret);
    if (result != QX_UF_OK) return result;
    if (ret > 0) return ret;
    const int error = sslErrorOf(context->pSSL, ret);
    result = waitForWant(socket, error, deadline, kReceive);
    if (result == 0) return stepFailed(context, error, kReceive, __func__);
    if (result != QX_UF_OK) return result;
  }
  return QX_UF_NET_ERR_IO;
}

bool qx_uf_TLSPending(const QX_UF_TLS_CONTEXT* context) {
  return context != nullptr && SSL_has_pending(context->pSSL) == 1;
}

int32_t qx_uf_ShutdownTLS(QX_UF_TLS_CONTEXT* context) {
  if (context == nullptr) return QX_UF_ERR_PARAM;
  if (SSL_is_init_finished(context->pSSL) != 1) {
    QXUF_LOG(QXUF_LOG_DEBUG, "TLS shutdown is unnecessary");
    return QX_UF_OK;
  }
  const PLAT_SOCKET socket = boundSocket(context);
  if (socket == PLAT_INVALID_SOCKET) return QX_UF_TLS_ERR_SHUTDOWN;
  if (context->u8Error != 0) return quietShutdown(context, "Do a quiet shutdown");
  if (peerGone(context)) return quietShutdown(context, "Do a quiet shutdown because connect may be closed");
  uint32_t ready = 0;
  int32_t result = waitFor(socket, PLAT_WAIT_WRITE, stepDeadline(context), kShutdown, &ready);
  if (result != QX_UF_OK) return result;
  if ((ready & PLAT_WAIT_WRITE) == 0) {
    QXUF_LOG(QXUF_LOG_ERROR, "Unexpected situation for sending data");
    return QX_UF_TLS_ERR_SHUTDOWN;
  }
  ERR_clear_error();
  const int ret = SSL_shutdown(context->pSSL);
  if (ret < 0) {
    QXUF_LOG(QXUF_LOG_ERROR, "The shutdown was not successful. sslErrorCode = %d  sslWantCode = %d \n", ret,
             SSL_get_error(context->pSSL, ret));
    return qx_uf_logOpenSSLError(__func__, "Fail to shutdown", QX_UF_TLS_ERR_SHUTDOWN, context->pSSL);
  }
  QXUF_LOG(QXUF_LOG_DEBUG, "%s TLS shutdown successfully", ret == 1 ? "Bidirectional" : "Unidirectional");
  return QX_UF_OK;
}
