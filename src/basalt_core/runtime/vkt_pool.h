// vkt_pool.h - the one allocation call of the core runtime.
//
// VKT_Pool_alloc takes a pool first. A NULL pool means the process heap: the
// block is an ordinary malloc block that its owner releases with free(). Every
// runtime object records the pool it came from and frees its parts only when
// that pool is NULL.
//
// Thread safety: heap allocation is thread-safe; a pool is used by one thread
// at a time.
#ifndef QXUF_BASALT_CORE_RUNTIME_VKT_POOL_H
#define QXUF_BASALT_CORE_RUNTIME_VKT_POOL_H

#include <cstddef>

struct VKT_Pool;

// Returns a block of `size` bytes (1 byte for size 0) from the heap when `pool`
// is NULL, else an 8-byte aligned block from the pool; NULL without memory.
void* VKT_Pool_alloc(VKT_Pool* pool, size_t size);

#endif
