// No credential stays in an HTTP handle's memory: after a proxy exchange
// with a scripted proxy on its own thread (Basic, Digest, NTLM; answered,
// or cut off right after the answer went out), neither the handle, its
// socket handle, nor the memory they lived in after the handle is
// uninitialised holds the "Proxy-Authorization:" line the proxy received,
// its Base64 token, the Digest response or the NTLM authenticate message.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "ntlm_test_util.h"
#include "proxy_test_util.h"

namespace {

using qxuf_test::answer;
using qxuf_test::joined;
using qxuf_test::okResponse;
using qxuf_test::PeerStep;
using qxuf_test::proxyChallenge;

const char kUser[] = "Domain\\tester";
const char kPassword[] = "Sesame 42";

// An HTTP handle and its socket handle in memory of this test, so that the
// memory can be read after qx_uf_uninitHTTPHandleEx too.
struct HandleMemory {
  QX_UF_HTTP_HANDLE http{};
  QX_UF_SOCKET_HANDLE socket{};
};

// The secrets of the answer `line` (a "Proxy-Authorization:" value): the
// value itself and its parts that a memory dump must not show.
std::vector<std::string> secretsOf(const std::string& line) {
  std::vector<std::string> secrets = {line};
  for (const char* scheme : {"Basic ", "NTLM "}) {
    if (line.rfind(scheme, 0) == 0) {
      const std::string code = line.substr(std::strlen(scheme));
      secrets.push_back(code);
      const std::string bytes = qxuf_test::base64Decoded(code);
      if (bytes.size() > 64) secrets.push_back(bytes.substr(64));  // the texts and responses of type 3
    }
  }
  const size_t response = line.find("response=\"");
  if (response != std::string::npos) secrets.push_back(line.substr(response + 10, 32));
  return secrets;
}

// True when the `size` bytes at `memory` hold `secret` anywhere.
bool holds(const void* memory, size_t size, const std::string& secret) {
  const std::string bytes(static_cast<const char*>(memory), size);
  return bytes.find(secret) != std::string::npos;
}

TEST(ProxyCredentialsThreads, NoCredentialStaysInTheHandleAfterTheExchange) {
  struct Case {
    const char* name;
    std::string challenge;          // the first 407's challenge
    std::vector<PeerStep> behind;   // what the proxy does after the first 407
    int32_t result;
  };
  const std::string ntlmChallenge = "NTLM " + qxuf_test::base64Encoded(qxuf_test::nlmpChallengeMessage());
  const std::vector<PeerStep> answered = joined({answer(okResponse("ok")), {{PeerStep::kDrain, ""}}});
  const std::vector<PeerStep> cutOff = {{PeerStep::kReceiveHeader, ""}, {PeerStep::kClose, ""}};
  const std::vector<Case> cases = {
      {"basic", "Basic realm=\"r\"", answered, 1},
      {"digest", "Digest realm=\"r\", nonce=\"n0\", qop=\"auth\"", answered, 1},
      {"ntlm", "NTLM", joined({answer(proxyChallenge(ntlmChallenge)), answered}), 1},
      {"basic_cut_off_after_the_answer", "Basic realm=\"r\"", cutOff, QX_UF_NET_ERR_CLOSED},
      {"ntlm_cut_off_after_the_answer", "NTLM", joined({answer(proxyChallenge(ntlmChallenge)), cutOff}),
       QX_UF_NET_ERR_CLOSED},
  };
  for (const Case& test : cases) {
    SCOPED_TRACE(test.name);
    qxuf_test::ScriptedTcpPeer peer("127.0.0.1", joined({answer(proxyChallenge(test.challenge)), test.behind}));
    ASSERT_TRUE(peer.ok());
    const QX_UF_HOST_INFO target = qxuf_test::hostInfo("rating.test", 80);
    const QX_UF_PROXY_INFO proxy =
        qxuf_test::proxyWithUser(QX_UF_PROXY_HTTP, "127.0.0.1", peer.port(), kUser, kPassword);
    auto memory = std::make_unique<HandleMemory>();
    QX_UF_HTTP_HANDLE* handle = nullptr;
    ASSERT_EQ(qx_uf_initHTTPHandleEx(&handle, &memory->http, &memory->socket, 5, 5, QX_UF_SOCKET_FAMILY_AUTO,
                                     nullptr, 1, nullptr),
              1);
    const qxuf_test::Sent sent = qxuf_test::sendRequest(handle, nullptr, target, &proxy);
    EXPECT_EQ(sent.result, test.result);
    qx_uf_closeHTTPConnection(handle);  // ends the proxy's drain; the buffers stay as they are
    ASSERT_TRUE(peer.finished());
    EXPECT_EQ(peer.failure(), "");
    const std::vector<std::string> lines = qxuf_test::headerValues(peer.received(), "Proxy-Authorization:");
    const std::string& last = lines.empty() ? std::string() : lines.back();
    ASSERT_FALSE(last.empty()) << peer.received();
    const std::vector<std::string> secrets = secretsOf(last);
    for (const std::string& secret : secrets) {
      EXPECT_FALSE(holds(&memory->http, sizeof memory->http, secret)) << "after the exchange: " << secret;
      EXPECT_FALSE(holds(&memory->socket, sizeof memory->socket, secret)) << "socket handle: " << secret;
    }
    ASSERT_EQ(qx_uf_uninitHTTPHandleEx(&handle), 1);
    for (const std::string& secret : secrets) {
      EXPECT_FALSE(holds(memory.get(), sizeof *memory, secret)) << "after uninit: " << secret;
    }
  }
}

}  // namespace
