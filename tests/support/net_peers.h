// net_peers.h - small in-process network peers for byte-exact tests, on
// loopback only (127.0.0.0/8 and ::1): a plain listener, a scripted TCP
// peer and a scripted UDP peer, each serving from its own thread, plus
// client helpers that talk to a server and return what it answered.
//
// Thread safety: each peer is driven by the test thread; its serving thread
// only touches the peer's own state, read back after finished().
#ifndef QXUF_TESTS_SUPPORT_NET_PEERS_H
#define QXUF_TESTS_SUPPORT_NET_PEERS_H

#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/types.h>

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace qxuf_test {

// Fills `address` for the numeric `host` ("127.0.0.1", "::1", ...) and
// `port`. Returns its length, or 0 when the host is not numeric.
socklen_t loopbackAddress(const std::string& host, uint16_t port, sockaddr_storage* address);

// Returns a port that is free for TCP (and UDP with `udpToo`) on `host` at
// the moment of the call, or 0. A server started on it later may still find
// it taken and must retry with another.
uint16_t pickFreePort(const std::string& host = "127.0.0.1", bool udpToo = false);

// Returns the number of descriptors this process has open.
int openDescriptorCount();

// Waits until thread `tid` of this process sits in poll(2) or ppoll(2), so
// that a test can act while a call is blocked in its wait. Returns false
// when it did not get there within `timeoutMs`.
bool threadBlockedInPoll(pid_t tid, int timeoutMs = 10000);

// Returns the kernel id of the calling thread (for threadBlockedInPoll).
pid_t currentThreadId();

// A listening TCP socket on a loopback address. An IPv6 listener is
// IPV6_V6ONLY, so that IPv4 and IPv6 listeners can share a port. Made with
// `listening` false it only holds the port: connects to it are refused and
// no other socket can take the port meanwhile.
class LoopbackListener {
 public:
  // Listens on `host`:`port` (0: any free port) with `backlog`. Check ok().
  LoopbackListener(const std::string& host, uint16_t port, int backlog = 16, bool listening = true);
  ~LoopbackListener();
  LoopbackListener(const LoopbackListener&) = delete;
  LoopbackListener& operator=(const LoopbackListener&) = delete;

  bool ok() const { return fd_ >= 0; }
  int error() const { return error_; }  // errno of the failed bind or listen
  uint16_t port() const { return port_; }
  int fd() const { return fd_; }
  // Accepts one connection within `timeoutMs`. Returns its descriptor or -1.
  int accept(int timeoutMs);
  // Returns the number of connections accepted so far.
  int accepted() const { return accepted_; }
  // Stops listening (connects to the port are refused afterwards).
  void close();

 private:
  int fd_ = -1;
  int error_ = 0;
  uint16_t port_ = 0;
  int accepted_ = 0;
};

// Opens sockets on 127.0.0.1 and ::1 with one port, each listening or only
// holding the port as asked. Returns the port, or 0 when no shared free port
// was found after a few tries.
uint16_t listenDualStack(std::unique_ptr<LoopbackListener>* ipv4, std::unique_ptr<LoopbackListener>* ipv6,
                         bool ipv4Listening = true, bool ipv6Listening = true, int backlog = 16);

// One step of a scripted TCP conversation.
struct PeerStep {
  enum Kind {
    kReceive,    // read exactly bytes.size() bytes; they must equal `bytes`
    kSend,       // write `bytes`
    kClose,      // close the connection in order (FIN)
    kReset,      // close it with a reset (SO_LINGER 0)
    kDrain,      // read until the client closes; what came is recorded
    kReceiveHeader,  // read up to and including the first CR LF CR LF; recorded
    kFinishThenDrain,  // end the sending side (FIN), then read until the client closes; recorded
    kDrip,       // write `bytes` one byte at a time, each after a pause of `intervalMs`; once the
                 // client has gone the connection is closed and the script ends (no failure)
  };
  Kind kind;
  std::string bytes;
  int intervalMs = 0;  // kDrip only
};

// A TCP peer that accepts one connection and plays `script` on it; made
// with several scripts it accepts one connection for each in turn. Steps
// are counted across the scripts in order (for reached()).
class ScriptedTcpPeer {
 public:
  ScriptedTcpPeer(const std::string& host, std::vector<PeerStep> script, int timeoutMs = 10000);
  ScriptedTcpPeer(const std::string& host, std::vector<std::vector<PeerStep>> scripts, int timeoutMs = 10000);
  ~ScriptedTcpPeer();
  ScriptedTcpPeer(const ScriptedTcpPeer&) = delete;
  ScriptedTcpPeer& operator=(const ScriptedTcpPeer&) = delete;

  bool ok() const { return listener_.ok(); }
  uint16_t port() const { return listener_.port(); }
  // Waits until the script has ended (or failed). Returns false when it
  // has not ended within `timeoutMs`.
  bool finished(int timeoutMs = 10000);
  // Waits until the script has passed step `index` (0-based).
  bool reached(size_t index, int timeoutMs = 10000);
  // Empty when every step went as written, else what went wrong.
  std::string failure();
  // Every byte the peer read.
  std::string received();
  // The connections accepted so far.
  int connections();

 private:
  void serve(int timeoutMs);
  void play(int connection, const std::vector<PeerStep>& script, int timeoutMs);
  void setFailure(const std::string& text);

  LoopbackListener listener_;
  std::vector<std::vector<PeerStep>> scripts_;
  int connections_ = 0;
  std::mutex mutex_;
  std::condition_variable changed_;
  size_t stepsDone_ = 0;
  bool done_ = false;
  std::string failure_;
  std::string received_;
  std::thread thread_;
};

// A UDP peer bound to a loopback address that answers each of `count`
// datagrams with the datagrams `answer` returns for it.
class ScriptedUdpPeer {
 public:
  using Answer = std::function<std::vector<std::string>(const std::string& request)>;
  ScriptedUdpPeer(const std::string& host, Answer answer, int count = 1, int timeoutMs = 10000);
  ~ScriptedUdpPeer();
  ScriptedUdpPeer(const ScriptedUdpPeer&) = delete;
  ScriptedUdpPeer& operator=(const ScriptedUdpPeer&) = delete;

  bool ok() const { return fd_ >= 0; }
  uint16_t port() const { return port_; }
  bool finished(int timeoutMs = 10000);
  // The datagrams received, in order.
  std::vector<std::string> requests();

 private:
  void serve(int count, int timeoutMs);

  int fd_ = -1;
  uint16_t port_ = 0;
  Answer answer_;
  std::mutex mutex_;
  std::condition_variable changed_;
  bool done_ = false;
  std::vector<std::string> requests_;
  std::thread thread_;
};

// Connects to `host`:`port`, sends `request`, then reads until the server
// closes or `timeoutMs` passes without data; with `stopAfter` non-empty it
// stops once the answer contains it. Returns what was read ("" on failure).
std::string tcpExchange(const std::string& host, uint16_t port, const std::string& request,
                        int timeoutMs = 10000, const std::string& stopAfter = "");

// Sends `request` over an open socket `fd` and reads as tcpExchange does.
std::string exchangeOn(int fd, const std::string& request, int timeoutMs = 10000,
                       const std::string& stopAfter = "");

// Reads exactly `count` bytes from `fd` (fewer when the peer closes or
// `timeoutMs` passes without data).
std::string readBytes(int fd, size_t count, int timeoutMs = 10000);

// Opens a TCP connection to `host`:`port`. Returns the descriptor or -1.
int connectTcp(const std::string& host, uint16_t port, int timeoutMs = 10000);

// Sends one datagram to `host`:`port` and returns the first answer within
// `timeoutMs` ("" when none came).
std::string udpExchange(const std::string& host, uint16_t port, const std::string& request,
                        int timeoutMs = 5000);

// Makes a TLS connection to `host`:`port` for `serverName`, verifying the
// server's certificate against `caFile` and the name; sends `request` and
// reads until the server closes. Returns what was read, or "TLS error: ..."
// when the connection or the verification fails.
std::string tlsExchange(const std::string& host, uint16_t port, const std::string& serverName,
                        const std::string& caFile, const std::string& request,
                        int timeoutMs = 10000);

}  // namespace qxuf_test

#endif
