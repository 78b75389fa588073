// Memory pools: the heap path, node sizes, rounding, the ring order and node
// reuse through the allocator, and runtime objects made from a pool.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <vector>

#include "basalt_core/runtime/vkt_file.h"
#include "basalt_core/runtime/vkt_mutex.h"
#include "basalt_core/runtime/vkt_pool.h"
#include "basalt_core/runtime_test_support.h"

namespace {

constexpr size_t kHeader = (sizeof(VKT_MemNode) + 7) & ~size_t{7};

size_t nodeBytes(const VKT_MemNode* node) {
  return static_cast<size_t>(node->endp - reinterpret_cast<const char*>(node));
}

// The ring's nodes, starting with the active one.
std::vector<VKT_MemNode*> ring(const VKT_Pool* pool) {
  std::vector<VKT_MemNode*> nodes;
  VKT_MemNode* node = pool->active;
  do {
    nodes.push_back(node);
    EXPECT_EQ(*node->ref, node) << "ring back link broken";
    node = node->next;
  } while (node != pool->active && nodes.size() < 1000);
  return nodes;
}

// Apart from the active node, the ring is ordered by descending freeIndex.
void expectRingOrdered(const VKT_Pool* pool) {
  std::vector<VKT_MemNode*> nodes = ring(pool);
  for (size_t i = 2; i < nodes.size(); ++i)
    EXPECT_GE(nodes[i - 1]->freeIndex, nodes[i]->freeIndex) << "at ring position " << i;
}

class PoolTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_EQ(VKT_Pool_create(nullptr, &pool_), 0); }
  void TearDown() override {
    if (pool_ != nullptr) {
      EXPECT_EQ(VKT_Pool_destroy(&pool_), 0);
    }
  }
  VKT_Pool* pool_ = nullptr;
};

TEST(PoolHeap, NullPoolGivesDistinctFreeableBlocks) {
  void* a = VKT_Pool_alloc(nullptr, 0);
  void* b = VKT_Pool_alloc(nullptr, 0);
  ASSERT_NE(a, nullptr);
  ASSERT_NE(b, nullptr);
  EXPECT_NE(a, b);
  *static_cast<char*>(a) = 1;  // one usable byte
  std::free(a);
  std::free(b);
  void* c = VKT_Pool_alloc(nullptr, 100);
  ASSERT_NE(c, nullptr);
  std::free(c);
}

TEST_F(PoolTest, RequestsAreRoundedToEightBytes) {
  struct Case {
    size_t size;
    size_t advance;
  };
  for (Case c : {Case{1, 8}, Case{7, 8}, Case{8, 8}, Case{9, 16}, Case{0, 8}, Case{100, 104}}) {
    char* before = pool_->active->firstAvail;
    void* block = VKT_Pool_alloc(pool_, c.size);
    EXPECT_EQ(block, before) << "size " << c.size;
    EXPECT_EQ(pool_->active->firstAvail - before, static_cast<ptrdiff_t>(c.advance)) << "size " << c.size;
    EXPECT_EQ(reinterpret_cast<uintptr_t>(block) % 8, 0u);
  }
}

TEST(PoolAllocator, NodeSizesAreWholePagesOfAtLeastTwo) {
  VKT_Allocator* allocator = nullptr;
  ASSERT_EQ(VKT_Allocator_create(0, &allocator), 0);
  struct Case {
    size_t size;
    uint32_t index;
    size_t bytes;
  };
  for (Case c : {Case{0, 1, 8192}, Case{8192 - kHeader, 1, 8192}, Case{8192 - kHeader + 1, 2, 12288},
                 Case{12288 - kHeader, 2, 12288}, Case{100000, 24, 102400}}) {
    VKT_MemNode* node = VKT_Allocator_alloc(allocator, c.size);
    ASSERT_NE(node, nullptr);
    EXPECT_EQ(node->index, c.index) << "size " << c.size;
    EXPECT_EQ(nodeBytes(node), c.bytes) << "size " << c.size;
    EXPECT_EQ(node->firstAvail, reinterpret_cast<char*>(node) + kHeader);
    EXPECT_GE(static_cast<size_t>(node->endp - node->firstAvail), c.size);
    node->next = nullptr;
    VKT_Allocator_free(allocator, node);
  }
  EXPECT_EQ(VKT_Allocator_alloc(allocator, SIZE_MAX), nullptr);
  EXPECT_EQ(VKT_Allocator_alloc(allocator, SIZE_MAX - kHeader), nullptr);
  EXPECT_EQ(VKT_Allocator_destroy(&allocator), 0);
  EXPECT_EQ(allocator, nullptr);
}

TEST(PoolAllocator, ReleasedNodesAreReusedBySizeWithinTheCap) {
  VKT_Allocator* allocator = nullptr;
  ASSERT_EQ(VKT_Allocator_create(0, &allocator), 0);
  VKT_MemNode* small = VKT_Allocator_alloc(allocator, 100);       // index 1
  VKT_MemNode* medium = VKT_Allocator_alloc(allocator, 20000);    // index 4
  VKT_MemNode* large = VKT_Allocator_alloc(allocator, 200000);    // index 48, list 0
  small->next = medium;
  medium->next = large;
  large->next = nullptr;
  VKT_Allocator_free(allocator, small);
  EXPECT_EQ(allocator->maxIndex, 4u);
  // A request takes the first free node that is large enough.
  EXPECT_EQ(VKT_Allocator_alloc(allocator, 9000), medium);
  EXPECT_EQ(allocator->maxIndex, 1u) << "maxIndex falls past emptied lists";
  EXPECT_EQ(VKT_Allocator_alloc(allocator, 150000), large);
  EXPECT_EQ(VKT_Allocator_alloc(allocator, 10), small);
  EXPECT_EQ(small->next, nullptr);
  EXPECT_EQ(small->firstAvail, reinterpret_cast<char*>(small) + kHeader);
  small->next = medium;
  medium->next = large;
  VKT_Allocator_free(allocator, small);
  EXPECT_EQ(VKT_Allocator_destroy(&allocator), 0);

  // The cap counts each node by its index: 4096 bytes keep one 8192-byte node.
  ASSERT_EQ(VKT_Allocator_create(4096, &allocator), 0);
  VKT_MemNode* first = VKT_Allocator_alloc(allocator, 10);
  VKT_MemNode* second = VKT_Allocator_alloc(allocator, 10);
  first->next = second;
  second->next = nullptr;
  VKT_Allocator_free(allocator, first);
  int kept = 0;
  for (VKT_MemNode* n = allocator->free[1]; n != nullptr; n = n->next) ++kept;
  EXPECT_EQ(kept, 1);
  EXPECT_EQ(VKT_Allocator_destroy(&allocator), 0);
}

TEST_F(PoolTest, FreshNodeBecomesActiveAndRingStaysOrdered) {
  VKT_MemNode* first = pool_->active;
  // Fill most of the first node, then ask for more than is left.
  ASSERT_NE(VKT_Pool_alloc(pool_, 6000), nullptr);
  ASSERT_NE(VKT_Pool_alloc(pool_, 3000), nullptr);
  VKT_MemNode* second = pool_->active;
  EXPECT_NE(second, first);
  EXPECT_EQ(ring(pool_).size(), 2u);

  // A large request gets its own node; the second node (about one free page)
  // and the first (none) stay ordered behind it.
  ASSERT_NE(VKT_Pool_alloc(pool_, 30000), nullptr);
  VKT_MemNode* third = pool_->active;
  EXPECT_NE(third, second);
  EXPECT_EQ(ring(pool_).size(), 3u);
  expectRingOrdered(pool_);

  // A request that fits the successor reuses it instead of a new node.
  size_t successorFree = static_cast<size_t>(third->next->endp - third->next->firstAvail);
  VKT_MemNode* successor = third->next;
  ASSERT_GT(successorFree, static_cast<size_t>(third->endp - third->firstAvail));
  ASSERT_NE(VKT_Pool_alloc(pool_, successorFree - 8), nullptr);
  EXPECT_EQ(pool_->active, successor);
  EXPECT_EQ(ring(pool_).size(), 3u);
  expectRingOrdered(pool_);

  // Many mixed requests keep the invariant.
  for (size_t i = 1; i < 200; ++i) {
    void* block = VKT_Pool_alloc(pool_, (i * 977) % 9000);
    ASSERT_NE(block, nullptr);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(block) % 8, 0u);
    expectRingOrdered(pool_);
  }
}

TEST(PoolShared, NodesGoBackToTheAllocatorWithThePool) {
  VKT_Allocator* allocator = nullptr;
  ASSERT_EQ(VKT_Allocator_create(0, &allocator), 0);
  VKT_Pool* pool = nullptr;
  ASSERT_EQ(VKT_Pool_create(allocator, &pool), 0);
  VKT_MemNode* node = pool->active;
  EXPECT_EQ(VKT_Pool_destroy(&pool), 0);
  EXPECT_EQ(pool, nullptr);
  ASSERT_EQ(VKT_Pool_create(allocator, &pool), 0);
  EXPECT_EQ(pool->active, node) << "the released node serves the next pool";
  EXPECT_EQ(VKT_Pool_destroy(&pool), 0);
  EXPECT_EQ(VKT_Allocator_destroy(&allocator), 0);
  EXPECT_EQ(VKT_Pool_destroy(nullptr), -1);
  EXPECT_EQ(VKT_Pool_create(nullptr, nullptr), -1);
}

// Objects from a pool free nothing themselves (freeing pool memory would be
// caught by the address sanitizer) but still clear the caller's pointer.
TEST_F(PoolTest, RuntimeObjectsFromAPoolFreeOnlyWithThePool) {
  VKT_Mutex* mutex = nullptr;
  ASSERT_EQ(VKT_Mutex_create(pool_, 0, &mutex), 0);
  EXPECT_EQ(mutex->pool, pool_);
  EXPECT_EQ(VKT_Mutex_lock(mutex), 0);
  EXPECT_EQ(VKT_Mutex_unlock(mutex), 0);
  EXPECT_EQ(VKT_Mutex_destroy(&mutex), 0);
  EXPECT_EQ(mutex, nullptr);

  qxuf_test::TempDir dir;
  VKT_Path* path = nullptr;
  ASSERT_EQ(VKT_Path_create(nullptr, dir.pathOf("pooled.bin").c_str(), VKT_PATH_UTF8, &path), 0);
  VKT_File* file = nullptr;
  ASSERT_EQ(VKT_File_open(pool_, path, 0x97, &file), 0);
  EXPECT_EQ(file->pool, pool_);
  EXPECT_EQ(VKT_File_write(file, "pooled", 6, nullptr), 0);
  EXPECT_EQ(VKT_File_close(&file), 0);
  EXPECT_EQ(file, nullptr);
  EXPECT_EQ(qxuf_test::readFileBytes(dir.pathOf("pooled.bin")), "pooled");
  EXPECT_EQ(VKT_Path_destroy(&path), 0);
}

}  // namespace
