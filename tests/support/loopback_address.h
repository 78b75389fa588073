// loopback_address.h - distinct 127.0.0.x addresses for test servers that
// must listen on a fixed port (DNS on 53), so that tests running at once
// (ctest -j, in one process or many, in any build folder) never share one.
//
// An address is held by an exclusive flock(2) on its lock file in one
// folder of the machine's temporary space; the kernel drops the lock when
// the holder ends, however it ends. An address is only handed out when UDP
// and TCP port 53 on it are free as well. 127.0.0.1 (the other network
// tests' ephemeral ports, and the machine's own services) and 127.0.0.53
// (a local stub resolver's usual address) are never handed out.
//
// Thread safety: any thread may take addresses; each object is one holder.
#ifndef QXUF_TESTS_SUPPORT_LOOPBACK_ADDRESS_H
#define QXUF_TESTS_SUPPORT_LOOPBACK_ADDRESS_H

#include <cstdint>
#include <string>

namespace qxuf_test {

class LoopbackAddress {
 public:
  // Takes a free address whose `port` is free for UDP and TCP; check ok().
  explicit LoopbackAddress(uint16_t port = 53);
  ~LoopbackAddress();
  LoopbackAddress(const LoopbackAddress&) = delete;
  LoopbackAddress& operator=(const LoopbackAddress&) = delete;

  bool ok() const { return lockFd_ >= 0; }
  // The address text ("127.0.0.x"), empty when none was free.
  const std::string& text() const { return text_; }
  // Why no address was taken ("" after a success).
  const std::string& failure() const { return failure_; }

 private:
  int lockFd_ = -1;
  std::string text_;
  std::string failure_;
};

}  // namespace qxuf_test

#endif
