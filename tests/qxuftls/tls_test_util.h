// tls_test_util.h - helpers of the TLS tests: an owned container and
// context, the test certificates (made once per executable with the openssl
// tool), trusting a certificate file through option 4, and one TLS
// connection to a loopback server.
#ifndef QXUF_TESTS_QXUFTLS_TLS_TEST_UTIL_H
#define QXUF_TESTS_QXUFTLS_TLS_TEST_UTIL_H

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdint>
#include <string>

#include "qxuftls/qxuf_tls_container.h"
#include "qxuftls/qxuf_tls_context.h"
#include "support/net_peers.h"
#include "support/test_servers.h"

namespace qxuf_test {

// A container made as the engines make it (lazy init: init and reset),
// freed at scope end.
class OwnedContainer {
 public:
  OwnedContainer() { EXPECT_EQ(qx_uf_lazyInitContainer(&container_), 1); }
  ~OwnedContainer() { qx_uf_uninitTLSContainer(&container_); }
  OwnedContainer(const OwnedContainer&) = delete;
  OwnedContainer& operator=(const OwnedContainer&) = delete;
  QX_UF_TLS_CONTAINER* get() const { return container_; }
  QX_UF_TLS_CONTAINER* operator->() const { return container_; }

 private:
  QX_UF_TLS_CONTAINER* container_ = nullptr;
};

// A context on a container, freed at scope end.
class OwnedContext {
 public:
  explicit OwnedContext(QX_UF_TLS_CONTAINER* container) {
    EXPECT_EQ(qx_uf_initTLSContext(container, &context_), 1);
  }
  ~OwnedContext() { qx_uf_uninitTLSContext(&context_); }
  OwnedContext(const OwnedContext&) = delete;
  OwnedContext& operator=(const OwnedContext&) = delete;
  QX_UF_TLS_CONTEXT* get() const { return context_; }
  QX_UF_TLS_CONTEXT* operator->() const { return context_; }

 private:
  QX_UF_TLS_CONTEXT* context_ = nullptr;
};

// The certificates the tests serve, made once: leaves of the test
// authority for localhost, 127.0.0.1 and ::1 ("good"), for other.test only
// ("other"), for localhost only ("dnsonly"), one that names localhost only
// in its subject's common name and has no subjectAltName ("cnonly"), and an
// expired one ("expired");
// a self-signed certificate for localhost ("self"); and a leaf of a second
// authority that no test trusts ("stranger").
class TestPki {
 public:
  // Returns the certificates, made at first use (check ok()).
  static TestPki& get();
  bool ok() const { return failure_.empty(); }
  const std::string& failure() const { return failure_; }
  std::string caFile() const { return ca_.caFile(); }
  std::string certFile(const std::string& name) const;
  std::string keyFile(const std::string& name) const;

 private:
  TestPki();
  TestCertificateAuthority ca_;
  TestCertificateAuthority stranger_;
  TempDir dir_;
  std::string failure_;
};

// Returns the PEM text of the file at `path`.
std::string readText(const std::string& path);

// Sets option 4 to the certificates of the PEM file `path` (type 1).
int32_t trustFile(QX_UF_TLS_CONTAINER* container, const std::string& path);

// Sets option 4 to the PEM text `pem` (type 2).
int32_t trustMemory(QX_UF_TLS_CONTAINER* container, const std::string& pem);

// Sets a 4-byte option of `container`.
int32_t setWord(QX_UF_TLS_CONTAINER* container, uint32_t id, uint32_t value);

// Sets option 6 or 7 to the terminated `text`.
int32_t setList(QX_UF_TLS_CONTAINER* container, uint32_t id, const std::string& text);

// One TCP connection to `host`:`port` bound to a context for `serverName`.
class TlsConnection {
 public:
  TlsConnection(QX_UF_TLS_CONTEXT* context, const std::string& host, uint16_t port, const std::string& serverName,
                int32_t timeout = 5);
  ~TlsConnection();
  TlsConnection(const TlsConnection&) = delete;
  TlsConnection& operator=(const TlsConnection&) = delete;
  // The result of qx_uf_setTLSfd (0 when no TCP connection was made).
  int32_t bound() const { return bound_; }
  // Runs the handshake. Returns its result (the bind's failure when it failed).
  int32_t handshake();
  // Sends `text` whole. Returns true when every byte went.
  bool sendAll(const std::string& text);
  // Receives until `stop` arrived, the peer closed or a receive failed.
  // Returns what came; *last gets the last receive's result.
  std::string receiveUntil(const std::string& stop, int32_t* last = nullptr);
  // Shuts TLS down and closes the socket. Returns the shutdown's result.
  int32_t close();
  int fd() const { return fd_; }

 private:
  QX_UF_TLS_CONTEXT* context_;
  int fd_ = -1;
  int32_t bound_ = 0;
};

// Runs one full connection (bind, handshake, a GET to an "s_server -www"
// peer, shutdown). Returns the handshake's result, or 0 when it passed but
// the answer did not come.
int32_t wwwExchange(QX_UF_TLS_CONTEXT* context, const std::string& host, uint16_t port,
                    const std::string& serverName);

}  // namespace qxuf_test

#endif
