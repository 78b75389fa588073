// The custom cipher lists of a container: each is tried once on a scratch
// connection object when it is set, and stored only when OpenSSL takes it.
#include <openssl/err.h>
#include <openssl/ssl.h>

#include <cstring>

#include "qxuflog/qxuf_log.h"
#include "qxuftls/qxuf_tls_container.h"
#include "qxuftls/qxuf_tls_error.h"

namespace {

constexpr size_t kListSize = QX_UF_SSL_CIPHER_LIST_SIZE;

// What tells the two lists apart.
struct ListKind {
  const char* name;     // in the log lines
  const char* refusal;  // logged when OpenSSL refuses the list
  int (*apply)(SSL*, const char*);
  char (QX_UF_TLS_CONTAINER::*field)[kListSize];
};

const ListKind kCipherList = {"SSL cipher list", "Fail to set SSL cipher list into SSL object", SSL_set_cipher_list,
                              &QX_UF_TLS_CONTAINER::szCipherList};
const ListKind kTls13List = {"TLS 1.3 cipher list", "Fail to set TLS 1.3 cipher list into SSL object",
                             SSL_set_ciphersuites, &QX_UF_TLS_CONTAINER::szTLS13CipherList};

// Tries `text` on a scratch connection object. Returns 1, -1043 refused
// (logged with OpenSSL's error) or -3.
int32_t tryList(QX_UF_TLS_CONTAINER* container, const ListKind& kind, const char* text) {
  SSL* scratch = SSL_new(container->pClientContext);
  if (scratch == nullptr) {
    QXUF_LOG(QXUF_LOG_ERROR, "Fail to create SSL object");
    return QX_UF_ERR_NO_MEMORY;
  }
  ERR_clear_error();
  int32_t result = QX_UF_OK;
  if (kind.apply(scratch, text) != 1) {
    qx_uf_logOpenSSLError(__func__, kind.refusal, QX_UF_TLS_ERR_CIPHER_LIST, nullptr);
    result = QX_UF_TLS_ERR_CIPHER_LIST;
  }
  SSL_free(scratch);
  return result;
}

int32_t setList(QX_UF_TLS_CONTAINER* container, const ListKind& kind, const char* text, uint32_t length) {
  if (container == nullptr || (text == nullptr && length > 0)) {
    QXUF_LOG(QXUF_LOG_ERROR, "pTLSContainer and the %s can't be null", kind.name);
    return QX_UF_ERR_PARAM;
  }
  if (length > QX_UF_SSL_CIPHER_LIST_MAX) {
    QXUF_LOG(QXUF_LOG_ERROR, "The length of the cipher list(%u) is too long", length);
    return QX_UF_ERR_OPTION_SIZE;
  }
  // A copy of at most 2048 bytes, terminated at the first NUL.
  char list[kListSize] = {};
  if (length > 0) std::memcpy(list, text, length);
  list[length] = '\0';
  int32_t result = tryList(container, kind, list);
  if (result != QX_UF_OK) return result;
  result = QXUF_UNDER_LOCK(QX_UF_TLS_WRITE_LOCK, container->pCipherListLock, [&]() -> int32_t {
    std::memcpy(container->*kind.field, list, kListSize);
    return QX_UF_OK;
  });
  if (result != QX_UF_OK) return result;
  QXUF_LOG(QXUF_LOG_INFO, "Set %s to \"%s\" (%d)", kind.name, list, static_cast<int32_t>(std::strlen(list)));
  return QX_UF_OK;
}

}  // namespace

int32_t _setContainerSSLCipherList(QX_UF_TLS_CONTAINER* container, const char* text,
                                   uint32_t length) {
  return setList(container, kCipherList, text, length);
}

int32_t _setContainerTLS13CipherList(QX_UF_TLS_CONTAINER* container, const char* text,
                                     uint32_t length) {
  return setList(container, kTls13List, text, length);
}
