// Connection establishment on loopback: refused, timed out, connected with
// the socket options set, the one-address rule, the no-socket failure and
// the choice between direct and proxy connects.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <netinet/tcp.h>
#include <sys/resource.h>
#include <unistd.h>

#include <chrono>
#include <memory>

#include "qxufhttp/qxuf_socket.h"
#include "qxufhttp/qxuf_socks.h"
#include "socket_test_util.h"
#include "support/fake_name_service.h"
#include "support/log_capture.h"

namespace {

using qxuf_test::hostInfo;
using qxuf_test::LoopbackListener;
using qxuf_test::openDescriptorCount;
using qxuf_test::OwnedSocket;
using Clock = std::chrono::steady_clock;

// Checks what a connect attempt leaves behind: its return code, its log line, the handle's socket
// and peer address, and the number of open descriptors. Everything runs on loopback listeners,
// with a fake name service where names matter, so a refusal, a timeout or a failed lookup can be
// produced at will. The tests build an OwnedSocket with a connect timeout and a family choice,
// then pass it to qx_uf_establishConnectionEx, or to qx_uf_connectRemoteHostEx, which first
// chooses between target and proxy. A result of 1 means connected, and a handle used again after
// that is closed first.
int intOption(int fd, int level, int name) {
  int value = -1;
  socklen_t size = sizeof value;
  getsockopt(fd, level, name, &value, &size);
  return value;
}

TEST(ConnectOutcomes, ClosedPortIsRefusedWithTheSocketClosed) {
  for (const char* host : {"127.0.0.1", "::1"}) {
    // A bound port without a listener answers with a refusal, and holding it keeps other programs
    // from taking the number during the test.
    LoopbackListener closed(host, 0, 0, false);  // holds the port, never listens
    ASSERT_TRUE(closed.ok());
    // A negative and a positive connect timeout must both report the refusal in the same way.
    for (int32_t timeout : {-1, 5}) {
      OwnedSocket handle(timeout, 5, QX_UF_SOCKET_FAMILY_AUTO);
      // Counted after the handle exists, so that only descriptors opened by the connect can change
      // the number.
      const int before = openDescriptorCount();
      LogCapture log;
      EXPECT_EQ(qx_uf_establishConnectionEx(handle.get(), host, std::to_string(closed.port()).c_str(), nullptr),
                QX_UF_NET_ERR_REFUSED)
          << host << " timeout " << timeout;
      EXPECT_EQ(handle->hSocket, PLAT_INVALID_SOCKET);
      EXPECT_STREQ(handle->szPeerAddress, "");
      EXPECT_EQ(openDescriptorCount(), before) << "the socket of the failed connect stays open";
      EXPECT_TRUE(log.contains("Fail to connect to " + std::string(host) + ":"));
    }
  }
}

TEST(ConnectOutcomes, FullBacklogTimesOutWithinTheConnectTimeout) {
  LoopbackListener listener("127.0.0.1", 0, 0);
  ASSERT_TRUE(listener.ok());
  // Backlog 0 queues one connection; once it is established the listener
  // drops further SYNs, so the next connect stays pending.
  int queued = qxuf_test::connectTcp("127.0.0.1", listener.port(), 5000);
  ASSERT_GE(queued, 0);
  const std::string port = std::to_string(listener.port());
  // With a timeout of 0 a connect that cannot finish at once has to give up as a timeout, not wait
  // without end.
  for (int32_t timeout : {1, 0}) {
    OwnedSocket handle(timeout, 5, QX_UF_SOCKET_FAMILY_IPV4);
    const int before = openDescriptorCount();
    LogCapture log;
    auto start = Clock::now();
    int32_t result = qx_uf_establishConnectionEx(handle.get(), "127.0.0.1", port.c_str(), nullptr);
    auto elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
    EXPECT_EQ(result, QX_UF_NET_ERR_TIMEOUT);
    // For a timeout of 1 the window is 980 to 3000 ms: 20 ms of slack for clock rounding, 2 s for
    // a loaded machine. For 0 the lower bound is -20 and always holds, so only the upper one tests
    // anything.
    EXPECT_GE(elapsed, timeout * 1000 - 20);
    EXPECT_LE(elapsed, timeout * 1000 + 2000);
    EXPECT_EQ(handle->hSocket, PLAT_INVALID_SOCKET);
    EXPECT_EQ(openDescriptorCount(), before);
    EXPECT_TRUE(log.contains("Connection timeout at socket "));
  }
  // The queued connection has to stay open through both attempts, since it is what fills the
  // backlog.
  close(queued);
}

TEST(ConnectOutcomes, ConnectsWithNagleOffAndKeepAliveAsSet) {
  LoopbackListener listener("::1", 0);
  ASSERT_TRUE(listener.ok());
  const std::string port = std::to_string(listener.port());
  // Each case pairs a connect timeout and keep-alive settings with the options expected on the
  // socket. In the last case keep-alive is on but its idle time is 0: the socket option is still
  // set, while idle time and interval both stay at the system's values, even though an interval of
  // 5 was given.
  struct Case {
    int32_t connectTimeout;
    QX_UF_TCP_KEEPALIVE keepAlive;
    int keepAliveOn;
    int idle;      // -1: the system's default stays
    int interval;
  } cases[] = {
      {5, {1, {0, 0, 0}, 30, 5, 3}, 1, 30, 5},
      {-1, {1, {0, 0, 0}, 45, 7, 3}, 1, 45, 7},
      {5, {0, {0, 0, 0}, 30, 5, 3}, 0, -1, -1},
      {5, {1, {0, 0, 0}, 0, 5, 3}, 1, -1, -1},
  };
  for (const Case& c : cases) {
    // A connection made without keep-alive settings shows the system's own values, which differ
    // between machines and so cannot be written into the table.
    OwnedSocket probe(5, 5, QX_UF_SOCKET_FAMILY_AUTO);
    ASSERT_EQ(qx_uf_establishConnectionEx(probe.get(), "::1", port.c_str(), nullptr), 1);
    const int defaultIdle = intOption(probe->hSocket, IPPROTO_TCP, TCP_KEEPIDLE);
    const int defaultInterval = intOption(probe->hSocket, IPPROTO_TCP, TCP_KEEPINTVL);

    OwnedSocket handle(c.connectTimeout, 5, QX_UF_SOCKET_FAMILY_AUTO, &c.keepAlive);
    ASSERT_EQ(qx_uf_establishConnectionEx(handle.get(), "::1", port.c_str(), nullptr), 1);
    const int fd = handle->hSocket;
    ASSERT_GE(fd, 0);
    EXPECT_STREQ(handle->szPeerAddress, "::1");
    EXPECT_EQ(intOption(fd, IPPROTO_TCP, TCP_NODELAY), 1);
    EXPECT_EQ(intOption(fd, SOL_SOCKET, SO_KEEPALIVE), c.keepAliveOn);
    // A -1 in the case means that the value must equal the one read from the probe.
    EXPECT_EQ(intOption(fd, IPPROTO_TCP, TCP_KEEPIDLE), c.idle < 0 ? defaultIdle : c.idle);
    EXPECT_EQ(intOption(fd, IPPROTO_TCP, TCP_KEEPINTVL), c.interval < 0 ? defaultInterval : c.interval);
    EXPECT_EQ(fcntl(fd, F_GETFL) & O_NONBLOCK, 0) << "blocking again after the connect";
    // With close-on-exec set, a program started by this process does not inherit the connection.
    EXPECT_NE(fcntl(fd, F_GETFD) & FD_CLOEXEC, 0);
    EXPECT_TRUE(qx_uf_isAlive(handle.get()));
    // A direct connect also installs the plain send and receive functions in the handle.
    EXPECT_EQ(handle->fnSend, qx_uf_sendData);
    EXPECT_EQ(handle->fnRecv, qx_uf_recvData);
  }
}

TEST(ConnectOutcomes, OnlyTheFirstAddressWhoseSocketOpensIsTried) {
  std::unique_ptr<LoopbackListener> v4;
  std::unique_ptr<LoopbackListener> v6;
  // Both families share one port number, with IPv4 listening and IPv6 refusing; a port of 0 means
  // the pair could not be opened.
  ASSERT_NE(qxuf_test::listenDualStack(&v4, &v6, true, false), 0);
  qxuf_test::FakeNameService names;
  // The refusing address comes first. In the other order the connect would succeed at once and
  // prove nothing about the second address.
  names.add("pair.test", {"::1", "127.0.0.1"});
  const std::string port = std::to_string(v4->port());

  OwnedSocket handle(5, 5, QX_UF_SOCKET_FAMILY_AUTO);
  EXPECT_EQ(qx_uf_establishConnectionEx(handle.get(), "pair.test", port.c_str(), nullptr), QX_UF_NET_ERR_REFUSED);
  EXPECT_EQ(v4->accept(0), -1) << "the IPv4 address was tried after the refused IPv6 one";

  // The single-family options ask for their family only.
  OwnedSocket ipv4(5, 5, QX_UF_SOCKET_FAMILY_IPV4);
  // The same name now succeeds, because an IPv4 lookup leaves out the refusing ::1.
  EXPECT_EQ(qx_uf_establishConnectionEx(ipv4.get(), "pair.test", port.c_str(), nullptr), 1);
  EXPECT_STREQ(ipv4->szPeerAddress, "127.0.0.1");
  OwnedSocket ipv6(5, 5, QX_UF_SOCKET_FAMILY_IPV6);
  EXPECT_EQ(qx_uf_establishConnectionEx(ipv6.get(), "pair.test", port.c_str(), nullptr), QX_UF_NET_ERR_REFUSED);
  // One question for each of the three connects, in call order; the second member is the address
  // family asked for.
  auto asked = names.questions();
  ASSERT_EQ(asked.size(), 3u);
  EXPECT_EQ(asked[0].second, AF_UNSPEC);
  EXPECT_EQ(asked[1].second, AF_INET);
  EXPECT_EQ(asked[2].second, AF_INET6);
}

TEST(ConnectOutcomes, UnresolvableHostGivesTheResolveStatus) {
  qxuf_test::FakeNameService names;
  // No name was added to the service, so each lookup fails. The dual-stack families must return
  // the same code as the simple ones.
  for (uint32_t family : {QX_UF_SOCKET_FAMILY_AUTO, QX_UF_SOCKET_FAMILY_IPV4, QX_UF_SOCKET_FAMILY_DUAL_IPV4,
                          QX_UF_SOCKET_FAMILY_DUAL_IPV6}) {
    OwnedSocket handle(5, 5, family);
    LogCapture log;
    EXPECT_EQ(qx_uf_establishConnectionEx(handle.get(), "nowhere.test", "80", nullptr), QX_UF_NET_ERR_RESOLVE);
    EXPECT_TRUE(log.contains("Fail to resolve the host address")) << family;
  }
}

// Lowers the descriptor limit to the lowest free descriptor for its life,
// so that no socket can be opened.
class NoFreeDescriptor {
 public:
  // dup returns the lowest free number, and a limit of n allows only descriptors below n. With 0
  // to 6 open, dup gives 7, and a limit of 7 leaves no free number, so the next socket call fails.
  // The limit holds for the whole process, so anything else that opens a file meanwhile fails as
  // well.
  NoFreeDescriptor() {
    getrlimit(RLIMIT_NOFILE, &saved_);
    int lowest = dup(0);
    close(lowest);
    rlimit lowered = saved_;
    // Only the soft limit is lowered; the hard limit stays, so the destructor can raise the soft
    // one again without privileges.
    lowered.rlim_cur = static_cast<rlim_t>(lowest);
    setrlimit(RLIMIT_NOFILE, &lowered);
  }
  ~NoFreeDescriptor() { setrlimit(RLIMIT_NOFILE, &saved_); }

 private:
  rlimit saved_{};
};

TEST(ConnectOutcomes, NoSocketForAnyAddressIsAFailure) {
  LoopbackListener listener("127.0.0.1", 0);
  ASSERT_TRUE(listener.ok());
  // The listener and target are made before the limit drops, as opening them needs descriptors.
  const QX_UF_HOST_INFO target = hostInfo("127.0.0.1", listener.port());
  for (uint32_t family : {QX_UF_SOCKET_FAMILY_AUTO, QX_UF_SOCKET_FAMILY_DUAL_IPV4, QX_UF_SOCKET_FAMILY_DUAL_IPV6}) {
    OwnedSocket handle(5, 5, family);
    QX_UF_DUAL_STACK_FAILOVER_STATUS* status = nullptr;
    // A fresh status for each family, so that one pass cannot leave a disabled family to the next.
    ASSERT_EQ(qx_uf_initSocketDualStackFailoverStatus(&status, 600), 1);
    LogCapture log;
    int32_t direct;
    int32_t remote;
    {
      // Lives only for the two calls. The limit is restored before the checks, so that they and
      // the cleanup can open files again.
      NoFreeDescriptor limit;
      direct = qx_uf_establishConnectionEx(handle.get(), target.szHost, target.szPort, status);
      remote = qx_uf_connectRemoteHostEx(handle.get(), &target, nullptr, status);
    }
    EXPECT_EQ(direct, QX_UF_NET_ERR_CONNECT) << family;
    EXPECT_EQ(remote, QX_UF_NET_ERR_CONNECT) << family;
    EXPECT_EQ(handle->hSocket, PLAT_INVALID_SOCKET);
    // 24 is EMFILE on Linux, too many open files in the process, which shows that the limit caused
    // the failure.
    EXPECT_TRUE(log.contains("Fail to open a socket (24)")) << family;
    EXPECT_TRUE(log.contains("Can't open a socket and establish a connection to 127.0.0.1:"));
    EXPECT_EQ(status->u32DisabledUntil.load(), 0u) << "an unopened socket is no failure of the family";
    qx_uf_uninitSocketDualStackFailoverStatus(&status);
  }
}

TEST(ConnectRemoteHost, ConnectsDirectlyOrToTheProxy) {
  LoopbackListener target("127.0.0.1", 0);
  LoopbackListener proxy("127.0.0.1", 0);
  LoopbackListener closed("127.0.0.1", 0, 0, false);
  ASSERT_TRUE(target.ok() && proxy.ok() && closed.ok());
  QX_UF_HOST_INFO host = hostInfo("127.0.0.1", target.port());
  QX_UF_PROXY_INFO proxyInfo{};
  proxyInfo.host = hostInfo("127.0.0.1", proxy.port());

  OwnedSocket handle(5, 5, QX_UF_SOCKET_FAMILY_AUTO);
  EXPECT_EQ(qx_uf_connectRemoteHostEx(handle.get(), &host, nullptr, nullptr), 1);
  // Accepting on the target's own listener proves where the connection went; the return code alone
  // would not.
  EXPECT_GE(target.accept(5000), 0);
  qx_uf_closeConnection(handle.get());
  // With this type the proxy is ignored, although its host is filled in and listening.
  proxyInfo.u32Type = QX_UF_PROXY_NONE;
  EXPECT_EQ(qx_uf_connectRemoteHostEx(handle.get(), &host, &proxyInfo, nullptr), 1);
  EXPECT_GE(target.accept(5000), 0);
  qx_uf_closeConnection(handle.get());

  // An HTTP proxy is connected to in place of the target, which is closed.
  QX_UF_HOST_INFO unreachable = hostInfo("127.0.0.1", closed.port());
  proxyInfo.u32Type = QX_UF_PROXY_HTTP;
  // The target's port refuses, so a result of 1 is possible only if the proxy was connected to.
  EXPECT_EQ(qx_uf_connectRemoteHostEx(handle.get(), &unreachable, &proxyInfo, nullptr), 1);
  EXPECT_GE(proxy.accept(5000), 0);
  qx_uf_closeConnection(handle.get());
  LogCapture log;
  EXPECT_EQ(qx_uf_connectRemoteHostEx(handle.get(), &unreachable, nullptr, nullptr), QX_UF_NET_ERR_REFUSED);
  EXPECT_TRUE(log.has("Can't open a socket and establish a connection to 127.0.0.1:" + std::to_string(closed.port()) +
                      "! ReturnCode=-724"));
  // Now the proxy refuses while the target listens. The refusal must be returned, with no fallback
  // to a direct connect, which would have succeeded.
  proxyInfo.host = hostInfo("127.0.0.1", closed.port());
  EXPECT_EQ(qx_uf_connectRemoteHostEx(handle.get(), &host, &proxyInfo, nullptr), QX_UF_NET_ERR_REFUSED);
  EXPECT_TRUE(log.contains("Can't open a socket and establish a connection to proxy 127.0.0.1:"));
}

TEST(ConnectRemoteHost, SocksTypesAreHandedOnAndOtherTypesRefused) {
  // Listens only to show at the end that no attempt reached the target directly.
  LoopbackListener target("127.0.0.1", 0);
  QX_UF_HOST_INFO host = hostInfo("127.0.0.1", target.port());
  // The proxy's port refuses connections: the SOCKS connects report that.
  LoopbackListener closedProxy("127.0.0.1", 0, 1, false);
  QX_UF_PROXY_INFO proxyInfo{};
  proxyInfo.host = hostInfo("127.0.0.1", closedProxy.port());
  OwnedSocket handle(5, 5, QX_UF_SOCKET_FAMILY_AUTO);
  LogCapture log;
  proxyInfo.u32Type = QX_UF_PROXY_SOCKS4;
  // A refusing SOCKS proxy gives the SOCKS code for a refusal, not the QX_UF_NET_ERR_REFUSED of a
  // direct or HTTP proxy connect.
  EXPECT_EQ(qx_uf_connectRemoteHostEx(handle.get(), &host, &proxyInfo, nullptr), QX_UF_SOCKS_ERR_REFUSED);
  EXPECT_TRUE(log.contains("establish a sock4 connection to 127.0.0.1:"));
  proxyInfo.u32Type = QX_UF_PROXY_SOCKS5;
  EXPECT_EQ(qx_uf_connectRemoteHostEx(handle.get(), &host, &proxyInfo, nullptr), QX_UF_SOCKS_ERR_REFUSED);
  EXPECT_TRUE(log.contains("establish a sock5 connection to 127.0.0.1:"));
  // A value that is none of the four proxy types used in these tests; it has to fail without
  // opening a connection.
  proxyInfo.u32Type = 4;
  EXPECT_EQ(qx_uf_connectRemoteHostEx(handle.get(), &host, &proxyInfo, nullptr), QX_UF_NET_ERR_PROXY_TYPE);
  EXPECT_TRUE(log.has("Invalid proxy type - 4!"));
  EXPECT_EQ(handle->hSocket, PLAT_INVALID_SOCKET);
  EXPECT_EQ(target.accept(0), -1);
  // A null handle or host is a parameter error in both functions, whereas a null proxy or status
  // is allowed, as the calls above show.
  EXPECT_EQ(qx_uf_connectRemoteHostEx(nullptr, &host, nullptr, nullptr), QX_UF_ERR_PARAM);
  EXPECT_EQ(qx_uf_connectRemoteHostEx(handle.get(), nullptr, nullptr, nullptr), QX_UF_ERR_PARAM);
  EXPECT_EQ(qx_uf_establishConnectionEx(nullptr, "127.0.0.1", "80", nullptr), QX_UF_ERR_PARAM);
  EXPECT_EQ(qx_uf_establishConnectionEx(handle.get(), nullptr, "80", nullptr), QX_UF_ERR_PARAM);
}

}  // namespace
