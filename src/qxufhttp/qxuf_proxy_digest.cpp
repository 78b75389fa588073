// Digest authentication (RFC 2617): the challenge's auth-params, the
// algorithms answered, the choice of qop, and the HA1 and request digests.
#include <cstring>

#include "crypto/md5.h"
#include "qxufhttp/qxuf_http_internal.h"
#include "qxufhttp/qxuf_proxy.h"
#include "qxuflog/qxuf_log.h"
#include "qxufutils/qxuf_hex.h"
#include "qxufutils/qxuf_string.h"

namespace {

// MD5 of the empty entity body, the entity hash of "auth-int" for requests
// without a body.
const char kEmptyBodyHash[] = "d41d8cd98f00b204e9800998ecf8427e";

bool isSpace(char c) { return c == ' ' || c == '\t'; }

bool equalsNoCase(const char* text, size_t length, const char* word) {
  return std::strlen(word) == length && qx_uf_httpHasPrefix(text, length, word);
}

// Reads one value at `at`: quoted (up to the next unescaped quote or the
// end) or bare (up to a comma or white space). Sets *value and *length to
// its bytes and returns the position behind it.
char* readValue(char* at, char** value, size_t* length) {
  if (*at == '"') {
    char* start = ++at;
    while (*at != '\0' && *at != '"') at += (*at == '\\' && at[1] != '\0') ? 2 : 1;
    *value = start;
    *length = static_cast<size_t>(at - start);
    return *at == '"' ? at + 1 : at;
  }
  char* start = at;
  while (*at != '\0' && *at != ',' && !isSpace(*at)) ++at;
  *value = start;
  *length = static_cast<size_t>(at - start);
  return at;
}

// The fields kept, in the order of QX_UF_DIGEST_CHALLENGE.
const char* const kFieldNames[] = {"realm", "nonce", "opaque", "algorithm", "qop"};
constexpr size_t kFieldCount = sizeof kFieldNames / sizeof kFieldNames[0];

// Writes the lower-case hex of the MD5 of the pieces, joined by ':'.
void md5Hex(const char* const* pieces, size_t count, char out[QX_UF_DIGEST_HEX_SIZE]) {
  md5_ctx context;
  md5_init(&context);
  for (size_t n = 0; n < count; ++n) {
    if (n > 0) md5_update(&context, ":", 1);
    md5_update(&context, pieces[n], std::strlen(pieces[n]));
  }
  uint8_t digest[MD5_DIGEST_SIZE];
  md5_final(&context, digest);
  qx_uf_convertBinaryTo2HexStrLower(digest, MD5_DIGEST_SIZE, out);
}

}  // namespace

int32_t qx_uf_parseDigestChallenge(char* text, QX_UF_DIGEST_CHALLENGE* fields) {
  if (text == nullptr || fields == nullptr) return QX_UF_ERR_PARAM;
  const char* found[kFieldCount] = {"", "", "", "", ""};
  bool taken[kFieldCount] = {};
  // The values are cut only after the walk, so a NUL never hides a later pair.
  char* ends[kFieldCount] = {};
  char* at = text;
  while (*at != '\0') {
    while (*at == ',' || isSpace(*at)) ++at;
    char* name = at;
    while (*at != '\0' && *at != '=' && *at != ',' && !isSpace(*at)) ++at;
    const size_t nameLength = static_cast<size_t>(at - name);
    while (isSpace(*at)) ++at;
    if (*at != '=') continue;  // a token without value (or the scheme's token68): skipped
    ++at;
    while (isSpace(*at)) ++at;
    char* value = nullptr;
    size_t valueLength = 0;
    at = readValue(at, &value, &valueLength);
    for (size_t n = 0; n < kFieldCount; ++n) {
      if (taken[n] || !equalsNoCase(name, nameLength, kFieldNames[n])) continue;
      taken[n] = true;
      found[n] = value;
      ends[n] = value + valueLength;
    }
  }
  for (size_t n = 0; n < kFieldCount; ++n) {
    if (ends[n] != nullptr) *ends[n] = '\0';
  }
  fields->realm = found[0];
  fields->nonce = found[1];
  fields->opaque = found[2];
  fields->algorithm = found[3];
  fields->qop = found[4];
  return QX_UF_OK;
}

bool qx_uf_isDigestAlgorithmAnswered(const char* algorithm) {
  const size_t length = std::strlen(algorithm);
  return length == 0 || equalsNoCase(algorithm, length, "MD5") || equalsNoCase(algorithm, length, "MD5-sess");
}

bool qx_uf_isDigestChallengeAnswered(const char* challenge, size_t length) {
  char text[QX_UF_HTTP_AUTH_DATA_SIZE];
  if (length > sizeof text - 1) length = sizeof text - 1;
  std::memcpy(text, challenge, length);
  text[length] = '\0';
  QX_UF_DIGEST_CHALLENGE fields;
  qx_uf_parseDigestChallenge(text, &fields);
  return qx_uf_isDigestAlgorithmAnswered(fields.algorithm);
}

int32_t qx_uf_chooseDigestQop(const char* offered, const char** chosen) {
  *chosen = "";
  bool auth = false;
  bool authInt = false;
  bool any = false;
  for (const char* at = offered; *at != '\0';) {
    while (*at == ',' || isSpace(*at)) ++at;
    const char* token = at;
    while (*at != '\0' && *at != ',' && !isSpace(*at)) ++at;
    const size_t length = static_cast<size_t>(at - token);
    if (length == 0) continue;
    any = true;
    auth = auth || equalsNoCase(token, length, "auth");
    authInt = authInt || equalsNoCase(token, length, "auth-int");
  }
  if (!any) return 0;
  if (!auth && !authInt) {
    QXUF_LOG(QXUF_LOG_ERROR, "The Digest challenge offers neither qop auth nor auth-int: '%s'", offered);
    return -1;
  }
  *chosen = auth ? "auth" : "auth-int";
  return 1;
}

void qx_uf_calcDigestHA1(const char* algorithm, const char* user, const char* realm, const char* password,
                         const char* nonce, const char* cnonce, char ha1[QX_UF_DIGEST_HEX_SIZE]) {
  const char* const pieces[] = {user, realm, password};
  md5Hex(pieces, 3, ha1);
  if (equalsNoCase(algorithm, std::strlen(algorithm), "md5-sess")) {
    char first[QX_UF_DIGEST_HEX_SIZE];
    std::memcpy(first, ha1, sizeof first);
    const char* const session[] = {first, nonce, cnonce};
    md5Hex(session, 3, ha1);
  }
}

void qx_uf_calcDigestResponse(const char ha1[QX_UF_DIGEST_HEX_SIZE], const char* nonce, const char* nc,
                              const char* cnonce, const char* qop, const char* method, const char* uri,
                              char response[QX_UF_DIGEST_HEX_SIZE]) {
  char ha2[QX_UF_DIGEST_HEX_SIZE];
  const bool authInt = equalsNoCase(qop, std::strlen(qop), "auth-int");
  const char* const request[] = {method, uri, kEmptyBodyHash};
  md5Hex(request, authInt ? 3 : 2, ha2);
  if (qop[0] == '\0') {
    const char* const pieces[] = {ha1, nonce, ha2};
    md5Hex(pieces, 3, response);
  } else {
    const char* const pieces[] = {ha1, nonce, nc, cnonce, qop, ha2};
    md5Hex(pieces, 6, response);
  }
}
