// Socket handle life cycle, the socket library and the failover status.
#include <cstdlib>
#include <cstring>
#include <new>

#include "qxufhttp/qxuf_socket.h"
#include "qxuflog/qxuf_log.h"
#include "qxufutils/qxuf_deadline.h"

namespace {

// Checks the settings a handle takes. Returns true, or false (logged).
bool checkSettings(int32_t connectTimeout, int32_t transmitTimeout, uint32_t family) {
  // -1 is the blocking setting and passes, as does 0; -2 is the first value refused. The same
  // limits hold for both time-outs.
  if (connectTimeout < -1) {
    QXUF_LOG(QXUF_LOG_ERROR, "Invalid connect timeout value - %d !", connectTimeout);
    return false;
  }
  if (transmitTimeout < -1) {
    QXUF_LOG(QXUF_LOG_ERROR, "Invalid transmit timeout value - %d !", transmitTimeout);
    return false;
  }
  // The family is unsigned, so this one comparison covers both ends: 4 passes, 5 is refused, and a
  // -1 cast to it is refused too and logged as -1.
  if (family > QX_UF_SOCKET_FAMILY_MAX) {
    QXUF_LOG(QXUF_LOG_ERROR, "Invalid socket family type - %d !", static_cast<int32_t>(family));
    return false;
  }
  return true;
}

// Shared by init and update; both run checkSettings first, so nothing is stored from a refused
// call. The resolver is only borrowed: the handle keeps the pointer and its uninit does not
// release it, so it has to outlive the handle's use of it.
void storeSettings(QX_UF_SOCKET_HANDLE* handle, int32_t connectTimeout, int32_t transmitTimeout,
                   uint32_t family, QX_UF_RES_HANDLE* hResolver,
                   const QX_UF_TCP_KEEPALIVE* keepAlive) {
  handle->i32ConnectTimeout = connectTimeout;
  handle->i32TransmitTimeout = transmitTimeout;
  handle->u32SocketFamily = family;
  handle->hResolver = hResolver;
  // A null `keepAlive` leaves the field as it is. After init's clearing that means all zero; in an
  // update it means the earlier setting stays.
  if (keepAlive != nullptr) handle->keepAlive = *keepAlive;
}

// The handle's TLS context, given the running call's deadline.
QX_UF_TLS_CONTEXT* tlsOf(QX_UF_SOCKET_HANDLE* handle) {
  // The TLS functions see only their context, not the handle, so the deadline is copied before
  // each operation. A copy made once at the handshake would go stale as calls begin and end. The
  // handle must have a TLS context here.
  handle->pTLSContext->i64DeadlineMs = handle->i64DeadlineMs;
  return handle->pTLSContext;
}

// Adapts the TLS send to the handle's operation type. It is installed only by qx_uf_handShake,
// which has made sure of a context by then.
int32_t tlsSend(QX_UF_SOCKET_HANDLE* handle, const void* data, uint32_t length) {
  return qx_uf_TLSSend(tlsOf(handle), data, length);
}

// The receive counterpart of tlsSend. Its address also serves as a mark: qx_uf_hasPendingInput
// compares fnRecv with it to learn whether the connection has switched to TLS.
int32_t tlsRecv(QX_UF_SOCKET_HANDLE* handle, void* buffer, uint32_t capacity) {
  return qx_uf_TLSRecv(tlsOf(handle), buffer, capacity);
}

bool checkHandle(const QX_UF_SOCKET_HANDLE* handle) {
  if (handle != nullptr) return true;
  QXUF_LOG(QXUF_LOG_FATAL, "hSocketHandle is NULL, please check.");
  return false;
}

}  // namespace

bool qx_uf_startupSocket() {
  if (plat_socketStartup()) return true;
  QXUF_LOG(QXUF_LOG_ERROR, "Can't startup Winsock library!");
  return false;
}

bool qx_uf_cleanupSocket() {
  if (plat_socketCleanup()) return true;
  QXUF_LOG(QXUF_LOG_ERROR, "Fail to clean up Winsock!");
  return false;
}

int32_t qx_uf_initSocketDualStackFailoverStatus(QX_UF_DUAL_STACK_FAILOVER_STATUS** status,
                                                uint32_t retryWait) {
  if (status == nullptr) {
    QXUF_LOG(QXUF_LOG_FATAL, "The parameter 'phStatus' should not be NULL, please check");
    return QX_UF_ERR_PARAM;
  }
  // The field initialisers make the new status enabled (disabled-until 0). *status is written only
  // after the allocation has succeeded, so a failure leaves the caller's pointer alone.
  auto* made = new (std::nothrow) QX_UF_DUAL_STACK_FAILOVER_STATUS;
  if (made == nullptr) {
    QXUF_LOG(QXUF_LOG_ERROR, "Fail to allocate %d bytes for dual-stack failover control status.",
             static_cast<int32_t>(sizeof(QX_UF_DUAL_STACK_FAILOVER_STATUS)));
    return QX_UF_ERR_NO_MEMORY;
  }
  // Relaxed order is enough, since no other thread knows the object yet.
  made->u32RetryWait.store(retryWait, std::memory_order_relaxed);
  *status = made;
  return QX_UF_OK;
}

int32_t qx_uf_uninitSocketDualStackFailoverStatus(QX_UF_DUAL_STACK_FAILOVER_STATUS** status) {
  if (status == nullptr) return QX_UF_OK;
  // A null *status is fine, as deleting null does nothing. No connection may still be using the
  // status, because it is shared by plain pointer without a reference count.
  delete *status;
  *status = nullptr;
  return QX_UF_OK;
}

int32_t qx_uf_resetSocketDualStackFailoverStatus(QX_UF_DUAL_STACK_FAILOVER_STATUS* status) {
  if (status == nullptr) {
    QXUF_LOG(QXUF_LOG_FATAL, "The parameter 'hStatus' should not be NULL, please check");
    return QX_UF_ERR_PARAM;
  }
  // Only the disabled-until time is cleared; the retry wait set at init stays in force.
  status->u32DisabledUntil.store(0, std::memory_order_relaxed);
  QXUF_LOG(QXUF_LOG_DEBUG, "Reset dual-stack failover control status");
  return QX_UF_OK;
}

int32_t qx_uf_initSocketHandleEx(QX_UF_SOCKET_HANDLE** handle, QX_UF_SOCKET_HANDLE* memory,
                                 int32_t connectTimeout, int32_t transmitTimeout, uint32_t family,
                                 QX_UF_RES_HANDLE* hResolver, const QX_UF_TCP_KEEPALIVE* keepAlive) {
  if (handle == nullptr || memory == nullptr) {
    QXUF_LOG(QXUF_LOG_FATAL, "Error! Get a null socket handle!");
    return QX_UF_ERR_PARAM;
  }
  // Checked before the memory is touched, so that a refused call leaves both `memory` and *handle
  // as they were.
  if (!checkSettings(connectTimeout, transmitTimeout, family)) return QX_UF_ERR_PARAM;
  // Clearing gives a null TLS context, an empty peer text and keep-alive off. It also overwrites
  // whatever was there, so `memory` must not hold a live handle: its socket and TLS context would
  // be lost without being closed.
  std::memset(memory, 0, sizeof *memory);
  storeSettings(memory, connectTimeout, transmitTimeout, family, hResolver, keepAlive);
  // Has to follow the clearing: 0 is a valid descriptor on POSIX systems, so a zeroed handle would
  // look open.
  memory->hSocket = PLAT_INVALID_SOCKET;
  memory->fnSend = qx_uf_sendData;
  memory->fnRecv = qx_uf_recvData;
  *handle = memory;
  return QX_UF_OK;
}

int32_t qx_uf_initSocketHandle(QX_UF_SOCKET_HANDLE** handle, int32_t connectTimeout,
                               int32_t transmitTimeout, uint32_t family,
                               QX_UF_RES_HANDLE* hResolver, const QX_UF_TCP_KEEPALIVE* keepAlive) {
  if (handle == nullptr) {
    QXUF_LOG(QXUF_LOG_FATAL, "Error! Get a null socket handle!");
    return QX_UF_ERR_PARAM;
  }
  *handle = nullptr;
  // Allocated with malloc because qx_uf_uninitSocketHandle releases it with free. A handle built
  // in the caller's own memory belongs to qx_uf_uninitSocketHandleEx instead.
  auto* memory = static_cast<QX_UF_SOCKET_HANDLE*>(std::malloc(sizeof(QX_UF_SOCKET_HANDLE)));
  if (memory == nullptr) {
    QXUF_LOG(QXUF_LOG_ERROR, "Fail to allocate memory %d bytes for socket handle",
             static_cast<int32_t>(sizeof(QX_UF_SOCKET_HANDLE)));
    return QX_UF_ERR_NO_MEMORY;
  }
  int32_t result = qx_uf_initSocketHandleEx(handle, memory, connectTimeout, transmitTimeout, family,
                                            hResolver, keepAlive);
  // qx_uf_initSocketHandleEx sets *handle only on success, so after this free the caller still
  // sees the null stored above and not a dangling pointer.
  if (result != QX_UF_OK) std::free(memory);
  return result;
}

int32_t qx_uf_updateSocketAttr(QX_UF_SOCKET_HANDLE* handle, int32_t connectTimeout,
                               int32_t transmitTimeout, uint32_t family,
                               QX_UF_RES_HANDLE* hResolver, const QX_UF_TCP_KEEPALIVE* keepAlive) {
  if (handle == nullptr) {
    QXUF_LOG(QXUF_LOG_FATAL, "Error! Get a null socket handle!");
    return QX_UF_ERR_PARAM;
  }
  if (!checkSettings(connectTimeout, transmitTimeout, family)) return QX_UF_ERR_PARAM;
  // The plain operations read the transmit time-out at each call, so a new value counts from the
  // next one. A deadline that is already running is not recomputed.
  storeSettings(handle, connectTimeout, transmitTimeout, family, hResolver, keepAlive);
  return QX_UF_OK;
}

int32_t qx_uf_uninitSocketHandleEx(QX_UF_SOCKET_HANDLE** handle) {
  if (handle == nullptr || *handle == nullptr) return QX_UF_OK;
  // The order matters: closing still needs the TLS context to shut the session down, so the
  // context is removed only afterwards.
  qx_uf_closeConnection(*handle);
  qx_uf_removeSocketTLSContext(*handle);
  *handle = nullptr;
  return QX_UF_OK;
}

int32_t qx_uf_uninitSocketHandle(QX_UF_SOCKET_HANDLE** handle) {
  if (handle == nullptr) return QX_UF_OK;
  // Kept aside because the next call clears *handle. For an already null *handle that call returns
  // early and free(nullptr) does nothing.
  QX_UF_SOCKET_HANDLE* memory = *handle;
  qx_uf_uninitSocketHandleEx(handle);
  std::free(memory);
  return QX_UF_OK;
}

int32_t qx_uf_createSocketTLSContext(QX_UF_SOCKET_HANDLE* handle, QX_UF_TLS_CONTAINER* container) {
  if (handle == nullptr) {
    QXUF_LOG(QXUF_LOG_FATAL, "Error! Get a null socket handle!");
    return QX_UF_ERR_PARAM;
  }
  // Tested before the container, so a handle that already has a context succeeds even with a null
  // container. The existing context is kept whatever container is passed.
  if (handle->pTLSContext != nullptr) {
    QXUF_LOG(QXUF_LOG_DEBUG, "TLSContext already exists in this socketHandle");
    return QX_UF_OK;
  }
  if (container == nullptr) {
    QXUF_LOG(QXUF_LOG_ERROR, "Error! Get a null TLS container!");
    return QX_UF_ERR_PARAM;
  }
  return qx_uf_initTLSContext(container, &handle->pTLSContext);
}

int32_t qx_uf_removeSocketTLSContext(QX_UF_SOCKET_HANDLE* handle) {
  if (handle == nullptr) {
    QXUF_LOG(QXUF_LOG_FATAL, "Error! Get a null socket handle!");
    return QX_UF_ERR_PARAM;
  }
  QXUF_LOG(QXUF_LOG_DEBUG, "phSocketHandle is %p, phSocketHandle->pTLSContext is %p",
           static_cast<void*>(handle), static_cast<void*>(handle->pTLSContext));
  // Only the context goes; the socket and the installed operations are not touched here.
  if (handle->pTLSContext != nullptr) qx_uf_uninitTLSContext(&handle->pTLSContext);
  handle->pTLSContext = nullptr;
  return QX_UF_OK;
}

bool qx_uf_isAlive(const QX_UF_SOCKET_HANDLE* handle) {
  // Looks at the handle's own state only. A peer that has closed does not turn this false;
  // qx_uf_hasPendingInput is the check that notices it.
  return checkHandle(handle) && handle->hSocket != PLAT_INVALID_SOCKET;
}

int32_t qx_uf_closeConnection(QX_UF_SOCKET_HANDLE* handle) {
  if (!checkHandle(handle)) return QX_UF_ERR_PARAM;
  // Done before the test for a closed handle, so that the next connection starts with plain
  // operations in every case. SOCKS negotiation and the start of a TLS connection rely on that.
  handle->fnSend = qx_uf_sendData;
  handle->fnRecv = qx_uf_recvData;
  if (handle->hSocket == PLAT_INVALID_SOCKET) return QX_UF_OK;
  // The TLS shutdown uses the connection, so it comes before the socket is shut down and closed.
  // tlsOf hands it the running call's deadline.
  if (handle->pTLSContext != nullptr) qx_uf_ShutdownTLS(tlsOf(handle));
  plat_socketShutdown(handle->hSocket);
  plat_socketClose(handle->hSocket);
  QXUF_LOG(QXUF_LOG_DEBUG, "Close a socket (%d)", handle->hSocket);
  // Set after the log line, which still prints the number. From here a second close returns early,
  // so it cannot close an unrelated socket that has since been given the same number.
  handle->hSocket = PLAT_INVALID_SOCKET;
  handle->szPeerAddress[0] = '\0';
  return QX_UF_OK;
}

bool qx_uf_beginSocketDeadline(QX_UF_SOCKET_HANDLE* handle) {
  // An outer call's deadline wins. With a time-out of 30 s, a request begun at 0 s ends by 30 s; a
  // body read begun inside it at 10 s gets false here and shares that end instead of moving it to
  // 40 s.
  if (handle == nullptr || handle->i64DeadlineMs != QXUF_NO_DEADLINE) return false;
  handle->i64DeadlineMs = qxuf_deadlineIn(handle->i32TransmitTimeout);
  return handle->i64DeadlineMs != QXUF_NO_DEADLINE;
}

void qx_uf_endSocketDeadline(QX_UF_SOCKET_HANDLE* handle) {
  // Clears whichever deadline is set, so only the caller that got true from
  // qx_uf_beginSocketDeadline may call this; a nested call would otherwise cut off the outer one's
  // limit.
  if (handle != nullptr) handle->i64DeadlineMs = QXUF_NO_DEADLINE;
}

bool qx_uf_hasPendingInput(const QX_UF_SOCKET_HANDLE* handle) {
  if (handle == nullptr || handle->hSocket == PLAT_INVALID_SOCKET) return false;
  // Bytes the TLS layer has already taken from the socket no longer make the socket readable, so
  // that layer is asked first. The test is on fnRecv and not on the context, which exists before
  // any handshake.
  if (handle->fnRecv == tlsRecv && qx_uf_TLSPending(handle->pTLSContext)) return true;
  uint32_t ready = 0;
  // A wait of 0 only polls. The peer's close also makes a socket readable, and a failed check
  // counts as pending input.
  return plat_socketWait(handle->hSocket, PLAT_WAIT_READ, 0, &ready) != 0 || ready != 0;
}

int32_t qx_uf_handShake(QX_UF_SOCKET_HANDLE* handle, const char* hostName) {
  if (handle == nullptr || hostName == nullptr) {
    QXUF_LOG(QXUF_LOG_FATAL, "The parameter 'hSocketHandle' or 'cszHostName' should not be NULL, please check");
    return QX_UF_ERR_PARAM;
  }
  // A handle without a context is a plain connection, so callers can run this step for both kinds.
  if (handle->pTLSContext == nullptr) return QX_UF_OK;
  // The context outlives connections, so it is given the current socket, host name and time-out
  // before each handshake.
  int32_t result = qx_uf_setTLSfd(handle->pTLSContext, handle->hSocket, hostName,
                                  handle->i32TransmitTimeout);
  if (result < 1) {
    QXUF_LOG(QXUF_LOG_ERROR, "Can't set FD into TLSContext! ReturnCode=%d", result);
    return result;
  }
  result = qx_uf_doTLSHandshake(tlsOf(handle));
  if (result < 1) {
    QXUF_LOG(QXUF_LOG_ERROR, "Fail to do handshake! ReturnCode=%d", result);
    return result;
  }
  // Switched only after the handshake has succeeded. On the failures above the plain operations
  // and the open socket stay, and closing is left to the caller.
  handle->fnSend = tlsSend;
  handle->fnRecv = tlsRecv;
  return QX_UF_OK;
}
