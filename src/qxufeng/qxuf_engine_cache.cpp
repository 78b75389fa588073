// The engine cache's handle: its two URL-cache tables, the resize, the
// information copy and the cache file of the main table.
#include "qxufeng/qxuf_engine_cache.h"

#include <cstdlib>
#include <cstring>

#include "qxufeng/qxuf_engine_cache_internal.h"
#include "qxuflog/qxuf_log.h"
#include "qxufutils/qxuf_status.h"
#include "qxufutils/qxuf_wide_path.h"

namespace {

// Frees the main table and sets the size to 0.
void freeMainTable(QX_UF_CACHE_HANDLE* handle) {
  // A cache of size 0 has no main table, so there is nothing to release and a resize can go
  // straight on to making the new one.
  if (handle->pMain == nullptr) return;
  handle->ops.uninit(handle->pMain);
  // The log line comes before the fields are cleared, so it still prints the size of the table
  // just freed.
  QXUF_LOG(QXUF_LOG_INFO, "Free cache(%p) successfully, Share(%s), SizeByte(%d).", static_cast<void*>(handle),
           qx_uf_cacheSharedText(handle), static_cast<int>(handle->u32CacheSize));
  // mainState is the storage makeMainTable initialises next, so it is wiped here. pMain and
  // u32CacheSize change together: the pointer is null exactly when the size is 0, and the other
  // operations test only the pointer.
  std::memset(&handle->mainState, 0, sizeof handle->mainState);
  handle->pMain = nullptr;
  handle->u32CacheSize = 0;
}

// Makes a main table of `size` bytes (none for 0). Returns 1 or -607 (the
// size then stays 0).
int32_t makeMainTable(QX_UF_CACHE_HANDLE* handle, uint32_t size, const char* made) {
  // Size 0 is a valid setting, not a failure: pMain stays null and the caller gets 1.
  if (size == 0) {
    QXUF_LOG(QXUF_LOG_INFO, "The cache size is 0, disable cache lookup");
    return QX_UF_OK;
  }
  if (!qx_uf_makeCacheTable(handle, &handle->mainState, size, sizeof(QX_UF_CACHE_RECORD))) {
    QXUF_LOG(QXUF_LOG_FATAL, "Can not initialize the cache!");
    return QX_UF_ERR_NO_CACHE;
  }
  // The pointer is set only once the table is made, so a non-null pMain means a table that can be
  // used and has to be released with ops.uninit.
  handle->pMain = &handle->mainState;
  handle->u32CacheSize = size;
  // `made` is a log format that takes the handle, the shared text and the size, in that order.
  // qx_uf_initCache passes null, as it logs its own line once the purge list exists too.
  if (made != nullptr) {
    QXUF_LOG(QXUF_LOG_INFO, made, static_cast<void*>(handle), qx_uf_cacheSharedText(handle),
             static_cast<int>(size));
  }
  return QX_UF_OK;
}

bool emptyPath(const QX_WCHAR* path) { return path == nullptr || path[0] == 0; }

}  // namespace

const char* qx_uf_cacheSharedText(const QX_UF_CACHE_HANDLE* handle) { return handle->bShared ? "Enable" : "Disable"; }

bool qx_uf_makeCacheTable(QX_UF_CACHE_HANDLE* handle, QX_URLCACHE_ENGINE* table, uint32_t size, uint32_t dataSize) {
  // The size is compared as unsigned before it is narrowed to int32_t for the init call. A larger
  // one fails here without reaching the URL cache, and both callers turn the false into -607.
  if (size > static_cast<uint32_t>(QX_URLCACHE_MAX_MEM_SIZE)) return false;
  return handle->ops.init(table, static_cast<int32_t>(size), dataSize, 0, QX_UF_CACHE_CASCADE_LIMIT) == 0;
}

// A URL cache code of -1 becomes -606. Code 0 would become -605, so success has to be sorted out
// before the call, as the callers do.
int32_t qx_uf_cacheCode(int32_t urlCacheCode) { return urlCacheCode - 605; }

int32_t qx_uf_initCache(QX_UF_CACHE_HANDLE** out, uint32_t size, uint32_t unused, uint8_t shared) {
  (void)unused;
  if (out == nullptr) {
    QXUF_LOG(QXUF_LOG_ERROR, "phCache can't be null.");
    return QX_UF_ERR_PARAM;
  }
  *out = nullptr;
  // The zeroed block gives null pointers, size 0 and purge version 0. qx_uf_uninitCache relies on
  // this when it releases a handle that was only partly made.
  auto* handle = static_cast<QX_UF_CACHE_HANDLE*>(std::calloc(1, sizeof(QX_UF_CACHE_HANDLE)));
  if (handle == nullptr) {
    QXUF_LOG(QXUF_LOG_ERROR, "Cannot malloc memory space(%u) for the cache handle.",
             static_cast<unsigned>(sizeof(QX_UF_CACHE_HANDLE)));
    return QX_UF_ERR_NO_MEMORY;
  }
  handle->bShared = shared;
  handle->u32PurgeListSize = QX_UF_CACHE_PURGE_LIST_SIZE;
  handle->lock = qx_uf_createRWLock(false);
  int32_t result = QX_UF_OK;
  if (handle->lock == nullptr) {
    QXUF_LOG(QXUF_LOG_ERROR, "Fail to create read-write lock");
    result = QX_UF_ERR_LOCK_NOT_MADE;
  } else if (shared != 0) {
    // Since a nonzero flag is refused here, bShared is 0 in every handle that reaches the caller.
    QXUF_LOG(QXUF_LOG_ERROR, "Shared Cache cannot be used on Win32/Mac platforms!");
    result = QX_UF_ERR_NO_CACHE;
  }
  if (result == QX_UF_OK) {
    // The operations are copied before the first table is made, because qx_uf_makeCacheTable calls
    // init through the handle.
    handle->ops = g_qxUrlCacheOps;
    result = makeMainTable(handle, size, nullptr);
  }
  // The purge list is made for a main size of 0 as well. A later resize then replaces only the
  // main table and finds the list in place.
  if (result == QX_UF_OK) {
    if (qx_uf_makeCacheTable(handle, &handle->purgeState, QX_UF_CACHE_PURGE_LIST_SIZE, sizeof(uint32_t))) {
      handle->pPurge = &handle->purgeState;
    } else {
      QXUF_LOG(QXUF_LOG_FATAL, "Can not initialize the purge list of cache!");
      result = QX_UF_ERR_NO_CACHE;
    }
  }
  // All failures after the allocation leave through this one exit. The uninit releases only the
  // parts whose pointers are set, and *out stays null.
  if (result != QX_UF_OK) {
    qx_uf_uninitCache(&handle);
    return result;
  }
  QXUF_LOG(QXUF_LOG_INFO, "Initialize cache(%p) successfully, Share(%s), SizeByte(%d), PurgeSizeByte(%d).",
           static_cast<void*>(handle), qx_uf_cacheSharedText(handle), static_cast<int>(handle->u32CacheSize),
           static_cast<int>(handle->u32PurgeListSize));
  *out = handle;
  return QX_UF_OK;
}

int32_t qx_uf_uninitCache(QX_UF_CACHE_HANDLE** slot) {
  if (slot == nullptr || *slot == nullptr) return QX_UF_OK;
  QX_UF_CACHE_HANDLE* handle = *slot;
  // The tables go before the handle is freed: pMain and pPurge point into the handle's own memory,
  // and the uninit operation is read from it.
  if (handle->pMain != nullptr) handle->ops.uninit(handle->pMain);
  if (handle->pPurge != nullptr) handle->ops.uninit(handle->pPurge);
  if (handle->lock != nullptr) qx_uf_freeRWLock(handle->lock);
  std::free(handle);
  *slot = nullptr;
  return QX_UF_OK;
}

// The old table is freed first because both use mainState. When the new one cannot be made, the
// old records are gone as well, and the handle is left with size 0 and no table.
int32_t qx_uf_resizeCacheLocked(QX_UF_CACHE_HANDLE* handle, uint32_t size) {
  freeMainTable(handle);
  return makeMainTable(handle, size, "Create cache(%p) successfully, Share(%s), SizeByte(%d).");
}

int32_t qx_uf_resizeCache(QX_UF_CACHE_HANDLE* handle, uint32_t size) {
  if (handle == nullptr) {
    QXUF_LOG(QXUF_LOG_ERROR, "Cache handle has not been initialized.");
    return QX_UF_ERR_NO_CACHE;
  }
  return QXUF_UNDER_LOCK(QX_UF_CACHE_WRITE_LOCK, handle->lock, [&] { return qx_uf_resizeCacheLocked(handle, size); });
}

// The size is passed on by value, so it survives freeMainTable setting the field to 0. With size 0
// neither step does anything, and the result is 1.
int32_t qx_uf_purgeCache(QX_UF_CACHE_HANDLE* handle) {
  if (handle == nullptr) {
    QXUF_LOG(QXUF_LOG_ERROR, "Cache handle has not been initialized.");
    return QX_UF_ERR_NO_CACHE;
  }
  // The size is read under the same lock that the resize takes.
  return QXUF_UNDER_LOCK(QX_UF_CACHE_WRITE_LOCK, handle->lock,
                         [&] { return qx_uf_resizeCacheLocked(handle, handle->u32CacheSize); });
}

int32_t qx_uf_getCacheInfo(QX_UF_CACHE_HANDLE* handle, QX_UF_CACHE_INFO* info) {
  if (handle == nullptr || info == nullptr) {
    QXUF_LOG(QXUF_LOG_ERROR, "hCache and pInfo can't be NULL.");
    return QX_UF_ERR_PARAM;
  }
  // One read lock spans the copy, so the sizes and the purge version belong to the same moment.
  // The memset also clears the reserved bytes.
  return QXUF_UNDER_LOCK(QX_UF_CACHE_READ_LOCK, handle->lock, [&] {
    std::memset(info, 0, sizeof *info);
    info->u32CacheSize = handle->u32CacheSize;
    info->u32PurgeListSize = handle->u32PurgeListSize;
    info->u32PurgeVersion = handle->u32PurgeVersion;
    info->bShared = handle->bShared;
  });
}

int32_t qx_uf_loadCacheFromFile(QX_UF_CACHE_HANDLE* handle, const QX_WCHAR* path) {
  if (handle == nullptr) {
    QXUF_LOG(QXUF_LOG_ERROR, "Cache handle has not been initialized.");
    return QX_UF_ERR_NO_CACHE;
  }
  if (emptyPath(path)) {
    QXUF_LOG(QXUF_LOG_ERROR, "cszCacheFile is NULL or empty string");
    return QX_UF_ERR_PARAM;
  }
  // A load adds records to the main table, so it needs the write lock. pMain is tested inside it,
  // since a resize may remove the table at any time before.
  return QXUF_UNDER_LOCK(QX_UF_CACHE_WRITE_LOCK, handle->lock, [&]() -> int32_t {
    if (handle->pMain == nullptr) {
      QXUF_LOG(QXUF_LOG_DEBUG, "Cache size is zero, skip loading cache file");
      return QX_UF_OK;
    }
    uint32_t header = 0;  // the size of the cache that wrote the file; not used
    // `header` takes the four bytes that qx_uf_flushCacheToFile writes ahead of the records. They
    // have to be read with the same length, but they are not compared with this handle's size.
    const int32_t result = handle->ops.load(handle->pMain, path, &header, sizeof header);
    if (result != 0) {
      QXUF_LOG(QXUF_LOG_FATAL, "load the internal cache from file %s failed! ErrCode: %d!", QxufLogPath(path).text,
               result);
      return qx_uf_cacheCode(result);
    }
    QXUF_LOG(QXUF_LOG_INFO, "Load cache from '%s' successfully size=%u", QxufLogPath(path).text,
             handle->u32CacheSize);
    return QX_UF_OK;
  });
}

int32_t qx_uf_flushCacheToFile(QX_UF_CACHE_HANDLE* handle, const QX_WCHAR* path) {
  if (handle == nullptr) {
    QXUF_LOG(QXUF_LOG_ERROR, "Cache handle has not been initialized.");
    return QX_UF_ERR_NO_CACHE;
  }
  if (emptyPath(path)) {
    QXUF_LOG(QXUF_LOG_ERROR, "cszCacheFile is NULL or empty string");
    return QX_UF_ERR_PARAM;
  }
  // A dump leaves the table as it is, so the read lock is enough: lookups can go on, while resizes
  // and updates wait.
  return QXUF_UNDER_LOCK(QX_UF_CACHE_READ_LOCK, handle->lock, [&]() -> int32_t {
    // With no table the save is not called, so a file already at `path` stays as it was.
    if (handle->pMain == nullptr) {
      QXUF_LOG(QXUF_LOG_DEBUG, "Cache size is zero, skip dumping cache file.");
      return QX_UF_OK;
    }
    const uint32_t header = handle->u32CacheSize;
    const int32_t result = handle->ops.save(handle->pMain, path, &header, sizeof header);
    if (result != 0) {
      QXUF_LOG(QXUF_LOG_FATAL, "flush the internal cache to file %s failed! ErrCode: %d!", QxufLogPath(path).text,
               result);
      return qx_uf_cacheCode(result);
    }
    QXUF_LOG(QXUF_LOG_INFO, "Dump cache to '%s' successfully size=%u", QxufLogPath(path).text, handle->u32CacheSize);
    return QX_UF_OK;
  });
}
