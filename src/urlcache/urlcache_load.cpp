// URL cache: merging a cache file into the table. The header is checked
// against this cache and every size the file gives is checked against the
// file's real size before anything is allocated or placed.
#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "basalt_core/runtime/vkt_file.h"
#include "basalt_core/runtime/vkt_status.h"
#include "mhash/mhash_record.h"
#include "platform/plat_file.h"
#include "qxuflog/qxuf_log.h"
#include "urlcache/urlcache.h"
#include "urlcache/urlcache_file.h"

namespace {

// The fixed fields of a file header behind the caller header.
struct SavedHeader {
  uint32_t dataSize;
  uint32_t cascadeSize;  // S
  uint8_t invLoadFactor;
  uint8_t cascadeNumber;
  uint32_t hashMemSize;  // H
};

// Reads exactly `length` bytes of the named field; on a short read logs
// "Fail to read <field> from cache file ...". Returns 0 or -1.
int32_t readField(VKT_File* file, const char* field, void* out, uint32_t length) {
  uint64_t total = 0;
  int32_t status = VKT_STATUS_OK;
  while (total < length) {
    uint64_t got = 0;
    status = VKT_File_read(file, static_cast<uint8_t*>(out) + total, length - total, &got);
    if (status != VKT_STATUS_OK) break;
    total += got;
  }
  if (total == length) return 0;
  int32_t error = status == VKT_STATUS_FAILED ? errno : status;
  QXUF_LOG(QXUF_LOG_ERROR, "Fail to read %s from cache file, err=%d, read(%d), success-read(%d)", field, error,
           static_cast<int32_t>(length), static_cast<int32_t>(total));
  return -1;
}

// Reads a little-endian u32 field.
int32_t readU32(VKT_File* file, const char* field, uint32_t* value) {
  uint8_t bytes[4];
  int32_t result = readField(file, field, bytes, sizeof bytes);
  if (result == 0) *value = qx_urlcache_getU32(bytes);
  return result;
}

// Reads signature, caller header (into `header`) and the fixed fields, and
// checks them against this cache and the file's size. Returns 0 or -1 (logged).
int32_t readHeader(VKT_File* file, const QX_URLCACHE_ENGINE* engine, void* header, uint32_t headerSize,
                   SavedHeader* saved) {
  char signature[QX_URLCACHE_FILE_SIGNATURE_SIZE];
  int32_t result = readField(file, "signature", signature, sizeof signature);
  if (result) return result;
  if (std::memcmp(signature, QX_URLCACHE_FILE_SIGNATURE, sizeof signature) != 0) {
    QXUF_LOG(QXUF_LOG_ERROR, "Incompatible signature, ignroe old format cache bin");
    return -1;
  }
  uint32_t fileHeaderSize = 0;
  result = readU32(file, "extra header size", &fileHeaderSize);
  if (result) return result;
  if (fileHeaderSize != headerSize) {
    QXUF_LOG(QXUF_LOG_ERROR, "Extra header size mismatch, in-QXUFE(%d), in-CacheFile(%d)",
             static_cast<int32_t>(headerSize), static_cast<int32_t>(fileHeaderSize));
    return -1;
  }
  if (headerSize > 0) {
    result = readField(file, "extra header", header, headerSize);
    if (result) return result;
  }
  result = readU32(file, "url data size", &saved->dataSize);
  if (result) return result;
  if (saved->dataSize != engine->u32DataSize) {
    QXUF_LOG(QXUF_LOG_ERROR, "[urlcache] ERROR: url data size does not match, in-QXUFE(%d), in-CacheFile(%d)",
             static_cast<int32_t>(engine->u32DataSize), static_cast<int32_t>(saved->dataSize));
    return -1;
  }
  result = readU32(file, "cascading section size", &saved->cascadeSize);
  if (result) return result;
  result = readField(file, "inverse load factor", &saved->invLoadFactor, 1);
  if (result) return result;
  result = readField(file, "cascading level", &saved->cascadeNumber, 1);
  if (result) return result;
  if (saved->cascadeNumber != static_cast<uint8_t>(engine->i8CascadeNumber)) {
    QXUF_LOG(QXUF_LOG_ERROR, "Cascading level does match, in-QXUFE(%d), in-CacheFile(%d)",
             engine->i8CascadeNumber, saved->cascadeNumber);
    return -1;
  }
  return readU32(file, "hash memory size", &saved->hashMemSize);
}

// Refuses a header whose sections reach past the end of the file, before
// their sizes are used to allocate or read. Returns 0 or -1 (logged).
int32_t checkSectionsFitFile(VKT_File* file, uint32_t headerSize, const SavedHeader& saved) {
  uint64_t fileSize = 0;
  if (VKT_File_getSize(file, &fileSize) != 0) {
    QXUF_LOG(QXUF_LOG_ERROR, "Fail to get size of cache file, err=%d", errno);
    return -1;
  }
  uint64_t needed = static_cast<uint64_t>(QX_URLCACHE_FILE_HEADER_FIXED_SIZE) + headerSize + saved.cascadeSize +
                    QX_URLCACHE_ENGINE_SECTION_SIZE + saved.hashMemSize;
  if (needed > fileSize) {
    QXUF_LOG(QXUF_LOG_ERROR,
             "Cache file is shorter than its sections: file(%llu) needed(%llu) cascading(%u) hash memory(%u)",
             static_cast<unsigned long long>(fileSize), static_cast<unsigned long long>(needed),
             saved.cascadeSize, saved.hashMemSize);
    return -1;
  }
  return 0;
}

// Refuses a saved engine record with negative sizes, or whose free-list head,
// index and records do not fit the hash memory the header gives. Returns 0 or
// -1 (logged).
int32_t checkEngineSection(const QX_MHASH_ENGINE& saved, uint32_t hashMemSize) {
  bool negative = saved.i32MemSize < 0 || saved.i32DataSize < 0 || saved.i32HashIndexSize < 0 ||
                  saved.i32HashDataSize < 0 || saved.i32nHashData < 0;
  int64_t needed = QX_MHASH_FREE_HEAD_SIZE + static_cast<int64_t>(saved.i32HashIndexSize) * 4 +
                   static_cast<int64_t>(saved.i32nHashData) * saved.i32HashDataSize;
  if (!negative && needed <= static_cast<int64_t>(hashMemSize)) return 0;
  QXUF_LOG(QXUF_LOG_ERROR,
           "Engine section does not fit the cache file: i32MemSize(%d) i32HashIndexSize(%d) "
           "i32HashDataSize(%d) i32nHashData(%d) hash memory size(%u)",
           saved.i32MemSize, saved.i32HashIndexSize, saved.i32HashDataSize, saved.i32nHashData, hashMemSize);
  return -1;
}

// The saved block as the forward stream that mhash reads.
int64_t readStream(void* context, void* buffer, uint32_t length, int32_t* error) {
  uint64_t got = 0;
  int32_t status = VKT_File_read(static_cast<VKT_File*>(context), buffer, length, &got);
  if (status == VKT_STATUS_FAILED) {
    *error = errno;
    return -1;
  }
  return static_cast<int64_t>(got);
}

// Reads the sections behind a checked header and merges the saved records.
// Returns 0 or -1 (logged).
int32_t mergeSections(VKT_File* file, QX_URLCACHE_ENGINE* engine, const SavedHeader& saved) {
  uint8_t* savedCascade = nullptr;
  if (saved.cascadeSize > 0) {
    savedCascade = static_cast<uint8_t*>(std::malloc(saved.cascadeSize));
    if (savedCascade == nullptr) {
      char reason[128];
      QXUF_LOG(QXUF_LOG_ERROR, "Malloc cascading array failed: %s: %d bytes",
               plat_errorText(errno, reason, sizeof reason), static_cast<int32_t>(saved.cascadeSize));
      return -1;
    }
  }
  int32_t result = readField(file, "cascading section", savedCascade, saved.cascadeSize);
  QX_MHASH_ENGINE savedEngine{};
  if (result == 0) result = readField(file, "engine section", &savedEngine, QX_URLCACHE_ENGINE_SECTION_SIZE);
  if (result == 0) result = checkEngineSection(savedEngine, saved.hashMemSize);
  if (result == 0) {
    // The writer's addresses mean nothing here.
    savedEngine.pMemory = nullptr;
    savedEngine.pFreeHead = nullptr;
    savedEngine.pIndex = nullptr;
    savedEngine.pRecords = nullptr;
    QX_MHASH_READER reader{file, readStream};
    if (QX_MHASH_rehashFromFile(&engine->mhash, &savedEngine, &reader, savedCascade, saved.cascadeSize,
                                engine->pCascade, engine->u32CascadeSize) != 0) {
      QXUF_LOG(QXUF_LOG_ERROR, "Read data section from cache file failed");
      result = -1;
    }
  }
  std::free(savedCascade);
  return result;
}

}  // namespace

int32_t QX_URLCACHE_load(QX_URLCACHE_ENGINE* engine, const QX_WCHAR* fileName, void* header,
                         uint32_t headerSize) {
  if (engine == nullptr) return -1;
  int32_t result = qx_urlcache_checkFileArguments(engine, header, headerSize);
  if (result) return result;
  VKT_Path* path = nullptr;
  result = qx_urlcache_makePath(fileName, &path);
  if (result) return result;
  VKT_File* file = nullptr;
  if (VKT_File_open(nullptr, path, VKT_FOPEN_READ | VKT_FOPEN_BUFFERED, &file) != 0) {
    QXUF_LOG(QXUF_LOG_ERROR, "Fail to open file: '%s', err=%d", VKT_Path_getNarrow(path), errno);
    VKT_Path_destroy(&path);
    return -1;
  }
  SavedHeader saved{};
  result = readHeader(file, engine, header, headerSize, &saved);
  if (result == 0) result = checkSectionsFitFile(file, headerSize, saved);
  if (result) {
    QXUF_LOG(QXUF_LOG_ERROR, "Check cache file header failed, cache file won't be read");
  } else {
    result = mergeSections(file, engine, saved);
  }
  VKT_File_close(&file);
  VKT_Path_destroy(&path);
  return result;
}
