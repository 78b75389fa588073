// A socket BIO that never raises SIGPIPE and never blocks.
#include "qxuftls/qxuf_tls_bio.h"

#include <openssl/bio.h>
#include <openssl/err.h>

#include <climits>
#include <cstdint>
#include <mutex>

namespace {

// Returns the socket the BIO carries.
PLAT_SOCKET socketOf(BIO* bio) {
  return static_cast<PLAT_SOCKET>(reinterpret_cast<intptr_t>(BIO_get_data(bio)));
}

// Ends a failed send or receive: "would block" asks for a retry in the
// direction `retry`; another error is queued for OpenSSL. Returns -1.
int failed(BIO* bio, int32_t error, void (*retry)(BIO*)) {
  if (plat_socketErrorKind(error) == PLAT_SOCKET_ERR_WOULD_BLOCK) {
    retry(bio);
  } else {
    ERR_raise(ERR_LIB_SYS, error);
  }
  return -1;
}

// Mark the BIO for a retry of a write or a read.
void retryWrite(BIO* bio) { BIO_set_retry_write(bio); }
void retryRead(BIO* bio) { BIO_set_retry_read(bio); }

// One send of up to `length` bytes. Returns the count, 0 for nothing to
// send, or -1 (retry or a queued system error).
int bioWrite(BIO* bio, const char* data, int length) {
  BIO_clear_retry_flags(bio);
  if (length <= 0) return 0;
  int32_t error = 0;
  const int64_t sent = plat_socketSend(socketOf(bio), data, size_t(length), true, &error);
  return sent >= 0 ? static_cast<int>(sent) : failed(bio, error, retryWrite);
}

// One receive of up to `capacity` bytes. Returns the count, 0 at the end
// of the stream, or -1 (retry or a queued system error).
int bioRead(BIO* bio, char* buffer, int capacity) {
  BIO_clear_retry_flags(bio);
  if (capacity <= 0) return 0;
  int32_t error = 0;
  const int64_t got = plat_socketRecv(socketOf(bio), buffer, size_t(capacity), true, &error);
  // The peer's end of stream is kept, so that OpenSSL can tell it (through
  // BIO_eof) from a read that merely found nothing.
  if (got == 0) BIO_set_flags(bio, BIO_FLAGS_IN_EOF);
  return got >= 0 ? static_cast<int>(got) : failed(bio, error, retryRead);
}

// Sends the terminated `text` as one write.
int bioPuts(BIO* bio, const char* text) {
  size_t length = 0;
  while (text[length] != '\0' && length < INT_MAX) ++length;
  return bioWrite(bio, text, static_cast<int>(length));
}

// Answers the controls OpenSSL sends a socket BIO; the others are not
// supported (0).
long bioCtrl(BIO* bio, int command, long, void* pointer) {
  switch (command) {
    case BIO_C_GET_FD:
      if (pointer != nullptr) *static_cast<int*>(pointer) = socketOf(bio);
      return socketOf(bio);
    case BIO_CTRL_FLUSH:
      return 1;  // nothing is buffered here
    case BIO_CTRL_EOF:
      return BIO_test_flags(bio, BIO_FLAGS_IN_EOF) != 0 ? 1 : 0;
    default:
      return 0;
  }
}

// A new BIO carries no socket until qx_uf_newSocketBio gives it one.
int bioCreate(BIO* bio) {
  BIO_set_data(bio, reinterpret_cast<void*>(static_cast<intptr_t>(PLAT_INVALID_SOCKET)));
  return 1;
}

int bioDestroy(BIO* bio) {
  BIO_set_init(bio, 0);
  return 1;  // the socket belongs to the socket handle
}

// The method of every socket BIO, made at first use and kept for the
// process. A descriptor type, so that OpenSSL's fd queries find the socket.
BIO_METHOD* socketMethod() {
  static BIO_METHOD* method = nullptr;
  static std::once_flag once;
  std::call_once(once, [] {
    BIO_METHOD* made = BIO_meth_new(BIO_get_new_index() | BIO_TYPE_SOURCE_SINK | BIO_TYPE_DESCRIPTOR,
                                    "qxuf socket");
    if (made == nullptr) return;
    if (BIO_meth_set_write(made, bioWrite) != 1 || BIO_meth_set_read(made, bioRead) != 1 ||
        BIO_meth_set_puts(made, bioPuts) != 1 || BIO_meth_set_ctrl(made, bioCtrl) != 1 ||
        BIO_meth_set_create(made, bioCreate) != 1 || BIO_meth_set_destroy(made, bioDestroy) != 1) {
      BIO_meth_free(made);
      return;
    }
    method = made;
  });
  return method;
}

}  // namespace

BIO* qx_uf_newSocketBio(PLAT_SOCKET socket) {
  BIO_METHOD* method = socketMethod();
  if (method == nullptr) return nullptr;
  BIO* bio = BIO_new(method);
  if (bio == nullptr) return nullptr;
  BIO_set_data(bio, reinterpret_cast<void*>(static_cast<intptr_t>(socket)));
  BIO_set_init(bio, 1);
  return bio;
}
