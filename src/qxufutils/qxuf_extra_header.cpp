// Extra-header builder: plain pair text and its enciphered, Base64 wire form.
#include "qxufutils/qxuf_extra_header.h"

#include <cstring>

#include "qxuflog/qxuf_log.h"
#include "qxufutils/qxuf_hex.h"
#include "qxufutils/qxuf_string.h"

namespace {

constexpr uint32_t kWorkSize = QX_UF_EXTRA_HEADER_SIZE;

// Characters of the size rule besides the Base64 text and its length: the
// prefix QX_UF_EXTRA_HEADER_PREFIX and the "/".
constexpr uint32_t kHeaderOverhead = sizeof(QX_UF_EXTRA_HEADER_PREFIX) - 1 + 1;

// Returns the cipher's block size, or 0 for a null cipher or another type.
uint32_t blockSize(const VKT_Cipher* cipher) {
  if (cipher == nullptr) return 0;
  switch (cipher->type) {
    case VKT_CIPHER_AES128_CBC:
    case VKT_CIPHER_AES192_CBC:
    case VKT_CIPHER_AES256_CBC:
      return VKT_CIPHER_AES_BLOCK;
    case VKT_CIPHER_DES_ECB:
      return VKT_CIPHER_DES_BLOCK;
    default:
      return 0;
  }
}

uint64_t roundUp(uint64_t length, uint32_t block) { return (length + block - 1) / block * block; }

// The codec's encoded length of `length` bytes, through its own slot when set.
uint64_t encodedLength(const VKT_Base64* codec, uint64_t length) {
  return codec->calcLength != nullptr ? codec->calcLength(length, 1)
                                      : VKT_Base64_calcLength(length, 1);
}

int32_t base64Encode(VKT_Base64* codec, const uint8_t* input, uint32_t length, char* output,
                     uint32_t* lengthInOut) {
  VKT_Base64CodecFunc encode = codec->codec != nullptr ? codec->codec : VKT_Base64_codec;
  return encode(codec, input, length, reinterpret_cast<uint8_t*>(output), lengthInOut, 1);
}

// Writes the header line of the first `length` bytes of `plain` into `out`.
int32_t encodeHeader(const char* plain, uint32_t length, char* out, uint32_t outSize,
                     VKT_Cipher* cipher, VKT_Base64* codec) {
  return qx_uf_encrypt_then_b64encode(plain, length, out, outSize, cipher, codec,
                                      QX_UF_EXTRA_HEADER_PREFIX);
}

// Puts back the plain text of `previous` bytes and, when `out` is given, its
// header (the empty text when there was no plain text). The previous text was
// encoded before, so its encoding is not expected to fail; if it does, `out`
// is left empty rather than holding a header of another text.
void restoreHeader(char* plain, uint32_t previous, char* out, uint32_t outSize,
                   VKT_Cipher* cipher, VKT_Base64* codec) {
  plain[previous] = '\0';
  if (out == nullptr || outSize == 0) return;
  out[0] = '\0';
  if (previous > 0 && encodeHeader(plain, previous, out, outSize, cipher, codec) != 1) {
    out[0] = '\0';
  }
}

// Length of the caller's plain text, or -1 when it is not terminated within
// its buffer.
int64_t plainLength(const char* plain) {
  size_t length = strnlen(plain, kWorkSize);
  return length < kWorkSize ? int64_t(length) : -1;
}

// True when a text of `existing` characters, a "," when it is not empty, and
// `added` more characters still fit a terminated buffer of kWorkSize bytes.
bool fitsAfterComma(uint64_t existing, uint64_t added) {
  uint64_t comma = existing > 0 && added > 0 ? 1 : 0;
  return existing + comma + added + 1 <= kWorkSize;
}

// Appends `length` bytes of `added` to `plain` of `existing` characters, after
// a "," when both are non-empty; requires fitsAfterComma. Returns the new
// length.
uint32_t appendAfterComma(char* plain, uint32_t existing, const char* added, uint32_t length) {
  uint32_t at = existing;
  if (existing > 0 && length > 0) plain[at++] = ',';
  std::memmove(plain + at, added, length);
  plain[at + length] = '\0';
  return at + length;
}

}  // namespace

int32_t qx_uf_encrypt_then_b64encode(const char* text, uint32_t length, char* out,
                                     uint32_t outSize, VKT_Cipher* cipher, VKT_Base64* codec,
                                     const char* prefix) {
  if (text == nullptr || out == nullptr || length == 0 || outSize == 0) {
    QXUF_LOG(QXUF_LOG_FATAL, "Invalid input length or NULL parameter");
    return QX_UF_ERR_PARAM;
  }
  uint32_t block = blockSize(cipher);
  if (block == 0) {
    QXUF_LOG(QXUF_LOG_ERROR, "Fail to calculate the header!");
    return QX_UF_ERR_COMPOSE;
  }
  uint64_t padded = roundUp(length, block);
  if (padded >= kWorkSize) {
    out[0] = '\0';
    return QX_UF_ERR_TOO_SMALL;
  }

  uint8_t work[kWorkSize];
  std::memcpy(work, text, length);
  std::memset(work + length, ' ', padded - length);
  uint32_t enciphered = 0;
  int32_t result = VKT_Cipher_crypt(cipher, work, uint32_t(padded), work, sizeof work,
                                    &enciphered, 1);
  if (result) {
    QXUF_LOG(QXUF_LOG_ERROR, "Fail to encrypt the raw extra header! ErrCode: %d", result);
    return QX_UF_ERR_COMPOSE;
  }

  if (codec == nullptr) {
    QXUF_LOG(QXUF_LOG_FATAL, "Fail to encode to base64 string, ErrCode=%d", -1);
    return QX_UF_XHDR_BASE64_FAILED;
  }
  // Checked before encoding so that the encoder never meets a short buffer.
  if (encodedLength(codec, enciphered) >= kWorkSize) {
    out[0] = '\0';
    return QX_UF_ERR_TOO_SMALL;
  }
  char encoded[kWorkSize];
  uint32_t encodedChars = sizeof encoded;
  result = base64Encode(codec, work, enciphered, encoded, &encodedChars);
  if (result || encodedChars >= kWorkSize) {
    QXUF_LOG(QXUF_LOG_FATAL, "Fail to encode to base64 string, ErrCode=%d", result ? result : -1);
    return QX_UF_XHDR_BASE64_FAILED;
  }
  encoded[encodedChars] = '\0';

  int32_t written = qxuf_snprintf(out, outSize, "%s%u/%s", prefix != nullptr ? prefix : "",
                                  encodedChars, encoded);
  if (written < 0 || uint32_t(written) >= outSize) {
    out[0] = '\0';
    return QX_UF_ERR_TOO_SMALL;
  }
  return 1;
}

int32_t qx_uf_calculateEncryptb64Length(uint32_t length, uint32_t outSize,
                                        const VKT_Cipher* cipher, const VKT_Base64* codec) {
  uint64_t encoded = 0;
  if (length > 0) {
    uint32_t block = blockSize(cipher);
    if (block == 0) {
      QXUF_LOG(QXUF_LOG_FATAL, "Invalid cipher, ErrCode=%d", QX_UF_ERR_COMPOSE);
      return QX_UF_ERR_COMPOSE;
    }
    if (codec == nullptr) {
      QXUF_LOG(QXUF_LOG_FATAL, "Fail to encode to base64 string, ErrCode=%d", -1);
      return QX_UF_XHDR_BASE64_FAILED;
    }
    encoded = encodedLength(codec, roundUp(length, block));
  }
  uint64_t digits = encoded > UINT32_MAX ? 20 : _countDigitsU32(uint32_t(encoded));
  return outSize < encoded + digits + kHeaderOverhead ? QX_UF_ERR_TOO_SMALL : 1;
}

int32_t _percentEncode(const char* data, uint32_t length, bool keyText, char* buffer,
                       uint32_t capacity, uint32_t* used) {
  static const char kDigits[] = "0123456789ABCDEF";
  uint32_t at = *used;
  for (uint32_t i = 0; i < length; ++i) {
    unsigned char byte = static_cast<unsigned char>(data[i]);
    bool keep = qxuf_isClass(byte, QXUF_CC_ALNUM) || (keyText && (byte == '-' || byte == '_'));
    uint32_t need = keep ? 1 : 3;
    if (uint64_t(at) + need + 1 > capacity) {
      buffer[*used] = '\0';
      return QX_UF_ERR_TOO_SMALL;
    }
    if (keep) {
      buffer[at++] = char(byte);
    } else {
      buffer[at++] = '%';
      buffer[at++] = kDigits[byte >> 4];
      buffer[at++] = kDigits[byte & 0x0F];
    }
  }
  buffer[at] = '\0';
  *used = at;
  return 1;
}

namespace {

// Percent-encodes key=value into `pair` of kWorkSize bytes. Returns 1 with
// `*pairLength`, or -11 (logged).
int32_t encodePair(const char* key, uint32_t keyLength, const char* value, uint32_t valueLength,
                   char* pair, uint32_t* pairLength) {
  uint32_t used = 0;
  pair[0] = '\0';
  int32_t result = _percentEncode(key, keyLength, true, pair, kWorkSize, &used);
  if (result != 1) {
    QXUF_LOG(QXUF_LOG_ERROR, "Fail to percent encode key, eErrCode=%d.", result);
    return result;
  }
  if (used + 2 > kWorkSize) return QX_UF_ERR_TOO_SMALL;  // "=" and the terminator
  pair[used++] = '=';
  pair[used] = '\0';
  result = _percentEncode(value, valueLength, false, pair, kWorkSize, &used);
  if (result != 1) {
    QXUF_LOG(QXUF_LOG_ERROR, "Fail to percent encode value, eErrCode=%d.", result);
    return result;
  }
  *pairLength = used;
  return 1;
}

}  // namespace

int32_t qx_uf_formatExtraHdrByKeyValue(char* plain, char* out, uint32_t outSize, const char* key,
                                       uint32_t keyLength, const char* value,
                                       uint32_t valueLength, VKT_Cipher* cipher,
                                       VKT_Base64* codec, bool encodeNow) {
  if (key == nullptr || key[0] == '\0' || keyLength == 0 || value == nullptr) {
    QXUF_LOG(QXUF_LOG_FATAL,
             "Invalid value for cszKey or cszValue, cszKey can't be NULL or empty string and "
             "cszValue can't be NULL");
    return QX_UF_ERR_PARAM;
  }
  int64_t existing = plain != nullptr ? plainLength(plain) : -1;
  if (existing < 0 || (encodeNow && (out == nullptr || outSize == 0))) {
    QXUF_LOG(QXUF_LOG_FATAL,
             "Invalid extra header buffers: plain=%p, out=%p (the plain text must be terminated "
             "within %u bytes)",
             static_cast<void*>(plain), static_cast<void*>(out), kWorkSize);
    return QX_UF_ERR_PARAM;
  }

  char pair[kWorkSize];
  uint32_t pairLength = 0;
  int32_t result = encodePair(key, keyLength, value, valueLength, pair, &pairLength);
  if (result != 1) return result;
  // The "," between the texts and the terminator count too: without them a
  // text of exactly the buffer's size would be written into it.
  if (!fitsAfterComma(uint64_t(existing), pairLength)) {
    QXUF_LOG(QXUF_LOG_ERROR, "No room for the extra header pair (%u bytes after %u bytes)",
             pairLength, uint32_t(existing));
    return QX_UF_ERR_TOO_SMALL;
  }

  uint32_t previous = uint32_t(existing);
  uint32_t length = appendAfterComma(plain, previous, pair, pairLength);
  // The size rule leaves the terminator out, so a buffer of outSize bytes
  // holds a header of at most outSize - 1 characters.
  result = encodeNow ? encodeHeader(plain, length, out, outSize, cipher, codec)
           : outSize == 0 ? QX_UF_ERR_TOO_SMALL
                          : qx_uf_calculateEncryptb64Length(length, outSize - 1, cipher, codec);
  if (result != 1) {
    QXUF_LOG(QXUF_LOG_ERROR, "Fail to encrypt and encode extra header, eErrCode=%d.", result);
    restoreHeader(plain, previous, encodeNow ? out : nullptr, outSize, cipher, codec);
    return result;
  }
  return 1;
}

int32_t qx_uf_formatExtraHdr(char* plain, char* out, uint32_t type, const char* key,
                             const char* value, VKT_Cipher* cipher, VKT_Base64* codec) {
  if (plain == nullptr || out == nullptr) {
    QXUF_LOG(QXUF_LOG_FATAL, "Invalid NULL extra header buffer");
    return QX_UF_ERR_PARAM;
  }
  if (type == QX_UF_XHDR_TYPE_CLEAN) {
    plain[0] = '\0';
    out[0] = '\0';
    QXUF_LOG(QXUF_LOG_INFO, "Clean the extra header");
    return 1;
  }
  if (type != QX_UF_XHDR_TYPE_APPEND_PAIR) {
    QXUF_LOG(QXUF_LOG_ERROR, "Invalid type of extra header: %d.", int32_t(type));
    return QX_UF_ERR_PARAM;
  }
  if (key == nullptr || key[0] == '\0' || value == nullptr || value[0] == '\0') {
    QXUF_LOG(QXUF_LOG_FATAL,
             "Invalid value for cszKey or cszValue, they can't be NULL or empty string");
    return QX_UF_ERR_PARAM;
  }
  // The host's texts are read no further than the buffer: a longer text cannot
  // fit and fails in the encoding.
  uint32_t keyLength = uint32_t(strnlen(key, kWorkSize));
  uint32_t valueLength = uint32_t(strnlen(value, kWorkSize));
  int32_t result = qx_uf_formatExtraHdrByKeyValue(plain, out, kWorkSize, key, keyLength, value,
                                                  valueLength, cipher, codec, true);
  if (result != 1) {
    QXUF_LOG(QXUF_LOG_ERROR, "Fail to format extra header by key and value, eErrCode=%d.",
             result);
  }
  return result;
}

int32_t qx_uf_formatExtraHdr(char* plain, char* out, const QX_HN_EXTRA_HEADER* record,
                             VKT_Cipher* cipher, VKT_Base64* codec) {
  if (record == nullptr) {
    QXUF_LOG(QXUF_LOG_FATAL, "Invalid NULL extra header record");
    return QX_UF_ERR_PARAM;
  }
  return qx_uf_formatExtraHdr(plain, out, record->u32Type, record->pszKey, record->pszValue,
                              cipher, codec);
}

int32_t qx_uf_formatExtraHdr(char* plain, char* out, const QX_FH_EXTRA_HEADER* record,
                             VKT_Cipher* cipher, VKT_Base64* codec) {
  if (record == nullptr) {
    QXUF_LOG(QXUF_LOG_FATAL, "Invalid NULL extra header record");
    return QX_UF_ERR_PARAM;
  }
  return qx_uf_formatExtraHdr(plain, out, record->u32Type, record->pszKey, record->pszValue,
                              cipher, codec);
}

int32_t qx_uf_concatExtraHdrs(char* plain, char* out, const char* pairs, uint32_t length,
                              VKT_Cipher* cipher, VKT_Base64* codec) {
  int64_t existing = plain != nullptr ? plainLength(plain) : -1;
  if (existing < 0 || pairs == nullptr || out == nullptr) {
    QXUF_LOG(QXUF_LOG_FATAL, "Invalid value for cszDest, cszSrc, or cszDestEnc. Cannot be NULL");
    return QX_UF_ERR_PARAM;
  }
  uint32_t pairsLength = uint32_t(strnlen(pairs, length));
  if (!fitsAfterComma(uint64_t(existing), pairsLength)) {
    QXUF_LOG(QXUF_LOG_ERROR, "No room for the extra header pairs (%u bytes after %u bytes)",
             pairsLength, uint32_t(existing));
    return QX_UF_ERR_TOO_SMALL;
  }
  uint32_t previous = uint32_t(existing);
  uint32_t total = appendAfterComma(plain, previous, pairs, pairsLength);
  int32_t result = encodeHeader(plain, total, out, kWorkSize, cipher, codec);
  if (result != 1) {
    QXUF_LOG(QXUF_LOG_ERROR, "Fail to encrypt and encode new extra header, eErrCode=%d.",
             result);
    restoreHeader(plain, previous, out, kWorkSize, cipher, codec);
    return result;
  }
  return 1;
}
