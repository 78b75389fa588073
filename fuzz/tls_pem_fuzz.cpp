// Fuzz harness of the TLS container's outside input: PEM text handed in as
// certificates (option 4, memory form) and the custom cipher lists
// (options 6 and 7), on one container that starts with the system's roots.
//
// Input: u8 mode (mode % 3: 0 PEM text, 1 option 6, 2 option 7), then the
// value's bytes (for the lists their count is the option's size, so the
// terminator rule applies).
//
// Checks: results are documented codes; the store never shrinks through
// adding, never passes 1000 objects and is unchanged when nothing was
// imported; a stored list is the value up to its first NUL and reads back
// as such, a refused one leaves the stored list as it was; no OpenSSL
// error is left in the thread's queue.
#include <openssl/err.h>

#include <string>

#include "qxuftls/qxuf_tls_container.h"
#include "support/fuzz_check.h"

namespace {

QX_UF_TLS_CONTAINER* container() {
  static QX_UF_TLS_CONTAINER* made = [] {
    QX_UF_TLS_CONTAINER* fresh = nullptr;
    return qx_uf_lazyInitContainer(&fresh) == 1 ? fresh : nullptr;
  }();
  return made;
}

// Starts the store afresh once inputs have added enough to it, so that the
// limit does not refuse every later input.
void keepRoom(QX_UF_TLS_CONTAINER* tls, int roots) {
  if (qx_uf_countTLSContainerObjects(tls) < roots + 64) return;
  const QX_UF_SSL_CERTIFICATE_PARAM builtIn = {nullptr, 0, QX_UF_SSL_CERTIFICATE_BUILTIN};
  FUZZ_CHECK(qx_uf_setTLSContainerOption(tls, QXUF_SSL_CERTIFICATE, &builtIn, sizeof builtIn) == 1, "");
}

void fuzzPem(QX_UF_TLS_CONTAINER* tls, const std::string& pem) {
  const int before = qx_uf_countTLSContainerObjects(tls);
  const QX_UF_SSL_CERTIFICATE_PARAM param = {pem.data(), static_cast<int32_t>(pem.size()),
                                             QX_UF_SSL_CERTIFICATE_MEMORY};
  const int32_t result = qx_uf_setTLSContainerOption(tls, QXUF_SSL_CERTIFICATE, &param, sizeof param);
  const int after = qx_uf_countTLSContainerObjects(tls);
  FUZZ_CHECK(result == 1 || result == -1041 || result == -1042, std::to_string(result));
  FUZZ_CHECK(after >= before && after <= QX_UF_SSL_MAX_STORE_OBJECTS,
             std::to_string(before) + " -> " + std::to_string(after));
  FUZZ_CHECK(result != -1041 || after == before, std::to_string(before) + " -> " + std::to_string(after));
}

void fuzzList(QX_UF_TLS_CONTAINER* tls, uint32_t id, const std::string& value) {
  const char* field = id == QXUF_SSL_CIPHER_LIST ? tls->szCipherList : tls->szTLS13CipherList;
  const std::string was = field;
  const int32_t result = qx_uf_setTLSContainerOption(tls, id, value.data(), static_cast<uint32_t>(value.size()));
  FUZZ_CHECK(result == 1 || result == -1 || result == -202 || result == -1043, std::to_string(result));
  const std::string expected = result == 1 ? std::string(value.c_str()) : was;
  FUZZ_CHECK(std::string(field) == expected, qxuf_fuzz::escaped(field, std::string(field).size()));
  char buffer[QX_UF_SSL_CIPHER_LIST_SIZE];
  uint32_t size = sizeof buffer;
  FUZZ_CHECK(qx_uf_getTLSContainerOption(tls, id, buffer, &size) == 1, "");
  FUZZ_CHECK(size == expected.size() + 1 && std::string(buffer, size - 1) == expected && buffer[size - 1] == '\0',
             std::to_string(size));
}

}  // namespace

QXUF_FUZZ_TARGET(data, size) {
  QX_UF_TLS_CONTAINER* tls = container();
  FUZZ_CHECK(tls != nullptr, "no container");
  static const int roots = qx_uf_countTLSContainerObjects(tls);
  qxuf_fuzz::Input input(data, size);
  const uint8_t mode = input.u8() % 3;
  const std::string value = input.rest();
  if (mode == 0) {
    keepRoom(tls, roots);
    fuzzPem(tls, value);
  } else {
    fuzzList(tls, mode == 1 ? QXUF_SSL_CIPHER_LIST : QXUF_SSL_TLS13_CIPHER_LIST, value);
  }
  FUZZ_CHECK(ERR_peek_error() == 0, "an OpenSSL error was left queued");
}
