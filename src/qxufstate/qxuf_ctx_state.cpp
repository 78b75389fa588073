// The content scanner's view of the URL engine: its ready flag and registry.
#include "qxufstate/qxuf_ctx_state.h"

#include <atomic>

#include "qxuflog/qxuf_log.h"

namespace {

std::atomic<bool> g_engineReady{false};
std::atomic<QX_UF_ORDERED_LIST*> g_registry{nullptr};

}  // namespace

bool QX_UF_turnOnInitFlag(QX_UF_ORDERED_LIST* registry) {
  // The check and the stores below are separate steps, so this relies on start and stop calls
  // being serialised.
  if (g_engineReady.load(std::memory_order_acquire)) {
    QXUF_LOG(QXUF_LOG_ERROR, "Engine already init");
    return false;
  }
  // Stored before the flag: a reader that sees the flag on through its acquire load then also sees
  // this pointer.
  g_registry.store(registry, std::memory_order_release);
  g_engineReady.store(true, std::memory_order_release);
  return true;
}

bool QX_UF_turnOffInitFlag() {
  if (!g_engineReady.load(std::memory_order_acquire)) {
    QXUF_LOG(QXUF_LOG_ERROR, "Uninit is already called or init is not called");
    return false;
  }
  // The flag falls first, so later readers get null from the flag check alone, before the pointer
  // is cleared.
  g_engineReady.store(false, std::memory_order_release);
  g_registry.store(nullptr, std::memory_order_release);
  return true;
}

bool qx_uf_ctxEngineReady() { return g_engineReady.load(std::memory_order_acquire); }

QX_UF_ORDERED_LIST* qx_uf_ctxRegistry() {
  return qx_uf_ctxEngineReady() ? g_registry.load(std::memory_order_acquire) : nullptr;
}
