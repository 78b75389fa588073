// TLS context life cycle, binding a socket and applying the container's
// settings to the connection object.
#include "qxuftls/qxuf_tls_context.h"

#include <openssl/err.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>

#include <cstring>
#include <new>

#include "qxuflog/qxuf_log.h"
#include "qxuftls/qxuf_tls_bio.h"
#include "qxuftls/qxuf_tls_error.h"
#include "qxufurl/qxuf_ip.h"
#include "qxufutils/qxuf_string.h"

namespace {

// Cipher strings of the presets 0 to 2.
const char* const kPresetCiphers[] = {"ALL:!COMPLEMENTOFDEFAULT:!eNULL", "FIPS:!3DES", "ALL"};

// Returns a connection object on the container's client context that
// reports each record it writes (so one send is one call's worth), or null.
// A write that must be retried may be retried from another buffer holding
// the same bytes (a caller's next send after a time-out).
SSL* newConnectionObject(QX_UF_TLS_CONTAINER* container) {
  SSL* ssl = SSL_new(container->pClientContext);
  if (ssl != nullptr) SSL_set_mode(ssl, SSL_MODE_ENABLE_PARTIAL_WRITE | SSL_MODE_ACCEPT_MOVING_WRITE_BUFFER);
  return ssl;
}

// Replaces the connection object by a new one (its session is dropped).
// Returns 1 or -3.
int32_t recreate(QX_UF_TLS_CONTEXT* context) {
  SSL* fresh = newConnectionObject(context->pContainer);
  if (fresh == nullptr) return QX_UF_ERR_NO_MEMORY;
  SSL_free(context->pSSL);
  context->pSSL = fresh;
  return QX_UF_OK;
}

// Sets the cipher lists of `preset` on `ssl`. Returns true when OpenSSL
// took them (with the cipher-list lock held for preset 3).
bool setCiphers(QX_UF_TLS_CONTAINER* container, SSL* ssl, uint32_t preset) {
  if (preset < QX_UF_SSL_CIPHERS_CUSTOM) {
    return SSL_set_cipher_list(ssl, kPresetCiphers[preset]) == 1 &&
           SSL_set_ciphersuites(ssl, OSSL_default_ciphersuites()) == 1;
  }
  const char* list = container->szCipherList[0] != '\0' ? container->szCipherList : OSSL_default_cipher_list();
  const char* suites =
      container->szTLS13CipherList[0] != '\0' ? container->szTLS13CipherList : OSSL_default_ciphersuites();
  return SSL_set_cipher_list(ssl, list) == 1 && SSL_set_ciphersuites(ssl, suites) == 1;
}

// Applies the cipher choice `preset`. Returns 1, -1 for an unknown preset,
// or -1005 (logged) when OpenSSL refuses or the lock fails.
int32_t applyCiphers(QX_UF_TLS_CONTEXT* context, uint32_t preset) {
  if (preset > QX_UF_SSL_CIPHERS_MAX) {
    QXUF_LOG(QXUF_LOG_ERROR, "Incorrect cipher value(%d)", static_cast<int32_t>(preset));
    return QX_UF_ERR_PARAM;
  }
  QX_UF_TLS_CONTAINER* container = context->pContainer;
  // "@SECLEVEL=n" in a list changes the connection's security level: every
  // choice starts again from the client context's level.
  SSL_set_security_level(context->pSSL, SSL_CTX_get_security_level(container->pClientContext));
  ERR_clear_error();
  int32_t result = QX_UF_OK;
  if (preset < QX_UF_SSL_CIPHERS_CUSTOM) {
    if (!setCiphers(container, context->pSSL, preset)) result = QX_UF_TLS_ERR_APPLY;
  } else {
    result = QXUF_UNDER_LOCK(QX_UF_TLS_READ_LOCK, container->pCipherListLock, [&]() -> int32_t {
      return setCiphers(container, context->pSSL, preset) ? QX_UF_OK : QX_UF_TLS_ERR_APPLY;
    });
  }
  if (result == QX_UF_OK) return result;
  qx_uf_logOpenSSLError(__func__, "Fail to set cipher into SSL", QX_UF_TLS_ERR_APPLY, context->pSSL);
  return QX_UF_TLS_ERR_APPLY;
}

// Applies the minimum protocol version option `version`. Returns 1, -1 or -1005.
int32_t applyMinVersion(SSL* ssl, uint32_t version) {
  if (version > 2) {
    QXUF_LOG(QXUF_LOG_ERROR, "Incorrect version(%d) for TLS", static_cast<int32_t>(version));
    return QX_UF_ERR_PARAM;
  }
  ERR_clear_error();
  if (SSL_set_min_proto_version(ssl, static_cast<int>(TLS1_VERSION + version)) == 1) return QX_UF_OK;
  qx_uf_logOpenSSLError(__func__, "Fail to set min version into SSL", QX_UF_TLS_ERR_APPLY, ssl);
  return QX_UF_TLS_ERR_APPLY;
}

// Writes the canonical text of `host` into `address` when the host is an IPv4
// (dotted, as connections read it) or IPv6 literal, brackets allowed.
// Returns true for a literal.
bool ipLiteral(const char* host, char (&address)[QXUF_IPV6_TEXT_SIZE]) {
  size_t length = std::strlen(host);
  if (length >= 2 && host[0] == '[' && host[length - 1] == ']') {
    ++host;
    length -= 2;
  }
  uint8_t bytes[16];
  if (_convertIPv4AddrImpl(host, length, bytes, 4)) return qxuf_IPv4ToString(bytes, 4, address, sizeof address) != 0;
  if (qxuf_convertIPv6Addr(host, length, bytes, 16)) return qxuf_IPv6ToString(bytes, 16, address, sizeof address) != 0;
  return false;
}

// Sets what the peer's certificate must name (with `verifyHost`) and the
// server name sent: a name is checked against the certificate's DNS names
// and sent; an IP literal is checked against its IP addresses and not sent.
// The subject's common name never stands in for a missing subjectAltName
// (RFC 6125 section 6.4.4, as browsers do), so a certificate that names the
// host only there is refused. Returns 1 or -1005 (logged).
int32_t applyHost(SSL* ssl, const char* hostName, uint32_t verifyHost) {
  char address[QXUF_IPV6_TEXT_SIZE];
  const bool literal = ipLiteral(hostName, address);
  X509_VERIFY_PARAM* param = SSL_get0_param(ssl);
  X509_VERIFY_PARAM_set_hostflags(param, X509_CHECK_FLAG_NEVER_CHECK_SUBJECT);
  ERR_clear_error();
  bool set = X509_VERIFY_PARAM_set1_host(param, nullptr, 0) == 1 && X509_VERIFY_PARAM_set1_ip(param, nullptr, 0) == 1;
  if (set && verifyHost != 0) {
    set = literal ? X509_VERIFY_PARAM_set1_ip_asc(param, address) == 1
                  : X509_VERIFY_PARAM_set1_host(param, hostName, 0) == 1;
  }
  if (!set) {
    QXUF_LOG(QXUF_LOG_ERROR, "Fail to update host for SSL");
    qx_uf_logOpenSSLError(__func__, "Fail to set host name", QX_UF_TLS_ERR_APPLY, ssl);
    return QX_UF_TLS_ERR_APPLY;
  }
  QXUF_LOG(QXUF_LOG_DEBUG, "Update hostName(%s) for SSL verifyHost", verifyHost != 0 ? hostName : "");
  // A null name clears the one an earlier binding set.
  const char* serverName = !literal && hostName[0] != '\0' ? hostName : nullptr;
  if (SSL_set_tlsext_host_name(ssl, serverName) == 1) return QX_UF_OK;
  qx_uf_logOpenSSLError(__func__, "Fail to set SNI", QX_UF_TLS_ERR_APPLY, ssl);
  return QX_UF_TLS_ERR_APPLY;
}

}  // namespace

int32_t qx_uf_initTLSContext(QX_UF_TLS_CONTAINER* container, QX_UF_TLS_CONTEXT** context) {
  if (container == nullptr || context == nullptr) {
    QXUF_LOG(QXUF_LOG_ERROR, "pTLSContainer and ppTLSContext can't be null");
    return QX_UF_ERR_PARAM;
  }
  *context = nullptr;
  SSL* ssl = newConnectionObject(container);
  auto* made = ssl != nullptr ? new (std::nothrow) QX_UF_TLS_CONTEXT{} : nullptr;
  if (made == nullptr) {
    QXUF_LOG(QXUF_LOG_ERROR, "Fail to create TLSContext");
    SSL_free(ssl);
    return QX_UF_ERR_NO_MEMORY;
  }
  made->pSSL = ssl;
  made->pContainer = container;
  // One behind the container, so that the first binding applies the settings.
  made->u32VersionSeen = container->u32Version.load(std::memory_order_acquire) - 1;
  *context = made;
  QXUF_LOG(QXUF_LOG_DEBUG, "Create TLSContext successfully");
  return QX_UF_OK;
}

int32_t qx_uf_uninitTLSContext(QX_UF_TLS_CONTEXT** context) {
  if (context == nullptr || *context == nullptr) return QX_UF_OK;
  SSL_free((*context)->pSSL);
  delete *context;
  *context = nullptr;
  QXUF_LOG(QXUF_LOG_DEBUG, "Free TLSContext successfully");
  return QX_UF_OK;
}

int32_t qx_uf_clearTLSContext(QX_UF_TLS_CONTEXT* context) {
  if (context == nullptr) return QX_UF_ERR_PARAM;
  ERR_clear_error();
  if (SSL_clear(context->pSSL) != 1) {
    QXUF_LOG(QXUF_LOG_ERROR, "Fail to clear TLS");
    qx_uf_logOpenSSLError(__func__, "Fail to clear", QX_UF_TLS_ERR_CLEAR, context->pSSL);
    return QX_UF_TLS_ERR_CLEAR;
  }
  context->u8Error = 0;
  SSL_set_quiet_shutdown(context->pSSL, 0);
  QXUF_LOG(QXUF_LOG_DEBUG, "Clear TLSContext successfully");
  return QX_UF_OK;
}

int32_t _updateSSL(QX_UF_TLS_CONTEXT* context, const char* hostName) {
  QX_UF_TLS_CONTAINER* container = context->pContainer;
  // The version is read before the settings: a change made meanwhile moves
  // it again, so the next binding applies that change too.
  const uint32_t version = container->u32Version.load(std::memory_order_acquire);
  if (context->u32VersionSeen == version) {
    QXUF_LOG(QXUF_LOG_DEBUG, "The context don't need update");
    return QX_UF_OK;
  }
  const uint32_t preset = container->u32CipherSuite.load(std::memory_order_relaxed);
  const uint32_t verifyPeer = container->u32VerifyPeer.load(std::memory_order_relaxed);
  const uint32_t minVersion = container->u32MinProtocolVersion.load(std::memory_order_relaxed);
  const uint32_t verifyHost = container->u32VerifyHost.load(std::memory_order_relaxed);
  int32_t result = applyCiphers(context, preset);
  if (result != QX_UF_OK) return result;
  SSL_set_verify(context->pSSL, verifyPeer != 0 ? SSL_VERIFY_PEER : SSL_VERIFY_NONE, _verifyCallback);
  result = applyMinVersion(context->pSSL, minVersion);
  if (result != QX_UF_OK) return result;
  result = applyHost(context->pSSL, hostName, verifyHost);
  if (result != QX_UF_OK) return result;
  QXUF_LOG(QXUF_LOG_DEBUG, "Min TLS version is %d. VerifyHost is %d. VerifyPeer is %d. Cipher suites is %d. Timeout = %d",
           static_cast<int32_t>(minVersion), static_cast<int32_t>(verifyHost), static_cast<int32_t>(verifyPeer),
           static_cast<int32_t>(preset), context->i32Timeout);
  context->u32VersionSeen = version;
  return QX_UF_OK;
}

int32_t qx_uf_setTLSfd(QX_UF_TLS_CONTEXT* context, PLAT_SOCKET socket, const char* hostName,
                       int32_t timeout) {
  if (context == nullptr) return QX_UF_ERR_PARAM;
  if (hostName == nullptr) {
    QXUF_LOG(QXUF_LOG_ERROR, "cszHostName should not be NULL");
    return QX_UF_ERR_PARAM;
  }
  // A longer name would be checked cut short: refused, never shortened.
  if (strnlen(hostName, QX_UF_TLS_HOST_NAME_SIZE) >= QX_UF_TLS_HOST_NAME_SIZE) {
    QXUF_LOG(QXUF_LOG_ERROR, "The host name is longer than %d characters", QX_UF_TLS_HOST_NAME_SIZE - 1);
    return QX_UF_ERR_PARAM;
  }
  context->i32Timeout = timeout;
  if (std::strcmp(hostName, context->szHostName) != 0) {
    qx_uf_raiseTLSContainerVersion(context->pContainer);
    qxuf_strlcpy(context->szHostName, hostName, sizeof context->szHostName);
  }
  if (context->u32VersionSeen != context->pContainer->u32Version.load(std::memory_order_acquire)) {
    QXUF_LOG(QXUF_LOG_DEBUG, "Update SSL content");
    if (SSL_get_session(context->pSSL) != nullptr) {
      QXUF_LOG(QXUF_LOG_DEBUG, "Recreate SSL content");
      const int32_t made = recreate(context);
      if (made != QX_UF_OK) {
        QXUF_LOG(QXUF_LOG_ERROR, "Fail to recreateSSL, errorCode=%d", made);
        return QX_UF_ERR_NO_MEMORY;
      }
    }
    const int32_t result = _updateSSL(context, hostName);
    if (result != QX_UF_OK) return result;
  }
  BIO* bio = qx_uf_newSocketBio(socket);
  if (bio == nullptr) {
    qx_uf_logOpenSSLError(__func__, "Fail to set fd into socket", QX_UF_TLS_ERR_ATTACH, context->pSSL);
    return QX_UF_TLS_ERR_ATTACH;
  }
  SSL_set_bio(context->pSSL, bio, bio);  // the connection object owns the BIO now
  return QX_UF_OK;
}

int32_t qx_uf_getTLSVerifyResult(const QX_UF_TLS_CONTEXT* context) {
  if (context == nullptr) return QX_UF_ERR_PARAM;
  return qx_uf_verifyResultCode(SSL_get_verify_result(context->pSSL));
}

int _verifyCallback(int ok, X509_STORE_CTX* store) {
  if (ok == 1 || !qx_uf_logMayWantUrlLine()) return ok;
  const int error = X509_STORE_CTX_get_error(store);
  QXUF_LOG(QXUF_LOG_ERROR, "TLS verify result: %s(%d)", X509_verify_cert_error_string(error), error);
  X509* certificate = X509_STORE_CTX_get_current_cert(store);
  if (certificate == nullptr) return ok;
  char name[512];
  X509_NAME_oneline(X509_get_subject_name(certificate), name, sizeof name);
  QXUF_LOG(QXUF_LOG_ERROR, "subject=%s", name);
  X509_NAME_oneline(X509_get_issuer_name(certificate), name, sizeof name);
  QXUF_LOG(QXUF_LOG_ERROR, "issuer=%s", name);
  return ok;
}
