// qxuf_engine_options.h - the URL engine's process-wide option state: how
// the engine was started (init type, extended start), its state byte and
// version, the engine's DES key schedule and cipher module, the Base64 and
// random modules of the rating protocols, the idle connection pool and the
// handle-dependency registry.
//
// qx_uf_initEngineOptions is the first step of the engine start and
// qx_uf_uninitEngineOptions the last of its stop; options blocks
// (qxuf_context_options.h) can be made only in between.
//
// The module steps of this state, of the options blocks and of the engine
// start can be made to fail by a test hook (qx_uf_setOptionStepHook), so that tests reach every
// unwinding path; the lock steps fail through the platform's sync hook.
//
// Thread safety: init and uninit run on the caller's thread without locks;
// the engine start and stop make sure that nothing else uses the state
// meanwhile. Between them the state is only read; the pool and the registry
// carry their own locks, and the modules may be used from any thread.
#ifndef QXUF_QXUFENG_QXUF_ENGINE_OPTIONS_H
#define QXUF_QXUFENG_QXUF_ENGINE_OPTIONS_H

#include <cstdint>

#include "basalt_core/runtime/vkt_base64.h"
#include "basalt_core/runtime/vkt_cipher.h"
#include "basalt_core/runtime/vkt_random.h"
#include "crypto/des.h"
#include "qxuf.h"
#include "qxufutils/qxuf_ordered_list.h"

// The engine's version as QX_UF_getEngineVersion gives it.
constexpr uint32_t QX_UF_ENGINE_VERSION_MAJOR = 5;
constexpr uint32_t QX_UF_ENGINE_VERSION_MINOR = 0;
constexpr uint32_t QX_UF_ENGINE_VERSION_BUILD = 1066;
constexpr uint32_t QX_UF_ENGINE_VERSION_TEXT_SIZE = 24;

struct QX_UF_ENGINE_VERSION {
  uint32_t u32Major;
  uint32_t u32Minor;
  uint32_t u32Build;
  char szVersion[QX_UF_ENGINE_VERSION_TEXT_SIZE];  // "%d.%d.%04d"
};

struct QX_UF_ENGINE_OPTIONS {
  uint8_t bInitialized;        // set last by a successful init
  uint8_t bExtendedStart;      // 1: started through QX_UF_initEngEx
  uint32_t u32InitType;        // QX_UF_INIT_* (qxuf.h)
  uint8_t u8EngineState;       // the engine start's own state byte, 0 after init
  QX_UF_ENGINE_VERSION version;
  des_ctx desKey;              // the engine's DES schedule (the request formats' DES)
  VKT_Cipher* pCipher;         // DES-ECB with pad ' ', keyed with the same 8 bytes
  VKT_Base64* pBase64;         // URL-safe alphabet: '-' and '_' for 62 and 63
  VKT_Random* pRandom;         // never for values that must be unpredictable
  QX_UF_ORDERED_LIST* pIdlePool;      // pooled HTTP connections, newest first
  uint8_t bIdlePoolUsable;
  QX_UF_ORDERED_LIST* pDependencies;  // the handle-dependency registry
};

// The one engine-option state of the process, cleared at process start.
extern QX_UF_ENGINE_OPTIONS g_qxufEngineOptions;

// Builds the state afresh; a state already built is logged and freed first.
// Returns 1; -4 when a cipher, Base64 or random module cannot be made; the
// list's code when the pool or the registry cannot be made. On failure the
// state is cleared and nothing stays allocated.
int32_t qx_uf_initEngineOptions(uint8_t extendedStart, uint32_t initType);

// Frees everything the state holds and clears it. Returns 1.
int32_t qx_uf_uninitEngineOptions();

// The module steps a test may make fail.
enum QX_UF_OPTION_STEP : uint32_t {
  QX_UF_STEP_ENGINE_CIPHER = 1,
  QX_UF_STEP_ENGINE_BASE64,
  QX_UF_STEP_ENGINE_RANDOM,
  QX_UF_STEP_T_CIPHER,
  QX_UF_STEP_KVELP_CIPHER,
  QX_UF_STEP_RESOLVER,
  QX_UF_STEP_RESOLVER_TIMEOUT,
  QX_UF_STEP_SMART_PROXY,
  QX_UF_STEP_FAILOVER_STATUS,
  QX_UF_STEP_CONTAINER,     // the engine start's steps
  QX_UF_STEP_PTN_HANDLE,
  QX_UF_STEP_ENGINE_CACHE,
  QX_UF_STEP_HTTP_LIB,
  QX_UF_STEP_HEADER_CIPHER,  // the cipher module of one encrypted context header
};

// Sees each module step before it runs; returns 0 to let it run, else the
// code the step then fails with, as the module would return it.
using QX_UF_OPTION_STEP_HOOK = int32_t (*)(QX_UF_OPTION_STEP step);

// Installs (or with null removes) the step hook. For tests only.
void qx_uf_setOptionStepHook(QX_UF_OPTION_STEP_HOOK hook);

// Returns the hook's code for `step`, 0 while no hook is installed.
int32_t qx_uf_optionStepFault(QX_UF_OPTION_STEP step);

#endif
