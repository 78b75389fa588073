// tls_drip_peer.h - a TLS server on loopback for the time-out tests that
// decides how its bytes go on the wire: it runs OpenSSL's server side over
// memory buffers on its own thread and writes what OpenSSL makes to the
// socket slowly, a byte or a record at a time, each well within the
// client's time-out, for far longer than it.
//
// Thread safety: the peer is made and waited for by the test thread; its
// serving thread touches only the peer's own state.
#ifndef QXUF_TESTS_QXUFTLS_TLS_DRIP_PEER_H
#define QXUF_TESTS_QXUFTLS_TLS_DRIP_PEER_H

#include <cstdint>
#include <string>
#include <thread>

#include "support/net_peers.h"

namespace qxuf_test {

class DrippingTlsPeer {
 public:
  enum Mode {
    kDripHandshake,       // the server's handshake flight a byte at a time
    kDripAnswerBytes,     // handshake at once; after the request, the answer in one record, a byte at a time
    kDripAnswerRecords,   // handshake at once; after the request, a record of one byte of the answer at a time
  };
  // Serves one connection on 127.0.0.1 with the certificate and key files,
  // pausing `intervalMs` before each byte or record; it gives up (closing
  // the connection) after `dripForMs`, or when the client has gone.
  DrippingTlsPeer(Mode mode, const std::string& certFile, const std::string& keyFile, std::string answer,
                  int intervalMs = 100, int dripForMs = 8000);
  ~DrippingTlsPeer();
  DrippingTlsPeer(const DrippingTlsPeer&) = delete;
  DrippingTlsPeer& operator=(const DrippingTlsPeer&) = delete;

  bool ok() const { return listener_.ok(); }
  uint16_t port() const { return listener_.port(); }
  // Waits for the serving thread to end. Returns what went wrong on the
  // peer's side before the drip began ("" when nothing did).
  std::string finish();

 private:
  void serve();

  LoopbackListener listener_;
  Mode mode_;
  std::string certFile_;
  std::string keyFile_;
  std::string answer_;
  int intervalMs_;
  int dripForMs_;
  std::string failure_;
  std::thread thread_;
};

}  // namespace qxuf_test

#endif
