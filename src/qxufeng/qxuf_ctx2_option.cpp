// The options of a rating context: each ID's setter and reader in one table.
// The slot options size their slot's buffer here and leave the storing to
// the slot functions of qxuf_ctx2_header.h.
#include "qxufeng/qxuf_ctx2_option.h"

#include <cstring>

#include "qxufeng/qxuf_ctx2_header.h"
#include "qxufeng/qxuf_option.h"
#include "qxufeng/qxuf_option_guid.h"
#include "qxuflog/qxuf_log.h"
#include "qxufutils/qxuf_rwlock.h"
#include "qxufutils/qxuf_status.h"
#include "qxufutils/qxuf_string.h"

namespace {

constexpr uint32_t kUserAgentMax = 260;
constexpr uint32_t kRefererMax = 2318;
constexpr uint32_t kRefererBuffer = 300;  // values up to this size share one buffer size
constexpr uint32_t kImageSha1Size = 40;
constexpr uint32_t kPrivateIpMax = 128;
constexpr uint32_t kWordSize = 4;

using Setter = int32_t (*)(QX_UF_CTX2* context, const void* data, uint32_t size);
using Getter = int32_t (*)(QX_UF_CTX2* context, void* buffer, uint32_t* size);

void copyAsIs(uint8_t* destination, const uint8_t* source, uint32_t length) {
  std::memcpy(destination, source, length);
}

// What one slot option stores and how.
struct SlotRule {
  int32_t slot;              // QX_UF_CTX2_XHEADER_*
  uint32_t maxLength;
  QX_UF_XHEADER_COPY copy;
  const char* what;          // for the failure line
};

const SlotRule kUserAgent = {QX_UF_CTX2_XHEADER_USER_AGENT, kUserAgentMax, copyAsIs, "user-agent"};
const SlotRule kReferer = {QX_UF_CTX2_XHEADER_REFERER, kRefererMax, copyAsIs, "referer"};
const SlotRule kImageSha1 = {QX_UF_CTX2_XHEADER_IMAGE_SHA1, kImageSha1Size, _copyToLower, "image-sha1"};
const SlotRule kPrivateIp = {QX_UF_CTX2_XHEADER_PRIVATE_IP, kPrivateIpMax, _copyToLower, "private IP"};

int32_t storeSlot(QX_UF_CTX2* context, const SlotRule& rule, const void* data, uint32_t size, uint32_t wanted) {
  const int32_t result = _setExtraHeaderToCTX2(context, rule.slot, data, size, rule.maxLength, wanted, rule.copy);
  if (result != QX_UF_OK) {
    QXUF_LOG(QXUF_LOG_ERROR, "Fail to set %s into CTX2 x-Header , input size=%u id=%d", rule.what, size,
             static_cast<int>(rule.slot));
  }
  return result;
}

// Options 1 and 2 record that the host set an empty value.
void markEmpty(QX_UF_CTX2_XHEADER* slot, const char* emptyLine) {
  slot->bEmpty = slot->u32Length == 0 ? 1 : 0;
  if (slot->bEmpty) QXUF_LOG(QXUF_LOG_DEBUG, "%s", emptyLine);
}

// Option 1: an empty value keeps whatever buffer the slot has.
int32_t setUserAgent(QX_UF_CTX2* context, const void* data, uint32_t size) {
  QX_UF_CTX2_XHEADER* slot = &context->aXHeaders[kUserAgent.slot];
  const int32_t result = storeSlot(context, kUserAgent, data, size, size == 0 ? slot->u32BufferSize : kUserAgentMax);
  if (result == QX_UF_OK) markEmpty(slot, "Set user-agent to empty.");
  return result;
}

// The referer's buffer: 300 bytes for values up to 300 (none for an empty
// value while the slot has none); a longer value keeps a buffer that holds
// it, or grows the old one by its size (the slot caps it at the maximum).
uint32_t refererBufferSize(uint32_t current, uint32_t size) {
  if (size == 0) return current == 0 ? 0 : kRefererBuffer;
  if (size <= kRefererBuffer) return kRefererBuffer;
  return current >= size ? current : current + size;
}

int32_t setReferer(QX_UF_CTX2* context, const void* data, uint32_t size) {
  QX_UF_CTX2_XHEADER* slot = &context->aXHeaders[kReferer.slot];
  const int32_t result = storeSlot(context, kReferer, data, size, refererBufferSize(slot->u32BufferSize, size));
  if (result == QX_UF_OK) markEmpty(slot, "Set referer to empty.");
  return result;
}

// Returns true when each of the `size` bytes is a hexadecimal digit or one
// of `others` (null: none).
bool allOf(const void* data, uint32_t size, const char* others) {
  const auto* bytes = static_cast<const unsigned char*>(data);
  for (uint32_t n = 0; n < size; ++n) {
    if (qxuf_isClass(bytes[n], QXUF_CC_XDIGIT)) continue;
    if (others == nullptr || bytes[n] == '\0' || std::strchr(others, bytes[n]) == nullptr) return false;
  }
  return true;
}

int32_t setImageSha1(QX_UF_CTX2* context, const void* data, uint32_t size) {
  if (size != kImageSha1Size && size != 0) {
    QXUF_LOG(QXUF_LOG_ERROR, "Invalid size(%u) of image sha1, it should be %d", size, static_cast<int>(kImageSha1Size));
    return QX_UF_ERR_OPTION_SIZE;
  }
  if (!allOf(data, size, nullptr)) {
    QXUF_LOG(QXUF_LOG_ERROR, "This image SHA1 string is invalid. Valid characters should be [a-fA-F0-9]");
    return QX_UF_ERR_PARAM;
  }
  return storeSlot(context, kImageSha1, data, size, kImageSha1Size);
}

int32_t setPrivateIp(QX_UF_CTX2* context, const void* data, uint32_t size) {
  if (!allOf(data, size, ":.,[]xX")) {
    QXUF_LOG(QXUF_LOG_ERROR,
             "This private IP string is invalid. Valid characters of the private IP string should be [a-fA-F0-9:.,[]xX]");
    return QX_UF_ERR_PARAM;
  }
  return storeSlot(context, kPrivateIp, data, size, kPrivateIpMax);
}

int32_t getSlot(QX_UF_CTX2* context, const SlotRule& rule, void* buffer, uint32_t* size) {
  return _getCTX2ExtraHeader(context, rule.slot, buffer, size);
}
int32_t getUserAgent(QX_UF_CTX2* context, void* buffer, uint32_t* size) {
  return getSlot(context, kUserAgent, buffer, size);
}
int32_t getReferer(QX_UF_CTX2* context, void* buffer, uint32_t* size) {
  return getSlot(context, kReferer, buffer, size);
}
int32_t getImageSha1(QX_UF_CTX2* context, void* buffer, uint32_t* size) {
  return getSlot(context, kImageSha1, buffer, size);
}
int32_t getPrivateIp(QX_UF_CTX2* context, void* buffer, uint32_t* size) {
  return getSlot(context, kPrivateIp, buffer, size);
}

bool ratingTypeSize(uint32_t size) {
  if (size == kWordSize) return true;
  QXUF_LOG(QXUF_LOG_ERROR, "Invalid size(%u) of rateing type, it should be %d", size, static_cast<int>(kWordSize));
  return false;
}

// Option 5: the container's checks of option 3, on the context's override.
int32_t setRatingType(QX_UF_CTX2* context, const void* data, uint32_t size) {
  if (!ratingTypeSize(size)) return QX_UF_ERR_OPTION_SIZE;
  uint32_t type = 0;
  std::memcpy(&type, data, sizeof type);
  if (!qx_uf_validRatingType(type)) {
    QXUF_LOG(QXUF_LOG_ERROR, "The input rating type(%d) is invalid!", static_cast<int>(type));
    return QX_UF_ERR_PARAM;
  }
  context->u32RatingTypeOverride = type;
  QXUF_LOG(QXUF_LOG_DEBUG, "Ctx2 Rating type has been changed to 0x%08X", type);
  return QX_UF_OK;
}

// Without an override, the container's option 3, read under the lock its
// changes hold.
int32_t getRatingType(QX_UF_CTX2* context, void* buffer, uint32_t* size) {
  if (!ratingTypeSize(*size)) return QX_UF_ERR_OPTION_SIZE;
  uint32_t type = context->u32RatingTypeOverride;
  if (type == 0) {
    QX_UF_CONTEXT_OPTIONS* options = context->pContainer->pOptions;
    if (!qx_uf_lockReadLock(options->containerOptionLock)) {
      QXUF_LOG(QXUF_LOG_ERROR, "Fail to read the rating type of QX_UF_CONTAINER(%p)",
               static_cast<void*>(context->pContainer));
      return QX_UF_ERR_LOCK;
    }
    type = options->u32RatingType;
    qx_uf_unlockReadLock(options->containerOptionLock);
  }
  std::memcpy(buffer, &type, sizeof type);
  return QX_UF_OK;
}

// Options 6 and 7 check and store as the container's GUID options; the text
// is taken into a cleared field first, so that the overwrite warning of the
// container's options stays out and a refused text keeps the old one.
int32_t setGuidField(char field[QX_UF_GUID_TEXT_SIZE], const void* data, uint32_t size, bool pguid) {
  char taken[QX_UF_GUID_TEXT_SIZE] = {};
  const int32_t result = qx_uf_setGuidOption(taken, data, size, pguid);
  if (result == QX_UF_OK) std::memcpy(field, taken, QX_UF_GUID_TEXT_SIZE);
  return result;
}

// A buffer too small learns the size it needs.
int32_t getGuidField(const char field[QX_UF_GUID_TEXT_SIZE], void* buffer, uint32_t* size) {
  const int32_t result = qx_uf_getGuidOption(field, buffer, size);
  if (result == QX_UF_ERR_OPTION_SIZE) *size = QX_UF_GUID_LENGTH;
  return result;
}

int32_t setGuid(QX_UF_CTX2* context, const void* data, uint32_t size) {
  return setGuidField(context->szJvqGuid, data, size, false);
}
int32_t setPGuid(QX_UF_CTX2* context, const void* data, uint32_t size) {
  return setGuidField(context->szJvqPGuid, data, size, true);
}
int32_t getGuid(QX_UF_CTX2* context, void* buffer, uint32_t* size) {
  return getGuidField(context->szJvqGuid, buffer, size);
}
int32_t getPGuid(QX_UF_CTX2* context, void* buffer, uint32_t* size) {
  return getGuidField(context->szJvqPGuid, buffer, size);
}

struct Entry {
  Setter set;
  Getter get;
};

// By ID, from QX_UF_CTX2_OPT_USER_AGENT (1) on.
const Entry kEntries[] = {
    {setUserAgent, getUserAgent}, {setReferer, getReferer}, {setImageSha1, getImageSha1},
    {setPrivateIp, getPrivateIp}, {setRatingType, getRatingType}, {setGuid, getGuid},
    {setPGuid, getPGuid},
};
static_assert(sizeof kEntries / sizeof kEntries[0] == QX_UF_CTX2_OPT_PGUID, "one entry per option ID");

const Entry* entryOf(int32_t id) {
  if (id < QX_UF_CTX2_OPT_USER_AGENT || id > QX_UF_CTX2_OPT_PGUID) return nullptr;
  return &kEntries[id - QX_UF_CTX2_OPT_USER_AGENT];
}

}  // namespace

int32_t qx_uf_setOptionCtx2(QX_UF_CTX2* context, int32_t id, const void* data, uint32_t size) {
  const Entry* entry = entryOf(id);
  return entry == nullptr ? QX_UF_ERR_OPTION_ID : entry->set(context, data, size);
}

int32_t qx_uf_getOptionCtx2(QX_UF_CTX2* context, int32_t id, void* buffer, uint32_t* size) {
  const Entry* entry = entryOf(id);
  return entry == nullptr ? QX_UF_ERR_OPTION_ID : entry->get(context, buffer, size);
}
