// The own resolver while a flood of datagrams it must ignore keeps its
// socket's queue full: the reply from another port or address of the
// server's machine (the channel drops them), or datagrams from the server
// that answer no pending request (the query and the session drop them).
// Several threads send, so the queue never runs dry between two reads; the
// lookup must still end with its time-out when its budget is spent, and a
// session's collection when its wait is over.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "dns_test_peer.h"
#include "dns_wait_record.h"
#include "dns_wire.h"
#include "qxufres/qxuf_resolver.h"
#include "resolver_fixture.h"
#include "support/log_capture.h"

namespace {

using Clock = std::chrono::steady_clock;
using resolver_test::lookup;
using resolver_test::Lookup;

// The lookups' time budget (the resolver's time-out of 1 s).
constexpr auto kBudget = std::chrono::seconds(1);
constexpr int kFloodThreads = 4;
// A flood ends on its own after this long, so that a resolver it holds
// comes back and the test reports how long it was held.
constexpr auto kFloodCap = std::chrono::seconds(5);

std::string aReply(const dns_wire::Query& query) {
  return dns_wire::reply(query, {dns_wire::record(dns_wire::pointer(), 1, 60, dns_wire::ipv4("192.0.2.1"))});
}

// Sends the datagram `make` builds from request `index` of the peer (once
// it came) to that request's socket, from the peer's socket `from`, over
// and over on several threads until stopped or kFloodCap has passed.
class Flood {
 public:
  using Maker = std::function<std::string(const dns_wire::Query&)>;

  Flood(DnsTestPeer& peer, size_t index, Maker make, DnsTestPeer::Source from)
      : peer_(peer), index_(index), make_(std::move(make)), from_(from) {
    for (int i = 0; i < kFloodThreads; ++i) threads_.emplace_back([this] { run(); });
  }
  ~Flood() { stop(); }
  Flood(const Flood&) = delete;
  Flood& operator=(const Flood&) = delete;

  // Waits until `count` datagrams went out. Returns false when the flood
  // ended before.
  bool waitForSent(uint64_t count) {
    while (sent_.load() < count) {
      if (ended_.load() == kFloodThreads) return false;
      std::this_thread::yield();
    }
    return true;
  }
  // Stops the senders and waits for them. Returns the datagrams sent.
  uint64_t stop() {
    stop_ = true;
    for (std::thread& thread : threads_) {
      if (thread.joinable()) thread.join();
    }
    return sent_.load();
  }

 private:
  void run() {
    const Clock::time_point end = Clock::now() + kFloodCap;
    while (!stop_ && Clock::now() < end && !peer_.waitForRequests(index_ + 1, 10)) {
    }
    if (!stop_ && Clock::now() < end) {
      const std::string datagram = make_(dns_wire::parseQuery(peer_.requests().at(index_)));
      while (!stop_ && Clock::now() < end) {
        peer_.send(datagram, from_);
        ++sent_;
      }
    }
    ++ended_;
  }

  DnsTestPeer& peer_;
  const size_t index_;
  const Maker make_;
  const DnsTestPeer::Source from_;
  std::atomic<bool> stop_{false};
  std::atomic<uint64_t> sent_{0};
  std::atomic<int> ended_{0};
  std::vector<std::thread> threads_;
};

// A peer that answers nothing, or only A requests once `answerA` is set.
class FloodedResolver : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(peer.ok()) << peer.failure();
    conf = std::make_unique<resolver_test::TestResolvConf>(std::vector<std::string>{peer.address()});
    resolver = std::make_unique<resolver_test::Resolver>();
    ASSERT_EQ(resolver->setTimeout(1), 1);
  }
  void TearDown() override {
    resolver.reset();
    conf.reset();
  }

  std::atomic<bool> answerA{false};
  DnsTestPeer peer{[this](const std::string& raw) {
    const dns_wire::Query query = dns_wire::parseQuery(raw);
    if (answerA && query.qtype == 1) return std::vector<DnsTestPeer::Reply>{{aReply(query)}};
    return std::vector<DnsTestPeer::Reply>{};
  }};
  std::unique_ptr<resolver_test::TestResolvConf> conf;
  std::unique_ptr<resolver_test::Resolver> resolver;
};

TEST_F(FloodedResolver, IgnoredDatagramsEndTheLookupWithItsTimeOut) {
  struct Case {
    const char* what;
    Flood::Maker make;
    DnsTestPeer::Source from;
  } cases[] = {
      {"the reply from another port", aReply, DnsTestPeer::kOtherPort},
      {"the reply from another address", aReply, DnsTestPeer::kOtherAddress},
      {"another ID from the server",
       [](const dns_wire::Query& query) {
         std::string packet = aReply(query);
         packet[0] = char(packet[0] ^ 0x01);
         return packet;
       },
       DnsTestPeer::kServer},
      {"another name from the server",
       [](const dns_wire::Query& query) {
         dns_wire::Query other = query;
         other.question = dns_wire::name("evil.test") + dns_wire::be16(1) + dns_wire::be16(1);
         return aReply(other);
       },
       DnsTestPeer::kServer},
  };
  int n = 0;
  for (const Case& c : cases) {
    LogCapture log(QXUF_LOG_INFO);  // not the line of each datagram dropped
    WaitRecord record;
    Flood flood(peer, peer.requests().size(), c.make, c.from);  // on the lookup's request
    const Clock::time_point start = Clock::now();
    const Lookup got = lookup(resolver->get(), "flood" + std::to_string(n++) + ".test", 1);
    const Clock::duration took = Clock::now() - start;
    const uint64_t sent = flood.stop();
    EXPECT_EQ(got.code, -727) << c.what;
    EXPECT_TRUE(log.has("Fail to recv response from remote DNS due to timeout!")) << c.what;
    EXPECT_LT(took, 3 * kBudget) << c.what << ": held "
                                 << std::chrono::duration_cast<std::chrono::milliseconds>(took).count() << " ms";
    EXPECT_GT(sent, 1000u) << c.what << ": the flood did not run";
    // Each wait begins with time left and ends within the budget: spent
    // (the budget less what is left) and the wait together stay within it.
    size_t past = 0;
    const WaitRecord::Wait* first = nullptr;
    for (const WaitRecord::Wait& wait : record.waits()) {
      if (wait.leftMs > 0 && wait.waitMs <= wait.leftMs) continue;
      if (first == nullptr) first = &wait;
      ++past;
    }
    EXPECT_EQ(past, 0u) << c.what << ": of " << record.waits().size() << " waits, the first past the budget: "
                        << (first != nullptr ? first->waitMs : 0) << " ms with "
                        << (first != nullptr ? first->leftMs : 0) << " ms left";
  }
}

TEST_F(FloodedResolver, IgnoredDatagramsEndASessionsCollectionWithItsWait) {
  answerA = true;
  const Lookup got = lookup(resolver->get(), "late.test", 1000, true);
  ASSERT_EQ(got.code, 1);
  ASSERT_NE(got.session, nullptr) << "the AAAA request is still pending";
  // The A request's reply once more: answered already, so the session
  // drops it. The flood runs before the collection starts.
  const std::vector<std::string> asked = peer.requests();
  size_t a = 0;
  while (a < asked.size() && dns_wire::parseQuery(asked[a]).qtype != 1) ++a;
  ASSERT_LT(a, asked.size());
  Flood flood(peer, a, aReply, DnsTestPeer::kServer);
  ASSERT_TRUE(flood.waitForSent(1000));
  LogCapture log(QXUF_LOG_INFO);
  const Clock::time_point start = Clock::now();
  const int32_t collected = qx_uf_updateResloverSession(resolver->get(), "late.test", 9, 1000, 0, got.session);
  const Clock::duration took = Clock::now() - start;
  const uint64_t sent = flood.stop();
  EXPECT_EQ(collected, -727);
  EXPECT_TRUE(log.has("Can't collect more DNS response, ErrorCode=-727"));
  EXPECT_LT(took, 3 * kBudget) << "held " << std::chrono::duration_cast<std::chrono::milliseconds>(took).count()
                               << " ms";
  EXPECT_GT(sent, 1000u) << "the flood did not run";
  EXPECT_EQ(qx_uf_releaseResloverSession(got.session), 1);
}

}  // namespace
