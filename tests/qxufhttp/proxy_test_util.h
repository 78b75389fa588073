// proxy_test_util.h - helpers of the proxy tests: an owned smart proxy,
// proxy settings with credentials, one request with its body, the status a
// proxy's challenge leaves, a proxy's 407 answer, the authorization lines of
// requests, and the check of Digest lines against hashlib.
#ifndef QXUF_TESTS_QXUFHTTP_PROXY_TEST_UTIL_H
#define QXUF_TESTS_QXUFHTTP_PROXY_TEST_UTIL_H

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "http_test_util.h"
#include "qxufhttp/qxuf_proxy.h"
#include "support/test_util.h"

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

// A proxy's 407 answer with `challenge` in its "Proxy-Authenticate:" line,
// the `extra` header lines behind it, and no body.
inline std::string proxyChallenge(const std::string& challenge, const std::vector<std::string>& extra = {}) {
  std::vector<std::string> headers = {"Proxy-Authenticate: " + challenge};
  headers.insert(headers.end(), extra.begin(), extra.end());
  headers.push_back("Content-Length: 0");
  return response("HTTP/1.1 407 Proxy Authentication Required", headers);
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

// Checks each "Proxy-Authorization: Digest" line of the requests in `wire`
// against RFC 7616 with Python's hashlib as the oracle: its uri is the
// request-target of its own request line (section 3.4), and its response is
// the digest of `password` and the line's fields for that request's method.
// Returns how many lines were checked (every failure is reported).
inline size_t checkDigestLines(const std::string& wire, const std::string& password) {
  static const char kScript[] =
      "import hashlib,re,sys\n"
      "h=lambda s: hashlib.md5(s.encode('latin-1')).hexdigest()\n"
      "password,wire=(bytes.fromhex(a).decode('latin-1') for a in sys.argv[1:3])\n"
      "for request in wire.split('\\r\\n\\r\\n')[:-1]:\n"
      "  lines=request.split('\\r\\n')\n"
      "  method,target,_=lines[0].split(' ')\n"
      "  for line in lines[1:]:\n"
      "    if not line.lower().startswith('proxy-authorization: digest '): continue\n"
      "    f={k.lower(): q if q else b for k,q,b in re.findall(r'([A-Za-z-]+)=(?:\"([^\"]*)\"|([^,\\s]*))', line[28:])}\n"
      "    ha1=h(f['username']+':'+f['realm']+':'+password)\n"
      "    if f.get('algorithm','MD5').lower()=='md5-sess': ha1=h(ha1+':'+f['nonce']+':'+f['cnonce'])\n"
      "    qop=f.get('qop','')\n"
      "    ha2=h(method+':'+f['uri']+(':'+hashlib.md5(b'').hexdigest() if qop=='auth-int' else ''))\n"
      "    mid=f['nc']+':'+f['cnonce']+':'+qop+':' if qop else ''\n"
      "    want=h(ha1+':'+f['nonce']+':'+mid+ha2)\n"
      "    print('uri', f['uri'], 'target', target, 'response', 'right' if f['response']==want else 'wrong')\n";
  const auto hex = [](const std::string& text) {
    return toHex(reinterpret_cast<const uint8_t*>(text.data()), text.size());
  };
  const std::string output = runPython(kScript, hex(password) + " " + hex(wire));
  const std::vector<std::string> lines = splitLines(output);
  for (const std::string& line : lines) {
    // "uri <uri> target <target> response right"
    const size_t targetAt = line.find(" target ");
    const size_t responseAt = line.rfind(" response ");
    if (targetAt == std::string::npos || responseAt == std::string::npos || targetAt < 4) {
      ADD_FAILURE() << "unreadable oracle line: " << line;
      continue;
    }
    EXPECT_EQ(line.substr(4, targetAt - 4), line.substr(targetAt + 8, responseAt - targetAt - 8))
        << "the Digest uri is not the request-target: " << line;
    EXPECT_EQ(line.substr(responseAt + 10), "right") << line;
  }
  return lines.size();
}

}  // namespace qxuf_test

#endif
