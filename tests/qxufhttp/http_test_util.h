// http_test_util.h - helpers of the HTTP client tests: an owned HTTP handle,
// connection options, one fetch with its outcome, scripted exchanges, and
// the time a call takes against its time-out's bound.
#ifndef QXUF_TESTS_QXUFHTTP_HTTP_TEST_UTIL_H
#define QXUF_TESTS_QXUFHTTP_HTTP_TEST_UTIL_H

#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <string>
#include <vector>

#include "qxufhttp/qxuf_http.h"
#include "socket_test_util.h"
#include "support/net_peers.h"

namespace qxuf_test {

// An HTTP handle made by qx_uf_initHTTPHandle and freed at scope end.
class OwnedHttp {
 public:
  explicit OwnedHttp(uint8_t keepAlive = 1, int32_t transmitTimeout = 5) {
    EXPECT_EQ(qx_uf_initHTTPHandle(&handle_, 5, transmitTimeout, QX_UF_SOCKET_FAMILY_AUTO, nullptr, keepAlive,
                                   nullptr),
              1);
  }
  ~OwnedHttp() { qx_uf_uninitHTTPHandle(&handle_); }
  OwnedHttp(const OwnedHttp&) = delete;
  OwnedHttp& operator=(const OwnedHttp&) = delete;
  QX_UF_HTTP_HANDLE* get() const { return handle_; }
  QX_UF_HTTP_HANDLE* operator->() const { return handle_; }
  bool open() const { return handle_->hSocketHandle->hSocket != PLAT_INVALID_SOCKET; }

 private:
  QX_UF_HTTP_HANDLE* handle_ = nullptr;
};

// Plain HTTP connection options.
inline HTTP_PARAMETER_INFO httpParams(uint32_t version = 1, uint8_t keepAlive = 1, int32_t transmitTimeout = 5) {
  HTTP_PARAMETER_INFO params{};
  params.i32ConnectTimeout = 5;
  params.i32TransmitTimeout = transmitTimeout;
  params.u32Version = version;
  params.u32SocketFamily = QX_UF_SOCKET_FAMILY_AUTO;
  params.u8KeepAlive = keepAlive;
  params.u32ConnectionKind = QX_UF_HTTP_KIND_HTTP;
  return params;
}

// An HTTP proxy at `host`:`port`.
inline QX_UF_PROXY_INFO httpProxy(const std::string& host, uint16_t port) {
  QX_UF_PROXY_INFO proxy{};
  proxy.u32Type = QX_UF_PROXY_HTTP;
  proxy.host = hostInfo(host, port);
  return proxy;
}

// A target named by `httpHost` (the "Host:" form) and `port`, connected at `host`.
inline QX_UF_HOST_INFO namedHost(const std::string& host, const std::string& httpHost, uint16_t port) {
  QX_UF_HOST_INFO info = hostInfo(host, port);
  std::strncpy(info.szHttpHost, httpHost.c_str(), sizeof info.szHttpHost - 1);
  return info;
}

// What one qx_uf_callUrl gave.
struct Fetched {
  int32_t result = 0;
  std::string body;     // the first *resultSize bytes of the result buffer
  uint32_t size = 0;    // *resultSize after the call
  uint8_t oldProtocol = 0xFF;
  bool restUntouched = true;  // the buffer behind the first *resultSize bytes is as it was
};

// Runs qx_uf_callUrl with a result buffer of `capacity` bytes.
inline Fetched fetch(QX_UF_HTTP_HANDLE* handle, const QX_UF_HOST_INFO& target, const HTTP_PARAMETER_INFO& params,
                     const std::string& url = "/", uint32_t capacity = 4096,
                     const QX_UF_PROXY_INFO* proxy = nullptr, const char* extraHeader = nullptr) {
  std::vector<char> buffer(capacity + 1, '\x5A');
  Fetched out;
  out.size = capacity;
  out.result = qx_uf_callUrl(handle, url.c_str(), 0, &target, proxy, extraHeader, buffer.data(), &out.size,
                             nullptr, nullptr, &out.oldProtocol, nullptr, &params);
  out.body.assign(buffer.data(), out.size <= capacity ? out.size : capacity);
  EXPECT_EQ(buffer[capacity], '\x5A') << "write past the result buffer";
  for (uint32_t at = out.size; at < capacity; ++at) out.restUntouched = out.restUntouched && buffer[at] == '\x5A';
  return out;
}

// Returns the milliseconds `call` takes, on the monotonic clock.
template <typename Call>
int64_t elapsedMs(Call call) {
  const auto start = std::chrono::steady_clock::now();
  call();
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count();
}

// The generous bound of a call with a time-out of `timeoutSeconds`: the
// time-out and two seconds of slack. Timed tests check no other bound.
inline int64_t timeOutBoundMs(int32_t timeoutSeconds) { return int64_t(timeoutSeconds) * 1000 + 2000; }

// The peer's side of one exchange: read a request header, send `response`.
inline std::vector<PeerStep> answer(const std::string& response) {
  return {{PeerStep::kReceiveHeader, ""}, {PeerStep::kSend, response}};
}

// Joins scripts into one connection's script.
inline std::vector<PeerStep> joined(std::vector<std::vector<PeerStep>> parts) {
  std::vector<PeerStep> out;
  for (auto& part : parts) out.insert(out.end(), part.begin(), part.end());
  return out;
}

// An answer with `headers` (each line without its CR LF) and `body`.
inline std::string response(const std::string& statusLine, const std::vector<std::string>& headers,
                            const std::string& body = "") {
  std::string out = statusLine + "\r\n";
  for (const std::string& line : headers) out += line + "\r\n";
  return out + "\r\n" + body;
}

// A 200 answer of HTTP/1.1 with Content-Length.
inline std::string okResponse(const std::string& body, const std::vector<std::string>& extra = {}) {
  std::vector<std::string> headers = extra;
  headers.push_back("Content-Length: " + std::to_string(body.size()));
  return response("HTTP/1.1 200 OK", headers, body);
}

// The request header qx_uf_sendHttpRequestEx writes for a plain GET.
inline std::string getRequest(const std::string& target, const std::string& hostPort, bool keepAlive = true,
                              const std::string& connectionHeader = "Connection") {
  return "GET " + target + " HTTP/1.1\r\nUser-Agent: QXUFE\r\nAccept: */*\r\nHost: " + hostPort + "\r\n" +
         connectionHeader + (keepAlive ? ": Keep-Alive\r\n" : ": Close\r\n") + "\r\n";
}

}  // namespace qxuf_test

#endif
