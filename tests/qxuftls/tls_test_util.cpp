// Helpers of the TLS tests: certificates, option calls and one connection.
#include "tls_test_util.h"

#include <fstream>
#include <sstream>
#include <vector>

namespace qxuf_test {

// The static local is built by the first call, and C++ makes other threads wait for it. A failed
// setup is not retried: its message stays in failure_ for the rest of the run.
TestPki& TestPki::get() {
  static TestPki pki;
  return pki;
}

TestPki::TestPki() {
  chmod(dir_.path().c_str(), 0755);
  if (!ca_.ok() || !stranger_.ok()) {
    failure_ = "no test authority: " + ca_.failure() + stranger_.failure();
    return;
  }
  // The chain stops at the first certificate that can't be issued, so later ones may not exist;
  // failure_ then joins both authorities' messages, as either may have failed.
  const bool issued = ca_.issue("good") && ca_.issue("other", "DNS:other.test") &&
                      ca_.issue("dnsonly", "DNS:localhost") && ca_.issue("expired", "DNS:localhost", -1) &&
                      ca_.issue("cnonly", "", 2, "localhost") &&
                      stranger_.issue("stranger");
  if (!issued) {
    failure_ = ca_.failure() + stranger_.failure();
    return;
  }
  const std::vector<std::string> selfSigned = {
      "openssl", "req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:P-256", "-nodes",
      "-keyout", dir_.pathOf("self.key"), "-out", dir_.pathOf("self.pem"), "-days", "2", "-subj",
      "/CN=localhost", "-addext", "subjectAltName=DNS:localhost,IP:127.0.0.1"};
  if (runProgram(selfSigned, dir_.pathOf("openssl.log")) != 0) {
    failure_ = "openssl req -x509 failed: " + readText(dir_.pathOf("openssl.log"));
    return;
  }
  // Mode 0644, with 0755 on the directory, lets a server process running as another user read the
  // key.
  chmod(dir_.pathOf("self.key").c_str(), 0644);
}

std::string TestPki::certFile(const std::string& name) const {
  if (name == "self") return dir_.pathOf("self.pem");
  return name == "stranger" ? stranger_.certFile(name) : ca_.certFile(name);
}

std::string TestPki::keyFile(const std::string& name) const {
  if (name == "self") return dir_.pathOf("self.key");
  return name == "stranger" ? stranger_.keyFile(name) : ca_.keyFile(name);
}

std::string readText(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream all;
  all << in.rdbuf();
  return all.str();
}

int32_t trustFile(QX_UF_TLS_CONTAINER* container, const std::string& path) {
  const std::u16string wide(path.begin(), path.end());  // test paths are ASCII
  const QX_UF_SSL_CERTIFICATE_PARAM param = {wide.c_str(), 0, QX_UF_SSL_CERTIFICATE_FILE};
  return qx_uf_setTLSContainerOption(container, QXUF_SSL_CERTIFICATE, &param, sizeof param);
}

int32_t trustMemory(QX_UF_TLS_CONTAINER* container, const std::string& pem) {
  // The length leaves out the string's terminator, unlike setList, which counts it.
  const QX_UF_SSL_CERTIFICATE_PARAM param = {pem.data(), static_cast<int32_t>(pem.size()),
                                             QX_UF_SSL_CERTIFICATE_MEMORY};
  return qx_uf_setTLSContainerOption(container, QXUF_SSL_CERTIFICATE, &param, sizeof param);
}

int32_t setWord(QX_UF_TLS_CONTAINER* container, uint32_t id, uint32_t value) {
  return qx_uf_setTLSContainerOption(container, id, &value, sizeof value);
}

int32_t setList(QX_UF_TLS_CONTAINER* container, uint32_t id, const std::string& text) {
  // The size includes the terminating zero: "ab" is passed with size 3.
  return qx_uf_setTLSContainerOption(container, id, text.c_str(), static_cast<uint32_t>(text.size() + 1));
}

TlsConnection::TlsConnection(QX_UF_TLS_CONTEXT* context, const std::string& host, uint16_t port,
                             const std::string& serverName, int32_t timeout)
    : context_(context) {
  fd_ = connectTcp(host, port);
  // Without a TCP connection bound_ keeps its initial 0, which handshake() then returns; that is
  // neither success (1) nor a negative error code.
  if (fd_ >= 0) bound_ = qx_uf_setTLSfd(context_, fd_, serverName.c_str(), timeout);
}

TlsConnection::~TlsConnection() { close(); }

int32_t TlsConnection::handshake() {
  if (bound_ != 1) return bound_;
  return qx_uf_doTLSHandshake(context_);
}

bool TlsConnection::sendAll(const std::string& text) {
  size_t sent = 0;
  // A send may take only part of the text, so each round continues after the bytes already
  // accepted. Empty text succeeds without a send.
  while (sent < text.size()) {
    const int32_t count =
        qx_uf_TLSSend(context_, text.data() + sent, static_cast<uint32_t>(text.size() - sent));
    if (count <= 0) return false;
    sent += static_cast<size_t>(count);
  }
  return true;
}

std::string TlsConnection::receiveUntil(const std::string& stop, int32_t* last) {
  std::string got;
  char buffer[4096];
  int32_t count = 0;
  // The search covers everything received so far, so a `stop` split over two receives is still
  // found. Bytes that came after it in the same receive are returned too.
  while (got.find(stop) == std::string::npos) {
    count = qx_uf_TLSRecv(context_, buffer, sizeof buffer);
    if (count <= 0) break;
    got.append(buffer, static_cast<size_t>(count));
  }
  if (last != nullptr) *last = count;
  return got;
}

int32_t TlsConnection::close() {
  if (fd_ < 0) return 0;
  // The TLS shutdown comes before the socket is closed because it may still write to it. The
  // context is borrowed and must outlive this object.
  const int32_t result = qx_uf_ShutdownTLS(context_);
  ::close(fd_);
  // Marks the socket as closed, so the destructor's call after an explicit close() returns 0 and
  // doesn't close a reused descriptor.
  fd_ = -1;
  return result;
}

int32_t wwwExchange(QX_UF_TLS_CONTEXT* context, const std::string& host, uint16_t port,
                    const std::string& serverName) {
  TlsConnection connection(context, host, port, serverName);
  const int32_t result = connection.handshake();
  if (result != 1) return result;
  if (!connection.sendAll("GET / HTTP/1.0\r\n\r\n")) return 0;
  const std::string answer = connection.receiveUntil("</HTML>");
  // rfind from position 0 matches only at the start, so the status line must open the answer. On
  // the early returns the destructor closes the connection.
  if (answer.rfind("HTTP/1.0 200 ok\r\n", 0) != 0) return 0;
  connection.close();
  return result;
}

}  // namespace qxuf_test
