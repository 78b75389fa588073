// Handle-dependency registry across threads: registrations and releases on
// several threads at once leave nothing registered.
#include <gtest/gtest.h>

#include <barrier>
#include <thread>
#include <vector>

#include "qxufutils/qxuf_dependency.h"

namespace {

// Threads register and release their own handles against one shared container
// and the engine; afterwards nothing is left registered.
TEST(DependencyRegistryThreads, ConcurrentInsertAndRemove) {
  QX_UF_ORDERED_LIST* registry = nullptr;
  ASSERT_EQ(qx_uf_initOrderedList(&registry), 1);
  int container = 0;
  constexpr int kThreads = 4;
  constexpr int kHandles = 300;
  // Sized in full before a thread starts, so the elements never move and their addresses stay
  // valid and distinct as handles. Each thread walks its own inner vector.
  std::vector<std::vector<int>> handles(kThreads, std::vector<int>(kHandles));
  // Holds the threads until all have arrived, so that their insertions overlap. The count must
  // equal the number of threads started, or the wait would not end.
  std::barrier start(kThreads);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    // The index is captured by value because the loop goes on changing it. The rest is captured by
    // reference and stays alive until the joins below.
    threads.emplace_back([&, t] {
      start.arrive_and_wait();
      for (int& handle : handles[t]) {
        EXPECT_TRUE(qx_uf_insertDependency(registry, &handle, QX_UF_DEP_KIND_CTX2,
                                           QX_UF_DEP_ENGINE_HANDLE, QX_UF_DEP_KIND_ENGINE));
        EXPECT_TRUE(qx_uf_insertDependency(registry, &handle, QX_UF_DEP_KIND_CTX2, &container,
                                           QX_UF_DEP_KIND_CONTAINER));
        // True whatever the other threads do, since the pair this thread has just inserted is
        // still registered.
        EXPECT_TRUE(qx_uf_hasDependency(registry, &container, QX_UF_DEP_KIND_CONTAINER));
      }
      for (int& handle : handles[t]) {
        EXPECT_TRUE(qx_uf_removeDependency(registry, &handle, QX_UF_DEP_KIND_CTX2, &container,
                                           QX_UF_DEP_KIND_CONTAINER));
        EXPECT_TRUE(qx_uf_removeDependency(registry, &handle, QX_UF_DEP_KIND_CTX2,
                                           QX_UF_DEP_ENGINE_HANDLE, QX_UF_DEP_KIND_ENGINE));
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  EXPECT_FALSE(qx_uf_hasDependency(registry, &container, QX_UF_DEP_KIND_CONTAINER));
  EXPECT_FALSE(qx_uf_hasDependency(registry, QX_UF_DEP_ENGINE_HANDLE, QX_UF_DEP_KIND_ENGINE));
  // Popping must report an empty list, which also rules out left-over pairs that the two searches
  // above would not match.
  EXPECT_EQ(qx_uf_popOrderedList(registry, nullptr, 0), -22);
  ASSERT_EQ(qx_uf_uninitOrderedList(&registry), 1);
}

}  // namespace
