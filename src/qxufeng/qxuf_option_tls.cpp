// The TLS options of an options block: each goes to the block's TLS
// container through the container's own setters and readers.
#include "qxufeng/qxuf_option_tls.h"

#include <cstring>

#include "qxuflog/qxuf_log.h"
#include "qxuftls/qxuf_tls_container.h"
#include "qxufutils/qxuf_status.h"

namespace {

constexpr uint32_t kWordSize = 4;

// The container option of option `id` (30-34, 41-43).
uint32_t containerOptionOf(uint32_t id) {
  switch (id) {
    case QX_UF_CONTAINER_OPT_SSL_IS_FIPS_ENABLED:
      return QXUF_SSL_IS_FIPS_ENABLED;
    case QX_UF_CONTAINER_OPT_SSL_CIPHER_LIST:
      return QXUF_SSL_CIPHER_LIST;
    case QX_UF_CONTAINER_OPT_SSL_TLS13_CIPHER_LIST:
      return QXUF_SSL_TLS13_CIPHER_LIST;
    default:
      return id - QX_UF_CONTAINER_OPT_SSL_MIN_VERSION;
  }
}

// Makes the block's TLS container unless it exists, into *container.
// Returns 1, the container's making code, or -1 (logged) without one.
int32_t containerOf(QX_UF_CONTEXT_OPTIONS* block, QX_UF_TLS_CONTAINER** container) {
  const int32_t result = qx_uf_lazyInitContainer(&block->pTLSContainer);
  if (result != QX_UF_OK) return result;
  if (block->pTLSContainer == nullptr) {
    QXUF_LOG(QXUF_LOG_ERROR, "pTLSContainer can't be null");
    return QX_UF_ERR_PARAM;
  }
  *container = block->pTLSContainer;
  return QX_UF_OK;
}

// Sets one of the 4-byte options 30 to 33 from `word`. Returns the setter's result.
int32_t setWord(QX_UF_TLS_CONTAINER* container, uint32_t id, uint32_t word) {
  switch (id) {
    case QX_UF_CONTAINER_OPT_SSL_MIN_VERSION:
      return _setContainerMinProtocolVer(container, word);
    case QX_UF_CONTAINER_OPT_SSL_VERIFY_PEER:
      return _setContainerVerifyPeer(container, static_cast<int32_t>(word));
    case QX_UF_CONTAINER_OPT_SSL_VERIFY_HOST:
      return _setContainerVerifyHost(container, static_cast<int32_t>(word));
    default:
      return _setContainerCipherSuite(container, word);
  }
}

// Checks a custom list of `size` bytes at `text`: 1 to 2049 bytes, the last
// one its terminator. Returns 1, -202 or -1 (logged with the list's `what`).
int32_t checkList(const char* text, uint32_t size, const char* what) {
  if (size == 0 || size > QX_UF_SSL_CIPHER_LIST_SIZE) {
    QXUF_LOG(QXUF_LOG_ERROR,
             "Incorrect data size for customized %s - %d!Should be > 0 and <= %d (including null terminator)", what,
             static_cast<int>(size), static_cast<int>(QX_UF_SSL_CIPHER_LIST_SIZE));
    return QX_UF_ERR_OPTION_SIZE;
  }
  if (text[size - 1] != '\0') {
    QXUF_LOG(QXUF_LOG_ERROR, "Incorrect input for customized %s!Should be end with null terminator", what);
    return QX_UF_ERR_PARAM;
  }
  return QX_UF_OK;
}

// Hands option `id` (30-34, 42, 43) to its container setter. Returns the
// setter's result, -202 for a wrong size (no log line for 30 to 34) or the
// list check's code.
int32_t applySetting(QX_UF_TLS_CONTAINER* container, uint32_t id, const void* data, uint32_t size) {
  const char* text = static_cast<const char*>(data);
  int32_t result = QX_UF_OK;
  switch (id) {
    case QX_UF_CONTAINER_OPT_SSL_CERTIFICATE: {
      if (size != sizeof(QX_UF_SSL_CERTIFICATE_PARAM)) return QX_UF_ERR_OPTION_SIZE;
      QX_UF_SSL_CERTIFICATE_PARAM param;
      std::memcpy(&param, data, sizeof param);
      return _setContainerCertificate(container, &param);
    }
    case QX_UF_CONTAINER_OPT_SSL_CIPHER_LIST:
      result = checkList(text, size, "SSL cipher list");
      if (result != QX_UF_OK) return result;
      return _setContainerSSLCipherList(container, text, size - 1);
    case QX_UF_CONTAINER_OPT_SSL_TLS13_CIPHER_LIST:
      result = checkList(text, size, "TLS 1.3 cipher list");
      if (result != QX_UF_OK) return result;
      return _setContainerTLS13CipherList(container, text, size - 1);
    default: {
      if (size != kWordSize) return QX_UF_ERR_OPTION_SIZE;
      uint32_t word = 0;
      std::memcpy(&word, data, sizeof word);
      return setWord(container, id, word);
    }
  }
}

}  // namespace

int32_t qx_uf_setTLSOption(QX_UF_CONTEXT_OPTIONS* block, uint32_t id, const void* data, uint32_t size) {
  if (id == QX_UF_CONTAINER_OPT_SSL_IS_FIPS_ENABLED) {
    QXUF_LOG(QXUF_LOG_ERROR, "User can't set QX_UF_CONTAINER_OPT_SSL_IS_FIPS_ENABLED option");
    return QX_UF_ERR_NOT_ALLOWED;
  }
  QX_UF_TLS_CONTAINER* container = nullptr;
  int32_t result = containerOf(block, &container);
  if (result != QX_UF_OK) return result;
  result = applySetting(container, id, data, size);
  // Raised whatever the outcome: connections then apply the container's
  // settings again, which is harmless when nothing changed.
  qx_uf_raiseTLSContainerVersion(container);
  return result;
}

int32_t qx_uf_getTLSOption(QX_UF_CONTEXT_OPTIONS* block, uint32_t id, void* buffer, uint32_t* size) {
  if (id == QX_UF_CONTAINER_OPT_SSL_CERTIFICATE) {
    QXUF_LOG(QXUF_LOG_ERROR, "User can't get QX_UF_CONTAINER_OPT_SSL_CERTIFICATE option");
    return QX_UF_ERR_NOT_ALLOWED;
  }
  QX_UF_TLS_CONTAINER* container = nullptr;
  const int32_t result = containerOf(block, &container);
  if (result != QX_UF_OK) return result;
  return qx_uf_getTLSContainerOption(container, containerOptionOf(id), buffer, size);
}
