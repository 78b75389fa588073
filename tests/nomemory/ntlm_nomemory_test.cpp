// NTLM and the authorization line without memory: every allocation of the
// negotiate and authenticate messages, of the authorization writer and of
// the request header writer is failed in turn. Each failure must give the
// caller's documented code (0 from Create_NTLM_Auth, -4 from the line
// writer, -21 from the header writer) with nothing allocated and no
// exception out; the run without failure must still give the message. No
// block freed on the way may still hold a credential, a response or the
// message (freed blocks are searched by the replaced operator delete).
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "alloc_fault.h"
#include "qxufhttp/ntlm_test_util.h"
#include "qxufhttp/qxuf_http_internal.h"
#include "qxufhttp/qxuf_ntlm.h"
#include "qxufhttp/qxuf_proxy.h"

namespace {

using qxuf_test::AllocationSweep;
using qxuf_test::sweepAllocationFailures;

constexpr char kUser[] = "DOMAIN\\user";
constexpr char kPassword[] = "Password";

void expectEveryFailureGives(const AllocationSweep& sweep, int32_t noMemory, int32_t success) {
  EXPECT_TRUE(sweep.thrownAt.empty()) << "an exception left the call at allocation " << sweep.thrownAt.front();
  EXPECT_FALSE(sweep.failedResults.empty()) << "no allocation was reached";
  for (size_t n = 0; n < sweep.failedResults.size(); ++n) {
    EXPECT_EQ(sweep.failedResults[n], noMemory) << "allocation " << n + 1 << " failed";
  }
  EXPECT_EQ(sweep.result, success) << "without failure";
}

// Create_NTLM_Auth for `challenge` (empty: none); the message is checked
// to be absent on failure and freed.
int32_t createMessage(const std::string& challenge, const char* domain) {
  uint8_t* message = reinterpret_cast<uint8_t*>(1);
  uint32_t length = 7;
  const int32_t result =
      Create_NTLM_Auth(challenge.empty() ? nullptr : reinterpret_cast<const uint8_t*>(challenge.data()),
                       uint32_t(challenge.size()), domain, "user", kPassword, &message, &length);
  if (result != 1 && (message != nullptr || length != 0)) return -100;  // something was left allocated
  qx_uf_freeNtlmMessage(message, length);
  return result;
}

TEST(NtlmNoMemory, EachMessageIsOneBlockAndItsFailureGivesZero) {
  struct Case {
    const char* name;
    std::string challenge;
    const char* domain;
  };
  const std::vector<Case> cases = {
      {"negotiate", "", "DOMAIN"},
      {"negotiate_after_a_short_challenge", qxuf_test::nlmpChallengeMessage().substr(0, 39), nullptr},
      {"authenticate_in_utf16", qxuf_test::nlmpChallengeMessage(), "DOMAIN"},
      {"authenticate_in_bytes", qxuf_test::nlmpChallengeMessage(0x8206), "D\xC3\xB6main"},
  };
  for (const Case& test : cases) {
    SCOPED_TRACE(test.name);
    const AllocationSweep sweep = sweepAllocationFailures([&] { return createMessage(test.challenge, test.domain); });
    expectEveryFailureGives(sweep, 0, 1);
    EXPECT_EQ(sweep.allocations, 1u) << "the message is the only heap block";
  }
}

// Writes one authorization line into `output` (filled with 'x' first).
// Allocates nothing of its own, so that it can run armed.
int32_t writeLine(uint32_t type, const char* challenge, char (&output)[QX_UF_HTTP_BUFFER_SIZE]) {
  std::memset(output, 'x', sizeof output);
  return qx_uf_makeAuthHeader(output, sizeof output, challenge, kUser, kPassword, "GET", "/", "Proxy-Authorization:",
                              type);
}

// One authorization line as text, written unarmed.
std::string authLine(uint32_t type, const char* challenge) {
  char output[QX_UF_HTTP_BUFFER_SIZE];
  return writeLine(type, challenge, output) == QX_UF_AUTH_LINE_OK ? output : "<failed>";
}

TEST(NtlmNoMemory, AuthorizationLineGivesMinus4AndAnEmptyOutput) {
  const std::string challenge = qxuf_test::base64Encoded(qxuf_test::nlmpChallengeMessage());
  for (const std::string& round : {std::string(), challenge}) {
    SCOPED_TRACE(round.empty() ? "negotiate" : "authenticate");
    bool emptyOnFailure = true;
    const AllocationSweep sweep = sweepAllocationFailures([&] {
      char output[QX_UF_HTTP_BUFFER_SIZE];
      const int32_t result = writeLine(QX_UF_AUTH_NTLM, round.c_str(), output);
      if (result != QX_UF_AUTH_LINE_OK && output[0] != '\0') emptyOnFailure = false;
      return result;
    });
    expectEveryFailureGives(sweep, QX_UF_AUTH_LINE_NTLM, QX_UF_AUTH_LINE_OK);
    EXPECT_TRUE(emptyOnFailure) << "output left after a failure";
    const std::string whole = authLine(QX_UF_AUTH_NTLM, round.c_str());
    EXPECT_EQ(whole.rfind("Proxy-Authorization: NTLM TlRMTVNTUAA", 0), 0u) << whole;
  }
}

TEST(NtlmNoMemory, RequestHeaderGivesMinus21) {
  QX_UF_HOST_INFO target{};
  std::strcpy(target.szHost, "127.0.0.1");
  std::strcpy(target.szHttpHost, "rating.test");
  std::strcpy(target.szPort, "80");
  QX_UF_PROXY_INFO proxy{};
  proxy.u32Type = QX_UF_PROXY_HTTP;
  std::strcpy(proxy.szUser, kUser);
  std::strcpy(proxy.szPassword, kPassword);
  QX_UF_HTTP_STATUS answered{};
  answered.u8ProxyConnected = 1;
  answered.u32TunnelStage = QX_UF_TUNNEL_PLAIN;
  answered.u32ProxyAuth = 1;
  answered.u32AuthType = QX_UF_AUTH_NTLM;
  const std::string challenge = qxuf_test::base64Encoded(qxuf_test::nlmpChallengeMessage());
  std::strcpy(answered.szAuthData, challenge.c_str());
  char output[QX_UF_HTTP_BUFFER_SIZE];
  uint32_t length = 0;
  const AllocationSweep sweep = sweepAllocationFailures([&] {
    QX_UF_HTTP_STATUS status = answered;
    return _prepareHttpHeader(&status, "/", 0, &target, &proxy, nullptr, output, sizeof output, &length);
  });
  expectEveryFailureGives(sweep, QX_UF_ERR_COMPOSE, QX_UF_OK);
  const std::string header(output, length);
  EXPECT_NE(header.find("\r\nProxy-Authorization: NTLM TlRMTVNTUAADAAAA"), std::string::npos) << header;
}

TEST(NtlmNoMemory, FreedBlocksHoldNoSecret) {
  const std::string challenge = qxuf_test::base64Encoded(qxuf_test::nlmpChallengeMessage());
  const std::string ntlm = authLine(QX_UF_AUTH_NTLM, challenge.c_str());
  const std::string basic = authLine(QX_UF_AUTH_BASIC, nullptr);
  const std::string kNtlmPrefix = "Proxy-Authorization: NTLM ";
  const std::string kBasicPrefix = "Proxy-Authorization: Basic ";
  ASSERT_EQ(ntlm.rfind(kNtlmPrefix, 0), 0u) << ntlm;
  ASSERT_EQ(basic.rfind(kBasicPrefix, 0), 0u) << basic;
  const std::string ntlmCode = ntlm.substr(kNtlmPrefix.size(), ntlm.size() - kNtlmPrefix.size() - 2);
  const std::string basicCode = basic.substr(kBasicPrefix.size(), basic.size() - kBasicPrefix.size() - 2);
  const qxuf_test::NtlmAuthenticate message = qxuf_test::readAuthenticate(qxuf_test::base64Decoded(ntlmCode));
  ASSERT_TRUE(message.valid);
  ASSERT_EQ(message.nt.size(), QX_UF_NTLM_RESPONSE_SIZE);
  const std::vector<std::string> secrets = {message.nt, message.lm, ntlmCode, basicCode,
                                            qxuf_test::utf16le(u"Password"), "user:Password"};
  // Every run of the sweeps, the failed ones and the whole one, frees its blocks.
  qxuf_test::FreedBlockWatch watch(secrets);
  for (const uint32_t type : {uint32_t(QX_UF_AUTH_NTLM), uint32_t(QX_UF_AUTH_BASIC)}) {
    const char* data = type == QX_UF_AUTH_NTLM ? challenge.c_str() : nullptr;
    char output[QX_UF_HTTP_BUFFER_SIZE];
    const AllocationSweep sweep = sweepAllocationFailures([&] { return writeLine(type, data, output); });
    EXPECT_EQ(sweep.result, QX_UF_AUTH_LINE_OK);
  }
  for (size_t n = 0; n < secrets.size(); ++n) EXPECT_EQ(watch.hits(n), 0u) << "secret " << n << " left in a freed block";
}

}  // namespace
