// SOCKS4 and SOCKS5 tunnels: the reply-code table and the mapping of
// connect codes, replies read to their exact length in pieces of any size
// (fed through the socket handle's receive operation), and whole
// negotiations with scripted proxies on loopback: the method chosen by the
// proxy, the request bytes on the wire, refusals, a silent proxy, and a
// SOCKS5 host too long for its length byte refused before any connection.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "proxy_test_util.h"
#include "qxufhttp/qxuf_socks_internal.h"
#include "support/log_capture.h"

namespace {

using qxuf_test::OwnedSocket;
using qxuf_test::PeerStep;

// Checks the client side of SOCKS tunnels on two levels. The SocksSteps tests put fakeRecv and
// fakeSend into a socket handle, so the single protocol steps run without a connection against the
// bytes held in one FakeProxy, reached through g_proxy. The SocksNegotiations tests call the
// public connect functions against a ScriptedTcpPeer on loopback and compare what arrives there.
// In both, 1 means success and a negative code names the failure, so a step runs only after the
// one before it gave 1. The SocksCodes tests check the two code mappings by themselves.
std::string bytes(std::initializer_list<int> values) {
  std::string out;
  // Each value becomes one byte, zeros included: bytes({5, 0, 0, 1}) has size 4, where a C string
  // literal would end at the first zero.
  for (int value : values) out += char(value);
  return out;
}

// A proxy as the handle's operations see it: replies handed out in pieces
// of `piece` bytes (0: as much as asked), what was sent recorded.
struct FakeProxy {
  std::string replies;
  // Index of the first reply byte not yet handed out. What lies behind it after a negotiation is
  // what the steps left unread.
  size_t position = 0;
  size_t piece = 0;
  // Given by each receive once the replies are used up, so a test can choose between a closed
  // connection, a time-out and another socket error.
  int32_t end = QX_UF_NET_ERR_CLOSED;
  std::string sent;
  // Counts each call of fakeRecv, including those that only return `end`.
  int receives = 0;
};
// The operations receive nothing but the socket handle, so they find the running test's proxy
// here. It is null outside a SocksSteps test, and calling them then would dereference null.
FakeProxy* g_proxy = nullptr;

int32_t fakeRecv(QX_UF_SOCKET_HANDLE*, void* buffer, uint32_t capacity) {
  FakeProxy& proxy = *g_proxy;
  ++proxy.receives;
  // Checked before any size is worked out, so the subtraction below cannot give zero or wrap. The
  // buffer stays untouched in this case.
  if (proxy.position >= proxy.replies.size()) return proxy.end;
  // A receive may return less than asked but never more: with piece 3 and capacity 2 it gives 2
  // bytes, with piece 3 and capacity 10 it gives 3.
  size_t n = proxy.piece == 0 ? capacity : std::min<size_t>(proxy.piece, capacity);
  // The last piece may be shorter: with 12 reply bytes, position 10 and piece 3, only 2 are
  // copied.
  n = std::min(n, proxy.replies.size() - proxy.position);
  std::memcpy(buffer, proxy.replies.data() + proxy.position, n);
  proxy.position += n;
  return int32_t(n);
}

// Takes the whole length at once, so partial sends do not occur in these tests. The bytes of
// successive steps are joined in `sent`, which lets a test compare the whole conversation with one
// string.
int32_t fakeSend(QX_UF_SOCKET_HANDLE*, const void* data, uint32_t length) {
  g_proxy->sent.append(static_cast<const char*>(data), length);
  return int32_t(length);
}

// Holds a socket handle whose receive and send are replaced for the length of a test. The steps
// are called directly on it, so the proxy address in the proxy info is not connected to.
class SocksSteps : public ::testing::Test {
 protected:
  void SetUp() override {
    // The pointer is set before the operations that dereference it are installed.
    g_proxy = &proxy_;
    socket_->fnRecv = fakeRecv;
    socket_->fnSend = fakeSend;
  }
  // Puts the library's own operations back while the handle still exists: socket_ is destroyed
  // after TearDown, and by then g_proxy no longer points to a proxy.
  void TearDown() override {
    socket_->fnRecv = qx_uf_recvData;
    socket_->fnSend = qx_uf_sendData;
    g_proxy = nullptr;
  }
  // Runs the SOCKS5 steps as the connect does: greeting, login for method 2, request.
  int32_t socks5(const QX_UF_PROXY_INFO& info, const char* host = "target.example", uint16_t port = 8080) {
    uint8_t method = 0;
    // The step reports the proxy's choice through `method`. Any result other than 1 skips both
    // steps below and is returned as it is.
    int32_t result = _doSocks5Method(socket_.get(), &method);
    // The login depends on the proxy's choice alone, not on whether a user is set; with method 0
    // the request follows the greeting directly.
    if (result == 1 && method == 2) result = _doSocks5AuthUser(socket_.get(), &info);
    if (result == 1) result = _doSocks5Request(socket_.get(), host, port);
    return result;
  }
  // The SOCKS4 request to 127.0.0.1:8080, or the SOCKS5 steps.
  int32_t negotiate(bool socks4, const QX_UF_PROXY_INFO& info) {
    if (!socks4) return socks5(info);
    // A SOCKS4 request carries the target as a four-byte address, hence a numeric host here
    // instead of a name.
    const QX_UF_HOST_INFO target = qxuf_test::hostInfo("127.0.0.1", 8080);
    return _doSocks4Request(socket_.get(), &target, &info);
  }
  // Tests assign a new FakeProxy to this member instead of replacing the object, so g_proxy stays
  // valid through all cases of a loop.
  FakeProxy proxy_;
  OwnedSocket socket_{5, 5, QX_UF_SOCKET_FAMILY_AUTO};
};

// Version 5 and two offered methods, 0 (no login) and 2 (user name and password). The same
// greeting is expected with and without a user.
const std::string kGreeting = bytes({5, 2, 0, 2});
// Version 5, command 1 (connect), a reserved zero, address type 3 (a name) and its length, then
// the port high byte first: 0x1F * 256 + 0x90 = 8080. The 14 is the length of "target.example" and
// must change with it.
const std::string kRequest = bytes({5, 1, 0, 3, 14}) + "target.example" + bytes({0x1F, 0x90});
// Stands for the first data of the tunnelled connection, placed right behind the proxy's replies.
// A step that asked for more than its reply would swallow part of it.
const std::string kTargetBytes = "HTTP/1.1 200 OK\r\n";

// The SOCKS4 cases use this too, although it sets the SOCKS5 type: negotiate() picks the step
// function by its own flag.
QX_UF_PROXY_INFO credentials(const std::string& user, const std::string& password) {
  return qxuf_test::proxyWithUser(QX_UF_PROXY_SOCKS5, "127.0.0.1", 1080, user, password);
}

TEST(SocksCodes, Socks5ReplyCodeTable) {
  struct Case {
    uint8_t reply;
    int32_t status;
    const char* words;
  };
  // Several replies share a status, such as 3 and 4 with -742, so the words in the log are what
  // tells them apart. Replies from 9 up have no words of their own; 9 is the first of them and 255
  // the largest a byte can hold.
  const Case cases[] = {
      {1, -752, "general SOCKS5 server failure"}, {2, -749, "Connection not allowed by ruleset"},
      {3, -742, "Network unreachable"},           {4, -742, "Host unreachable"},
      {5, -744, "Connection refused"},            {6, -752, "TTL expired"},
      {7, -752, "Command not supported"},         {8, -752, "Address type not supported"},
      {9, -741, "unknown REPLY"},                 {100, -741, "unknown REPLY"},
      {255, -741, "unknown REPLY"},
  };
  for (const Case& test : cases) {
    LogCapture log;
    EXPECT_EQ(_lookupErrorCode(test.reply), test.status) << int(test.reply);
    // to_string promotes the byte to int and prints its number. The failure message needs the cast
    // to int because a stream would print a uint8_t as a character.
    EXPECT_TRUE(log.has(std::string("Can't communicate with Socks5 Proxy, ") + test.words +
                        ", RepCode=" + std::to_string(test.reply)))
        << int(test.reply);
  }
  // Reply 0 is the proxy's success and becomes the library's own success code 1.
  EXPECT_EQ(_lookupErrorCode(0), 1);
}

TEST(SocksCodes, ConnectFailuresMapToSocksCodes) {
  struct Case {
    int32_t connect;
    int32_t socks4;
    int32_t socks5;
  };
  // The first row maps alike for both versions. In the second row SOCKS4 folds four different
  // connect errors into -742, while SOCKS5 hands each on unchanged: -725 becomes -742 for SOCKS4
  // and stays -725 for SOCKS5.
  const Case cases[] = {
      {-721, -741, -741}, {-723, -743, -743}, {-724, -744, -744}, {-727, -747, -747},
      {-722, -742, -722}, {-725, -742, -725}, {-726, -742, -726}, {-728, -742, -728},
  };
  for (const Case& test : cases) {
    EXPECT_EQ(_mapSocksConnectError(test.connect, true), test.socks4) << test.connect;
    EXPECT_EQ(_mapSocksConnectError(test.connect, false), test.socks5) << test.connect;
  }
}

// Each negotiation succeeds whatever the pieces, sends exactly the
// protocol's bytes and reads exactly the replies: the target's first
// bytes stay unread for the tunnel.
TEST_F(SocksSteps, RepliesAreReadToTheirLengthInAnyPieces) {
  struct Case {
    const char* name;
    bool socks4;
    std::string user, password;
    std::string replies;
    std::string sent;
  };
  const std::string v4Request = bytes({4, 1, 0x1F, 0x90, 127, 0, 0, 1}) + "alice" + bytes({0});
  // The bound address makes the SOCKS5 replies differ in length: type 1 has 4 address bytes, type
  // 4 has 16, and type 3 has a length byte first, here 9 for "proxy.lan". Two port bytes follow
  // each. The steps must take the length from the type, as nothing else marks the end.
  const Case cases[] = {
      {"ipv4_bound", false, "", "", bytes({5, 0, 5, 0, 0, 1, 10, 0, 0, 1, 0x04, 0x38}), kGreeting + kRequest},
      {"ipv6_bound", false, "", "", bytes({5, 0, 5, 0, 0, 4}) + std::string(16, '\x01') + bytes({0, 80}),
       kGreeting + kRequest},
      {"name_bound_after_login", false, "bob", "secret",
       bytes({5, 2, 1, 0, 5, 0, 0, 3, 9}) + "proxy.lan" + bytes({0, 80}),
       kGreeting + bytes({1, 3}) + "bob" + bytes({6}) + "secret" + kRequest},
      {"socks4_granted", true, "alice", "", bytes({0, 90, 0, 0, 0, 0, 0, 0}), v4Request},
  };
  for (const Case& test : cases) {
    // Piece 1 splits every field that is longer than a byte. Piece 0 fills each request
    // completely, which is the case where asking for too much would reach the target's bytes.
    for (const size_t piece : {size_t(1), size_t(2), size_t(3), size_t(0)}) {
      SCOPED_TRACE(std::string(test.name) + " piece " + std::to_string(piece));
      // Clears the position, the sent bytes and the receive count of the run before.
      proxy_ = FakeProxy{};
      proxy_.replies = test.replies + kTargetBytes;
      proxy_.piece = piece;
      const QX_UF_PROXY_INFO info = credentials(test.user, test.password);
      EXPECT_EQ(negotiate(test.socks4, info), 1);
      EXPECT_EQ(proxy_.sent, test.sent);
      EXPECT_EQ(proxy_.replies.substr(proxy_.position), kTargetBytes) << "read beyond the replies";
      // With one byte per call the number of receives must equal the reply length, 12 for
      // ipv4_bound. For larger pieces the count depends on how the steps divide their reads, so it
      // is not checked.
      if (piece == 1) { EXPECT_EQ(proxy_.receives, int(test.replies.size())); }
    }
  }
}

TEST_F(SocksSteps, RefusedAndCutReplies) {
  struct Case {
    const char* name;
    bool socks4;
    std::string replies;
    int32_t end;  // what the receive gives after the replies
    int32_t result;
    // Part of the line that must be logged; an empty text means that nothing is checked.
    const char* log;
  };
  // Refusals must be decided from the bytes given: request_refused ends after the address type and
  // socks4_rejected after two bytes, so waiting for a full reply would return the receive's error
  // instead. In login_status_only_counts the login reply is 9, 0, and only its second byte
  // matters. A receive error of -725 comes through unchanged, while -726 and -727 turn into -747.
  const Case cases[] = {
      {"socks5_version", false, bytes({4, 0}), -725, -748, "incompatable server version"},
      {"no_acceptable_method", false, bytes({5, 0xFF}), -725, -749,
       "Can't sendmethod with Socks5 Proxy, server has no acceptable methods"},
      {"unsupported_method", false, bytes({5, 1}), -725, -752, "Can't sendmethod with Socks5 Proxy, unsupported method"},
      {"login_refused", false, bytes({5, 2, 1, 1}), -725, -749,
       "Do socks5 login failed, maybe incorrect username or password?"},
      {"login_status_only_counts", false, bytes({5, 2, 9, 0, 5, 0, 0, 1, 1, 2, 3, 4, 0, 1}), -725, 1, ""},
      {"request_version", false, bytes({5, 0, 4, 0, 0, 1}), -725, -748, "incompatable server version"},
      {"request_refused", false, bytes({5, 0, 5, 5, 0, 1}), -725, -744, "Connection refused, RepCode=5"},
      {"address_type", false, bytes({5, 0, 5, 0, 0, 2, 1, 2, 3, 4}), -725, -750, "unknown address type"},
      {"cut_method_reply", false, bytes({5}), -725, -725, "Fail to recvfrom proxy with error code -725!"},
      {"cut_bound_address", false, bytes({5, 0, 5, 0, 0, 4, 1, 2, 3}), -725, -725, "Fail to recvfrom proxy"},
      {"time_out", false, bytes({5, 0, 5, 0}), -727, -747, "Fail to recvfrom proxy with error code -727!"},
      {"socket_error", false, "", -726, -747, "_doSocks5Method failed! Err: -747"},
      {"socks4_version", true, bytes({4, 90, 0, 0, 0, 0, 0, 0}), -725, -748, "incompatable server version"},
      {"socks4_rejected", true, bytes({0, 91}), -725, -752, "byteRep=91"},
      {"socks4_cut", true, bytes({0, 90, 0}), -727, -747, "Fail to recvfrom proxy"},
  };
  for (const Case& test : cases) {
    SCOPED_TRACE(test.name);
    proxy_ = FakeProxy{};
    proxy_.replies = test.replies;
    proxy_.piece = 1;
    proxy_.end = test.end;
    // The user and password are sent only where the proxy picks method 2; the SOCKS4 cases send
    // "u" as the user name.
    const QX_UF_PROXY_INFO info = credentials("u", "p");
    LogCapture log;
    EXPECT_EQ(negotiate(test.socks4, info), test.result);
    if (test.log[0] != '\0') { EXPECT_TRUE(log.contains(test.log)); }
  }
}

// Scripted SOCKS proxies on loopback: the whole connect, as the proxy sees it.
struct Negotiation {
  const char* name;
  uint32_t type;
  std::string host;
  std::string user, password;
  // The steps as the proxy performs them: kReceive holds the bytes the client has to send, kSend
  // the proxy's answer.
  std::vector<PeerStep> script;
  int32_t result;
};

// Gives each byte its own send step. TCP may still join them on the way, so exact piece sizes are
// left to the SocksSteps tests.
std::vector<PeerStep> oneByOne(const std::string& reply) {
  std::vector<PeerStep> steps;
  for (char c : reply) steps.push_back({PeerStep::kSend, std::string(1, c)});
  return steps;
}

TEST(SocksNegotiations, ScriptedProxies) {
  const std::string ok5 = bytes({5, 0, 0, 1, 127, 0, 0, 1, 0x1F, 0x90});
  // An IPv6 literal travels as a name (type 3) without its brackets: "[::1]" is sent as length 3
  // and "::1".
  const std::string request6 = bytes({5, 1, 0, 3, 3}) + "::1" + bytes({0x1F, 0x90});
  // In silent_proxy only the first of the two bytes of the method reply is sent, so the wait for
  // the second ends with -747, the same code a time-out gives in the step tests. socks4_rejected
  // again sends just the two bytes that decide.
  const std::vector<Negotiation> cases = {
      // The proxy's choice decides: no login although a user is set.
      {"method_0_with_user", QX_UF_PROXY_SOCKS5, "target.example", "u", "p",
       {{PeerStep::kReceive, kGreeting}, {PeerStep::kSend, bytes({5, 0})}, {PeerStep::kReceive, kRequest},
        {PeerStep::kSend, ok5}, {PeerStep::kDrain, ""}},
       1},
      // A login with two empty texts when none is set.
      {"method_2_without_user", QX_UF_PROXY_SOCKS5, "target.example", "", "",
       {{PeerStep::kReceive, kGreeting}, {PeerStep::kSend, bytes({5, 2})}, {PeerStep::kReceive, bytes({1, 0, 0})},
        {PeerStep::kSend, bytes({1, 0})}, {PeerStep::kReceive, kRequest}, {PeerStep::kSend, ok5},
        {PeerStep::kDrain, ""}},
       1},
      {"ipv6_literal_without_brackets", QX_UF_PROXY_SOCKS5, "[::1]", "", "",
       {{PeerStep::kReceive, kGreeting}, {PeerStep::kSend, bytes({5, 0})}, {PeerStep::kReceive, request6},
        {PeerStep::kSend, ok5}, {PeerStep::kDrain, ""}},
       1},
      {"replies_one_byte_at_a_time", QX_UF_PROXY_SOCKS5, "target.example", "bob", "pw",
       qxuf_test::joined({{{PeerStep::kReceive, kGreeting}}, oneByOne(bytes({5, 2})),
                          {{PeerStep::kReceive, bytes({1, 3}) + "bob" + bytes({2}) + "pw"}}, oneByOne(bytes({1, 0})),
                          {{PeerStep::kReceive, kRequest}},
                          oneByOne(bytes({5, 0, 0, 3, 4}) + "name" + bytes({0, 80})),
                          {{PeerStep::kDrain, ""}}}),
       1},
      {"wrong_password", QX_UF_PROXY_SOCKS5, "target.example", "bob", "wrong",
       {{PeerStep::kReceive, kGreeting}, {PeerStep::kSend, bytes({5, 2})},
        {PeerStep::kReceive, bytes({1, 3}) + "bob" + bytes({5}) + "wrong"}, {PeerStep::kSend, bytes({1, 1})},
        {PeerStep::kDrain, ""}},
       -749},
      {"silent_proxy", QX_UF_PROXY_SOCKS5, "target.example", "", "",
       {{PeerStep::kReceive, kGreeting}, {PeerStep::kSend, bytes({5})}, {PeerStep::kDrain, ""}},
       -747},
      {"socks4_granted", QX_UF_PROXY_SOCKS4, "127.0.0.1", "id", "",
       {{PeerStep::kReceive, bytes({4, 1, 0x1F, 0x90, 127, 0, 0, 1}) + "id" + bytes({0})},
        {PeerStep::kSend, bytes({0, 90, 0, 0, 0, 0, 0, 0})}, {PeerStep::kDrain, ""}},
       1},
      {"socks4_rejected", QX_UF_PROXY_SOCKS4, "127.0.0.1", "", "",
       {{PeerStep::kReceive, bytes({4, 1, 0x1F, 0x90, 127, 0, 0, 1, 0})}, {PeerStep::kSend, bytes({0, 92})},
        {PeerStep::kDrain, ""}},
       -752},
  };
  for (const Negotiation& test : cases) {
    SCOPED_TRACE(test.name);
    qxuf_test::ScriptedTcpPeer proxy("127.0.0.1", test.script);
    ASSERT_TRUE(proxy.ok());
    // The port is known only once the peer exists, so the proxy info is built inside the loop.
    const QX_UF_PROXY_INFO info =
        qxuf_test::proxyWithUser(test.type, "127.0.0.1", proxy.port(), test.user, test.password);
    // Port 8080 is what the scripts expect as 0x1F, 0x90 in each request.
    const QX_UF_HOST_INFO target = qxuf_test::hostInfo(test.host, 8080);
    OwnedSocket socket(5, 1, QX_UF_SOCKET_FAMILY_IPV4);
    const int32_t result = test.type == QX_UF_PROXY_SOCKS4
                               ? qx_uf_connectSocks4ProxyEx(socket.get(), &target, &info, nullptr)
                               : qx_uf_connectSocks5ProxyEx(socket.get(), &target, &info, nullptr);
    EXPECT_EQ(result, test.result);
    EXPECT_EQ(qx_uf_isAlive(socket.get()), result == 1) << "a failed negotiation closes the connection";
    // Also called after a failed negotiation, where the check above expects the connection to be
    // down already.
    qx_uf_closeConnection(socket.get());
    ASSERT_TRUE(proxy.finished());
    EXPECT_EQ(proxy.failure(), "");
  }
}

// One length byte carries at most 255: a longer host is refused before any
// connection, a host of 255 bytes goes whole.
TEST(SocksNegotiations, Socks5HostLongerThan255IsRefusedBeforeSending) {
  const std::string longest(255, 'h');
  // One script serves both connects below. It has a single greeting, so the refused call must
  // leave it unused for the host of 255 bytes.
  qxuf_test::ScriptedTcpPeer proxy(
      "127.0.0.1", {{PeerStep::kReceive, kGreeting}, {PeerStep::kSend, bytes({5, 0})},
                    {PeerStep::kReceive, bytes({5, 1, 0, 3, 255}) + longest + bytes({0, 80})},
                    {PeerStep::kSend, bytes({5, 0, 0, 1, 1, 2, 3, 4, 0, 80})}, {PeerStep::kDrain, ""}});
  ASSERT_TRUE(proxy.ok());
  const QX_UF_PROXY_INFO info = qxuf_test::proxyWithUser(QX_UF_PROXY_SOCKS5, "127.0.0.1", proxy.port(), "", "");
  OwnedSocket socket(5, 5, QX_UF_SOCKET_FAMILY_IPV4);
  {
    LogCapture log;
    const QX_UF_HOST_INFO tooLong = qxuf_test::hostInfo(longest + "h", 80);
    // Makes sure the host field really holds all 256 bytes; had it been cut to 255, the limit
    // would not be tested.
    ASSERT_EQ(std::strlen(tooLong.szHost), 256u);
    EXPECT_EQ(qx_uf_connectSocks5ProxyEx(socket.get(), &tooLong, &info, nullptr), QX_UF_ERR_PARAM);
    EXPECT_TRUE(log.contains("The SOCKS5 host, user name or password is longer than 255 bytes"));
    EXPECT_EQ(proxy.connections(), 0) << "nothing may reach the proxy";
  }
  // The same handle is used again, so a refused call must leave it fit for a connect.
  const QX_UF_HOST_INFO target = qxuf_test::hostInfo(longest, 80);
  EXPECT_EQ(qx_uf_connectSocks5ProxyEx(socket.get(), &target, &info, nullptr), 1);
  qx_uf_closeConnection(socket.get());
  ASSERT_TRUE(proxy.finished());
  EXPECT_EQ(proxy.failure(), "");
  // Arguments the tunnel cannot use.
  QX_UF_HOST_INFO noPort = target;
  // Only the port differs from the target that has just connected, so the SOCKS5 refusal cannot
  // come from the host.
  noPort.szPort[0] = '\0';
  EXPECT_EQ(qx_uf_connectSocks5ProxyEx(socket.get(), &noPort, &info, nullptr), QX_UF_ERR_PARAM);
  EXPECT_EQ(qx_uf_connectSocks4ProxyEx(socket.get(), &noPort, &info, nullptr), QX_UF_ERR_PARAM);
  EXPECT_EQ(qx_uf_connectSocks5ProxyEx(nullptr, &target, &info, nullptr), QX_UF_ERR_PARAM);
  EXPECT_EQ(qx_uf_connectSocks4ProxyEx(socket.get(), &target, nullptr, nullptr), QX_UF_ERR_PARAM);
}

}  // namespace
