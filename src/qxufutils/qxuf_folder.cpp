// Folder walk over the platform's folder listing, and the sorted listing of a
// pattern folder.
#include "qxufutils/qxuf_folder.h"

#include <cstdlib>
#include <cstring>
#include <string>

#include "platform/plat_dir.h"
#include "qxuflog/qxuf_log.h"
#include "qxufutils/qxuf_string.h"

namespace {

// Wide characters of the stack part of a path buffer; longer paths go to the heap.
constexpr size_t kStackPathChars = 240;

// A path buffer that starts on the stack and moves to the heap when a path
// does not fit, so that the common short paths cost no allocation.
struct PathBuffer {
  QX_WCHAR stack[kStackPathChars];
  QX_WCHAR* data = stack;
  size_t capacity = kStackPathChars;

  PathBuffer() = default;
  PathBuffer(const PathBuffer&) = delete;
  PathBuffer& operator=(const PathBuffer&) = delete;
  ~PathBuffer() {
    if (data != stack) std::free(data);
  }
};

size_t wideLength(const QX_WCHAR* text) { return std::char_traits<QX_WCHAR>::length(text); }

QX_WCHAR foldAscii(QX_WCHAR c) {
  return c < 128 ? static_cast<QX_WCHAR>(qxuf_toLowerAscii(c)) : c;
}

// Returns true when the `length` units of `a` and `b` are equal without ASCII case.
bool equalNoCase(const QX_WCHAR* a, const QX_WCHAR* b, size_t length) {
  for (size_t i = 0; i < length; ++i) {
    if (foldAscii(a[i]) != foldAscii(b[i])) return false;
  }
  return true;
}

// Makes room for `needed` units: a buffer that is too small is replaced by a
// heap buffer of twice the need. Returns false (logged) when allocation fails.
bool _newBufferIfLarger(PathBuffer* buffer, size_t needed) {
  if (needed <= buffer->capacity) return true;
  QX_WCHAR* larger = static_cast<QX_WCHAR*>(std::malloc(2 * needed * sizeof(QX_WCHAR)));
  if (larger == nullptr) {
    QXUF_LOG(QXUF_LOG_FATAL, "malloc fail\n");
    return false;
  }
  if (buffer->data != buffer->stack) std::free(buffer->data);
  buffer->data = larger;
  buffer->capacity = 2 * needed;
  return true;
}

bool hasPrefix(const PLAT_DIR_ENTRY& entry, const QX_WCHAR* prefix) {
  if (prefix == nullptr) return true;
  size_t length = wideLength(prefix);
  return length <= entry.length && equalNoCase(entry.name, prefix, length);
}

bool passesSuffixes(const PLAT_DIR_ENTRY& entry, const QX_WCHAR* const* suffixes) {
  if (suffixes == nullptr) return true;
  for (size_t i = 0; suffixes[i] != nullptr; ++i) {
    const QX_WCHAR* suffix = suffixes[i];
    if (suffix[0] == u'*' && suffix[1] == 0) return true;
    size_t length = wideLength(suffix);
    if (length <= entry.length &&
        equalNoCase(entry.name + entry.length - length, suffix, length)) {
      return true;
    }
  }
  return false;
}

// Writes `folder`, the separator (unless `folder` already ends with one) and
// `name` into `buffer`. Returns false when the buffer cannot be had.
bool joinPath(PathBuffer* buffer, const QX_WCHAR* folder, size_t folderLength,
              const PLAT_DIR_ENTRY& entry) {
  bool addSeparator = folderLength == 0 || folder[folderLength - 1] != QX_UF_PATH_SEPARATOR;
  size_t needed = folderLength + (addSeparator ? 1 : 0) + entry.length + 1;
  if (!_newBufferIfLarger(buffer, needed)) return false;
  QX_WCHAR* out = buffer->data;
  std::memcpy(out, folder, folderLength * sizeof(QX_WCHAR));
  size_t used = folderLength;
  if (addSeparator) out[used++] = QX_UF_PATH_SEPARATOR;
  std::memcpy(out + used, entry.name, (entry.length + 1) * sizeof(QX_WCHAR));
  return true;
}

}  // namespace

int32_t qx_uf_processFolder(const QX_WCHAR* folder, const QX_WCHAR* prefix,
                            const QX_WCHAR* const* suffixes, uint32_t depth,
                            QX_UF_PROCESS_FOLDER_CALLBACK callback, void* context) {
  if (folder == nullptr) return 0;
  PLAT_DIR* dir = plat_dirOpen(folder);
  if (dir == nullptr) return 0;
  size_t folderLength = wideLength(folder);
  PathBuffer path;
  int32_t count = 0;
  for (const PLAT_DIR_ENTRY* entry = plat_dirNext(dir); entry != nullptr;
       entry = plat_dirNext(dir)) {
    bool isFolder = entry->type == PLAT_DIR_ENTRY_FOLDER;
    if (isFolder && depth == 0) continue;
    if (!isFolder && (entry->type != PLAT_DIR_ENTRY_FILE || !hasPrefix(*entry, prefix) ||
                      !passesSuffixes(*entry, suffixes))) {
      continue;
    }
    if (!joinPath(&path, folder, folderLength, *entry)) break;
    if (isFolder) {
      count += qx_uf_processFolder(path.data, prefix, suffixes, depth - 1, callback, context);
      continue;
    }
    ++count;
    if (callback != nullptr) callback(path.data, folder, entry->name, context);
  }
  plat_dirClose(dir);
  return count;
}

bool qx_uf_listPtnFolder(PLAT_FOLDER_FILES* folder, const char* shown, PLAT_FOLDER_NAME_FILTER accept,
                         const void* context, size_t maxNames, std::vector<std::string>* names) {
  int error = 0;
  switch (plat_folderFilesSorted(folder, accept, context, maxNames, names, &error)) {
    case PLAT_FOLDER_LISTED:
      return true;
    case PLAT_FOLDER_TOO_MANY:
      QXUF_LOG(QXUF_LOG_ERROR, "Too many pattern files in folder '%s' (more than %zu)", shown, maxNames);
      return false;
    case PLAT_FOLDER_NO_MEMORY:
      QXUF_LOG(QXUF_LOG_FATAL, "Cannot malloc for the names of folder '%s'", shown);
      return false;
    case PLAT_FOLDER_UNLISTED:
      break;
  }
  QXUF_LOG(QXUF_LOG_ERROR, "Cannot list pattern folder '%s' (err:%d)", shown, error);
  return false;
}
