// The PQRS and T request paths: payload, padding, cipher, encoding, head.
#include "qxufeng/service/qxuf_rs_request.h"

#include <cstdarg>
#include <cstring>

#include "qxuflog/qxuf_log.h"
#include "qxufutils/qxuf_hex.h"
#include "qxufutils/qxuf_status.h"
#include "qxufutils/qxuf_string.h"

namespace {

// Besides choosing the PQRS letter, this bit reaches the T request type: shifted right by two
// places, 0x200 becomes 0x80.
constexpr uint32_t kLetterBit1 = 0x200;
constexpr uint32_t kLetterBit2 = 0x400;
// A missing address still fills its field, so the number of '/'-separated fields before the domain
// stays the same.
constexpr char kNoAddress[] = "-";

// A payload: the formatted text and room for its padding and terminator.
struct Payload {
  // The cipher reads from and writes to this same array, so it must hold the padded text as well
  // as the formatted one.
  char text[QX_UF_RS_PAYLOAD_SIZE];
  uint32_t length;
};

const char* addressText(const char* address) {
  return address == nullptr || address[0] == '\0' ? kNoAddress : address;
}

// A length that is already whole gets no extra block: with 8-byte blocks 16 stays 16 and 17
// becomes 24. Lengths here come from a non-negative int32_t, so the addition cannot wrap.
uint32_t roundUp(uint32_t length, uint32_t block) { return (length + block - 1) / block * block; }

// Checks a formatted length: -309 for a formatting error, -12 when the
// payload padded to whole `block`s and its terminator would not fit.
int32_t checkPayload(int32_t formatted, uint32_t block, const char* protocol, Payload* payload) {
  if (formatted < 0) {
    QXUF_LOG(QXUF_LOG_ERROR, "Fail to format the %s protocol!", protocol);
    return QX_UF_ERR_REQUEST_FORMAT;
  }
  // The >= keeps one byte for the terminator. With 8-byte blocks 2568 bytes still pass and 2569
  // round up to 2576 and are refused; with 16-byte blocks the last accepted length is 2560.
  if (roundUp(uint32_t(formatted), block) >= QX_UF_RS_PAYLOAD_SIZE) {
    QXUF_LOG(QXUF_LOG_ERROR, "The %s payload of %d bytes does not fit the payload buffer of %u bytes", protocol,
             formatted, QX_UF_RS_PAYLOAD_SIZE);
    return QX_UF_ERR_NOT_ALLOWED;
  }
  payload->length = uint32_t(formatted);
  return QX_UF_OK;
}

// Enciphers the payload in place (padding it to whole blocks) with `cipher`,
// which must be of `type`. Returns 1; -1 no cipher or one of another type.
int32_t encipher(VKT_Cipher* cipher, uint32_t type, Payload* payload) {
  int32_t result = -1;  // the cipher module's code for a missing cipher
  // The type must match because the caller checked the payload's room with the block size of its
  // own protocol; a cipher with larger blocks would make that check meaningless.
  if (cipher != nullptr && cipher->type == type) {
    uint32_t written = 0;
    // Input and output are the same buffer, and the capacity passed is one less than its size,
    // which holds back the terminator's byte.
    result = VKT_Cipher_crypt(cipher, reinterpret_cast<const uint8_t*>(payload->text), payload->length,
                              reinterpret_cast<uint8_t*>(payload->text), QX_UF_RS_PAYLOAD_SIZE - 1, &written, 1);
    if (result == 0) {
      // From here on the length is that of the ciphertext; the callers size the hexadecimal or
      // Base64 text from it.
      payload->length = written;
      return QX_UF_OK;
    }
  }
  QXUF_LOG(QXUF_LOG_ERROR, "Fail to encrypt string, ErrCode=%d", result);
  // A cipher that fails gives the same result as a missing one; the cipher module's own code goes
  // to the log alone.
  return QX_UF_ERR_PARAM;
}

// Writes the path head into `out` and checks that `bodyLength` more bytes and
// the terminator fit `*outLength`. Returns the head's length, or -11 (with
// `*outLength` 0 when the caller's buffer is the one too small).
int32_t writeHead(char* out, uint32_t* outLength, uint32_t bodyLength, const char* format, ...)
    __attribute__((format(printf, 4, 5)));
// The head is formatted in a local buffer first, so `out` stays untouched until head, body and
// terminator are known to fit. When the local buffer is the one too small, `*outLength` keeps its
// value, which lets a caller tell the two -11 cases apart.
int32_t writeHead(char* out, uint32_t* outLength, uint32_t bodyLength, const char* format, ...) {
  char head[QX_UF_RS_REQUEST_SIZE];
  va_list arguments;
  va_start(arguments, format);
  const int32_t headLength = qxuf_vsnprintf(head, sizeof head, format, arguments);
  va_end(arguments);
  if (headLength < 0 || uint32_t(headLength) >= QX_UF_RS_REQUEST_SIZE) {
    QXUF_LOG(QXUF_LOG_ERROR, "Fail to compose http request: szURL buffer too small %d < %d ",
             int(QX_UF_RS_REQUEST_SIZE), headLength);
    return QX_UF_ERR_TOO_SMALL;
  }
  // The sum is taken in 64 bits so that it cannot wrap. For prefix "/x" and a 16-byte PQRS payload
  // without a label, the head "/x/P/32/" has 8 characters, so 8 + 32 + 1 = 41 bytes are needed.
  const uint64_t needed = uint64_t(headLength) + bodyLength + 1;
  if (needed > *outLength) {
    QXUF_LOG(QXUF_LOG_ERROR, "Fail to compose http request: buffer too small %u < %llu ", *outLength,
             static_cast<unsigned long long>(needed));
    *outLength = 0;
    return QX_UF_ERR_TOO_SMALL;
  }
  std::memcpy(out, head, size_t(headLength) + 1);
  return headLength;
}

bool validTarget(const QX_UF_RS_TARGET* target) {
  // A null path is accepted with length 0, and both writers then substitute an empty string. The
  // domain pointer must be set even when its length is 0.
  return target != nullptr && target->pDomain != nullptr && (target->pPath != nullptr || target->u32PathLength == 0);
}

// The T payload of `target` in `settings`' mode. Returns as the check above,
// -1 for an unknown mode, -4 without a random number for a heart beat.
int32_t formatTPayload(const QX_UF_RS_T_SETTINGS* settings, const QX_UF_RS_TARGET* target, Payload* payload) {
  const uint32_t type = qx_uf_tRequestType(settings->u32RatingType, settings->u32Method);
  // The scheme's low three bits land in bits 3 to 5 and the method's in bits 0 to 2. Scheme 2 with
  // method 1 gives 17, written as "11"; the host-only method 9 contributes 9 & 7 = 1.
  const uint32_t urlInfo = (settings->u32Scheme & 7) * 8 + (settings->u32Method & 7);
  // In the ordinary and heart-beat modes this drops port and path from the payload. The
  // after-purge mode does not consult it and writes the full URL.
  const bool hostOnly =
      settings->u32Method == QX_UF_RS_METHOD_HOST_ONLY_1 || settings->u32Method == QX_UF_RS_METHOD_HOST_ONLY_2;
  const char* id = settings->pszIdentifier;
  const char* address = addressText(target->pszAddress);
  // The domain and path need not be NUL-terminated: their lengths are passed as "%.*s" precisions,
  // which must be of type int.
  const int domainLength = int(target->u32DomainLength);
  const char* path = target->u32PathLength == 0 ? "" : target->pPath;
  const int pathLength = int(target->u32PathLength);
  // A path that does not begin with '/' gets one behind the port.
  const char* separator = pathLength > 0 && path[0] == '/' ? "" : "/";
  const int port = target->u16Port;
  const int listVersion = int(settings->u32ListVersion);
  const int purgeVersion = int(settings->u32PurgeVersion);
  char* text = payload->text;
  const size_t size = sizeof payload->text;
  int32_t formatted = -1;
  switch (settings->u32QueryMode) {
    // No versions and no random number here, so both fields are "-". Rating type 0, method 1,
    // scheme 1, no address and "a.com" on port 80 with an empty path give
    // "id/3/-/-/9/-/a.com:80/".
    case QX_UF_RS_QUERY_ORDINARY:
      formatted = hostOnly ? qxuf_snprintf(text, size, "%s/%X/-/-/%X/%s/%.*s", id, type, urlInfo, address,
                                           domainLength, target->pDomain)
                           : qxuf_snprintf(text, size, "%s/%X/-/-/%X/%s/%.*s:%i%s%.*s", id, type, urlInfo, address,
                                           domainLength, target->pDomain, port, separator, pathLength, path);
      break;
    case QX_UF_RS_QUERY_AFTER_PURGE:
      formatted = qxuf_snprintf(text, size, "%s/%X/%d,%d/-/%X/%s/%.*s:%i%s%.*s", id, type, listVersion,
                                purgeVersion, urlInfo, address, domainLength, target->pDomain, port, separator,
                                pathLength, path);
      break;
    case QX_UF_RS_QUERY_HEART_BEAT: {
      uint8_t bytes[4];
      // A missing generator is turned into the code of a failed draw, so one branch handles both
      // and no payload is formatted without a random number.
      const int32_t drawn = settings->pRandom == nullptr ? -1 : VKT_Random_get(settings->pRandom, bytes);
      if (drawn != 0) {
        QXUF_LOG(QXUF_LOG_ERROR, "Fail to get random string, err=%d", drawn);
        return QX_UF_ERR_INTERNAL;
      }
      uint32_t random = 0;
      // memcpy takes the four bytes in the machine's own order without an alignment demand; the
      // modulo then leaves 0 to 999999998.
      std::memcpy(&random, bytes, sizeof random);
      random %= QX_UF_RS_RANDOM_MODULUS;
      formatted = hostOnly ? qxuf_snprintf(text, size, "%s/%X/%d,%d/%u/%X/%s/%.*s", id, type, listVersion,
                                           purgeVersion, random, urlInfo, address, domainLength, target->pDomain)
                           : qxuf_snprintf(text, size, "%s/%X/%d,%d/%u/%X/%s/%.*s:%i%s%.*s", id, type, listVersion,
                                           purgeVersion, random, urlInfo, address, domainLength, target->pDomain,
                                           port, separator, pathLength, path);
      break;
    }
    default:
      QXUF_LOG(QXUF_LOG_ERROR, "Invalid T protocol query mode %d, please check", int(settings->u32QueryMode));
      return QX_UF_ERR_PARAM;
  }
  return checkPayload(formatted, VKT_CIPHER_AES_BLOCK, "T", payload);
}

}  // namespace

char qx_uf_pqrsLetter(uint32_t ratingType) {
  const bool first = (ratingType & kLetterBit1) != 0;
  const bool second = (ratingType & kLetterBit2) != 0;
  if (first && second) return 'S';
  if (first) return 'R';
  if (second) return 'Q';
  return 'P';
}

uint32_t qx_uf_tRequestType(uint32_t ratingType, uint32_t method) {
  if (method == QX_UF_RS_METHOD_HOST_ONLY_1 || method == QX_UF_RS_METHOD_HOST_ONLY_2) return 0x03;
  // Masking first keeps the other rating bits out of the result: (0x200 | 12) >> 2 is 0x83, and 12
  // >> 2 is 0x03.
  return ((ratingType & kLetterBit1) | 12) >> 2;
}

int32_t qx_uf_writePQRSRequest(const QX_UF_RS_PQRS_SETTINGS* settings, const QX_UF_RS_TARGET* target,
                               const char* apiPrefix, char* out, uint32_t* outLength) {
  // The ciphers are not checked here: encipher() rejects a null one, and the cipher that the key
  // label does not select may stay null.
  if (settings == nullptr || !validTarget(target) || apiPrefix == nullptr || out == nullptr || outLength == nullptr ||
      settings->pszIdentifier1 == nullptr || settings->pszIdentifier2 == nullptr || settings->pszKeyLabel == nullptr) {
    return QX_UF_ERR_PARAM;
  }
  Payload payload;
  const char* path = target->u32PathLength == 0 ? "" : target->pPath;
  // The port is a field of its own, and the path follows its '/' exactly as given; unlike in the T
  // payload, a path beginning with '/' therefore yields two slashes.
  const int32_t formatted =
      qxuf_snprintf(payload.text, sizeof payload.text, "%s/%s/%s/%.*s/%i/%.*s", settings->pszIdentifier1,
                    settings->pszIdentifier2, addressText(target->pszAddress), int(target->u32DomainLength),
                    target->pDomain, int(target->u16Port), int(target->u32PathLength), path);
  int32_t result = checkPayload(formatted, VKT_CIPHER_DES_BLOCK, "KVELP", &payload);
  if (result != QX_UF_OK) return result;
  // Padded here so that the length in the head is the enciphered length.
  const uint32_t padded = roundUp(payload.length, VKT_CIPHER_DES_BLOCK);
  // This must follow checkPayload(), which guarantees that `padded` is at most 2568, so both the
  // fill and the terminator behind it stay inside the buffer. A 17-byte payload gets 7 spaces.
  std::memset(payload.text + payload.length, ' ', padded - payload.length);
  payload.length = padded;
  payload.text[padded] = '\0';

  const char letter = qx_uf_pqrsLetter(settings->u32RatingType);
  const bool labelled = settings->pszKeyLabel[0] != '\0';
  // The head can be written before enciphering because the padded length is final. If the cipher
  // then fails, `out` already holds the head while `*outLength` still holds the capacity.
  const int32_t headLength =
      labelled ? writeHead(out, outLength, 2 * padded, "%s/%c%s/%i/", apiPrefix, letter, settings->pszKeyLabel,
                           int(2 * padded))
               : writeHead(out, outLength, 2 * padded, "%s/%c/%i/", apiPrefix, letter, int(2 * padded));
  if (headLength < 0) return headLength;
  // The same `labelled` flag chose the form of the head, so the label in the path and the key in
  // use agree.
  result = encipher(labelled ? settings->pKvelpCipher : settings->pEngineCipher, VKT_CIPHER_DES_ECB, &payload);
  if (result != QX_UF_OK) return result;
  qx_uf_convertBinaryTo2HexStr(reinterpret_cast<const uint8_t*>(payload.text), payload.length, out + headLength);
  *outLength = uint32_t(headLength) + 2 * payload.length;
  return QX_UF_OK;
}

int32_t qx_uf_writeTRequest(const QX_UF_RS_T_SETTINGS* settings, const QX_UF_RS_TARGET* target,
                            const char* apiPrefix, char* out, uint32_t* outLength) {
  if (settings == nullptr || !validTarget(target) || apiPrefix == nullptr || out == nullptr || outLength == nullptr ||
      settings->pszIdentifier == nullptr) {
    return QX_UF_ERR_PARAM;
  }
  Payload payload;
  int32_t result = formatTPayload(settings, target, &payload);
  if (result != QX_UF_OK) return result;
  // Enciphering comes before the head, the reverse of the PQRS order: the cipher does the padding
  // here, so the Base64 count is known only from the length it returns.
  result = encipher(settings->pTCipher, VKT_CIPHER_AES128_CBC, &payload);
  if (result != QX_UF_OK) return result;
  const uint32_t encodedLength = uint32_t(VKT_Base64_calcLength(payload.length, 1));
  const int32_t headLength = writeHead(out, outLength, encodedLength, "%s/%c/%u/", apiPrefix, 'T', encodedLength);
  if (headLength < 0) return headLength;
  uint32_t written = 0;
  // A missing encoder takes the path of a failed one. The room offered is what the head left over.
  result = settings->pBase64 == nullptr
               ? -1
               : VKT_Base64_code(settings->pBase64, reinterpret_cast<const uint8_t*>(payload.text), payload.length,
                                 reinterpret_cast<uint8_t*>(out + headLength), *outLength - uint32_t(headLength),
                                 &written, 1);
  // The count is already in the head, so a text of any other length would contradict the path and
  // is refused.
  if (result != 0 || written != encodedLength) {
    QXUF_LOG(QXUF_LOG_ERROR, "Fail to encode to base64 string, ErrCode=%d", result);
    return QX_UF_XHDR_BASE64_FAILED;
  }
  // writeHead() counted one byte beyond the encoded text, which is where this terminator goes.
  out[uint32_t(headLength) + written] = '\0';
  *outLength = uint32_t(headLength) + written;
  return QX_UF_OK;
}
