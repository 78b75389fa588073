// qxuf_proxy.h - proxy authentication for the HTTP client: the smart proxy
// (an engine's memory of the proxy challenge that last worked, so that later
// requests, also on new connections, answer it without another 407 round),
// and the writer of one authorization line for Basic, Digest (RFC 2617) or
// NTLM (qxuf_ntlm.h), with the Base64 coding and the growable buffer it uses.
//
// Only an HTTP proxy's own 407 answer is ever answered, and only with the
// proxy setting's credentials; the HTTP client (qxuf_http_request.cpp)
// decides that. Credentials, digests derived from them and the lines written
// here never reach a log line.
//
// Status values: the smart-proxy calls return the engine family of
// qxufutils/qxuf_status.h: 1, -1 for bad arguments, -3 no memory, -13 and -14
// for lock and unlock failures, -604 when the lock cannot be made. The header
// writer returns the proxy authorization line's group: 0 or -2, -3, -4.
//
// Thread safety: a smart proxy is shared by every request of its engine:
// reads take its read lock, saves its write lock, and a save checks again
// under the lock so that the first saver wins. Create and free must not race
// with other use. Everything else uses only its arguments and locals (the
// local host name is asked once per process and kept).
#ifndef QXUF_QXUFHTTP_QXUF_PROXY_H
#define QXUF_QXUFHTTP_QXUF_PROXY_H

#include <atomic>
#include <cstddef>
#include <cstdint>

#include "qxufhttp/qxuf_http.h"
#include "qxufutils/qxuf_rwlock.h"
#include "qxufutils/qxuf_status.h"

// Size of the smart proxy's challenge text (at most 510 characters are kept).
constexpr size_t QX_UF_SMART_PROXY_DATA_SIZE = 512;
constexpr size_t QX_UF_SMART_PROXY_MAX_DATA = 510;

// The proxy authentication state that last worked. Which proxy it was is not
// kept: the engine forgets the state when its proxy setting changes.
struct QX_UF_SMART_PROXY {
  std::atomic<uint8_t> u8Saved;  // a state is remembered; read without the lock first
  QX_UF_RWLOCK* lock;
  uint32_t u32AuthState;         // 1: the challenge came with a proxy's 407 answer
  uint32_t u32AuthType;          // QX_UF_AUTH_*
  char szAuthData[QX_UF_SMART_PROXY_DATA_SIZE];
};

// Sets *proxy to null, then to a new, empty smart proxy. Returns 1; -1 null
// `proxy`; -3 no memory; -604 no lock (nothing stays allocated).
int32_t qx_uf_initSmartProxy(QX_UF_SMART_PROXY** proxy);

// Forgets the saved state. Returns 1 (at once, without locking, when nothing
// is saved); -1 null; -13, -14 lock failures (state unchanged).
int32_t qx_uf_cleanSmartProxy(QX_UF_SMART_PROXY* proxy);

// Saves the proxy authentication, auth type and challenge of `status`
// unless a state is saved already (the first state wins). Returns 1; -1
// null arguments; -13, -14 lock failures (state unchanged).
int32_t qx_uf_updateSmartProxy(QX_UF_SMART_PROXY* proxy, const QX_UF_HTTP_STATUS* status);

// Copies a saved state into the proxy authentication, auth type and
// challenge of `status` (untouched when nothing is saved). Returns 1; -1
// null arguments; -13, -14 lock failures.
int32_t qx_uf_getSmartProxy(QX_UF_SMART_PROXY* proxy, QX_UF_HTTP_STATUS* status);

// Returns true when a saved state came from a 407 answer with Basic or
// Digest, whose answer may go on every request without a new challenge;
// false otherwise, also for null (logged) or a lock failure.
bool qx_uf_isPerReqAuthProxy(QX_UF_SMART_PROXY* proxy);

// Frees the smart proxy and its lock and clears *proxy. Returns 1 (also for null).
int32_t qx_uf_uninitSmartProxy(QX_UF_SMART_PROXY** proxy);

// Writes "<headerName> <Scheme> <data>\r\n" for `authType` (QX_UF_AUTH_*)
// into `output` of `room` bytes, NUL-terminated: Basic from `user` and
// `password`; Digest answering the challenge `challenge` for `method` and
// `uri` (the request-target exactly as the request line carries it, RFC
// 7616 section 3.4); NTLM with the message for the Base64 `challenge`
// (empty: the first message). Returns 0 (also for QX_UF_AUTH_NONE, which
// writes nothing); -2 when the line does not fit or no client nonce can be
// had (output may be incomplete); -3 for a null user or password, a Digest
// line without challenge, a Digest challenge without nonce, with an
// algorithm other than MD5 and MD5-sess, with a qop list that offers
// neither "auth" nor "auth-int", or a text that cannot go into a quoted
// value, or an unknown type; -4 when the NTLM message cannot be made (the
// output is empty on -3 and -4).
int32_t qx_uf_makeAuthHeader(char* output, uint32_t room, const char* challenge, const char* user,
                             const char* password, const char* method, const char* uri,
                             const char* headerName, uint32_t authType);

// A growable byte buffer: empty is {null, 0}. Its blocks come from operator
// new (std::nothrow), so it never throws; a block is cleansed before it is
// freed, since it may hold credentials or an NTLM message.
struct QX_UF_AUTH_BUFFER {
  uint8_t* data;
  uint32_t capacity;
};

// Empties `buffer` without freeing (for a new buffer).
void _initAuthBuffer(QX_UF_AUTH_BUFFER* buffer);
// Cleanses and frees the data and empties `buffer`.
void _freeAuthBuffer(QX_UF_AUTH_BUFFER* buffer);
// Returns the data pointer (null when empty).
uint8_t* _getAuthBufferData(const QX_UF_AUTH_BUFFER* buffer);
// Grows `buffer` to at least `size` bytes (a new block of exactly `size`,
// the old content copied). Returns true; false without memory (unchanged).
bool _reserveAuthBuffer(QX_UF_AUTH_BUFFER* buffer, uint32_t size);

// Base64 (RFC 4648, standard alphabet, '=' padding) of `length` bytes into
// `buffer`, NUL-terminated. Returns 1; -1 null arguments; -3 no memory.
int32_t qx_uf_base64Encode(const uint8_t* bytes, uint32_t length, QX_UF_AUTH_BUFFER* buffer);

// Decodes the Base64 at the start of the terminated `text`: leading spaces
// and tabs are skipped, the code ends at the first character outside the
// alphabet ('=' included); a last group of one character carries no byte
// and is dropped. The bytes go into `buffer`, NUL-terminated behind them;
// *length (may be null) receives their count. Returns 1; -1 null
// arguments; -3 no memory.
int32_t qx_uf_base64Decode(const char* text, QX_UF_AUTH_BUFFER* buffer, uint32_t* length);

// The fields of a Digest challenge; each points into the parsed text (cut
// there with NUL bytes) or at an empty text when absent.
struct QX_UF_DIGEST_CHALLENGE {
  const char* realm;
  const char* nonce;
  const char* opaque;
  const char* algorithm;
  const char* qop;
};

// Reads the auth-params of the terminated challenge `text` (the text after
// "Digest"): comma-separated name=value pairs, names without letter case,
// values quoted (ending at the next unescaped quote, or the end) or bare
// (ending at a comma or white space). The first realm, nonce, opaque,
// algorithm and qop are kept; `text` is cut in place. Returns 1; -1 null.
int32_t qx_uf_parseDigestChallenge(char* text, QX_UF_DIGEST_CHALLENGE* fields);

// Returns true for the Digest algorithms this client answers: none named
// (MD5 then), "MD5" and "MD5-sess", without letter case. Any other (SHA-256,
// SHA-512-256, ...) would need digests the client does not make.
bool qx_uf_isDigestAlgorithmAnswered(const char* algorithm);

// Returns true when the Digest challenge of `length` bytes at `challenge`
// (the text after "Digest", not terminated; the first 511 bytes are read, as
// the request record keeps them) names an algorithm this client answers.
bool qx_uf_isDigestChallengeAnswered(const char* challenge, size_t length);

// Size of a digest in lower-case hex with its terminator.
constexpr size_t QX_UF_DIGEST_HEX_SIZE = 33;

// Picks the qop to answer from the offered list `offered` (comma-separated
// tokens): "auth" when offered, else "auth-int". Returns 1 with *chosen set;
// 0 with *chosen "" when the list is empty (the answer carries no qop); -1
// when it offers neither (logged).
int32_t qx_uf_chooseDigestQop(const char* offered, const char** chosen);

// HA1 = MD5(user ":" realm ":" password), or for "md5-sess" (any case)
// MD5(hex(that) ":" nonce ":" cnonce), as 32 lower-case hex digits.
void qx_uf_calcDigestHA1(const char* algorithm, const char* user, const char* realm,
                         const char* password, const char* nonce, const char* cnonce,
                         char ha1[QX_UF_DIGEST_HEX_SIZE]);

// The request digest of RFC 2617 3.2.2.1: HA2 = MD5(method ":" uri), with
// ":" and the MD5 of the empty body behind for qop "auth-int"; response =
// MD5(ha1 ":" nonce ":" [nc ":" cnonce ":" qop ":"] hex(HA2)) in 32
// lower-case hex digits (the bracket only when `qop` is not empty).
void qx_uf_calcDigestResponse(const char ha1[QX_UF_DIGEST_HEX_SIZE], const char* nonce, const char* nc,
                              const char* cnonce, const char* qop, const char* method, const char* uri,
                              char response[QX_UF_DIGEST_HEX_SIZE]);

// Splits the proxy user text `text` at its first '/' or '\' into `domain`
// and `user` (each of `size` bytes); without a separator the domain is the
// local host name (at most 15 characters, asked once per process) and the
// user the whole text. Returns true; false when the user part is empty or
// begins with another separator, or the host name is not known.
bool _splitDomainUser(const char* text, char* domain, char* user, size_t size);

// The HTTP client's use of the smart proxy. Loads the saved state into
// `status` when the request goes to the configured HTTP proxy (`toProxy`)
// and either the state is per-request (Basic, Digest) and the request is not
// HTTPS, or the connection is not open. Returns 1 or a smart-proxy failure
// (logged "Fail to retrieve smart proxy, err=%d"); a null proxy is logged.
int32_t qx_uf_loadProxyState(QX_UF_SMART_PROXY* proxy, QX_UF_HTTP_STATUS* status, bool toProxy, bool https,
                             bool open);

// Saves the state of a proxy's 407 answer when none is saved. Returns 1 or
// a smart-proxy failure (logged "Fail to update smart proxy, err=%d").
int32_t qx_uf_saveProxyState(QX_UF_SMART_PROXY* proxy, const QX_UF_HTTP_STATUS* status);

#endif
