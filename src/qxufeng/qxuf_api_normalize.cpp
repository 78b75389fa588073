// QX_UF_normalizeURL: the URL normalizer for the host, under any init type,
// with the host's flags mapped onto the normalizer's options and its codes
// onto the engine's.
#include <cstdint>

#include "qxuf.h"
#include "qxufeng/qxuf_engine.h"
#include "qxufeng/qxuf_engine_options.h"
#include "qxuflog/qxuf_log.h"
#include "qxufurl/qxuf_url.h"
#include "qxufurl/qxuf_url_options.h"
#include "qxufurl/qxuf_url_record.h"
#include "qxufurl/qxuf_url_redact.h"
#include "qxufutils/qxuf_status.h"

namespace {

// Data types of the request.
constexpr int32_t kDataRawUrl = 0;
constexpr int32_t kDataKvelp = 1;
constexpr int32_t kDataUrlInfo = 2;

// Every flag the host may give; the bits are the normalizer's options,
// except that the host's "allow port 0" and "keep the fragment" bits are each
// other's.
constexpr uint32_t kValidFlags = 0x3FFFF;
constexpr uint32_t kHostKeepFragment = 0x1000;
constexpr uint32_t kHostAllowZeroPort = 0x10000;
static_assert(kHostKeepFragment == QXUF_URL_OPT_ALLOW_ZERO_PORT && kHostAllowZeroPort == QXUF_URL_OPT_KEEP_FRAGMENT,
              "the host's two bits are the normalizer's swapped");

uint32_t normalizerOptions(uint32_t flags) {
  // Unknown bits and the two swapped ones are dropped, then the swapped ones are put back under
  // the normalizer's values. Host flags 0x41001 first become 0x1, then 0x10001, since the host's
  // 0x1000 asks to keep the fragment. With both swapped bits given, both are set again and the
  // value does not change.
  uint32_t options = flags & kValidFlags & ~(kHostKeepFragment | kHostAllowZeroPort);
  if (flags & kHostKeepFragment) options |= QXUF_URL_OPT_KEEP_FRAGMENT;
  if (flags & kHostAllowZeroPort) options |= QXUF_URL_OPT_ALLOW_ZERO_PORT;
  return options;
}

// The engine's code for a normalizer failure.
int32_t engineCode(int32_t code) {
  // Takes only failures: the caller has handled 0, which is the normalizer's success. A code
  // without a case of its own reaches the host as QX_UF_ERR_URL_NOT_NORMALIZED, so a new
  // normalizer error needs a line here to be told apart.
  switch (code) {
    case QXUF_URL_ERR_LABEL_LENGTH: return QX_UF_ERR_URL_LABEL_LENGTH;
    case QXUF_URL_ERR_SHORT_HOST: return QX_UF_ERR_URL_SHORT_HOST;
    case QXUF_URL_ERR_PRIVATE_HOST: return QX_UF_ERR_URL_PRIVATE_HOST;
    case QXUF_URL_ERR_MALFORMED: return QX_UF_ERR_URL_MALFORMED;
    case QXUF_URL_ERR_ZERO_PORT_PATH: return QX_UF_ERR_URL_ZERO_PORT_PATH;
    case QXUF_URL_ERR_TOO_LONG: return QX_UF_ERR_TOO_SMALL;
    case QXUF_URL_ERR_INVALID: return QX_UF_ERR_PARAM;
    default: return QX_UF_ERR_URL_NOT_NORMALIZED;
  }
}

}  // namespace

QXUF_API int32_t QX_UF_normalizeURL(int32_t eReqDataType, const char* pcvReqData, uint64_t ui64ReqDataLen,
                                    uint32_t ui32Flags, NormalizedUrlParts* pNormalizedUrl) {
  // Demands the ready state, so an engine started by QX_UF_initEngEx that still waits for
  // QX_UF_allocEnv is refused here too.
  if (g_qxufEngineOptions.u8EngineState != QX_UF_ENGINE_READY) {
    QXUF_LOG(QXUF_LOG_FATAL, "Error! Engine has not been initialized!");
    return QX_UF_ERR_ENGINE_NOT_STARTED;
  }
  if (pcvReqData == nullptr || ui64ReqDataLen == 0) {
    QXUF_LOG(QXUF_LOG_ERROR, "ReqData is NULL or ReqDataLen is 0");
    return QX_UF_ERR_PARAM;
  }
  if (pNormalizedUrl == nullptr) {
    QXUF_LOG(QXUF_LOG_ERROR, "pNormalizedUrl is NULL, please check");
    return QX_UF_ERR_PARAM;
  }
  if (eReqDataType == kDataUrlInfo) {
    QXUF_LOG(QXUF_LOG_ERROR, "QX_UF_URL_DATA_URLINFO is not supported now.");
    return QX_UF_ERR_PARAM;
  }
  // Just a warning: the call goes on, and normalizerOptions masks the extra bits off.
  if (ui32Flags > kValidFlags) {
    QXUF_LOG(QXUF_LOG_WARN, "The input url normalization(%d) is invalid!", static_cast<int>(ui32Flags));
  }
  const uint32_t options = normalizerOptions(ui32Flags);
  // The work is done on a local record, so the host's record is written only after success and
  // keeps its content on every failure.
  NormalizedUrlParts parts;
  qxuf_clearUrlRecord(&parts);
  int32_t code = 0;
  switch (eReqDataType) {
    case kDataRawUrl: code = processRawUrl(pcvReqData, ui64ReqDataLen, options, &parts); break;
    case kDataKvelp: code = processKVELPUrl(pcvReqData, ui64ReqDataLen, options, &parts); break;
    default:
      QXUF_LOG(QXUF_LOG_ERROR, "Request Data type is unknown, please try to set other type.");
      return QX_UF_ERR_URL_NOT_NORMALIZED;
  }
  if (code != 0) {
    const QxufShownUrl shown(pcvReqData, ui64ReqDataLen);
    // The data comes with a length, so the text is printed by the length QxufShownUrl gives,
    // without relying on a terminator. The logged `code` is the normalizer's; the host gets the
    // mapped one.
    QXUF_LOG(QXUF_LOG_ERROR, "Fail to normalize URL: (%u) '%.*s', err=%d", static_cast<unsigned>(ui64ReqDataLen),
             shown.length(), shown.text(), code);
    return engineCode(code);
  }
  qxuf_copyUrlRecord(pNormalizedUrl, &parts);
  return QX_UF_OK;
}
