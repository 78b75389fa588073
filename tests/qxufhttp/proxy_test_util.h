// proxy_test_util.h - helpers of the proxy tests: an owned smart proxy,
// proxy settings with credentials, one request with its body, the status a
// proxy's challenge leaves, and the fields of an NTLM message read
// independently of the library.
#ifndef QXUF_TESTS_QXUFHTTP_PROXY_TEST_UTIL_H
#define QXUF_TESTS_QXUFHTTP_PROXY_TEST_UTIL_H

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "http_test_util.h"
#include "qxufhttp/qxuf_proxy.h"

namespace qxuf_test {

// A smart proxy made by qx_uf_initSmartProxy and freed at scope end.
class OwnedSmartProxy {
 public:
  OwnedSmartProxy() { EXPECT_EQ(qx_uf_initSmartProxy(&proxy_), 1); }
  ~OwnedSmartProxy() { qx_uf_uninitSmartProxy(&proxy_); }
  OwnedSmartProxy(const OwnedSmartProxy&) = delete;
  OwnedSmartProxy& operator=(const OwnedSmartProxy&) = delete;
  QX_UF_SMART_PROXY* get() const { return proxy_; }
  QX_UF_SMART_PROXY* operator->() const { return proxy_; }
  bool saved() const { return proxy_->u8Saved.load() != 0; }

 private:
  QX_UF_SMART_PROXY* proxy_ = nullptr;
};

// The status a challenge of `type` with `data` leaves; `proxyAuth` 1 marks a
// proxy's 407. At most the field's room less one character of `data` is kept.
inline QX_UF_HTTP_STATUS challengeStatus(uint32_t proxyAuth, uint32_t type, const std::string& data) {
  QX_UF_HTTP_STATUS status{};
  status.u32ProxyAuth = proxyAuth;
  status.u32AuthType = type;
  std::strncpy(status.szAuthData, data.c_str(), sizeof status.szAuthData - 1);
  return status;
}

// A proxy of `type` at `host`:`port` with credentials.
inline QX_UF_PROXY_INFO proxyWithUser(uint32_t type, const std::string& host, uint16_t port,
                                      const std::string& user, const std::string& password) {
  QX_UF_PROXY_INFO proxy{};
  proxy.u32Type = type;
  proxy.host = hostInfo(host, port);
  std::strncpy(proxy.szUser, user.c_str(), sizeof proxy.szUser - 1);
  std::strncpy(proxy.szPassword, password.c_str(), sizeof proxy.szPassword - 1);
  return proxy;
}

// What one qx_uf_sendHttpRequestEx and the body reads gave.
struct Sent {
  int32_t result = 0;
  std::string body;
  int32_t bodyResult = 0;  // the last qx_uf_recvHTTPData result (0: complete)
};

// Sends one request (`kind` 1 HTTP, 4 HTTPS) and, when an answer came,
// reads its body.
inline Sent sendRequest(QX_UF_HTTP_HANDLE* handle, QX_UF_SMART_PROXY* smartProxy, const QX_UF_HOST_INFO& target,
                        const QX_UF_PROXY_INFO* proxy, const std::string& url = "/", uint32_t kind = 1) {
  Sent out;
  out.result = qx_uf_sendHttpRequestEx(handle, smartProxy, url.c_str(), 0, &target, proxy, nullptr, kind, nullptr);
  if (out.result != QX_UF_OK && out.result > QX_UF_HTTP_STATUS_BASE) return out;
  char piece[QX_UF_HTTP_MAX_PIECE];
  while ((out.bodyResult = qx_uf_recvHTTPData(handle, piece)) > 0) out.body.append(piece, size_t(out.bodyResult));
  return out;
}

// Returns the values of every `name` line (e.g. "Proxy-Authorization:") of
// `wire`, in order, each without its CR LF.
inline std::vector<std::string> headerValues(const std::string& wire, const std::string& name) {
  std::vector<std::string> values;
  for (size_t at = wire.find(name); at != std::string::npos; at = wire.find(name, at + 1)) {
    if (at != 0 && wire[at - 1] != '\n') continue;
    const size_t start = at + name.size() + 1;
    values.push_back(wire.substr(start, wire.find("\r\n", at) - start));
  }
  return values;
}

// Counts the request lines (GET or CONNECT) in `wire`.
inline size_t requestCount(const std::string& wire) {
  size_t count = 0;
  for (const char* method : {"GET ", "CONNECT "}) {
    for (size_t at = wire.find(method); at != std::string::npos; at = wire.find(method, at + 1)) {
      if (at == 0 || wire[at - 1] == '\n') ++count;
    }
  }
  return count;
}

}  // namespace qxuf_test

#endif
