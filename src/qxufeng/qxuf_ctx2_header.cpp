// A rating context's header data: the x-header slots, the encrypted
// extra-header list and the step that enciphers and encodes an encrypted
// header's value.
#include "qxufeng/qxuf_ctx2_header.h"

#include <openssl/crypto.h>

#include <cstring>
#include <new>

#include "basalt_core/runtime/vkt_base64.h"
#include "basalt_core/runtime/vkt_cipher.h"
#include "crypto/sha1.h"
#include "qxuf_format_keys.h"
#include "qxufeng/qxuf_ctx2.h"
#include "qxufeng/qxuf_engine_options.h"
#include "qxuflog/qxuf_log.h"
#include "qxufutils/qxuf_status.h"
#include "qxufutils/qxuf_string.h"

// headerCipherArgument copies exactly kAesKeySize bytes out of this key; a key of another length
// would be cut short or read past its end, so the build stops instead.
static_assert(QXUF_FMTKEY_URL_CONTEXT_HEADER_AES_KEY_LEN == 16, "the context headers' AES-128 key");

namespace {

constexpr uint32_t kAesKeySize = 16;

// Guards the indexing of the slot array in both the set and the get. The id is signed, so a
// negative one is refused as well as one equal to or above QX_UF_CTX2_XHEADER_COUNT.
bool validSlotId(int32_t id) {
  if (id >= 0 && id < QX_UF_CTX2_XHEADER_COUNT) return true;
  QXUF_LOG(QXUF_LOG_ERROR, "QXUFE internal API error, Invalid ID %d of QX_UF_CTX2_XHEADER_ID", static_cast<int>(id));
  return false;
}

// Gives the slot a buffer of `size` bytes in place of its old one; the
// content is written afresh by the caller, so nothing is carried over. On
// failure the slot keeps its old buffer and content.
int32_t resizeSlot(QX_UF_CTX2_XHEADER* slot, uint32_t size) {
  // A zero size arrives here when the caller's maximum or wanted size is 0 while the slot still
  // has a buffer. It is refused, so a slot's buffer is given up only in qx_uf_freeCtx2Headers.
  if (size == 0) {
    QXUF_LOG(QXUF_LOG_ERROR, "QXUFE internal API error, should not try to realloc with size = 0");
    return QX_UF_ERR_PARAM;
  }
  auto* buffer = new (std::nothrow) uint8_t[size];
  if (buffer == nullptr) {
    QXUF_LOG(QXUF_LOG_ERROR, "Fail to allocate memory %d bytes to set x-header", static_cast<int>(size));
    return QX_UF_ERR_NO_MEMORY;
  }
  QXUF_LOG(QXUF_LOG_DEBUG, "realloc X-header buffer successfully. size from %u to %u", slot->u32BufferSize, size);
  // Freed only once the new buffer exists. A slot that never had a buffer holds null here, which
  // delete[] accepts.
  delete[] slot->pBuffer;
  slot->pBuffer = buffer;
  slot->u32BufferSize = size;
  // The new bytes are uninitialised, so the slot must read as empty until the caller has copied
  // its content in and set the length.
  slot->u32Length = 0;
  return QX_UF_OK;
}

// A copy of `length` bytes of `text` and a terminator, or null (logged with
// `what`).
char* copyText(const char* text, size_t length, const char* what) {
  // The caller owns the copy and must release it with delete[], as _removeEncExtraHeader does for
  // a node's value.
  auto* copy = new (std::nothrow) char[length + 1];
  if (copy == nullptr) {
    QXUF_LOG(QXUF_LOG_ERROR, "Failed to allocate %d bytes for %s", static_cast<int>(length + 1), what);
    return nullptr;
  }
  std::memcpy(copy, text, length);
  copy[length] = '\0';
  return copy;
}

// The key argument of the header cipher: the key, then the IV, the first 16
// bytes of the column key's SHA-1.
void headerCipherArgument(const char* columnKey, uint8_t argument[kAesKeySize + VKT_CIPHER_IV_SIZE]) {
  // SHA-1 gives 20 bytes, of which the last 4 go unused. The finished argument is 32 bytes: the
  // fixed key at 0 to 15 and the IV at 16 to 31. The IV depends on the column key alone, so equal
  // column keys give equal IVs.
  uint8_t digest[SHA1_DIGEST_SIZE];
  sha1_digest(columnKey, std::strlen(columnKey), digest);
  std::memcpy(argument, QXUF_FMTKEY_URL_CONTEXT_HEADER_AES_KEY, kAesKeySize);
  std::memcpy(argument + kAesKeySize, digest, VKT_CIPHER_IV_SIZE);
  OPENSSL_cleanse(digest, sizeof digest);
}

// Enciphers `length` bytes of `buffer` (of `capacity`, a multiple of 16) in
// place. Returns 1, -2 the module not made, or the cipher's code.
int32_t encipherInPlace(const char* columnKey, uint8_t* buffer, uint32_t length, uint32_t capacity) {
  uint8_t argument[kAesKeySize + VKT_CIPHER_IV_SIZE];
  headerCipherArgument(columnKey, argument);
  VKT_Cipher* cipher = nullptr;
  // A nonzero code from this step check skips making the module and takes the same failure path as
  // a module that could not be made.
  int32_t result = qx_uf_optionStepFault(QX_UF_STEP_HEADER_CIPHER);
  if (result == 0) result = VKT_Cipher_create(nullptr, VKT_CIPHER_AES128_CBC, argument, sizeof argument, &cipher);
  // Wiped before the result is looked at, so the key does not stay on the stack on either path.
  OPENSSL_cleanse(argument, sizeof argument);
  if (result != 0) {
    QXUF_LOG(QXUF_LOG_ERROR, "Create AES cihper module failed! ErrorCode: %d!", static_cast<int>(result));
    return QX_UF_BINFILE_ERR_OPEN;  // -2: here, the cipher module not made
  }
  uint32_t written = 0;
  // Source and destination are the same buffer, so the plain text is overwritten. The caller
  // encodes its whole padded length and gets no written count from here.
  result = VKT_Cipher_crypt(cipher, buffer, length, buffer, capacity, &written, 1);
  VKT_Cipher_destroy(&cipher);
  if (result != 0) {
    QXUF_LOG(QXUF_LOG_ERROR, "Fail to encrypt string, ErrCode=%d", static_cast<int>(result));
    return result;
  }
  return QX_UF_OK;
}

// An encrypted header's name and value are non-empty, and the name leaves
// its key within QX_UF_ENC_HEADER_TEXT_MAX characters.
bool validEncHeaderTexts(const char* name, const char* value) {
  if (name == nullptr || name[0] == '\0' || value == nullptr || value[0] == '\0') {
    QXUF_LOG(QXUF_LOG_ERROR, "Invalid value of cszName or cszEncValue, they cannot be NULL or empty string");
    return false;
  }
  const size_t nameLength = std::strlen(name);
  // The stored key is the prefix followed by the name, so the prefix's length is taken off the
  // limit first. A name of exactly the remaining length still passes.
  if (nameLength > QX_UF_ENC_HEADER_TEXT_MAX - QX_UF_ENC_HEADER_KEY_PREFIX_LENGTH) {
    QXUF_LOG(QXUF_LOG_ERROR, "The name of an encrypted extra header is %zu bytes, more than %u", nameLength,
             QX_UF_ENC_HEADER_TEXT_MAX - QX_UF_ENC_HEADER_KEY_PREFIX_LENGTH);
    return false;
  }
  return true;
}

}  // namespace

// Takes the same arguments as the copy step of qx_uf_setXHeaderSlot, so it can be passed there to
// store content in lower case. It writes exactly `length` bytes and no terminator.
void _copyToLower(uint8_t* destination, const uint8_t* source, uint32_t length) {
  for (uint32_t n = 0; n < length; ++n) destination[n] = qxuf_lowerAsciiByte(source[n]);
}

// Checks everything before it touches the slot, so a refused call leaves the old content in place.
// `content` must not point into the slot's own buffer, because a resize frees that buffer before
// the copy. The stored content has no terminator; u32Length alone marks its end.
int32_t qx_uf_setXHeaderSlot(QX_UF_CTX2_XHEADER slots[QX_UF_CTX2_XHEADER_COUNT], int32_t id, const void* content,
                             uint32_t length, uint32_t maxLength, uint32_t wantedSize, QX_UF_XHEADER_COPY copy) {
  if (!validSlotId(id)) return QX_UF_ERR_OPTION_ID;
  if (length > maxLength) {
    QXUF_LOG(QXUF_LOG_WARN, "The x-header content size(%u) is greater than the maximum size (%d)", length,
             static_cast<int>(maxLength));
    return QX_UF_ERR_TOO_SMALL;
  }
  if (length > 0 && content == nullptr) return QX_UF_ERR_PARAM;
  QX_UF_CTX2_XHEADER* slot = &slots[id];
  // The buffer gets the smaller of the two sizes. With a maximum of 2048 and a wanted size of 100,
  // a content of 150 bytes passes the check against the maximum but is refused below, since only
  // 100 bytes would be there.
  const uint32_t size = maxLength < wantedSize ? maxLength : wantedSize;
  // Checked whether or not the buffer changes: the content must fit the
  // buffer it is copied into.
  if (size < length) {
    QXUF_LOG(QXUF_LOG_ERROR, "QXUFE internal API error, the content length is %u, The buffer size(%u) must >=content length",
             length, size);
    return QX_UF_ERR_TOO_SMALL;
  }
  // An equal size reuses the buffer without allocating; any other size, smaller or larger,
  // replaces it.
  if (size != slot->u32BufferSize) {
    const int32_t result = resizeSlot(slot, size);
    if (result != QX_UF_OK) return result;
  }
  // Empty content is valid and may come with a null pointer. The slot keeps its buffer, and the
  // copy step is not called.
  if (length == 0) {
    slot->u32Length = 0;
    return QX_UF_OK;
  }
  copy(slot->pBuffer, static_cast<const uint8_t*>(content), length);
  slot->u32Length = length;
  // The content (a referer may carry credentials) is not logged, only its size.
  QXUF_LOG(QXUF_LOG_DEBUG, "Set X-header content successfully. QX_UF_CTX2_XHEADER_ID=%d content size=%u",
           static_cast<int>(id), length);
  return QX_UF_OK;
}

// `size` carries the destination's capacity in and the content's length out. When the content does
// not fit, nothing is copied and the needed length comes back: a 25-byte content asked for with a
// capacity of 10 gives QX_UF_ERR_TOO_SMALL and 25, so the caller can retry with enough room. No
// terminator is added.
int32_t qx_uf_getXHeaderSlot(const QX_UF_CTX2_XHEADER slots[QX_UF_CTX2_XHEADER_COUNT], int32_t id,
                             void* destination, uint32_t* size) {
  if (!validSlotId(id)) return QX_UF_ERR_OPTION_ID;
  const QX_UF_CTX2_XHEADER& slot = slots[id];
  if (slot.u32Length > *size) {
    QXUF_LOG(QXUF_LOG_WARN, "The x-header content size(%d) is greater than the destination buffer size(%u)",
             static_cast<int>(slot.u32Length), *size);
    *size = slot.u32Length;
    return QX_UF_ERR_TOO_SMALL;
  }
  // An empty slot may have no buffer at all, so the copy is skipped for it and the call succeeds
  // with a length of 0.
  if (slot.u32Length > 0) std::memcpy(destination, slot.pBuffer, slot.u32Length);
  *size = slot.u32Length;
  return QX_UF_OK;
}

// Both sides are lowered, so the prefix is recognised in any mix of ASCII letter case. A key that
// consists of the prefix alone counts as well. The key must not be null.
bool qx_uf_hasReservedPrefix(const char* key) {
  for (uint32_t n = 0; n < QX_UF_RESERVED_KEY_PREFIX_LENGTH; ++n) {
    // A key that ends early differs at its terminator.
    if (qxuf_lowerAsciiByte(static_cast<unsigned char>(key[n])) !=
        qxuf_lowerAsciiByte(static_cast<unsigned char>(QX_UF_RESERVED_KEY_PREFIX[n]))) {
      return false;
    }
  }
  return true;
}

// Turns the plain value into text in four steps: round its length up to whole cipher blocks, check
// that the Base64 text will fit, encipher a zero-filled copy in place, and encode that copy.
// `*length` is set only on success, and the caller's value is never changed.
int32_t qx_uf_encryptHeaderValue(const char* columnKey, const char* value,
                                 char encoded[QX_UF_ENC_HEADER_TEXT_MAX + 1], uint32_t* length) {
  const size_t valueLength = std::strlen(value);
  // Rounds up to whole 16-byte blocks: 20 characters give 32, while 16 stay 16, with no extra
  // block added for an exact multiple.
  const size_t padded = (valueLength + VKT_CIPHER_AES_BLOCK - 1) / VKT_CIPHER_AES_BLOCK * VKT_CIPHER_AES_BLOCK;
  // The Base64 length is known before anything is enciphered: a value whose
  // text would not fit is refused before its buffer is allocated.
  uint32_t needed = 0;
  // A padded length beyond 32 bits would be cut by the cast, so it is turned into a failure before
  // the call. Otherwise the call has no output buffer and serves only to fill in `needed`.
  int32_t result = padded > UINT32_MAX ? -1
                                       : VKT_Base64_code(g_qxufEngineOptions.pBase64, reinterpret_cast<const uint8_t*>(value),
                                                         static_cast<uint32_t>(padded), nullptr, 0, &needed, 1);
  if (result != 0) {
    QXUF_LOG(QXUF_LOG_ERROR, "Fail to calculate base64 size! fh_encEncode errorCode = %d", static_cast<int>(result));
    return QX_UF_XHDR_BASE64_FAILED;
  }
  if (needed > QX_UF_ENC_HEADER_TEXT_MAX) {
    QXUF_LOG(QXUF_LOG_ERROR, "Buffer is too small to do Base64. Buffer size=%d necessary size=%d",
             static_cast<int>(QX_UF_ENC_HEADER_TEXT_MAX), static_cast<int>(needed));
    return QX_UF_XHDR_BASE64_FAILED;
  }
  // The empty parentheses zero the buffer, so the bytes behind the value are defined padding: a
  // 20-character value is followed by 12 zero bytes.
  auto* buffer = new (std::nothrow) uint8_t[padded]();
  if (buffer == nullptr) {
    QXUF_LOG(QXUF_LOG_ERROR, "Failed to allocate %d bytes for encrypting extra header value", static_cast<int>(padded));
    return QX_UF_ERR_NO_MEMORY;
  }
  std::memcpy(buffer, value, valueLength);
  result = encipherInPlace(columnKey, buffer, static_cast<uint32_t>(valueLength), static_cast<uint32_t>(padded));
  if (result == QX_UF_OK) {
    uint32_t written = 0;
    // Encodes the padded length, not the value's, because CBC output comes in whole blocks;
    // cutting it at the value's length would lose part of the last block.
    const int32_t coded = VKT_Base64_code(g_qxufEngineOptions.pBase64, buffer, static_cast<uint32_t>(padded),
                                          reinterpret_cast<uint8_t*>(encoded), QX_UF_ENC_HEADER_TEXT_MAX + 1,
                                          &written, 1);
    // The encoder may use all QX_UF_ENC_HEADER_TEXT_MAX + 1 bytes. A text that fills them would
    // put the terminator one past the array, so it counts as a failure too.
    if (coded != 0 || written > QX_UF_ENC_HEADER_TEXT_MAX) {
      QXUF_LOG(QXUF_LOG_ERROR, "Fail to encode to base64 string, ErrCode=%d", static_cast<int>(coded));
      result = QX_UF_XHDR_BASE64_FAILED;
    } else {
      encoded[written] = '\0';
      *length = written;
    }
  }
  // The plain value is still in the buffer when enciphering failed.
  OPENSSL_cleanse(buffer, padded);
  delete[] buffer;
  return result;
}

// Builds an unlinked node that owns its key and its value. Each failure frees what was made before
// it, so the caller gets either a complete node or null.
QX_UF_CTX2_ENC_HEADER* _newEncExtraHeader(const char* name, const char* encodedValue) {
  // The braces zero the node, so pNext is null and the node can become the tail as it is.
  auto* node = new (std::nothrow) QX_UF_CTX2_ENC_HEADER{};
  if (node == nullptr) {
    QXUF_LOG(QXUF_LOG_ERROR, "Failed to allocate %d bytes for encrypted extra header info",
             static_cast<int>(sizeof(QX_UF_CTX2_ENC_HEADER)));
    return nullptr;
  }
  const size_t nameLength = std::strlen(name);
  node->pszKey = new (std::nothrow) char[QX_UF_ENC_HEADER_KEY_PREFIX_LENGTH + nameLength + 1];
  if (node->pszKey == nullptr) {
    QXUF_LOG(QXUF_LOG_ERROR, "Failed to allocate %d bytes for header key",
             static_cast<int>(QX_UF_ENC_HEADER_KEY_PREFIX_LENGTH + nameLength + 1));
    delete node;
    return nullptr;
  }
  char* upperName = node->pszKey + QX_UF_ENC_HEADER_KEY_PREFIX_LENGTH;
  std::memcpy(node->pszKey, QX_UF_ENC_HEADER_KEY_PREFIX, QX_UF_ENC_HEADER_KEY_PREFIX_LENGTH);
  // The extra byte brings the name's terminator along. Only the name is then put in upper case;
  // the prefix stays as defined.
  std::memcpy(upperName, name, nameLength + 1);
  qxuf_toUpperAsciiText(upperName, nameLength);
  QXUF_LOG(QXUF_LOG_DEBUG, "Change cszName (%s) to uppercase cszUpperName (%s)", name, upperName);
  QXUF_LOG(QXUF_LOG_DEBUG, "Encrypted extra header key (%s)", node->pszKey);
  node->pszValue = copyText(encodedValue, std::strlen(encodedValue), "encrypted buffer");
  if (node->pszValue == nullptr) {
    delete[] node->pszKey;
    delete node;
    return nullptr;
  }
  QXUF_LOG(QXUF_LOG_DEBUG, "Encrypted extra header value (%s)", node->pszValue);
  return node;
}

// Adds at the tail, so the list keeps the order of the calls. Names are not compared with those
// already there: the same name added twice gives two nodes. On failure the list and the count stay
// as they were.
int32_t qx_uf_appendEncHeader(QX_UF_CTX2_ENC_HEADER** head, int32_t* count, const char* name,
                              const char* encodedValue) {
  if (!validEncHeaderTexts(name, encodedValue)) return QX_UF_ERR_PARAM;
  // A full list is reported with the same code as a failed allocation; only the log tells the two
  // apart.
  if (*count >= QX_UF_CTX2_ENC_HEADER_MAX) {
    QXUF_LOG(QXUF_LOG_ERROR, "Exceed the limit of encrypted extra header number");
    return QX_UF_ERR_NO_MEMORY;
  }
  QX_UF_CTX2_ENC_HEADER* node = _newEncExtraHeader(name, encodedValue);
  if (node == nullptr) return QX_UF_ERR_NO_MEMORY;
  if (*head == nullptr) {
    QXUF_LOG(QXUF_LOG_DEBUG, "Add the new encrypted extraheader node to the head");
    *head = node;
  } else {
    QX_UF_CTX2_ENC_HEADER* tail = *head;
    while (tail->pNext != nullptr) {
      QXUF_LOG(QXUF_LOG_DEBUG, "Move from the encExtraHeader node (%p) to the next node (%p)",
               static_cast<void*>(tail), static_cast<void*>(tail->pNext));
      tail = tail->pNext;
    }
    QXUF_LOG(QXUF_LOG_DEBUG, "Append the new encrypted extraheader node to the tail");
    tail->pNext = node;
  }
  // Counted only after the node is linked, so the count matches the list's length.
  ++*count;
  return QX_UF_OK;
}

// Takes off the first node only and moves the head on before the node is freed, since the link is
// read from the node itself. The count is not adjusted here; qx_uf_freeEncHeaders sets it to 0
// once the list is empty.
void _removeEncExtraHeader(QX_UF_CTX2_ENC_HEADER** head) {
  QX_UF_CTX2_ENC_HEADER* node = *head;
  if (node == nullptr) return;
  QXUF_LOG(QXUF_LOG_DEBUG, "Remove the encExtraHeader node (%p).", static_cast<void*>(node));
  *head = node->pNext;
  delete[] node->pszKey;
  delete[] node->pszValue;
  delete node;
  QXUF_LOG(QXUF_LOG_DEBUG, "Move to the next encExtraHeader node (%p).", static_cast<void*>(*head));
}

// Leaves a null head and a zero count, so the list can be filled again, and calling it on an empty
// list does no harm.
void qx_uf_freeEncHeaders(QX_UF_CTX2_ENC_HEADER** head, int32_t* count) {
  while (*head != nullptr) _removeEncExtraHeader(head);
  *count = 0;
}

int32_t _setExtraHeaderToCTX2(QX_UF_CTX2* context, int32_t id, const void* content, uint32_t length,
                              uint32_t maxLength, uint32_t wantedSize, QX_UF_XHEADER_COPY copy) {
  return qx_uf_setXHeaderSlot(context->aXHeaders, id, content, length, maxLength, wantedSize, copy);
}

int32_t _getCTX2ExtraHeader(QX_UF_CTX2* context, int32_t id, void* destination, uint32_t* size) {
  return qx_uf_getXHeaderSlot(context->aXHeaders, id, destination, size);
}

// Expects a value that is already enciphered and encoded; it is stored as given. Plain values go
// through qx_uf_setEncryptedHeaderCtx2.
int32_t _setCTX2EncExtraHeader(QX_UF_CTX2* context, const char* name, const char* encodedValue) {
  return qx_uf_appendEncHeader(&context->pEncHeaders, &context->i32EncHeaderCount, name, encodedValue);
}

// The context holds one such record at a time, so a second pair replaces the first despite the
// type's name. A refused call keeps the record set before. Both pointers must be non-null, since
// they are used without a check.
int32_t qx_uf_setExtraHeaderCtx2(QX_UF_CTX2* context, const QX_UF_EXTRA_HEADER* record) {
  QXUF_LOG(QXUF_LOG_INFO, "Try to set Extra Header for CTX2(%p)", static_cast<void*>(context));
  // The record is packed: its fields are read whole.
  const uint32_t type = record->u32Type;
  const char* const key = record->pszKey;
  const char* const value = record->pszValue;
  switch (type) {
    case QX_UF_EXTRA_HEADER_SET_CLEAN:
      // Only the pointer is dropped; the record remains the host's to free. qx_uf_cleanCtx2 does
      // not do this, so the header stays in force across requests until this type is passed or
      // another pair is set.
      context->pExtraHeader = nullptr;
      QXUF_LOG(QXUF_LOG_DEBUG, "Clean up the Context Extra Header");
      return QX_UF_OK;
    case QX_UF_EXTRA_HEADER_SET_APPEND_PAIR:
      if (key == nullptr || key[0] == '\0' || value == nullptr || value[0] == '\0') {
        QXUF_LOG(QXUF_LOG_ERROR, "Invalid value of cszKey or cszValue, they cannot be NULL or empty string");
        return QX_UF_ERR_PARAM;
      }
      if (qx_uf_hasReservedPrefix(key)) {
        QXUF_LOG(QXUF_LOG_ERROR, "Key '%s' cannot begin with '%s' which is reserved by QXUFE/KPX!", key,
                 QX_UF_RESERVED_KEY_PREFIX);
        return QX_UF_ERR_PARAM;
      }
      // The record's address is stored, not its texts. The host must keep the record, its key and
      // its value alive and unchanged in place until it is replaced or cleared.
      context->pExtraHeader = record;
      // The value may be a credential: only its length is logged.
      QXUF_LOG(QXUF_LOG_DEBUG, "Context Extra Header is set to key=%s, value of %u bytes", key,
               static_cast<unsigned>(std::strlen(value)));
      return QX_UF_OK;
    case QX_UF_EXTRA_HEADER_GET_ENCRYPT_ALL:
      QXUF_LOG(QXUF_LOG_ERROR, "QX_UF_EXTRA_HEADER_GET_ENCRYPT_ALL is not supported in Context Extra Header");
      return QX_UF_ERR_PARAM;
    default:
      QXUF_LOG(QXUF_LOG_ERROR, "Invalid type of Extra Header: %d.", static_cast<int>(type));
      return QX_UF_ERR_PARAM;
  }
}

int32_t qx_uf_setEncryptedHeaderCtx2(QX_UF_CTX2* context, const char* columnKey, const char* name,
                                     const char* value) {
  // The list's limit and the texts are checked before anything is
  // enciphered; the append checks them again for its other callers.
  if (context->i32EncHeaderCount >= QX_UF_CTX2_ENC_HEADER_MAX) {
    QXUF_LOG(QXUF_LOG_ERROR, "Exceed the limit of encrypted extra header number");
    return QX_UF_ERR_NO_MEMORY;
  }
  if (!validEncHeaderTexts(name, value)) return QX_UF_ERR_PARAM;
  // A local buffer is enough, because the append copies the text into the new node.
  char encoded[QX_UF_ENC_HEADER_TEXT_MAX + 1];
  uint32_t length = 0;
  const int32_t result = qx_uf_encryptHeaderValue(columnKey, value, encoded, &length);
  if (result != QX_UF_OK) return result;
  return _setCTX2EncExtraHeader(context, name, encoded);
}

// Prepares for the next request: the slots read as empty but keep their buffers and sizes, so
// setting the same size again needs no allocation. The encrypted headers are freed outright.
void qx_uf_cleanCtx2Headers(QX_UF_CTX2* context) {
  for (QX_UF_CTX2_XHEADER& slot : context->aXHeaders) {
    slot.u32Length = 0;
    slot.bEmpty = 0;
  }
  qx_uf_freeEncHeaders(&context->pEncHeaders, &context->i32EncHeaderCount);
}

void qx_uf_freeCtx2Headers(QX_UF_CTX2* context) {
  for (QX_UF_CTX2_XHEADER& slot : context->aXHeaders) {
    delete[] slot.pBuffer;
    // Clears the pointer, size and length together, so a repeated call finds null buffers and
    // frees nothing twice.
    slot = {};
  }
  qx_uf_freeEncHeaders(&context->pEncHeaders, &context->i32EncHeaderCount);
}
