// Handshakes on several threads against nginx on loopback while the main
// thread replaces the trusted store again and again (option 4): every
// handshake either verifies or finds the test authority missing, never
// anything else, and none reads a store that is being replaced.
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "tls_test_util.h"

namespace {

using qxuf_test::OwnedContainer;
using qxuf_test::OwnedContext;
using qxuf_test::TestPki;
using qxuf_test::TlsConnection;

// One GET on a new connection. Returns the handshake's result, or 0 when
// it passed but nginx's answer did not come.
int32_t getFromNginx(QX_UF_TLS_CONTEXT* context, uint16_t port) {
  TlsConnection connection(context, "127.0.0.1", port, "localhost");
  const int32_t result = connection.handshake();
  if (result != 1) return result;
  if (!connection.sendAll("GET / HTTP/1.1\r\nHost: localhost\r\nConnection: close\r\n\r\n")) return 0;
  const std::string answer = connection.receiveUntil("hello from nginx\n");
  return answer.find("hello from nginx\n") != std::string::npos ? result : 0;
}

TEST(TlsThreads, HandshakesWhileTheStoreIsReplaced) {
  ASSERT_TRUE(TestPki::get().ok()) << TestPki::get().failure();
  qxuf_test::NginxServer nginx;
  ASSERT_NE(nginx.start("", TestPki::get().certFile("good"), TestPki::get().keyFile("good")), 0) << nginx.failure();
  const uint16_t port = nginx.tlsPort();
  OwnedContainer container;
  const std::string caPem = qxuf_test::readText(TestPki::get().caFile());
  ASSERT_EQ(qxuf_test::trustMemory(container.get(), caPem), 1);

  constexpr int kThreads = 4;
  constexpr int kConnections = 25;
  std::atomic<int> handshakes{0};
  std::atomic<int> running{kThreads};
  std::vector<std::vector<int32_t>> results(kThreads);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      OwnedContext context(container.get());
      for (int n = 0; n < kConnections; ++n) {
        results[t].push_back(getFromNginx(context.get(), port));
        handshakes.fetch_add(1);
      }
      running.fetch_sub(1);
    });
  }
  // Replace the store only once handshakes are under way, and until all
  // threads are done: the system's roots alone, then the test authority.
  while (handshakes.load() == 0 && running.load() > 0) std::this_thread::yield();
  const QX_UF_SSL_CERTIFICATE_PARAM builtIn = {nullptr, 0, QX_UF_SSL_CERTIFICATE_BUILTIN};
  int replaced = 0;
  while (running.load() > 0) {
    EXPECT_EQ(qx_uf_setTLSContainerOption(container.get(), QXUF_SSL_CERTIFICATE, &builtIn, sizeof builtIn), 1);
    EXPECT_EQ(qxuf_test::trustMemory(container.get(), caPem), 1);
    ++replaced;
  }
  for (std::thread& thread : threads) thread.join();
  EXPECT_GT(replaced, 0);
  for (int t = 0; t < kThreads; ++t) {
    ASSERT_EQ(results[t].size(), static_cast<size_t>(kConnections));
    for (int32_t result : results[t]) EXPECT_TRUE(result == 1 || result == -1120) << "thread " << t << ": " << result;
  }
  // The store ends with the authority: a handshake verifies again.
  OwnedContext context(container.get());
  EXPECT_EQ(getFromNginx(context.get(), port), 1) << nginx.describe();
}

}  // namespace
