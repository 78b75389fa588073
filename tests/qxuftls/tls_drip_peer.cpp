// The dripping TLS peer: OpenSSL's server side over memory buffers, its
// output written to the socket at the pace the mode asks for.
#include "tls_drip_peer.h"

#include <openssl/bio.h>
#include <openssl/ssl.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <utility>

namespace qxuf_test {

namespace {

using Clock = std::chrono::steady_clock;

// One served connection: the socket and the server's memory buffers.
struct Served {
  int fd;
  SSL* ssl;
  BIO* in;   // bytes from the client, for OpenSSL
  BIO* out;  // bytes OpenSSL made, for the client
  Clock::time_point giveUp;  // the drip ends here
};

// Takes what the client sent (waiting for it) into the input buffer.
// Returns false once the client has closed or sent nothing for 10 s.
bool readMore(Served& served) {
  pollfd entry{served.fd, POLLIN, 0};
  if (poll(&entry, 1, 10000) != 1) return false;
  char buffer[16384];
  const ssize_t got = recv(served.fd, buffer, sizeof buffer, 0);
  return got > 0 && BIO_write(served.in, buffer, static_cast<int>(got)) == got;
}

// Sends what OpenSSL made: at once, or with `dripMs` > 0 a byte at a time,
// each after a pause of `dripMs`. Returns false when the client has gone or
// the drip's time is up.
bool flush(Served& served, int dripMs) {
  char buffer[16384];
  int got = 0;
  while ((got = BIO_read(served.out, buffer, sizeof buffer)) > 0) {
    const size_t step = dripMs > 0 ? 1 : size_t(got);
    for (size_t at = 0; at < size_t(got); at += step) {
      if (dripMs > 0) {
        std::this_thread::sleep_for(std::chrono::milliseconds(dripMs));
        if (Clock::now() > served.giveUp) return false;
      }
      if (send(served.fd, buffer + at, step, MSG_NOSIGNAL) != static_cast<ssize_t>(step)) return false;
    }
  }
  return true;
}

}  // namespace

DrippingTlsPeer::DrippingTlsPeer(Mode mode, const std::string& certFile, const std::string& keyFile,
                                 std::string answer, int intervalMs, int dripForMs)
    : listener_("127.0.0.1", 0),
      mode_(mode),
      certFile_(certFile),
      keyFile_(keyFile),
      answer_(std::move(answer)),
      intervalMs_(intervalMs),
      dripForMs_(dripForMs) {
  if (listener_.ok()) thread_ = std::thread(&DrippingTlsPeer::serve, this);
}

DrippingTlsPeer::~DrippingTlsPeer() { finish(); }

std::string DrippingTlsPeer::finish() {
  if (thread_.joinable()) thread_.join();
  return failure_;
}

void DrippingTlsPeer::serve() {
  const int fd = listener_.accept(10000);
  if (fd < 0) {
    failure_ = "no connection came";
    return;
  }
  SSL_CTX* context = SSL_CTX_new(TLS_server_method());
  SSL* ssl = nullptr;
  if (context == nullptr || SSL_CTX_use_certificate_chain_file(context, certFile_.c_str()) != 1 ||
      SSL_CTX_use_PrivateKey_file(context, keyFile_.c_str(), SSL_FILETYPE_PEM) != 1 ||
      (ssl = SSL_new(context)) == nullptr) {
    failure_ = "no server context";
    SSL_CTX_free(context);
    close(fd);
    return;
  }
  Served served{fd, ssl, BIO_new(BIO_s_mem()), BIO_new(BIO_s_mem()),
                Clock::now() + std::chrono::milliseconds(dripForMs_)};
  SSL_set_bio(ssl, served.in, served.out);
  SSL_set_accept_state(ssl);
  const int handshakeDrip = mode_ == kDripHandshake ? intervalMs_ : 0;
  bool going = true;
  for (int ret = 0; going && ret != 1;) {
    ret = SSL_do_handshake(ssl);
    going = flush(served, handshakeDrip) &&
            (ret == 1 || (SSL_get_error(ssl, ret) == SSL_ERROR_WANT_READ && readMore(served)));
  }
  if (!going && mode_ != kDripHandshake) failure_ = "the handshake failed";
  std::string request;
  while (going && request.find("\r\n\r\n") == std::string::npos) {
    char buffer[4096];
    const int got = SSL_read(ssl, buffer, sizeof buffer);
    if (got > 0) {
      request.append(buffer, size_t(got));
    } else {
      going = flush(served, 0) && SSL_get_error(ssl, got) == SSL_ERROR_WANT_READ && readMore(served);
      if (!going) failure_ = "no request came";
    }
  }
  if (going && mode_ == kDripAnswerBytes) {
    SSL_write(ssl, answer_.data(), static_cast<int>(answer_.size()));
    flush(served, intervalMs_);
  }
  for (size_t at = 0; going && mode_ == kDripAnswerRecords && at < answer_.size(); ++at) {
    std::this_thread::sleep_for(std::chrono::milliseconds(intervalMs_));
    going = Clock::now() <= served.giveUp && SSL_write(ssl, answer_.data() + at, 1) == 1 && flush(served, 0);
  }
  SSL_free(ssl);  // frees both buffers
  SSL_CTX_free(context);
  close(fd);
}

}  // namespace qxuf_test
