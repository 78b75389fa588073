// The file and path helpers of the Marzel import over the platform layer,
// and the UTF-8 forms of their paths.
#include "marzelutils/qxuf_marzel_ptn_path.h"

#include <cerrno>
#include <cstring>

#include "basalt_core/runtime/vkt_text.h"
#include "marzeldb/qxuf_marzel_handle.h"
#include "platform/plat_fs.h"
#include "platform/plat_path.h"
#include "marzelutils/qxuf_marzel_ptn.h"
#include "qxuflog/qxuf_log.h"
#include "qxufutils/qxuf_string.h"

MarzelNarrowPath::MarzelNarrowPath(const QX_WCHAR* wide) {
  text[0] = '\0';
  if (wide == nullptr) {
    error = EINVAL;
    return;
  }
  uint64_t units = VKT_wideLength(wide), bytes = 0;
  if (!VKT_UTF16ToUTF8(wide, units, nullptr, 0, &bytes)) {
    error = EILSEQ;
  } else if (bytes > PLAT_PATH_MAX_BYTES) {
    error = ENAMETOOLONG;
  } else {
    error = VKT_UTF16ToUTF8(wide, units, text, sizeof text, nullptr) ? 0 : ENAMETOOLONG;
  }
}

MarzelLogPath::MarzelLogPath(const QX_WCHAR* wide) {
  if (wide == nullptr) {
    qxuf_strlcpy(text, "(null)", sizeof text);
    return;
  }
  // The converter writes whole characters while they fit and stops at a unit
  // it refuses; the zeros behind them terminate the part written.
  std::memset(text, 0, sizeof text);
  VKT_UTF16ToUTF8(wide, VKT_wideLength(wide), text, sizeof text - 1, nullptr);
}

int32_t _resolveFullPath(const QX_WCHAR* cpszFileName, QX_WCHAR* pszBuffer) {
  if (cpszFileName == nullptr) return qx_uf_marzelNullParameter("cpszFileName", __func__);
  if (pszBuffer == nullptr) return qx_uf_marzelNullParameter("pszBuffer", __func__);
  MarzelNarrowPath path(cpszFileName);
  char full[PLAT_PATH_MAX_BYTES + 1];
  int error = path.error;
  if (!path.valid() || !plat_lexicalFullPath(path.text, full, sizeof full, &error)) {
    QXUF_LOG(QXUF_LOG_ERROR, "Resolve path '%s' failed! SysErrCode: %d", MarzelLogPath(cpszFileName).text, error);
    return QX_UF_ERR_MARZEL_PATH;
  }
  if (!plat_pathExists(full, nullptr)) {
    QXUF_LOG(QXUF_LOG_ERROR, "Resolve path '%s' failed! (file not exist)", full);
    return QX_UF_ERR_MARZEL_PATH;
  }
  // At most one unit per byte: a result of up to 4095 bytes always fits.
  VKT_UTF8ToUTF16(full, std::strlen(full), pszBuffer, QX_UF_MARZEL_PATH_CHARS * sizeof(QX_WCHAR), nullptr);
  return QX_UF_MARZEL_OK;
}

int32_t _concatPath(QX_WCHAR* pszMerged, const QX_WCHAR* cpszHead, const QX_WCHAR* cpszTail) {
  if (pszMerged == nullptr) return qx_uf_marzelNullParameter("pszMerged", __func__);
  if (cpszHead == nullptr) return qx_uf_marzelNullParameter("cpszHead", __func__);
  if (cpszTail == nullptr) return qx_uf_marzelNullParameter("cpszTail", __func__);
  uint64_t headUnits = VKT_wideLength(cpszHead), tailUnits = VKT_wideLength(cpszTail);
  uint64_t separator = headUnits > 0 && cpszHead[headUnits - 1] != u'/' ? 1 : 0;
  uint64_t headBytes = 0, tailBytes = 0;
  bool valid = VKT_UTF16ToUTF8(cpszHead, headUnits, nullptr, 0, &headBytes) &&
               VKT_UTF16ToUTF8(cpszTail, tailUnits, nullptr, 0, &tailBytes);
  // The joined path must be one the system can open.
  if (!valid || headBytes + separator + tailBytes > PLAT_PATH_MAX_BYTES) {
    QXUF_LOG(QXUF_LOG_ERROR, "Fail to combine file path. (folder:'%s', file:'%s', error:%d)",
             MarzelLogPath(cpszHead).text, MarzelLogPath(cpszTail).text, valid ? ENAMETOOLONG : EILSEQ);
    return QX_UF_ERR_MARZEL_PATH;
  }
  std::memmove(pszMerged, cpszHead, headUnits * sizeof(QX_WCHAR));
  if (separator) pszMerged[headUnits] = u'/';
  std::memmove(pszMerged + headUnits + separator, cpszTail, tailUnits * sizeof(QX_WCHAR));
  pszMerged[headUnits + separator + tailUnits] = 0;
  return QX_UF_MARZEL_OK;
}

int32_t _moveFile(const QX_WCHAR* cpszSrc, const QX_WCHAR* cpszDest) {
  if (cpszSrc == nullptr) return qx_uf_marzelNullParameter("cpszSrc", __func__);
  if (cpszDest == nullptr) return qx_uf_marzelNullParameter("cpszDest", __func__);
  MarzelNarrowPath source(cpszSrc), destination(cpszDest);
  int error = source.valid() ? destination.error : source.error;
  bool moved = error == 0 && plat_fsRename(source.text, destination.text);
  if (error == 0 && !moved) error = errno;
  // A rename that will not replace what is there gets one more try after
  // the destination is removed (a folder is never removed here).
  if (!moved && (error == EEXIST || error == ENOTEMPTY) && plat_pathDeleteFile(destination.text, nullptr)) {
    moved = plat_fsRename(source.text, destination.text);
    if (!moved) error = errno;
  }
  if (!moved) {
    QXUF_LOG(QXUF_LOG_ERROR, "Fail to move file (from:%s to:%s) (err:%ld)", MarzelLogPath(cpszSrc).text,
             MarzelLogPath(cpszDest).text, long(error));
    return QX_UF_ERR_MARZEL_FILE;
  }
  return QX_UF_MARZEL_OK;
}

int32_t _deleteFile(const QX_WCHAR* cpszPath) {
  if (cpszPath == nullptr) return qx_uf_marzelNullParameter("cpszPath", __func__);
  MarzelNarrowPath path(cpszPath);
  int error = path.error;
  if (!path.valid() || !plat_pathDeleteFile(path.text, &error)) {
    QXUF_LOG(QXUF_LOG_ERROR, "Fail to delete file (%s) (err:%ld)", MarzelLogPath(cpszPath).text, long(error));
    return QX_UF_ERR_MARZEL_FILE;
  }
  return QX_UF_MARZEL_OK;
}
