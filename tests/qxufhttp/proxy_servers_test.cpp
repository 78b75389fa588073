// Proxies from Debian packages on loopback: squid asking for Basic
// (basic_ncsa_auth, a password file made with `openssl passwd -5`) and
// Digest (digest_file_auth) credentials for plain requests and CONNECT
// tunnels; microsocks with and without a user; dante for SOCKS4 and SOCKS5.
// Behind the proxies the target is nginx (plain, or over TLS inside a CONNECT
// tunnel); behind microsocks it is also a scripted peer, a plain TCP server
// (proxy_servers_threads_test.cpp).
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>
#include <iterator>
#include <sstream>
#include <string>

#include "proxy_test_util.h"
#include "qxufhttp/qxuf_socks.h"
#include "qxuftls/qxuf_tls_container.h"
#include "support/log_capture.h"
#include "support/test_servers.h"
#include "support/test_util.h"
#include "support/thread_wait.h"

namespace {

using qxuf_test::OwnedHttp;
using qxuf_test::OwnedSmartProxy;
using qxuf_test::proxyWithUser;
using qxuf_test::sendRequest;

const char kHello[] = "hello from nginx\n";
const char kUser[] = "tester";
const char kPassword[] = "Open Sesame 42";

// Runs a program and returns its standard output.
std::string outputOf(const std::string& command) {
  std::string out;
  FILE* pipe = popen(command.c_str(), "r");
  if (pipe == nullptr) return out;
  char buffer[512];
  size_t got = 0;
  while ((got = std::fread(buffer, 1, sizeof buffer, pipe)) != 0) out.append(buffer, got);
  pclose(pipe);
  while (!out.empty() && (out.back() == '\n' || out.back() == '\r')) out.pop_back();
  return out;
}

// A file in `dir` readable by squid's helpers after it drops root.
std::string writePublicFile(const TempDir& dir, const std::string& name, const std::string& text) {
  const std::string path = dir.pathOf(name);
  std::ofstream(path) << text;
  chmod(path.c_str(), 0644);
  return path;
}

// squid with one authentication scheme that every request must pass.
class AuthSquid {
 public:
  enum Scheme { kBasic, kDigest };
  explicit AuthSquid(Scheme scheme) {
    chmod(files_.path().c_str(), 0755);
    std::string config;
    if (scheme == kBasic) {
      // The password file holds a SHA-256 crypt hash, as an admin makes it.
      const std::string hash = outputOf("openssl passwd -5 -salt qxufsalt '" + std::string(kPassword) + "'");
      EXPECT_EQ(hash.rfind("$5$", 0), 0u) << hash;
      const std::string file = writePublicFile(files_, "passwd", std::string(kUser) + ":" + hash + "\n");
      config = "auth_param basic program /usr/lib/squid/basic_ncsa_auth " + file +
               "\nauth_param basic realm qxuf test\nauth_param basic children 1\n";
    } else {
      const std::string file = writePublicFile(files_, "digest", std::string(kUser) + ":" + kPassword + "\n");
      config = "auth_param digest program /usr/lib/squid/digest_file_auth " + file +
               "\nauth_param digest realm qxuf digest\nauth_param digest children 1\n";
    }
    // The access log shows each request's header as squid received it.
    config += "log_mime_hdrs on\nacl authenticated proxy_auth REQUIRED\nhttp_access deny !authenticated\n";
    port_ = squid_.start(config);
  }
  uint16_t port() const { return port_; }
  std::string describe() const { return squid_.describe(); }
  // squid writes a line here when a transaction (a whole tunnel) ends.
  std::string accessLog() const { return squid_.pathOf("access.log"); }

 private:
  TempDir files_{qxuf_test::serverRoot()};
  qxuf_test::SquidServer squid_;
  uint16_t port_ = 0;
};

class ProxyServers : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_NE(nginx_.start(), 0) << nginx_.failure();
    target_ = qxuf_test::hostInfo("127.0.0.1", nginx_.port());
  }
  qxuf_test::NginxServer nginx_;
  QX_UF_HOST_INFO target_{};
};

// Returns the text of the file at `path` ("" when it cannot be read).
std::string fileText(const std::string& path) {
  std::ifstream in(path);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// The requests of squid's access log (with log_mime_hdrs) that carried a
// Digest answer, each rebuilt as "<method> <URL> HTTP/1.1", the header lines
// squid received and the empty line. squid logs a tunnel once it closed.
std::string digestRequestsOfAccessLog(const std::string& log) {
  std::string requests;
  for (const std::string& line : qxuf_test::splitLines(log)) {
    std::istringstream fields(line);
    std::string time, elapsed, client, code, bytes, method, url;
    fields >> time >> elapsed >> client >> code >> bytes >> method >> url;
    const size_t open = line.find(" [");
    const size_t close = line.find("] [", open);
    if (open == std::string::npos || close == std::string::npos) continue;
    std::string header = line.substr(open + 2, close - open - 2);
    for (size_t at; (at = header.find("\\r\\n")) != std::string::npos;) header.replace(at, 4, "\r\n");
    if (header.find("Proxy-Authorization: Digest ") == std::string::npos) continue;
    requests += method + " " + url + " HTTP/1.1\r\n" + header + "\r\n";
  }
  return requests;
}

struct AuthCase {
  const char* name;
  AuthSquid::Scheme scheme;
  uint32_t kind;  // 1: GET through the proxy; 4: CONNECT tunnel, then GET inside
};

TEST_F(ProxyServers, SquidLoginsSucceedAndAWrongPasswordEndsTheLoop) {
  for (const AuthCase& test : {AuthCase{"basic_get", AuthSquid::kBasic, QX_UF_HTTP_KIND_HTTP},
                               AuthCase{"basic_connect", AuthSquid::kBasic, QX_UF_HTTP_KIND_HTTPS},
                               AuthCase{"digest_get", AuthSquid::kDigest, QX_UF_HTTP_KIND_HTTP},
                               AuthCase{"digest_connect", AuthSquid::kDigest, QX_UF_HTTP_KIND_HTTPS}}) {
    SCOPED_TRACE(test.name);
    AuthSquid squid(test.scheme);
    ASSERT_NE(squid.port(), 0);
    const QX_UF_PROXY_INFO proxy = proxyWithUser(QX_UF_PROXY_HTTP, "127.0.0.1", squid.port(), kUser, kPassword);
    OwnedSmartProxy memory;
    {
      OwnedHttp handle;
      LogCapture log;
      const qxuf_test::Sent sent = sendRequest(handle.get(), memory.get(), target_, &proxy, "/", test.kind);
      EXPECT_EQ(sent.result, QX_UF_OK) << squid.describe();
      EXPECT_EQ(sent.body, kHello);
      EXPECT_TRUE(memory.saved());
      EXPECT_EQ(memory->u32AuthType, test.scheme == AuthSquid::kBasic ? QX_UF_AUTH_BASIC : QX_UF_AUTH_DIGEST);
      for (const std::string& text : log.texts()) EXPECT_EQ(text.find(kPassword), std::string::npos) << text;
    }
    {
      // A new connection answers at once from the smart proxy.
      OwnedHttp handle;
      const qxuf_test::Sent sent = sendRequest(handle.get(), memory.get(), target_, &proxy, "/", test.kind);
      EXPECT_EQ(sent.result, QX_UF_OK) << squid.describe();
      EXPECT_EQ(sent.body, kHello);
    }
    if (test.scheme == AuthSquid::kDigest) {
      // Both logins as squid received them: each uri is the request-target,
      // each response the digest hashlib makes of the line's fields.
      std::string requests;
      EXPECT_TRUE(qxuf_test::eventually([&] {
        requests = digestRequestsOfAccessLog(fileText(squid.accessLog()));
        return qxuf_test::requestCount(requests) == 2;
      })) << fileText(squid.accessLog());
      EXPECT_EQ(qxuf_test::checkDigestLines(requests, kPassword), 2u) << requests;
    }
    {
      // A wrong password is refused four times, then given up.
      const QX_UF_PROXY_INFO wrong = proxyWithUser(QX_UF_PROXY_HTTP, "127.0.0.1", squid.port(), kUser, "wrong");
      OwnedSmartProxy fresh;
      OwnedHttp handle;
      const qxuf_test::Sent sent = sendRequest(handle.get(), fresh.get(), target_, &wrong, "/", test.kind);
      EXPECT_EQ(sent.result, QX_UF_HTTP_STATUS_407);
    }
  }
}

// A fetch through squid with Basic keeps its connection and answers again.
TEST_F(ProxyServers, SquidBasicFetchesOnAKeptConnection) {
  AuthSquid squid(AuthSquid::kBasic);
  ASSERT_NE(squid.port(), 0);
  const QX_UF_PROXY_INFO proxy = proxyWithUser(QX_UF_PROXY_HTTP, "127.0.0.1", squid.port(), kUser, kPassword);
  OwnedSmartProxy memory;
  OwnedHttp handle;
  const HTTP_PARAMETER_INFO params = qxuf_test::httpParams();
  for (int round = 0; round < 3; ++round) {
    std::vector<char> buffer(256);
    uint32_t size = uint32_t(buffer.size());
    EXPECT_EQ(qx_uf_callUrl(handle.get(), "/", 0, &target_, &proxy, nullptr, buffer.data(), &size, nullptr,
                            memory.get(), nullptr, nullptr, &params),
              1)
        << round << squid.describe();
    EXPECT_EQ(std::string(buffer.data(), size), kHello);
    EXPECT_TRUE(handle.open());
  }
}

// True when a line of `text` holds every one of `parts`.
bool hasLineWith(const std::string& text, const std::vector<std::string>& parts) {
  std::istringstream lines(text);
  for (std::string line; std::getline(lines, line);) {
    bool all = true;
    for (const std::string& part : parts) all = all && line.find(part) != std::string::npos;
    if (all) return true;
  }
  return false;
}

// A TLS container trusting the test authority only (besides the system's roots).
class TrustingContainer {
 public:
  explicit TrustingContainer(const std::string& caFile) {
    EXPECT_EQ(qx_uf_lazyInitContainer(&container_), 1);
    const std::u16string wide(caFile.begin(), caFile.end());  // test paths are ASCII
    const QX_UF_SSL_CERTIFICATE_PARAM param = {wide.c_str(), 0, QX_UF_SSL_CERTIFICATE_FILE};
    EXPECT_EQ(qx_uf_setTLSContainerOption(container_, QXUF_SSL_CERTIFICATE, &param, sizeof param), 1);
  }
  ~TrustingContainer() { qx_uf_uninitTLSContainer(&container_); }
  TrustingContainer(const TrustingContainer&) = delete;
  TrustingContainer& operator=(const TrustingContainer&) = delete;
  QX_UF_TLS_CONTAINER* get() const { return container_; }

 private:
  QX_UF_TLS_CONTAINER* container_ = nullptr;
};

// HTTPS through squid: qx_uf_callUrl logs in to the proxy, opens a CONNECT
// tunnel to nginx's TLS port, verifies nginx's certificate against the test
// authority and reads the answer over TLS; a wrong password ends in 407.
TEST(ProxyServersTls, HttpsFetchThroughSquidTunnel) {
  qxuf_test::TestCertificateAuthority ca;
  ASSERT_TRUE(ca.ok()) << ca.failure();
  ASSERT_TRUE(ca.issue("nginx")) << ca.failure();
  qxuf_test::NginxServer nginx;
  ASSERT_NE(nginx.start("", ca.certFile("nginx"), ca.keyFile("nginx")), 0) << nginx.failure();
  const QX_UF_HOST_INFO target = qxuf_test::namedHost("localhost", "localhost", nginx.tlsPort());
  const std::string connectLine = "CONNECT localhost:" + std::to_string(nginx.tlsPort());
  TrustingContainer container(ca.caFile());
  HTTP_PARAMETER_INFO params = qxuf_test::httpParams();
  params.u32ConnectionKind = QX_UF_HTTP_KIND_HTTPS;
  params.pTLSContainer = container.get();
  for (const AuthCase& test : {AuthCase{"basic", AuthSquid::kBasic, QX_UF_HTTP_KIND_HTTPS},
                               AuthCase{"digest", AuthSquid::kDigest, QX_UF_HTTP_KIND_HTTPS}}) {
    SCOPED_TRACE(test.name);
    AuthSquid squid(test.scheme);
    ASSERT_NE(squid.port(), 0);
    const QX_UF_PROXY_INFO proxy = proxyWithUser(QX_UF_PROXY_HTTP, "127.0.0.1", squid.port(), kUser, kPassword);
    {
      OwnedHttp handle;
      LogCapture log;
      const qxuf_test::Fetched got = qxuf_test::fetch(handle.get(), target, params, "/", 4096, &proxy);
      EXPECT_EQ(got.result, 1) << squid.describe() << nginx.describe();
      EXPECT_EQ(got.body, kHello);
      ASSERT_NE(handle->hSocketHandle->pTLSContext, nullptr);
      EXPECT_TRUE(log.has("Do TLS handshake"));
      for (const std::string& text : log.texts()) EXPECT_EQ(text.find(kPassword), std::string::npos) << text;
      qx_uf_closeHTTPConnection(handle.get());
    }
    // squid logs the tunnel, opened for the logged-in user, once it closed.
    const std::vector<std::string> tunnel = {"TCP_TUNNEL/200 ", connectLine + " " + kUser + " "};
    EXPECT_TRUE(qxuf_test::eventually([&] { return hasLineWith(fileText(squid.accessLog()), tunnel); }))
        << fileText(squid.accessLog());
    {
      const QX_UF_PROXY_INFO wrong = proxyWithUser(QX_UF_PROXY_HTTP, "127.0.0.1", squid.port(), kUser, "wrong");
      OwnedHttp handle;
      const qxuf_test::Fetched got = qxuf_test::fetch(handle.get(), target, params, "/", 4096, &wrong);
      EXPECT_EQ(got.result, QX_UF_HTTP_STATUS_407);
      EXPECT_EQ(got.result, -2407);
    }
  }
}

struct SocksCase {
  const char* name;
  uint32_t type;
  bool withUser;     // microsocks asks for a user
  bool dante;        // dante (no authentication) instead of microsocks
};

TEST_F(ProxyServers, SocksTunnelsToTheServer) {
  for (const SocksCase& test : {SocksCase{"microsocks_socks5", QX_UF_PROXY_SOCKS5, false, false},
                                SocksCase{"microsocks_socks5_user", QX_UF_PROXY_SOCKS5, true, false},
                                SocksCase{"dante_socks4", QX_UF_PROXY_SOCKS4, false, true},
                                SocksCase{"dante_socks5", QX_UF_PROXY_SOCKS5, false, true}}) {
    SCOPED_TRACE(test.name);
    qxuf_test::MicrosocksServer microsocks;
    qxuf_test::DanteServer dante;
    const uint16_t port = test.dante ? dante.start() : microsocks.start(test.withUser ? kUser : "", kPassword);
    ASSERT_NE(port, 0) << (test.dante ? dante.failure() : microsocks.failure());
    const QX_UF_PROXY_INFO proxy = proxyWithUser(test.type, "127.0.0.1", port, test.withUser ? kUser : "",
                                                 test.withUser ? kPassword : "");
    OwnedHttp handle;
    const qxuf_test::Sent sent = sendRequest(handle.get(), nullptr, target_, &proxy);
    EXPECT_EQ(sent.result, QX_UF_OK) << (test.dante ? dante.describe() : microsocks.describe());
    EXPECT_EQ(sent.body, kHello);
    EXPECT_EQ(handle->u8ProxyConnected, 0) << "a SOCKS tunnel is no connection to an HTTP proxy";
  }
}

TEST_F(ProxyServers, MicrosocksRefusesAWrongPassword) {
  qxuf_test::MicrosocksServer microsocks;
  ASSERT_NE(microsocks.start(kUser, kPassword), 0) << microsocks.failure();
  const QX_UF_PROXY_INFO proxy = proxyWithUser(QX_UF_PROXY_SOCKS5, "127.0.0.1", microsocks.port(), kUser, "wrong");
  OwnedHttp handle;
  LogCapture log;
  EXPECT_EQ(sendRequest(handle.get(), nullptr, target_, &proxy).result, QX_UF_SOCKS_ERR_AUTH);
  EXPECT_TRUE(log.has("Do socks5 login failed, maybe incorrect username or password?"));
  EXPECT_FALSE(handle.open()) << "a failed negotiation leaves no connection";
}

}  // namespace
