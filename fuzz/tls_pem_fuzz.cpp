// Fuzz harness of the TLS container's outside input: PEM text handed in as
// certificates (option 4, memory form) and the custom cipher lists
// (options 6 and 7), on one container that starts with the system's roots.
//
// Input: u8 mode (mode % 3: 0 PEM text, 1 option 6, 2 option 7), then for
// PEM text a u8 fill byte and the text, for the lists the value's bytes
// (their count is the option's size, so the terminator rule applies). A fill
// byte with bit 7 set first fills the store with certificates made here
// until (fill & 15) objects are left before the 1000-object limit, so that
// inputs meet the limit; without it those certificates leave the store, and
// it starts afresh once inputs have added 64 objects. With bit 6 the text's
// own certificates leave the store before it is added, so that they count
// as new.
//
// Checks: the PEM result and the store's count are the ones worked out from
// OpenSSL's own reading of the text and the store's objects before the call:
// a full store refuses at once (-1042); text without a certificate adds
// nothing (-1041); else each entry in turn meets the limit (-1042, the
// certificates before it added) or adds its certificate unless the store
// holds it already; every certificate of an accepted text is in the store. A
// stored list is the value up to its first NUL and reads back as such, a
// refused one leaves the stored list as it was; no OpenSSL error is left in
// the thread's queue.
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <algorithm>
#include <string>
#include <utility>
#include <vector>

#include "qxuftls/qxuf_tls_container.h"
#include "support/fuzz_check.h"

namespace {

constexpr int kFillBit = 0x80;
constexpr int kFreshBit = 0x40;

QX_UF_TLS_CONTAINER* container() {
  static QX_UF_TLS_CONTAINER* made = [] {
    QX_UF_TLS_CONTAINER* fresh = nullptr;
    return qx_uf_lazyInitContainer(&fresh) == 1 ? fresh : nullptr;
  }();
  return made;
}

X509_STORE* storeOf(QX_UF_TLS_CONTAINER* tls) { return SSL_CTX_get_cert_store(tls->pClientContext); }

// Certificates that are freed at exit.
struct Certificates {
  explicit Certificates(std::vector<X509*> made) : list(std::move(made)) {}
  Certificates(const Certificates&) = delete;
  Certificates& operator=(const Certificates&) = delete;
  ~Certificates() {
    for (X509* cert : list) X509_free(cert);
  }
  std::vector<X509*> list;
};

// Certificates made here from one fixed Ed25519 key, told apart by serial
// number and name, to fill the store with.
const std::vector<X509*>& fillCertificates() {
  static const Certificates made([] {
    std::vector<X509*> all;
    const unsigned char seed[32] = {7};
    EVP_PKEY* key = EVP_PKEY_new_raw_private_key(EVP_PKEY_ED25519, nullptr, seed, sizeof seed);
    FUZZ_CHECK(key != nullptr, "fill key");
    for (int i = 0; i < QX_UF_SSL_MAX_STORE_OBJECTS; ++i) {
      X509* cert = X509_new();
      ASN1_INTEGER_set(X509_get_serialNumber(cert), i + 1);
      X509_gmtime_adj(X509_getm_notBefore(cert), 0);
      X509_gmtime_adj(X509_getm_notAfter(cert), 3600L * 24 * 365);
      X509_NAME* name = X509_get_subject_name(cert);
      const std::string cn = "fuzz fill " + std::to_string(i);
      X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>(cn.c_str()), -1,
                                 -1, 0);
      X509_set_issuer_name(cert, name);
      X509_set_pubkey(cert, key);
      FUZZ_CHECK(X509_sign(cert, key, nullptr) > 0, "fill certificate");
      X509_check_purpose(cert, -1, 0);
      all.push_back(cert);
    }
    EVP_PKEY_free(key);
    return all;
  }());
  return made.list;
}

void startAfresh(QX_UF_TLS_CONTAINER* tls) {
  const QX_UF_SSL_CERTIFICATE_PARAM builtIn = {nullptr, 0, QX_UF_SSL_CERTIFICATE_BUILTIN};
  FUZZ_CHECK(qx_uf_setTLSContainerOption(tls, QXUF_SSL_CERTIFICATE, &builtIn, sizeof builtIn) == 1, "");
}

// Which fill certificates the store holds. They are put into and taken out
// of the store's object list directly, with one sort for a whole fill:
// through the container each add would sort the list again.
std::vector<bool> g_filled(QX_UF_SSL_MAX_STORE_OBJECTS);

// Takes `cert` out of the store's object list (store lock held). Returns
// false when the store does not hold it.
bool dropCertificate(X509_STORE* store, X509* cert) {
  STACK_OF(X509_OBJECT)* objects = X509_STORE_get0_objects(store);
  X509_OBJECT* probe = X509_OBJECT_new();
  X509_OBJECT_set1_X509(probe, cert);
  X509_OBJECT* held = X509_OBJECT_retrieve_match(objects, probe);
  X509_OBJECT_free(probe);
  if (held == nullptr) return false;
  sk_X509_OBJECT_delete_ptr(objects, held);
  X509_OBJECT_free(held);
  return true;
}

void dropFill(X509_STORE* store, size_t index) {
  FUZZ_CHECK(dropCertificate(store, fillCertificates()[index]), "a fill certificate left the store");
  g_filled[index] = false;
}

// Sets the fill certificates so that the store holds `target` objects;
// starts afresh when the others alone hold more.
void fillTo(QX_UF_TLS_CONTAINER* tls, int target) {
  X509_STORE* store = storeOf(tls);
  int count = qx_uf_countTLSContainerObjects(tls);
  X509_STORE_lock(store);
  for (size_t i = g_filled.size(); count > target && i-- > 0;) {
    if (!g_filled[i]) continue;
    dropFill(store, i);
    --count;
  }
  X509_STORE_unlock(store);
  if (count > target) {
    startAfresh(tls);  // a new store takes the old one's place
    g_filled.assign(g_filled.size(), false);
    store = storeOf(tls);
    count = qx_uf_countTLSContainerObjects(tls);
  }
  X509_STORE_lock(store);
  STACK_OF(X509_OBJECT)* objects = X509_STORE_get0_objects(store);
  for (size_t i = 0; count < target && i < g_filled.size(); ++i) {
    if (g_filled[i]) continue;
    X509_OBJECT* object = X509_OBJECT_new();
    X509_OBJECT_set1_X509(object, fillCertificates()[i]);
    sk_X509_OBJECT_push(objects, object);
    g_filled[i] = true;
    ++count;
  }
  sk_X509_OBJECT_sort(objects);
  X509_STORE_unlock(store);
}

// Whether `store` holds `cert` (OpenSSL's own match, as its adds use it).
bool stored(X509_STORE* store, X509* cert) {
  X509_OBJECT* object = X509_OBJECT_new();
  X509_OBJECT_set1_X509(object, cert);
  const bool found = X509_OBJECT_retrieve_match(X509_STORE_get0_objects(store), object) != nullptr;
  X509_OBJECT_free(object);
  return found;
}

// A password callback that gives none (never the terminal prompt).
int noPassword(char*, int, int, void*) { return 0; }

// The PEM entries as OpenSSL reads them; null when it refuses the text.
STACK_OF(X509_INFO)* readEntries(const std::string& pem) {
  BIO* bio = BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size()));
  STACK_OF(X509_INFO)* entries = PEM_X509_INFO_read_bio(bio, nullptr, noPassword, nullptr);
  BIO_free(bio);
  ERR_clear_error();
  return entries;
}

void freeEntries(STACK_OF(X509_INFO)* entries) { sk_X509_INFO_pop_free(entries, X509_INFO_free); }

// What adding the text must give: the result and the store's count after.
struct Expected {
  int32_t result;
  int count;
};

Expected expectedAdd(X509_STORE* store, int before, STACK_OF(X509_INFO)* entries) {
  if (before >= QX_UF_SSL_MAX_STORE_OBJECTS) return {-1042, before};
  if (entries == nullptr) return {-1041, before};
  int count = before;
  int certificates = 0;
  std::vector<X509*> added;
  for (int at = 0; at < sk_X509_INFO_num(entries); ++at) {
    if (count >= QX_UF_SSL_MAX_STORE_OBJECTS) return {-1042, count};
    X509* cert = sk_X509_INFO_value(entries, at)->x509;
    if (cert == nullptr) continue;
    ++certificates;
    bool known = stored(store, cert);
    for (X509* earlier : added) known = known || X509_cmp(earlier, cert) == 0;
    if (known) continue;
    added.push_back(cert);
    ++count;
  }
  return {certificates == 0 ? -1041 : 1, count};
}

// Takes the certificates of `entries` out of the store.
void dropEntries(X509_STORE* store, STACK_OF(X509_INFO)* entries) {
  X509_STORE_lock(store);
  for (int at = 0; at < sk_X509_INFO_num(entries); ++at) {
    X509* cert = sk_X509_INFO_value(entries, at)->x509;
    if (cert != nullptr) dropCertificate(store, cert);
  }
  X509_STORE_unlock(store);
}

// Adds the text, whose entries OpenSSL read as `entries`.
void fuzzPem(QX_UF_TLS_CONTAINER* tls, const std::string& pem, STACK_OF(X509_INFO)* entries) {
  X509_STORE* store = storeOf(tls);
  const int before = qx_uf_countTLSContainerObjects(tls);
  const Expected expected = expectedAdd(store, before, entries);
  const QX_UF_SSL_CERTIFICATE_PARAM param = {pem.data(), static_cast<int32_t>(pem.size()),
                                             QX_UF_SSL_CERTIFICATE_MEMORY};
  const int32_t result = qx_uf_setTLSContainerOption(tls, QXUF_SSL_CERTIFICATE, &param, sizeof param);
  const int after = qx_uf_countTLSContainerObjects(tls);
  const std::string seen = std::to_string(result) + ", " + std::to_string(before) + " -> " + std::to_string(after);
  FUZZ_CHECK(result == 1 || result == -1041 || result == -1042, seen);
  FUZZ_CHECK(after >= before && after <= QX_UF_SSL_MAX_STORE_OBJECTS, seen);
  FUZZ_CHECK(result == expected.result && after == expected.count,
             seen + " for " + std::to_string(expected.result) + ", " + std::to_string(expected.count));
  if (result == 1) {
    for (int at = 0; at < sk_X509_INFO_num(entries); ++at) {
      X509* cert = sk_X509_INFO_value(entries, at)->x509;
      FUZZ_CHECK(cert == nullptr || stored(store, cert), "an accepted certificate is not in the store");
    }
  }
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
  if (mode == 0) {
    const uint8_t fill = input.u8();
    const std::string pem = input.rest();
    STACK_OF(X509_INFO)* entries = readEntries(pem);
    if ((fill & kFreshBit) != 0 && entries != nullptr) dropEntries(storeOf(tls), entries);
    // Without the fill bit the store holds no fill certificates and at
    // most 64 objects past the roots, so that the limit does not refuse
    // every later input that does not ask for it.
    const int count = qx_uf_countTLSContainerObjects(tls);
    fillTo(tls, (fill & kFillBit) != 0 ? QX_UF_SSL_MAX_STORE_OBJECTS - (fill & 15) : std::min(count, roots + 64));
    fuzzPem(tls, pem, entries);
    freeEntries(entries);
  } else {
    fuzzList(tls, mode == 1 ? QXUF_SSL_CIPHER_LIST : QXUF_SSL_TLS13_CIPHER_LIST, input.rest());
  }
  FUZZ_CHECK(ERR_peek_error() == 0, "an OpenSSL error was left queued");
}
