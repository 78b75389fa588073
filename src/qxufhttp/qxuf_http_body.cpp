// Body delivery: Content-Length bodies, chunked bodies with their trailer
// fields, and bodies that run until the peer closes, handed out of the
// handle's receive buffer piece by piece.
#include <cstring>

#include "qxufhttp/qxuf_http_internal.h"
#include "qxuflog/qxuf_log.h"

namespace {

// Largest receive into the buffer at a time.
constexpr uint32_t kReceiveStep = 1024;

// Bytes of trailer fields the client reads after the last chunk; a peer
// that sends more is refused rather than read for ever.
constexpr uint32_t kMaxTrailerBytes = QX_UF_HTTP_MAX_PIECE;

// Receives once (at most 1024 bytes) behind the buffered bytes. `required`
// is the buffered size the caller waits for (for the log). Returns the count
// received; -11 when the buffer is full; the receive's code otherwise (a
// receive of nothing is the peer's close, -725). `quietClose` leaves an
// orderly close unlogged, for bodies that end with it.
int32_t _recvDataIntoBuffer(QX_UF_HTTP_HANDLE* handle, uint32_t required, bool quietClose = false) {
  const uint32_t room = QX_UF_HTTP_MAX_PIECE - handle->u32Buffered;
  if (room == 0) {
    QXUF_LOG(QXUF_LOG_ERROR,
             "Required HTTP data buffer size %d is larger then maximum size %d, check the implementation.",
             static_cast<int32_t>(required), static_cast<int32_t>(QX_UF_HTTP_MAX_PIECE));
    return QX_UF_ERR_TOO_SMALL;
  }
  const uint32_t ask = room < kReceiveStep ? room : kReceiveStep;
  QX_UF_SOCKET_HANDLE* socket = handle->hSocketHandle;
  int32_t got = socket->fnRecv(socket, handle->recvBuffer + handle->u32Buffered, ask);
  if (got == 0) got = QX_UF_NET_ERR_CLOSED;
  if (got > static_cast<int32_t>(ask)) got = QX_UF_NET_ERR_IO;  // never trust a count beyond the room
  if (got < 0) {
    if (!(quietClose && got == QX_UF_NET_ERR_CLOSED)) {
      QXUF_LOG(QXUF_LOG_ERROR, "Fail to recvfrom with error code %d!", got);
    }
    return got;
  }
  handle->u32Buffered += static_cast<uint32_t>(got);
  handle->recvBuffer[handle->u32Buffered] = '\0';
  return got;
}

// Removes the first `count` buffered bytes. Returns 1, or -4 when fewer are held.
int32_t _eraseDataFromBuffer(QX_UF_HTTP_HANDLE* handle, uint32_t count) {
  if (count > handle->u32Buffered) {
    QXUF_LOG(QXUF_LOG_ERROR, "Fail to erase data size %d from buffer with data size %d, check program.",
             static_cast<int32_t>(count), static_cast<int32_t>(handle->u32Buffered));
    QXUF_LOG(QXUF_LOG_ERROR, "Fail to erase data from http buffer, err = %d", QX_UF_ERR_INTERNAL);
    return QX_UF_ERR_INTERNAL;
  }
  handle->u32Buffered -= count;
  std::memmove(handle->recvBuffer, handle->recvBuffer + count, handle->u32Buffered);
  handle->recvBuffer[handle->u32Buffered] = '\0';
  return QX_UF_OK;
}

// Hands the first `count` buffered bytes out. Returns `count` or -4.
int32_t handOut(QX_UF_HTTP_HANDLE* handle, char* output, uint32_t count) {
  std::memcpy(output, handle->recvBuffer, count);
  const int32_t result = _eraseDataFromBuffer(handle, count);
  return result == QX_UF_OK ? static_cast<int32_t>(count) : result;
}

// Receives until `count` bytes are buffered. Returns 1; -11 at once when
// `count` exceeds what the buffer can hold; or a receive's failure code.
int32_t fillTo(QX_UF_HTTP_HANDLE* handle, uint64_t count) {
  if (count > QX_UF_HTTP_MAX_PIECE) {
    QXUF_LOG(QXUF_LOG_ERROR,
             "Required HTTP data buffer size %lld is larger then maximum size %d, check the implementation.",
             static_cast<long long>(count), static_cast<int32_t>(QX_UF_HTTP_MAX_PIECE));
    return QX_UF_ERR_TOO_SMALL;
  }
  while (handle->u32Buffered < count) {
    const int32_t got = _recvDataIntoBuffer(handle, static_cast<uint32_t>(count));
    if (got < 0) return got;
  }
  return QX_UF_OK;
}

// Returns the offset of the first CR LF among the buffered bytes, or -1.
int32_t findCrLf(const QX_UF_HTTP_HANDLE* handle) {
  const char* buffer = handle->recvBuffer;
  const uint32_t buffered = handle->u32Buffered;
  uint32_t at = 0;
  while (at + 1 < buffered) {
    const void* cr = std::memchr(buffer + at, '\r', buffered - 1 - at);
    if (cr == nullptr) return -1;
    at = static_cast<uint32_t>(static_cast<const char*>(cr) - buffer);
    if (buffer[at + 1] == '\n') return static_cast<int32_t>(at);
    ++at;
  }
  return -1;
}

// Marks the current body as handed out whole. Bytes the peer sent behind
// it belong to no request of this client (it sends one at a time): they
// are dropped, and the connection carries no further answer.
void finishBody(QX_UF_HTTP_HANDLE* handle) {
  handle->u8BodyComplete = 1;
  if (handle->u32Buffered == 0) return;
  QXUF_LOG(QXUF_LOG_WARN, "Close the connection after the answer: %u bytes came behind its body", handle->u32Buffered);
  handle->u8CloseAfter = 1;
  handle->u32Buffered = 0;
  handle->recvBuffer[0] = '\0';
}

// Logs `format` with the buffered count and bytes ("(%d) '%.*s'").
void logBuffered(int32_t level, const char* format, const QX_UF_HTTP_HANDLE* handle) {
  QXUF_LOG(level, format, static_cast<int32_t>(handle->u32Buffered), static_cast<int>(handle->u32Buffered),
           handle->recvBuffer);
}

int32_t _recvHTTPContentLengthData(QX_UF_HTTP_HANDLE* handle, char* output) {
  if (handle->i32Remaining == 0) {
    finishBody(handle);
    return 0;
  }
  const uint32_t remaining = static_cast<uint32_t>(handle->i32Remaining);
  int32_t result = fillTo(handle, remaining);
  if (result != QX_UF_OK) return result;
  const uint32_t n = remaining < QX_UF_HTTP_MAX_PIECE ? remaining : QX_UF_HTTP_MAX_PIECE;
  result = handOut(handle, output, n);
  if (result < 0) return result;
  handle->i32Remaining -= static_cast<int32_t>(n);
  if (handle->i32Remaining == 0) finishBody(handle);
  return result;
}

int32_t _recvHTTPDataOnClose(QX_UF_HTTP_HANDLE* handle, char* output) {
  if (handle->u32Buffered == 0) {
    const int32_t got = _recvDataIntoBuffer(handle, 1, true);
    if (got == QX_UF_NET_ERR_CLOSED) {
      handle->u8BodyComplete = 1;
      return 0;
    }
    if (got < 0) return got;
  }
  return handOut(handle, output, handle->u32Buffered);
}

// After the last chunk: reads the trailer fields up to the empty line, so
// that a kept-alive connection's next answer starts right behind them.
int32_t readTrailers(QX_UF_HTTP_HANDLE* handle) {
  uint32_t trailerBytes = 0;
  for (;;) {
    const int32_t lineLength = findCrLf(handle);
    if (lineLength == 0) {
      int32_t result = _eraseDataFromBuffer(handle, 2);
      if (result != QX_UF_OK) return result;
      logBuffered(QXUF_LOG_DEBUG, "End of chunk for last chunk is found, rest of data in buffer (%d) '%.*s'",
                  handle);
      finishBody(handle);
      return 0;
    }
    if (lineLength > 0) {
      trailerBytes += static_cast<uint32_t>(lineLength) + 2;
      QXUF_LOG(QXUF_LOG_DEBUG, "Skip the trailer field '%.*s' of a chunked body", static_cast<int>(lineLength),
               handle->recvBuffer);
      int32_t result = _eraseDataFromBuffer(handle, static_cast<uint32_t>(lineLength) + 2);
      if (result != QX_UF_OK) return result;
      continue;
    }
    if (trailerBytes + handle->u32Buffered >= kMaxTrailerBytes) {
      QXUF_LOG(QXUF_LOG_ERROR, "The trailer fields of a chunked body exceed %u bytes", kMaxTrailerBytes);
      return QX_UF_HTTP_ERR_CHUNK;
    }
    const int32_t got = _recvDataIntoBuffer(handle, handle->u32Buffered + 2);
    if (got < 0) {
      logBuffered(QXUF_LOG_ERROR, "No chunk end is found for last chunk, rest of data in buffer (%d) '%.*s'",
                  handle);
      return got;
    }
  }
}

// Reads the chunk-size line that is due. Returns 1 with the size in
// i32Remaining (0: the body ended, trailers read), or a failure code.
int32_t readChunkSize(QX_UF_HTTP_HANDLE* handle) {
  for (;;) {
    const int32_t lineLength = handle->u32Buffered > 3 ? findCrLf(handle) : -1;
    if (lineLength >= 0) {
      const int32_t size = _checkChunkSize(handle->recvBuffer, static_cast<uint32_t>(lineLength));
      if (size < 0) {
        QXUF_LOG(QXUF_LOG_ERROR, "Fail to get chunk size %d from string '%.*s'", size,
                 static_cast<int>(lineLength), handle->recvBuffer);
        handle->i32Remaining = -1;
        return QX_UF_HTTP_ERR_CHUNK;
      }
      QXUF_LOG(QXUF_LOG_DEBUG, "Get chunked size %d from string '%.*s'", size, static_cast<int>(lineLength),
               handle->recvBuffer);
      int32_t result = _eraseDataFromBuffer(handle, static_cast<uint32_t>(lineLength) + 2);
      if (result != QX_UF_OK) return result;
      handle->i32Remaining = size;
      return size == 0 ? readTrailers(handle) : QX_UF_OK;
    }
    const int32_t got = _recvDataIntoBuffer(handle, handle->u32Buffered + 1);
    if (got < 0) return got;
  }
}

int32_t _recvHTTPChunkData(QX_UF_HTTP_HANDLE* handle, char* output) {
  if (handle->i32Remaining < 0) {
    QXUF_LOG(QXUF_LOG_INFO, "Chunked encoding of closed connection");
    handle->i32Remaining = 0;
  }
  if (handle->i32Remaining == 0) {
    int32_t result = readChunkSize(handle);
    if (result != QX_UF_OK || handle->i32Remaining == 0) return result;
  }
  // The chunk and its CR LF must lie whole in the buffer (it fails with -11 otherwise).
  const uint32_t remaining = static_cast<uint32_t>(handle->i32Remaining);
  int32_t result = fillTo(handle, uint64_t(remaining) + 2);
  if (result != QX_UF_OK) return result;
  const uint32_t n = remaining < QX_UF_HTTP_MAX_PIECE ? remaining : QX_UF_HTTP_MAX_PIECE;
  result = handOut(handle, output, n);
  if (result < 0) return result;
  handle->i32Remaining -= static_cast<int32_t>(n);
  if (handle->i32Remaining > 0) return result;
  if (handle->u32Buffered < 2 || handle->recvBuffer[0] != '\r' || handle->recvBuffer[1] != '\n') {
    logBuffered(QXUF_LOG_ERROR, "No chunk end is found, rest of data in buffer (%d) '%.*s'", handle);
    return QX_UF_HTTP_ERR_CHUNK;
  }
  int32_t erased = _eraseDataFromBuffer(handle, 2);
  return erased == QX_UF_OK ? result : erased;
}

}  // namespace

int32_t qx_uf_recvHTTPData(QX_UF_HTTP_HANDLE* handle, char* output) {
  if (handle == nullptr) {
    QXUF_LOG(QXUF_LOG_FATAL, "invalid http_handle %d!", 0);
    return QX_UF_HTTP_ERR_NULL_HANDLE;
  }
  if (handle->u8BodyComplete != 0) return 0;
  if (output == nullptr || handle->hSocketHandle == nullptr) {
    QXUF_LOG(QXUF_LOG_FATAL, "The output buffer or the socket handle is NULL, please check");
    return QX_UF_ERR_PARAM;
  }
  // One time-out for the piece, however the peer spreads its bytes (within
  // a fetch, the fetch's).
  const QxufCallDeadline deadline(handle->hSocketHandle);
  int32_t result = 0;
  if (handle->u8Chunked != 0) {
    result = _recvHTTPChunkData(handle, output);
  } else if (handle->i32Remaining >= 0) {
    result = _recvHTTPContentLengthData(handle, output);
  } else {
    result = _recvHTTPDataOnClose(handle, output);
  }
  // Where a body that failed ends is unknown: the connection carries no further answer.
  if (result < 0) handle->u8CloseAfter = 1;
  return result;
}
