// URL cache: writing the cache file. The file is written as a replacement
// (VKT_FOPEN_REPLACE): under a temporary name in the same folder, renamed
// over the old one only once complete and durable, so a failed or killed save
// never leaves a damaged or empty cache file behind.
#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstddef>
#include <cstring>

#include "basalt_core/runtime/vkt_file.h"
#include "mhash/mhash_record.h"
#include "qxuflog/qxuf_log.h"
#include "urlcache/urlcache.h"
#include "urlcache/urlcache_file.h"

namespace {

// Bytes of hash memory staged per write.
constexpr uint32_t kStageSize = 16384;

// Writes the fixed header fields and the caller header into `out` (at least
// 39 + headerSize bytes). Returns the header's length.
uint32_t buildHeader(const QX_URLCACHE_ENGINE* engine, const void* header, uint32_t headerSize, uint8_t* out) {
  std::memcpy(out, QX_URLCACHE_FILE_SIGNATURE, QX_URLCACHE_FILE_SIGNATURE_SIZE);
  uint8_t* at = out + QX_URLCACHE_FILE_SIGNATURE_SIZE;
  qx_urlcache_putU32(at, headerSize);
  at += 4;
  if (headerSize > 0) std::memcpy(at, header, headerSize);
  at += headerSize;
  qx_urlcache_putU32(at, engine->u32DataSize);
  qx_urlcache_putU32(at + 4, engine->u32CascadeSize);
  at[8] = engine->u8InvLoadFactor;
  at[9] = static_cast<uint8_t>(engine->i8CascadeNumber);
  qx_urlcache_putU32(at + 10, static_cast<uint32_t>(engine->i32HashMemSize));
  return static_cast<uint32_t>(at + 14 - out);
}

// Copies `length` bytes of the hash memory from offset `from` into `out`.
// Lookups under the same read lock raise hit counts meanwhile, so every
// record's hit-count byte is read with a relaxed atomic load and the bytes
// around it with plain copies (nothing else changes under the read lock).
void copyHashMemory(const QX_URLCACHE_ENGINE* engine, uint64_t from, uint32_t length, uint8_t* out) {
  const QX_MHASH_ENGINE& mhash = engine->mhash;
  const uint64_t recordsStart = static_cast<uint64_t>(mhash.pRecords - engine->pHashMemory);
  const uint64_t recordSize = static_cast<uint64_t>(mhash.i32HashDataSize);
  const uint64_t recordsEnd = recordsStart + recordSize * static_cast<uint64_t>(mhash.i32nHashData);
  const uint64_t hitOffset = offsetof(MHashRecord, u8HitCount);
  const uint64_t end = from + length;
  uint64_t at = from;
  while (at < end) {
    uint64_t runEnd = end;  // end of the plain run starting at `at`
    if (at < recordsStart) {
      if (recordsEnd > recordsStart) runEnd = std::min(end, recordsStart + hitOffset);
    } else if (at < recordsEnd) {
      uint64_t inRecord = (at - recordsStart) % recordSize;
      uint64_t recordBegin = at - inRecord;
      if (inRecord == hitOffset) {
        out[at - from] = qx_mhash_hitCount(reinterpret_cast<MHashRecord*>(engine->pHashMemory + recordBegin));
        ++at;
        continue;
      }
      uint64_t nextHit = recordBegin + hitOffset + (inRecord < hitOffset ? 0 : recordSize);
      if (nextHit < recordsEnd) runEnd = std::min(end, nextHit);
    }
    std::memcpy(out + (at - from), engine->pHashMemory + at, runEnd - at);
    at = runEnd;
  }
}

// One cache file being written: its path and the open replacement.
struct SaveTarget {
  VKT_Path* finalPath = nullptr;
  VKT_File* file = nullptr;
  const char* name = "";  // final name for log lines (UTF-8)
};

// Writes `length` bytes; on a failure logs the section's line. Returns 0 or -1.
int32_t writeSection(SaveTarget* target, const char* section, const void* bytes, uint64_t length) {
  uint64_t written = 0;
  if (VKT_File_write(target->file, bytes, length, &written) == 0 && written == length) return 0;
  QXUF_LOG(QXUF_LOG_ERROR, "Fail to write cache file %s: '%s', err=%d, write(%d) written(%d)", section,
           target->name, errno, static_cast<int32_t>(length), static_cast<int32_t>(written));
  return -1;
}

// Writes the hash memory through a staging buffer (see copyHashMemory).
int32_t writeHashMemory(SaveTarget* target, const QX_URLCACHE_ENGINE* engine) {
  uint8_t stage[kStageSize];
  uint64_t total = static_cast<uint64_t>(engine->i32HashMemSize);
  for (uint64_t done = 0; done < total;) {
    uint32_t chunk = static_cast<uint32_t>(std::min<uint64_t>(kStageSize, total - done));
    copyHashMemory(engine, done, chunk, stage);
    uint64_t written = 0;
    if (VKT_File_write(target->file, stage, chunk, &written) != 0 || written != chunk) {
      QXUF_LOG(QXUF_LOG_ERROR, "Fail to write cache file %s: '%s', err=%d, write(%d) written(%d)",
               "hash section", target->name, errno, static_cast<int32_t>(total),
               static_cast<int32_t>(done + written));
      return -1;
    }
    done += chunk;
  }
  return 0;
}

// Opens the replacement of the cache file: a new temporary file beside it,
// mode 0600, never through a symbolic link. Returns 0 or -1 (logged).
int32_t createTempFile(SaveTarget* target) {
  if (VKT_File_open(nullptr, target->finalPath, VKT_FOPEN_WRITE | VKT_FOPEN_REPLACE, &target->file) == 0) return 0;
  QXUF_LOG(QXUF_LOG_ERROR, "Fail to open file: '%s', err=%d", target->name, errno);
  return -1;
}

// Writes every section, makes the data durable and puts the file in place.
int32_t writeCacheFile(SaveTarget* target, const QX_URLCACHE_ENGINE* engine, const uint8_t* header,
                       uint32_t headerLength) {
  int32_t result = writeSection(target, "header", header, headerLength);
  if (result) return result;
  result = writeSection(target, "cascading section", engine->pCascade, engine->u32CascadeSize);
  if (result) return result;
  result = writeSection(target, "engine section", &engine->mhash, QX_URLCACHE_ENGINE_SECTION_SIZE);
  if (result) return result;
  result = writeHashMemory(target, engine);
  if (result) return result;
  if (VKT_File_commit(&target->file) != 0) {
    QXUF_LOG(QXUF_LOG_ERROR, "Fail to replace cache file: '%s', err=%d", target->name, errno);
    return -1;
  }
  return 0;
}

// Releases what a save holds; a replacement not committed is removed.
void releaseTarget(SaveTarget* target) {
  if (target->file != nullptr) VKT_File_close(&target->file);
  if (target->finalPath != nullptr) VKT_Path_destroy(&target->finalPath);
}

// Checks what save needs before any file is touched. Returns 0 or -1 (logged).
int32_t checkSaveArguments(const QX_URLCACHE_ENGINE* engine, const void* header, uint32_t headerSize) {
  uint64_t headerLength = static_cast<uint64_t>(QX_URLCACHE_FILE_HEADER_FIXED_SIZE) + headerSize;
  if (headerLength > QX_URLCACHE_FILE_HEADER_MAX_SIZE) {
    QXUF_LOG(QXUF_LOG_ERROR, "[urlcache] ERROR: insufficient header space: %d (at least: %d)",
             static_cast<int32_t>(std::min<uint64_t>(headerLength, INT32_MAX)),
             static_cast<int32_t>(QX_URLCACHE_FILE_HEADER_MAX_SIZE));
    return -1;
  }
  return qx_urlcache_checkFileArguments(engine, header, headerSize);
}

}  // namespace

int32_t QX_URLCACHE_save(const QX_URLCACHE_ENGINE* engine, const QX_WCHAR* fileName,
                         const void* header, uint32_t headerSize) {
  if (engine == nullptr) return -1;
  int32_t result = checkSaveArguments(engine, header, headerSize);
  if (result) return result;
  uint8_t fileHeader[QX_URLCACHE_FILE_HEADER_MAX_SIZE];
  uint32_t headerLength = buildHeader(engine, header, headerSize, fileHeader);
  SaveTarget target;
  result = qx_urlcache_makePath(fileName, &target.finalPath);
  if (result) return result;
  target.name = VKT_Path_getNarrow(target.finalPath);
  result = createTempFile(&target);
  if (result == 0) result = writeCacheFile(&target, engine, fileHeader, headerLength);
  releaseTarget(&target);
  return result;
}
