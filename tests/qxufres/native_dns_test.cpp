// The system's DNS servers from a resolver configuration file of the
// test's own: the n-th server, the fall-back to the first, and the entries
// that are no server.
#include <gtest/gtest.h>

#include <string>

#include "qxufres/qxuf_native_dns.h"
#include "qxufres/qxuf_res_options.h"
#include "resolver_fixture.h"
#include "support/log_capture.h"

namespace {

using resolver_test::TestResolvConf;

// Checks how a requested position picks a DNS server out of a configuration file that each test
// writes itself. The tests ask through detect(), which pairs the returned number with the text
// left in the buffer. That number is the position of the server actually used, so a fall-back
// returns 1 and a file without servers returns 0; failures are negative.
struct Detected {
  int32_t result;
  std::string server;
};

Detected detect(uint32_t position) {
  // The filler shows whether the buffer was written: without a server or a file the tests expect
  // "", not "unchanged".
  char text[QX_UF_RES_NAME_SERVER_SIZE] = "unchanged";
  const int32_t result = qx_uf_detectNativeDNS(text, position);
  return {result, text};
}

TEST(NativeDns, PositionsAndTheFallBackToTheFirst) {
  TestResolvConf conf({"192.0.2.1", "2001:db8::2"});
  struct Case {
    uint32_t position;
    int32_t result;
    const char* server;
  } cases[] = {{0, 1, "192.0.2.1"}, {1, 1, "192.0.2.1"}, {2, 2, "2001:db8::2"}, {3, 1, "192.0.2.1"},
               {0xFFFFFFFFu, 1, "192.0.2.1"}};
  for (const Case& c : cases) {
    const Detected got = detect(c.position);
    EXPECT_EQ(got.result, c.result) << c.position;
    EXPECT_EQ(got.server, c.server) << c.position;
  }
}

TEST(NativeDns, ReadsOnlyServerAddresses) {
  TestResolvConf conf({});
  conf.write(
      "# comment nameserver 192.0.2.99\n"
      "; nameserver 192.0.2.98\n"
      "search example.test\n"
      "nameserverx 192.0.2.97\n"
      " nameserver 192.0.2.96\n"
      "nameserver\n"
      "nameserver dns.example.test\n"
      "nameserver fe80::1%eth0\n"
      "nameserver fec0:0:0:ffff::1\n"
      "nameserver fec0:0:0:ffff::3\n"
      "nameserver 300.1.1.1\n"
      "nameserver\t127.1  # the inet_aton form\n"
      "nameserver 2001:DB8:0:0::0053;trailing\r\n"
      "nameserver fec0:0:0:ffff::4\n"
      "nameserver 192.0.2.5");  // no newline at the end
  // Positions count accepted lines, not file lines: "127.1" is the twelfth line but server 1, and
  // comes back as 127.0.0.1. Addresses are returned in normalised form, so 2001:DB8:0:0::0053
  // becomes 2001:db8::53.
  const char* expected[] = {"127.0.0.1", "2001:db8::53", "fec0:0:0:ffff::4", "192.0.2.5"};
  for (uint32_t i = 0; i < 4; ++i) {
    const Detected got = detect(i + 1);
    EXPECT_EQ(got.result, int32_t(i + 1));
    EXPECT_EQ(got.server, expected[i]);
  }
  EXPECT_EQ(detect(5).result, 1);
}

TEST(NativeDns, NoServerOrNoFile) {
  TestResolvConf conf({});
  Detected got = detect(1);
  EXPECT_EQ(got.result, 0);
  EXPECT_EQ(got.server, "");
  // A path that names no file gives -4, distinct from the 0 of a readable file without servers.
  ASSERT_TRUE(qx_uf_setResolvConfPath((conf.path() + ".missing").c_str()));
  LogCapture log;
  got = detect(1);
  EXPECT_EQ(got.result, -4);
  EXPECT_EQ(got.server, "");
  EXPECT_TRUE(log.contains("Fail to read the DNS configuration"));
  EXPECT_EQ(qx_uf_detectNativeDNS(nullptr, 1), -1);
  EXPECT_TRUE(log.has("NULL data is not acceptable!"));
  EXPECT_FALSE(qx_uf_setResolvConfPath(std::string(5000, 'x').c_str()));
}

}  // namespace
