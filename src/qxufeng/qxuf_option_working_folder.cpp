// Option 101, the working folder of an options block: the host's UTF-16
// text made a full path by the text alone (no link followed), kept whole up
// to the system's 4095 bytes with a trailing '/'.
#include <cerrno>
#include <cstring>

#include "basalt_core/runtime/vkt_text.h"
#include "platform/plat_lexpath.h"
#include "platform/plat_path.h"
#include "qxufeng/qxuf_context_options.h"
#include "qxuflog/qxuf_log.h"
#include "qxufutils/qxuf_status.h"

namespace {

// Units of `folder` before its first 0 unit within `size` bytes.
uint32_t folderUnits(const QX_WCHAR* folder, uint32_t size) {
  const uint32_t limit = size / sizeof(QX_WCHAR);
  uint32_t units = 0;
  while (units < limit && folder[units] != 0) ++units;
  return units;
}

// Writes the full path of the `units` units at `folder`, ending in '/', into
// `path` (PLAT_PATH_MAX_BYTES + 1 bytes). Returns 1 or the option's code.
int32_t fullFolderPath(const QX_WCHAR* folder, uint32_t units, char* path) {
  char text[PLAT_PATH_MAX_BYTES + 1];
  if (!VKT_UTF16ToUTF8(folder, units, text, sizeof text, nullptr)) {
    QXUF_LOG(QXUF_LOG_ERROR, "The Working Folder is no valid UTF-16 text or longer than %u bytes",
             static_cast<unsigned>(PLAT_PATH_MAX_BYTES));
    return QX_UF_ERR_TOO_SMALL;
  }
  int error = 0;
  if (!plat_lexicalFullPath(text, path, PLAT_PATH_MAX_BYTES + 1, &error)) {
    if (error == ENAMETOOLONG) {
      QXUF_LOG(QXUF_LOG_ERROR, "Internal buffer size for work folder is too small");
      return QX_UF_ERR_TOO_SMALL;
    }
    QXUF_LOG(QXUF_LOG_ERROR, "GetFullPathName failed! SysErrCode: %d", error);
    return QX_UF_ERR_PATH_RESOLVE;
  }
  const size_t length = std::strlen(path);
  if (path[length - 1] == '/') return QX_UF_OK;
  if (length >= PLAT_PATH_MAX_BYTES) {
    QXUF_LOG(QXUF_LOG_ERROR, "Internal buffer size for work folder is too small");
    return QX_UF_ERR_TOO_SMALL;
  }
  path[length] = '/';
  path[length + 1] = '\0';
  return QX_UF_OK;
}

}  // namespace

int32_t qx_uf_setWorkingFolder(QX_UF_CONTEXT_OPTIONS* block, const QX_WCHAR* folder, uint32_t size) {
  const uint32_t units = folderUnits(folder, size);
  if (units == 0) {
    QXUF_LOG(QXUF_LOG_ERROR, "The Working Folder can't be empty!");
    return QX_UF_ERR_OPTION_SIZE;
  }
  char path[PLAT_PATH_MAX_BYTES + 1];
  const int32_t result = fullFolderPath(folder, units, path);
  if (result != QX_UF_OK) return result;
  if (!plat_pathIsFolder(path)) {
    QXUF_LOG(QXUF_LOG_ERROR, "Working folder doesn't exist '%s'", path);
    return QX_UF_ERR_NO_SUCH_FILE;
  }
  // UTF-16 takes at most one unit per UTF-8 byte, so the path fits the field.
  VKT_UTF8ToUTF16(path, std::strlen(path), block->wszWorkingFolder, sizeof block->wszWorkingFolder, nullptr);
  return QX_UF_OK;
}
