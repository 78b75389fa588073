// Click-time URLs of a rating context: packing a URL into a query URL of the
// click-time service with the container's settings (option 28) and an
// HMAC-SHA1 under its secret key, and unpacking such a URL; with the export's
// checks.
#include <cstdint>
#include <cstring>

#include "basalt_core/runtime/vkt_digest.h"
#include "qxuf.h"
#include "qxufeng/qxuf_ctx2.h"
#include "qxufeng/qxuf_options.h"
#include "qxuflog/qxuf_log.h"
#include "qxufurl/qxuf_click_time.h"
#include "qxufutils/qxuf_rwlock.h"
#include "qxufutils/qxuf_status.h"

namespace {

// The engine's code for a packer code, `tooLong` being the code of a URL too
// long for the direction.
int32_t engineCode(uint32_t code, int32_t tooLong) {
  // The packer reports one too-long code for both directions, so the caller supplies the engine
  // code: QXUF_CLICK_TOO_LONG becomes QX_UF_ERR_CLICK_URL_TOO_LONG from pack and
  // QX_UF_ERR_CLICK_PACKED_TOO_LONG from unpack. A packer code without a case here ends as
  // QX_UF_ERR_CLICK_PACK.
  switch (code) {
    case QXUF_CLICK_INVALID_ARGUMENT: return QX_UF_ERR_PARAM;
    case QXUF_CLICK_PRIVATE_HOST: return QX_UF_ERR_URL_PRIVATE_HOST;
    case QXUF_CLICK_SHORT_HOST: return QX_UF_ERR_URL_SHORT_HOST;
    case QXUF_CLICK_TOO_LONG: return tooLong;
    case QXUF_CLICK_BUFFER_TOO_SMALL: return QX_UF_ERR_TOO_SMALL;
    case QXUF_CLICK_MALFORMED: return QX_UF_ERR_CACHE_KEY;
    default: return QX_UF_ERR_CLICK_PACK;
  }
}

// Runs with the container option lock held for reading by qx_uf_packURLCtx2, since it uses the
// secret key and the URL settings in place. Every check comes before the digest is made, so the
// early returns have nothing to free.
int32_t pack(const QX_UF_CONTEXT_OPTIONS* options, const void* data, uint32_t dataSize, char* output,
             uint32_t* outputSize) {
  // The record's size tells its form: only the short size and the full structure pass, which also
  // keeps the copy below within info.
  if (dataSize != QX_UF_CLICK_TIME_URL_INFO_SHORT_SIZE && dataSize != sizeof(QX_UF_CLICK_TIME_URL_INFO)) {
    QXUF_LOG(QXUF_LOG_ERROR, "Incorrect data size - %d!", static_cast<int>(dataSize));
    return QX_UF_ERR_PARAM;
  }
  // A null secret key is taken to mean that the container has no click-time settings yet.
  if (options->pszClickSecretKey == nullptr) {
    QXUF_LOG(QXUF_LOG_ERROR, "Miss QX_UF_CLICK_TIME_URL_INFO!");
    return QX_UF_ERR_CLICK_NO_SETTINGS;
  }
  // Zeroed first, because a short record fills only the leading bytes; copying also spares the
  // caller's data any alignment demand.
  QX_UF_CLICK_TIME_URL_INFO info{};
  std::memcpy(&info, data, dataSize);
  if (info.pszUMID == nullptr) {
    QXUF_LOG(QXUF_LOG_ERROR, "UMID can't be NULL");
    return QX_UF_ERR_PARAM;
  }
  if (info.u32UMIDLen != QXUF_CLICK_UMID_LENGTH) {
    QXUF_LOG(QXUF_LOG_ERROR, "The length of UMID should be %d", static_cast<int>(QXUF_CLICK_UMID_LENGTH));
    return QX_UF_ERR_PARAM;
  }
  if (info.pszURL == nullptr) {
    QXUF_LOG(QXUF_LOG_ERROR, "URL can't be NULL");
    return QX_UF_ERR_PARAM;
  }
  if (info.u32URLLen == 0) {
    QXUF_LOG(QXUF_LOG_ERROR, "The length of URL can't be zero");
    return QX_UF_ERR_PARAM;
  }
  // Points into the option state without copying the key, one more reason the lock must outlast
  // this call.
  const VKT_DigestKey key{reinterpret_cast<const uint8_t*>(options->pszClickSecretKey),
                          options->u32ClickSecretKeyLength};
  VKT_Digest* mac = nullptr;
  const int32_t made = VKT_Digest_create(nullptr, VKT_DIGEST_HMAC_SHA1, &key, sizeof key, &mac);
  if (made != 0) {
    QXUF_LOG(QXUF_LOG_ERROR, "Failed to Init hash! hash error code (%d)", made);
    return QX_UF_ERR_INTERNAL;
  }
  // Passed by address below, so this local has to live until the packer returns. A short record
  // passes null instead, which keeps "no click time given" apart from a click time of 0.
  const int64_t clickTime = info.i64ClickTime;
  const ClickURLParamInternal request{info.pszURL, info.u32URLLen, info.pszUMID, info.u32UMIDLen,
                                      dataSize == sizeof(QX_UF_CLICK_TIME_URL_INFO) ? &clickTime : nullptr};
  const uint32_t code = qxuf_packClickTimeURL(&options->clickUrlInfo, &request, output, outputSize, mac);
  // Released before the code is looked at, so success and failure both free it.
  VKT_Digest_destroy(&mac);
  if (code != QXUF_CLICK_OK) {
    QXUF_LOG(QXUF_LOG_ERROR, "Failed to pack url! pack url error code(%d)", static_cast<int>(code));
    return engineCode(code, QX_UF_ERR_CLICK_URL_TOO_LONG);
  }
  QXUF_LOG(QXUF_LOG_DEBUG, "Pack URL successfully.");
  return QX_UF_OK;
}

// Takes neither context nor options: unpacking uses no container setting and no secret key.
int32_t unpack(const void* data, uint32_t dataSize, char* output, uint32_t* outputSize) {
  const uint32_t code = qxuf_unpackClickTimeURL(static_cast<const char*>(data), dataSize, output, outputSize, 1);
  if (code == QXUF_CLICK_OK) {
    QXUF_LOG(QXUF_LOG_DEBUG, "Unpack URL successfully.");
    return QX_UF_OK;
  }
  // A URL that was never packed is no error: the caller gets 1, as for an unpacked one, and only
  // the debug log tells them apart.
  if (code == QXUF_CLICK_NOT_PACKED) {
    QXUF_LOG(QXUF_LOG_DEBUG, "It's not a packed URL.");
    return QX_UF_OK;
  }
  QXUF_LOG(QXUF_LOG_ERROR, "Failed to unpack url! unpack url error code(%d)", static_cast<int>(code));
  return engineCode(code, QX_UF_ERR_CLICK_PACKED_TOO_LONG);
}

}  // namespace

int32_t qx_uf_packURLCtx2(QX_UF_CTX2* context, uint32_t packType, const void* data, uint32_t dataSize, char* output,
                          uint32_t* outputSize) {
  // Leaves before the lock is taken; each other type goes on to pack, where the record's size, not
  // the type, decides whether a click time is sent.
  if (packType == QX_UF_CTX2_UNPACK_CLICK_TIME_URL) return unpack(data, dataSize, output, outputSize);
  // Option 28 changes the click-time settings under the container option
  // lock: they are read under it.
  QX_UF_CONTEXT_OPTIONS* options = context->pContainer->pOptions;
  if (!qx_uf_lockReadLock(options->containerOptionLock)) {
    QXUF_LOG(QXUF_LOG_ERROR, "Fail to read the click-time settings of QX_UF_CONTAINER(%p)",
             static_cast<void*>(context->pContainer));
    return QX_UF_ERR_LOCK;
  }
  const int32_t result = pack(options, data, dataSize, output, outputSize);
  // A failed unlock replaces pack's result, even when the URL was packed successfully.
  if (!qx_uf_unlockReadLock(options->containerOptionLock)) return QX_UF_ERR_UNLOCK;
  return result;
}

QXUF_API int32_t QX_UF_packURLCtx2(QX_UF_CTX2* hCtx, uint32_t ePackType, const void* pcvData, uint32_t ui32DataSize,
                                   char* pvOut, uint32_t* pui32OutSize) {
  int32_t result = _checkContextAPI("QX_UF_packURLCtx2");
  if (result != QX_UF_OK) return result;
  if (hCtx == nullptr) {
    QXUF_LOG(QXUF_LOG_ERROR, "hCtx is NULL, please check");
    return QX_UF_ERR_PARAM;
  }
  if (pcvData == nullptr) {
    QXUF_LOG(QXUF_LOG_ERROR, "pcvData is NULL, please check");
    return QX_UF_ERR_PARAM;
  }
  result = _checkSignature("QX_UF_packURLCtx2", nullptr, nullptr, hCtx);
  if (result != QX_UF_OK) return result;
  // The worker packs for whatever is not the unpack type, so unknown types must be refused here.
  if (ePackType != QX_UF_CTX2_PACK_CLICK_TIME_URL && ePackType != QX_UF_CTX2_UNPACK_CLICK_TIME_URL &&
      ePackType != QX_UF_CTX2_PACK_CLICK_TIME_URL_2) {
    QXUF_LOG(QXUF_LOG_ERROR, "Invalid pack type %d", static_cast<int>(ePackType));
    return QX_UF_ERR_PARAM;
  }
  result = qx_uf_packURLCtx2(hCtx, ePackType, pcvData, ui32DataSize, pvOut, pui32OutSize);
  if (result != QX_UF_OK) {
    QXUF_LOG(QXUF_LOG_ERROR, "Fail to packURL(%d) of QX_UF_CTX2(%p), err=%d", static_cast<int>(ePackType),
             static_cast<void*>(hCtx), result);
  }
  return result;
}
