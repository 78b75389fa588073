// Loopback addresses held by lock files, for servers on fixed ports.
#include "support/loopback_address.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace qxuf_test {

namespace {

// One folder for every test process of the machine, whatever its build.
constexpr const char* kLockFolder = "/tmp/qxuf-loopback-locks";

// Returns 0 when `type` port `port` on `address` can be bound, else errno.
int bindable(const std::string& address, uint16_t port, int type) {
  sockaddr_in target{};
  target.sin_family = AF_INET;
  target.sin_port = htons(port);
  inet_pton(AF_INET, address.c_str(), &target.sin_addr);
  const int fd = socket(AF_INET, type | SOCK_CLOEXEC, 0);
  if (fd < 0) return errno;
  const int on = 1;
  setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
  const int result = bind(fd, reinterpret_cast<sockaddr*>(&target), sizeof target) == 0 ? 0 : errno;
  close(fd);
  return result;
}

}  // namespace

LoopbackAddress::LoopbackAddress(uint16_t port) {
  if (mkdir(kLockFolder, 01777) == 0) chmod(kLockFolder, 01777);  // shared by every user's tests
  for (int last = 2; last <= 254; ++last) {
    if (last == 53) continue;
    const std::string address = "127.0.0." + std::to_string(last);
    const std::string lockPath = std::string(kLockFolder) + "/" + address + ".lock";
    const int fd = open(lockPath.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0666);
    if (fd < 0) {
      failure_ = "cannot open " + lockPath + ": " + std::strerror(errno);
      continue;
    }
    if (flock(fd, LOCK_EX | LOCK_NB) != 0) {
      close(fd);
      continue;
    }
    const int udp = bindable(address, port, SOCK_DGRAM);
    const int tcp = udp == 0 ? bindable(address, port, SOCK_STREAM) : udp;
    if (udp == 0 && tcp == 0) {
      lockFd_ = fd;
      text_ = address;
      failure_.clear();
      return;
    }
    failure_ = address + ":" + std::to_string(port) + " cannot be bound: " + std::strerror(tcp);
    close(fd);
    if (tcp == EACCES || tcp == EPERM) return;  // not root: no address will do
  }
  if (failure_.empty()) failure_ = "every 127.0.0.x address is taken";
}

LoopbackAddress::~LoopbackAddress() {
  if (lockFd_ >= 0) close(lockFd_);
}

}  // namespace qxuf_test
