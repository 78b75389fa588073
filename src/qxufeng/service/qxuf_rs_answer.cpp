// Decoding the rating service's PQRS and T answer bodies in place.
#include "qxufeng/service/qxuf_rs_answer.h"

#include "qxuflog/qxuf_log.h"
#include "qxufutils/qxuf_hex.h"
#include "qxufutils/qxuf_status.h"

namespace {

// The counted part of a body: `count` characters from `text`.
struct Counted {
  char* text;
  uint32_t count;
};

// Splits "<count>/<characters>": the '/' becomes a NUL. Returns 1; -706 for
// no '/', a count not above 0 or fewer characters than it.
int32_t splitCounted(char* answer, uint64_t length, Counted* counted) {
  uint64_t slash = 0;
  while (slash < length && answer[slash] != '/') ++slash;
  if (slash == length) {
    QXUF_LOG(QXUF_LOG_ERROR, "Invalid protocol: message length must end with '/'");
    return QX_UF_HTTP_ERR_RESPONSE;
  }
  answer[slash] = '\0';
  // Leading digits, as the runtime's atoi reads them; the body is at most
  // 2573 bytes, so a longer count is too large whatever it says.
  uint64_t count = 0;
  for (uint64_t at = 0; at < slash && answer[at] >= '0' && answer[at] <= '9' && count <= QX_UF_RS_ANSWER_MAX; ++at) {
    count = count * 10 + uint64_t(answer[at] - '0');
  }
  if (count == 0) {
    QXUF_LOG(QXUF_LOG_ERROR, "Invalid size (%d) of the result of RS!", int(count));
    return QX_UF_HTTP_ERR_RESPONSE;
  }
  const uint64_t needed = count + 1 + slash;
  if (needed > length) {
    QXUF_LOG(QXUF_LOG_ERROR, "The result from RS is insufficient %d < %d", int(length),
             needed > QX_UF_RS_ANSWER_MAX ? int(QX_UF_RS_ANSWER_MAX + 1) : int(needed));
    return QX_UF_HTTP_ERR_RESPONSE;
  }
  counted->text = answer + slash + 1;
  counted->count = uint32_t(count);
  return QX_UF_OK;
}

int32_t checkArguments(const void* keys, char* answer, uint64_t length, char** begin, char** end) {
  if (keys == nullptr || answer == nullptr || begin == nullptr || end == nullptr) return QX_UF_ERR_PARAM;
  if (length > QX_UF_RS_ANSWER_MAX) {
    QXUF_LOG(QXUF_LOG_ERROR, "The result from RS is too long %llu > %llu", static_cast<unsigned long long>(length),
             static_cast<unsigned long long>(QX_UF_RS_ANSWER_MAX));
    return QX_UF_ERR_TOO_SMALL;
  }
  return QX_UF_OK;
}

}  // namespace

int32_t qx_uf_decodePQRSAnswer(const QX_UF_RS_PQRS_KEYS* keys, char* answer, uint64_t length, char** begin,
                               char** end) {
  int32_t result = checkArguments(keys, answer, length, begin, end);
  if (result != QX_UF_OK) return result;
  if (keys->pszKeyLabel == nullptr) return QX_UF_ERR_PARAM;
  Counted counted;
  result = splitCounted(answer, length, &counted);
  if (result != QX_UF_OK) return result;
  uint8_t* bytes = reinterpret_cast<uint8_t*>(counted.text);
  if (qx_uf_convert2HexStrToBinary(counted.text, counted.count, bytes, counted.count) == nullptr) {
    QXUF_LOG(QXUF_LOG_ERROR, "Fail to convert the raw result of RS from 2-hex string to binary format!");
    return QX_UF_HTTP_ERR_RESPONSE;
  }
  const uint32_t size = counted.count / 2;
  counted.text[size] = '\0';
  const bool labelled = keys->pszKeyLabel[0] != '\0';
  VKT_Cipher* cipher = labelled ? keys->pKvelpCipher : keys->pEngineCipher;
  // Whole blocks only: a short last block would be deciphered past the text.
  uint32_t written = 0;
  result = cipher == nullptr || cipher->type != VKT_CIPHER_DES_ECB ? -1
           : size % VKT_CIPHER_DES_BLOCK != 0                      ? -2
                                                                   : VKT_Cipher_crypt(cipher, bytes, size, bytes,
                                                                                      size, &written, 0);
  if (result != 0) {
    if (labelled) {
      QXUF_LOG(QXUF_LOG_ERROR, "Fail to decrypt the raw result of RS! ErrCode: %d", result);
    } else {
      QXUF_LOG(QXUF_LOG_ERROR, "Fail to decrypt the raw result of RS!");
    }
    return QX_UF_HTTP_ERR_RESPONSE;
  }
  *begin = counted.text;
  *end = counted.text + size;
  return QX_UF_OK;
}

int32_t qx_uf_decodeTAnswer(VKT_Cipher* cipher, VKT_Base64* base64, char* answer, uint64_t length, char** begin,
                            char** end) {
  int32_t result = checkArguments(base64, answer, length, begin, end);
  if (result != QX_UF_OK) return result;
  Counted counted;
  result = splitCounted(answer, length, &counted);
  if (result != QX_UF_OK) return result;
  // Decoded into the start of the buffer: the output trails the input.
  uint8_t* bytes = reinterpret_cast<uint8_t*>(answer);
  uint32_t decoded = 0;
  result = VKT_Base64_code(base64, reinterpret_cast<const uint8_t*>(counted.text), counted.count, bytes,
                           uint32_t(length), &decoded, 0);
  if (result != 0) {
    QXUF_LOG(QXUF_LOG_ERROR, "Fail to encode to base64 string, ErrCode=%d", result);
    return QX_UF_ERR_ANSWER_BASE64;
  }
  uint32_t written = 0;
  result = cipher == nullptr || cipher->type != VKT_CIPHER_AES128_CBC
               ? -1
               : VKT_Cipher_crypt(cipher, bytes, decoded, bytes, decoded, &written, 0);
  if (result != 0) {
    QXUF_LOG(QXUF_LOG_ERROR, "Fail to encrypt string, ErrCode=%d", result);
    return QX_UF_ERR_ANSWER_DECIPHER;
  }
  // The decoded bytes are fewer than the characters they came from, so the
  // terminator stays inside the body.
  answer[written] = '\0';
  uint32_t textLength = written;
  while (textLength > 0 && answer[textLength - 1] == '\0') --textLength;
  *begin = answer;
  *end = answer + textLength;
  return QX_UF_OK;
}
