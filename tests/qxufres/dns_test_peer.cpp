// The scripted DNS peer.
#include "dns_test_peer.h"

#include <arpa/inet.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>

namespace {

// Binds a UDP socket to `address`:`port`. Returns it or -1.
int boundUdp(const std::string& address, uint16_t port, std::string* failure) {
  sockaddr_in target{};
  target.sin_family = AF_INET;
  // Port 0 lets the kernel pick a free port, which the constructor uses for otherPort_.
  target.sin_port = htons(port);
  if (inet_pton(AF_INET, address.c_str(), &target.sin_addr) != 1) {
    *failure = "no address: " + address;
    return -1;
  }
  const int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (fd >= 0 && bind(fd, reinterpret_cast<sockaddr*>(&target), sizeof target) == 0) return fd;
  *failure = "cannot bind " + address + ":" + std::to_string(port) + ": " + std::strerror(errno);
  // Closed only after the message is built, because close() may change errno.
  if (fd >= 0) close(fd);
  return -1;
}

}  // namespace

// The thread starts last and only if all three sockets are bound, since serve() and its replies
// use them. On failure no thread runs, ok() is false and failure() holds a reason.
DnsTestPeer::DnsTestPeer(Responder responder) : responder_(std::move(responder)) {
  if (!address_.ok() || !otherAddressHold_.ok()) {
    failure_ = address_.ok() ? otherAddressHold_.failure() : address_.failure();
    return;
  }
  server_ = boundUdp(address_.text(), 53, &failure_);
  otherPort_ = boundUdp(address_.text(), 0, &failure_);
  otherAddress_ = boundUdp(otherAddressHold_.text(), 53, &failure_);
  if (ok()) thread_ = std::thread(&DnsTestPeer::serve, this);
}

// The order matters: the thread must have ended before the sockets it polls and sends on are
// closed. After a failed construction there is no thread to join, and unopened sockets are still
// -1.
DnsTestPeer::~DnsTestPeer() {
  stop_ = true;
  if (thread_.joinable()) thread_.join();
  for (int fd : {server_, otherPort_, otherAddress_}) {
    if (fd >= 0) close(fd);
  }
}

int DnsTestPeer::socketFor(Source from) const {
  return from == kServer ? server_ : from == kOtherPort ? otherPort_ : otherAddress_;
}

void DnsTestPeer::serve() {
  while (!stop_) {
    pollfd entry{server_, POLLIN, 0};
    // The 20 ms timeout lets the loop notice stop_ when no request comes.
    if (poll(&entry, 1, 20) <= 0) continue;
    // Larger than any UDP datagram, so no request is cut short.
    char buffer[65536];
    sockaddr_storage from{};
    socklen_t fromLength = sizeof from;
    const ssize_t got = recvfrom(server_, buffer, sizeof buffer, 0, reinterpret_cast<sockaddr*>(&from), &fromLength);
    if (got < 0) continue;
    const std::string request(buffer, size_t(got));
    {
      // Recorded before any reply goes out, so a lookup that got its answer
      // finds its request in the record.
      std::lock_guard<std::mutex> lock(mutex_);
      client_ = from;
      clientLength_ = fromLength;
      requests_.push_back(request);
      changed_.notify_all();
    }
    // Runs after the lock is released, because send() takes the same non-recursive mutex. An empty
    // result sends nothing, which leaves the test free to answer later.
    for (const Reply& reply : responder_(request)) send(reply.bytes, reply.from);
  }
}

// Called from both threads, so the client address is copied under the lock and the datagram is
// sent outside it.
void DnsTestPeer::send(const std::string& bytes, Source from) {
  sockaddr_storage client;
  socklen_t length;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    client = client_;
    length = clientLength_;
  }
  // Still zero until the first request arrives, so there is nobody to send to.
  if (length == 0) return;
  sendto(socketFor(from), bytes.data(), bytes.size(), 0, reinterpret_cast<sockaddr*>(&client), length);
}

std::vector<std::string> DnsTestPeer::requests() {
  std::lock_guard<std::mutex> lock(mutex_);
  return requests_;
}

// The count covers all requests since construction, so it returns at once if enough have already
// come.
bool DnsTestPeer::waitForRequests(size_t count, int timeoutMs) {
  std::unique_lock<std::mutex> lock(mutex_);
  return changed_.wait_for(lock, std::chrono::milliseconds(timeoutMs), [&] { return requests_.size() >= count; });
}
