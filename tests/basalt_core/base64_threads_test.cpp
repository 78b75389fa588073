// The core Base64 codec across threads: one context serves several at once.
#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "basalt_core/base64_fixture.h"
#include "basalt_core/runtime/vkt_base64.h"

namespace {

using base64_test::Base64Test;

// The decoder keeps its partial group on its own stack, so threads may share
// one context; each thread's output must stay its own.
TEST_F(Base64Test, OneContextServesSeveralThreads) {
  std::vector<std::thread> threads;
  std::vector<int> failures(4, 0);
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([this, t, &failures] {
      std::string text = t % 2 ? "Q\nU\nJ\nD\n" : "Zm9v\nYmFy\n\n\n";
      std::string expected = t % 2 ? "ABC" : "foobar";
      for (int i = 0; i < 2000; ++i) {
        uint8_t out[16];
        uint32_t length = sizeof out;
        VKT_Base64_codec(standard_, reinterpret_cast<const uint8_t*>(text.data()),
                         uint32_t(text.size()), out, &length, 0);
        if (std::string(out, out + length) != expected) ++failures[t];
      }
    });
  }
  for (auto& thread : threads) thread.join();
  EXPECT_EQ(failures, std::vector<int>(4, 0));
}

}  // namespace
