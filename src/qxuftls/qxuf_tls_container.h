// qxuf_tls_container.h - an engine's TLS client settings: the minimum
// protocol version, peer and host verification, the cipher choice and the
// trusted-certificate store, over one OpenSSL client context that every TLS
// connection of the engine is made on (qxuf_tls_context.h).
//
// Connections pick up changes through the container's version counter: every
// option call and every change of a connection's server name raises it, and
// a connection whose settings were made for another version applies them
// again at its next binding. The trusted store starts as the system's roots
// (plat_trust.h) and holds at most 1000 objects.
//
// Thread safety: a container is shared by all connections of its engine on
// any thread. The option values and the version counter are atomic; the
// store is replaced or grown under the certificate-store lock taken for
// writing, while handshakes hold it for reading; the custom cipher lists are
// written and read under the cipher-list lock. Init, reset and uninit must
// not race with other use of the same container.
#ifndef QXUF_QXUFTLS_QXUF_TLS_CONTAINER_H
#define QXUF_QXUFTLS_QXUF_TLS_CONTAINER_H

#include <openssl/types.h>

#include <atomic>
#include <cstdint>

#include "qxuf_types.h"
#include "qxufutils/qxuf_rwlock.h"
#include "qxufutils/qxuf_status.h"

// The options of a container.
enum QX_UF_SSL_OPTION_ID : uint32_t {
  QXUF_SSL_MIN_PROTOCOL_VERSION = 0,  // u32: 0 TLS 1.0, 1 TLS 1.1, 2 TLS 1.2
  QXUF_SSL_VERIFY_PEER = 1,           // i32: 0 or 1
  QXUF_SSL_VERIFY_HOST = 2,           // i32: 0 or 1
  QXUF_SSL_CIPHER_SUITE = 3,          // u32: cipher preset 0 to 3
  QXUF_SSL_CERTIFICATE = 4,           // QX_UF_SSL_CERTIFICATE_PARAM (set only)
  QXUF_SSL_IS_FIPS_ENABLED = 5,       // u32 (get only)
  QXUF_SSL_CIPHER_LIST = 6,           // terminated text for TLS 1.2 and lower
  QXUF_SSL_TLS13_CIPHER_LIST = 7,     // terminated text of TLS 1.3 suites
  QXUF_SSL_OPTION_COUNT = 8,
};

// Cipher presets (option 3).
enum : uint32_t {
  QX_UF_SSL_CIPHERS_DEFAULT = 0,  // "ALL:!COMPLEMENTOFDEFAULT:!eNULL"
  QX_UF_SSL_CIPHERS_FIPS = 1,     // "FIPS:!3DES"
  QX_UF_SSL_CIPHERS_ALL = 2,      // "ALL"
  QX_UF_SSL_CIPHERS_CUSTOM = 3,   // the custom lists of options 6 and 7
  QX_UF_SSL_CIPHERS_MAX = 3,
};

// Longest custom cipher list (characters) and its field with the terminator.
constexpr uint32_t QX_UF_SSL_CIPHER_LIST_MAX = 2048;
constexpr uint32_t QX_UF_SSL_CIPHER_LIST_SIZE = QX_UF_SSL_CIPHER_LIST_MAX + 1;
// Most objects (certificates and revocation lists) the trusted store holds.
constexpr int QX_UF_SSL_MAX_STORE_OBJECTS = 1000;

struct QX_UF_TLS_CONTAINER {
  std::atomic<uint32_t> u32MinProtocolVersion;  // option 0
  std::atomic<uint32_t> u32VerifyPeer;          // option 1
  std::atomic<uint32_t> u32VerifyHost;          // option 2
  std::atomic<uint32_t> u32CipherSuite;         // option 3
  SSL_CTX* pClientContext;                      // holds the trusted store
  char szCipherList[QX_UF_SSL_CIPHER_LIST_SIZE];       // empty: not set
  char szTLS13CipherList[QX_UF_SSL_CIPHER_LIST_SIZE];  // empty: not set
  QX_UF_RWLOCK* pCertStoreLock;
  QX_UF_RWLOCK* pCipherListLock;
  std::atomic<uint32_t> u32Version;             // only grows (and wraps)
};

// The lock steps of the container's two locks. Read: -13 when the lock is not
// taken ("Fail to lock read-lock"), -14 when it is not released ("Fail to
// unlock read-lock"). Write: -13 for both ("Fail to lock write-lock", "Fail
// to unlock write-lock"). A failed release replaces the work's status.
constexpr QX_UF_LOCK_STEP QX_UF_TLS_READ_LOCK =
    qx_uf_lockStep(QX_UF_LOCK_READ, QX_UF_ERR_LOCK, QX_UF_ERR_UNLOCK);
constexpr QX_UF_LOCK_STEP QX_UF_TLS_WRITE_LOCK =
    qx_uf_lockStep(QX_UF_LOCK_WRITE, QX_UF_ERR_LOCK, QX_UF_ERR_LOCK);

// Makes an empty container (no settings applied yet; reset it) into
// *container. Returns 1; -1 null `container`; -3 no memory; -1004 no client
// context; -15 a lock could not be made. *container is null on failure.
int32_t qx_uf_initTLSContainer(QX_UF_TLS_CONTAINER** container);

// Applies the defaults: minimum TLS 1.0, host and peer verification on,
// preset 0, and a store of the system's roots; the custom lists stay.
// Returns 1 or the first failing step's code; -1 for null.
int32_t qx_uf_resetTLSContainer(QX_UF_TLS_CONTAINER* container);

// Makes and resets *container unless it exists. Returns 1, or the failing
// step's code with *container null. -1 for a null pointer.
int32_t qx_uf_lazyInitContainer(QX_UF_TLS_CONTAINER** container);

// Frees *container (locks, client context, store) and clears the pointer.
// Returns 1 (also for null). No connection may still use it.
int32_t qx_uf_uninitTLSContainer(QX_UF_TLS_CONTAINER** container);

// Sets option `id` from `size` bytes at `value` and raises the version
// counter for options 0-4, 6 and 7 whatever the outcome. Returns 1; -1 null
// arguments, an unknown ID or a refused value; -202 a wrong size; -12 for
// option 5; or the setter's code.
int32_t qx_uf_setTLSContainerOption(QX_UF_TLS_CONTAINER* container, uint32_t id, const void* value,
                                    uint32_t size);

// Reads option `id` into `buffer` of *size bytes (4 for options 0-3 and 5;
// the text and its terminator for 6 and 7, *size then set to that). Returns
// 1; -1 null arguments or an unknown ID; -12 for option 4; -202 with *size
// set to what is needed.
int32_t qx_uf_getTLSContainerOption(QX_UF_TLS_CONTAINER* container, uint32_t id, void* buffer,
                                    uint32_t* size);

// Raises the version counter, so that every connection applies the settings
// again at its next binding. Returns the new version.
uint32_t qx_uf_raiseTLSContainerVersion(QX_UF_TLS_CONTAINER* container);

// The option setters (the engines' option calls use them directly and raise
// the version themselves). Each returns 1, or -1 for a value out of range
// (nothing changes); -1000 when the client context refuses a minimum version.
int32_t _setContainerMinProtocolVer(QX_UF_TLS_CONTAINER* container, uint32_t version);
int32_t _setContainerVerifyPeer(QX_UF_TLS_CONTAINER* container, int32_t verifyPeer);
int32_t _setContainerVerifyHost(QX_UF_TLS_CONTAINER* container, int32_t verifyHost);
int32_t _setContainerCipherSuite(QX_UF_TLS_CONTAINER* container, uint32_t preset);

// Stores a custom cipher list (TLS 1.2 and lower) or TLS 1.3 suite list of
// `length` characters at `text` (up to its first NUL) once a scratch
// connection accepted it. Returns 1; -202 longer than 2048; -1043 refused
// (the stored list stays); -3 no scratch connection; -13 lock failure.
int32_t _setContainerSSLCipherList(QX_UF_TLS_CONTAINER* container, const char* text,
                                   uint32_t length);
int32_t _setContainerTLS13CipherList(QX_UF_TLS_CONTAINER* container, const char* text,
                                     uint32_t length);

// Changes the trusted store by `param`: type 0 replaces it with a store of
// the system's roots, type 1 adds the certificates of a PEM file, type 2 of
// PEM text in memory. Returns 1; -1 bad arguments or type; -6 unreadable
// file; -11 path not convertible; -1040 no new store; -1041 nothing
// imported; -1042 the store is full (certificates before the limit stay
// added); -13 lock failure.
int32_t _setContainerCertificate(QX_UF_TLS_CONTAINER* container,
                                 const QX_UF_SSL_CERTIFICATE_PARAM* param);

// Returns the number of objects in the trusted store (-1 for null).
int32_t qx_uf_countTLSContainerObjects(QX_UF_TLS_CONTAINER* container);

#endif
