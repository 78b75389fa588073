// The expression list's dump and load, with the checks of loaded code.
#include <cstdlib>

#include "basalt_core/mempage/byte_order.h"
#include "basalt_core/regexp/regexp.h"
#include "basalt_core/regexp/regexp_check.h"
#include "basalt_core/regexp/regexp_pcre.h"
#include "qxuflog/qxuf_log.h"

namespace {

// Writes one expression: its two sizes, its code and its study data.
int32_t _dumpInfoPtn(const VKT_RegExpInfo* info, VKT_StreamFunc write, void* context, uint64_t* bytes) {
  if (info->compiledSize < 1 || info->block == nullptr) {
    QXUF_LOG(QXUF_LOG_ERROR, "no need to dump an empty regexp info");
    return -1;
  }
  uint8_t sizes[8];
  vkt_storeLe32(sizes, info->compiledSize);
  vkt_storeLe32(sizes + 4, info->studySize);
  if (!vkt_streamWrite(write, context, sizes, sizeof sizes)) {
    QXUF_LOG(QXUF_LOG_ERROR, "failed to dump size value of pcre(%d) and pcre_extra(%d)", int32_t(info->compiledSize),
             int32_t(info->studySize));
    return -1;
  }
  if (!vkt_streamWrite(write, context, info->block, info->compiledSize)) {
    QXUF_LOG(QXUF_LOG_ERROR, "failed to dump pre-compile data");
    return -1;
  }
  *bytes += sizeof sizes + info->compiledSize;
  if (info->studySize == 0 || info->extra == nullptr) return 0;
  if (!vkt_streamWrite(write, context, info->extra->study_data, info->studySize)) {
    QXUF_LOG(QXUF_LOG_ERROR, "failed to dump study data");
    return -1;
  }
  *bytes += info->studySize;
  return 0;
}

// Checks the two sizes of expression `number` before anything is allocated
// for it: the code must be at least as long as the shortest compiled pattern
// (so that PCRE may read its header) and within the list's limit; study data
// is exactly what this PCRE's study makes, or absent.
bool sizesValid(uint32_t compiledSize, uint32_t studySize, int32_t number, const VKT_PcreFacts* facts) {
  if (compiledSize < facts->minCompiledSize || compiledSize > VKT_REGEXP_MAX_COMPILED_SIZE) {
    QXUF_LOG(QXUF_LOG_ERROR, "invalid size(%u) of pre-compiled data of expression No(%d), must be in (%u) - (%u)",
             compiledSize, number, facts->minCompiledSize, VKT_REGEXP_MAX_COMPILED_SIZE);
    return false;
  }
  if (studySize != 0 && studySize != facts->studySize) {
    QXUF_LOG(QXUF_LOG_ERROR, "invalid size(%u) of study data of expression No(%d), must be (0) or (%u)", studySize,
             number, facts->studySize);
    return false;
  }
  return true;
}

// Reads the code of an expression into a block that grows as its bytes
// arrive, then makes room for the extra block and the study data.
int32_t readCode(VKT_StreamFunc read, void* context, uint32_t compiledSize, uint32_t studySize, uint8_t** block) {
  int32_t result = vkt_streamReadBlock(read, context, compiledSize, block);
  const uint64_t size = vkt_regExpBlockSize(compiledSize, studySize);
  if (result == VKT_STREAM_BLOCK_OK) {
    auto* grown = static_cast<uint8_t*>(std::realloc(*block, size_t(size)));
    if (grown == nullptr) std::free(*block);
    *block = grown;
    result = grown == nullptr ? VKT_STREAM_BLOCK_NO_MEMORY : VKT_STREAM_BLOCK_OK;
  }
  if (result == VKT_STREAM_BLOCK_NO_MEMORY) {
    QXUF_LOG(QXUF_LOG_ERROR, "allocate buffer for pre-compiled data failed: size(%d)", int32_t(size));
  } else if (result != VKT_STREAM_BLOCK_OK) {
    QXUF_LOG(QXUF_LOG_ERROR, studySize != 0 ? "failed to load pre-compile data" : "read to load pre-compile data");
  }
  return result == VKT_STREAM_BLOCK_OK ? 0 : -1;
}

// Reads expression `number` into `info` and checks it; on failure nothing
// is left allocated.
int32_t _loadInfoPtn(VKT_StreamFunc read, void* context, int32_t number, VKT_RegExpInfo* info, uint64_t* bytes) {
  uint8_t sizes[8];
  if (!vkt_streamRead(read, context, sizes, sizeof sizes)) {
    QXUF_LOG(QXUF_LOG_ERROR, "failed to load size value of pcre and pcre_extra");
    return -1;
  }
  const uint32_t compiledSize = vkt_loadLe32(sizes);
  const uint32_t studySize = vkt_loadLe32(sizes + 4);
  const VKT_PcreFacts* facts = vkt_pcreFacts();
  if (!facts->ready) {
    QXUF_LOG(QXUF_LOG_ERROR, "no reference of PCRE to check pre-compiled data against");
    return -1;
  }
  if (!sizesValid(compiledSize, studySize, number, facts)) return -1;
  uint8_t* block = nullptr;
  if (readCode(read, context, compiledSize, studySize, &block) != 0) return -1;
  if (studySize != 0 &&
      !vkt_streamRead(read, context, block + vkt_regExpStudyOffset(compiledSize), studySize)) {
    std::free(block);
    QXUF_LOG(QXUF_LOG_ERROR, "failed to load study data");
    return -1;
  }
  VKT_RegExpInfo loaded = {};
  vkt_regExpFinishBlock(block, compiledSize, studySize, facts, &loaded);
  // The header first, so that the walk may trust its sizes and counts.
  const char* fault = vkt_regExpCheckLoaded(&loaded, facts);
  char reason[VKT_REGEXP_REASON_SIZE];
  if (fault == nullptr && !vkt_regExpCheckCode(&loaded, reason)) fault = reason;
  if (fault != nullptr) {
    std::free(block);
    QXUF_LOG(QXUF_LOG_ERROR, "refused pre-compiled data of expression No(%d): %s", number, fault);
    return -1;
  }
  *info = loaded;
  *bytes += sizeof sizes + compiledSize + studySize;
  return 0;
}

// Reads count and capacity and allocates the info list. Returns 0 or -1.
int32_t loadHeader(VKT_RegExp* list, VKT_StreamFunc read, void* context) {
  uint8_t head[8] = {};
  bool valid = vkt_streamRead(read, context, head, sizeof head);
  const auto count = int32_t(vkt_loadLe32(head));
  const auto capacity = int32_t(vkt_loadLe32(head + 4));
  if (!valid || capacity < 1 || capacity > VKT_REGEXP_MAX_CAPACITY || count < 0 || count > capacity) {
    QXUF_LOG(QXUF_LOG_ERROR, "failed to load count value of current list or max list");
    return -1;
  }
  if (vkt_regExpAllocInfos(list, capacity, "i32MaxExp") != 0) return -1;
  list->count = count;
  return 0;
}

}  // namespace

int32_t VKT_RegExp_dump(const VKT_RegExp* list, uint64_t* size, VKT_StreamFunc write, void* context) {
  if (list == nullptr || write == nullptr || (list->count > 0 && list->infos == nullptr)) {
    QXUF_LOG(QXUF_LOG_ERROR, "invalid parameters");
    return -1;
  }
  uint8_t head[8];
  vkt_storeLe32(head, uint32_t(list->count));
  vkt_storeLe32(head + 4, uint32_t(list->capacity));
  if (!vkt_streamWrite(write, context, head, sizeof head)) {
    QXUF_LOG(QXUF_LOG_ERROR, "failed to dump count value of current list(%d) and max list(%d)", list->count,
             list->capacity);
    return -1;
  }
  uint64_t bytes = sizeof head;
  for (int32_t i = 0; i < list->count; ++i) {
    if (_dumpInfoPtn(&list->infos[i], write, context, &bytes) != 0) return -1;
  }
  if (size != nullptr) *size = bytes;
  return 0;
}

int32_t VKT_RegExp_load(VKT_RegExp* list, uint64_t* size, VKT_StreamFunc read, void* context) {
  if (list == nullptr || read == nullptr) {
    QXUF_LOG(QXUF_LOG_ERROR, "invalid parameters");
    if (list != nullptr) *list = {};
    return -1;
  }
  *list = {};
  VKT_RegExp loaded = {};
  if (loadHeader(&loaded, read, context) != 0) return -1;
  uint64_t bytes = 8;
  for (int32_t i = 0; i < loaded.count; ++i) {
    if (_loadInfoPtn(read, context, i, &loaded.infos[i], &bytes) != 0) {
      loaded.count = i;
      VKT_RegExp_uninit(&loaded);
      return -1;
    }
  }
  *list = loaded;
  if (size != nullptr) *size = bytes;
  return 0;
}
