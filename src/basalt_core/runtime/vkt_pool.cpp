// Core runtime allocation.
#include "basalt_core/runtime/vkt_pool.h"

#include <cstdlib>

void* VKT_Pool_alloc(VKT_Pool* pool, size_t size) {
  if (pool == nullptr) return std::malloc(size == 0 ? 1 : size);
  return nullptr;  // pooled allocation is not offered yet
}
