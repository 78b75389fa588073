// qxuf_ptn_cache_internal.h - steps that the pattern cache's loaders, lookup
// and folder scan share: the handle's lock steps around one piece of work, and
// a pattern file opened for reading with its header.
//
// Thread safety: the lock steps take the handle's lock; PtnReadFile belongs
// to one thread.
#ifndef QXUF_PTNCACHE_QXUF_PTN_CACHE_INTERNAL_H
#define QXUF_PTNCACHE_QXUF_PTN_CACHE_INTERNAL_H

#include <cstdint>

#include "basalt_core/PatternUtils/vkt_ptn_file.h"
#include "ptncache/qxuf_ptn_cache.h"
#include "qxuflog/qxuf_log.h"
#include "qxufutils/qxuf_rwlock.h"

// The handle's lock steps, for work that returns nothing. Return 1; -13 the
// lock was not taken (work not run); -14 it was not released. Failures are
// logged.
constexpr QX_UF_LOCK_STEP QX_UF_PTN_READ_LOCK =
    qx_uf_lockStep(QX_UF_LOCK_READ, QX_UF_ERR_LOCK, QX_UF_ERR_UNLOCK);
constexpr QX_UF_LOCK_STEP QX_UF_PTN_WRITE_LOCK =
    qx_uf_lockStep(QX_UF_LOCK_WRITE, QX_UF_ERR_LOCK, QX_UF_ERR_UNLOCK);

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
