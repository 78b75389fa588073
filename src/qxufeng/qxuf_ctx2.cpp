// The rating context's life cycle: making one on a container (with its own
// connection unless it is temporary), resetting its result, cleaning it for
// the next request and destroying it.
#include "qxufeng/qxuf_ctx2.h"

#include <cstdlib>
#include <cstring>

#include "qxufeng/qxuf_ctx2_header.h"
#include "qxufeng/qxuf_engine_options.h"
#include "qxufeng/qxuf_options.h"
#include "qxuflog/qxuf_log.h"
#include "qxufutils/qxuf_dependency.h"

namespace {

// The container's options block; the container is packed, so its pointer
// is read whole.
QX_UF_CONTEXT_OPTIONS* optionsOf(const QX_UF_CTX2* context) {
  const QX_UF_CONTAINER* container = context->pContainer;
  return container->pOptions;
}

// Makes the context's own connection with the container's connection options.
int32_t makeOwnConnection(QX_UF_CTX2* context) {
  const QX_UF_CONTEXT_OPTIONS* options = optionsOf(context);
  const QX_UF_TCP_KEEPALIVE keepAlive = options->tcpKeepAlive;
  return qx_uf_initHTTPHandle(&context->pHttpHandle, options->i32ConnectTimeout, options->i32TransmitTimeout,
                              options->u32SocketFamily, options->pResolver, options->bKeepAlive, &keepAlive);
}

}  // namespace

void qx_uf_resetCtx2Result(QX_UF_CTX2* context) {
  const QX_UF_CONTEXT_OPTIONS* options = optionsOf(context);
  _resetRatingData(&context->result);
  std::memset(context->result.au8Reserved, 0, sizeof context->result.au8Reserved);
  context->words.cascadeTtl.i8CascadeLevel = QX_UF_CASCADE_NONE;
  context->words.cascadeTtl.u32TTL = options->u32LocalCloudTTL;
  context->words.u32RatingProtocol = options->u32RatingProtocol;
  context->i32LastStatus = QX_UF_ERR_NO_RATING;
  context->u64ElapsedMicroseconds = 0;
  context->u32RequestType = 0;
}

int32_t qx_uf_initCtx2(QX_UF_CONTAINER* container, uint8_t temporary, QX_UF_CTX2** context) {
  *context = nullptr;
  // Zeroed whole: every slot, list, buffer pointer, text and the spare
  // connection start empty.
  auto* made = static_cast<QX_UF_CTX2*>(std::calloc(1, sizeof(QX_UF_CTX2)));
  if (made == nullptr) {
    QXUF_LOG(QXUF_LOG_ERROR, "Fail to allocate memory %d bytes for ctx2", static_cast<int>(sizeof(QX_UF_CTX2)));
    return QX_UF_ERR_NO_MEMORY;
  }
  made->u32Signature = QX_UF_CTX2_SIGNATURE;
  made->pContainer = container;
  qx_uf_resetCtx2Result(made);
  made->pszContainerExtraHeader = optionsOf(made)->szExtraHeaderLine;
  if (!temporary) {
    const int32_t result = makeOwnConnection(made);
    if (result != QX_UF_OK) {
      QXUF_LOG(QXUF_LOG_ERROR, "Fail to initialize HTTP handle, err=%d", result);
      std::free(made);
      return result;
    }
  }
  *context = made;
  QXUF_LOG(QXUF_LOG_INFO, "Create QX_UF_CTX2(%p) with QX_UF_CONTAINER(%p) successfully", static_cast<void*>(made),
           static_cast<void*>(container));
  qx_uf_insertDependency(g_qxufEngineOptions.pDependencies, made, QX_UF_DEP_KIND_CTX2, container,
                         QX_UF_DEP_KIND_CONTAINER);
  return QX_UF_OK;
}

int32_t qx_uf_uninitCtx2(QX_UF_CTX2** context) {
  QX_UF_CTX2* doomed = *context;
  QXUF_LOG(QXUF_LOG_INFO, "Try to destroy QX_UF_CTX2(%p)", static_cast<void*>(doomed));
  qx_uf_removeDependency(g_qxufEngineOptions.pDependencies, doomed, QX_UF_DEP_KIND_CTX2, doomed->pContainer,
                         QX_UF_DEP_KIND_CONTAINER);
  qx_uf_uninitHTTPHandle(&doomed->pHttpHandle);
  // A spare connection set up in place holds a socket and maybe a TLS
  // context; its memory is the context's own.
  if (doomed->spare.httpHandle.hSocketHandle != nullptr) {
    QX_UF_HTTP_HANDLE* spare = &doomed->spare.httpHandle;
    qx_uf_uninitHTTPHandleEx(&spare);
  }
  std::free(doomed->pMatchDetail);
  qx_uf_freeCtx2Headers(doomed);
  // Logged before the free: the line prints the handle's address.
  QXUF_LOG(QXUF_LOG_INFO, "Destroy QX_UF_CTX2(%p) successfully", static_cast<void*>(doomed));
  std::free(doomed);
  *context = nullptr;
  return QX_UF_OK;
}

void qx_uf_cleanCtx2(QX_UF_CTX2* context) {
  qx_uf_resetCtx2Result(context);
  qx_uf_cleanCtx2Headers(context);
  context->pszForwardedExtraHeader = nullptr;
  context->u32RatingTypeOverride = 0;
  std::memset(context->szJvqGuid, 0, sizeof context->szJvqGuid);
  std::memset(context->szJvqPGuid, 0, sizeof context->szJvqPGuid);
  if (context->pHttpHandle != nullptr) context->pHttpHandle->szPeerAddress[0] = '\0';
}

int32_t qx_uf_checkCtx2(const char* call, const QX_UF_CTX2* context) {
  const int32_t result = _checkContextAPI(call);
  if (result != QX_UF_OK) return result;
  if (context == nullptr) {
    QXUF_LOG(QXUF_LOG_ERROR, "hCtx is NULL, please check");
    return QX_UF_ERR_PARAM;
  }
  return _checkSignature(call, nullptr, nullptr, context);
}

QX_UF_HTTP_HANDLE* qx_uf_ctx2Connection(QX_UF_CTX2* context) {
  if (context->pHttpHandle != nullptr) return context->pHttpHandle;
  if (context->spare.httpHandle.hSocketHandle != nullptr) return &context->spare.httpHandle;
  return nullptr;
}
