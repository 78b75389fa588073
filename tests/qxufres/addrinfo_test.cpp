// Host name resolution: numeric hosts become one entry without asking any
// resolver (glibc's inet_aton and inet_pton as oracles), names go to the
// system resolver (the fake name service standing in for it), and lists are
// freed the way they were made.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netdb.h>

#include <cstring>
#include <string>
#include <vector>

#include "qxufres/qxuf_addrinfo.h"
#include "resolver_fixture.h"
#include "support/fake_name_service.h"
#include "support/log_capture.h"

namespace {

using qxuf_test::FakeNameService;

// Socket type and protocol are fixed here because resolve() checks that each returned entry
// carries these same two values.
PLAT_ADDRINFO hintsFor(int family) {
  PLAT_ADDRINFO hints{};
  hints.ai_family = family;
  hints.ai_socktype = SOCK_STREAM;
  hints.ai_protocol = IPPROTO_TCP;
  return hints;
}

// One resolution's outcome.
struct Resolved {
  int32_t result = -999;
  // 99 is neither of the two methods the tests expect, 0 for the system's list and 1 for the
  // resolver's own, so a call that leaves it unset shows up.
  uint8_t ownMethod = 99;
  std::vector<std::string> addresses;  // "family address port" per entry
  bool entriesSound = true;            // socket type, protocol, lengths as the hints say
};

std::string entryText(const PLAT_ADDRINFO* entry) {
  char text[INET6_ADDRSTRLEN] = {};
  uint16_t port = 0;
  if (entry->ai_family == AF_INET) {
    auto* v4 = reinterpret_cast<const sockaddr_in*>(entry->ai_addr);
    inet_ntop(AF_INET, &v4->sin_addr, text, sizeof text);
    port = ntohs(v4->sin_port);
    return "4 " + std::string(text) + " " + std::to_string(port);
  }
  auto* v6 = reinterpret_cast<const sockaddr_in6*>(entry->ai_addr);
  inet_ntop(AF_INET6, &v6->sin6_addr, text, sizeof text);
  port = ntohs(v6->sin6_port);
  return "6 " + std::string(text) + " " + std::to_string(port);
}

// Runs one lookup, copies what the list says into plain strings, and frees the list before
// returning. Callers therefore never hold entries, and the log lines about freeing are already
// written when this returns.
Resolved resolve(const std::string& host, int family, const char* port = "8080",
                 QX_UF_RES_HANDLE* resolver = nullptr) {
  Resolved out;
  PLAT_ADDRINFO hints = hintsFor(family);
  PLAT_ADDRINFO* list = nullptr;
  out.result = _getaddrinfo(resolver, host.c_str(), port, &hints, &list, &out.ownMethod, nullptr);
  for (const PLAT_ADDRINFO* entry = list; entry != nullptr; entry = entry->ai_next) {
    out.addresses.push_back(entryText(entry));
    // The length has to fit the entry's own family, 16 bytes for IPv4 and 28 for IPv6 on Linux,
    // since callers hand it to the socket functions together with the address.
    const uint32_t size = entry->ai_family == AF_INET ? sizeof(sockaddr_in) : sizeof(sockaddr_in6);
    out.entriesSound = out.entriesSound && entry->ai_socktype == SOCK_STREAM &&
                       entry->ai_protocol == IPPROTO_TCP && entry->ai_addrlen == size &&
                       entry->ai_addr->sa_family == entry->ai_family;
  }
  // A failed lookup must leave no list behind, whatever its error code.
  if (out.result != 0) {
    EXPECT_EQ(list, nullptr) << host;
  }
  // The list has to go back by the method the lookup reported, because the system's lists and the
  // resolver's own are released differently. This comes last, as the loop above still reads the
  // entries.
  _freeaddrinfo(out.ownMethod, list);
  return out;
}

// The address glibc makes of `text` in the inet_aton rules, as "4 a.b.c.d".
std::string atonOracle(const std::string& text) {
  in_addr address{};
  // inet_aton returns 0 for a text it refuses. The empty string passes that on, and the test
  // asserts against it so that a wrong table entry is not mistaken for a resolver error.
  if (inet_aton(text.c_str(), &address) == 0) return "";
  char out[INET_ADDRSTRLEN];
  inet_ntop(AF_INET, &address, out, sizeof out);
  return std::string("4 ") + out;
}

std::string ptonOracle(std::string text) {
  // inet_pton knows no brackets, so one enclosing pair is removed first. The size check keeps a
  // lone "[" from being taken as both the opening and the closing one.
  if (text.size() >= 2 && text.front() == '[' && text.back() == ']') text = text.substr(1, text.size() - 2);
  in6_addr address{};
  if (inet_pton(AF_INET6, text.c_str(), &address) != 1) return "";
  char out[INET6_ADDRSTRLEN];
  inet_ntop(AF_INET6, &address, out, sizeof out);
  return std::string("6 ") + out;
}

TEST(NumericHosts, IPv4FormsResolveWithoutAnyResolver) {
  FakeNameService names;
  const char* forms[] = {"127.0.0.1", "0x7f.1",     "127.1",      "0177.0.0.1", "2130706433",
                         "0x7f000001", "0x7F.0.0.1", "127.0.1",   "192.168.0.1", "017700000001",
                         "10.1",      "0",          "1.2.65535"};
  for (const char* form : forms) {
    const std::string expected = atonOracle(form);
    ASSERT_NE(expected, "") << form << ": glibc refuses it, the table is wrong";
    for (int family : {AF_UNSPEC, AF_INET}) {
      Resolved got = resolve(form, family);
      EXPECT_EQ(got.result, 0) << form;
      // 1 means the entry was built by the resolver itself and not taken from the system's list.
      EXPECT_EQ(got.ownMethod, 1) << form;
      EXPECT_TRUE(got.entriesSound) << form;
      EXPECT_EQ(got.addresses, std::vector<std::string>{expected + " 8080"}) << form;
    }
  }
  // The message is evaluated only when the expectation fails, so front() is not called on an empty
  // list.
  EXPECT_TRUE(names.questions().empty()) << names.questions().front().first;
}

TEST(NumericHosts, IPv6FormsResolveWithoutAnyResolver) {
  FakeNameService names;
  const char* forms[] = {"::1", "[::1]", "fe80::1", "::ffff:127.0.0.1", "[2001:db8::1]", "1:2:3:4:5:6:7:8",
                         "::"};
  for (const char* form : forms) {
    const std::string expected = ptonOracle(form);
    ASSERT_NE(expected, "") << form;
    for (int family : {AF_UNSPEC, AF_INET6}) {
      Resolved got = resolve(form, family, "443");
      EXPECT_EQ(got.result, 0) << form;
      EXPECT_EQ(got.ownMethod, 1) << form;
      EXPECT_TRUE(got.entriesSound) << form;
      EXPECT_EQ(got.addresses, std::vector<std::string>{expected + " 443"}) << form;
    }
  }
  EXPECT_TRUE(names.questions().empty());
}

// Each text fails the numeric rules for one reason: a valid address of the other family, a part
// above 255, a fifth part, the digit 8 in an octal part, 4294967296 being one more than 32 bits
// hold, or brackets that are unpaired, empty or around IPv4. The fake service knows none of them,
// so each ends as not found.
TEST(NumericHosts, OtherTextsAndOtherFamiliesGoToTheResolver) {
  FakeNameService names;
  struct Case {
    const char* host;
    int family;
  } cases[] = {
      {"::1", AF_INET},         {"127.0.0.1", AF_INET6},  {"256.0.0.1", AF_UNSPEC},
      {"1.2.3.4.5", AF_UNSPEC}, {"08.0.0.1", AF_UNSPEC},  {"4294967296", AF_UNSPEC},
      {"127.0.0.1x", AF_UNSPEC}, {"[::1", AF_UNSPEC},     {"::1]", AF_UNSPEC},
      {"[]", AF_UNSPEC},        {"[127.0.0.1]", AF_UNSPEC}, {":::1", AF_UNSPEC},
      {"name.test", AF_UNSPEC},
  };
  for (const Case& c : cases) {
    Resolved got = resolve(c.host, c.family);
    EXPECT_EQ(got.result, PLAT_RESOLVE_HOST_NOT_FOUND) << c.host;
    EXPECT_TRUE(got.addresses.empty()) << c.host;
  }
  auto asked = names.questions();
  // Stops here on a difference, because the loop uses the same index for both lists. Equal sizes
  // also show that each host was asked once.
  ASSERT_EQ(asked.size(), std::size(cases));
  for (size_t i = 0; i < asked.size(); ++i) {
    EXPECT_EQ(asked[i].first, cases[i].host);
    EXPECT_EQ(asked[i].second, cases[i].family);
  }
}

// The number is read from the leading decimal digits: "8080abc" gives 8080 and "00443" gives 443.
// A text with no leading digit, or a value above 65535, gives 0, and the lookup still succeeds
// with port 0.
TEST(NumericHosts, PortTextsBecomeNetworkOrderPorts) {
  struct Case {
    const char* text;
    uint16_t port;
  } cases[] = {{"80", 80},       {"65535", 65535}, {"0", 0},      {"http", 0},
               {"65536", 0},     {"8080abc", 8080}, {"", 0},      {"00443", 443},
               {"99999999999", 0}, {"-1", 0}};
  for (const Case& c : cases) {
    // _portNumber itself returns host order. The entry's port is passed through ntohs in
    // entryText, so the check after this one shows that the entry stores it in network order.
    EXPECT_EQ(_portNumber(c.text), c.port) << c.text;
    Resolved got = resolve("127.0.0.1", AF_UNSPEC, c.text);
    EXPECT_EQ(got.addresses, std::vector<std::string>{"4 127.0.0.1 " + std::to_string(c.port)}) << c.text;
  }
  EXPECT_EQ(_portNumber(nullptr), 0);
}

TEST(VerifyIPAddr, ChecksTextSizeAndVersion) {
  uint8_t out[16];
  EXPECT_EQ(_verifyIPAddr("10.1.2.3", out, 4, QX_UF_IP_VERSION_4), 1);
  EXPECT_EQ(std::memcmp(out, "\x0a\x01\x02\x03", 4), 0);
  // With no buffer and size 0 the text is only checked, and the result is still 1.
  EXPECT_EQ(_verifyIPAddr("10.1.2.3", nullptr, 0, QX_UF_IP_VERSION_4), 1);
  EXPECT_EQ(_verifyIPAddr("[::2]", out, 16, QX_UF_IP_VERSION_6), 1);
  EXPECT_EQ(out[15], 2);
  LogCapture log;
  // The size must be exactly that of the version, so 16 is refused for IPv4 just as 4 is for IPv6.
  EXPECT_EQ(_verifyIPAddr("10.1.2.3", out, 16, QX_UF_IP_VERSION_4), QX_UF_RES_ERR_NO_SUCH_NAME);
  EXPECT_TRUE(log.has("Input size of ipv4 address is too small(16)! Please check."));
  EXPECT_EQ(_verifyIPAddr("::2", out, 4, QX_UF_IP_VERSION_6), QX_UF_RES_ERR_NO_SUCH_NAME);
  EXPECT_TRUE(log.has("Input size of ipv6 address is too small(4)! Please check."));
  EXPECT_EQ(_verifyIPAddr("10.1.2.3", out, 4, 2), QX_UF_RES_ERR_NO_SUCH_NAME);
  EXPECT_EQ(_verifyIPAddr(nullptr, out, 4, QX_UF_IP_VERSION_4), QX_UF_RES_ERR_NO_SUCH_NAME);
  // Each text is a valid address, but of the version that was not asked for, and nothing is
  // converted between the two.
  EXPECT_EQ(_verifyIPAddr("::2", out, 16, QX_UF_IP_VERSION_4), QX_UF_RES_ERR_NO_SUCH_NAME);
  EXPECT_EQ(_verifyIPAddr("10.1.2.3", out, 16, QX_UF_IP_VERSION_6), QX_UF_RES_ERR_NO_SUCH_NAME);
  // Counted text: a NUL inside is no part of an address; no terminator is read.
  EXPECT_EQ(_verifyIPAddrText("127.0.0.1\0x", 11, out, 4, QX_UF_IP_VERSION_4), QX_UF_RES_ERR_NO_SUCH_NAME);
  EXPECT_EQ(_verifyIPAddrText("127.0.0.1junk", 9, out, 4, QX_UF_IP_VERSION_4), 1);
  EXPECT_EQ(_verifyIPAddrText("[::1]junk", 5, out, 16, QX_UF_IP_VERSION_6), 1);
  // A single bracket must not serve as both ends, which would leave a text of negative length.
  EXPECT_EQ(_verifyIPAddrText("[", 1, out, 16, QX_UF_IP_VERSION_6), QX_UF_RES_ERR_NO_SUCH_NAME);
}

TEST(ConvertAddinfo, BuildsOneEntryOrRefusesTheSize) {
  PLAT_ADDRINFO hints = hintsFor(AF_UNSPEC);
  // Datagram and UDP differ from what the other tests use, so the entry can match only if the
  // values are copied from the hints.
  hints.ai_socktype = SOCK_DGRAM;
  hints.ai_protocol = IPPROTO_UDP;
  // A pointer that is neither null nor valid shows that the call overwrites it.
  PLAT_ADDRINFO* entry = reinterpret_cast<PLAT_ADDRINFO*>(1);
  const uint8_t v6[16] = {0x20, 0x01, 0x0d, 0xb8, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 7};
  // An assertion, because the checks that follow read through entry.
  ASSERT_EQ(_convertAddinfo(v6, 16, "53", QX_UF_IP_VERSION_6, &hints, &entry), 1);
  EXPECT_EQ(entry->ai_family, AF_INET6);
  EXPECT_EQ(entry->ai_socktype, SOCK_DGRAM);
  EXPECT_EQ(entry->ai_protocol, IPPROTO_UDP);
  EXPECT_EQ(entry->ai_flags, 0);
  EXPECT_EQ(entry->ai_canonname, nullptr);
  EXPECT_EQ(entry->ai_next, nullptr);
  ASSERT_EQ(entry->ai_addrlen, sizeof(sockaddr_in6));
  auto* address = reinterpret_cast<const sockaddr_in6*>(entry->ai_addr);
  EXPECT_EQ(address->sin6_port, htons(53));
  EXPECT_EQ(address->sin6_flowinfo, 0u);
  EXPECT_EQ(address->sin6_scope_id, 0u);
  EXPECT_EQ(std::memcmp(&address->sin6_addr, v6, 16), 0);
  // Method 1 belongs to entries built this way. The pointer is stale afterwards, and the next call
  // has to replace it with null even though it fails.
  _freeaddrinfo(1, entry);

  LogCapture log;
  // A size that does not fit the version gives 0 with a null entry, while an unknown version or a
  // missing output pointer gives -1.
  EXPECT_EQ(_convertAddinfo(v6, 16, "53", QX_UF_IP_VERSION_4, &hints, &entry), 0);
  EXPECT_EQ(entry, nullptr);
  EXPECT_TRUE(log.has("Mismatch size for IPv4 resolved info 16 != 4"));
  EXPECT_EQ(_convertAddinfo(v6, 4, "53", QX_UF_IP_VERSION_6, &hints, &entry), 0);
  EXPECT_TRUE(log.has("Mismatch size for IPv6 resolved info 4 != 16"));
  EXPECT_EQ(_convertAddinfo(v6, 4, "53", 7, &hints, &entry), -1);
  EXPECT_TRUE(log.has("Invalid IP version 7, please check"));
  EXPECT_EQ(_convertAddinfo(v6, 4, "53", QX_UF_IP_VERSION_4, &hints, nullptr), -1);
}

// No fake name service is set up here, so the answer is the system's own and is freed by the
// native method.
TEST(SystemResolver, ResolvesLocalhostFromTheHostsFile) {
  LogCapture log;
  Resolved got = resolve("localhost", AF_UNSPEC, "80");
  ASSERT_EQ(got.result, 0);
  EXPECT_EQ(got.ownMethod, 0) << "the system's own list";
  EXPECT_TRUE(got.entriesSound);
  ASSERT_FALSE(got.addresses.empty());
  // Whether localhost has an IPv4 address, an IPv6 address or both depends on the machine, so
  // either is accepted.
  for (const std::string& address : got.addresses) {
    EXPECT_TRUE(address == "4 127.0.0.1 80" || address == "6 ::1 80") << address;
  }
  EXPECT_TRUE(log.has("Resolving host 'localhost' and service '80' with default resolver"));
  EXPECT_TRUE(log.has("Free addrinfo with native method"));
}

TEST(SystemResolver, HookAnswersKeepOrderAndTheHintsFamily) {
  FakeNameService names;
  // The addresses mix both families and include one text that is no address. That text is dropped,
  // the rest keep their order without being grouped by family, and "[::2]" is read without its
  // brackets.
  names.add("mixed.test", {"::1", "127.0.0.1", "not an address", "10.0.0.1", "[::2]"});
  EXPECT_EQ(resolve("mixed.test", AF_UNSPEC).addresses,
            (std::vector<std::string>{"6 ::1 8080", "4 127.0.0.1 8080", "4 10.0.0.1 8080", "6 ::2 8080"}));
  EXPECT_EQ(resolve("mixed.test", AF_INET).addresses,
            (std::vector<std::string>{"4 127.0.0.1 8080", "4 10.0.0.1 8080"}));
  Resolved v6 = resolve("mixed.test", AF_INET6);
  EXPECT_EQ(v6.addresses, (std::vector<std::string>{"6 ::1 8080", "6 ::2 8080"}));
  EXPECT_EQ(v6.ownMethod, 1) << "built entry by entry";
  EXPECT_TRUE(v6.entriesSound);

  names.add("v4only.test", {"127.0.0.9"});
  // A name whose addresses are all of the other family is reported as not found, not as success
  // with an empty list.
  EXPECT_EQ(resolve("v4only.test", AF_INET6).result, PLAT_RESOLVE_HOST_NOT_FOUND);
  // An error code from the name service reaches the caller unchanged.
  names.fail("broken.test", EAI_AGAIN);
  EXPECT_EQ(resolve("broken.test", AF_UNSPEC).result, EAI_AGAIN);
}

TEST(SystemResolver, ResolverSwitchesOffLeaveTheSystemResolver) {
  FakeNameService names;
  names.add("name.test", {"127.0.0.3"});
  resolver_test::Resolver resolver;  // both switches off by default
  LogCapture log;
  // The handle is a real one here, yet with both switches off the lookup must take the same path
  // as with no handle.
  Resolved got = resolve("name.test", AF_UNSPEC, "8080", resolver.get());
  EXPECT_EQ(got.result, 0);
  EXPECT_EQ(got.addresses, std::vector<std::string>{"4 127.0.0.3 8080"});
  EXPECT_TRUE(log.has("Resolving host 'name.test' and service '8080' with default resolver"));
  EXPECT_FALSE(log.contains("Fail to retrieve the flag"));
  // Numeric hosts never consult the resolver handle.
  log.clear();
  EXPECT_EQ(resolve("127.0.0.1", AF_UNSPEC, "80", resolver.get()).result, 0);
  EXPECT_FALSE(log.contains("resolver"));
}

TEST(GetAddrInfo, RefusesMissingArguments) {
  PLAT_ADDRINFO hints = hintsFor(AF_UNSPEC);
  PLAT_ADDRINFO* list = nullptr;
  uint8_t own = 9;
  // An invalid non-null value, so that the check below proves the refused call has reset it.
  QX_UF_RES_SESSION* session = reinterpret_cast<QX_UF_RES_SESSION*>(1);
  EXPECT_EQ(_getaddrinfo(nullptr, "127.0.0.1", "80", nullptr, &list, &own, &session), -1);
  EXPECT_EQ(session, nullptr);
  EXPECT_EQ(_getaddrinfo(nullptr, "127.0.0.1", "80", &hints, nullptr, &own, nullptr), -1);
  EXPECT_EQ(_getaddrinfo(nullptr, "127.0.0.1", "80", &hints, &list, nullptr, nullptr), -1);
  LogCapture log;
  // A missing host or port text counts as a host that cannot be found, unlike the missing pointers
  // above, which give -1.
  EXPECT_EQ(_getaddrinfo(nullptr, nullptr, "80", &hints, &list, &own, nullptr), PLAT_RESOLVE_HOST_NOT_FOUND);
  EXPECT_EQ(_getaddrinfo(nullptr, "", "80", &hints, &list, &own, nullptr), PLAT_RESOLVE_HOST_NOT_FOUND);
  EXPECT_EQ(_getaddrinfo(nullptr, "127.0.0.1", nullptr, &hints, &list, &own, nullptr), PLAT_RESOLVE_HOST_NOT_FOUND);
  EXPECT_TRUE(log.has("Given host or service is empty"));
  EXPECT_EQ(list, nullptr);
}

TEST(OwnResolver, SeamRefusesBadArgumentsAndAResolverThatIsNone) {
  // AF_UNIX is a real family but no internet one, and its value on Linux is the 1 in the expected
  // message.
  PLAT_ADDRINFO hints = hintsFor(AF_UNIX);
  PLAT_ADDRINFO* list = nullptr;
  LogCapture log;
  EXPECT_EQ(_getaddrinfo_internal(nullptr, "name.test", "80", &hints, &list, nullptr), -1);
  EXPECT_TRUE(log.has("pAddrHint->ai_family = 1 is unexpected, please check!"));
  // With a valid family the call gets as far as the check of the output pointer, and the call
  // after that as far as the missing resolver.
  hints = hintsFor(AF_INET);
  EXPECT_EQ(_getaddrinfo_internal(nullptr, "name.test", "80", &hints, nullptr, nullptr), -1);
  EXPECT_TRUE(log.has("ppRemoteAddr is NULL, please check!"));
  EXPECT_EQ(_getaddrinfo_internal(nullptr, "name.test", "80", &hints, &list, nullptr), -1);
  EXPECT_EQ(list, nullptr);
  EXPECT_EQ(_updateResolverSession(nullptr, "name.test", &hints, nullptr), -1);
  EXPECT_EQ(_closeResolverSession(nullptr), -1);
  EXPECT_TRUE(log.has("hResSess is NULL, please check!"));
}

TEST(FreeAddrInfo, FreesEachListTheWayItWasMade) {
  LogCapture log;
  // A null list is accepted with either method and leaves no log line, so a caller may free the
  // result of a failed lookup without testing it.
  _freeaddrinfo(1, nullptr);
  _freeaddrinfo(0, nullptr);
  EXPECT_EQ(log.count(), 0u);
  FakeNameService names;
  names.add("three.test", {"127.0.0.1", "::1", "127.0.0.2"});
  EXPECT_EQ(resolve("three.test", AF_UNSPEC).addresses.size(), 3u);  // freed inside; the leak check sees it
  EXPECT_TRUE(log.has("Free addrinfo with customized method"));
}

}  // namespace
