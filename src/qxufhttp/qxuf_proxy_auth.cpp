// The authorization line: Basic, Digest and NTLM answers to a proxy's
// challenge. Nothing here logs a credential, a digest made from one, or a
// line it wrote.
#include <openssl/crypto.h>

#include <cstdarg>
#include <cstring>
#include <mutex>

#include "platform/plat_host.h"
#include "platform/plat_random.h"
#include "qxufhttp/qxuf_ntlm.h"
#include "qxufhttp/qxuf_proxy.h"
#include "qxuflog/qxuf_log.h"
#include "qxufutils/qxuf_hex.h"
#include "qxufutils/qxuf_string.h"

namespace {

// Largest "user:password" text of a Basic line.
constexpr size_t kBasicTextSize = 512;
// Largest proxy user text that is split into domain and user.
constexpr size_t kUserTextSize = 273;
// The local host name as the default domain: NetBIOS names have 15 characters.
constexpr size_t kDomainHostSize = 16;
// Random bytes of a Digest client nonce (written as 8 hex digits).
constexpr size_t kClientNonceBytes = 4;
// A Digest challenge is parsed in a copy of at most this size.
constexpr size_t kChallengeSize = QX_UF_HTTP_AUTH_DATA_SIZE;
// Characters of a refused algorithm name that its log line shows.
constexpr int kShownAlgorithm = 40;

// Appends formatted text at output[*length] within `room`. Returns false
// (output cut) when it does not fit or cannot be formatted.
__attribute__((format(printf, 4, 5))) bool append(char* output, uint32_t room, uint32_t* length,
                                                  const char* format, ...) {
  va_list arguments;
  va_start(arguments, format);
  const int32_t written = qxuf_vsnprintf(output + *length, room - *length, format, arguments);
  va_end(arguments);
  if (written < 0 || static_cast<uint32_t>(written) >= room - *length) return false;
  *length += static_cast<uint32_t>(written);
  return true;
}

// A text echoed inside a quoted value must not end it or start a line: no
// quote, no control byte, and no lone backslash at its end (it would make
// the closing quote a quoted pair, so the peer reads the next parameters
// into this value).
bool quotable(const char* text, const char* what) {
  size_t backslashes = 0;
  for (const char* at = text; *at != '\0'; ++at) {
    const unsigned char c = static_cast<unsigned char>(*at);
    if (c == '"' || qxuf_isClass(c, QXUF_CC_CONTROL)) {
      QXUF_LOG(QXUF_LOG_ERROR, "The Digest %s holds a byte that cannot go into a quoted value", what);
      return false;
    }
    backslashes = c == '\\' ? backslashes + 1 : 0;
  }
  if (backslashes % 2 != 0) {
    QXUF_LOG(QXUF_LOG_ERROR, "The Digest %s ends in a backslash that would escape its closing quote", what);
    return false;
  }
  return true;
}

int32_t basicLine(char* output, uint32_t room, const char* user, const char* password, const char* headerName) {
  char text[kBasicTextSize];
  const int32_t written = qxuf_snprintf(text, sizeof text, "%s:%s", user, password);
  if (written < 0 || static_cast<size_t>(written) >= sizeof text) {
    QXUF_LOG(QXUF_LOG_ERROR, "The Basic credentials are longer than %d characters",
             static_cast<int32_t>(sizeof text - 1));
    return QX_UF_AUTH_LINE_NO_ROOM;
  }
  QX_UF_AUTH_BUFFER code;
  _initAuthBuffer(&code);
  int32_t result = qx_uf_base64Encode(reinterpret_cast<const uint8_t*>(text), static_cast<uint32_t>(written), &code);
  OPENSSL_cleanse(text, sizeof text);  // a plain memset here could be left out as a dead store
  uint32_t length = 0;
  if (result != QX_UF_OK) {
    result = QX_UF_AUTH_LINE_NO_ROOM;
  } else {
    result = append(output, room, &length, "%s Basic %s\r\n", headerName,
                    reinterpret_cast<const char*>(_getAuthBufferData(&code)))
                 ? QX_UF_AUTH_LINE_OK
                 : QX_UF_AUTH_LINE_NO_ROOM;
  }
  _freeAuthBuffer(&code);
  return result;
}

// Makes the client nonce from the platform's random bytes.
bool clientNonce(char out[2 * kClientNonceBytes + 1]) {
  uint8_t bytes[kClientNonceBytes];
  if (!plat_randomBytes(bytes, sizeof bytes)) {
    QXUF_LOG(QXUF_LOG_ERROR, "Fail to get random bytes for the Digest client nonce");
    return false;
  }
  qx_uf_convertBinaryTo2HexStrLower(bytes, sizeof bytes, out);
  return true;
}

int32_t digestLine(char* output, uint32_t room, const char* challenge, const char* user, const char* password,
                   const char* method, const char* uri, const char* headerName) {
  char text[kChallengeSize];
  qxuf_strlcpy(text, challenge, sizeof text);
  QX_UF_DIGEST_CHALLENGE fields;
  qx_uf_parseDigestChallenge(text, &fields);
  if (!qx_uf_isDigestAlgorithmAnswered(fields.algorithm)) {
    // An MD5 response under another algorithm's name can never pass.
    QXUF_LOG(QXUF_LOG_ERROR, "Refuse the Digest challenge: its algorithm '%.*s' is neither MD5 nor MD5-sess",
             kShownAlgorithm, fields.algorithm);
    return QX_UF_AUTH_LINE_BAD_INPUT;
  }
  if (fields.nonce[0] == '\0') {
    QXUF_LOG(QXUF_LOG_ERROR, "The Digest challenge carries no nonce");
    return QX_UF_AUTH_LINE_BAD_INPUT;
  }
  const char* qop = "";
  if (qx_uf_chooseDigestQop(fields.qop, &qop) < 0) return QX_UF_AUTH_LINE_BAD_INPUT;
  if (!quotable(user, "user name") || !quotable(uri, "URI") || !quotable(fields.realm, "realm") ||
      !quotable(fields.nonce, "nonce") || !quotable(fields.opaque, "opaque value") ||
      !quotable(fields.algorithm, "algorithm")) {
    return QX_UF_AUTH_LINE_BAD_INPUT;
  }
  static const char kNonceCount[] = "00000001";
  char cnonce[2 * kClientNonceBytes + 1];
  if (!clientNonce(cnonce)) return QX_UF_AUTH_LINE_NO_ROOM;
  char ha1[QX_UF_DIGEST_HEX_SIZE];
  qx_uf_calcDigestHA1(fields.algorithm, user, fields.realm, password, fields.nonce, cnonce, ha1);
  char response[QX_UF_DIGEST_HEX_SIZE];
  qx_uf_calcDigestResponse(ha1, fields.nonce, kNonceCount, cnonce, qop, method, uri, response);
  OPENSSL_cleanse(ha1, sizeof ha1);
  uint32_t length = 0;
  bool fits = append(output, room, &length,
                     "%s Digest username=\"%s\", realm=\"%s\", algorithm=\"%s\", uri=\"%s\", nonce=\"%s\", "
                     "nc=%s, cnonce=\"%s\", response=\"%s",
                     headerName, user, fields.realm, fields.algorithm[0] != '\0' ? fields.algorithm : "MD5", uri,
                     fields.nonce, kNonceCount, cnonce, response);
  if (fits && qop[0] != '\0') fits = append(output, room, &length, "\", qop=\"%s", qop);
  if (fits && fields.opaque[0] != '\0') fits = append(output, room, &length, "\", opaque=\"%s", fields.opaque);
  if (fits) fits = append(output, room, &length, "\"\r\n");
  OPENSSL_cleanse(response, sizeof response);
  return fits ? QX_UF_AUTH_LINE_OK : QX_UF_AUTH_LINE_NO_ROOM;
}

int32_t ntlmLine(char* output, uint32_t room, const char* challenge, const char* userText, const char* password,
                 const char* headerName) {
  char domain[kUserTextSize];
  char user[kUserTextSize];
  if (!_splitDomainUser(userText, domain, user, sizeof user)) return QX_UF_AUTH_LINE_NTLM;
  QX_UF_AUTH_BUFFER decoded;
  _initAuthBuffer(&decoded);
  uint32_t decodedLength = 0;
  int32_t result = QX_UF_AUTH_LINE_NTLM;
  uint8_t* message = nullptr;
  uint32_t messageLength = 0;
  if (qx_uf_base64Decode(challenge, &decoded, &decodedLength) == QX_UF_OK &&
      Create_NTLM_Auth(_getAuthBufferData(&decoded), decodedLength, domain, user, password, &message,
                       &messageLength) == 1) {
    QX_UF_AUTH_BUFFER code;
    _initAuthBuffer(&code);
    if (qx_uf_base64Encode(message, messageLength, &code) == QX_UF_OK) {
      uint32_t length = 0;
      result = append(output, room, &length, "%s NTLM %s\r\n", headerName,
                      reinterpret_cast<const char*>(_getAuthBufferData(&code)))
                   ? QX_UF_AUTH_LINE_OK
                   : QX_UF_AUTH_LINE_NO_ROOM;
    }
    _freeAuthBuffer(&code);
    qx_uf_freeNtlmMessage(message, messageLength);
  }
  _freeAuthBuffer(&decoded);
  return result;
}

// The local host name cut to a NetBIOS name, asked once per process.
const char* domainHostName() {
  static char name[kDomainHostSize];
  static bool known = false;
  static std::once_flag once;
  std::call_once(once, [] { known = plat_hostName(name, sizeof name); });
  return known ? name : nullptr;
}

bool isSeparator(char c) { return c == '/' || c == '\\'; }

}  // namespace

bool _splitDomainUser(const char* text, char* domain, char* user, size_t size) {
  char copy[kUserTextSize];
  qxuf_strlcpy(copy, text, sizeof copy);
  domain[0] = '\0';
  user[0] = '\0';
  char* separator = copy;
  while (*separator != '\0' && !isSeparator(*separator)) ++separator;
  if (*separator == '\0') {
    const char* host = domainHostName();
    if (host == nullptr) {
      QXUF_LOG(QXUF_LOG_ERROR, "The local host name is not known for the NTLM domain");
      return false;
    }
    qxuf_strlcpy(domain, host, size);
    qxuf_strlcpy(user, copy, size);
    return true;
  }
  *separator = '\0';
  const char* rest = separator + 1;
  if (*rest == '\0' || isSeparator(*rest)) {
    QXUF_LOG(QXUF_LOG_ERROR, "The proxy user names a domain without a user");
    return false;
  }
  qxuf_strlcpy(domain, copy, size);
  qxuf_strlcpy(user, rest, size);
  return true;
}

int32_t qx_uf_makeAuthHeader(char* output, uint32_t room, const char* challenge, const char* user,
                             const char* password, const char* method, const char* uri,
                             const char* headerName, uint32_t authType) {
  if (authType == QX_UF_AUTH_NONE) return QX_UF_AUTH_LINE_OK;
  if (output == nullptr || room == 0 || headerName == nullptr) return QX_UF_AUTH_LINE_NO_ROOM;
  output[0] = '\0';
  if (user == nullptr || password == nullptr) {
    QXUF_LOG(QXUF_LOG_ERROR, "Proxy user name and password are required to authenticate");
    return QX_UF_AUTH_LINE_BAD_INPUT;
  }
  int32_t result = QX_UF_AUTH_LINE_BAD_INPUT;
  switch (authType) {
    case QX_UF_AUTH_BASIC:
      result = basicLine(output, room, user, password, headerName);
      break;
    case QX_UF_AUTH_DIGEST:
      if (challenge == nullptr || challenge[0] == '\0' || method == nullptr || uri == nullptr) {
        QXUF_LOG(QXUF_LOG_ERROR, "A Digest answer needs the challenge, the method and the URI");
        return QX_UF_AUTH_LINE_BAD_INPUT;
      }
      result = digestLine(output, room, challenge, user, password, method, uri, headerName);
      break;
    case QX_UF_AUTH_NTLM:
      result = ntlmLine(output, room, challenge != nullptr ? challenge : "", user, password, headerName);
      break;
    default:
      QXUF_LOG(QXUF_LOG_ERROR, "Unknown authentication type %u", authType);
      return QX_UF_AUTH_LINE_BAD_INPUT;
  }
  if (result == QX_UF_AUTH_LINE_BAD_INPUT || result == QX_UF_AUTH_LINE_NTLM) output[0] = '\0';
  return result;
}
