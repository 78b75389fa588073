// The one-byte meta files of a Marzel work folder.
#include <cerrno>

#include "marzelutils/qxuf_marzel_ptn.h"
#include "marzelutils/qxuf_marzel_ptn_import.h"
#include "platform/plat_fs.h"
#include "platform/plat_replace.h"
#include "platform/plat_smallfile.h"
#include "qxuflog/qxuf_log.h"
#include "qxufutils/qxuf_wide_path.h"

// Keeps the index of the current store as one raw byte in a meta file, and renames such a file
// into place. Reading and writing share one bound on the index, and reading repairs what it can't
// use: it answers 0 and calls the setter to write that down, so a read may create or replace the
// file. The wide path is converted to UTF-8 before any file call, and conversion errors leave by
// the same route as system errors.
const QX_WCHAR* const QX_UF_MARZEL_STORE_NAMES[2] = {u"marzel", u"tessary"};
const QX_WCHAR QX_UF_MARZEL_META_NAME[] = u"meta";
const QX_WCHAR QX_UF_MARZEL_META_TEMP_NAME[] = u"meta_t";

namespace {

// Bounds the index on writing and on reading; equals the length of QX_UF_MARZEL_STORE_NAMES and
// has to change with it.
constexpr uint64_t kStoreCount = 2;

int32_t cannotOpen(const QX_WCHAR* path, int error) {
  QXUF_LOG(QXUF_LOG_ERROR, "Cannot open file. (path:%s, error:%d)", QxufLogPath(path).text, error);
  return QX_UF_ERR_IO;
}

// Writes the one byte into the new file `fd` and syncs it. Returns true, or
// false with errno set.
bool writeIndex(int fd, uint8_t index) {
  // A write of any other length counts as failed, and the sync runs only once the byte is written.
  return plat_fsWrite(fd, &index, 1) == 1 && plat_fsSync(fd);
}

}  // namespace

int32_t _setCurrDBIndex(const QX_WCHAR* cpszMetaFilePath, uint64_t index) {
  if (cpszMetaFilePath == nullptr) return qx_uf_marzelNullParameter("cpszMetaFilePath", __func__);
  if (index >= kStoreCount) {
    QXUF_LOG(QXUF_LOG_FATAL, "Invalid DB index %llu", static_cast<unsigned long long>(index));
    return QX_UF_ERR_PARAM;
  }
  QxufNarrowPath path(cpszMetaFilePath);
  int error = path.error;
  // When the path did not convert, no file is touched: `error` already holds the cause and -1
  // leads to the same return.
  int fd = path.valid() ? plat_fileCreateFresh(path.text, &error) : -1;
  if (fd < 0) return cannotOpen(cpszMetaFilePath, error);
  bool written = writeIndex(fd, static_cast<uint8_t>(index));
  plat_fsClose(fd);
  if (!written) {
    // A file without its byte would read as index 0 whatever was meant.
    plat_fsRemove(path.text);
    QXUF_LOG(QXUF_LOG_ERROR, "Cannot write file. (path:%s)", QxufLogPath(cpszMetaFilePath).text);
    return QX_UF_ERR_IO;
  }
  return QX_UF_OK;
}

int32_t _getCurrDBIndex(const QX_WCHAR* cpszMetaFilePath, uint64_t* puiDBNameIndex) {
  if (cpszMetaFilePath == nullptr) return qx_uf_marzelNullParameter("cpszMetaFilePath", __func__);
  if (puiDBNameIndex == nullptr) return qx_uf_marzelNullParameter("puiDBNameIndex", __func__);
  QxufNarrowPath path(cpszMetaFilePath);
  int error = path.error;
  uint8_t byte = 0;
  size_t length = 0;
  bool read = path.valid() && plat_fileReadHead(path.text, &byte, 1, &length, &error);
  // Only a missing file goes on to the default. Any other error, a failed conversion included,
  // returns here with the output unset and nothing written.
  if (!read && error != ENOENT) return cannotOpen(cpszMetaFilePath, error);
  // The length tells an empty file from one that holds byte 0. The byte is binary: a file with the
  // digit '1' reads as 49, is out of range and gives index 0.
  if (read && length == 1 && byte < kStoreCount) {
    *puiDBNameIndex = byte;
    return QX_UF_OK;
  }
  // Missing, empty or not an index: the first store, written down.
  if (read) {
    QXUF_LOG(QXUF_LOG_WARN, "Invalid DB index in meta file, use index 0. (path:%s)",
             QxufLogPath(cpszMetaFilePath).text);
  }
  *puiDBNameIndex = 0;
  // The output is already 0 here, but the call still fails if the default can't be written.
  return _setCurrDBIndex(cpszMetaFilePath, 0);
}

int32_t qx_uf_commitMarzelMeta(const QX_WCHAR* cpszFrom, const QX_WCHAR* cpszTo) {
  if (cpszFrom == nullptr) return qx_uf_marzelNullParameter("cpszFrom", __func__);
  if (cpszTo == nullptr) return qx_uf_marzelNullParameter("cpszTo", __func__);
  QxufNarrowPath from(cpszFrom), to(cpszTo);
  // The source's conversion error wins over the target's; the rename runs only when both paths
  // converted.
  int error = from.valid() ? to.error : from.error;
  if (error == 0 && !plat_fsRenameSynced(from.text, to.text)) error = errno;
  if (error != 0) {
    QXUF_LOG(QXUF_LOG_ERROR, "Fail to move file (from:%s to:%s) (err:%ld)", QxufLogPath(cpszFrom).text,
             QxufLogPath(cpszTo).text, long(error));
    return QX_UF_ERR_IO;
  }
  return QX_UF_OK;
}
