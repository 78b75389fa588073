// In-process loopback peers and client helpers for the network tests.
#include "support/net_peers.h"

#include <arpa/inet.h>
#include <dirent.h>
#include <fcntl.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <openssl/err.h>
#include <openssl/ssl.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <fstream>
#include <memory>

namespace qxuf_test {

namespace {

using Clock = std::chrono::steady_clock;

// Clamps at 0 because poll() takes a negative timeout as "wait forever". Once the deadline has
// passed, a caller still gets one poll that returns at once.
int remainingMs(Clock::time_point deadline) {
  auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
  return left < 0 ? 0 : static_cast<int>(left);
}

// Waits until `fd` has `events`. Returns true when it has within the time.
bool waitFor(int fd, short events, int timeoutMs) {
  // poll() also returns for an error or a hang-up that was not asked for, so true means the next
  // call on `fd` will not wait, not that it will succeed.
  pollfd entry{fd, events, 0};
  // The deadline is fixed once, so a signal that interrupts poll() does not start the full time
  // again.
  auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
  for (;;) {
    int got = poll(&entry, 1, remainingMs(deadline));
    if (got > 0) return true;
    if (got == 0 || errno != EINTR) return false;
  }
}

// send() may take only part of the bytes, so the loop goes on from `done`. Empty `bytes` succeed
// without a call.
bool sendAll(int fd, const std::string& bytes) {
  size_t done = 0;
  while (done < bytes.size()) {
    // MSG_NOSIGNAL turns a write to a closed connection into an error return; otherwise SIGPIPE
    // would end the whole test process.
    ssize_t sent = send(fd, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
    if (sent < 0 && errno == EINTR) continue;
    if (sent <= 0) return false;
    done += size_t(sent);
  }
  return true;
}

// Reads into `out` until the peer closes, `timeoutMs` passes without data,
// or `stopAfter` (when not empty) has arrived.
void readAnswer(int fd, std::string* out, int timeoutMs, const std::string& stopAfter) {
  char buffer[16384];
  for (;;) {
    // The search covers all of `out`, so a marker split over two reads is still found. Bytes that
    // arrived behind the marker in the same read stay in `out`.
    if (!stopAfter.empty() && out->find(stopAfter) != std::string::npos) return;
    // Each wait gets the full `timeoutMs`, so a peer that keeps sending can hold this loop for
    // longer than that in total.
    if (!waitFor(fd, POLLIN, timeoutMs)) return;
    ssize_t got = recv(fd, buffer, sizeof buffer, 0);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) return;
    out->append(buffer, size_t(got));
  }
}

// `type` may carry further flags such as SOCK_NONBLOCK. SOCK_CLOEXEC keeps the descriptor out of
// programs the tests start.
int openSocket(int family, int type) { return socket(family, type | SOCK_CLOEXEC, 0); }

// Returns the port `fd` is bound to.
uint16_t boundPort(int fd) {
  sockaddr_storage address{};
  socklen_t length = sizeof address;
  getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
  return ntohs(address.ss_family == AF_INET ? reinterpret_cast<sockaddr_in*>(&address)->sin_port
                                            : reinterpret_cast<sockaddr_in6*>(&address)->sin6_port);
}

}  // namespace

// Tries `host` as IPv4 text, then as IPv6 text; no name is looked up. Returns the length to hand
// to bind() or connect(), or 0 when the text is neither, which callers must check before using the
// address.
socklen_t loopbackAddress(const std::string& host, uint16_t port, sockaddr_storage* address) {
  std::memset(address, 0, sizeof *address);
  auto* v4 = reinterpret_cast<sockaddr_in*>(address);
  if (inet_pton(AF_INET, host.c_str(), &v4->sin_addr) == 1) {
    v4->sin_family = AF_INET;
    v4->sin_port = htons(port);
    return sizeof(sockaddr_in);
  }
  auto* v6 = reinterpret_cast<sockaddr_in6*>(address);
  if (inet_pton(AF_INET6, host.c_str(), &v6->sin6_addr) == 1) {
    v6->sin6_family = AF_INET6;
    v6->sin6_port = htons(port);
    return sizeof(sockaddr_in6);
  }
  return 0;
}

// Port 0 lets the kernel choose. With `udpToo`, the TCP listener keeps the port while a UDP socket
// tries to bind the same number, and a clash leads to another attempt, up to 20. Both sockets are
// closed on return, so the port was free but is not reserved. Returns 0 on failure.
uint16_t pickFreePort(const std::string& host, bool udpToo) {
  for (int attempt = 0; attempt < 20; ++attempt) {
    LoopbackListener tcp(host, 0);
    if (!tcp.ok()) return 0;
    if (!udpToo) return tcp.port();
    sockaddr_storage address;
    socklen_t length = loopbackAddress(host, tcp.port(), &address);
    int udp = openSocket(address.ss_family, SOCK_DGRAM);
    bool free = udp >= 0 && bind(udp, reinterpret_cast<sockaddr*>(&address), length) == 0;
    if (udp >= 0) ::close(udp);
    if (free) return tcp.port();
  }
  return 0;
}

int openDescriptorCount() {
  int count = 0;
  DIR* folder = opendir("/proc/self/fd");
  if (folder == nullptr) return -1;
  while (dirent* entry = readdir(folder)) {
    // Skips the "." and ".." entries.
    if (entry->d_name[0] != '.') ++count;
  }
  closedir(folder);
  // With descriptors 0, 1 and 2 open, opendir() adds a fourth, so 4 entries are counted and 3
  // returned.
  return count - 1;  // the folder's own descriptor
}

// Polls the kernel's view of the thread until it sits in poll() or ppoll(), on whatever
// descriptors. This lets a test act only once the other thread is really waiting.
bool threadBlockedInPoll(pid_t tid, int timeoutMs) {
  const std::string path = "/proc/self/task/" + std::to_string(tid) + "/syscall";
  auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
  while (Clock::now() < deadline) {
    std::ifstream in(path);
    long number = -1;
    // The file starts with the system call number only while the thread is blocked; for a running
    // thread it holds a word, the extraction fails and the loop tries again.
    if (in >> number && (number == SYS_poll || number == SYS_ppoll)) return true;
    std::this_thread::yield();
  }
  return false;
}

pid_t currentThreadId() { return static_cast<pid_t>(syscall(SYS_gettid)); }

// With `listening` false the socket is bound but never listens: it keeps the port occupied while
// connection attempts to it are refused. `port_` and `fd_` are set only after every step has
// succeeded.
LoopbackListener::LoopbackListener(const std::string& host, uint16_t port, int backlog, bool listening) {
  sockaddr_storage address;
  socklen_t length = loopbackAddress(host, port, &address);
  if (length == 0) {
    error_ = EINVAL;
    return;
  }
  int fd = openSocket(address.ss_family, SOCK_STREAM);
  if (fd < 0) {
    error_ = errno;
    return;
  }
  int on = 1;
  // Keeps the IPv6 socket from covering IPv4 as well, so the two families can be served separately
  // on one port number.
  if (address.ss_family == AF_INET6) setsockopt(fd, IPPROTO_IPV6, IPV6_V6ONLY, &on, sizeof on);
  if (bind(fd, reinterpret_cast<sockaddr*>(&address), length) != 0 ||
      (listening && listen(fd, backlog) != 0)) {
    // Saved before close(), which may change errno.
    error_ = errno;
    ::close(fd);
    return;
  }
  port_ = boundPort(fd);
  fd_ = fd;
}

LoopbackListener::~LoopbackListener() { close(); }

// The caller owns the returned descriptor and must close it. Returns -1 when the listener is
// closed, no connection comes in time or accept4() fails; only successful accepts are counted.
int LoopbackListener::accept(int timeoutMs) {
  if (fd_ < 0 || !waitFor(fd_, POLLIN, timeoutMs)) return -1;
  int connection = accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
  if (connection >= 0) ++accepted_;
  return connection;
}

void LoopbackListener::close() {
  if (fd_ >= 0) ::close(fd_);
  // Makes a second call harmless, such as the destructor's after an explicit close.
  fd_ = -1;
}

// The IPv4 listener gets a port from the kernel and the IPv6 one must then bind the same number.
// The output pointers are written only when both succeed; after 20 failed pairs the result is 0.
uint16_t listenDualStack(std::unique_ptr<LoopbackListener>* ipv4,
                         std::unique_ptr<LoopbackListener>* ipv6, bool ipv4Listening,
                         bool ipv6Listening, int backlog) {
  for (int attempt = 0; attempt < 20; ++attempt) {
    auto first = std::make_unique<LoopbackListener>("127.0.0.1", 0, backlog, ipv4Listening);
    if (!first->ok()) return 0;
    auto second = std::make_unique<LoopbackListener>("::1", first->port(), backlog, ipv6Listening);
    if (!second->ok()) continue;  // the port is taken on ::1: try another
    *ipv4 = std::move(first);
    *ipv6 = std::move(second);
    return (*ipv4)->port();
  }
  return 0;
}

ScriptedTcpPeer::ScriptedTcpPeer(const std::string& host, std::vector<PeerStep> script, int timeoutMs)
    : ScriptedTcpPeer(host, std::vector<std::vector<PeerStep>>{std::move(script)}, timeoutMs) {}

ScriptedTcpPeer::ScriptedTcpPeer(const std::string& host, std::vector<std::vector<PeerStep>> scripts,
                                 int timeoutMs)
    : listener_(host, 0), scripts_(std::move(scripts)) {
  // Started last, because serve() uses the listener and the scripts from its first step.
  if (listener_.ok()) thread_ = std::thread(&ScriptedTcpPeer::serve, this, timeoutMs);
}

// Waits for the script to end, so a client that leaves steps unplayed can delay destruction until
// the waits in serve() and play() time out.
ScriptedTcpPeer::~ScriptedTcpPeer() {
  if (thread_.joinable()) thread_.join();
}

// Keeps the first failure, since later ones are often just its consequences. It takes `mutex_`, so
// it must not be called with that lock held.
void ScriptedTcpPeer::setFailure(const std::string& text) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (failure_.empty()) failure_ = text;
}

// Plays one script per connection, strictly one after another. A connection that does not come in
// time ends the run, and `done_` is set either way so that waiting tests wake up.
void ScriptedTcpPeer::serve(int timeoutMs) {
  for (size_t n = 0; n < scripts_.size(); ++n) {
    int connection = listener_.accept(timeoutMs);
    if (connection < 0) {
      setFailure("connection " + std::to_string(n) + " did not come");
      break;
    }
    {
      std::lock_guard<std::mutex> lock(mutex_);
      ++connections_;
    }
    play(connection, scripts_[n], timeoutMs);
  }
  std::lock_guard<std::mutex> lock(mutex_);
  done_ = true;
  changed_.notify_all();
}

// Owns `connection` and closes it on every path. A failed receive or send is recorded, but the
// script goes on with its next step.
void ScriptedTcpPeer::play(int connection, const std::vector<PeerStep>& script, int timeoutMs) {
  bool open = true;
  size_t first = 0;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    // Step numbers run on across connections: after 3 steps played on the first, the second
    // connection's steps are 3, 4 and so on.
    first = stepsDone_;
  }
  for (size_t n = 0; n < script.size() && open; ++n) {
    const size_t i = first + n;
    const PeerStep& step = script[n];
    std::string got;
    switch (step.kind) {
      case PeerStep::kReceive:
        got = readBytes(connection, step.bytes.size(), timeoutMs);
        if (got != step.bytes) setFailure("step " + std::to_string(i) + " received '" + got + "'");
        break;
      case PeerStep::kSend:
        if (!sendAll(connection, step.bytes)) setFailure("step " + std::to_string(i) + " send failed");
        break;
      case PeerStep::kClose:
        ::close(connection);
        open = false;
        break;
      case PeerStep::kDrip:
        for (char byte : step.bytes) {
          std::this_thread::sleep_for(std::chrono::milliseconds(step.intervalMs));
          // A client that hangs up during the drip ends the script without a recorded failure.
          if (!sendAll(connection, std::string(1, byte))) {
            ::close(connection);
            open = false;
            break;
          }
        }
        break;
      case PeerStep::kReset: {
        // Lingering switched on with 0 seconds makes close() send a reset instead of an orderly
        // end.
        linger hard{1, 0};
        setsockopt(connection, SOL_SOCKET, SO_LINGER, &hard, sizeof hard);
        ::close(connection);
        open = false;
        break;
      }
      case PeerStep::kDrain:
        readAnswer(connection, &got, timeoutMs, "");
        break;
      case PeerStep::kFinishThenDrain:
        ::shutdown(connection, SHUT_WR);
        // Only the sending side is shut, so the client sees the end of the answer while its own
        // bytes are still read here.
        readAnswer(connection, &got, timeoutMs, "");
        break;
      case PeerStep::kReceiveHeader:
        while (got.find("\r\n\r\n") == std::string::npos) {
          // Reads single bytes so that nothing behind the blank line is consumed; a body stays in
          // the socket for the next step.
          std::string more = readBytes(connection, 1, timeoutMs);
          if (more.empty()) {
            setFailure("step " + std::to_string(i) + " received no whole header: '" + got + "'");
            break;
          }
          got += more;
        }
        break;
    }
    // Taken only after the step's network work, so readers are not blocked by it. Bytes and step
    // count change together: once reached(i) is true, received() holds what step i read.
    std::lock_guard<std::mutex> lock(mutex_);
    received_ += got;
    stepsDone_ = i + 1;
    changed_.notify_all();
  }
  if (open) ::close(connection);
}

bool ScriptedTcpPeer::finished(int timeoutMs) {
  std::unique_lock<std::mutex> lock(mutex_);
  return changed_.wait_for(lock, std::chrono::milliseconds(timeoutMs), [this] { return done_; });
}

// `index` counts from 0, so reached(2) needs 3 finished steps. The end of the run also wakes the
// wait, and the second test then tells whether the step was really played.
bool ScriptedTcpPeer::reached(size_t index, int timeoutMs) {
  std::unique_lock<std::mutex> lock(mutex_);
  return changed_.wait_for(lock, std::chrono::milliseconds(timeoutMs),
                           [this, index] { return stepsDone_ > index || done_; }) &&
         stepsDone_ > index;
}

std::string ScriptedTcpPeer::failure() {
  std::lock_guard<std::mutex> lock(mutex_);
  return failure_;
}

std::string ScriptedTcpPeer::received() {
  std::lock_guard<std::mutex> lock(mutex_);
  return received_;
}

int ScriptedTcpPeer::connections() {
  std::lock_guard<std::mutex> lock(mutex_);
  return connections_;
}

ScriptedUdpPeer::ScriptedUdpPeer(const std::string& host, Answer answer, int count, int timeoutMs)
    : answer_(std::move(answer)) {
  sockaddr_storage address;
  socklen_t length = loopbackAddress(host, 0, &address);
  int fd = length == 0 ? -1 : openSocket(address.ss_family, SOCK_DGRAM);
  if (fd < 0) return;
  if (bind(fd, reinterpret_cast<sockaddr*>(&address), length) != 0) {
    ::close(fd);
    return;
  }
  port_ = boundPort(fd);
  fd_ = fd;
  // Started after `port_` and `fd_` are set, since serve() reads `fd_` without a lock.
  thread_ = std::thread(&ScriptedUdpPeer::serve, this, count, timeoutMs);
}

ScriptedUdpPeer::~ScriptedUdpPeer() {
  // Joined before the close, because serve() still uses the descriptor.
  if (thread_.joinable()) thread_.join();
  if (fd_ >= 0) ::close(fd_);
}

// Ends after `count` requests or when one wait of `timeoutMs` passes in silence.
void ScriptedUdpPeer::serve(int count, int timeoutMs) {
  for (int i = 0; i < count && waitFor(fd_, POLLIN, timeoutMs); ++i) {
    char buffer[65536];
    sockaddr_storage from;
    socklen_t fromLength = sizeof from;
    ssize_t got = recvfrom(fd_, buffer, sizeof buffer, 0, reinterpret_cast<sockaddr*>(&from), &fromLength);
    if (got < 0) break;
    std::string request(buffer, size_t(got));
    {
      std::lock_guard<std::mutex> lock(mutex_);
      // Stored before any reply goes out, so a client that has its answer finds the request in
      // requests().
      requests_.push_back(request);
    }
    // The callback runs on this thread, outside the lock. It may return several datagrams, or none
    // to leave the request unanswered.
    for (const std::string& reply : answer_(request)) {
      sendto(fd_, reply.data(), reply.size(), 0, reinterpret_cast<sockaddr*>(&from), fromLength);
    }
  }
  std::lock_guard<std::mutex> lock(mutex_);
  done_ = true;
  changed_.notify_all();
}

bool ScriptedUdpPeer::finished(int timeoutMs) {
  std::unique_lock<std::mutex> lock(mutex_);
  return changed_.wait_for(lock, std::chrono::milliseconds(timeoutMs), [this] { return done_; });
}

std::vector<std::string> ScriptedUdpPeer::requests() {
  std::lock_guard<std::mutex> lock(mutex_);
  return requests_;
}

// Connects in non-blocking mode so that `timeoutMs` limits the wait, then hands over a blocking
// socket that the caller must close. Returns -1 on failure.
int connectTcp(const std::string& host, uint16_t port, int timeoutMs) {
  sockaddr_storage address;
  socklen_t length = loopbackAddress(host, port, &address);
  if (length == 0) return -1;
  int fd = openSocket(address.ss_family, SOCK_STREAM | SOCK_NONBLOCK);
  if (fd < 0) return -1;
  int result = connect(fd, reinterpret_cast<sockaddr*>(&address), length);
  if (result != 0 && errno == EINPROGRESS && waitFor(fd, POLLOUT, timeoutMs)) {
    int pending = 0;
    socklen_t size = sizeof pending;
    // The socket also becomes writable when the connection attempt fails; SO_ERROR tells the two
    // apart.
    getsockopt(fd, SOL_SOCKET, SO_ERROR, &pending, &size);
    result = pending == 0 ? 0 : -1;
  }
  if (result != 0) {
    ::close(fd);
    return -1;
  }
  fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK);
  return fd;
}

// Returns fewer than `count` bytes when the peer closes, an error occurs or one wait times out;
// callers compare the size or content.
std::string readBytes(int fd, size_t count, int timeoutMs) {
  std::string got;
  while (got.size() < count && waitFor(fd, POLLIN, timeoutMs)) {
    char buffer[4096];
    // Never asks for more than is still missing, so later bytes stay in the socket. For 5000
    // bytes, the first read asks for 4096 and, if filled, the next for 904.
    ssize_t n = recv(fd, buffer, std::min(sizeof buffer, count - got.size()), 0);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    got.append(buffer, size_t(n));
  }
  return got;
}

// An empty request only reads. The descriptor stays open and belongs to the caller, so several
// exchanges can share one connection.
std::string exchangeOn(int fd, const std::string& request, int timeoutMs, const std::string& stopAfter) {
  std::string answer;
  if (!request.empty() && !sendAll(fd, request)) return answer;
  readAnswer(fd, &answer, timeoutMs, stopAfter);
  return answer;
}

std::string tcpExchange(const std::string& host, uint16_t port, const std::string& request,
                        int timeoutMs, const std::string& stopAfter) {
  int fd = connectTcp(host, port, timeoutMs);
  if (fd < 0) return "";
  std::string answer = exchangeOn(fd, request, timeoutMs, stopAfter);
  ::close(fd);
  return answer;
}

std::string udpExchange(const std::string& host, uint16_t port, const std::string& request,
                        int timeoutMs) {
  sockaddr_storage address;
  socklen_t length = loopbackAddress(host, port, &address);
  int fd = length == 0 ? -1 : openSocket(address.ss_family, SOCK_DGRAM);
  if (fd < 0) return "";
  std::string answer;
  // Connecting a UDP socket limits what it receives to datagrams from this peer, and lets a
  // refused port end the wait early with an error.
  if (connect(fd, reinterpret_cast<sockaddr*>(&address), length) == 0 &&
      send(fd, request.data(), request.size(), 0) == ssize_t(request.size()) &&
      waitFor(fd, POLLIN, timeoutMs)) {
    char buffer[65536];
    ssize_t got = recv(fd, buffer, sizeof buffer, 0);
    if (got > 0) answer.assign(buffer, size_t(got));
  }
  ::close(fd);
  return answer;
}

// Failures up to and including the write come back as text starting with "TLS error", so a test
// can match them like an answer.
std::string tlsExchange(const std::string& host, uint16_t port, const std::string& serverName,
                        const std::string& caFile, const std::string& request, int timeoutMs) {
  std::unique_ptr<SSL_CTX, decltype(&SSL_CTX_free)> context(SSL_CTX_new(TLS_client_method()),
                                                          SSL_CTX_free);
  if (!context || SSL_CTX_load_verify_locations(context.get(), caFile.c_str(), nullptr) != 1) {
    return "TLS error: cannot load " + caFile;
  }
  SSL_CTX_set_verify(context.get(), SSL_VERIFY_PEER, nullptr);
  int fd = connectTcp(host, port, timeoutMs);
  if (fd < 0) return "TLS error: no connection";
  // For example, 1500 ms becomes 1 s and 500000 µs. It limits each receive inside the TLS calls,
  // which wait on the blocking socket themselves.
  timeval limit{timeoutMs / 1000, (timeoutMs % 1000) * 1000};
  setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
  std::unique_ptr<SSL, decltype(&SSL_free)> tls(SSL_new(context.get()), SSL_free);
  SSL_set_fd(tls.get(), fd);
  SSL_set_tlsext_host_name(tls.get(), serverName.c_str());
  // Has the certificate checked against the name; the line before only tells the server which name
  // is wanted.
  SSL_set1_host(tls.get(), serverName.c_str());
  std::string answer;
  if (SSL_connect(tls.get()) != 1) {
    char text[256];
    ERR_error_string_n(ERR_get_error(), text, sizeof text);
    answer = std::string("TLS error: handshake: ") + text + " verify=" +
             X509_verify_cert_error_string(SSL_get_verify_result(tls.get()));
  } else if (SSL_write(tls.get(), request.data(), static_cast<int>(request.size())) <= 0) {
    answer = "TLS error: write";
  } else {
    char buffer[16384];
    int got;
    while ((got = SSL_read(tls.get(), buffer, sizeof buffer)) > 0) answer.append(buffer, size_t(got));
  }
  // OpenSSL's error queue belongs to the thread, so leftovers could be mistaken for errors of a
  // later call.
  ERR_clear_error();
  // Freed while its descriptor is still open; SSL_set_fd() leaves closing the descriptor to this
  // function.
  tls.reset();
  ::close(fd);
  return answer;
}

}  // namespace qxuf_test
