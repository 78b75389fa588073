// The container exports of the context interface: making and freeing a
// container with its options block, and its options under the container
// option lock.
#include <cstdint>
#include <cstdlib>

#include "qxuf.h"
#include "qxufeng/qxuf_container.h"
#include "qxufeng/qxuf_context_api.h"
#include "qxufeng/qxuf_context_options.h"
#include "qxufeng/qxuf_engine_options.h"
#include "qxufeng/qxuf_option.h"
#include "qxuflog/qxuf_log.h"
#include "qxufutils/qxuf_dependency.h"
#include "qxufutils/qxuf_rwlock.h"
#include "qxufutils/qxuf_status.h"

namespace {

// IDs 1-3, 6-9, 12, 13, 15-18, 20-39 and 41-43: the options a container may
// carry apart from the engine-wide ones.
bool containerOptionId(int32_t id) {
  // The gaps are 4, 5, 10, 11, 14, 19 and 40. The ID is signed, so 0 and negative values fail
  // every range, as does 44 or more.
  return (id >= 1 && id <= 3) || (id >= 6 && id <= 9) || id == 12 || id == 13 || (id >= 15 && id <= 18) ||
         (id >= 20 && id <= 39) || (id >= 41 && id <= 43);
}

// The guard, the container and the option ID both option exports test.
int32_t checkOptionCall(const char* call, const QX_UF_CONTAINER* container, int32_t id) {
  // The order decides which error a caller sees: first the context guard, then a null handle, then
  // the signature, and the option ID last. A bad handle with a bad ID is therefore reported as a
  // bad handle.
  int32_t result = _checkContextAPI(call);
  if (result != QX_UF_OK) return result;
  if (container == nullptr) {
    QXUF_LOG(QXUF_LOG_ERROR, "hCtner is NULL, please check");
    return QX_UF_ERR_PARAM;
  }
  result = _checkSignature(call, nullptr, container, nullptr);
  if (result != QX_UF_OK) return result;
  if (!containerOptionId(id)) {
    QXUF_LOG(QXUF_LOG_ERROR, "Invalid option ID(%d)", static_cast<int>(id));
    return QX_UF_ERR_OPTION_ID;
  }
  return QX_UF_OK;
}

// The block's store handles in the order a freed container drops its
// records to them: engine cache, local pattern database, Marzel database,
// new-domain database.
void removeStoreRecords(const QX_UF_CONTAINER* container, QX_UF_CONTEXT_OPTIONS* block) {
  // The handles are read from the options block, so this has to run before
  // qx_uf_uninitContextOptions takes the block apart.
  const void* const stores[] = {block->pCache, block->pPtnHandle, block->pMarzelHandle, block->pNewDomainHandle};
  for (const void* store : stores) {
    // A store the container was never given has no record to drop.
    if (store == nullptr) continue;
    qx_uf_removeDependency(g_qxufEngineOptions.pDependencies, container, QX_UF_DEP_KIND_CONTAINER, store,
                           QX_UF_DEP_KIND_OBJECT);
  }
}

// Enough for a %x log line, but not unique in a 64-bit process: 0x100002000 and 0x2000 both print
// as 2000. It must not be used to identify a handle.
unsigned lowBits(const void* handle) {
  return static_cast<unsigned>(reinterpret_cast<uintptr_t>(handle) & 0xFFFFFFFFu);
}

}  // namespace

QXUF_API int32_t QX_UF_initContainer(QX_UF_CONTAINER** phCtner, const QX_UF_CONTAINER_INFO* pvParam) {
  int32_t result = _checkContextAPI("QX_UF_initContainer");
  if (result != QX_UF_OK) return result;
  if (phCtner == nullptr) {
    QXUF_LOG(QXUF_LOG_ERROR, "phCtner is NULL, please check");
    return QX_UF_ERR_PARAM;
  }
  *phCtner = nullptr;
  // The caller's handle is already null here, so this and every later failure leaves it null; only
  // the guard above returns with it untouched.
  if (pvParam == nullptr) {
    QXUF_LOG(QXUF_LOG_ERROR, "pvParam is NULL, please check");
    return QX_UF_ERR_PARAM;
  }
  // Zeroed memory, so any field not written below starts as 0.
  auto* container = static_cast<QX_UF_CONTAINER*>(std::calloc(1, sizeof(QX_UF_CONTAINER)));
  if (container == nullptr) {
    QXUF_LOG(QXUF_LOG_ERROR, "Fail to initialize container, err = %d", QX_UF_ERR_NO_MEMORY);
    return QX_UF_ERR_NO_MEMORY;
  }
  // The container is packed: its options pointer is written whole, never
  // through its (unaligned) address.
  QX_UF_CONTEXT_OPTIONS* options = nullptr;
  result = qx_uf_initContextOptions(&options, pvParam->pcwszWorkingFolder, pvParam->pcszIdentifier1,
                                    pvParam->pcszIdentifier2);
  if (result != QX_UF_OK) {
    // Nothing has been published or registered yet, so the container's own memory is all that is
    // released here.
    std::free(container);
    QXUF_LOG(QXUF_LOG_ERROR, "Fail to initialize container members, err = %d", result);
    return result;
  }
  // The signature is written only once the options block exists, so a container that carries it
  // also has its options.
  container->u32Signature = QX_UF_CONTAINER_SIGNATURE;
  container->pOptions = options;
  *phCtner = container;
  QXUF_LOG(QXUF_LOG_INFO, "Create a QX_UF_CONTAINER(%p) successfully", static_cast<void*>(container));
  // Records that the container depends on the engine. QX_UF_uninitContainer removes the record
  // with the same four values, so the two calls must be kept alike.
  qx_uf_insertDependency(g_qxufEngineOptions.pDependencies, container, QX_UF_DEP_KIND_CONTAINER,
                         QX_UF_DEP_ENGINE_HANDLE, QX_UF_DEP_KIND_ENGINE);
  return QX_UF_OK;
}

QXUF_API int32_t QX_UF_uninitContainer(QX_UF_CONTAINER** phCtner) {
  int32_t result = _checkContextAPI("QX_UF_uninitContainer");
  if (result != QX_UF_OK) return result;
  if (phCtner == nullptr) {
    QXUF_LOG(QXUF_LOG_ERROR, "phCtner is NULL, please check");
    return QX_UF_ERR_PARAM;
  }
  QX_UF_CONTAINER* container = *phCtner;
  // A successful call nulls the caller's handle, so a second call with the same variable ends here
  // with QX_UF_OK.
  if (container == nullptr) {
    QXUF_LOG(QXUF_LOG_WARN, "*phCtner is NULL: Skip destroy");
    return QX_UF_OK;
  }
  result = _checkSignature("QX_UF_uninitContainer", nullptr, container, nullptr);
  if (result != QX_UF_OK) return result;
  QXUF_LOG(QXUF_LOG_INFO, "Try to destroy QX_UF_CONTAINER(%p)", static_cast<void*>(container));
  QX_UF_ORDERED_LIST* registry = g_qxufEngineOptions.pDependencies;
  // Asked before anything is taken apart, so a refusal with QX_UF_ERR_IN_USE leaves the container,
  // its options and its records as they were. The container's own record to the engine is still
  // registered at this point and is removed further down.
  if (qx_uf_hasDependency(registry, container, QX_UF_DEP_KIND_CONTAINER)) {
    QXUF_LOG(QXUF_LOG_ERROR,
             "QX_UF_CONTAINER(%p) still has dependency to other handle, you should check your program.",
             static_cast<void*>(container));
    return QX_UF_ERR_IN_USE;
  }
  // Copied to a local because the next calls need the block, and the last one takes the address of
  // a pointer, which must not be that of the packed member.
  QX_UF_CONTEXT_OPTIONS* options = container->pOptions;
  removeStoreRecords(container, options);
  qx_uf_removeDependency(registry, container, QX_UF_DEP_KIND_CONTAINER, QX_UF_DEP_ENGINE_HANDLE,
                         QX_UF_DEP_KIND_ENGINE);
  result = qx_uf_uninitContextOptions(&options);
  // A failure here is logged but does not stop the teardown: the container is still freed and the
  // call returns QX_UF_OK.
  if (result != QX_UF_OK) QXUF_LOG(QXUF_LOG_ERROR, "Fail to uninitialize container members, err = %d", result);
  // Logged before the free: the line prints the handle's address.
  QXUF_LOG(QXUF_LOG_INFO, "Destroy QX_UF_CONTAINER(%p) successfully", static_cast<void*>(container));
  std::free(container);
  *phCtner = nullptr;
  return QX_UF_OK;
}

QXUF_API int32_t QX_UF_setContainerOpt(QX_UF_CONTAINER* hCtner, int32_t eOptID, const void* pvData,
                                       uint32_t u32DataSize) {
  int32_t result = checkOptionCall("QX_UF_setContainerOpt", hCtner, eOptID);
  if (result != QX_UF_OK) return result;
  QX_UF_CONTEXT_OPTIONS* options = hCtner->pOptions;
  // The lock lives in the options block, so it is reached only after checkOptionCall has accepted
  // the handle.
  QX_UF_RWLOCK* lock = options->containerOptionLock;
  // The lock lines print the handles with %x: their low 32 bits, passed as
  // the unsigned value the format reads.
  const unsigned lockId = lowBits(lock);
  const unsigned ctnerBits = lowBits(hCtner);
  void* const ctnerId = static_cast<void*>(hCtner);
  const unsigned optId = static_cast<unsigned>(eOptID);
  // Without the lock the option is not touched.
  if (!qx_uf_lockWriteLock(lock)) {
    QXUF_LOG(QXUF_LOG_ERROR, "Fail to lock 0x%x on container 0x%x, eOptID = 0x%x", lockId, ctnerBits, optId);
    return QX_UF_ERR_LOCK;
  }
  QXUF_LOG(QXUF_LOG_DEBUG, "Enter critical section 0x%x on container 0x%x, eOptID = 0x%x", lockId, ctnerBits, optId);
  // The result is kept and tested only after the unlock, so that a refused option or value does
  // not leave the lock held.
  result = qx_uf_setOption(options, static_cast<uint32_t>(eOptID), pvData, u32DataSize);
  // A failed unlock outranks the result: the caller gets QX_UF_ERR_UNLOCK even when the option was
  // set, and the setter's own code appears only in the log line.
  if (!qx_uf_unlockWriteLock(lock)) {
    QXUF_LOG(QXUF_LOG_ERROR, "Fail to unlock 0x%x on container 0x%x, eOptID = 0x%x, ret = %d", lockId, ctnerBits,
             optId, result);
    return QX_UF_ERR_UNLOCK;
  }
  QXUF_LOG(QXUF_LOG_DEBUG, "Leave critical section 0x%x on container 0x%x, eOptID = 0x%x, ret = %d", lockId,
           ctnerBits, optId, result);
  if (result != QX_UF_OK) {
    QXUF_LOG(QXUF_LOG_ERROR, "Fail to set QX_UF_CONTAINER(%p) option, err=%d", ctnerId, result);
    return result;
  }
  QXUF_LOG(QXUF_LOG_DEBUG, "Set option ID(%d) of QX_UF_CONTAINER(%p) successfully", static_cast<int>(eOptID), ctnerId);
  return QX_UF_OK;
}

QXUF_API int32_t QX_UF_getContainerOpt(QX_UF_CONTAINER* hCtner, int32_t eOptID, void* pvBuffer,
                                       uint32_t* pu32BufferSize) {
  // The same tests as for setting, so the IDs that can be read are exactly those that can be set.
  int32_t result = checkOptionCall("QX_UF_getContainerOpt", hCtner, eOptID);
  if (result != QX_UF_OK) return result;
  void* const ctnerId = static_cast<void*>(hCtner);
  // The buffer and its size go on unchanged and are not tested here, so any error about them comes
  // from qx_uf_getOption.
  result = qx_uf_getOption(hCtner->pOptions, static_cast<uint32_t>(eOptID), pvBuffer, pu32BufferSize);
  if (result != QX_UF_OK) {
    QXUF_LOG(QXUF_LOG_ERROR, "Fail to get QX_UF_CONTAINER(%p) option, err=%d", ctnerId, result);
    return result;
  }
  QXUF_LOG(QXUF_LOG_DEBUG, "Get option ID(%d) of QX_UF_CONTAINER(%p) successfully", static_cast<int>(eOptID), ctnerId);
  return QX_UF_OK;
}
