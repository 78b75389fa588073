// qxuf_ptn_cache_internal.h - steps that the pattern cache's loaders, lookup
// and folder scan share: the handle's lock around one step of work, and a
// pattern file opened for reading with its header.
//
// Thread safety: qx_uf_ptnLocked takes the handle's lock; PtnReadFile belongs
// to one thread.
#ifndef QXUF_PTNCACHE_QXUF_PTN_CACHE_INTERNAL_H
#define QXUF_PTNCACHE_QXUF_PTN_CACHE_INTERNAL_H

#include <cstdint>

#include "basalt_core/PatternUtils/vkt_ptn_file.h"
#include "ptncache/qxuf_ptn_cache.h"
#include "qxuflog/qxuf_log.h"

enum class PtnLock { kRead, kWrite };

// Runs `work()` under the handle's read or write lock. Returns 1; -13 the lock
// was not taken (work not run); -14 it was not released. Failures are logged.
template <typename Work>
int32_t qx_uf_ptnLocked(PtnCacheHandle* hPtn, PtnLock mode, Work work) {
  const bool write = mode == PtnLock::kWrite;
  if (!(write ? qx_uf_lockWriteLock(hPtn->pLock) : qx_uf_lockReadLock(hPtn->pLock))) {
    QXUF_LOG(QXUF_LOG_ERROR, write ? "Fail to lock write-lock" : "Fail to lock read-lock");
    return QX_UF_ERR_PTN_LOCK;
  }
  work();
  if (!(write ? qx_uf_unlockWriteLock(hPtn->pLock) : qx_uf_unlockReadLock(hPtn->pLock))) {
    QXUF_LOG(QXUF_LOG_ERROR, write ? "Fail to unlock write-lock" : "Fail to unlock read-lock");
    return QX_UF_ERR_PTN_UNLOCK;
  }
  return QX_UF_PTN_OK;
}

// Logs that the handle argument is null with `text`. Returns -1.
int32_t qx_uf_ptnNullHandle(const char* text);

// A pattern file open for reading, closed at scope end.
struct PtnReadFile {
  VKT_PtnFile* file = nullptr;
  VKT_PtnHeader header = {};
  PtnReadFile() = default;
  PtnReadFile(const PtnReadFile&) = delete;
  PtnReadFile& operator=(const PtnReadFile&) = delete;
  ~PtnReadFile() { close(); }
  // Opens `path` (checked open of the section file). Returns 0, -1, -2.
  int32_t open(const QX_WCHAR* path) { return vkt_openPtnFile(&file, path, VKT_PTN_MODE_READ); }
  // Loads the header into `header`. Returns 0, -1.
  int32_t readHeader() { return vkt_getPtnHeader(&file, &header); }
  VKT_PtnVersion version() const { return qx_uf_ptnHeaderVersion(header); }
  void close() {
    if (file != nullptr) vkt_closePtnFile(&file);
  }
};

#endif
