// Releasing a rating context's header data: emptying its x-header slots and
// freeing its encrypted extra-header list.
#include "qxufeng/qxuf_ctx2_header.h"

#include <cstdlib>

#include "qxufeng/qxuf_ctx2.h"
#include "qxuflog/qxuf_log.h"

namespace {

// Frees every node of the context's encrypted extra-header list, head first.
void freeEncHeaders(QX_UF_CTX2* context) {
  QX_UF_CTX2_ENC_HEADER* node = context->pEncHeaders;
  while (node != nullptr) {
    QXUF_LOG(QXUF_LOG_DEBUG, "Remove the encExtraHeader node (%p).", static_cast<void*>(node));
    QX_UF_CTX2_ENC_HEADER* next = node->pNext;
    std::free(node->pszKey);
    std::free(node->pszValue);
    std::free(node);
    node = next;
    QXUF_LOG(QXUF_LOG_DEBUG, "Move to the next encExtraHeader node (%p).", static_cast<void*>(node));
  }
  context->pEncHeaders = nullptr;
  context->i32EncHeaderCount = 0;
}

}  // namespace

void qx_uf_cleanCtx2Headers(QX_UF_CTX2* context) {
  for (QX_UF_CTX2_XHEADER& slot : context->aXHeaders) {
    slot.u32Length = 0;
    slot.bEmpty = 0;
  }
  freeEncHeaders(context);
}

void qx_uf_freeCtx2Headers(QX_UF_CTX2* context) {
  for (QX_UF_CTX2_XHEADER& slot : context->aXHeaders) {
    std::free(slot.pBuffer);
    slot = QX_UF_CTX2_XHEADER{};
  }
  freeEncHeaders(context);
}
