// context_api_fixture.h - what the tests of the context interface's exports
// share: the engine's starts and stop, a fixture with one container, the
// registry probe, and the table of every export called with given handles.
#ifndef QXUF_TESTS_QXUFENG_CONTEXT_API_FIXTURE_H
#define QXUF_TESTS_QXUFENG_CONTEXT_API_FIXTURE_H

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "qxuf.h"
#include "qxufeng/qxuf_container.h"
#include "qxufeng/qxuf_engine.h"
#include "qxufutils/qxuf_dependency.h"
#include "support/log_capture.h"

namespace qxuf_test {

inline const QX_WCHAR kContextFolder[] = u".";

inline size_t linesContaining(const LogCapture& log, const std::string& fragment) {
  size_t n = 0;
  for (const std::string& text : log.texts()) n += text.find(fragment) != std::string::npos ? 1 : 0;
  return n;
}

// Starts the engine through QX_UF_initEngEx with `type`, and its
// environment when `allocate`.
inline int32_t startEx(uint32_t type, bool allocate) {
  QX_UF_INIT_EX init{};
  init.u32InitType = type;
  const int32_t result = QX_UF_initEngEx("id-one", "id-two", &init);
  if (result != 1 || !allocate) return result;
  return QX_UF_allocEnv();
}

// Stops the engine however it was started.
inline void stopEngine() {
  if (g_qxufEngineOptions.u8EngineState == QX_UF_ENGINE_STOPPED) return;
  if (!g_qxufEngineOptions.bExtendedStart) {
    QX_UF_uninitEng();
    return;
  }
  if (g_qxufEngineOptions.u8EngineState == QX_UF_ENGINE_READY && g_qxufEngineOptions.u32InitType != QX_UF_INIT_CONTEXT) {
    QX_UF_freeEnv();
  }
  QX_UF_uninitEngEx();
}

// Whether the registry holds the record; removing and restoring it tells
// (its log lines go to the capture of the caller, if any: captures do not
// nest).
inline bool registered(const void* user, int32_t userKind, const void* used, int32_t usedKind) {
  QX_UF_ORDERED_LIST* registry = g_qxufEngineOptions.pDependencies;
  if (!qx_uf_removeDependency(registry, user, userKind, used, usedKind)) return false;
  return qx_uf_insertDependency(registry, user, userKind, used, usedKind);
}

// The engine started for the context interface with one container; the
// container is freed before the engine stops.
class ContextApiTest : public ::testing::Test {
 protected:
  void TearDown() override {
    if (container_ != nullptr && g_qxufEngineOptions.u8EngineState != QX_UF_ENGINE_STOPPED) {
      QX_UF_uninitContainer(&container_);
    }
    stopEngine();
  }

  // Starts the context interface (ready without QX_UF_allocEnv) and makes
  // one container.
  void startWithContainer() {
    ASSERT_EQ(startEx(QX_UF_INIT_CONTEXT, false), 1);
    const QX_UF_CONTAINER_INFO info{kContextFolder, "host-id", "host-key"};
    ASSERT_EQ(QX_UF_initContainer(&container_, &info), 1);
    ASSERT_NE(container_, nullptr);
  }

  QX_UF_CONTAINER* container_ = nullptr;
};

inline bool storeRegistered(const QX_UF_OBJECT* object) {
  return registered(object->pvHandle, QX_UF_DEP_KIND_OBJECT, QX_UF_DEP_ENGINE_HANDLE, QX_UF_DEP_KIND_ENGINE);
}

// A line formatted with up to two pointers.
inline std::string formatted(const char* format, const void* a, const void* b = nullptr) {
  char line[512];
  std::snprintf(line, sizeof line, format, a, b);
  return line;
}

// ContextApiTest with objects that TearDown frees (after the container).
class ObjectApiTest : public ContextApiTest {
 protected:
  void TearDown() override {
    if (g_qxufEngineOptions.u8EngineState != QX_UF_ENGINE_STOPPED) {
      if (container_ != nullptr) QX_UF_uninitContainer(&container_);
      for (QX_UF_OBJECT*& object : objects_) QX_UF_uninitObject(&object);
    }
    ContextApiTest::TearDown();
  }

  // Makes an object that TearDown frees.
  QX_UF_OBJECT* make(uint32_t id, const void* param, uint32_t size) {
    QX_UF_OBJECT* object = nullptr;
    EXPECT_EQ(QX_UF_initObject(&object, id, param, size), 1);
    objects_.push_back(object);
    return object;
  }

  // Makes an object of `id` with default parameters (a cache of 1 MiB).
  QX_UF_OBJECT* makeAny(uint32_t id) {
    static const QX_UF_OBJECT_INFO_CACHE_INIT cache{0x100000, 0, {}};
    static const QX_UF_OBJECT_INFO_MARZEL_INIT marzel{0, 0, 0, {}};
    switch (id) {
      case QX_UF_OBJECT_ID_CACHE:
        return make(id, &cache, sizeof cache);
      case QX_UF_OBJECT_ID_PTN:
        return make(id, nullptr, 0);
      default:
        return make(id, &marzel, sizeof marzel);
    }
  }

  std::vector<QX_UF_OBJECT*> objects_;
};

// One export of the context interface, called with a container and an
// object (either may be a stand-in the call must refuse).
struct ExportCall {
  const char* name;
  std::function<int32_t(QX_UF_CONTAINER*, QX_UF_OBJECT*)> call;
};

inline std::vector<ExportCall> containerExportCalls() {
  return {
      {"QX_UF_initContainer",
       [](QX_UF_CONTAINER*, QX_UF_OBJECT*) {
         QX_UF_CONTAINER* made = nullptr;
         const QX_UF_CONTAINER_INFO info{kContextFolder, "a", "b"};
         return QX_UF_initContainer(&made, &info);
       }},
      {"QX_UF_uninitContainer", [](QX_UF_CONTAINER* c, QX_UF_OBJECT*) { return QX_UF_uninitContainer(&c); }},
      {"QX_UF_setContainerOpt",
       [](QX_UF_CONTAINER* c, QX_UF_OBJECT*) {
         const uint32_t type = 1;
         return QX_UF_setContainerOpt(c, 3, &type, sizeof type);
       }},
      {"QX_UF_getContainerOpt",
       [](QX_UF_CONTAINER* c, QX_UF_OBJECT*) {
         uint32_t type = 0;
         uint32_t size = sizeof type;
         return QX_UF_getContainerOpt(c, 3, &type, &size);
       }},
  };
}

inline std::vector<ExportCall> objectExportCalls() {
  return {
      {"QX_UF_initObject",
       [](QX_UF_CONTAINER*, QX_UF_OBJECT*) {
         QX_UF_OBJECT* made = nullptr;
         return QX_UF_initObject(&made, QX_UF_OBJECT_ID_PTN, nullptr, 0);
       }},
      {"QX_UF_manipulateObject",
       [](QX_UF_CONTAINER*, QX_UF_OBJECT* o) { return QX_UF_manipulateObject(o, QX_UF_OBJ_ACT_PTN_PURGE, nullptr, 0); }},
      {"QX_UF_uninitObject", [](QX_UF_CONTAINER*, QX_UF_OBJECT* o) { return QX_UF_uninitObject(&o); }},
      {"QX_UF_loadObject", [](QX_UF_CONTAINER* c, QX_UF_OBJECT* o) { return QX_UF_loadObject(c, o); }},
  };
}

// Every export of the context interface.
inline std::vector<ExportCall> contextExportCalls() {
  std::vector<ExportCall> calls = containerExportCalls();
  for (ExportCall& call : objectExportCalls()) calls.push_back(std::move(call));
  return calls;
}

}  // namespace qxuf_test

#endif
