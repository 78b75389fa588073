// Plain sends and receives: one system call each, plus at most one wait
// bounded by the transmit time-out and the running call's deadline.
#include <cstdint>

#include "qxufhttp/qxuf_socket.h"
#include "qxuflog/qxuf_log.h"
#include "qxufutils/qxuf_deadline.h"

namespace {

// Returns the milliseconds the next wait may take: the transmit time-out
// (not negative here), cut to what remains of the call's deadline.
int32_t waitMs(const QX_UF_SOCKET_HANDLE* handle) {
  // Worked out afresh for each wait. With a time-out of 30 s and 12 s left of the call, the wait
  // is about 12000 ms; with no deadline running it is the full 30000 ms.
  return qxuf_deadlineWaitMs(qxuf_earlierDeadline(handle->i64DeadlineMs, qxuf_deadlineIn(handle->i32TransmitTimeout)));
}

// Largest count one call moves, so that it fits the result.
constexpr uint32_t kMaxChunk = INT32_MAX;

// Returns true when the handle has a connection; logs and returns false otherwise.
bool checkOpen(const QX_UF_SOCKET_HANDLE* handle, const char* direction) {
  // Does not test `handle` for null; both callers have done so before.
  if (handle->hSocket != PLAT_INVALID_SOCKET) return true;
  QXUF_LOG(QXUF_LOG_ERROR, "Fail to %s data: the socket handle %p has no connection", direction,
           static_cast<const void*>(handle));
  return false;
}

// The status of a send or receive that returned `count` with `error`.
int32_t judge(PLAT_SOCKET socket, int64_t count, int32_t error, bool sending) {
  const char* direction = sending ? "send" : "receive";
  // The cast below cannot overflow, because the callers limit the length to kMaxChunk.
  if (count > 0) {
    if (sending) {
      QXUF_LOG(QXUF_LOG_DEBUG, "Send data size (%d) at socket %d.", static_cast<int32_t>(count), socket);
    } else {
      QXUF_LOG(QXUF_LOG_DEBUG, "Receive data size (%d) at socket %d.", static_cast<int32_t>(count), socket);
    }
    return static_cast<int32_t>(count);
  }
  // For a receive, 0 is the peer's orderly end of stream. The blocking send keeps its own 0 away
  // from here.
  if (count == 0) {
    QXUF_LOG(QXUF_LOG_WARN, "Fail to %s data at socket %d! Connection disconnected.", direction, socket);
    return QX_UF_NET_ERR_CLOSED;
  }
  switch (plat_socketErrorKind(error)) {
    // Not logged here. It can come up even after a successful wait, when the socket is no longer
    // ready by the time of the call; the status is then the same -1 as for bad arguments.
    case PLAT_SOCKET_ERR_WOULD_BLOCK:
      return QX_UF_ERR_PARAM;
    case PLAT_SOCKET_ERR_RESET:
      QXUF_LOG(QXUF_LOG_WARN, "Connection reset by socket %d!", socket);
      return QX_UF_NET_ERR_CLOSED;
    case PLAT_SOCKET_ERR_ABORTED:
      QXUF_LOG(QXUF_LOG_WARN, "Connection was aborted by socket %d!", socket);
      return QX_UF_NET_ERR_CLOSED;
    case PLAT_SOCKET_ERR_BROKEN_PIPE:
      QXUF_LOG(QXUF_LOG_WARN, "Fail to %s data at socket %d! Connection disconnected.", direction, socket);
      return QX_UF_NET_ERR_CLOSED;
    // Everything that is neither a would-block nor a lost connection ends as -726, with the
    // system's error number in the log.
    default:
      QXUF_LOG(QXUF_LOG_ERROR, "Fail to %s data at socket %d! System error=%d", direction, socket, error);
      return QX_UF_NET_ERR_IO;
  }
}

// Waits for `events` within the transmit time-out and the call's deadline.
// Returns 1 when ready, or -726 (wait failed) or -727 (nothing in time).
int32_t waitReady(const QX_UF_SOCKET_HANDLE* handle, uint32_t events) {
  uint32_t ready = 0;
  int32_t error = plat_socketWait(handle->hSocket, events, waitMs(handle), &ready);
  const bool sending = (events & PLAT_WAIT_WRITE) != 0;
  if (error != 0) {
    QXUF_LOG(QXUF_LOG_ERROR, "Error happened while waiting for %s data from socket %d! System error=%d",
             sending ? "sending" : "recving", handle->hSocket, error);
    return QX_UF_NET_ERR_IO;
  }
  // Checked after the error, so what remains below is a wait that ended with nothing ready. Any
  // reported event counts; the system call that follows finds out what it was.
  if (ready != 0) return QX_UF_OK;
  if (sending) {
    QXUF_LOG(QXUF_LOG_ERROR, "Send data timeout at socket %d!", handle->hSocket);
  } else {
    QXUF_LOG(QXUF_LOG_ERROR, "Recv data timeout at socket %d!", handle->hSocket);
  }
  return QX_UF_NET_ERR_TIMEOUT;
}

// One system call with its trace line. The tag tells the paths apart in the log: SEND_C is the
// blocking send, SEND_B the one after a wait.
int64_t sendOnce(const QX_UF_SOCKET_HANDLE* handle, const void* data, uint32_t length, bool dontWait,
                 const char* tag, int32_t* error) {
  int64_t sent = plat_socketSend(handle->hSocket, data, length, dontWait, error);
  QXUF_LOG(QXUF_LOG_DEBUG, "%s, FD(%d), DATA_OUT(%u) RET(%d) ERRNO(%d)", tag, handle->hSocket,
           length, static_cast<int32_t>(sent), *error);
  return sent;
}

// The tags here are RECV_A for the first try, RECV_B for the try after a wait and RECV_C for the
// blocking receive.
int64_t recvOnce(const QX_UF_SOCKET_HANDLE* handle, void* buffer, uint32_t capacity, bool dontWait,
                 const char* tag, int32_t* error) {
  int64_t got = plat_socketRecv(handle->hSocket, buffer, capacity, dontWait, error);
  QXUF_LOG(QXUF_LOG_DEBUG, "%s, FD(%d), DATA_IN(%u) RET(%d) ERRNO(%d)", tag, handle->hSocket,
           capacity, static_cast<int32_t>(got), *error);
  return got;
}

}  // namespace

int32_t qx_uf_sendData(QX_UF_SOCKET_HANDLE* handle, const void* data, uint32_t length) {
  // Null data is accepted together with a length of 0.
  if (handle == nullptr || (data == nullptr && length > 0)) {
    QXUF_LOG(QXUF_LOG_FATAL, "The parameter 'hSocketHandle' or 'pData' should not be NULL, please check");
    return QX_UF_ERR_PARAM;
  }
  if (!checkOpen(handle, "send")) return QX_UF_NET_ERR_IO;
  // The count is returned as an int32_t, so a request for 3000000000 bytes is cut to 2147483647.
  // Callers have to loop for the rest anyway, as a send may be partial.
  if (length > kMaxChunk) length = kMaxChunk;
  int32_t error = 0;
  int32_t result = 0;
  // A negative time-out means one blocking call; neither the wait nor the call's deadline plays a
  // part on this path.
  if (handle->i32TransmitTimeout < 0) {
    int64_t sent = sendOnce(handle, data, length, false, "SEND_C", &error);
    // A count of 0 is passed on as it is, because judge would report it as a closed connection.
    // Only negative counts need judging.
    result = sent >= 0 ? static_cast<int32_t>(sent) : judge(handle->hSocket, sent, error, true);
  } else {
    // Room is awaited first and the send itself then does not block. Without that flag, a length
    // larger than the free buffer space could hold the thread past the time-out.
    result = waitReady(handle, PLAT_WAIT_WRITE);
    if (result == QX_UF_OK) {
      int64_t sent = sendOnce(handle, data, length, true, "SEND_B", &error);
      result = judge(handle->hSocket, sent, error, true);
    }
  }
  if (result < 1) QXUF_LOG(QXUF_LOG_ERROR, "Cannot send data from socket! Err: %d", result);
  return result;
}

int32_t qx_uf_recvData(QX_UF_SOCKET_HANDLE* handle, void* buffer, uint32_t capacity) {
  if (handle == nullptr || buffer == nullptr) {
    QXUF_LOG(QXUF_LOG_FATAL, "The parameter 'hSocketHandle' or 'pBuffer' should not be NULL, please check");
    return QX_UF_ERR_PARAM;
  }
  if (!checkOpen(handle, "receive")) return QX_UF_NET_ERR_IO;
  if (capacity > kMaxChunk) capacity = kMaxChunk;
  int32_t error = 0;
  int32_t result = 0;
  if (handle->i32TransmitTimeout < 0) {
    int64_t got = recvOnce(handle, buffer, capacity, false, "RECV_C", &error);
    // Unlike the blocking send, a count of 0 goes through judge here, since it means the end of
    // the stream.
    result = judge(handle->hSocket, got, error, false);
  } else {
    QXUF_LOG(QXUF_LOG_DEBUG, "RECV_A, begin to receive data");
    // Tried before any wait, so data that has already arrived costs a single system call and does
    // not depend on the time-out.
    int64_t got = recvOnce(handle, buffer, capacity, true, "RECV_A", &error);
    // Data, the end of the stream and real errors are final answers. Only a would-block is worth
    // waiting for.
    if (got >= 0 || plat_socketErrorKind(error) != PLAT_SOCKET_ERR_WOULD_BLOCK) {
      result = judge(handle->hSocket, got, error, false);
    } else {
      result = waitReady(handle, PLAT_WAIT_READ);
      if (result == QX_UF_OK) {
        QXUF_LOG(QXUF_LOG_DEBUG, "RECV_B, begin to receive data");
        // The second try is the last one: if it would block again, judge turns that into -1 and
        // the caller decides what to do.
        got = recvOnce(handle, buffer, capacity, true, "RECV_B", &error);
        result = judge(handle->hSocket, got, error, false);
      }
    }
  }
  // The peer's close is often just the normal end of a response, and judge has already logged it
  // as a warning, so it is not logged again as an error.
  if (result < 1 && result != QX_UF_NET_ERR_CLOSED) {
    QXUF_LOG(QXUF_LOG_ERROR, "Cannot receive data from socket! Err: %d", result);
  }
  return result;
}
