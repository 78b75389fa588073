// Shared pieces of the own resolver's tests.
#include "resolver_fixture.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>

#include <cstring>
#include <fstream>

#include "qxufres/qxuf_addrinfo.h"
#include "qxufres/qxuf_native_dns.h"

namespace resolver_test {

namespace {

// Before any test runs, the resolver reads a file that does not exist, so
// a handle made without a TestResolvConf knows no server at all.
const bool kNoSystemDnsSet = qx_uf_setResolvConfPath(kNoSystemDns);

// Writes the high half of a byte first, so 0xaf becomes "af". A size of 0 gives an empty text.
std::string hex(const uint8_t* bytes, size_t size) {
  static const char kDigits[] = "0123456789abcdef";
  std::string out;
  for (size_t i = 0; i < size; ++i) {
    out += kDigits[bytes[i] >> 4];
    out += kDigits[bytes[i] & 15];
  }
  return out;
}

}  // namespace

// The file is complete before the setting points at it. An empty list leaves a valid file without
// a nameserver line.
TestResolvConf::TestResolvConf(const std::vector<std::string>& servers) {
  std::string text = "# test resolver configuration\noptions ndots:1\n";
  for (const std::string& server : servers) text += "nameserver " + server + "\n";
  write(text);
  qx_uf_setResolvConfPath(path().c_str());
}

// The body runs before dir_ is destroyed, so the setting has left the file's path by the time the
// directory object goes.
TestResolvConf::~TestResolvConf() { qx_uf_setResolvConfPath(kNoSystemDns); }

// The temporary stream is closed at the end of the statement, so the text is in the file when the
// method returns.
void TestResolvConf::write(const std::string& text) { std::ofstream(path(), std::ios::trunc) << text; }

// Static because the clock is installed as a plain function pointer, which carries no object.
// Clocks alive at the same time would share this value.
std::atomic<int64_t> TestClock::now_{0};

// The start value is stored first, so a read through the newly installed clock already sees it.
TestClock::TestClock(int64_t start) {
  now_.store(start);
  qx_uf_resSetClock(&TestClock::read);
}

TestClock::~TestClock() { qx_uf_resSetClock(nullptr); }

int64_t TestClock::read() { return now_.load(); }

Resolver::Resolver() {
  // Fails here if the setting at load time was refused, before the handle is made.
  EXPECT_TRUE(kNoSystemDnsSet);
  EXPECT_EQ(qx_uf_initReslover(&handle_), 1);
}

Resolver::~Resolver() { qx_uf_uninitReslover(&handle_); }

int32_t Resolver::setTimeout(int32_t seconds) {
  return qx_uf_setResOption(handle_, QX_UF_RES_OPTION_NS_TIMEOUT, &seconds, sizeof seconds);
}

int32_t Resolver::setSwitch(uint32_t id, uint8_t on) { return qx_uf_setResOption(handle_, id, &on, 1); }

int32_t Resolver::setNameServer(const std::string& address) {
  // The zeroed buffer and the copy of at most one byte less than its size keep the text
  // terminated. A longer address is cut.
  char text[QX_UF_RES_NAME_SERVER_SIZE] = {};
  std::strncpy(text, address.c_str(), sizeof text - 1);
  return qx_uf_setResOption(handle_, QX_UF_RES_OPTION_NAME_SERVER, text, sizeof text);
}

std::string Resolver::nameServer() const {
  char text[QX_UF_RES_NAME_SERVER_SIZE] = {};
  // Carries the buffer's capacity into the call.
  uint32_t size = sizeof text;
  EXPECT_EQ(qx_uf_getResOption(handle_, QX_UF_RES_OPTION_NAME_SERVER, text, &size), 1);
  return text;
}

Lookup lookup(QX_UF_RES_HANDLE* handle, const std::string& name, uint32_t type, bool wantSession) {
  // Value-initialised, so a query that fails without filling it in yields no records and no TTLs.
  auto answer = std::make_unique<QX_UF_RES_QUERY_DATA>();
  Lookup out;
  // Without wantSession the resolver gets a null pointer and out.session stays null. A session
  // that comes back belongs to the caller, who ends it with qx_uf_releaseResloverSession.
  out.code = qx_uf_queryResloverEx(handle, name.data(), uint32_t(name.size()), type, 0, 0, answer.get(),
                                   wantSession ? &out.session : nullptr);
  out.records = describe(*answer);
  for (uint32_t i = 0; i < answer->u16Count; ++i) out.ttls.push_back(answer->records[i].u32TTL);
  out.flags = answer->u32Flags;
  return out;
}

Resolution resolve(QX_UF_RES_HANDLE* handle, const char* host, int family, const char* port) {
  PLAT_ADDRINFO hints{};
  hints.ai_family = family;
  hints.ai_socktype = SOCK_STREAM;
  hints.ai_protocol = IPPROTO_TCP;
  PLAT_ADDRINFO* list = nullptr;
  // Filled in by _getaddrinfo and handed back to _freeaddrinfo together with the list it belongs
  // to.
  uint8_t own = 0;
  Resolution out;
  out.result = _getaddrinfo(handle, host, port, &hints, &list, &own, nullptr);
  for (const PLAT_ADDRINFO* entry = list; entry != nullptr; entry = entry->ai_next) {
    char text[QX_UF_ADDRESS_TEXT_SIZE];
    plat_socketAddressText(entry->ai_addr, entry->ai_addrlen, text, sizeof text);
    // The port lies in a different structure for each family and in network byte order. Whatever
    // is not AF_INET is read as an IPv6 address.
    const uint16_t number = ntohs(entry->ai_family == AF_INET
                                      ? reinterpret_cast<const sockaddr_in*>(entry->ai_addr)->sin_port
                                      : reinterpret_cast<const sockaddr_in6*>(entry->ai_addr)->sin6_port);
    out.addresses.push_back(std::string(text) + " " + std::to_string(number));
  }
  _freeaddrinfo(own, list);
  return out;
}

// A and AAAA texts leave the owner out, so a comparison of them says nothing about the name a
// record was filed under.
std::vector<std::string> describe(const QX_UF_RES_QUERY_DATA& answer) {
  std::vector<std::string> out;
  for (uint32_t i = 0; i < answer.u16Count && i < QX_UF_RES_MAX_RECORDS; ++i) {
    const QX_UF_RES_RECORD& record = answer.records[i];
    char text[INET6_ADDRSTRLEN] = {};
    switch (record.u32Type) {
      case QX_UF_RES_TYPE_A:
        inet_ntop(AF_INET, record.rdata, text, sizeof text);
        out.push_back(std::string("A ") + text);
        break;
      case QX_UF_RES_TYPE_AAAA:
        inet_ntop(AF_INET6, record.rdata, text, sizeof text);
        out.push_back(std::string("AAAA ") + text);
        break;
      case QX_UF_RES_TYPE_CNAME:
        // The target is read as terminated text, whereas TXT data below is taken by its length and
        // may hold zero bytes.
        out.push_back(std::string("CNAME ") + record.szName + " -> " + reinterpret_cast<const char*>(record.rdata));
        break;
      case QX_UF_RES_TYPE_TXT:
        out.push_back(std::string("TXT ") + record.szName + " " +
                      std::string(reinterpret_cast<const char*>(record.rdata), record.u16RDLength));
        break;
      default:
        out.push_back(std::to_string(record.u32Type) + " " + record.szName + " " +
                      hex(record.rdata, record.u16RDLength));
    }
  }
  return out;
}

}  // namespace resolver_test
