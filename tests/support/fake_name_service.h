// fake_name_service.h - stands in for the system resolver while it lives:
// names get the numeric addresses a test gave them, every other name gets
// "not found", and every question is recorded. No name a test resolves
// through the library ever reaches the machine's name servers.
//
// Thread safety: one instance at a time per process; answers may be asked
// from any thread (a mutex guards the table and the record).
#ifndef QXUF_TESTS_SUPPORT_FAKE_NAME_SERVICE_H
#define QXUF_TESTS_SUPPORT_FAKE_NAME_SERVICE_H

#include <cstdint>
#include <cstring>
#include <map>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "qxufres/qxuf_addrinfo.h"

namespace qxuf_test {

class FakeNameService {
 public:
  FakeNameService() {
    std::lock_guard<std::mutex> lock(mutex());
    table().clear();
    asked().clear();
    qx_uf_setSystemResolverHook(&FakeNameService::answer);
  }
  ~FakeNameService() {
    qx_uf_setSystemResolverHook(nullptr);
    std::lock_guard<std::mutex> lock(mutex());
    table().clear();
  }
  FakeNameService(const FakeNameService&) = delete;
  FakeNameService& operator=(const FakeNameService&) = delete;

  // `name` answers with `addresses` (numeric texts, in order).
  void add(const std::string& name, std::vector<std::string> addresses) {
    std::lock_guard<std::mutex> lock(mutex());
    table()[name] = {0, std::move(addresses)};
  }
  // `name` answers with the resolver code `code` (EAI_*).
  void fail(const std::string& name, int32_t code) {
    std::lock_guard<std::mutex> lock(mutex());
    table()[name] = {code, {}};
  }
  // Every (name, family) asked so far.
  std::vector<std::pair<std::string, int32_t>> questions() const {
    std::lock_guard<std::mutex> lock(mutex());
    return asked();
  }

 private:
  struct Entry {
    int32_t code;
    std::vector<std::string> addresses;
  };
  static std::mutex& mutex() {
    static std::mutex instance;
    return instance;
  }
  static std::map<std::string, Entry>& table() {
    static std::map<std::string, Entry> instance;
    return instance;
  }
  static std::vector<std::pair<std::string, int32_t>>& asked() {
    static std::vector<std::pair<std::string, int32_t>> instance;
    return instance;
  }
  static int32_t answer(const char* host, int32_t family, QX_UF_RESOLVER_HOOK_ANSWER* out) {
    std::lock_guard<std::mutex> lock(mutex());
    asked().emplace_back(host, family);
    auto found = table().find(host);
    if (found == table().end()) return PLAT_RESOLVE_HOST_NOT_FOUND;
    if (found->second.code != 0) return found->second.code;
    for (const std::string& address : found->second.addresses) {
      if (out->count == 8) break;
      std::strncpy(out->addresses[out->count++], address.c_str(), QX_UF_ADDRESS_TEXT_SIZE - 1);
    }
    return 0;
  }
};

}  // namespace qxuf_test

#endif
