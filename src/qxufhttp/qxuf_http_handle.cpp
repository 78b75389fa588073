// HTTP handle life cycle: made in library or caller memory, settings
// updated from the connection options, connection closed, freed.
#include <openssl/crypto.h>

#include <cstdlib>
#include <cstring>

#include "qxufhttp/qxuf_http.h"
#include "qxuflog/qxuf_log.h"

namespace {

// Clears the handle's state and takes the keep-alive option.
void resetHandle(QX_UF_HTTP_HANDLE* handle, QX_UF_SOCKET_HANDLE* socket, uint8_t keepAlive) {
  // Zeroing the whole struct leaves the buffers as empty strings and u32OptionVersion at 0. It
  // must come before the two assignments below, which it would otherwise wipe, and it loses any
  // socket pointer the memory still held.
  std::memset(handle, 0, sizeof *handle);
  handle->hSocketHandle = socket;
  handle->u8KeepAlive = keepAlive;
}

// Cleanses the handle's buffers: whatever a request or an answer left in
// them (a request's credentials are cleansed once sent already) is gone
// before the memory is freed or handed back to its owner.
void cleanseBuffers(QX_UF_HTTP_HANDLE* handle) {
  // The whole arrays are cleansed, not just u32Buffered bytes, because removing data from the
  // front of recvBuffer leaves old bytes behind the new end. OPENSSL_cleanse is used since a
  // compiler may drop a plain memset on memory that is about to be freed.
  OPENSSL_cleanse(handle->recvBuffer, sizeof handle->recvBuffer);
  OPENSSL_cleanse(handle->headerBuffer, sizeof handle->headerBuffer);
  OPENSSL_cleanse(handle->bodyBuffer, sizeof handle->bodyBuffer);
}

}  // namespace

// Sets *handle to null before allocating and fills it in last, so a failure past the null check
// leaves the caller with null, not a half-built handle.
int32_t qx_uf_initHTTPHandle(QX_UF_HTTP_HANDLE** handle, int32_t connectTimeout,
                             int32_t transmitTimeout, uint32_t family, QX_UF_RES_HANDLE* hResolver,
                             uint8_t keepAlive, const QX_UF_TCP_KEEPALIVE* tcpKeepAlive) {
  if (handle == nullptr) {
    QXUF_LOG(QXUF_LOG_FATAL, "Error! Get a null HTTP handle!");
    return QX_UF_ERR_PARAM;
  }
  *handle = nullptr;
  auto* memory = static_cast<QX_UF_HTTP_HANDLE*>(std::malloc(sizeof(QX_UF_HTTP_HANDLE)));
  if (memory == nullptr) {
    QXUF_LOG(QXUF_LOG_ERROR, "Fail to allocate memory %d bytes for http handle",
             static_cast<int32_t>(sizeof(QX_UF_HTTP_HANDLE)));
    return QX_UF_ERR_NO_MEMORY;
  }
  QX_UF_SOCKET_HANDLE* socket = nullptr;
  int32_t result = qx_uf_initSocketHandle(&socket, connectTimeout, transmitTimeout, family, hResolver,
                                          tcpKeepAlive);
  // The block from malloc is still uninitialized here, so it is freed directly without cleansing.
  if (result != QX_UF_OK) {
    QXUF_LOG(QXUF_LOG_ERROR, "Fail to initialize a socket handle, err=%d", result);
    std::free(memory);
    return result;
  }
  resetHandle(memory, socket, keepAlive);
  *handle = memory;
  return QX_UF_OK;
}

// Builds the handle in the caller's memory, which is written only once the socket handle is ready.
// On failure *handle keeps its old value, unlike in qx_uf_initHTTPHandle. Release it with
// qx_uf_uninitHTTPHandleEx, as the other variant would pass the caller's memory to std::free.
int32_t qx_uf_initHTTPHandleEx(QX_UF_HTTP_HANDLE** handle, QX_UF_HTTP_HANDLE* memory,
                               QX_UF_SOCKET_HANDLE* socketMemory, int32_t connectTimeout,
                               int32_t transmitTimeout, uint32_t family,
                               QX_UF_RES_HANDLE* hResolver, uint8_t keepAlive,
                               const QX_UF_TCP_KEEPALIVE* tcpKeepAlive) {
  if (handle == nullptr || memory == nullptr || socketMemory == nullptr) {
    QXUF_LOG(QXUF_LOG_FATAL, "Invalid NULL handle, please check.");
    return QX_UF_ERR_PARAM;
  }
  QX_UF_SOCKET_HANDLE* socket = nullptr;
  int32_t result = qx_uf_initSocketHandleEx(&socket, socketMemory, connectTimeout, transmitTimeout,
                                            family, hResolver, tcpKeepAlive);
  if (result != QX_UF_OK) {
    QXUF_LOG(QXUF_LOG_ERROR, "Fail to initialize socket handle, err=%d", result);
    return result;
  }
  resetHandle(memory, socket, keepAlive);
  *handle = memory;
  return QX_UF_OK;
}

int32_t qx_uf_uninitHTTPHandle(QX_UF_HTTP_HANDLE** handle) {
  // A repeated call through the same pointer ends here, because the first one set it to null.
  if (handle == nullptr || *handle == nullptr) return QX_UF_OK;
  // The socket goes first, while the handle that holds its pointer still exists.
  qx_uf_uninitSocketHandle(&(*handle)->hSocketHandle);
  cleanseBuffers(*handle);
  std::free(*handle);
  *handle = nullptr;
  return QX_UF_OK;
}

// Frees no handle memory: the block stays with its owner, with the three buffers cleansed.
int32_t qx_uf_uninitHTTPHandleEx(QX_UF_HTTP_HANDLE** handle) {
  if (handle == nullptr || *handle == nullptr) return QX_UF_OK;
  qx_uf_uninitSocketHandleEx(&(*handle)->hSocketHandle);
  cleanseBuffers(*handle);
  *handle = nullptr;
  return QX_UF_OK;
}

int32_t qx_uf_closeHTTPConnection(QX_UF_HTTP_HANDLE* handle) {
  if (handle == nullptr) {
    QXUF_LOG(QXUF_LOG_FATAL, "Error! Get a null HTTP handle!");
    return QX_UF_ERR_PARAM;
  }
  return qx_uf_closeConnection(handle->hSocketHandle);
}

// Leaves u32OptionVersion alone, since qx_uf_callUrl compares it with params->u32Version
// afterwards to decide whether a kept connection must be closed.
int32_t qx_uf_updateHTTPAttr(QX_UF_HTTP_HANDLE* handle, const HTTP_PARAMETER_INFO* params,
                             QX_UF_RES_HANDLE* hResolver) {
  if (handle == nullptr) {
    QXUF_LOG(QXUF_LOG_FATAL, "Error! Get a null HTTP handle!");
    return QX_UF_ERR_PARAM;
  }
  if (params == nullptr) {
    QXUF_LOG(QXUF_LOG_FATAL, "Error! Get a null HTTP_PARAMETER_INFO!");
    return QX_UF_ERR_PARAM;
  }
  // Taken before the socket update, so the new value stays even when that update fails.
  handle->u8KeepAlive = params->u8KeepAlive;
  int32_t result = qx_uf_updateSocketAttr(handle->hSocketHandle, params->i32ConnectTimeout,
                                          params->i32TransmitTimeout, params->u32SocketFamily, hResolver,
                                          &params->tcpKeepAlive);
  if (result != QX_UF_OK) {
    QXUF_LOG(QXUF_LOG_ERROR, "Fail to update socket attribute, err=%d", result);
    // The socket layer's own code appears only in the log; callers get QX_UF_ERR_PARAM for every
    // failure.
    return QX_UF_ERR_PARAM;
  }
  return QX_UF_OK;
}
