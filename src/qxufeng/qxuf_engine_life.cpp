// The URL engine's start and stop workers: each part made in order and, when
// a later step fails, every made one undone in reverse order, so that a
// failed start leaves the engine startable again.
#include <cstdlib>

#include "ptncache/qxuf_ptn_cache.h"
#include "qxufeng/qxuf_context_options.h"
#include "qxufeng/qxuf_engine.h"
#include "qxufeng/qxuf_engine_cache.h"
#include "qxufhttp/qxuf_http.h"
#include "qxufhttp/qxuf_http_lib.h"
#include "qxuflog/qxuf_log.h"
#include "qxufutils/qxuf_dependency.h"
#include "qxufutils/qxuf_status.h"

// Brings up and takes down the engine's process-wide parts: the engine options, a default
// container holding an options block, pattern handle and cache, and the HTTP library.
// QX_UF_initEngImpl picks an init type, and startParts builds what that type calls for while
// ticking off a StartedParts record, which undoStart reads if a step fails. QX_UF_uninitEngImpl
// reads the type back from g_qxufEngineOptions, empties the idle connection pool, and then shares
// freeContainerParts with the failure path. Results are compared with QX_UF_OK, which is not 0,
// because 0 from qx_uf_optionStepFault only means that the step may run.
QX_UF_CONTAINER* g_qxufDefaultContainer = nullptr;

namespace {

// What a start made, so that a failure undoes exactly that.
struct StartedParts {
  bool engineOptions = false;
  bool container = false;
  bool options = false;
  bool patternHandle = false;
  bool cache = false;
  bool httpLib = false;
};

// Gives null both when there is no container and when the container has no options block yet.
// makePatternHandle and makeCache use the result unchecked, so they may run only after makeOptions
// has succeeded.
QX_UF_CONTEXT_OPTIONS* defaultOptions() {
  return g_qxufDefaultContainer != nullptr ? g_qxufDefaultContainer->pOptions : nullptr;
}

// The two predicates overlap: QX_UF_INIT_NORMAL gets container and network, QX_UF_INIT_NONETWORK
// only the container, QX_UF_INIT_CONTEXT only the network. Start and stop both ask them, so a type
// added here changes both sides alike.
bool withContainer(uint32_t type) { return type == QX_UF_INIT_NORMAL || type == QX_UF_INIT_NONETWORK; }
bool withNetwork(uint32_t type) { return type == QX_UF_INIT_NORMAL || type == QX_UF_INIT_CONTEXT; }

int32_t makeContainer() {
  int32_t result = qx_uf_optionStepFault(QX_UF_STEP_CONTAINER);
  if (result == 0) {
    // Zeroed memory leaves pOptions null until makeOptions fills it, which is what defaultOptions
    // relies on.
    g_qxufDefaultContainer = static_cast<QX_UF_CONTAINER*>(std::calloc(1, sizeof(QX_UF_CONTAINER)));
    result = g_qxufDefaultContainer != nullptr ? QX_UF_OK : QX_UF_ERR_NO_MEMORY;
  }
  if (result != QX_UF_OK) {
    QXUF_LOG(QXUF_LOG_ERROR, "Fail to initialize container, err = %d", result);
    return result;
  }
  g_qxufDefaultContainer->u32Signature = QX_UF_CONTAINER_SIGNATURE;
  return QX_UF_OK;
}

int32_t makeOptions(const char* identifier1, const char* identifier2) {
  static const QX_WCHAR kWorkingFolder[] = u".";
  // The container is packed: its options pointer is written whole, never
  // through its (unaligned) address.
  QX_UF_CONTEXT_OPTIONS* options = nullptr;
  const int32_t result = qx_uf_initContextOptions(&options, kWorkingFolder, identifier1, identifier2);
  g_qxufDefaultContainer->pOptions = options;
  if (result != QX_UF_OK) QXUF_LOG(QXUF_LOG_FATAL, "Fail to initialize context options! ErrorCode=%d", result);
  return result;
}

int32_t makePatternHandle() {
  int32_t result = qx_uf_optionStepFault(QX_UF_STEP_PTN_HANDLE);
  if (result == 0) result = qx_uf_initPtnHandle(&defaultOptions()->pPtnHandle);
  // A positive result of any size is success here and becomes QX_UF_OK, the one value startParts
  // accepts. A result of 0 is returned as it is and therefore counts as a failure.
  if (result > 0) return QX_UF_OK;
  QXUF_LOG(QXUF_LOG_FATAL, "Fail to initialize pattern handle! ErrorCode: %d!", result);
  return result;
}

int32_t makeCache() {
  QX_UF_CONTEXT_OPTIONS* options = defaultOptions();
  int32_t result = qx_uf_optionStepFault(QX_UF_STEP_ENGINE_CACHE);
  // Size and sharing come from the options block, so the cache can't be made before it.
  if (result == 0) result = qx_uf_initCache(&options->pCache, options->u32CacheSize, 0, options->bSharedCache);
  if (result == QX_UF_OK) return QX_UF_OK;
  QXUF_LOG(QXUF_LOG_FATAL, "Fail to initialize the cache! ErrorCode=%d", result);
  return result;
}

int32_t startHttpLib() {
  int32_t result = qx_uf_optionStepFault(QX_UF_STEP_HTTP_LIB);
  if (result == 0) result = qx_uf_initHttpLib();
  if (result == QX_UF_OK) return QX_UF_OK;
  QXUF_LOG(QXUF_LOG_FATAL, "Fail to initialize the network library! ErrorCode=%d", result);
  return result;
}

// Frees the default container with what it holds (its cache, its pattern
// handle, its options block), each only when present.
void freeContainerParts(const StartedParts& made) {
  // The cache and the pattern handle hang off the options block, so they go first, while their
  // pointers can still be reached; the block follows, and the container that points to it is last.
  QX_UF_CONTEXT_OPTIONS* options = defaultOptions();
  if (made.cache && options != nullptr) {
    const int32_t result = qx_uf_uninitCache(&options->pCache);
    if (result != QX_UF_OK) QXUF_LOG(QXUF_LOG_WARN, "Cache uninitialize failed! ErrorCode=%d", result);
  }
  if (made.patternHandle && options != nullptr) qx_uf_uninitPtnHandle(&options->pPtnHandle);
  if (made.options && g_qxufDefaultContainer != nullptr) {
    // Goes through a local because the container is packed, then writes back whatever the call
    // left in it.
    QX_UF_CONTEXT_OPTIONS* block = g_qxufDefaultContainer->pOptions;
    const int32_t result = qx_uf_uninitContextOptions(&block);
    g_qxufDefaultContainer->pOptions = block;
    if (result != QX_UF_OK) QXUF_LOG(QXUF_LOG_WARN, "Context Option uninitialize failed! ErrorCode=%d", result);
  }
  if (made.container) {
    if (g_qxufDefaultContainer == nullptr) {
      QXUF_LOG(QXUF_LOG_WARN, "Container uninitialize failed! ErrorCode=%d", QX_UF_ERR_PARAM);
    }
    std::free(g_qxufDefaultContainer);
    g_qxufDefaultContainer = nullptr;
  }
}

// Undoes the parts of a failed start in reverse order.
void undoStart(const StartedParts& made) {
  // The HTTP library was started last, so it goes first, and the engine options that were made
  // before everything else go last.
  if (made.httpLib) qx_uf_uninitHttpLib();
  freeContainerParts(made);
  if (made.engineOptions) qx_uf_uninitEngineOptions();
}

// Sets a flag only after its step has succeeded, so an early return leaves `made` naming just the
// finished parts. Undoing them is left to the caller.
int32_t startParts(const char* identifier1, const char* identifier2, uint8_t extendedStart, uint32_t type,
                   StartedParts* made) {
  // On failure this call has already cleared its own state, so the engineOptions flag rightly
  // stays false.
  int32_t result = qx_uf_initEngineOptions(extendedStart, type);
  if (result != QX_UF_OK) {
    QXUF_LOG(QXUF_LOG_FATAL, "Fail to initialize engine options! ErrorCode=%d", result);
    return result;
  }
  made->engineOptions = true;
  if (withContainer(type)) {
    result = makeContainer();
    if (result != QX_UF_OK) return result;
    made->container = true;
    result = makeOptions(identifier1, identifier2);
    if (result != QX_UF_OK) return result;
    made->options = true;
    result = makePatternHandle();
    if (result != QX_UF_OK) return result;
    made->patternHandle = true;
    // An extended start gets its container without a cache.
    if (!extendedStart) {
      result = makeCache();
      if (result != QX_UF_OK) return result;
      made->cache = true;
    }
  }
  if (withNetwork(type)) {
    result = startHttpLib();
    if (result != QX_UF_OK) return result;
    made->httpLib = true;
  }
  return QX_UF_OK;
}

// Takes every idle connection out of the pool and frees it.
void drainIdlePool() {
  QX_UF_ORDERED_LIST* pool = g_qxufEngineOptions.pIdlePool;
  if (pool == nullptr) return;
  QX_UF_HTTP_HANDLE* connection = nullptr;
  for (;;) {
    // The list's records are handle pointers, so each pop copies one pointer into `connection`.
    const int32_t result = qx_uf_popOrderedList(pool, &connection, sizeof connection);
    if (result == QX_UF_ERR_EMPTY) return;
    // An error other than an empty list also ends the loop, since a pop that keeps failing would
    // otherwise spin forever.
    if (result != QX_UF_OK) {
      QXUF_LOG(QXUF_LOG_WARN, "Fail to get idle connection from connection pool, err=%d", result);
      return;
    }
    // The record is keyed by the handle's address, so it is removed before the handle is freed. A
    // record left behind would make registryHoldsRecords report a pooled connection as still open.
    qx_uf_removePoolDependency(connection);
    QXUF_LOG(QXUF_LOG_DEBUG, "Free the connection handle %p in HTTP connection pool", static_cast<void*>(connection));
    qx_uf_uninitHTTPHandle(&connection);
  }
}

// Returns true when the dependency registry holds any record.
bool registryHoldsRecords() {
  QX_UF_ORDERED_LIST* registry = g_qxufEngineOptions.pDependencies;
  if (registry == nullptr) return false;
  bool any = false;
  qx_uf_lookupOrderedList(
      registry,
      [](void* context, const void*, uint32_t) -> uint32_t {
        *static_cast<bool*>(context) = true;
        // One record answers the question, so the walk stops at the first.
        return QX_UF_ORDERED_LIST_STOP;
      },
      &any);
  return any;
}

}  // namespace

// Checks run from the broadest to the narrowest: stopped engine, missing environment, then init
// type. For example, a started engine without an environment gives QX_UF_ERR_ENGINE_NOT_STARTED
// when needEnvironment is set, even if its type is wrong too. `call` serves only the log text.
int32_t qx_uf_checkEngineState(const char* call, bool needEnvironment, bool needTypes12) {
  const uint8_t state = g_qxufEngineOptions.u8EngineState;
  if (state == QX_UF_ENGINE_STOPPED) {
    QXUF_LOG(QXUF_LOG_FATAL, "Error! Engine has not been initialized!");
    return QX_UF_ERR_ENGINE_NOT_STARTED;
  }
  if (needEnvironment && state == QX_UF_ENGINE_STARTED) {
    QXUF_LOG(QXUF_LOG_FATAL, "Error! Engine has not been allocated environment! Please use QX_UF_allocEnv() first!");
    return QX_UF_ERR_ENGINE_NOT_STARTED;
  }
  const uint32_t type = g_qxufEngineOptions.u32InitType;
  if (needTypes12 && !withContainer(type)) {
    QXUF_LOG(QXUF_LOG_ERROR, "%s can't be used with init type %d", call, static_cast<int>(type));
    return QX_UF_ERR_INIT_TYPE;
  }
  return QX_UF_OK;
}

// Records the connection as dependent on the engine itself. qx_uf_removePoolDependency must pass
// the same kinds and engine handle to find the record again.
bool qx_uf_addPoolDependency(const void* connection) {
  return qx_uf_insertDependency(g_qxufEngineOptions.pDependencies, connection, QX_UF_DEP_KIND_HTTP_HANDLE,
                                QX_UF_DEP_ENGINE_HANDLE, QX_UF_DEP_KIND_ENGINE);
}

bool qx_uf_removePoolDependency(const void* connection) {
  return qx_uf_removeDependency(g_qxufEngineOptions.pDependencies, connection, QX_UF_DEP_KIND_HTTP_HANDLE,
                                QX_UF_DEP_ENGINE_HANDLE, QX_UF_DEP_KIND_ENGINE);
}

int32_t QX_UF_initEngImpl(const char* identifier1, const char* identifier2, uint8_t extendedStart,
                          const QX_UF_INIT_EX* initEx) {
  uint32_t type = QX_UF_INIT_NORMAL;
  if (initEx != nullptr) {
    // Only serial number 0 and types from QX_UF_INIT_NORMAL to QX_UF_INIT_CONTEXT, both included,
    // pass. This comes before anything is made, so a refusal has nothing to undo.
    if (initEx->u16SN != 0 || initEx->u32InitType < QX_UF_INIT_NORMAL || initEx->u32InitType > QX_UF_INIT_CONTEXT) {
      QXUF_LOG(QXUF_LOG_FATAL, "The SN of structure QX_UF_INIT_EX is wrong or QX_UF_INIT_TYPE(%d) is not supported.",
               static_cast<int>(initEx->u32InitType));
      return QX_UF_ERR_PARAM;
    }
    type = initEx->u32InitType;
    QXUF_LOG(QXUF_LOG_DEBUG, "SN of QX_UF_INIT_EX is %d, init type is %d.", initEx->u16SN, static_cast<int>(type));
  }
  StartedParts made;
  const int32_t result = startParts(identifier1, identifier2, extendedStart, type, &made);
  if (result != QX_UF_OK) undoStart(made);
  return result;
}

int32_t QX_UF_uninitEngImpl() {
  const uint32_t type = g_qxufEngineOptions.u32InitType;
  g_qxufEngineOptions.bIdlePoolUsable = 0;  // a rating running now keeps its connection to itself
  // Must come before the registry check, because pooled connections have records of their own, and
  // before the HTTP library is stopped, because it frees HTTP handles.
  drainIdlePool();
  // Every handle left open is the host's; the registry can only say so.
  if (registryHoldsRecords()) {
    QXUF_LOG(QXUF_LOG_WARN, "Still some handle keep opened, possible memory leak, please check your program");
  }
  if (withNetwork(type)) {
    const int32_t result = qx_uf_uninitHttpLib();
    if (result != QX_UF_OK) QXUF_LOG(QXUF_LOG_WARN, "Network library uninitialize failed! ErrorCode=%d", result);
  }
  if (withContainer(type)) {
    StartedParts made;  // each part that is there: the cache only while allocated
    // The start's own record is gone by now, so all four container flags are set. The other two
    // stay false: freeContainerParts doesn't read them, and this function stops those parts
    // itself.
    made.cache = made.patternHandle = made.options = made.container = true;
    freeContainerParts(made);
  }
  // Comes last because it frees the pool and the registry and wipes the init type used above.
  qx_uf_uninitEngineOptions();
  QXUF_LOG(QXUF_LOG_DEBUG, "Uninitialize QXUFE successfully, version = %d.%d.%d with %s OpenSSL library",
           static_cast<int>(QX_UF_ENGINE_VERSION_MAJOR), static_cast<int>(QX_UF_ENGINE_VERSION_MINOR),
           static_cast<int>(QX_UF_ENGINE_VERSION_BUILD), "dynamic link");
  // Failed steps are only logged as warnings, so the stop runs to its end and reports success
  // regardless.
  return QX_UF_OK;
}
