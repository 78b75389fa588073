// The pattern cache handle, its versions, the cache file's path and the
// handle's configuration reader.
#include "ptncache/qxuf_ptn_cache.h"

#include <cstring>
#include <new>

#include "basalt_core/runtime/vkt_text.h"
#include "ptncache/qxuf_ptn_cache_internal.h"
#include "qxufutils/qxuf_folder.h"
#include "qxufutils/qxuf_string.h"

// The extern declaration in the header gives this constant external linkage; a namespace-scope
// const alone would be local to this file.
const QX_WCHAR QX_UF_PTN_CACHE_FILE_NAME[] = u"UrlPtnCache.bin";

namespace {

constexpr uint32_t kMinorLimit = 1000;      // three digits of the number and text
constexpr uint32_t kPatchLimit = 100000;    // five digits
// The 64-bit factors make the version products 64-bit, so a large engine number cannot wrap before
// the range check.
constexpr uint64_t kEngineFactor = 100000000;
constexpr uint64_t kMinorFactor = 100000;

}  // namespace

// Logs and hands back the parameter error in one expression, so an entry point can return it
// directly.
int32_t qx_uf_ptnNullHandle(const char* text) {
  QXUF_LOG(QXUF_LOG_FATAL, "%s", text);
  return QX_UF_ERR_PARAM;
}

void qx_uf_clearPtnVersion(QX_UF_PTN_VERINFO* info) {
  std::memset(info, 0, sizeof *info);
  qxuf_snprintf(info->szVersion, sizeof info->szVersion, "%d.%03d.%05d", 0, 0, 0);
}

// The limits keep numbers unique: 1.1000.0 would otherwise share 200000000 with 2.0.0. The highest
// version that fits is 42.949.67295, whose number is exactly 4294967295.
bool qx_uf_ptnVersionFits(const VKT_PtnVersion& version) {
  if (version.minor >= kMinorLimit || version.patch >= kPatchLimit) return false;
  const uint64_t number = version.engine * kEngineFactor + version.minor * kMinorFactor + version.patch;
  return number <= UINT32_MAX;
}

bool _verVktToQxufe(const VKT_PtnVersion* version, QX_UF_PTN_VERINFO* info) {
  if (version == nullptr || info == nullptr) {
    QXUF_LOG(QXUF_LOG_FATAL, "hVer or hVerInfo is NULL, please check.");
    return false;
  }
  // Clearing comes before the range check, so a refused version leaves zeros and not the caller's
  // earlier contents.
  qx_uf_clearPtnVersion(info);
  if (!qx_uf_ptnVersionFits(*version)) return false;
  info->ui32Engine = version->engine;
  info->ui32Minor = version->minor;
  info->ui32Patch = version->patch;
  // The check above makes this narrowing lossless. Version 12.34.567 gives 1203400567 and the text
  // "12.034.00567".
  info->ui32Number = static_cast<uint32_t>(version->engine * kEngineFactor + version->minor * kMinorFactor +
                                           version->patch);
  qxuf_snprintf(info->szVersion, sizeof info->szVersion, "%u.%03u.%05u", version->engine, version->minor,
                version->patch);
  return true;
}

// Only the three parts are carried over; the number and text are derived from them and are not
// consulted.
void _verQxufeToVkt(const QX_UF_PTN_VERINFO* info, VKT_PtnVersion* version) {
  if (version == nullptr || info == nullptr) {
    QXUF_LOG(QXUF_LOG_FATAL, "hVer or hVerInfo is NULL, please check.");
    return;
  }
  version->engine = info->ui32Engine;
  version->minor = info->ui32Minor;
  version->patch = info->ui32Patch;
}

VKT_PtnVersion qx_uf_ptnHeaderVersion(const VKT_PtnHeader& header) {
  return {header.engineVersion, header.minorVersion, header.patchVersion};
}

int32_t _composeFilename(const QX_WCHAR* folder, QX_WCHAR* out) {
  if (folder == nullptr || out == nullptr) {
    QXUF_LOG(QXUF_LOG_FATAL, "Invalid null parameter");
    return QX_UF_ERR_PARAM;
  }
  const size_t folderLength = VKT_wideLength(folder);
  const size_t nameLength = VKT_wideLength(QX_UF_PTN_CACHE_FILE_NAME);
  // The zero test has to come first, since folderLength - 1 would wrap for an empty folder.
  const bool separator = folderLength == 0 || folder[folderLength - 1] != QX_UF_PATH_SEPARATOR;
  const size_t total = folderLength + (separator ? 1 : 0) + nameLength;
  // Reaching the limit is already too long, because the terminator needs a unit. The name has 15
  // units, so a folder without a trailing separator may have 1007: 1007 + 1 + 15 = 1023.
  if (total >= QX_UF_PTN_PATH_CHARS) {
    out[0] = 0;
    QXUF_LOG(QXUF_LOG_ERROR, "Buffer size %d is too small to compose folder %d and filename %d",
             int(QX_UF_PTN_PATH_CHARS), int(folderLength), int(nameLength));
    return QX_UF_ERR_TOO_SMALL;
  }
  std::memcpy(out, folder, folderLength * sizeof(QX_WCHAR));
  size_t used = folderLength;
  if (separator) out[used++] = QX_UF_PATH_SEPARATOR;
  // The extra unit copies the name's terminator, which ends the joined path.
  std::memcpy(out + used, QX_UF_PTN_CACHE_FILE_NAME, (nameLength + 1) * sizeof(QX_WCHAR));
  return QX_UF_OK;
}

// A handle already stored in *phPtn is overwritten without being freed, so the caller must release
// it first.
int32_t qx_uf_initPtnHandle(PtnCacheHandle** phPtn) {
  if (phPtn == nullptr) return qx_uf_ptnNullHandle("phPtn is NULL please check");
  *phPtn = nullptr;
  auto* handle = new (std::nothrow) PtnCacheHandle;
  if (handle == nullptr) {
    QXUF_LOG(QXUF_LOG_FATAL, "Fail to allocate memory %d bytes for pattern handle", int(sizeof(PtnCacheHandle)));
    return QX_UF_ERR_NO_MEMORY;
  }
  handle->pRateDB = nullptr;
  qx_uf_clearPtnVersion(&handle->stVerInfo);
  handle->bLookupWithIPWhenKnown = 0;
  handle->bLookupWithIPWhenUnknown = 1;
  // The handle is published only once its lock exists; if creation fails, the caller is left with
  // null and nothing to free.
  handle->pLock = qx_uf_createRWLock(false);
  if (handle->pLock == nullptr) {
    QXUF_LOG(QXUF_LOG_FATAL, "Fail to create read-write lock for pattern handle");
    delete handle;
    return QX_UF_ERR_LOCK_CREATE;
  }
  *phPtn = handle;
  return QX_UF_OK;
}

// Takes no lock, because the lock itself is destroyed here. A repeated call finds the cleared
// pointer and succeeds.
int32_t qx_uf_uninitPtnHandle(PtnCacheHandle** phPtn) {
  if (phPtn == nullptr || *phPtn == nullptr) return QX_UF_OK;
  PtnCacheHandle* handle = *phPtn;
  if (handle->pRateDB != nullptr) VKT_RateDB_uninit(&handle->pRateDB);
  if (handle->pLock != nullptr) qx_uf_freeRWLock(handle->pLock);
  delete handle;
  *phPtn = nullptr;
  return QX_UF_OK;
}

int32_t qx_uf_purgeDB(PtnCacheHandle* hPtn) {
  if (hPtn == nullptr) return qx_uf_ptnNullHandle("hPtn is NULL, please check");
  // The write lock keeps readers out while the database is freed, and lets them see the pointer
  // and version change together.
  return QXUF_UNDER_LOCK(QX_UF_PTN_WRITE_LOCK, hPtn->pLock, [&] {
    if (hPtn->pRateDB != nullptr) VKT_RateDB_uninit(&hPtn->pRateDB);
    hPtn->pRateDB = nullptr;
    qx_uf_clearPtnVersion(&hPtn->stVerInfo);
  });
}

int32_t qx_uf_getDBVersion(PtnCacheHandle* hPtn, QX_UF_PTN_VERINFO* pVer) {
  if (hPtn == nullptr) return qx_uf_ptnNullHandle("hPtn is NULL, please check");
  if (pVer == nullptr) {
    QXUF_LOG(QXUF_LOG_ERROR, "hVer is NULL, please check");
    return QX_UF_ERR_PARAM;
  }
  // Done before locking, so a lock failure leaves the caller with version 0.000.00000.
  qx_uf_clearPtnVersion(pVer);
  return QXUF_UNDER_LOCK(QX_UF_PTN_READ_LOCK, hPtn->pLock, [&] { *pVer = hPtn->stVerInfo; });
}

int32_t qx_uf_getPtnConfig(PtnCacheHandle* hPtn, int32_t configId, uint8_t* value, uint32_t* size) {
  if (hPtn == nullptr) return qx_uf_ptnNullHandle("hPtn is NULL, please check.");
  if (value == nullptr || size == nullptr) {
    QXUF_LOG(QXUF_LOG_FATAL, "NULL data buffer/size is not acceptable!");
    return QX_UF_ERR_PARAM;
  }
  // The ID is checked before the size, so an unknown ID leaves *size untouched.
  if (configId != QX_UF_PTN_CONFIG_LOOKUP_KNOWN && configId != QX_UF_PTN_CONFIG_LOOKUP_UNKNOWN) {
    QXUF_LOG(QXUF_LOG_WARN, "Invalid config ID - %d!", configId);
    return QX_UF_ERR_OPTION_ID;
  }
  // A caller can pass size 0 to learn the needed size, then call again with the 1 stored here.
  if (*size != 1) {
    *size = 1;
    return QX_UF_ERR_OPTION_SIZE;
  }
  // No database is needed: a new handle answers 0 for the known flag and 1 for the unknown one.
  return QXUF_UNDER_LOCK(QX_UF_PTN_READ_LOCK, hPtn->pLock, [&] {
    *value = configId == QX_UF_PTN_CONFIG_LOOKUP_KNOWN ? hPtn->bLookupWithIPWhenKnown
                                                       : hPtn->bLookupWithIPWhenUnknown;
  });
}
