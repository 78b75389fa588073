// Paths of the core runtime in both UTF-16 and UTF-8.
#include "basalt_core/runtime/vkt_path.h"

#include <cstdlib>
#include <cstring>

#include "basalt_core/runtime/vkt_status.h"
#include "basalt_core/runtime/vkt_text.h"

namespace {

void releaseTexts(VKT_Path* path) {
  if (path->pool == nullptr) {
    std::free(path->wide);
    std::free(path->narrow);
  }
  path->wide = nullptr;
  path->narrow = nullptr;
}

// Copies `units` elements of `text` and a terminator into a new block from `pool`.
template <typename Unit>
Unit* copyText(VKT_Pool* pool, const Unit* text, uint64_t units) {
  auto* copy = static_cast<Unit*>(VKT_Pool_alloc(pool, (units + 1) * sizeof(Unit)));
  if (copy == nullptr) return nullptr;
  std::memcpy(copy, text, units * sizeof(Unit));
  copy[units] = 0;
  return copy;
}

// Length of a 0-terminated text, or VKT_PATH_MAX_UNITS + 1 once it is longer
// than any path the runtime takes (UTF-8 needs up to 3 bytes per unit).
template <typename Unit>
uint64_t boundedLength(const Unit* text, uint64_t limit) {
  uint64_t length = 0;
  while (length <= limit && text[length] != 0) ++length;
  return length;
}

int32_t initFromNarrow(VKT_Path* path, const char* text) {
  uint64_t length = boundedLength(text, VKT_PATH_MAX_UNITS * 3);
  if (length > VKT_PATH_MAX_UNITS * 3) return VKT_STATUS_FAILED;
  path->narrow = copyText(path->pool, text, length);
  if (path->narrow == nullptr) return VKT_STATUS_NO_MEMORY;
  return VKT_utf8ToWide(path->pool, path->narrow, &path->wide);
}

int32_t initFromWide(VKT_Path* path, const char16_t* text) {
  uint64_t length = boundedLength(text, VKT_PATH_MAX_UNITS);
  if (length > VKT_PATH_MAX_UNITS) return VKT_STATUS_FAILED;
  path->wide = copyText(path->pool, text, length);
  if (path->wide == nullptr) return VKT_STATUS_NO_MEMORY;
  return VKT_wideToUtf8(path->pool, path->wide, &path->narrow);
}

}  // namespace

int32_t VKT_Path_init(VKT_Path* path, const void* text, uint32_t mode) {
  if (path == nullptr) return VKT_STATUS_FAILED;
  releaseTexts(path);
  if (text == nullptr || mode > VKT_PATH_UTF16) return VKT_STATUS_FAILED;
  // The system code page is UTF-8, so ANSI and UTF-8 texts are read alike.
  int32_t result = mode == VKT_PATH_UTF16 ? initFromWide(path, static_cast<const char16_t*>(text))
                                          : initFromNarrow(path, static_cast<const char*>(text));
  if (result == VKT_STATUS_OK && VKT_wideLength(path->wide) > VKT_PATH_MAX_UNITS) result = VKT_STATUS_FAILED;
  if (result != VKT_STATUS_OK) releaseTexts(path);
  return result;
}

int32_t VKT_Path_create(VKT_Pool* /*pool*/, const void* text, uint32_t mode, VKT_Path** out) {
  if (out == nullptr) return VKT_STATUS_FAILED;
  *out = nullptr;
  if (text == nullptr) return VKT_STATUS_FAILED;
  auto* path = static_cast<VKT_Path*>(VKT_Pool_alloc(nullptr, sizeof(VKT_Path)));
  if (path == nullptr) return VKT_STATUS_NO_MEMORY;
  *path = VKT_Path{};
  int32_t result = VKT_Path_init(path, text, mode);
  if (result != VKT_STATUS_OK) {
    std::free(path);
    return result;
  }
  *out = path;
  return VKT_STATUS_OK;
}

int32_t VKT_Path_destroy(VKT_Path** path) {
  if (path == nullptr || *path == nullptr) return VKT_STATUS_FAILED;
  VKT_Path* p = *path;
  releaseTexts(p);
  if (p->pool == nullptr) std::free(p);
  *path = nullptr;
  return VKT_STATUS_OK;
}

const char16_t* VKT_Path_getWide(const VKT_Path* path) { return path == nullptr ? nullptr : path->wide; }

const char* VKT_Path_getNarrow(const VKT_Path* path) { return path == nullptr ? nullptr : path->narrow; }
