// vkt_pool.h - the one allocation call of the core runtime, and memory pools.
//
// VKT_Pool_alloc takes a pool first. A NULL pool means the process heap: the
// block is an ordinary malloc block that its owner releases with free(). A
// pool hands out 8-byte aligned pieces of nodes (4096-byte pages, at least 8192
// bytes per node) and gives memory back only as a whole, when it is destroyed.
// Nodes come from a VKT_Allocator, which keeps released nodes in free lists by
// size for the next pool. Every runtime object records the pool it came from
// and frees its parts only when that pool is NULL.
//
// Thread safety: heap allocation is thread-safe. A pool and its allocator have
// no lock: one pool (and the pools sharing its allocator) is used by one thread
// at a time.
#ifndef QXUF_BASALT_CORE_RUNTIME_VKT_POOL_H
#define QXUF_BASALT_CORE_RUNTIME_VKT_POOL_H

#include <cstddef>
#include <cstdint>

constexpr uint32_t VKT_POOL_ALIGN = 8;           // allocation and header alignment
constexpr uint32_t VKT_POOL_PAGE_SIZE = 4096;    // node sizes are whole pages
constexpr uint32_t VKT_POOL_MIN_NODE = 8192;     // smallest node (index 1)
constexpr uint32_t VKT_ALLOCATOR_MAX_INDEX = 20;  // indexed free lists 1..19; larger nodes in list 0

// One node of pool memory: this header, then the usable bytes up to `endp`.
struct VKT_MemNode {
  VKT_MemNode* next;     // next node in a pool's ring or an allocator's free list
  VKT_MemNode** ref;     // the `next` field that points to this node (ring only)
  uint32_t index;        // size in pages minus one
  uint32_t freeIndex;    // whole free pages left, for ordering the ring
  char* firstAvail;      // first free byte
  char* endp;            // one past the node's last byte
};

// Source of nodes for pools, with free lists of released nodes.
struct VKT_Allocator {
  uint32_t maxIndex;          // highest index with a non-empty indexed free list
  uint32_t maxFreeIndex;      // pages the free lists may hold; 0 = no limit
  uint32_t currentFreeIndex;  // pages the free lists may still take
  VKT_MemNode* free[VKT_ALLOCATOR_MAX_INDEX];  // [0]: large nodes by ascending index
};

// A pool: a ring of nodes ordered by descending freeIndex after `active`.
struct VKT_Pool {
  VKT_Allocator* allocator;
  VKT_MemNode* active;     // the node allocations come from first
  uint8_t ownsAllocator;   // 1 when destroying the pool destroys the allocator
};

// Returns a block of `size` bytes (1 byte for size 0) from the heap when `pool`
// is NULL, else `size` rounded up to a multiple of 8, 8-byte aligned, from the
// pool; NULL without memory.
void* VKT_Pool_alloc(VKT_Pool* pool, size_t size);

// Creates a pool over `allocator`, or over an allocator of its own when it is
// NULL, and sets `*out`. Returns 0, -1 for a NULL `out`, -2 without memory.
int32_t VKT_Pool_create(VKT_Allocator* allocator, VKT_Pool** out);

// Returns the pool's nodes to its allocator (destroying an allocator of its
// own), frees the pool and clears `*pool`. Returns 0, -1 for a NULL pointer or pool.
int32_t VKT_Pool_destroy(VKT_Pool** pool);

// Creates an allocator whose free lists hold at most `maxFreeBytes` (0: no
// limit; else rounded up to whole pages, each node counting as its index, that
// is its pages minus one). Returns 0, -1 for a NULL `out`, -2
// without memory.
int32_t VKT_Allocator_create(uint64_t maxFreeBytes, VKT_Allocator** out);

// Frees the allocator and every node in its free lists; clears `*allocator`.
// Pools using it must be destroyed first. Returns 0, -1 for a NULL pointer or allocator.
int32_t VKT_Allocator_destroy(VKT_Allocator** allocator);

// Returns a node whose usable part holds at least `size` bytes, reusing one
// from the free lists when possible; NULL without memory or for a size whose
// page count does not fit 32 bits.
VKT_MemNode* VKT_Allocator_alloc(VKT_Allocator* allocator, size_t size);

// Puts a chain of nodes (linked by `next`, NULL-terminated) back into the free
// lists, or frees them to the heap once the lists hold `maxFreeIndex` pages.
void VKT_Allocator_free(VKT_Allocator* allocator, VKT_MemNode* chain);

#endif
