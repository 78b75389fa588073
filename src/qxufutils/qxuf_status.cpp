// Texts of the engine family's result codes. One case a code: the compiler
// refuses a value that comes twice.
#include "qxufutils/qxuf_status.h"

namespace {

// The statuses an HTTP answer can carry (a status line of at most three digits).
constexpr int32_t kHttpStatusMin = 1;
// With the base of -2000, the two bounds make the HTTP window -2001 down to -2999. No named engine
// code lies in it: the TLS codes end at -1162 and the next group starts at -3602. A new code
// placed inside the window would also be the value of some HTTP status.
constexpr int32_t kHttpStatusMax = 999;

}  // namespace

// Named codes are looked up first; only a value without a case reaches the arithmetic test for
// HTTP answers. The result is a string literal, so the caller must not free it and may keep the
// pointer. Only engine-family values make sense here: the background queue's -3 (queue full) would
// read "out of memory".
const char* qxuf_statusText(int32_t code) {
  // The order of the cases has no effect on the result. A new engine-family code needs its own
  // case, otherwise it reads "unknown status", or "HTTP answer status" if it falls in the HTTP
  // window.
  switch (code) {
    // Success is 1 in this family, so another positive result, such as a count of 5, has no case
    // and reads "unknown status".
    case QX_UF_OK: return "success";
    // Zero is a failure here. The success value of a group that counts from 0, such as
    // QXUF_URL_OK, would come out as "failed".
    case QX_UF_FAILED: return "failed";
    case QX_UF_ERR_PARAM: return "bad argument";
    case QX_UF_ERR_NO_MEMORY: return "out of memory";
    case QX_UF_ERR_INTERNAL: return "internal step failed";
    case QX_UF_ERR_IO: return "input or output failed";
    case QX_UF_ERR_TOO_SMALL: return "does not fit";
    // This is -13, which the URL normalizer uses for port 0 with a path. A normalizer result must
    // be turned into its engine code (-316) before it is passed in, or the text names a lock.
    case QX_UF_ERR_LOCK: return "lock not taken";
    case QX_UF_ERR_UNLOCK: return "lock not released";
    case QX_UF_ERR_LOCK_CREATE: return "lock not created";
    case QX_UF_ERR_COMPOSE: return "text not composed";
    case QX_UF_ERR_RECORD: return "record not taken";
    case QX_UF_ERR_IN_USE: return "handle still in use";
    case QX_UF_ERR_OPTION_ID: return "unknown option";
    case QX_UF_ERR_OPTION_SIZE: return "option size mismatch";
    case QX_UF_ERR_OPTION_VALUE: return "option value refused";
    case QX_UF_ERR_PROXY_INCOMPLETE: return "proxy incomplete";
    case QX_UF_ERR_NOT_FOUND: return "not found";

    // One code serves two failures in different modules, so the text names both; the place of the
    // log line has to tell which one happened.
    case QX_UF_BINFILE_ERR_OPEN: return "bin file not opened or cipher not made";
    case QX_UF_BINFILE_ERR_PATH_LENGTH: return "bin file path too long";
    case QX_UF_ERR_NO_SUCH_FILE: return "no such file or folder";
    case QX_UF_BINFILE_ERR_CREATE: return "bin file not created";
    case QX_UF_ERR_NOT_ALLOWED: return "not allowed";
    case QX_UF_ERR_PATH_RESOLVE: return "path not resolved";
    case QX_UF_ERR_CACHE_KEY: return "cache key not processable";
    case QX_UF_XHDR_BASE64_FAILED: return "Base64 encoding failed";
    case QX_UF_ERR_EMPTY: return "nothing to give";
    case QX_UF_ERR_ANSWER_BASE64: return "rating answer not decoded";
    case QX_UF_ERR_ANSWER_DECIPHER: return "rating answer not deciphered";

    case QX_UF_ERR_ENGINE_STARTED: return "engine started already";
    case QX_UF_ERR_ENGINE_NOT_STARTED: return "engine not started";
    case QX_UF_ERR_WORKING_FOLDER: return "working folder refused";
    case QX_UF_ERR_START_FAMILY: return "call of the other start family";
    case QX_UF_ERR_ENV_ALLOCATED: return "environment allocated already";
    case QX_UF_ERR_ENV_FREED: return "environment freed already";
    case QX_UF_ERR_INIT_TYPE: return "not allowed for the init type";

    case QX_UF_RES_ERR_CACHE_SIZE: return "cache size refused";
    case QX_UF_ERR_TTL_RANGE: return "TTL out of range";
    case QX_UF_ERR_EMPTY_ZONE: return "empty zone";
    case QX_UF_ERR_DNS_SERVER: return "DNS server refused";
    case QX_UF_ERR_BKG_PROC: return "forwarding setting refused";

    // The catch-all for normalizer failures without a code of their own; the more exact refusals
    // follow below. The normalizer's raw values do not work here: -1013 has no case and reads
    // "unknown status", while its engine code -308 reads "private host".
    case QX_UF_ERR_URL_INVALID: return "URL refused";
    case QX_UF_ERR_NEWDOMAIN_HOST: return "host not a domain name";
    case QX_UF_ERR_URL_PROCESS: return "URL not processed";
    case QX_UF_ERR_URL_PRIVATE_HOST: return "private host";
    case QX_UF_ERR_URL_EXCLUDED_HOST: return "excluded host";
    case QX_UF_ERR_URL_SHORT_HOST: return "single-label host";
    case QX_UF_ERR_PHARMING: return "pharming rating not stored";
    case QX_UF_ERR_REQUEST_FORMAT: return "rating request not formatted";
    case QX_UF_ERR_URL_NOT_NORMALIZED: return "URL not normalized";
    case QX_UF_ERR_URL_REFUSED_HOST: return "refused host";
    case QX_UF_ERR_URL_LABEL_LENGTH: return "host label too long";
    case QX_UF_ERR_URL_MALFORMED: return "malformed URL";
    case QX_UF_ERR_URL_ZERO_PORT_PATH: return "port 0 with a path";

    case QX_UF_ERR_MARZEL_RECORD_FAILED: return "record not written";
    case QX_UF_BINFILE_ERR_INTEGRITY: return "bin file integrity check failed";
    case QX_UF_ERR_PTN_HEADER: return "pattern header unreadable";
    case QX_UF_ERR_PTN_CACHE_NOT_LOADED: return "pattern cache not loaded";
    case QX_UF_ERR_PTN_NOT_OPENED: return "pattern file not opened";
    case QX_UF_ERR_PTN_NOT_LOADED: return "pattern not loaded";
    case QX_UF_BINFILE_ERR_DIGEST: return "digest not computed";
    case QX_UF_ERR_PTN_NOT_DELTA: return "not a delta of the loaded pattern";
    case QX_UF_ERR_PTN_NO_DB: return "no pattern database";
    case QX_UF_BINFILE_ERR_SOFT_LINK: return "path is a symbolic link";
    case QX_UF_BINFILE_ERR_HARD_LINK: return "file has another hard link";
    case QX_UF_BINFILE_ERR_FILE_INFO: return "not a regular file";

    case QX_UF_ERR_CACHE_TOO_SMALL: return "cache size too small";
    case QX_UF_ERR_CACHE_TOO_BIG: return "cache size too big";
    // This is -604, for a new smart proxy or engine cache. The shared code -15 reads "lock not
    // created", so the two can be told apart in a log by wording alone.
    case QX_UF_ERR_LOCK_NOT_MADE: return "lock not made";
    case QX_UF_ERR_NO_CACHE: return "cache missing";
    case QX_UF_ERR_CACHE_MISS: return "not in the cache";

    case QX_UF_HTTP_ERR_HEADER: return "HTTP header not composed or not HTTP";
    case QX_UF_NET_ERR_SOCKET_STARTUP: return "socket library not started";
    case QX_UF_NET_ERR_SOCKET_CLEANUP: return "socket library not stopped";
    case QX_UF_HTTP_ERR_HANDLE_INIT: return "HTTP handle not set up";
    case QX_UF_HTTP_ERR_NOT_CLOSED: return "connection not closed";
    case QX_UF_HTTP_ERR_RESPONSE: return "HTTP response header refused";
    case QX_UF_NET_ERR_CONNECT: return "connect failed";
    case QX_UF_NET_ERR_UNREACHABLE: return "host unreachable";
    case QX_UF_NET_ERR_RESOLVE: return "host not resolved";
    case QX_UF_NET_ERR_REFUSED: return "connection refused";
    case QX_UF_NET_ERR_CLOSED: return "connection closed";
    case QX_UF_NET_ERR_IO: return "send or receive failed";
    case QX_UF_NET_ERR_TIMEOUT: return "timed out";
    case QX_UF_NET_ERR_BLOCKING_MODE: return "blocking mode not switched";
    // Several SOCKS failures mirror a plain socket failure under another code, such as -744 beside
    // -724 for a refused connection. The prefix in the text keeps a proxy's failure distinct from
    // that of a direct connection.
    case QX_UF_SOCKS_ERR_CONNECT: return "SOCKS proxy connect failed";
    case QX_UF_SOCKS_ERR_UNREACHABLE: return "SOCKS: host unreachable";
    case QX_UF_SOCKS_ERR_RESOLVE: return "SOCKS proxy not resolved";
    case QX_UF_SOCKS_ERR_REFUSED: return "SOCKS: connection refused";
    // A time-out while talking to the proxy is also -747, so it shows up with this text and not as
    // "timed out".
    case QX_UF_SOCKS_ERR_IO: return "SOCKS proxy exchange failed";
    case QX_UF_SOCKS_ERR_VERSION: return "SOCKS version mismatch";
    case QX_UF_SOCKS_ERR_AUTH: return "SOCKS authentication refused";
    case QX_UF_SOCKS_ERR_ADDRESS_TYPE: return "SOCKS address type unknown";
    case QX_UF_NET_ERR_PROXY_TYPE: return "unknown proxy type";
    case QX_UF_SOCKS_ERR_REJECTED: return "SOCKS request rejected";
    case QX_UF_RES_ERR_FAILED: return "DNS query failed";
    case QX_UF_RES_ERR_SERVER_FAIL: return "DNS server failure";
    // This can appear without a DNS server having answered: the numeric-address check returns the
    // same code for a text that is no address of the version asked.
    case QX_UF_RES_ERR_NO_SUCH_NAME: return "no such name";
    case QX_UF_RES_ERR_REFUSED: return "DNS query refused";
    case QX_UF_RES_ERR_MALFORMED: return "DNS answer malformed";

    case QX_UF_HTTP_ERR_NULL_HANDLE: return "null HTTP handle";
    case QX_UF_HTTP_ERR_CHUNK: return "malformed chunked body";
    case QX_UF_HTTP_ERR_STATUS_LINE: return "no HTTP status";
    case QX_UF_HTTP_ERR_NO_LENGTH: return "HTTP body length unknown";

    case QX_UF_RES_ERR_NO_ADDRESS: return "no usable address";

    case QX_UF_TLS_ERR_MIN_VERSION: return "TLS minimum version refused";
    case QX_UF_TLS_ERR_ATTACH: return "TLS socket not attached";
    case QX_UF_TLS_ERR_SHUTDOWN: return "TLS shutdown failed";
    case QX_UF_TLS_ERR_CLEAR: return "TLS connection not cleared";
    case QX_UF_TLS_ERR_CONTEXT: return "TLS context not made";
    case QX_UF_TLS_ERR_APPLY: return "TLS setting not applied";
    case QX_UF_TLS_ERR_HANDSHAKE: return "TLS handshake failed";
    case QX_UF_TLS_ERR_HANDSHAKE_ALERT: return "TLS handshake alert";
    case QX_UF_TLS_ERR_VERSION_TOO_LOW: return "TLS version too low";
    // Here the peer rejected the version by sending an alert; in the case above, the peer's
    // version was below the minimum.
    case QX_UF_TLS_ERR_VERSION_ALERT: return "TLS protocol version alert";
    case QX_UF_TLS_ERR_UNSUPPORTED_PROTOCOL: return "TLS protocol unsupported";
    case QX_UF_TLS_ERR_WRONG_VERSION: return "TLS record version wrong";
    case QX_UF_TLS_ERR_NEW_STORE: return "certificate store not made";
    case QX_UF_TLS_ERR_NO_CERTIFICATE: return "no certificate imported";
    case QX_UF_TLS_ERR_STORE_FULL: return "certificate store full";
    case QX_UF_TLS_ERR_CIPHER_LIST: return "cipher list refused";
    // Stands for a verification result without a code of its own; the four below are the ones told
    // apart. A verified peer gives QX_UF_OK and so reads "success".
    case QX_UF_TLS_VERIFY_FAILED: return "certificate not verified";
    case QX_UF_TLS_VERIFY_EXPIRED: return "certificate expired";
    case QX_UF_TLS_VERIFY_SELF_SIGNED: return "self-signed certificate";
    case QX_UF_TLS_VERIFY_UNKNOWN_ISSUER: return "certificate issuer unknown";
    case QX_UF_TLS_VERIFY_HOST_MISMATCH: return "certificate host mismatch";

    case QX_UF_ERR_MARZEL_NO_PATTERN: return "no usable Marzel pattern";
    case QX_UF_ERR_MARZEL_VERSION_GAP: return "Marzel pattern version gap";
    case QX_UF_ERR_MARZEL_STOPPED: return "Marzel import stopped";
    case QX_UF_ERR_MARZEL_TYPE: return "Marzel store type not allowed";
    // Three checksum failures have separate texts because they concern different data: the Marzel
    // store here, the new-domain store (-3751) and a pattern file or its header (-3761).
    case QX_UF_ERR_MARZEL_CHECKSUM: return "Marzel store checksum error";
    case QX_UF_ERR_MARZEL_NOT_OPEN: return "Marzel store not open";
    case QX_UF_ERR_MARZEL_ALREADY_OPEN: return "Marzel store already open";
    // An attempt to open the store failed (-3736), unlike -3734 above, whose text describes a
    // store that is not open.
    case QX_UF_ERR_MARZEL_NOT_OPENED: return "Marzel store not opened";
    case QX_UF_ERR_MARZEL_NOT_CLOSED: return "Marzel store not closed";
    case QX_UF_ERR_MARZEL_KEY_NOT_WRITTEN: return "Marzel key not written";
    case QX_UF_ERR_MARZEL_NOT_DELETED: return "Marzel store not deleted";
    case QX_UF_ERR_NEWDOMAIN_CHECKSUM: return "new-domain store checksum error";
    case QX_UF_ERR_QUEUE_CREATE: return "forwarding queue not made";
    case QX_UF_ERR_NO_RATING: return "no rating yet";
    case QX_UF_ERR_CLICK_PACK: return "click-time URL not packed";
    case QX_UF_ERR_CLICK_NO_SETTINGS: return "no click-time settings";
    // The limit on the input when packing; the next code is the limit on the input when unpacking.
    case QX_UF_ERR_CLICK_URL_TOO_LONG: return "URL too long to pack";
    case QX_UF_ERR_CLICK_PACKED_TOO_LONG: return "packed URL too long";
    case QX_UF_ERR_MARZEL_PTN_CHECKSUM: return "Marzel pattern checksum error";
    case QX_UF_ERR_MARZEL_PTN_UNREADABLE: return "Marzel pattern not readable";
    case QX_UF_ERR_MARZEL_PTN_NOT_CLOSED: return "Marzel pattern not closed";
    case QX_UF_ERR_MARZEL_PTN_SECTIONS: return "Marzel pattern sections not readable";
    // HTTP answers cover 999 consecutive values, so they are tested as a range after the switch
    // instead of being listed as cases.
    default: break;
  }
  // The codes are negative, so the smallest status gives the upper bound. Status 404 arrives as
  // -2404, which is at most -2001 and at least -2999, and matches. The base itself, -2000, and
  // -3000 both fall outside.
  if (code <= QX_UF_HTTP_STATUS_BASE - kHttpStatusMin && code >= QX_UF_HTTP_STATUS_BASE - kHttpStatusMax) {
    // The text is the same for each status and leaves the number out. A caller that wants it
    // computes the base minus the code: -2000 - (-2404) = 404.
    return "HTTP answer status";
  }
  // Unlisted values end here instead of yielding null, so the result can go straight to a "%s"
  // format.
  return "unknown status";
}
