// The file and path helpers of the Marzel import over the platform layer.
#include <cerrno>
#include <cstring>

#include "basalt_core/runtime/vkt_text.h"
#include "marzeldb/qxuf_marzel_handle.h"
#include "marzelutils/qxuf_marzel_ptn.h"
#include "platform/plat_fs.h"
#include "platform/plat_path.h"
#include "qxuflog/qxuf_log.h"
#include "qxufutils/qxuf_string.h"
#include "qxufutils/qxuf_wide_path.h"

// Resolves, joins, moves and deletes files named by wide paths, passing them to the platform layer
// as UTF-8. The helpers share no state: each refuses null arguments first, then logs a failure and
// returns a path error (resolving, joining) or an I/O error (moving, deleting). Resolving writes
// its result only after the full path is known to exist, so a failure leaves the caller's buffer
// as it was; that buffer must hold QX_UF_MARZEL_PATH_CHARS units.
int32_t _resolveFullPath(const QX_WCHAR* cpszFileName, QX_WCHAR* pszBuffer) {
  if (cpszFileName == nullptr) return qx_uf_marzelNullParameter("cpszFileName", __func__);
  if (pszBuffer == nullptr) return qx_uf_marzelNullParameter("pszBuffer", __func__);
  QxufNarrowPath path(cpszFileName);
  char full[PLAT_PATH_MAX_BYTES + 1];
  int error = path.error;
  if (!path.valid() || !plat_lexicalFullPath(path.text, full, sizeof full, &error)) {
    QXUF_LOG(QXUF_LOG_ERROR, "Resolve path '%s' failed! SysErrCode: %d", QxufLogPath(cpszFileName).text, error);
    return QX_UF_ERR_PATH_RESOLVE;
  }
  if (!plat_pathExists(full, nullptr)) {
    QXUF_LOG(QXUF_LOG_ERROR, "Resolve path '%s' failed! (file not exist)", full);
    return QX_UF_ERR_PATH_RESOLVE;
  }
  // At most one unit per byte: a result of up to 4095 bytes always fits.
  VKT_UTF8ToUTF16(full, std::strlen(full), pszBuffer, QX_UF_MARZEL_PATH_CHARS * sizeof(QX_WCHAR), nullptr);
  return QX_UF_OK;
}

// Measures and checks everything before the first write, so a refused join leaves `pszMerged`
// unchanged. No buffer size is passed: the caller provides room for PLAT_PATH_MAX_BYTES units and
// the terminator. `pszMerged` may be `cpszHead` itself, to append in place, but the tail must not
// lie where the head and separator are written.
int32_t _concatPath(QX_WCHAR* pszMerged, const QX_WCHAR* cpszHead, const QX_WCHAR* cpszTail) {
  if (pszMerged == nullptr) return qx_uf_marzelNullParameter("pszMerged", __func__);
  if (cpszHead == nullptr) return qx_uf_marzelNullParameter("cpszHead", __func__);
  if (cpszTail == nullptr) return qx_uf_marzelNullParameter("cpszTail", __func__);
  uint64_t headUnits = VKT_wideLength(cpszHead), tailUnits = VKT_wideLength(cpszTail);
  // "/a" and "b" give "/a/b", "/a/" and "b" the same without an added '/', and an empty head
  // leaves the tail alone. The length test keeps an empty head from being read before its start.
  uint64_t separator = headUnits > 0 && cpszHead[headUnits - 1] != u'/' ? 1 : 0;
  uint64_t headBytes = 0, tailBytes = 0;
  // With no output buffer these calls only validate the text and count its bytes. The limit is in
  // bytes, not units: "é" is one unit but two bytes.
  bool valid = VKT_UTF16ToUTF8(cpszHead, headUnits, nullptr, 0, &headBytes) &&
               VKT_UTF16ToUTF8(cpszTail, tailUnits, nullptr, 0, &tailBytes);
  // The joined path must be one the system can open.
  if (!valid || headBytes + separator + tailBytes > PLAT_PATH_MAX_BYTES) {
    QXUF_LOG(QXUF_LOG_ERROR, "Fail to combine file path. (folder:'%s', file:'%s', error:%d)",
             QxufLogPath(cpszHead).text, QxufLogPath(cpszTail).text, valid ? ENAMETOOLONG : EILSEQ);
    return QX_UF_ERR_PATH_RESOLVE;
  }
  std::memmove(pszMerged, cpszHead, headUnits * sizeof(QX_WCHAR));
  if (separator) pszMerged[headUnits] = u'/';
  std::memmove(pszMerged + headUnits + separator, cpszTail, tailUnits * sizeof(QX_WCHAR));
  pszMerged[headUnits + separator + tailUnits] = 0;
  return QX_UF_OK;
}

int32_t _moveFile(const QX_WCHAR* cpszSrc, const QX_WCHAR* cpszDest) {
  if (cpszSrc == nullptr) return qx_uf_marzelNullParameter("cpszSrc", __func__);
  if (cpszDest == nullptr) return qx_uf_marzelNullParameter("cpszDest", __func__);
  QxufNarrowPath source(cpszSrc), destination(cpszDest);
  int error = source.valid() ? destination.error : source.error;
  bool moved = error == 0 && plat_fsRename(source.text, destination.text);
  // errno is taken at once, before another call can change it.
  if (error == 0 && !moved) error = errno;
  // A rename that will not replace what is there gets one more try after
  // the destination is removed (a folder is never removed here).
  if (!moved && (error == EEXIST || error == ENOTEMPTY) && plat_pathDeleteFile(destination.text, nullptr)) {
    // If removing the destination failed, this retry is skipped and the log shows the first
    // rename's error.
    moved = plat_fsRename(source.text, destination.text);
    if (!moved) error = errno;
  }
  if (!moved) {
    QXUF_LOG(QXUF_LOG_ERROR, "Fail to move file (from:%s to:%s) (err:%ld)", QxufLogPath(cpszSrc).text,
             QxufLogPath(cpszDest).text, long(error));
    return QX_UF_ERR_IO;
  }
  return QX_UF_OK;
}

int32_t _deleteFile(const QX_WCHAR* cpszPath) {
  if (cpszPath == nullptr) return qx_uf_marzelNullParameter("cpszPath", __func__);
  QxufNarrowPath path(cpszPath);
  int error = path.error;
  // A path that did not convert is never passed on; its conversion error is logged instead.
  if (!path.valid() || !plat_pathDeleteFile(path.text, &error)) {
    QXUF_LOG(QXUF_LOG_ERROR, "Fail to delete file (%s) (err:%ld)", QxufLogPath(cpszPath).text, long(error));
    return QX_UF_ERR_IO;
  }
  return QX_UF_OK;
}
