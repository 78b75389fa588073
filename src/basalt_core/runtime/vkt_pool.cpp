// Core runtime allocation: the heap path and memory pools.
#include "basalt_core/runtime/vkt_pool.h"

#include <cstdlib>
#include <cstring>

namespace {

constexpr size_t kNodeHeader = (sizeof(VKT_MemNode) + VKT_POOL_ALIGN - 1) & ~size_t{VKT_POOL_ALIGN - 1};

// Rounds `value` up to a multiple of `align` (a power of two); 0 on overflow.
size_t alignUp(size_t value, size_t align) {
  if (value > SIZE_MAX - (align - 1)) return 0;
  return (value + align - 1) & ~(align - 1);
}

size_t freeSpace(const VKT_MemNode* node) { return static_cast<size_t>(node->endp - node->firstAvail); }

// Inserts `node` into a ring just before `point`.
void ringInsert(VKT_MemNode* node, VKT_MemNode* point) {
  node->ref = point->ref;
  *node->ref = node;
  node->next = point;
  point->ref = &node->next;
}

void ringRemove(VKT_MemNode* node) {
  *node->ref = node->next;
  node->next->ref = node->ref;
}

// Takes a node off a free list and readies it for use.
VKT_MemNode* reuseNode(VKT_Allocator* allocator, VKT_MemNode* node) {
  allocator->currentFreeIndex += node->index;
  if (allocator->currentFreeIndex > allocator->maxFreeIndex) allocator->currentFreeIndex = allocator->maxFreeIndex;
  node->next = nullptr;
  node->firstAvail = reinterpret_cast<char*>(node) + kNodeHeader;
  return node;
}

// Searches the indexed lists from `index` up to maxIndex; lowers maxIndex past
// lists that this leaves empty.
VKT_MemNode* takeIndexed(VKT_Allocator* allocator, uint32_t index) {
  for (uint32_t i = index; i <= allocator->maxIndex; ++i) {
    VKT_MemNode* node = allocator->free[i];
    if (node == nullptr) continue;
    allocator->free[i] = node->next;
    if (node->next == nullptr && i == allocator->maxIndex) {
      uint32_t max = i;
      while (max > 0 && allocator->free[max] == nullptr) --max;
      allocator->maxIndex = max;
    }
    return reuseNode(allocator, node);
  }
  return nullptr;
}

// Takes the first node of list 0 whose index is at least `index`.
VKT_MemNode* takeLarge(VKT_Allocator* allocator, uint32_t index) {
  for (VKT_MemNode** link = &allocator->free[0]; *link != nullptr; link = &(*link)->next) {
    VKT_MemNode* node = *link;
    if (node->index < index) continue;
    *link = node->next;
    return reuseNode(allocator, node);
  }
  return nullptr;
}

// Whole free pages of a node, as the ring order counts them.
uint32_t freePages(const VKT_MemNode* node) {
  size_t pages = (alignUp(freeSpace(node) + 1, VKT_POOL_PAGE_SIZE) - VKT_POOL_PAGE_SIZE) / VKT_POOL_PAGE_SIZE;
  return static_cast<uint32_t>(pages);
}

void* poolAlloc(VKT_Pool* pool, size_t size) {
  if (size == 0) size = 1;  // every block distinct, as on the heap
  size_t rounded = alignUp(size, VKT_POOL_ALIGN);
  if (rounded == 0) return nullptr;
  VKT_MemNode* active = pool->active;
  if (rounded <= freeSpace(active)) {
    void* block = active->firstAvail;
    active->firstAvail += rounded;
    return block;
  }
  // Try the roomiest other node, then the allocator.
  VKT_MemNode* node = active->next;
  if (node != active && rounded <= freeSpace(node)) {
    ringRemove(node);
  } else {
    node = VKT_Allocator_alloc(pool->allocator, rounded);
    if (node == nullptr) return nullptr;
  }
  node->freeIndex = 0;
  void* block = node->firstAvail;
  node->firstAvail += rounded;
  ringInsert(node, active);
  pool->active = node;

  // Move the old active node back to keep the ring in descending freeIndex order.
  uint32_t pages = freePages(active);
  active->freeIndex = pages;
  VKT_MemNode* after = active->next;
  if (after == node || pages >= after->freeIndex) return block;
  do {
    after = after->next;
  } while (after != node && pages < after->freeIndex);
  ringRemove(active);
  ringInsert(active, after);
  return block;
}

}  // namespace

void* VKT_Pool_alloc(VKT_Pool* pool, size_t size) {
  if (pool == nullptr) return std::malloc(size == 0 ? 1 : size);
  return poolAlloc(pool, size);
}

VKT_MemNode* VKT_Allocator_alloc(VKT_Allocator* allocator, size_t size) {
  if (allocator == nullptr || size > SIZE_MAX - kNodeHeader) return nullptr;
  size_t nodeSize = alignUp(size + kNodeHeader, VKT_POOL_PAGE_SIZE);
  if (nodeSize == 0) return nullptr;
  if (nodeSize < VKT_POOL_MIN_NODE) nodeSize = VKT_POOL_MIN_NODE;
  size_t pages = nodeSize / VKT_POOL_PAGE_SIZE - 1;
  if (pages > UINT32_MAX) return nullptr;
  uint32_t index = static_cast<uint32_t>(pages);

  VKT_MemNode* node = index <= allocator->maxIndex ? takeIndexed(allocator, index) : takeLarge(allocator, index);
  if (node != nullptr) return node;

  char* block = static_cast<char*>(std::malloc(nodeSize));
  if (block == nullptr) return nullptr;
  node = reinterpret_cast<VKT_MemNode*>(block);
  node->next = nullptr;
  node->ref = nullptr;
  node->index = index;
  node->freeIndex = 0;
  node->firstAvail = block + kNodeHeader;
  node->endp = block + nodeSize;
  return node;
}

void VKT_Allocator_free(VKT_Allocator* allocator, VKT_MemNode* chain) {
  while (chain != nullptr) {
    VKT_MemNode* node = chain;
    chain = node->next;
    bool limited = allocator->maxFreeIndex != 0;
    if (limited && node->index > allocator->currentFreeIndex) {
      std::free(node);
      continue;
    }
    if (limited) allocator->currentFreeIndex -= node->index;
    if (node->index < VKT_ALLOCATOR_MAX_INDEX) {
      node->next = allocator->free[node->index];
      allocator->free[node->index] = node;
      if (node->index > allocator->maxIndex) allocator->maxIndex = node->index;
      continue;
    }
    // List 0 stays in ascending index so the first fit is the smallest fit.
    VKT_MemNode** link = &allocator->free[0];
    while (*link != nullptr && (*link)->index < node->index) link = &(*link)->next;
    node->next = *link;
    *link = node;
  }
}

int32_t VKT_Allocator_create(uint64_t maxFreeBytes, VKT_Allocator** out) {
  if (out == nullptr) return -1;
  *out = nullptr;
  auto* allocator = static_cast<VKT_Allocator*>(std::calloc(1, sizeof(VKT_Allocator)));
  if (allocator == nullptr) return -2;
  uint64_t pages = (maxFreeBytes + VKT_POOL_PAGE_SIZE - 1) / VKT_POOL_PAGE_SIZE;
  if (maxFreeBytes > UINT64_MAX - VKT_POOL_PAGE_SIZE || pages > UINT32_MAX) pages = UINT32_MAX;
  allocator->maxFreeIndex = static_cast<uint32_t>(pages);
  allocator->currentFreeIndex = allocator->maxFreeIndex;
  *out = allocator;
  return 0;
}

int32_t VKT_Allocator_destroy(VKT_Allocator** allocator) {
  if (allocator == nullptr || *allocator == nullptr) return -1;
  for (VKT_MemNode* list : (*allocator)->free) {
    while (list != nullptr) {
      VKT_MemNode* next = list->next;
      std::free(list);
      list = next;
    }
  }
  std::free(*allocator);
  *allocator = nullptr;
  return 0;
}

int32_t VKT_Pool_create(VKT_Allocator* allocator, VKT_Pool** out) {
  if (out == nullptr) return -1;
  *out = nullptr;
  auto* pool = static_cast<VKT_Pool*>(std::calloc(1, sizeof(VKT_Pool)));
  if (pool == nullptr) return -2;
  if (allocator == nullptr) {
    if (VKT_Allocator_create(0, &allocator) != 0) {
      std::free(pool);
      return -2;
    }
    pool->ownsAllocator = 1;
  }
  pool->allocator = allocator;
  VKT_MemNode* node = VKT_Allocator_alloc(allocator, 0);
  if (node == nullptr) {
    if (pool->ownsAllocator) VKT_Allocator_destroy(&allocator);
    std::free(pool);
    return -2;
  }
  // A ring of one node.
  node->next = node;
  node->ref = &node->next;
  pool->active = node;
  *out = pool;
  return 0;
}

int32_t VKT_Pool_destroy(VKT_Pool** pool) {
  if (pool == nullptr || *pool == nullptr) return -1;
  VKT_Pool* p = *pool;
  // Open the ring into a NULL-terminated chain for the allocator.
  VKT_MemNode* first = p->active;
  *first->ref = nullptr;
  VKT_Allocator* allocator = p->allocator;
  VKT_Allocator_free(allocator, first);
  if (p->ownsAllocator) VKT_Allocator_destroy(&allocator);
  std::free(p);
  *pool = nullptr;
  return 0;
}
