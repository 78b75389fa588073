// qxuf_status.h - the table of the library's result codes: each code once,
// under one name, grouped as the library returns them.
//
// The engine family: the URL engine and the modules beneath it (containers,
// bin files, pattern cache, Marzel stores, resolver, network transport, TLS)
// return a signed 32-bit status, 1 (or another positive value such as a
// count) on success, a negative code on failure, and in a few places 0 for a
// failure that the engine treats like any result below 1. Within the family a
// value has one name: where modules return one value for the same failure,
// that name serves them all; where they give it different meanings, its
// comment lists each use. The family groups by area: shared codes, then
// -2xx options, -3xx refused URLs, -4xx pattern databases and digest bin
// files, -6xx caches, -7xx and -8xx network transport and HTTP framing, -9xx
// DNS answers, -10xx and -11xx TLS, -37xx Marzel stores, and an HTTP answer
// other than 200 as -2000 minus its status.
//
// Beside it, modules with a small numbering of their own, each a group under
// its own prefix: the URL normalizer, punycode, the background queue, the
// sectioned bin file, the rule file, the rule folder, the URL cache, the
// Marzel store layer, the Marzel pattern file and the proxy authorization
// line. Their values overlap the engine family's and one another's; the
// module's header says which group it returns.
//
// Not here: the core runtime's VKT_STATUS_* (basalt_core/runtime/vkt_status.h)
// and the codes of the core data modules (basalt_core/), which keep the core
// library's own numbering (0 success, negative failure) beside their code.
//
// qxuf_statusText gives a short fixed text of an engine-family code for log
// lines and tests.
//
// Thread safety: constants and a pure function.
#ifndef QXUF_QXUFUTILS_QXUF_STATUS_H
#define QXUF_QXUFUTILS_QXUF_STATUS_H

#include <cstdint>

// ---------------------------------------------------------------------------
// Engine family: shared codes.
constexpr int32_t QX_UF_OK = 1;
constexpr int32_t QX_UF_FAILED = 0;  // a failure of no other class: full pattern not opened, a lookup or a dump
                                     // failed (pattern cache); a Marzel lookup failure of no other class
constexpr int32_t QX_UF_ERR_PARAM = -1;      // bad argument, value or handle
constexpr int32_t QX_UF_ERR_NO_MEMORY = -3;  // allocation failed
// A step of the library's own failed: the receive buffer's bookkeeping (HTTP),
// the system's DNS servers not readable (resolver), a cipher, Base64 or random
// module not made (URL engine options), an unknown pattern type (URL engine).
constexpr int32_t QX_UF_ERR_INTERNAL = -4;
// Input or output failed: a digest bin file's transfer, a certificate file not
// readable (TLS), the Marzel store's input/output, a Marzel pattern or meta
// file not moved or deleted.
constexpr int32_t QX_UF_ERR_IO = -6;
// Does not fit: an output buffer too small (lists, HTTP, Base64), a name, URL,
// composed path or value too long for its room (resolver, pattern cache,
// Marzel inserts), text that does not fit (extra header, Marzel paths and
// texts), a path not converted (TLS).
constexpr int32_t QX_UF_ERR_TOO_SMALL = -11;
// A lock not taken; for the TLS container's write lock also not released.
constexpr int32_t QX_UF_ERR_LOCK = -13;
constexpr int32_t QX_UF_ERR_UNLOCK = -14;       // a lock not released
constexpr int32_t QX_UF_ERR_LOCK_CREATE = -15;  // a lock not created
// A text not composed: the extra header's cipher missing, of another type or
// failing; the proxy authorization line not written.
constexpr int32_t QX_UF_ERR_COMPOSE = -21;
// A record the call cannot take: of another size than the caller's (ordered
// list), none at all in the JSON text (Marzel insert).
constexpr int32_t QX_UF_ERR_RECORD = -23;
// A handle that another handle still uses (the dependency registry).
constexpr int32_t QX_UF_ERR_IN_USE = -24;
constexpr int32_t QX_UF_ERR_OPTION_ID = -201;    // unknown option or configuration ID
constexpr int32_t QX_UF_ERR_OPTION_SIZE = -202;  // option value or buffer of the wrong size
// An option value refused: an API prefix of 64 characters that would need a
// leading "/", an empty name server text (resolver); no rating server set
// for a rating-service request (URL engine).
constexpr int32_t QX_UF_ERR_OPTION_VALUE = -205;
constexpr int32_t QX_UF_ERR_PROXY_INCOMPLETE = -204;  // a proxy type without its host and port
// Nothing found: no pattern database or nothing rates the URL (pattern cache);
// no match, not a new domain, or the store closed (Marzel).
constexpr int32_t QX_UF_ERR_NOT_FOUND = -411;

// ---------------------------------------------------------------------------
// Engine family: codes of one module each, by area.

// Below -100.
// Not opened or made: a digest bin file not opened, the cipher module of an
// encrypted context header not made (URL engine).
constexpr int32_t QX_UF_BINFILE_ERR_OPEN = -2;
constexpr int32_t QX_UF_BINFILE_ERR_PATH_LENGTH = -5;   // digest bin file path too long
constexpr int32_t QX_UF_ERR_NO_SUCH_FILE = -8;          // no such file or folder (pattern cache, working folder)
constexpr int32_t QX_UF_BINFILE_ERR_CREATE = -9;        // digest bin file not created
// Not allowed: a TLS option not settable or not readable, the method POST in a
// query to compose, a rating request's payload that does not fit its buffer,
// the DNS rating road while it is not built (URL engine).
constexpr int32_t QX_UF_ERR_NOT_ALLOWED = -12;
constexpr int32_t QX_UF_ERR_PATH_RESOLVE = -16;         // a path not resolved (working folder), or not joined (Marzel)
constexpr int32_t QX_UF_ERR_CACHE_KEY = -17;             // URL engine: a cache key or purge command not processable
// Base64 encoding failed: the extra header, a T rating request (URL engine).
constexpr int32_t QX_UF_XHDR_BASE64_FAILED = -19;
// Nothing to give: an ordered list empty, a local-only query without a local
// answer (URL engine).
constexpr int32_t QX_UF_ERR_EMPTY = -22;
constexpr int32_t QX_UF_ERR_ANSWER_BASE64 = -18;         // URL engine: a T rating answer's Base64 not decoded
constexpr int32_t QX_UF_ERR_ANSWER_DECIPHER = -20;       // URL engine: a T rating answer not deciphered

// The URL engine's state (-1xx).
constexpr int32_t QX_UF_ERR_ENGINE_STARTED = -105;      // the engine is started already
constexpr int32_t QX_UF_ERR_ENGINE_NOT_STARTED = -106;  // engine (or its option state) not started, environment not allocated
constexpr int32_t QX_UF_ERR_WORKING_FOLDER = -109;      // an options block's working folder refused
constexpr int32_t QX_UF_ERR_START_FAMILY = -114;        // a call of the other start family
constexpr int32_t QX_UF_ERR_ENV_ALLOCATED = -115;       // environment allocated already, or its cache not made
constexpr int32_t QX_UF_ERR_ENV_FREED = -116;           // environment freed already
constexpr int32_t QX_UF_ERR_INIT_TYPE = -117;           // a call the engine's init type does not allow

// Options (-2xx).
constexpr int32_t QX_UF_RES_ERR_CACHE_SIZE = -206;      // resolver: zero or negative cache size
constexpr int32_t QX_UF_ERR_TTL_RANGE = -207;           // a TTL out of its range
constexpr int32_t QX_UF_ERR_EMPTY_ZONE = -208;          // an empty DNS rating zone
constexpr int32_t QX_UF_ERR_DNS_SERVER = -210;          // a DNS server address refused
constexpr int32_t QX_UF_ERR_BKG_PROC = -211;            // a background-forwarding setting refused

// Refused URLs (-3xx).
constexpr int32_t QX_UF_ERR_URL_INVALID = -300;         // any other normalizer failure
constexpr int32_t QX_UF_ERR_NEWDOMAIN_HOST = -303;      // host is an IP address or no valid domain name
constexpr int32_t QX_UF_ERR_URL_PROCESS = -306;         // URL processing failed; the rating went on without the cache
constexpr int32_t QX_UF_ERR_URL_PRIVATE_HOST = -308;    // private or local host address (normalizer -1013)
constexpr int32_t QX_UF_ERR_URL_EXCLUDED_HOST = -310;   // host on the built-in exclusion list
constexpr int32_t QX_UF_ERR_URL_SHORT_HOST = -311;      // single-label host that is no known TLD (normalizer -1012)
constexpr int32_t QX_UF_ERR_PHARMING = -313;            // a pharming rating, not stored in the engine cache
constexpr int32_t QX_UF_ERR_REQUEST_FORMAT = -309;      // a rating request's payload not formatted
// The URL normalizer export's codes for the normalizer's refusals.
constexpr int32_t QX_UF_ERR_URL_NOT_NORMALIZED = -302;   // an unknown data type, or a failure of no other class
constexpr int32_t QX_UF_ERR_URL_REFUSED_HOST = -312;     // a refused host, rated safe by default like -308 to -311
constexpr int32_t QX_UF_ERR_URL_LABEL_LENGTH = -314;     // a host label over 63 bytes (normalizer -1011)
constexpr int32_t QX_UF_ERR_URL_MALFORMED = -315;        // a malformed URL (normalizer -1014)
constexpr int32_t QX_UF_ERR_URL_ZERO_PORT_PATH = -316;   // port 0 with a path other than "/" (normalizer -13)

// Pattern databases and digest bin files (-4xx).
constexpr int32_t QX_UF_ERR_MARZEL_RECORD_FAILED = -402;  // Marzel insert: a record not written
constexpr int32_t QX_UF_BINFILE_ERR_INTEGRITY = -403;     // digest bin file: integrity check failed
constexpr int32_t QX_UF_ERR_PTN_HEADER = -404;            // pattern header unreadable or its version out of range
constexpr int32_t QX_UF_ERR_PTN_CACHE_NOT_LOADED = -405;  // pattern cache data not loaded
constexpr int32_t QX_UF_ERR_PTN_NOT_OPENED = -406;        // pattern file not opened
constexpr int32_t QX_UF_ERR_PTN_NOT_LOADED = -407;        // full pattern not built, or delta not applied
constexpr int32_t QX_UF_BINFILE_ERR_DIGEST = -408;        // digest bin file: digest not computed
constexpr int32_t QX_UF_ERR_PTN_NOT_DELTA = -412;         // not a delta of the loaded database
constexpr int32_t QX_UF_ERR_PTN_NO_DB = -413;             // no pattern database loaded
constexpr int32_t QX_UF_BINFILE_ERR_SOFT_LINK = -414;     // digest bin file path is a symbolic link
constexpr int32_t QX_UF_BINFILE_ERR_HARD_LINK = -415;     // digest bin file has another hard link
constexpr int32_t QX_UF_BINFILE_ERR_FILE_INFO = -416;     // digest bin file path is no regular file

// Caches (-6xx).
constexpr int32_t QX_UF_ERR_CACHE_TOO_SMALL = -602;       // a cache size below the least
constexpr int32_t QX_UF_ERR_CACHE_TOO_BIG = -603;         // a cache size above the most
constexpr int32_t QX_UF_ERR_LOCK_NOT_MADE = -604;         // no lock for a new smart proxy or engine cache
constexpr int32_t QX_UF_ERR_NO_CACHE = -607;              // engine cache missing or not made
constexpr int32_t QX_UF_ERR_CACHE_MISS = -608;            // a no-network cache lookup without a hit

// Network transport and HTTP framing (-7xx): HTTP.
constexpr int32_t QX_UF_HTTP_ERR_HEADER = -701;       // request header not composed, or the answer is not HTTP/1.x
constexpr int32_t QX_UF_HTTP_ERR_HANDLE_INIT = -704;  // a context's spare HTTP handle not set up (URL engine)
constexpr int32_t QX_UF_HTTP_ERR_NOT_CLOSED = -705;   // the connection could not be closed for the next 407 round
constexpr int32_t QX_UF_HTTP_ERR_RESPONSE = -706;     // response header refused; a rating answer malformed or not deciphered
// Sockets. The HTTP layer treats -725, -726 and -727 on a reused kept-alive
// connection as a stale connection and retries once.
constexpr int32_t QX_UF_NET_ERR_SOCKET_STARTUP = -702;  // the socket library did not start
constexpr int32_t QX_UF_NET_ERR_SOCKET_CLEANUP = -703;  // the socket library did not stop
constexpr int32_t QX_UF_NET_ERR_CONNECT = -721;         // connect failed, or no socket could be opened
constexpr int32_t QX_UF_NET_ERR_UNREACHABLE = -722;     // host or network unreachable
constexpr int32_t QX_UF_NET_ERR_RESOLVE = -723;         // the host could not be resolved
constexpr int32_t QX_UF_NET_ERR_REFUSED = -724;         // connection refused
constexpr int32_t QX_UF_NET_ERR_CLOSED = -725;  // closed by the peer: end of stream, reset, abort, broken pipe
                                                // (sockets, TLS, resolver)
constexpr int32_t QX_UF_NET_ERR_IO = -726;      // send or receive failed (sockets, TLS, resolver)
constexpr int32_t QX_UF_NET_ERR_TIMEOUT = -727;  // time-out (sockets, TLS, resolver)
constexpr int32_t QX_UF_NET_ERR_BLOCKING_MODE = -728;   // the socket's blocking mode could not be switched
// SOCKS proxies.
constexpr int32_t QX_UF_SOCKS_ERR_CONNECT = -741;       // connection to the proxy failed, or an unknown SOCKS5 reply
constexpr int32_t QX_UF_SOCKS_ERR_UNREACHABLE = -742;   // host or network unreachable
constexpr int32_t QX_UF_SOCKS_ERR_RESOLVE = -743;       // the proxy's name could not be resolved
constexpr int32_t QX_UF_SOCKS_ERR_REFUSED = -744;       // connection refused
constexpr int32_t QX_UF_SOCKS_ERR_IO = -747;            // time-out or socket error while talking to the proxy
constexpr int32_t QX_UF_SOCKS_ERR_VERSION = -748;       // the proxy speaks another version
constexpr int32_t QX_UF_SOCKS_ERR_AUTH = -749;          // authentication refused, or the connection not allowed
constexpr int32_t QX_UF_SOCKS_ERR_ADDRESS_TYPE = -750;  // unknown address type in a SOCKS5 reply
constexpr int32_t QX_UF_NET_ERR_PROXY_TYPE = -751;      // unknown proxy type
constexpr int32_t QX_UF_SOCKS_ERR_REJECTED = -752;      // request refused or not supported
// DNS (the own resolver).
constexpr int32_t QX_UF_RES_ERR_FAILED = -761;       // channel, encoding, unexpected RCODE, no usable answer
constexpr int32_t QX_UF_RES_ERR_SERVER_FAIL = -762;  // RCODE 2
// The name does not exist (RCODE 3); also the numeric-address check's answer
// for a text that is no address of the version asked.
constexpr int32_t QX_UF_RES_ERR_NO_SUCH_NAME = -763;
constexpr int32_t QX_UF_RES_ERR_REFUSED = -764;      // RCODE 5
constexpr int32_t QX_UF_RES_ERR_MALFORMED = -765;    // RCODE 1, or an answer that breaks the format

// HTTP handle and body (-8xx).
constexpr int32_t QX_UF_HTTP_ERR_NULL_HANDLE = -801;  // null handle for a body read
constexpr int32_t QX_UF_HTTP_ERR_CHUNK = -806;        // malformed chunked body
constexpr int32_t QX_UF_HTTP_ERR_STATUS_LINE = -808;  // no status in the status line
constexpr int32_t QX_UF_HTTP_ERR_NO_LENGTH = -815;    // keep-alive answer without Content-Length or chunked coding

// DNS answers (-9xx).
constexpr int32_t QX_UF_RES_ERR_NO_ADDRESS = -901;  // an answer without a usable address

// TLS container and connections (-10xx).
constexpr int32_t QX_UF_TLS_ERR_MIN_VERSION = -1000;         // the client context refused the minimum version
constexpr int32_t QX_UF_TLS_ERR_ATTACH = -1001;              // the socket could not be attached
constexpr int32_t QX_UF_TLS_ERR_SHUTDOWN = -1002;            // shutdown failed, or no socket at shutdown
constexpr int32_t QX_UF_TLS_ERR_CLEAR = -1003;               // the connection could not be cleared for reuse
constexpr int32_t QX_UF_TLS_ERR_CONTEXT = -1004;             // TLS method or client context could not be made
constexpr int32_t QX_UF_TLS_ERR_APPLY = -1005;               // a setting could not be applied to a connection
constexpr int32_t QX_UF_TLS_ERR_HANDSHAKE = -1020;           // handshake failed
constexpr int32_t QX_UF_TLS_ERR_HANDSHAKE_ALERT = -1021;     // the peer sent a handshake-failure alert
constexpr int32_t QX_UF_TLS_ERR_VERSION_TOO_LOW = -1022;     // the peer's version is below the minimum
constexpr int32_t QX_UF_TLS_ERR_VERSION_ALERT = -1023;       // the peer sent a protocol-version alert
constexpr int32_t QX_UF_TLS_ERR_UNSUPPORTED_PROTOCOL = -1024;
constexpr int32_t QX_UF_TLS_ERR_WRONG_VERSION = -1025;       // the peer's record version is wrong (not TLS)
constexpr int32_t QX_UF_TLS_ERR_NEW_STORE = -1040;           // a new certificate store could not be made
constexpr int32_t QX_UF_TLS_ERR_NO_CERTIFICATE = -1041;      // no certificate imported
constexpr int32_t QX_UF_TLS_ERR_STORE_FULL = -1042;          // the store holds its maximum of objects
constexpr int32_t QX_UF_TLS_ERR_CIPHER_LIST = -1043;         // a cipher list was refused
// Certificate verification (-11xx; qx_uf_getTLSVerifyResult and failed
// verifications, which give QX_UF_OK for a verified peer).
constexpr int32_t QX_UF_TLS_VERIFY_FAILED = -1100;           // any result not listed here
constexpr int32_t QX_UF_TLS_VERIFY_EXPIRED = -1110;          // certificate has expired
constexpr int32_t QX_UF_TLS_VERIFY_SELF_SIGNED = -1118;      // self-signed certificate at depth 0
constexpr int32_t QX_UF_TLS_VERIFY_UNKNOWN_ISSUER = -1120;   // unable to get the local issuer certificate
constexpr int32_t QX_UF_TLS_VERIFY_HOST_MISMATCH = -1162;    // host name mismatch

// Marzel and new-domain stores (-37xx).
constexpr int32_t QX_UF_ERR_MARZEL_NO_PATTERN = -3701;       // no usable pattern, or a full pattern must be downloaded
constexpr int32_t QX_UF_ERR_MARZEL_VERSION_GAP = -3702;      // a pattern file does not reach its own to-version
constexpr int32_t QX_UF_ERR_MARZEL_STOPPED = -3703;          // the host's resource control stopped the import
constexpr int32_t QX_UF_ERR_MARZEL_TYPE = -3704;             // the store's type is not allowed
constexpr int32_t QX_UF_ERR_MARZEL_CHECKSUM = -3731;         // checksum error of the store
constexpr int32_t QX_UF_ERR_MARZEL_NOT_OPEN = -3734;
constexpr int32_t QX_UF_ERR_MARZEL_ALREADY_OPEN = -3735;
constexpr int32_t QX_UF_ERR_MARZEL_NOT_OPENED = -3736;       // the store could not be opened
constexpr int32_t QX_UF_ERR_MARZEL_NOT_CLOSED = -3737;
constexpr int32_t QX_UF_ERR_MARZEL_KEY_NOT_WRITTEN = -3738;  // record or special key not written
constexpr int32_t QX_UF_ERR_MARZEL_NOT_DELETED = -3739;
constexpr int32_t QX_UF_ERR_NEWDOMAIN_CHECKSUM = -3751;      // checksum error of the new-domain store
constexpr int32_t QX_UF_ERR_MARZEL_PTN_CHECKSUM = -3761;     // digest mismatch of a pattern file or its header
constexpr int32_t QX_UF_ERR_MARZEL_PTN_UNREADABLE = -3762;
constexpr int32_t QX_UF_ERR_MARZEL_PTN_NOT_CLOSED = -3763;
constexpr int32_t QX_UF_ERR_MARZEL_PTN_SECTIONS = -3764;     // sections or records of a pattern file not readable

// Background forwarding (-39xx).
constexpr int32_t QX_UF_ERR_QUEUE_CREATE = -3904;  // the forwarding queue not made

// Rating contexts (-36xx) and click-time URL packing (-38xx).
constexpr int32_t QX_UF_ERR_NO_RATING = -3602;            // no rating since the context was made or cleaned
constexpr int32_t QX_UF_ERR_CLICK_PACK = -3800;           // packing or unpacking failed for another reason
constexpr int32_t QX_UF_ERR_CLICK_NO_SETTINGS = -3801;    // the container holds no click-time settings
constexpr int32_t QX_UF_ERR_CLICK_URL_TOO_LONG = -3802;   // the URL to pack is too long
constexpr int32_t QX_UF_ERR_CLICK_PACKED_TOO_LONG = -3803;  // the packed URL to unpack is too long

// HTTP answers: one other than 200 is QX_UF_HTTP_STATUS_BASE minus its status
// (1 to 999); these are the statuses the callers tell apart.
constexpr int32_t QX_UF_HTTP_STATUS_BASE = -2000;
constexpr int32_t QX_UF_HTTP_STATUS_200 = QX_UF_HTTP_STATUS_BASE - 200;
constexpr int32_t QX_UF_HTTP_STATUS_304 = QX_UF_HTTP_STATUS_BASE - 304;
constexpr int32_t QX_UF_HTTP_STATUS_400 = QX_UF_HTTP_STATUS_BASE - 400;
constexpr int32_t QX_UF_HTTP_STATUS_407 = QX_UF_HTTP_STATUS_BASE - 407;
constexpr int32_t QX_UF_HTTP_STATUS_410 = QX_UF_HTTP_STATUS_BASE - 410;

// ---------------------------------------------------------------------------
// URL normalizer (qxufurl/qxuf_url.h): 0 success.
constexpr int32_t QXUF_URL_OK = 0;
constexpr int32_t QXUF_URL_ERR_ARGUMENT = -1;         // invalid argument or type; an internal conversion failed
constexpr int32_t QXUF_URL_ERR_INVALID = -11;         // bad relative-form argument, port not a digit, option clash
constexpr int32_t QXUF_URL_ERR_TOO_LONG = -12;        // a part does not fit its room
constexpr int32_t QXUF_URL_ERR_ZERO_PORT_PATH = -13;  // port 0 with a path other than "/"
constexpr int32_t QXUF_URL_ERR_LABEL_LENGTH = -1011;  // a host label over 63 bytes
constexpr int32_t QXUF_URL_ERR_SHORT_HOST = -1012;    // a single-label host that is not a known TLD
constexpr int32_t QXUF_URL_ERR_PRIVATE_HOST = -1013;  // a private or local host address
constexpr int32_t QXUF_URL_ERR_MALFORMED = -1014;     // malformed URL, host, port, path or reference

// Punycode (qxufurl/qxuf_punycode.h): 1 success.
constexpr int32_t QXUF_PUNY_OK = 1;
constexpr int32_t QXUF_PUNY_ERR_ARGUMENT = -1;   // a null argument or malformed UTF-8
constexpr int32_t QXUF_PUNY_ERR_SPACE = -11;     // the output or code-point capacity is too small
constexpr int32_t QXUF_PUNY_ERR_ENCODING = -19;  // overflow, bad digit, or a result of 64 bytes or more

// Background queue (qxufqueue/qxuf_queue.h): 1 success.
constexpr int32_t QX_UF_QUEUE_OK = 1;
constexpr int32_t QX_UF_QUEUE_ERR_PARAM = -1;        // bad argument
constexpr int32_t QX_UF_QUEUE_ERR_NO_MEMORY = -2;    // allocation failed
constexpr int32_t QX_UF_QUEUE_ERR_FULL = -3;         // the soft limit is reached
constexpr int32_t QX_UF_QUEUE_ERR_EMPTY = -4;        // nothing to pop
constexpr int32_t QX_UF_QUEUE_ERR_LOCK = -5;         // the lock could not be taken
constexpr int32_t QX_UF_QUEUE_ERR_UNLOCK = -6;       // the lock could not be released
constexpr int32_t QX_UF_QUEUE_ERR_LOCK_CREATE = -7;  // the lock could not be created

// Sectioned bin file (qxufutils/qxuf_binfile.h): 0 success, 2 end of a section or file.
constexpr int32_t QXUF_BINFILE_OK = 0;
constexpr int32_t QXUF_BINFILE_END = 2;
constexpr int32_t QXUF_BINFILE_FAILED = -1;
constexpr int32_t QXUF_BINFILE_CHECKSUM_MISMATCH = -2;

// Rule file (qxufutils/qxuf_rule_file.h): 0 success, 2 end of a body or file.
constexpr int32_t QXUF_PTN_OK = 0;
constexpr int32_t QXUF_PTN_END = 2;
constexpr int32_t QXUF_PTN_BAD_ARGUMENT = -2;
constexpr int32_t QXUF_PTN_NO_MEMORY = -5;
constexpr int32_t QXUF_PTN_LINE_CUT = -6;
constexpr int32_t QXUF_PTN_NOT_WHOLE_BLOCKS = -7;
constexpr int32_t QXUF_PTN_LZMA_HEADER = -8;
constexpr int32_t QXUF_PTN_DECODE_FAILED = -9;

// Rule folder (qxufutils/qxuf_rule_folder.h): 0 success.
constexpr int32_t QXUF_PTN_FOLDER_BAD_ARGUMENT = -2;
constexpr int32_t QXUF_PTN_FOLDER_TOO_LONG = -3;
constexpr int32_t QXUF_PTN_FOLDER_MISSING = -4;

// URL cache (urlcache/urlcache.h), beside 0 success and -1 error.
constexpr int32_t QX_URLCACHE_NOT_FOUND = -2;  // lookup: nothing counts
constexpr int32_t QX_URLCACHE_BAD_KEY = -3;    // key of 4096 bytes or more (lookup: or without '/')
constexpr int32_t QX_URLCACHE_NO_LEVEL = -4;   // insert: the key has no level of that depth
constexpr int32_t QX_URLCACHE_FULL = -5;       // insert: no record could be freed
constexpr int32_t QX_URLCACHE_EXISTS = -6;     // insert: a valid record holds the slot, force is 0

// Marzel store layer (marzeldb/marzeldb.h): 0 success.
constexpr int32_t MARZELDB_OK = 0;
constexpr int32_t MARZELDB_FAILED = -1;
constexpr int32_t MARZELDB_NOT_FOUND = -2;
constexpr int32_t MARZELDB_NO_STORE = -3;
constexpr int32_t MARZELDB_CHECKSUM = -4;
constexpr int32_t MARZELDB_IO = -5;

// Marzel pattern file (marzeldb/marzel_ptn_file.h): 0 success.
constexpr int32_t MARZEL_PTN_OK = 0;
constexpr int32_t MARZEL_PTN_FAILED = -1;
constexpr int32_t MARZEL_PTN_CHECKSUM = -2;
constexpr int32_t MARZEL_PTN_NO_RECORD = -3;
constexpr int32_t MARZEL_PTN_STOPPED = -100;

// Proxy authorization line (qxufhttp/qxuf_proxy.h): 0 written.
constexpr int32_t QX_UF_AUTH_LINE_OK = 0;
constexpr int32_t QX_UF_AUTH_LINE_NO_ROOM = -2;    // does not fit, cannot be formatted (or no client nonce)
constexpr int32_t QX_UF_AUTH_LINE_BAD_INPUT = -3;  // missing credentials or challenge, unknown scheme,
                                                   // unusable challenge
constexpr int32_t QX_UF_AUTH_LINE_NTLM = -4;       // the NTLM message could not be made

// ---------------------------------------------------------------------------

// Returns a short fixed English text of the engine-family `code` ("lock not
// taken"), "HTTP answer status" for QX_UF_HTTP_STATUS_BASE minus a status of
// 1 to 999, and "unknown status" for any other value; never null. The codes of
// the groups with their own numbering have no texts of their own.
const char* qxuf_statusText(int32_t code);

#endif
