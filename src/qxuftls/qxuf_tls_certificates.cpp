// The container's trusted-certificate store: a fresh store of the system's
// roots, and certificates added from PEM files or PEM text in memory.
//
// PEM input is outside input. It is parsed before the store is touched, with
// a password callback that refuses, so that an entry marked as encrypted is
// refused instead of OpenSSL asking for a pass phrase on the host's terminal.
// The store itself is only ever read and changed under the certificate-store
// lock, because a concurrent replacement frees the store it replaces.
#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <cstdint>

#include "basalt_core/runtime/vkt_text.h"
#include "platform/plat_trust.h"
#include "qxuflog/qxuf_log.h"
#include "qxuftls/qxuf_tls_container.h"
#include "qxuftls/qxuf_tls_error.h"

namespace {

// Longest multibyte path of a certificate file, with its terminator.
constexpr uint64_t kPathSize = 4096;

// A PEM pass phrase is never given: an encrypted entry is refused.
int refusePassword(char*, int, int, void*) { return 0; }

struct PemEntries {
  STACK_OF(X509_INFO)* list = nullptr;
  ~PemEntries() { sk_X509_INFO_pop_free(list, X509_INFO_free); }
};

// Returns the object count of the client context's store (store lock held).
int storeObjects(X509_STORE* store) { return sk_X509_OBJECT_num(X509_STORE_get0_objects(store)); }

// Checks under the read lock that the store has room. Returns 1; -1 no
// store; -1042 full (logged); or a lock code.
int32_t checkRoom(QX_UF_TLS_CONTAINER* container) {
  return QXUF_UNDER_LOCK(QX_UF_TLS_READ_LOCK, container->pCertStoreLock, [&]() -> int32_t {
    X509_STORE* store = SSL_CTX_get_cert_store(container->pClientContext);
    if (store == nullptr) {
      QXUF_LOG(QXUF_LOG_ERROR, "Can't find certificate store");
      return QX_UF_ERR_PARAM;
    }
    if (storeObjects(store) < QX_UF_SSL_MAX_STORE_OBJECTS) return QX_UF_OK;
    QXUF_LOG(QXUF_LOG_ERROR, "We reach the maximum(%d) of cert store", QX_UF_SSL_MAX_STORE_OBJECTS);
    return QX_UF_TLS_ERR_STORE_FULL;
  });
}

// Reads every PEM entry of `bio` into *entries. Returns 1 or -1041 (logged).
int32_t readEntries(BIO* bio, PemEntries* entries) {
  ERR_clear_error();
  entries->list = PEM_X509_INFO_read_bio(bio, nullptr, refusePassword, nullptr);
  if (entries->list == nullptr) {
    qx_uf_logOpenSSLError(__func__, "Can't create PEM bio", QX_UF_TLS_ERR_NO_CERTIFICATE, nullptr);
    return QX_UF_TLS_ERR_NO_CERTIFICATE;
  }
  if (sk_X509_INFO_num(entries->list) == 0) QXUF_LOG(QXUF_LOG_WARN, "It is not a valid certificate");
  return QX_UF_OK;
}

// Adds one certificate to `store`, logging the outcome with its subject
// when `logEach` is set. A refused certificate is only logged.
void addCertificate(X509_STORE* store, X509* certificate, bool logEach) {
  ERR_clear_error();
  // OpenSSL caches a certificate's decoded extensions on first use, and
  // handshakes that verify against a store certificate at the same moment
  // both write that cache. Filling it here, before any handshake can see
  // the certificate, leaves them only reading it.
  X509_check_purpose(certificate, -1, 0);
  const bool added = X509_STORE_add_cert(store, certificate) == 1;
  if (!qx_uf_logMayWantUrlLine() || (added && !logEach)) {
    ERR_clear_error();
    return;
  }
  char subject[512];
  X509_NAME_oneline(X509_get_subject_name(certificate), subject, sizeof subject);
  if (added) {
    QXUF_LOG(QXUF_LOG_DEBUG, "Add certificate successfully %s", subject);
    return;
  }
  const unsigned long error = ERR_peek_error();
  char text[256];
  ERR_error_string_n(error, text, sizeof text);
  const bool known = ERR_GET_LIB(error) == ERR_LIB_X509 && ERR_GET_REASON(error) == 101;
  QXUF_LOG(known ? QXUF_LOG_WARN : QXUF_LOG_ERROR, "%s %s OpenSSL lib=%d reason=%d %s", "Can't add this certificate",
           subject, ERR_GET_LIB(error), ERR_GET_REASON(error), text);
  ERR_clear_error();
}

// Adds the certificates of `entries` to the store (write lock held). Returns
// the count of entries with a certificate, or -1042 once the store is full.
int32_t addEntries(QX_UF_TLS_CONTAINER* container, const PemEntries& entries, bool logEach) {
  X509_STORE* store = SSL_CTX_get_cert_store(container->pClientContext);
  if (store == nullptr) {
    QXUF_LOG(QXUF_LOG_ERROR, "Can't find certificate store");
    return QX_UF_ERR_PARAM;
  }
  int32_t counted = 0;
  for (int at = 0; at < sk_X509_INFO_num(entries.list); ++at) {
    const X509_INFO* entry = sk_X509_INFO_value(entries.list, at);
    if (storeObjects(store) >= QX_UF_SSL_MAX_STORE_OBJECTS) {
      QXUF_LOG(QXUF_LOG_ERROR, "We reach the maximum(%d) of cert store", QX_UF_SSL_MAX_STORE_OBJECTS);
      return QX_UF_TLS_ERR_STORE_FULL;
    }
    if (entry->x509 == nullptr) {
      QXUF_LOG(QXUF_LOG_DEBUG, "A empty x509");
      continue;
    }
    addCertificate(store, entry->x509, logEach);
    ++counted;
  }
  return counted;
}

// Adds the certificates that `bio` holds to the store. Returns 1; -1042
// when the store is (or becomes) full; -1041 nothing imported (also when the
// write lock is not taken); -1 no store; -13 the write lock not released.
int32_t loadCertificates(QX_UF_TLS_CONTAINER* container, BIO* bio, bool logEach) {
  int32_t result = checkRoom(container);
  if (result != QX_UF_OK) return result;
  PemEntries entries;
  result = readEntries(bio, &entries);
  if (result != QX_UF_OK) return result;
  int32_t counted = 0;  // stays 0 when the lock is not taken
  result = QXUF_UNDER_LOCK(QX_UF_TLS_WRITE_LOCK, container->pCertStoreLock,
                           [&] { counted = addEntries(container, entries, logEach); });
  if (counted < 0) return counted;
  if (counted == 0) {
    QXUF_LOG(QXUF_LOG_ERROR, "No certificate could be imported");
    return QX_UF_TLS_ERR_NO_CERTIFICATE;
  }
  return result;
}

// Opens `path` (UTF-8) for reading and adds its certificates. Returns as
// loadCertificates; -6 when it cannot be opened.
int32_t loadFile(QX_UF_TLS_CONTAINER* container, const char* path, bool logEach) {
  BIO* bio = BIO_new_file(path, "re");  // close-on-exec: no child of the host inherits it
  if (bio == nullptr) {
    qx_uf_logOpenSSLError(__func__, "Can't create bio from file", QX_UF_ERR_IO, nullptr);
    return QX_UF_ERR_IO;
  }
  const int32_t result = loadCertificates(container, bio, logEach);
  BIO_free(bio);
  return result;
}

// Adds the certificates of `size` bytes of PEM text.
int32_t loadMemory(QX_UF_TLS_CONTAINER* container, const void* bytes, int32_t size) {
  BIO* bio = BIO_new_mem_buf(bytes, size);
  if (bio == nullptr) {
    QXUF_LOG(QXUF_LOG_ERROR, "Can't create bio");
    return QX_UF_ERR_NO_MEMORY;
  }
  const int32_t result = loadCertificates(container, bio, true);
  BIO_free(bio);
  return result;
}

// Replaces the store with an empty one, then loads the system's roots.
int32_t loadBuiltIn(QX_UF_TLS_CONTAINER* container, const QX_UF_SSL_CERTIFICATE_PARAM* param) {
  if (param->i32ParamSize != 0) {
    QXUF_LOG(QXUF_LOG_ERROR, "The i32ParamSize should be zero");
    return QX_UF_ERR_PARAM;
  }
  if (param->pvParam != nullptr) {
    QXUF_LOG(QXUF_LOG_ERROR, "The pvParam should be null");
    return QX_UF_ERR_PARAM;
  }
  X509_STORE* fresh = X509_STORE_new();
  if (fresh == nullptr) {
    QXUF_LOG(QXUF_LOG_ERROR, "Init x509 store failed");
    return QX_UF_TLS_ERR_NEW_STORE;
  }
  bool installed = false;
  const int32_t result = QXUF_UNDER_LOCK(QX_UF_TLS_WRITE_LOCK, container->pCertStoreLock, [&]() -> int32_t {
    SSL_CTX_set_cert_store(container->pClientContext, fresh);  // frees the store it replaces
    installed = true;
    return QX_UF_OK;
  });
  if (!installed) X509_STORE_free(fresh);
  if (result != QX_UF_OK) return result;
  QXUF_LOG(QXUF_LOG_INFO, "Clean certificate successfully, try to load built-in certificate");
  return loadFile(container, plat_systemRootCertificatesFile(), false);
}

// Converts the UTF-16 `path` and adds the certificates of its file.
int32_t loadPemFile(QX_UF_TLS_CONTAINER* container, const QX_WCHAR* path) {
  if (path == nullptr) {
    QXUF_LOG(QXUF_LOG_ERROR, "The pvParam should not be null");
    return QX_UF_ERR_PARAM;
  }
  char converted[kPathSize];
  if (!VKT_UTF16ToUTF8(path, VKT_wideLength(path), converted, sizeof converted, nullptr)) {
    QXUF_LOG(QXUF_LOG_ERROR, "Cannot convert path to a multibyte string!. SysErrCode: %d", 0);
    return QX_UF_ERR_TOO_SMALL;
  }
  QXUF_LOG(QXUF_LOG_INFO, "import pem file from %s", converted);
  return loadFile(container, converted, true);
}

// Adds the certificates of the PEM text of `param`. Returns as
// loadCertificates; -1 for a null text or a negative size.
int32_t loadPemMemory(QX_UF_TLS_CONTAINER* container, const QX_UF_SSL_CERTIFICATE_PARAM* param) {
  if (param->pvParam == nullptr || param->i32ParamSize < 0) {
    QXUF_LOG(QXUF_LOG_ERROR, "The pvParam should not be null and i32ParamSize(%d) not negative",
             param->i32ParamSize);
    return QX_UF_ERR_PARAM;
  }
  return loadMemory(container, param->pvParam, param->i32ParamSize);
}

}  // namespace

int32_t _setContainerCertificate(QX_UF_TLS_CONTAINER* container,
                                 const QX_UF_SSL_CERTIFICATE_PARAM* param) {
  if (container == nullptr || param == nullptr) {
    QXUF_LOG(QXUF_LOG_ERROR, "pTLSContainer and pParam can't be null");
    return QX_UF_ERR_PARAM;
  }
  switch (param->eCertificateType) {
    case QX_UF_SSL_CERTIFICATE_BUILTIN:
      return loadBuiltIn(container, param);
    case QX_UF_SSL_CERTIFICATE_FILE:
      return loadPemFile(container, static_cast<const QX_WCHAR*>(param->pvParam));
    case QX_UF_SSL_CERTIFICATE_MEMORY:
      return loadPemMemory(container, param);
    default:
      QXUF_LOG(QXUF_LOG_ERROR, "Invalid eCertificateType(%d)", static_cast<int32_t>(param->eCertificateType));
      return QX_UF_ERR_PARAM;
  }
}

int32_t qx_uf_countTLSContainerObjects(QX_UF_TLS_CONTAINER* container) {
  if (container == nullptr) return QX_UF_ERR_PARAM;
  int32_t count = 0;
  const int32_t result = QXUF_UNDER_LOCK(QX_UF_TLS_READ_LOCK, container->pCertStoreLock, [&]() -> int32_t {
    count = storeObjects(SSL_CTX_get_cert_store(container->pClientContext));
    return QX_UF_OK;
  });
  return result == QX_UF_OK ? count : result;
}
