// TLS container life cycle, its options and the setters of the plain options.
#include "qxuftls/qxuf_tls_container.h"

#include <openssl/crypto.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/ssl.h>

#include <atomic>
#include <cstring>
#include <new>

#include "qxuflog/qxuf_log.h"
#include "qxuftls/qxuf_tls_context.h"
#include "qxuftls/qxuf_tls_error.h"

namespace {

constexpr uint32_t kOptionSize = 4;
constexpr uint32_t kCertificateParamSize = sizeof(QX_UF_SSL_CERTIFICATE_PARAM);

// Returns the protocol version (0x0301 to 0x0303) of minimum version option `option`.
int protocolOf(uint32_t option) { return static_cast<int>(TLS1_VERSION + option); }

// Frees what a container holds and the container itself.
void freeContainer(QX_UF_TLS_CONTAINER* container) {
  if (container->pCertStoreLock != nullptr) qx_uf_freeRWLock(container->pCertStoreLock);
  if (container->pCipherListLock != nullptr) qx_uf_freeRWLock(container->pCipherListLock);
  SSL_CTX_free(container->pClientContext);
  delete container;
}

// Makes the client context of `container`. Returns 1 or -1004 (logged).
int32_t makeClientContext(QX_UF_TLS_CONTAINER* container) {
  const SSL_METHOD* method = TLS_client_method();
  if (method == nullptr) {
    QXUF_LOG(QXUF_LOG_ERROR, "Get TLS method failed");
    return QX_UF_TLS_ERR_CONTEXT;
  }
  // The configuration file is not read: the container's options alone decide.
  if (OPENSSL_init_ssl(OPENSSL_INIT_NO_LOAD_CONFIG, nullptr) != 1) {
    qx_uf_logOpenSSLError(__func__, "Init SSL library failed", QX_UF_TLS_ERR_CONTEXT, nullptr);
    return QX_UF_TLS_ERR_CONTEXT;
  }
  container->pClientContext = SSL_CTX_new(method);
  if (container->pClientContext == nullptr) {
    qx_uf_logOpenSSLError(__func__, "Init SSL_CTX failed", QX_UF_TLS_ERR_CONTEXT, nullptr);
    return QX_UF_TLS_ERR_CONTEXT;
  }
  return QX_UF_OK;
}

// Reads the 4-byte value of an option. Returns true; false when `size` is not 4.
bool takeWord(const void* value, uint32_t size, uint32_t* word) {
  if (size != kOptionSize) return false;
  std::memcpy(word, value, kOptionSize);
  return true;
}

// Checks the terminated text of a custom list option (`size` bytes with its
// terminator). Returns 1, -202 or -1 (logged with the list's `what`).
int32_t checkListValue(const void* value, uint32_t size, const char* what) {
  if (size == 0 || size > QX_UF_SSL_CIPHER_LIST_SIZE) {
    QXUF_LOG(QXUF_LOG_ERROR,
             "Incorrect data size for customized %s - %d!Should be > 0 and <= %d (including null terminator)", what,
             static_cast<int32_t>(size), static_cast<int32_t>(QX_UF_SSL_CIPHER_LIST_SIZE));
    return QX_UF_ERR_OPTION_SIZE;
  }
  if (static_cast<const char*>(value)[size - 1] != '\0') {
    QXUF_LOG(QXUF_LOG_ERROR, "Incorrect input for customized %s!Should be end with null terminator", what);
    return QX_UF_ERR_PARAM;
  }
  return QX_UF_OK;
}

// Sets one of the 4-byte options 0 to 3 to `word`. Returns the setter's result.
int32_t setWordOption(QX_UF_TLS_CONTAINER* container, uint32_t id, uint32_t word) {
  switch (id) {
    case QXUF_SSL_MIN_PROTOCOL_VERSION:
      return _setContainerMinProtocolVer(container, word);
    case QXUF_SSL_VERIFY_PEER:
      return _setContainerVerifyPeer(container, static_cast<int32_t>(word));
    case QXUF_SSL_VERIFY_HOST:
      return _setContainerVerifyHost(container, static_cast<int32_t>(word));
    default:
      return _setContainerCipherSuite(container, word);
  }
}

// Sets option `id` (checked) from `size` bytes at `value`. Returns the
// setter's result, -202 for a wrong size, or -12 for option 5.
int32_t setOption(QX_UF_TLS_CONTAINER* container, uint32_t id, const void* value, uint32_t size) {
  uint32_t word = 0;
  int32_t result = QX_UF_OK;
  switch (id) {
    case QXUF_SSL_MIN_PROTOCOL_VERSION:
    case QXUF_SSL_VERIFY_PEER:
    case QXUF_SSL_VERIFY_HOST:
    case QXUF_SSL_CIPHER_SUITE:
      if (!takeWord(value, size, &word)) return QX_UF_ERR_OPTION_SIZE;
      return setWordOption(container, id, word);
    case QXUF_SSL_CERTIFICATE: {
      if (size != kCertificateParamSize) return QX_UF_ERR_OPTION_SIZE;
      QX_UF_SSL_CERTIFICATE_PARAM param;
      std::memcpy(&param, value, sizeof param);
      return _setContainerCertificate(container, &param);
    }
    case QXUF_SSL_IS_FIPS_ENABLED:
      QXUF_LOG(QXUF_LOG_ERROR, "User can't set QXUF_SSL_IS_FIPS_ENABLED option");
      return QX_UF_ERR_NOT_ALLOWED;
    case QXUF_SSL_CIPHER_LIST:
      result = checkListValue(value, size, "SSL cipher list");
      if (result != QX_UF_OK) return result;
      return _setContainerSSLCipherList(container, static_cast<const char*>(value), size - 1);
    default:
      result = checkListValue(value, size, "TLS 1.3 cipher list");
      if (result != QX_UF_OK) return result;
      return _setContainerTLS13CipherList(container, static_cast<const char*>(value), size - 1);
  }
}

// Writes the 4-byte `word` into `buffer` of *size bytes. Returns 1, or -202
// (logged) with *size set to 4.
int32_t giveWord(uint32_t word, void* buffer, uint32_t* size) {
  if (*size != kOptionSize) {
    QXUF_LOG(QXUF_LOG_ERROR, "Incorrect output size - %d! The size should be %d", static_cast<int32_t>(*size),
             static_cast<int32_t>(kOptionSize));
    *size = kOptionSize;
    return QX_UF_ERR_OPTION_SIZE;
  }
  std::memcpy(buffer, &word, kOptionSize);
  return QX_UF_OK;
}

// Copies the stored `list` with its terminator into `buffer` of *size
// bytes under the cipher-list lock. Returns 1 with *size set to the copy's
// size, -202 (logged) with *size set to what is needed, or a lock code.
int32_t giveList(QX_UF_TLS_CONTAINER* container, const char* list, void* buffer, uint32_t* size) {
  return QXUF_UNDER_LOCK(QX_UF_TLS_READ_LOCK, container->pCipherListLock, [&]() -> int32_t {
    const uint32_t needed = static_cast<uint32_t>(strnlen(list, QX_UF_SSL_CIPHER_LIST_MAX)) + 1;
    if (*size < needed) {
      QXUF_LOG(QXUF_LOG_ERROR, "Incorrect output size - %d! The size should be >= %d",
               static_cast<int32_t>(*size), static_cast<int32_t>(needed));
      *size = needed;
      return QX_UF_ERR_OPTION_SIZE;
    }
    std::memcpy(buffer, list, needed - 1);
    static_cast<char*>(buffer)[needed - 1] = '\0';
    *size = needed;
    return QX_UF_OK;
  });
}

// Reads option `id` (checked) into `buffer` of *size bytes. Returns 1, -12
// for option 4, or -202 with *size set to what is needed.
int32_t getOption(QX_UF_TLS_CONTAINER* container, uint32_t id, void* buffer, uint32_t* size) {
  switch (id) {
    case QXUF_SSL_MIN_PROTOCOL_VERSION:
      return giveWord(container->u32MinProtocolVersion.load(std::memory_order_relaxed), buffer, size);
    case QXUF_SSL_VERIFY_PEER:
      return giveWord(container->u32VerifyPeer.load(std::memory_order_relaxed), buffer, size);
    case QXUF_SSL_VERIFY_HOST:
      return giveWord(container->u32VerifyHost.load(std::memory_order_relaxed), buffer, size);
    case QXUF_SSL_CIPHER_SUITE:
      return giveWord(container->u32CipherSuite.load(std::memory_order_relaxed), buffer, size);
    case QXUF_SSL_CERTIFICATE:
      QXUF_LOG(QXUF_LOG_ERROR, "User can't get QXUF_SSL_CERTIFICATE option");
      return QX_UF_ERR_NOT_ALLOWED;
    case QXUF_SSL_IS_FIPS_ENABLED:
      return giveWord(EVP_default_properties_is_fips_enabled(nullptr) == 1 ? 1 : 0, buffer, size);
    case QXUF_SSL_CIPHER_LIST:
      return giveList(container, container->szCipherList, buffer, size);
    default:
      return giveList(container, container->szTLS13CipherList, buffer, size);
  }
}

// Checks the container and the option ID of an option call. Returns true,
// or false (logged).
bool checkOptionCall(const QX_UF_TLS_CONTAINER* container, uint32_t id) {
  if (container == nullptr) {
    QXUF_LOG(QXUF_LOG_ERROR, "pTLSContainer can't be null");
    return false;
  }
  if (id >= QXUF_SSL_OPTION_COUNT) {
    QXUF_LOG(QXUF_LOG_ERROR, "Invalid QX_UF_SSL_OPTION_ID(%d)", static_cast<int32_t>(id));
    return false;
  }
  return true;
}

// Checks that a setter has a container. Returns true, or false (logged).
bool haveContainer(const QX_UF_TLS_CONTAINER* container) {
  if (container != nullptr) return true;
  QXUF_LOG(QXUF_LOG_ERROR, "pTLSContainer can't be null");
  return false;
}

// Makes the client context verify the peer as the container says, so that
// every connection object made on it starts out so even before its first
// configuration. Only reset calls it: connection objects are made on the
// context from other threads, and each binding sets its own mode anyway.
void applyVerifyMode(QX_UF_TLS_CONTAINER* container) {
  const uint32_t verifyPeer = container->u32VerifyPeer.load(std::memory_order_relaxed);
  SSL_CTX_set_verify(container->pClientContext, verifyPeer != 0 ? SSL_VERIFY_PEER : SSL_VERIFY_NONE,
                     _verifyCallback);
}

}  // namespace

int32_t qx_uf_initTLSContainer(QX_UF_TLS_CONTAINER** container) {
  if (container == nullptr) {
    QXUF_LOG(QXUF_LOG_ERROR, "ppTLSContainer can't be null");
    return QX_UF_ERR_PARAM;
  }
  *container = nullptr;
  QXUF_LOG(QXUF_LOG_INFO, "%s", OpenSSL_version(OPENSSL_VERSION));
  auto* made = new (std::nothrow) QX_UF_TLS_CONTAINER{};
  if (made == nullptr) {
    QXUF_LOG(QXUF_LOG_ERROR, "Fail to allocate %d bytes for TLS container",
             static_cast<int32_t>(sizeof(QX_UF_TLS_CONTAINER)));
    return QX_UF_ERR_NO_MEMORY;
  }
  int32_t result = makeClientContext(made);
  if (result == QX_UF_OK) {
    made->pCertStoreLock = qx_uf_createRWLock(false);
    made->pCipherListLock = qx_uf_createRWLock(false);
    if (made->pCertStoreLock == nullptr || made->pCipherListLock == nullptr) result = QX_UF_ERR_LOCK_CREATE;
  }
  if (result != QX_UF_OK) {
    freeContainer(made);
    return result;
  }
  *container = made;
  return QX_UF_OK;
}

int32_t qx_uf_resetTLSContainer(QX_UF_TLS_CONTAINER* container) {
  if (!haveContainer(container)) return QX_UF_ERR_PARAM;
  int32_t result = _setContainerMinProtocolVer(container, 0);
  if (result != QX_UF_OK) return result;
  _setContainerVerifyHost(container, 1);
  _setContainerVerifyPeer(container, 1);
  applyVerifyMode(container);
  _setContainerCipherSuite(container, QX_UF_SSL_CIPHERS_DEFAULT);
  QXUF_LOG(QXUF_LOG_INFO, "Default min TLS version is %d. VerifyHost is %d. VerifyPeer is %d. Cipher suites is %d.",
           0, 1, 1, static_cast<int32_t>(QX_UF_SSL_CIPHERS_DEFAULT));
  const QX_UF_SSL_CERTIFICATE_PARAM builtIn = {nullptr, 0, QX_UF_SSL_CERTIFICATE_BUILTIN};
  result = _setContainerCertificate(container, &builtIn);
  qx_uf_raiseTLSContainerVersion(container);
  return result;
}

int32_t qx_uf_lazyInitContainer(QX_UF_TLS_CONTAINER** container) {
  if (container == nullptr) {
    QXUF_LOG(QXUF_LOG_ERROR, "ppTLSContainer can't be null");
    return QX_UF_ERR_PARAM;
  }
  // Connections on other threads may read the pointer without the caller's
  // lock: it is published only once the container is made and reset.
  std::atomic_ref<QX_UF_TLS_CONTAINER*> published(*container);
  if (published.load(std::memory_order_acquire) != nullptr) return QX_UF_OK;
  QX_UF_TLS_CONTAINER* made = nullptr;
  int32_t result = qx_uf_initTLSContainer(&made);
  if (result != QX_UF_OK) {
    QXUF_LOG(QXUF_LOG_ERROR, "Fail to init TLS container");
    return result;
  }
  result = qx_uf_resetTLSContainer(made);
  if (result != QX_UF_OK) {
    QXUF_LOG(QXUF_LOG_ERROR, "Fail to reset TLS container");
    qx_uf_uninitTLSContainer(&made);
    return result;
  }
  published.store(made, std::memory_order_release);
  return result;
}

int32_t qx_uf_uninitTLSContainer(QX_UF_TLS_CONTAINER** container) {
  if (container == nullptr || *container == nullptr) return QX_UF_OK;
  freeContainer(*container);
  *container = nullptr;
  return QX_UF_OK;
}

int32_t qx_uf_setTLSContainerOption(QX_UF_TLS_CONTAINER* container, uint32_t id, const void* value,
                                    uint32_t size) {
  if (container == nullptr) {
    QXUF_LOG(QXUF_LOG_ERROR, "pTLSContainer can't be null");
    return QX_UF_ERR_PARAM;
  }
  if (value == nullptr) {
    QXUF_LOG(QXUF_LOG_ERROR, "pcvParam can't be null");
    return QX_UF_ERR_PARAM;
  }
  if (!checkOptionCall(container, id)) return QX_UF_ERR_PARAM;
  const int32_t result = setOption(container, id, value, size);
  // Even a refused value moves the version: connections apply the settings again.
  if (id != QXUF_SSL_IS_FIPS_ENABLED) qx_uf_raiseTLSContainerVersion(container);
  return result;
}

int32_t qx_uf_getTLSContainerOption(QX_UF_TLS_CONTAINER* container, uint32_t id, void* buffer,
                                    uint32_t* size) {
  if (!checkOptionCall(container, id)) return QX_UF_ERR_PARAM;
  if (buffer == nullptr || size == nullptr) {
    QXUF_LOG(QXUF_LOG_ERROR, "pvParam and pu32Size can't be null");
    return QX_UF_ERR_PARAM;
  }
  return getOption(container, id, buffer, size);
}

uint32_t qx_uf_raiseTLSContainerVersion(QX_UF_TLS_CONTAINER* container) {
  return container->u32Version.fetch_add(1, std::memory_order_acq_rel) + 1;
}

int32_t _setContainerMinProtocolVer(QX_UF_TLS_CONTAINER* container, uint32_t version) {
  if (!haveContainer(container)) return QX_UF_ERR_PARAM;
  if (version > 2) {
    QXUF_LOG(QXUF_LOG_ERROR, "Invalid protocol version(%d)", static_cast<int32_t>(version));
    return QX_UF_ERR_PARAM;
  }
  ERR_clear_error();
  if (SSL_CTX_set_min_proto_version(container->pClientContext, protocolOf(version)) != 1) {
    qx_uf_logOpenSSLError(__func__, "Fail to set min protocol version", QX_UF_TLS_ERR_MIN_VERSION, nullptr);
    return QX_UF_TLS_ERR_MIN_VERSION;
  }
  container->u32MinProtocolVersion.store(version, std::memory_order_relaxed);
  QXUF_LOG(QXUF_LOG_INFO, "Min TLS version has been changed to %d", static_cast<int32_t>(version));
  return QX_UF_OK;
}

int32_t _setContainerVerifyPeer(QX_UF_TLS_CONTAINER* container, int32_t verifyPeer) {
  if (!haveContainer(container)) return QX_UF_ERR_PARAM;
  if (verifyPeer != 0 && verifyPeer != 1) {
    QXUF_LOG(QXUF_LOG_ERROR, "Invalid verifyPeer value(%d)", verifyPeer);
    return QX_UF_ERR_PARAM;
  }
  container->u32VerifyPeer.store(static_cast<uint32_t>(verifyPeer), std::memory_order_relaxed);
  QXUF_LOG(QXUF_LOG_INFO, "TLS verify peer has been changed to %d", verifyPeer);
  return QX_UF_OK;
}

int32_t _setContainerVerifyHost(QX_UF_TLS_CONTAINER* container, int32_t verifyHost) {
  if (!haveContainer(container)) return QX_UF_ERR_PARAM;
  if (verifyHost != 0 && verifyHost != 1) {
    QXUF_LOG(QXUF_LOG_ERROR, "Invalid verifyHost value(%d).", verifyHost);
    return QX_UF_ERR_PARAM;
  }
  container->u32VerifyHost.store(static_cast<uint32_t>(verifyHost), std::memory_order_relaxed);
  QXUF_LOG(QXUF_LOG_INFO, "TLS verify host has been changed to %d", verifyHost);
  return QX_UF_OK;
}

int32_t _setContainerCipherSuite(QX_UF_TLS_CONTAINER* container, uint32_t preset) {
  if (!haveContainer(container)) return QX_UF_ERR_PARAM;
  if (preset > QX_UF_SSL_CIPHERS_MAX) {
    QXUF_LOG(QXUF_LOG_ERROR, "Invalid cipher suites(%d)", static_cast<int32_t>(preset));
    return QX_UF_ERR_PARAM;
  }
  container->u32CipherSuite.store(preset, std::memory_order_relaxed);
  QXUF_LOG(QXUF_LOG_INFO, "TLS cipher suites has been changed to %d", static_cast<int32_t>(preset));
  return QX_UF_OK;
}
