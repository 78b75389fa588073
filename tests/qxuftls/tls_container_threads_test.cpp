// The TLS container's options set on several threads at once.
#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "tls_test_util.h"

namespace {

using qxuf_test::OwnedContainer;

// Option calls on many threads at once: every call moves the version once.
TEST(TlsContainerThreads, EveryOptionCallMovesTheVersion) {
  OwnedContainer container;
  const uint32_t before = container->u32Version.load();
  constexpr int kThreads = 4;
  constexpr int kCalls = 2000;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&container, t] {
      for (int n = 0; n < kCalls; ++n) qxuf_test::setWord(container.get(), QXUF_SSL_VERIFY_HOST, (n + t) % 3);
    });
  }
  for (std::thread& thread : threads) thread.join();
  EXPECT_EQ(container->u32Version.load() - before, static_cast<uint32_t>(kThreads * kCalls));
}

}  // namespace
