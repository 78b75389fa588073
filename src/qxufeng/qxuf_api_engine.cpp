// The URL engine's life-cycle exports: start, environment, stop, versions.
// Each tests the engine state and makes one call inward.
#include "ptncache/qxuf_ptn_cache.h"
#include "qxuf.h"
#include "qxufeng/qxuf_engine.h"
#include "qxufeng/qxuf_engine_cache.h"
#include "qxuflog/qxuf_log.h"
#include "qxuflog/qxuf_log_file.h"
#include "qxufstate/qxuf_ctx_state.h"
#include "qxufutils/qxuf_status.h"

namespace {

// Read from the global on each call, so a test made after a state change sees the new value. The
// exports here move it between QX_UF_ENGINE_STOPPED, QX_UF_ENGINE_STARTED (up, but without its
// environment) and QX_UF_ENGINE_READY.
uint8_t state() { return g_qxufEngineOptions.u8EngineState; }

void banner() {
  const int major = static_cast<int>(QX_UF_ENGINE_VERSION_MAJOR);
  const int minor = static_cast<int>(QX_UF_ENGINE_VERSION_MINOR);
  const int build = static_cast<int>(QX_UF_ENGINE_VERSION_BUILD);
  QXUF_LOG(QXUF_LOG_DEBUG, "Initialize QXUFE successfully, version = %d.%d.%d with %s OpenSSL library", major, minor,
           build, "dynamic link");
  QXUF_DEBUG_OUTPUT("Initialize QXUFE sucessfully, version = %d.%d.%d with %s OpenSSL library", major, minor, build,
                    "dynamic link");
}

int32_t notStarted() {
  QXUF_LOG(QXUF_LOG_FATAL, "Error! Engine has not been initialized!");
  return QX_UF_ERR_ENGINE_NOT_STARTED;
}

int32_t alreadyStarted() {
  QXUF_LOG(QXUF_LOG_FATAL, "Error! Engine already initialized!");
  return QX_UF_ERR_ENGINE_STARTED;
}

// The test of QX_UF_allocEnv and QX_UF_freeEnv: started, by QX_UF_initEngEx.
int32_t checkEnvironmentCall(const char* call) {
  // The stopped state is ruled out first, so bExtendedStart is consulted only for a running
  // engine.
  if (state() == QX_UF_ENGINE_STOPPED) return notStarted();
  if (!g_qxufEngineOptions.bExtendedStart) {
    QXUF_LOG(QXUF_LOG_FATAL, "%s() cannot be executed by QX_UF_initEng()!. Please use QX_UF_initEngEx() instead!",
             call);
    return QX_UF_ERR_START_FAMILY;
  }
  return QX_UF_OK;
}

// For these two init types the default container's cache is made and freed with the environment.
// For other types QX_UF_allocEnv and QX_UF_freeEnv just change the state and leave
// g_qxufDefaultContainer alone.
bool withContainer() {
  const uint32_t type = g_qxufEngineOptions.u32InitType;
  return type == QX_UF_INIT_NORMAL || type == QX_UF_INIT_NONETWORK;
}

}  // namespace

QXUF_API int32_t QX_UF_initEng(const char* identifier1, const char* identifier2) {
  if (state() != QX_UF_ENGINE_STOPPED) return alreadyStarted();
  const int32_t result = QX_UF_initEngImpl(identifier1, identifier2, 0, nullptr);
  if (result != QX_UF_OK) return result;
  // A plain start goes straight to ready, as checkEnvironmentCall keeps this family out of
  // QX_UF_allocEnv. A failed start returns above and never reaches this line.
  g_qxufEngineOptions.u8EngineState = QX_UF_ENGINE_READY;
  banner();
  return QX_UF_OK;
}

QXUF_API int32_t QX_UF_initEngEx(const char* identifier1, const char* identifier2, const QX_UF_INIT_EX* initEx) {
  // Comes before the state test, so a call refused as already started goes through it too.
  // QX_UF_uninitEngEx closes this log again if it is open.
  qx_uf_initLogTolvaFromEnvironment();
  if (state() != QX_UF_ENGINE_STOPPED) return alreadyStarted();
  const int32_t result = QX_UF_initEngImpl(identifier1, identifier2, 1, initEx);
  if (result != QX_UF_OK) return result;
  // QX_UF_INIT_CONTEXT is ready at once. Other types stop at QX_UF_ENGINE_STARTED and need
  // QX_UF_allocEnv before a call that demands the ready state, such as QX_UF_normalizeURL, gets
  // through.
  g_qxufEngineOptions.u8EngineState =
      g_qxufEngineOptions.u32InitType == QX_UF_INIT_CONTEXT ? QX_UF_ENGINE_READY : QX_UF_ENGINE_STARTED;
  QX_UF_turnOnInitFlag(g_qxufEngineOptions.pDependencies);
  banner();
  return QX_UF_OK;
}

QXUF_API int32_t QX_UF_allocEnv(void) {
  int32_t result = checkEnvironmentCall("QX_UF_allocEnv");
  if (result != QX_UF_OK) return result;
  if (state() == QX_UF_ENGINE_READY) {
    QXUF_LOG(QXUF_LOG_FATAL, "Error! Engine has been allocated environment!");
    return QX_UF_ERR_ENV_ALLOCATED;
  }
  if (withContainer()) {
    QX_UF_CONTEXT_OPTIONS* options = g_qxufDefaultContainer->pOptions;
    // Here 0 means "go on", unlike QX_UF_OK, which the test after the cache call looks for. A
    // nonzero answer skips making the cache and is judged in place of the cache's own code.
    result = qx_uf_optionStepFault(QX_UF_STEP_ENGINE_CACHE);
    if (result == 0) result = qx_uf_initCache(&options->pCache, options->u32CacheSize, 0, options->bSharedCache);
    if (result != QX_UF_OK) {
      QXUF_LOG(QXUF_LOG_FATAL, "Fail to initialize the cache! ErrorCode=%d", result);
      // The detailed code goes only to the log; the host sees the same code as for a second
      // allocation. The state is still QX_UF_ENGINE_STARTED, so the call can be repeated.
      return QX_UF_ERR_ENV_ALLOCATED;
    }
  }
  g_qxufEngineOptions.u8EngineState = QX_UF_ENGINE_READY;
  return QX_UF_OK;
}

QXUF_API int32_t QX_UF_freeEnv(void) {
  const int32_t result = checkEnvironmentCall("QX_UF_freeEnv");
  if (result != QX_UF_OK) return result;
  if (state() == QX_UF_ENGINE_STARTED) {
    QXUF_LOG(QXUF_LOG_FATAL, "Error! Engine has been freed environment!");
    return QX_UF_ERR_ENV_FREED;
  }
  if (withContainer()) {
    const int32_t freed = qx_uf_uninitCache(&g_qxufDefaultContainer->pOptions->pCache);
    // A failed release is logged and no more: the state still goes back to QX_UF_ENGINE_STARTED,
    // which lets QX_UF_uninitEngEx proceed.
    if (freed != QX_UF_OK) QXUF_LOG(QXUF_LOG_WARN, "Cache uninitialize failed! ErrorCode=%d", freed);
  }
  g_qxufEngineOptions.u8EngineState = QX_UF_ENGINE_STARTED;
  return QX_UF_OK;
}

QXUF_API int32_t QX_UF_uninitEng(void) {
  if (state() == QX_UF_ENGINE_STOPPED) return notStarted();
  if (g_qxufEngineOptions.bExtendedStart) {
    QXUF_LOG(QXUF_LOG_FATAL,
             "Error! Engine is initialized by QX_UF_initEngEx! Please use QX_UF_uninitEngEx to uninitialize instead!");
    return QX_UF_ERR_START_FAMILY;
  }
  // Set before the teardown, so exports that test the state already refuse while it runs. Nothing
  // here sets it back if the teardown reports an error.
  g_qxufEngineOptions.u8EngineState = QX_UF_ENGINE_STOPPED;
  return QX_UF_uninitEngImpl();
}

QXUF_API int32_t QX_UF_uninitEngEx(void) {
  if (state() == QX_UF_ENGINE_STOPPED) return notStarted();
  // QX_UF_ENGINE_STARTED needs no family test, because QX_UF_initEng never sets it.
  if (state() == QX_UF_ENGINE_READY) {
    if (!g_qxufEngineOptions.bExtendedStart) {
      QXUF_LOG(QXUF_LOG_FATAL,
               "Error! Engine is initialized by QX_UF_initEng! Please use QX_UF_uninitEng to uninitialize instead!");
      return QX_UF_ERR_START_FAMILY;
    }
    // A context-type engine became ready without QX_UF_allocEnv, so it may stop from here. The
    // other types must pass through QX_UF_freeEnv first, which releases the cache where there is
    // one.
    if (g_qxufEngineOptions.u32InitType != QX_UF_INIT_CONTEXT) {
      QXUF_LOG(QXUF_LOG_FATAL, "Error! Engine has not been freed environment!");
      return QX_UF_ERR_PARAM;
    }
  }
  g_qxufEngineOptions.u8EngineState = QX_UF_ENGINE_STOPPED;
  QX_UF_turnOffInitFlag();
  if (qx_uf_isLogTolvaOpen()) qx_uf_uninitLogTolva();
  return QX_UF_uninitEngImpl();
}

QXUF_API int32_t QX_UF_getEngineVersion(uint32_t* major, uint32_t* minor, uint32_t* build, const char** text) {
  if (state() == QX_UF_ENGINE_STOPPED) return notStarted();
  const QX_UF_ENGINE_VERSION& version = g_qxufEngineOptions.version;
  if (major != nullptr) *major = version.u32Major;
  if (minor != nullptr) *minor = version.u32Minor;
  if (build != nullptr) *build = version.u32Build;
  // The text stays in the engine's global record, so the host must not free it. Each output is
  // optional: a null pointer skips it.
  if (text != nullptr) *text = version.szVersion;
  return QX_UF_OK;
}

QXUF_API int32_t QX_UF_getPatternVersion(uint32_t* engine, uint32_t* minor, uint32_t* patch, uint32_t* number,
                                         const char** text) {
  const int32_t result = qx_uf_checkEngineState("QX_UF_getPatternVersion", true, true);
  if (result != QX_UF_OK) return result;
  QX_UF_CONTEXT_OPTIONS* options = g_qxufDefaultContainer->pOptions;
  QX_UF_PTN_VERINFO& version = options->localPatternVersion;
  // Read into a local first, so a failed read leaves the stored version as it was and the host
  // gets that one. `version` is a reference: a good read refreshes the container's record, and
  // *text points into that record and not at this local. A later call may therefore change the
  // text behind a pointer handed out earlier.
  QX_UF_PTN_VERINFO loaded;
  if (qx_uf_getDBVersion(options->pPtnHandle, &loaded) > 0) version = loaded;
  if (engine != nullptr) *engine = version.ui32Engine;
  if (minor != nullptr) *minor = version.ui32Minor;
  if (patch != nullptr) *patch = version.ui32Patch;
  if (number != nullptr) *number = version.ui32Number;
  if (text != nullptr) *text = version.szVersion;
  return QX_UF_OK;
}
