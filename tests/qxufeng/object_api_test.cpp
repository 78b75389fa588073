// The object exports: making each kind of object with its parameter checks
// and registry record, refusing null handles and wrong signatures, loading
// objects into containers' slots, and refusing to free a store that a
// container still holds.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "marzeldb/qxuf_marzel_handle.h"
#include "qxuf.h"
#include "qxufeng/context_api_fixture.h"
#include "qxufeng/qxuf_container.h"
#include "qxufeng/qxuf_context_api.h"
#include "qxufeng/qxuf_engine.h"
#include "qxufeng/qxuf_engine_cache.h"
#include "qxufeng/qxuf_options.h"
#include "qxufutils/qxuf_dependency.h"
#include "support/log_capture.h"

namespace {

using qxuf_test::formatted;
using qxuf_test::linesContaining;
using qxuf_test::registered;

// Each test takes objects through their life: made, loaded into a container's slot, refused or
// freed. It then compares four witnesses of every step: the return code, the caller's pointer, the
// log lines and the dependency registry. The registry decides whether a store may go, since
// loading adds a record from the container to the store and freeing looks for such records first.
// The fixture's makeAny also keeps what it makes in objects_, in the order of creation, so later
// steps free through those entries.
class ObjectApi : public qxuf_test::ObjectApiTest {};

// Each object ID with good and refused parameters: a made object carries its
// signature, ID and store and is registered; a refused one leaves the out
// pointer null and logs why.
TEST_F(ObjectApi, MakingEachKindOfObject) {
  // Making an object takes no container, so the engine start alone is enough here.
  ASSERT_EQ(qxuf_test::startEx(QX_UF_INIT_CONTEXT, false), 1);
  const QX_UF_OBJECT_INFO_CACHE_INIT cache{0x100000, 0, {}};
  // Differs from the record above only in its second word, so the -607 comes from that word and
  // not from the size.
  const QX_UF_OBJECT_INFO_CACHE_INIT shared{0x100000, 1, {}};
  // Zero sizes select the defaults, which the log line of the row shows as 4096 KB and 8192 KB.
  const QX_UF_OBJECT_INFO_MARZEL_INIT defaults{0, 0, 0, {}};
  // 0x3FFFFF is 4194303, the largest size taken for both fields; the next two records go one above
  // it, to 4194304, in one field each.
  const QX_UF_OBJECT_INFO_MARZEL_INIT largest{0x3FFFFF, 0x3FFFFF, 1, {}};
  const QX_UF_OBJECT_INFO_MARZEL_INIT bigBuffer{0x400000, 0, 0, {}};
  const QX_UF_OBJECT_INFO_MARZEL_INIT bigCache{0, 0x400000, 0, {}};
  // The size is kept apart from the record, so a row can announce 12 bytes for an 8-byte record.
  // An empty list of lines makes no claim about the log of that row.
  struct Case {
    const char* what;
    uint32_t id;
    const void* param;
    uint32_t size;
    int32_t result;
    std::vector<std::string> lines;
  };
  // The exact record size counts for IDs 0, 2 and 3, while ID 1 reads neither argument: a cache
  // record announced as 3 bytes still gives 1. The two limit rows use ID 2 and ID 3, so each
  // Marzel kind is seen to name itself in its failure line.
  const std::vector<Case> cases = {
      {"cache", 0, &cache, 8, 1, {}},
      {"cache record of 12 bytes", 0, &cache, 12, -1, {"Mismatch input size 12, the correct size is 8"}},
      {"cache without record", 0, nullptr, 8, -1, {"Parameter pvParam can't be NULL, please check"}},
      {"shared cache", 0, &shared, 8, -607, {"Fail to initialize cache object, err=-607"}},
      {"patterns without parameter", 1, nullptr, 0, 1, {}},
      {"patterns ignore a parameter", 1, &cache, 3, 1, {}},
      {"marzel defaults", 2, &defaults, 12, 1,
       {"Initial marzel pattern object with parameters: (WriteBuffer: 4096 KB) (CacheSize: 8192 KB) "
        "(ReadChecksum: Off)(LookupWithIPWhenKnown: False) (LookupWithIPWhenUnknown: True)"}},
      {"marzel largest sizes", 2, &largest, 12, 1,
       {"Initial marzel pattern object with parameters: (WriteBuffer: 4194303 KB) (CacheSize: 4194303 KB) "
        "(ReadChecksum: On)(LookupWithIPWhenKnown: False) (LookupWithIPWhenUnknown: True)"}},
      {"marzel write buffer 0x400000", 2, &bigBuffer, 12, -1,
       {"Write buffer size(4194304) limit exceeds.  (max: 4194303) (0x003FFFFF).",
        "Fail to initialize marzel pattern object, err=-1"}},
      {"new domain cache 0x400000", 3, &bigCache, 12, -1,
       {"Cache size(4194304) limit exceeds.  (max: 4194303) (0x003FFFFF).",
        "Fail to initialize new domain pattern object, err=-1"}},
      {"new domain record of 8 bytes", 3, &defaults, 8, -1,
       {"Mismatch input size 8, the correct size is 12", "Fail to initialize new domain pattern object, err=-1"}},
      {"new domain without record", 3, nullptr, 12, -1, {"Parameter pvParam can't be NULL, please check"}},
      {"unknown ID", 4, &cache, 8, -1, {"Invalid object ID 4"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Captured anew for each row, so a line left by an earlier row can't satisfy this one.
    LogCapture log;
    // Any non-null address would do as a start value; a null after a refusal then proves that the
    // export wrote the pointer.
    QX_UF_OBJECT* object = reinterpret_cast<QX_UF_OBJECT*>(&log);  // cleared first
    ASSERT_EQ(QX_UF_initObject(&object, c.id, c.param, c.size), c.result);
    for (const std::string& line : c.lines) EXPECT_TRUE(log.has(line)) << line;
    if (c.result != 1) {
      EXPECT_EQ(object, nullptr);
      // Searched by its beginning only, as no address exists to fill in for an object that was not
      // made.
      EXPECT_EQ(linesContaining(log, "Create a QX_UF_OBJECT("), 0u);
      continue;
    }
    ASSERT_NE(object, nullptr);
    // Written as a number, so a changed signature constant fails here.
    EXPECT_EQ(object->u32Signature, 0x12345678u);
    EXPECT_EQ(object->u32ObjectID, c.id);
    // Kept because the object is gone after the free below, while the log line and the registry
    // are still checked by this address.
    void* const store = object->pvHandle;
    ASSERT_NE(store, nullptr);
    char line[160];
    std::snprintf(line, sizeof line, "Create a QX_UF_OBJECT(%p) ID(%u) Handle(%p) successfully",
                  static_cast<void*>(object), c.id, store);
    EXPECT_TRUE(log.has(line));
    EXPECT_TRUE(qxuf_test::storeRegistered(object));
    if (c.id == 0) {
      EXPECT_EQ(static_cast<QX_UF_CACHE_HANDLE*>(store)->u32CacheSize, 0x100000u);
    }
    // IDs 2 and 3 share one handle type and differ in its kind. Making the object doesn't open the
    // store; that takes an import or a connect.
    if (c.id >= 2) {
      const auto* marzel = static_cast<MarzelDBHandle*>(store);
      EXPECT_EQ(marzel->kind, c.id == 2 ? QX_UF_MARZEL_URL : QX_UF_MARZEL_NEW_DOMAIN);
      EXPECT_FALSE(qx_uf_isMarzelDBOpen(marzel));
    }
    // The free sets object to null, so its address is saved for the log lines and is only printed
    // from then on.
    QX_UF_OBJECT* const made = object;
    ASSERT_EQ(QX_UF_uninitObject(&object), 1);
    EXPECT_EQ(object, nullptr);
    std::snprintf(line, sizeof line, "Try to destroy a QX_UF_OBJECT(%p) ID(%u) Handle(%p)", static_cast<void*>(made),
                  c.id, store);
    EXPECT_TRUE(log.has(line));
    EXPECT_TRUE(log.has(formatted("Destroy a QX_UF_OBJECT(%p) successfully", made)));
    // The record from the store to the engine must go with the store; the freed address serves
    // only as a key.
    EXPECT_FALSE(registered(store, QX_UF_DEP_KIND_OBJECT, QX_UF_DEP_ENGINE_HANDLE, QX_UF_DEP_KIND_ENGINE));
  }
}

TEST_F(ObjectApi, NullHandlesAndWrongSignaturesAreRefused) {
  startWithContainer();
  // A real object lends its store to the forged records below, so their signature or ID is the one
  // thing wrong with them.
  QX_UF_OBJECT* object = makeAny(QX_UF_OBJECT_ID_PTN);
  {
    LogCapture log;
    EXPECT_EQ(QX_UF_initObject(nullptr, 1, nullptr, 0), -1);
    EXPECT_EQ(QX_UF_uninitObject(nullptr), -1);
    EXPECT_EQ(linesContaining(log, "phObj is NULL, please check"), 2u);
    // A null pointer to the handle is an error, but a handle that is already null counts as freed:
    // the answer is 1 with a warning.
    QX_UF_OBJECT* none = nullptr;
    EXPECT_EQ(QX_UF_uninitObject(&none), 1);
    EXPECT_TRUE(log.has("*phObj is NULL: skip destroy", QXUF_LOG_WARN));
  }
  {
    LogCapture log;
    EXPECT_EQ(QX_UF_loadObject(nullptr, object), -1);
    EXPECT_TRUE(log.has("hCtner is NULL, please check"));
    EXPECT_EQ(QX_UF_loadObject(container_, nullptr), -1);
    EXPECT_EQ(QX_UF_manipulateObject(nullptr, QX_UF_OBJ_ACT_PTN_PURGE, nullptr, 0), -1);
    // One line from the load and one from the action; the load with a null container stopped at
    // the container and adds none.
    EXPECT_EQ(linesContaining(log, "hObj is NULL, please check"), 2u);
  }
  // A wrong first word: refused, nothing freed or loaded.
  QX_UF_OBJECT wrong{0x12345670, QX_UF_OBJECT_ID_PTN, object->pvHandle};
  // The free takes the address of a pointer, and a refusal must leave that pointer as it was. The
  // record lives on the stack, so it must not be freed.
  QX_UF_OBJECT* wrongPointer = &wrong;
  // Carries the real block, so a load that overlooked the signature would reach the real slots,
  // which are checked at the end.
  QX_UF_CONTAINER wrongContainer{0x23456780, container_->pOptions};
  {
    LogCapture log;
    EXPECT_EQ(QX_UF_uninitObject(&wrongPointer), -1);
    EXPECT_EQ(wrongPointer, &wrong);
    EXPECT_EQ(QX_UF_loadObject(container_, &wrong), -1);
    EXPECT_EQ(QX_UF_manipulateObject(&wrong, QX_UF_OBJ_ACT_PTN_PURGE, nullptr, 0), -1);
    // One line each from the free, the load and the action; the signature is printed in hex
    // without a prefix.
    EXPECT_EQ(linesContaining(log, formatted("Invalid signature(12345670) for QX_UF_OBJECT(%p)", &wrong)), 3u);
    EXPECT_EQ(QX_UF_loadObject(&wrongContainer, object), -1);
    EXPECT_TRUE(log.has(formatted("Invalid signature(23456780) for QX_UF_CONTAINER(%p)", &wrongContainer)));
  }
  // An object whose ID names no slot.
  QX_UF_OBJECT unknown{QX_UF_OBJECT_SIGNATURE, 4, object->pvHandle};
  {
    LogCapture log;
    EXPECT_EQ(QX_UF_loadObject(container_, &unknown), -1);
    EXPECT_TRUE(log.has(formatted("Invalid ID(4) of QX_UF_OBJECT(%p)", &unknown)));
  }
  // The real container and the forged one share this block, so empty slots here cover every
  // refused load above.
  const QX_UF_CONTEXT_OPTIONS* block = container_->pOptions;
  EXPECT_EQ(block->pPtnHandle, nullptr);
  EXPECT_EQ(block->pCache, nullptr);
  // Asks whether anything holds the store. The store's own record towards the engine doesn't
  // count, as there the store is the one that depends.
  EXPECT_FALSE(qx_uf_hasDependency(g_qxufEngineOptions.pDependencies, object->pvHandle, QX_UF_DEP_KIND_OBJECT));
}

// Each object goes into the slot of its ID with the record container ->
// store; while a container holds a store, freeing its object is refused,
// and it succeeds once every container that held it is freed.
TEST_F(ObjectApi, ALoadedObjectIsFreedOnlyAfterItsContainers) {
  startWithContainer();
  // Has a block of its own, so it can hold a store independently of the first container.
  QX_UF_CONTAINER* second = nullptr;
  const QX_UF_CONTAINER_INFO info{qxuf_test::kContextFolder, "x", "y"};
  ASSERT_EQ(QX_UF_initContainer(&second, &info), 1);
  // Local copies for comparing addresses. As the loop makes IDs 0 to 3 in order, objects_[id] is
  // the same object.
  QX_UF_OBJECT* objects[4];
  for (uint32_t id = 0; id < 4; ++id) {
    objects[id] = makeAny(id);
    ASSERT_NE(objects[id], nullptr);
    LogCapture log;
    ASSERT_EQ(QX_UF_loadObject(container_, objects[id]), 1);
    char line[160];
    // The address printed for the object is that of its store, pvHandle; the refusal lines further
    // down print the same one.
    std::snprintf(line, sizeof line, "Load QX_UF_OBJECT(%p) ID(%u) into QX_UF_CONTAINER(%p) successfully",
                  objects[id]->pvHandle, id, static_cast<void*>(container_));
    EXPECT_TRUE(log.has(line, QXUF_LOG_INFO));
    EXPECT_TRUE(registered(container_, QX_UF_DEP_KIND_CONTAINER, objects[id]->pvHandle, QX_UF_DEP_KIND_OBJECT));
  }
  const QX_UF_CONTEXT_OPTIONS* block = container_->pOptions;
  EXPECT_EQ(static_cast<void*>(block->pCache), objects[0]->pvHandle);
  EXPECT_EQ(static_cast<void*>(block->pPtnHandle), objects[1]->pvHandle);
  EXPECT_EQ(static_cast<void*>(block->pMarzelHandle), objects[2]->pvHandle);
  EXPECT_EQ(static_cast<void*>(block->pNewDomainHandle), objects[3]->pvHandle);
  // Object 2 now has two holders and the others one, which is what separates them once the first
  // container is gone.
  ASSERT_EQ(QX_UF_loadObject(second, objects[2]), 1);
  for (uint32_t id = 0; id < 4; ++id) {
    SCOPED_TRACE(id);
    LogCapture log;
    // A copy, so a pointer wrongly set to null would show against objects[id].
    QX_UF_OBJECT* held = objects[id];
    EXPECT_EQ(QX_UF_uninitObject(&held), -24);
    EXPECT_EQ(held, objects[id]) << "nothing is freed";
    EXPECT_TRUE(log.has(formatted(
        "QX_UF_OBJECT(%p) still has dependency to other handle, you should check your program.", held->pvHandle)));
    EXPECT_TRUE(log.contains(formatted("before free QX_UF_OBJECT(%p)", held->pvHandle)));
    EXPECT_TRUE(qxuf_test::storeRegistered(held));
  }
  // Freeing the container drops its records for all four slots but leaves the objects themselves
  // to the caller.
  ASSERT_EQ(QX_UF_uninitContainer(&container_), 1);
  for (uint32_t id : {0u, 1u, 3u}) {
    SCOPED_TRACE(id);
    ASSERT_EQ(QX_UF_uninitObject(&objects_[id]), 1);
    EXPECT_EQ(objects_[id], nullptr);
  }
  EXPECT_EQ(QX_UF_uninitObject(&objects_[2]), -24) << "the second container still holds it";
  ASSERT_EQ(QX_UF_uninitContainer(&second), 1);
  EXPECT_EQ(QX_UF_uninitObject(&objects_[2]), 1);
}

// Loading another object of an ID replaces the slot and its record, so the
// replaced object may be freed; loading the same object again keeps one
// record.
TEST_F(ObjectApi, LoadingReplacesTheSlotAndItsRecord) {
  startWithContainer();
  QX_UF_OBJECT* first = makeAny(QX_UF_OBJECT_ID_PTN);
  QX_UF_OBJECT* replacement = makeAny(QX_UF_OBJECT_ID_PTN);
  ASSERT_EQ(QX_UF_loadObject(container_, first), 1);
  ASSERT_EQ(QX_UF_loadObject(container_, replacement), 1);
  EXPECT_EQ(static_cast<void*>(container_->pOptions->pPtnHandle), replacement->pvHandle);
  EXPECT_FALSE(registered(container_, QX_UF_DEP_KIND_CONTAINER, first->pvHandle, QX_UF_DEP_KIND_OBJECT));
  // Succeeds while the container is still alive, which needs the old record to have gone with the
  // slot.
  ASSERT_EQ(QX_UF_uninitObject(&objects_[0]), 1) << "the replaced object is free";
  ASSERT_EQ(QX_UF_loadObject(container_, replacement), 1);
  QX_UF_ORDERED_LIST* registry = g_qxufEngineOptions.pDependencies;
  const void* store = replacement->pvHandle;
  // Removing by hand counts the records: the first removal must succeed and the second find
  // nothing.
  ASSERT_TRUE(qx_uf_removeDependency(registry, container_, QX_UF_DEP_KIND_CONTAINER, store, QX_UF_DEP_KIND_OBJECT));
  {
    LogCapture quiet;
    EXPECT_FALSE(qx_uf_removeDependency(registry, container_, QX_UF_DEP_KIND_CONTAINER, store, QX_UF_DEP_KIND_OBJECT))
        << "one record only";
  }
  // Puts back the record taken out by hand, so the registry matches the slot again before the next
  // load has to clear both.
  ASSERT_TRUE(qx_uf_insertDependency(registry, container_, QX_UF_DEP_KIND_CONTAINER, store, QX_UF_DEP_KIND_OBJECT));
  // An object without a store (a host's record) empties the slot and adds
  // no record.
  QX_UF_OBJECT empty{QX_UF_OBJECT_SIGNATURE, QX_UF_OBJECT_ID_PTN, nullptr};
  ASSERT_EQ(QX_UF_loadObject(container_, &empty), 1);
  EXPECT_EQ(container_->pOptions->pPtnHandle, nullptr);
  EXPECT_FALSE(qx_uf_hasDependency(registry, store, QX_UF_DEP_KIND_OBJECT));
}

}  // namespace
