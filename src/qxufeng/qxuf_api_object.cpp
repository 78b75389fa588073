// The object exports of the context interface: making an object around one
// store, acting on it (qxuf_object_action.cpp), freeing it once no
// container holds its store, and loading it into a container's slot of its
// ID, with the registry records of each step.
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "marzeldb/qxuf_marzel_handle.h"
#include "ptncache/qxuf_ptn_cache.h"
#include "qxuf.h"
#include "qxufeng/qxuf_container.h"
#include "qxufeng/qxuf_context_api.h"
#include "qxufeng/qxuf_engine_cache.h"
#include "qxufeng/qxuf_engine_options.h"
#include "qxufeng/qxuf_object.h"
#include "qxuflog/qxuf_log.h"
#include "qxufutils/qxuf_dependency.h"
#include "qxufutils/qxuf_status.h"

namespace {

// Logs a parameter size other than `expected`. Returns -1.
int32_t refuseSize(uint32_t size, uint32_t expected) {
  QXUF_LOG(QXUF_LOG_ERROR, "Mismatch input size %d, the correct size is %d", static_cast<int>(size),
           static_cast<int>(expected));
  return QX_UF_ERR_PARAM;
}

// Checks that the record of `expected` bytes is there. Returns 1 or -1 (logged).
int32_t checkParameter(const void* param, uint32_t size, uint32_t expected) {
  // The size is tested before the pointer, so a null record with a wrong size is reported as a
  // size mismatch. The match must be exact: a longer record is refused as well as a shorter one.
  if (size != expected) return refuseSize(size, expected);
  if (param == nullptr) {
    QXUF_LOG(QXUF_LOG_ERROR, "Parameter pvParam can't be NULL, please check");
    return QX_UF_ERR_PARAM;
  }
  return QX_UF_OK;
}

int32_t makeCache(void** store, const void* param, uint32_t size) {
  int32_t result = checkParameter(param, size, sizeof(QX_UF_OBJECT_INFO_CACHE_INIT));
  if (result != QX_UF_OK) return result;
  QX_UF_OBJECT_INFO_CACHE_INIT info;
  // Copied by bytes because the host's pointer carries no promise of alignment. The fields are
  // then read from the local copy.
  std::memcpy(&info, param, sizeof info);
  // The new handle goes through a typed local, as qx_uf_initCache takes a QX_UF_CACHE_HANDLE** and
  // `store` is a void**. *store is assigned only after success.
  QX_UF_CACHE_HANDLE* cache = nullptr;
  result = qx_uf_initCache(&cache, info.u32CacheSize, 0, info.bShared);
  if (result != QX_UF_OK) {
    QXUF_LOG(QXUF_LOG_ERROR, "Fail to initialize cache object, err=%d", result);
    return result;
  }
  *store = cache;
  return QX_UF_OK;
}

// Takes no parameter record: makeStore ignores the host's pvParam and size for this ID, whatever
// they are.
int32_t makePatterns(void** store) {
  PtnCacheHandle* patterns = nullptr;
  const int32_t result = qx_uf_initPtnHandle(&patterns);
  if (result != QX_UF_OK) {
    QXUF_LOG(QXUF_LOG_ERROR, "Fail to initialize pattern object, err=%d", result);
    return result;
  }
  *store = patterns;
  return QX_UF_OK;
}

// The Marzel handle refuses sizes above 0x3FFFFF KB with the limit's lines
// and takes 0 as its defaults.
int32_t makeMarzel(void** store, uint32_t id, const void* param, uint32_t size) {
  int32_t result = checkParameter(param, size, sizeof(QX_UF_OBJECT_INFO_MARZEL_INIT));
  if (result == QX_UF_OK) {
    QX_UF_OBJECT_INFO_MARZEL_INIT info;
    std::memcpy(&info, param, sizeof info);
    // makeStore sends just the two Marzel IDs here, so anything but QX_UF_OBJECT_ID_MARZEL is the
    // new-domain store. The same handle type serves both; the kind given here sets them apart.
    const QX_UF_MARZEL_KIND kind = id == QX_UF_OBJECT_ID_MARZEL ? QX_UF_MARZEL_URL : QX_UF_MARZEL_NEW_DOMAIN;
    MarzelDBHandle* handle = nullptr;
    result = qx_uf_initMarzelDBHandle(&handle, info.u32WriteBufferSize, info.u32CacheSize, info.bReadChecksum, kind);
    *store = handle;
  }
  // One test for both failures: a refused parameter record, already logged by checkParameter, gets
  // this second line with the store's name.
  if (result != QX_UF_OK) {
    QXUF_LOG(QXUF_LOG_ERROR, "Fail to initialize %s pattern object, err=%d", qx_uf_objectStoreName(id), result);
  }
  return result;
}

// Makes the store of object `id` into *store. Returns 1, or a refusal
// (logged) with *store null.
int32_t makeStore(void** store, uint32_t id, const void* param, uint32_t size) {
  // The one place where an ID is admitted for a new object. The default branches of freeStore,
  // slotStore and fillSlot treat any remaining ID as a Marzel store, so a new ID needs a case in
  // each of them as well.
  switch (id) {
    case QX_UF_OBJECT_ID_CACHE:
      return makeCache(store, param, size);
    case QX_UF_OBJECT_ID_PTN:
      return makePatterns(store);
    case QX_UF_OBJECT_ID_MARZEL:
    case QX_UF_OBJECT_ID_NEW_DOMAIN:
      return makeMarzel(store, id, param, size);
    default:
      QXUF_LOG(QXUF_LOG_ERROR, "Invalid object ID %d", static_cast<int>(id));
      return QX_UF_ERR_PARAM;
  }
}

// Frees the store of object `id`; a Marzel store still open is closed first.
void freeStore(void* store, uint32_t id) {
  switch (id) {
    case QX_UF_OBJECT_ID_CACHE: {
      // The release functions take the address of a handle, so each case passes a typed local. The
      // object's pvHandle is not updated; QX_UF_uninitObject frees the object right after.
      auto* cache = static_cast<QX_UF_CACHE_HANDLE*>(store);
      qx_uf_uninitCache(&cache);
      return;
    }
    case QX_UF_OBJECT_ID_PTN: {
      auto* patterns = static_cast<PtnCacheHandle*>(store);
      qx_uf_uninitPtnHandle(&patterns);
      return;
    }
    default: {
      auto* handle = static_cast<MarzelDBHandle*>(store);
      if (qx_uf_isMarzelDBOpen(handle)) qx_uf_closeMarzelDB(handle);
      qx_uf_uninitMarzelDBHandle(&handle);
      return;
    }
  }
}

// The store in the block's slot of object `id`.
void* slotStore(const QX_UF_CONTEXT_OPTIONS* block, uint32_t id) {
  // The default stands for the new-domain slot. QX_UF_loadObject refuses IDs above
  // QX_UF_OBJECT_ID_NEW_DOMAIN before it calls this or fillSlot.
  switch (id) {
    case QX_UF_OBJECT_ID_CACHE:
      return block->pCache;
    case QX_UF_OBJECT_ID_PTN:
      return block->pPtnHandle;
    case QX_UF_OBJECT_ID_MARZEL:
      return block->pMarzelHandle;
    default:
      return block->pNewDomainHandle;
  }
}

// Puts `store` into the block's slot of object `id`.
void fillSlot(QX_UF_CONTEXT_OPTIONS* block, uint32_t id, void* store) {
  // The casts must name the type the store was made with in makeStore, since a void pointer
  // carries no check. The old store in the slot is overwritten and not freed: it belongs to its
  // own object.
  switch (id) {
    case QX_UF_OBJECT_ID_CACHE:
      block->pCache = static_cast<QX_UF_CACHE_HANDLE*>(store);
      return;
    case QX_UF_OBJECT_ID_PTN:
      block->pPtnHandle = static_cast<PtnCacheHandle*>(store);
      return;
    case QX_UF_OBJECT_ID_MARZEL:
      block->pMarzelHandle = static_cast<MarzelDBHandle*>(store);
      return;
    default:
      block->pNewDomainHandle = static_cast<MarzelDBHandle*>(store);
      return;
  }
}

}  // namespace

// Meant for the two Marzel IDs: every ID other than QX_UF_OBJECT_ID_MARZEL yields "new domain".
const char* qx_uf_objectStoreName(uint32_t id) { return id == QX_UF_OBJECT_ID_MARZEL ? "marzel" : "new domain"; }

QXUF_API int32_t QX_UF_initObject(QX_UF_OBJECT** phObj, uint32_t u32ObjectID, const void* pvParam,
                                  uint32_t u32ParamSize) {
  int32_t result = _checkContextAPI("QX_UF_initObject");
  if (result != QX_UF_OK) return result;
  if (phObj == nullptr) {
    QXUF_LOG(QXUF_LOG_ERROR, "phObj is NULL, please check");
    return QX_UF_ERR_PARAM;
  }
  *phObj = nullptr;
  // The object is allocated before the store, so a failed allocation leaves no store to undo and a
  // failed store needs just the one free below. In both cases the host finds *phObj null.
  auto* object = static_cast<QX_UF_OBJECT*>(std::calloc(1, sizeof(QX_UF_OBJECT)));
  if (object == nullptr) {
    QXUF_LOG(QXUF_LOG_ERROR, "Fail to allocate memory size %d to object handle", static_cast<int>(sizeof(QX_UF_OBJECT)));
    return QX_UF_ERR_NO_MEMORY;
  }
  void* store = nullptr;
  result = makeStore(&store, u32ObjectID, pvParam, u32ParamSize);
  if (result != QX_UF_OK) {
    std::free(object);
    return result;
  }
  // The signature goes in only once the store exists. Later calls have the object examined by
  // _checkSignature before they use its fields.
  object->u32Signature = QX_UF_OBJECT_SIGNATURE;
  object->u32ObjectID = u32ObjectID;
  object->pvHandle = store;
  *phObj = object;
  QXUF_LOG(QXUF_LOG_INFO, "Create a QX_UF_OBJECT(%p) ID(%d) Handle(%p) successfully", static_cast<void*>(object),
           static_cast<int>(u32ObjectID), store);
  // The registry knows the object by its store's address, not by the QX_UF_OBJECT address.
  // QX_UF_loadObject and QX_UF_uninitObject must use the same key to find this record.
  qx_uf_insertDependency(g_qxufEngineOptions.pDependencies, store, QX_UF_DEP_KIND_OBJECT, QX_UF_DEP_ENGINE_HANDLE,
                         QX_UF_DEP_KIND_ENGINE);
  return QX_UF_OK;
}

QXUF_API int32_t QX_UF_manipulateObject(QX_UF_OBJECT* hObj, uint32_t u32ActionID, void* pvParam,
                                        uint32_t u32ParamSize) {
  int32_t result = _checkContextAPI("QX_UF_manipulateObject");
  if (result != QX_UF_OK) return result;
  if (hObj == nullptr) {
    QXUF_LOG(QXUF_LOG_ERROR, "hObj is NULL, please check");
    return QX_UF_ERR_PARAM;
  }
  // The three pointer arguments are the object, the container and the context; the ones a call
  // does not have are null. The null test above comes first so that a missing object gets its own
  // message.
  result = _checkSignature("QX_UF_manipulateObject", hObj, nullptr, nullptr);
  if (result != QX_UF_OK) return result;
  return qx_uf_actOnObject(hObj, u32ActionID, pvParam, u32ParamSize);
}

QXUF_API int32_t QX_UF_uninitObject(QX_UF_OBJECT** phObj) {
  int32_t result = _checkContextAPI("QX_UF_uninitObject");
  if (result != QX_UF_OK) return result;
  if (phObj == nullptr) {
    QXUF_LOG(QXUF_LOG_ERROR, "phObj is NULL, please check");
    return QX_UF_ERR_PARAM;
  }
  QX_UF_OBJECT* object = *phObj;
  // An empty handle counts as success, so destroying twice through the same variable is harmless:
  // the first call sets it to null.
  if (object == nullptr) {
    QXUF_LOG(QXUF_LOG_WARN, "*phObj is NULL: skip destroy");
    return QX_UF_OK;
  }
  result = _checkSignature("QX_UF_uninitObject", object, nullptr, nullptr);
  if (result != QX_UF_OK) return result;
  // Both values are taken out now because the steps below need them for the registry and for
  // freeStore.
  void* const store = object->pvHandle;
  const uint32_t id = object->u32ObjectID;
  QXUF_LOG(QXUF_LOG_INFO, "Try to destroy a QX_UF_OBJECT(%p) ID(%d) Handle(%p)", static_cast<void*>(object),
           static_cast<int>(id), store);
  // The registry names the container that still holds the store.
  QX_UF_ORDERED_LIST* registry = g_qxufEngineOptions.pDependencies;
  // Asked before anything is changed, so a refusal leaves the object, its store and *phObj usable,
  // and the host can call again once the container has let go. The object's own record names the
  // store first and the engine second, while a container's record names the store second.
  if (qx_uf_hasDependency(registry, store, QX_UF_DEP_KIND_OBJECT)) {
    QXUF_LOG(QXUF_LOG_ERROR, "QX_UF_OBJECT(%p) still has dependency to other handle, you should check your program.",
             store);
    return QX_UF_ERR_IN_USE;
  }
  // The record goes before the store: its key is the store's address, which a later allocation
  // could reuse once the store is freed.
  qx_uf_removeDependency(registry, store, QX_UF_DEP_KIND_OBJECT, QX_UF_DEP_ENGINE_HANDLE, QX_UF_DEP_KIND_ENGINE);
  freeStore(store, id);
  // Logged before the free: the line prints the handle's address.
  QXUF_LOG(QXUF_LOG_INFO, "Destroy a QX_UF_OBJECT(%p) successfully", static_cast<void*>(object));
  std::free(object);
  *phObj = nullptr;
  return QX_UF_OK;
}

QXUF_API int32_t QX_UF_loadObject(QX_UF_CONTAINER* hCtner, QX_UF_OBJECT* hObj) {
  int32_t result = _checkContextAPI("QX_UF_loadObject");
  if (result != QX_UF_OK) return result;
  if (hCtner == nullptr) {
    QXUF_LOG(QXUF_LOG_ERROR, "hCtner is NULL, please check");
    return QX_UF_ERR_PARAM;
  }
  if (hObj == nullptr) {
    QXUF_LOG(QXUF_LOG_ERROR, "hObj is NULL, please check");
    return QX_UF_ERR_PARAM;
  }
  result = _checkSignature("QX_UF_loadObject", hObj, hCtner, nullptr);
  if (result != QX_UF_OK) return result;
  const uint32_t id = hObj->u32ObjectID;
  if (id > QX_UF_OBJECT_ID_NEW_DOMAIN) {
    QXUF_LOG(QXUF_LOG_ERROR, "Invalid ID(%d) of QX_UF_OBJECT(%p)", static_cast<int>(id), static_cast<void*>(hObj));
    return QX_UF_ERR_PARAM;
  }
  QX_UF_CONTEXT_OPTIONS* block = hCtner->pOptions;
  QX_UF_ORDERED_LIST* registry = g_qxufEngineOptions.pDependencies;
  // An empty slot has no record, hence the null test. For a filled one the container's record of
  // the old store is dropped before the new one is added; otherwise QX_UF_uninitObject would go on
  // refusing the replaced object. Loading the same object again removes and re-adds the same
  // record.
  const void* const old = slotStore(block, id);
  if (old != nullptr) qx_uf_removeDependency(registry, hCtner, QX_UF_DEP_KIND_CONTAINER, old, QX_UF_DEP_KIND_OBJECT);
  void* const store = hObj->pvHandle;
  fillSlot(block, id, store);
  QXUF_LOG(QXUF_LOG_INFO, "Load QX_UF_OBJECT(%p) ID(%d) into QX_UF_CONTAINER(%p) successfully", store,
           static_cast<int>(id), static_cast<void*>(hCtner));
  if (store != nullptr) {
    // From here the container counts as a holder of the store, and QX_UF_uninitObject answers
    // QX_UF_ERR_IN_USE for its object. The slot borrows the store; the object still owns and frees
    // it.
    qx_uf_insertDependency(registry, hCtner, QX_UF_DEP_KIND_CONTAINER, store, QX_UF_DEP_KIND_OBJECT);
  }
  return QX_UF_OK;
}
