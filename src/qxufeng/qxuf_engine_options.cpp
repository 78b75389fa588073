// The URL engine's process-wide option state: made step by step at engine
// start, every step unwound when a later one fails.
#include "qxufeng/qxuf_engine_options.h"

#include <openssl/crypto.h>

#include <atomic>
#include <cstring>

#include "qxuf_format_keys.h"
#include "qxuflog/qxuf_log.h"
#include "qxufutils/qxuf_status.h"
#include "qxufutils/qxuf_string.h"

QX_UF_ENGINE_OPTIONS g_qxufEngineOptions;

namespace {

std::atomic<QX_UF_OPTION_STEP_HOOK> g_stepHook{nullptr};

// The URL-safe tail of the engine's Base64 alphabet.
const char kBase64Tail[] = "-_";

// The engine's 8-byte DES key from the two key texts of the settings: it
// keys the engine's own DES schedule and the cipher module. The key bytes
// are cleansed once both are keyed.
int32_t makeCipher(QX_UF_ENGINE_OPTIONS* state) {
  int32_t result = qx_uf_optionStepFault(QX_UF_STEP_ENGINE_CIPHER);
  if (result == 0) {
    uint8_t key[VKT_CIPHER_DES_KEY_ARGUMENT];
    des_keyFromStrings(QXUF_FMTKEY_DES_URL_ENGINE_TEXT1, QXUF_FMTKEY_DES_URL_ENGINE_TEXT2, key);
    key[DES_KEY_SIZE] = ' ';  // the pad byte
    des_ctxSetKey(&state->desKey, key);
    result = VKT_Cipher_create(nullptr, VKT_CIPHER_DES_ECB, key, sizeof key, &state->pCipher);
    OPENSSL_cleanse(key, sizeof key);
  }
  if (result == 0) return QX_UF_OK;
  QXUF_LOG(QXUF_LOG_ERROR, "Create cihper module failed! ErrorCode: %d!", result);
  return QX_UF_ERR_INTERNAL;
}

int32_t makeBase64(QX_UF_ENGINE_OPTIONS* state) {
  int32_t result = qx_uf_optionStepFault(QX_UF_STEP_ENGINE_BASE64);
  if (result == 0) result = VKT_Base64_create(nullptr, kBase64Tail, &state->pBase64);
  if (result == 0) return QX_UF_OK;
  QXUF_LOG(QXUF_LOG_ERROR, "Create cihper module failed! ErrorCode: %d!", result);
  return QX_UF_ERR_INTERNAL;
}

int32_t makeRandom(QX_UF_ENGINE_OPTIONS* state) {
  int32_t result = qx_uf_optionStepFault(QX_UF_STEP_ENGINE_RANDOM);
  if (result == 0) result = VKT_Random_create(nullptr, &state->pRandom);
  if (result == 0) return QX_UF_OK;
  QXUF_LOG(QXUF_LOG_ERROR, "Create random module failed! ErrorCode: %d!", result);
  return QX_UF_ERR_INTERNAL;
}

int32_t makeLists(QX_UF_ENGINE_OPTIONS* state) {
  int32_t result = qx_uf_initOrderedList(&state->pIdlePool);
  if (result != QX_UF_OK) {
    QXUF_LOG(QXUF_LOG_ERROR, "Fail to create idle connection pool err=%d", result);
    return result;
  }
  result = qx_uf_initOrderedList(&state->pDependencies);
  if (result != QX_UF_OK) {
    QXUF_LOG(QXUF_LOG_ERROR, "Fail to create resource manager, err=%d", result);
    return result;
  }
  return QX_UF_OK;
}

// Frees what `state` holds, whatever was made of it, and clears it. The idle
// pool's records are byte copies of pooled handles that their owners have
// closed already, so dropping them is all their release takes here.
void releaseState(QX_UF_ENGINE_OPTIONS* state) {
  state->bInitialized = 0;
  state->bIdlePoolUsable = 0;
  if (state->pDependencies != nullptr) qx_uf_uninitOrderedList(&state->pDependencies);
  if (state->pIdlePool != nullptr) qx_uf_uninitOrderedList(&state->pIdlePool);
  if (state->pRandom != nullptr) VKT_Random_destroy(&state->pRandom);
  if (state->pBase64 != nullptr) VKT_Base64_destroy(&state->pBase64);
  if (state->pCipher != nullptr) VKT_Cipher_destroy(&state->pCipher);
  OPENSSL_cleanse(state, sizeof *state);  // the key schedule among it
}

int32_t buildState(QX_UF_ENGINE_OPTIONS* state) {
  int32_t result = makeCipher(state);
  if (result == QX_UF_OK) result = makeBase64(state);
  if (result == QX_UF_OK) result = makeRandom(state);
  if (result == QX_UF_OK) result = makeLists(state);
  return result;
}

}  // namespace

int32_t qx_uf_initEngineOptions(uint8_t extendedStart, uint32_t initType) {
  QX_UF_ENGINE_OPTIONS* state = &g_qxufEngineOptions;
  if (state->bInitialized) {
    QXUF_LOG(QXUF_LOG_WARN, "qx_uf_initEngineOptions might be called twice");
  }
  releaseState(state);
  state->bExtendedStart = extendedStart;
  state->u32InitType = initType;
  state->version.u32Major = QX_UF_ENGINE_VERSION_MAJOR;
  state->version.u32Minor = QX_UF_ENGINE_VERSION_MINOR;
  state->version.u32Build = QX_UF_ENGINE_VERSION_BUILD;
  qxuf_snprintf(state->version.szVersion, sizeof state->version.szVersion, "%d.%d.%04d",
                static_cast<int>(QX_UF_ENGINE_VERSION_MAJOR), static_cast<int>(QX_UF_ENGINE_VERSION_MINOR),
                static_cast<int>(QX_UF_ENGINE_VERSION_BUILD));
  const int32_t result = buildState(state);
  if (result != QX_UF_OK) {
    releaseState(state);
    return result;
  }
  state->bIdlePoolUsable = 1;
  state->bInitialized = 1;
  return QX_UF_OK;
}

int32_t qx_uf_uninitEngineOptions() {
  releaseState(&g_qxufEngineOptions);
  return QX_UF_OK;
}

void qx_uf_setOptionStepHook(QX_UF_OPTION_STEP_HOOK hook) { g_stepHook.store(hook, std::memory_order_release); }

int32_t qx_uf_optionStepFault(QX_UF_OPTION_STEP step) {
  const QX_UF_OPTION_STEP_HOOK hook = g_stepHook.load(std::memory_order_acquire);
  return hook == nullptr ? 0 : hook(step);
}
