// The rating-context exports of the life cycle and the result reader:
// making, destroying and cleaning a context, and the result items.
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "qxuf.h"
#include "qxufeng/qxuf_container.h"
#include "qxufeng/qxuf_context_api.h"
#include "qxufeng/qxuf_ctx2.h"
#include "qxufeng/qxuf_rating_result.h"
#include "qxuflog/qxuf_log.h"
#include "qxuftls/qxuf_tls_context.h"
#include "qxufutils/qxuf_status.h"
#include "qxufutils/qxuf_string.h"

namespace {

// The result the items 0 to 303 describe: the context's own after a
// successful rating, else a substitute verdict.
struct ResultView {
  QX_UF_RATING_DATA_EX rating;
  QX_UF_RESULT_WORDS words;
};

// Statuses of a rating refused for its host, which counts as safe.
bool defaultSafeStatus(int32_t status) {
  return status == QX_UF_ERR_URL_PRIVATE_HOST || status == QX_UF_ERR_URL_EXCLUDED_HOST ||
         status == QX_UF_ERR_URL_SHORT_HOST || status == QX_UF_ERR_URL_REFUSED_HOST;
}

void viewResult(const QX_UF_CTX2* context, ResultView* view) {
  const int32_t status = context->i32LastStatus;
  if (status > 0) {
    _copyRatingData(&view->rating, &context->result);
    view->words = context->words;
    return;
  }
  const QX_UF_CONTAINER* container = context->pContainer;
  const QX_UF_CONTEXT_OPTIONS* options = container->pOptions;
  std::memset(&view->rating, 0, sizeof view->rating);
  if (defaultSafeStatus(status)) {
    QXUF_LOG(QXUF_LOG_INFO, "Default safe for error code %d", status);
    _setSafeResult(&view->rating, options, &view->words);
  } else {
    QXUF_LOG(QXUF_LOG_WARN, "No valid scan result could be retrieved: unknown score, err=%d", status);
    _setUnknownResult(&view->rating, options, &view->words);
  }
}

// One result item: its ID, the exact size it needs and its name in the size
// message; `fromResult` when it describes the result (or its substitute).
struct ItemSpec {
  uint32_t id;
  uint32_t size;
  const char* name;
  bool fromResult;
};

constexpr ItemSpec kItems[] = {
    {QX_UF_CTX2_RESULT_RATING_DATA_EX, sizeof(QX_UF_RATING_DATA_EX), "QX_UF_RATING_DATA_EX", true},
    {QX_UF_CTX2_RESULT_KPX_SCORE, 1, "KPX_SCORE", true},
    {QX_UF_CTX2_RESULT_KPX_FACTOR, QX_UF_FACTOR_COUNT, "KPX_FACTOR", true},
    {QX_UF_CTX2_RESULT_CATEGORY_NO, 4, "CATEGORY_NO", true},
    {QX_UF_CTX2_RESULT_CATEGORIES, QX_UF_MAX_CATEGORIES, "CATEGORIES", true},
    {QX_UF_CTX2_RESULT_RATING_RESULT_CODE, 4, "RATING_RESULT_CODE", true},
    {QX_UF_CTX2_RESULT_RATING_MATCH_CAS, 1, "RATING_MATCH_CAS", true},
    {QX_UF_CTX2_RESULT_RATING_MATCH_TTL32, 4, "RATING_MATCH_TTL32", true},
    {QX_UF_CTX2_RESULT_MISC_PROCESS_TIME, 8, "MISC_PROCESS_TIME", false},
    {QX_UF_CTX2_RESULT_SSL_VERIFICATION_STATUS, 4, "SSL_VERIFICATION_STATUS", false},
};

// Least buffer of the peer address item: the text and its terminator.
constexpr uint32_t kPeerAddressItemSize = QX_UF_PEER_ADDRESS_SIZE;

const ItemSpec* findItem(uint32_t id) {
  for (const ItemSpec& item : kItems) {
    if (item.id == id) return &item;
  }
  return nullptr;
}

// The peer-verification result of the context's TLS connection, 1 when none
// has been verified.
int32_t verificationStatus(QX_UF_CTX2* context) {
  const QX_UF_HTTP_HANDLE* connection = qx_uf_ctx2Connection(context);
  const QX_UF_SOCKET_HANDLE* socket = connection == nullptr ? nullptr : connection->hSocketHandle;
  if (socket == nullptr || socket->pTLSContext == nullptr) {
    QXUF_LOG(QXUF_LOG_DEBUG, "The verification has not happened");
    return QX_UF_OK;
  }
  return qx_uf_getTLSVerifyResult(socket->pTLSContext);
}

// Writes the item `id` into `out` (the host's buffer, of the item's size).
void writeItem(QX_UF_CTX2* context, const ItemSpec& item, void* out) {
  ResultView view{};
  if (item.fromResult) viewResult(context, &view);
  const QX_UF_RATING_DATA_EX& rating = view.rating;
  switch (item.id) {
    case QX_UF_CTX2_RESULT_RATING_DATA_EX: {
      // The copy's real-IP pointer leads to the copy's own text; the host's
      // buffer need not be aligned, so the record goes in by bytes.
      view.rating.pszRealIP = static_cast<char*>(out) + offsetof(QX_UF_RATING_DATA_EX, szRealIP);
      std::memcpy(out, &view.rating, sizeof view.rating);
      return;
    }
    case QX_UF_CTX2_RESULT_KPX_SCORE: std::memcpy(out, &rating.u8Score, 1); return;
    case QX_UF_CTX2_RESULT_KPX_FACTOR: std::memcpy(out, rating.ai8Factor, sizeof rating.ai8Factor); return;
    case QX_UF_CTX2_RESULT_CATEGORY_NO: std::memcpy(out, &rating.u32CategoryCount, 4); return;
    case QX_UF_CTX2_RESULT_CATEGORIES: std::memcpy(out, rating.au8Category, sizeof rating.au8Category); return;
    case QX_UF_CTX2_RESULT_RATING_RESULT_CODE: std::memcpy(out, &rating.u32ResultCode, 4); return;
    case QX_UF_CTX2_RESULT_RATING_MATCH_CAS: std::memcpy(out, &view.words.cascadeTtl.i8CascadeLevel, 1); return;
    case QX_UF_CTX2_RESULT_RATING_MATCH_TTL32: {
      const uint32_t ttl = view.words.cascadeTtl.u32TTL;
      std::memcpy(out, &ttl, 4);
      return;
    }
    case QX_UF_CTX2_RESULT_MISC_PROCESS_TIME: std::memcpy(out, &context->u64ElapsedMicroseconds, 8); return;
    case QX_UF_CTX2_RESULT_SSL_VERIFICATION_STATUS: {
      const int32_t status = verificationStatus(context);
      std::memcpy(out, &status, 4);
      return;
    }
    default: return;
  }
}

// Writes the peer address text of the context's connection (empty without
// one) into `out` of `size` bytes, at least kPeerAddressItemSize.
void writePeerAddress(QX_UF_CTX2* context, char* out, uint32_t size) {
  const QX_UF_HTTP_HANDLE* connection = qx_uf_ctx2Connection(context);
  qxuf_strlcpy(out, connection == nullptr ? "" : connection->szPeerAddress, size);
}

}  // namespace

QXUF_API int32_t QX_UF_initCtx2(QX_UF_CONTAINER* hCtner, QX_UF_CTX2** phCtx) {
  int32_t result = _checkContextAPI("QX_UF_initCtx2");
  if (result != QX_UF_OK) return result;
  if (hCtner == nullptr) {
    QXUF_LOG(QXUF_LOG_ERROR, "hCtner is NULL, please check");
    return QX_UF_ERR_PARAM;
  }
  result = _checkSignature("QX_UF_initCtx2", nullptr, hCtner, nullptr);
  if (result != QX_UF_OK) return result;
  if (phCtx == nullptr) {
    QXUF_LOG(QXUF_LOG_ERROR, "phCtx is NULL, please check");
    return QX_UF_ERR_PARAM;
  }
  return qx_uf_initCtx2(hCtner, 0, phCtx);
}

QXUF_API int32_t QX_UF_uninitCtx2(QX_UF_CTX2** phCtx) {
  int32_t result = _checkContextAPI("QX_UF_uninitCtx2");
  if (result != QX_UF_OK) return result;
  if (phCtx == nullptr) {
    QXUF_LOG(QXUF_LOG_ERROR, "phCtx is NULL, please check");
    return QX_UF_ERR_PARAM;
  }
  if (*phCtx == nullptr) {
    QXUF_LOG(QXUF_LOG_WARN, "*phCtx is NULL: Skip destroy");
    return QX_UF_OK;
  }
  result = _checkSignature("QX_UF_uninitCtx2", nullptr, nullptr, *phCtx);
  if (result != QX_UF_OK) return result;
  return qx_uf_uninitCtx2(phCtx);
}

QXUF_API int32_t QX_UF_cleanCtx2(QX_UF_CTX2* hCtx) {
  const int32_t result = qx_uf_checkCtx2("QX_UF_cleanCtx2", hCtx);
  if (result != QX_UF_OK) return result;
  qx_uf_cleanCtx2(hCtx);
  QXUF_LOG(QXUF_LOG_DEBUG, "Clean CTX2(%p) successfully", static_cast<void*>(hCtx));
  return QX_UF_OK;
}

QXUF_API int32_t QX_UF_getResult(QX_UF_CTX2* hCtx, uint32_t eResultType, void* pvParam, uint32_t ui32ParamSize) {
  const int32_t result = qx_uf_checkCtx2("QX_UF_getResult", hCtx);
  if (result != QX_UF_OK) return result;
  if (pvParam == nullptr) {
    QXUF_LOG(QXUF_LOG_ERROR, "pvParam is NULL, please check");
    return QX_UF_ERR_PARAM;
  }
  if (eResultType == QX_UF_CTX2_RESULT_PEER_IP_ADDRESS) {
    if (ui32ParamSize < kPeerAddressItemSize) {
      QXUF_LOG(QXUF_LOG_ERROR,
               "Incorrect size, pvParam is %u bytes but the buffer size for QX_UF_CTX2_RESULT_PEER_IP_ADDRESS should "
               "be not less than %u bytes",
               ui32ParamSize, kPeerAddressItemSize);
      return QX_UF_ERR_PARAM;
    }
    writePeerAddress(hCtx, static_cast<char*>(pvParam), ui32ParamSize);
    return hCtx->i32LastStatus;
  }
  const ItemSpec* item = findItem(eResultType);
  if (item == nullptr) {
    QXUF_LOG(QXUF_LOG_ERROR, "Invalid eResultType %d", static_cast<int>(eResultType));
    return QX_UF_ERR_PARAM;
  }
  if (ui32ParamSize != item->size) {
    QXUF_LOG(QXUF_LOG_ERROR, "Size mismatch, pvParam is %u bytes while %s should be %u bytes", ui32ParamSize,
             item->name, item->size);
    return QX_UF_ERR_PARAM;
  }
  writeItem(hCtx, *item, pvParam);
  return hCtx->i32LastStatus;
}
