// resolver_fixture.h - what the own resolver's tests share: a resolver
// configuration file of the test's own (no test ever reads the machine's
// /etc/resolv.conf: this executable points the setting at a missing file
// when it loads), a resolver handle with its options, a clock the test
// moves, and the records of an answer as comparable texts.
#ifndef QXUF_TESTS_QXUFRES_RESOLVER_FIXTURE_H
#define QXUF_TESTS_QXUFRES_RESOLVER_FIXTURE_H

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "qxufres/qxuf_resolver.h"
#include "support/temp_dir.h"

namespace resolver_test {

// The configuration path set while no test file is in place.
constexpr const char* kNoSystemDns = "/nonexistent/qxuf-test-resolv.conf";

// A resolver configuration file listing `servers`, in force for its lifetime.
class TestResolvConf {
 public:
  explicit TestResolvConf(const std::vector<std::string>& servers);
  ~TestResolvConf();
  // Rewrites the file with `text` as it stands.
  void write(const std::string& text);
  std::string path() const { return dir_.pathOf("resolv.conf"); }

 private:
  TempDir dir_;
};

// A clock the test sets; installed as the resolver clock for its lifetime.
class TestClock {
 public:
  explicit TestClock(int64_t start = 1700000000);
  ~TestClock();
  void set(int64_t seconds) { now_.store(seconds); }
  void advance(int64_t seconds) { now_.fetch_add(seconds); }
  int64_t now() const { return now_.load(); }

 private:
  static int64_t read();
  static std::atomic<int64_t> now_;
};

// A resolver handle, freed at the end of the test.
class Resolver {
 public:
  Resolver();
  ~Resolver();
  QX_UF_RES_HANDLE* get() const { return handle_; }
  QX_UF_RES_HANDLE* operator->() const { return handle_; }
  int32_t setTimeout(int32_t seconds);
  int32_t setSwitch(uint32_t id, uint8_t on);
  int32_t setNameServer(const std::string& address);
  std::string nameServer() const;

 private:
  QX_UF_RES_HANDLE* handle_ = nullptr;
};

// One lookup's result.
struct Lookup {
  int32_t code = 0;
  std::vector<std::string> records;  // see describe()
  std::vector<uint32_t> ttls;
  uint32_t flags = 0;
  QX_UF_RES_SESSION* session = nullptr;
};

// Looks `name` up for `type`; with `wantSession` a session may come back.
Lookup lookup(QX_UF_RES_HANDLE* handle, const std::string& name, uint32_t type, bool wantSession = false);

// One host name resolution's result.
struct Resolution {
  int32_t result = -999;
  std::vector<std::string> addresses;  // "address port" per entry, in order
};

// Resolves `host` and `port` through _getaddrinfo with `handle` and the
// hints' `family` (TCP).
Resolution resolve(QX_UF_RES_HANDLE* handle, const char* host, int family, const char* port = "80");

// The records of `answer` as texts: "A 1.2.3.4", "AAAA ::1",
// "CNAME owner -> target", "TXT owner <raw data>", "<type> owner <hex>".
std::vector<std::string> describe(const QX_UF_RES_QUERY_DATA& answer);

}  // namespace resolver_test

#endif
