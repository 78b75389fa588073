// dns_test_peer.h - a scripted DNS server for what dnsmasq cannot make
// (RCODEs, malformed answers, wrong IDs and senders, held-back answers): a
// UDP socket on a 127.0.0.x of its own at port 53, answering each request
// with the datagrams its responder returns, each sent from the server's
// socket, from another port of its address, or from another address's
// port 53. The test thread may also send later (to the last client).
//
// Thread safety: the responder runs on the peer's thread; every other call
// is made from the test thread; the record of requests is guarded.
#ifndef QXUF_TESTS_QXUFRES_DNS_TEST_PEER_H
#define QXUF_TESTS_QXUFRES_DNS_TEST_PEER_H

#include <netinet/in.h>

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "support/loopback_address.h"

class DnsTestPeer {
 public:
  enum Source { kServer, kOtherPort, kOtherAddress };
  struct Reply {
    std::string bytes;
    Source from = kServer;
  };
  using Responder = std::function<std::vector<Reply>(const std::string& request)>;

  explicit DnsTestPeer(Responder responder);
  ~DnsTestPeer();
  DnsTestPeer(const DnsTestPeer&) = delete;
  DnsTestPeer& operator=(const DnsTestPeer&) = delete;

  bool ok() const { return server_ >= 0 && otherPort_ >= 0 && otherAddress_ >= 0; }
  std::string failure() const { return failure_; }
  // The server's address (port 53).
  const std::string& address() const { return address_.text(); }
  // Every request received, in order.
  std::vector<std::string> requests();
  // Waits until `count` requests came. Returns false after `timeoutMs`.
  bool waitForRequests(size_t count, int timeoutMs = 10000);
  // Sends `bytes` from `from` to the client of the last request.
  void send(const std::string& bytes, Source from = kServer);

 private:
  void serve();
  int socketFor(Source from) const;

  qxuf_test::LoopbackAddress address_;
  qxuf_test::LoopbackAddress otherAddressHold_;
  int server_ = -1;
  int otherPort_ = -1;
  int otherAddress_ = -1;
  std::string failure_;
  Responder responder_;
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<std::string> requests_;
  sockaddr_storage client_{};
  socklen_t clientLength_ = 0;
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

#endif
