// qxuf_tls_status.h - status codes of the TLS container and of TLS
// connections, and the codes of certificate verification results.
//
// TLS functions return 1 (or a byte count) on success and one of these, or
// a socket code of qxufhttp/qxuf_net_status.h (-725 closed, -726 failed,
// -727 time-out), on failure.
//
// Thread safety: constants only.
#ifndef QXUF_QXUFTLS_QXUF_TLS_STATUS_H
#define QXUF_QXUFTLS_QXUF_TLS_STATUS_H

#include <cstdint>

enum : int32_t {
  QX_UF_TLS_OK = 1,
  QX_UF_TLS_ERR_PARAM = -1,              // bad argument or value
  QX_UF_TLS_ERR_NO_MEMORY = -3,
  QX_UF_TLS_ERR_FILE = -6,               // certificate file unreadable
  QX_UF_TLS_ERR_PATH = -11,              // path could not be converted
  QX_UF_TLS_ERR_NOT_ALLOWED = -12,       // option not settable or not readable
  QX_UF_TLS_ERR_LOCK = -13,              // a lock could not be taken or a write lock released
  QX_UF_TLS_ERR_UNLOCK = -14,            // a read lock could not be released
  QX_UF_TLS_ERR_LOCK_CREATE = -15,
  QX_UF_TLS_ERR_SIZE = -202,             // value or buffer of the wrong size
  QX_UF_TLS_ERR_MIN_VERSION = -1000,     // the client context refused the minimum version
  QX_UF_TLS_ERR_ATTACH = -1001,          // the socket could not be attached
  QX_UF_TLS_ERR_SHUTDOWN = -1002,        // shutdown failed, or no socket at shutdown
  QX_UF_TLS_ERR_CLEAR = -1003,           // the connection could not be cleared for reuse
  QX_UF_TLS_ERR_CONTEXT = -1004,         // TLS method or client context could not be made
  QX_UF_TLS_ERR_APPLY = -1005,           // a setting could not be applied to a connection
  QX_UF_TLS_ERR_HANDSHAKE = -1020,       // handshake failed
  QX_UF_TLS_ERR_HANDSHAKE_ALERT = -1021,     // the peer sent a handshake-failure alert
  QX_UF_TLS_ERR_VERSION_TOO_LOW = -1022,     // the peer's version is below the minimum
  QX_UF_TLS_ERR_VERSION_ALERT = -1023,       // the peer sent a protocol-version alert
  QX_UF_TLS_ERR_UNSUPPORTED_PROTOCOL = -1024,
  QX_UF_TLS_ERR_WRONG_VERSION = -1025,       // the peer's record version is wrong (not TLS)
  QX_UF_TLS_ERR_NEW_STORE = -1040,       // a new certificate store could not be made
  QX_UF_TLS_ERR_NO_CERTIFICATE = -1041,  // no certificate imported
  QX_UF_TLS_ERR_STORE_FULL = -1042,      // the store holds its maximum of objects
  QX_UF_TLS_ERR_CIPHER_LIST = -1043,     // a cipher list was refused
};

// Verification codes (qx_uf_getTLSVerifyResult and failed verifications).
enum : int32_t {
  QX_UF_TLS_VERIFY_OK = 1,
  QX_UF_TLS_VERIFY_FAILED = -1100,         // any result not listed here
  QX_UF_TLS_VERIFY_EXPIRED = -1110,        // certificate has expired
  QX_UF_TLS_VERIFY_SELF_SIGNED = -1118,    // self-signed certificate at depth 0
  QX_UF_TLS_VERIFY_UNKNOWN_ISSUER = -1120, // unable to get the local issuer certificate
  QX_UF_TLS_VERIFY_HOST_MISMATCH = -1162,  // host name mismatch
};

#endif
