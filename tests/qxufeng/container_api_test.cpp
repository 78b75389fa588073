// The container exports and the context interface's guard: the guard's
// order over the engine's starts, null handles and signatures, the
// registry records of a container's life and the option ID filter.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <functional>
#include <set>
#include <string>
#include <vector>

#include "qxuf.h"
#include "qxuf_format_keys.h"
#include "qxufeng/context_api_fixture.h"
#include "qxufeng/qxuf_container.h"
#include "qxufeng/qxuf_context_api.h"
#include "qxufeng/qxuf_engine.h"
#include "qxufeng/qxuf_options.h"
#include "qxufutils/qxuf_dependency.h"
#include "support/log_capture.h"

namespace {

using qxuf_test::containerExportCalls;
using qxuf_test::contextExportCalls;
using qxuf_test::ExportCall;
using qxuf_test::linesContaining;
using qxuf_test::registered;
using qxuf_test::startEx;
using qxuf_test::stopEngine;

const QX_WCHAR* const kFolder = qxuf_test::kContextFolder;

class ContainerApi : public qxuf_test::ContextApiTest {};

// The guard's three refusals in their order: not ready, the classic start,
// another init type; each names the export where the line says so. Every
// export of the context interface, objects' and containers', is in the table.
TEST_F(ContainerApi, GuardRefusesEveryStartButTheContextOne) {
  QX_UF_CONTAINER fake{QX_UF_CONTAINER_SIGNATURE, nullptr};
  QX_UF_OBJECT fakeObject{QX_UF_OBJECT_SIGNATURE, QX_UF_OBJECT_ID_PTN, nullptr};
  struct Start {
    const char* what;
    std::function<int32_t()> start;
    int32_t expected;
    std::string line;  // with %s for the export's name
  };
  const std::vector<Start> starts = {
      {"stopped", [] { return 1; }, -106, "Error! Engine has not been initialized!"},
      {"normal extended start without environment", [] { return startEx(QX_UF_INIT_NORMAL, false); }, -106,
       "Error! Engine has not been initialized!"},
      {"QX_UF_initEng", [] { return QX_UF_initEng("id-one", "id-two"); }, -114,
       "%s() cannot be executed by QX_UF_initEng()!. Please use QX_UF_initEngEx() instead!"},
      {"normal extended start", [] { return startEx(QX_UF_INIT_NORMAL, true); }, -117,
       "%s() can only be executed under QX_UF_INIT_CONTEXT, error init type =1"},
      {"no-network start", [] { return startEx(QX_UF_INIT_NONETWORK, true); }, -117,
       "%s() can only be executed under QX_UF_INIT_CONTEXT, error init type =2"},
  };
  for (const Start& s : starts) {
    SCOPED_TRACE(s.what);
    ASSERT_EQ(s.start(), 1);
    for (const ExportCall& e : contextExportCalls()) {
      SCOPED_TRACE(e.name);
      LogCapture log;
      EXPECT_EQ(e.call(&fake, &fakeObject), s.expected);
      std::string line = s.line;
      const size_t at = line.find("%s");
      if (at != std::string::npos) line.replace(at, 2, e.name);
      EXPECT_TRUE(log.has(line));
      EXPECT_EQ(_checkContextAPI(e.name), s.expected);
    }
    stopEngine();
  }
}

TEST_F(ContainerApi, NullHandlesAndWrongSignaturesAreRefused) {
  startWithContainer();
  {
    LogCapture log;
    EXPECT_EQ(QX_UF_initContainer(nullptr, nullptr), -1);
    EXPECT_TRUE(log.has("phCtner is NULL, please check"));
  }
  {
    LogCapture log;
    QX_UF_CONTAINER* made = container_;
    EXPECT_EQ(QX_UF_initContainer(&made, nullptr), -1);
    EXPECT_EQ(made, nullptr) << "the out pointer is cleared first";
    EXPECT_TRUE(log.has("pvParam is NULL, please check"));
  }
  {
    LogCapture log;
    EXPECT_EQ(QX_UF_uninitContainer(nullptr), -1);
    EXPECT_TRUE(log.has("phCtner is NULL, please check"));
    QX_UF_CONTAINER* none = nullptr;
    EXPECT_EQ(QX_UF_uninitContainer(&none), 1);
    EXPECT_TRUE(log.has("*phCtner is NULL: Skip destroy", QXUF_LOG_WARN));
  }
  uint32_t value = 0;
  uint32_t size = sizeof value;
  {
    LogCapture log;
    EXPECT_EQ(QX_UF_setContainerOpt(nullptr, 3, &value, sizeof value), -1);
    EXPECT_EQ(QX_UF_getContainerOpt(nullptr, 3, &value, &size), -1);
    EXPECT_TRUE(log.has("hCtner is NULL, please check"));
  }
  // A container whose first word is wrong: refused by every export, and
  // left as it is.
  QX_UF_CONTAINER wrong{0x23456788, container_->pOptions};
  for (const ExportCall& e : containerExportCalls()) {
    if (std::string(e.name) == "QX_UF_initContainer") continue;
    SCOPED_TRACE(e.name);
    LogCapture log;
    EXPECT_EQ(e.call(&wrong, nullptr), -1);
    char line[64];
    std::snprintf(line, sizeof line, "Invalid signature(23456788) for QX_UF_CONTAINER(%p)", static_cast<void*>(&wrong));
    EXPECT_TRUE(log.has(line));
  }
  EXPECT_EQ(wrong.u32Signature, 0x23456788u);
  ASSERT_EQ(QX_UF_uninitContainer(&container_), 1);
}

// The signature check looks at each non-null handle in order and names the
// first wrong one.
TEST_F(ContainerApi, SignatureCheckNamesTheFirstWrongHandle) {
  const uint32_t object[4] = {QX_UF_OBJECT_SIGNATURE, 0, 0, 0};
  const uint32_t badObject[4] = {0x12345679, 0, 0, 0};
  const QX_UF_CONTAINER container{QX_UF_CONTAINER_SIGNATURE, nullptr};
  const QX_UF_CONTAINER badContainer{0, nullptr};
  const uint32_t context[4] = {QX_UF_CTX2_SIGNATURE, 0, 0, 0};
  const uint32_t badContext[4] = {0x23456789, 0, 0, 0};
  struct Case {
    const void* object;
    const QX_UF_CONTAINER* container;
    const void* context;
    int32_t expected;
    const char* named;  // the kind the line names, or null
    const void* handle;
  };
  const Case cases[] = {
      {nullptr, nullptr, nullptr, 1, nullptr, nullptr},
      {object, &container, context, 1, nullptr, nullptr},
      {badObject, &badContainer, badContext, -1, "QX_UF_OBJECT", badObject},
      {object, &badContainer, badContext, -1, "QX_UF_CONTAINER", &badContainer},
      {nullptr, &container, badContext, -1, "QX_UF_CTX2", badContext},
      {context, nullptr, nullptr, -1, "QX_UF_OBJECT", context},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.expected);
    LogCapture log;
    EXPECT_EQ(_checkSignature("QX_UF_test", c.object, c.container, c.context), c.expected);
    if (c.named == nullptr) continue;
    uint32_t found = 0;
    std::memcpy(&found, c.handle, sizeof found);
    char line[96];
    std::snprintf(line, sizeof line, "Invalid signature(%X) for %s(%p)", found, c.named, c.handle);
    EXPECT_TRUE(log.has(line));
    EXPECT_EQ(linesContaining(log, "Invalid signature("), 1u) << "only the first wrong handle is named";
  }
}

// A container is registered as using the engine; freeing it drops its
// records to the stores in its slots and its own, and is refused while a
// rating context is made on it.
TEST_F(ContainerApi, RegistryRecordsOfAContainersLife) {
  startWithContainer();
  EXPECT_EQ(container_->u32Signature, QX_UF_CONTAINER_SIGNATURE);
  // The packed options pointer is copied out, never bound by reference.
  const QX_UF_CONTEXT_OPTIONS* made = container_->pOptions;
  ASSERT_NE(made, nullptr);
  EXPECT_TRUE(registered(container_, QX_UF_DEP_KIND_CONTAINER, QX_UF_DEP_ENGINE_HANDLE, QX_UF_DEP_KIND_ENGINE));
  QX_UF_ORDERED_LIST* registry = g_qxufEngineOptions.pDependencies;
  // A context made on it holds it.
  int context = 0;
  ASSERT_TRUE(qx_uf_insertDependency(registry, &context, QX_UF_DEP_KIND_CTX2, container_, QX_UF_DEP_KIND_CONTAINER));
  {
    LogCapture log;
    QX_UF_CONTAINER* held = container_;
    EXPECT_EQ(QX_UF_uninitContainer(&held), -24);
    EXPECT_EQ(held, container_) << "nothing is freed";
    char line[128];
    std::snprintf(line, sizeof line,
                  "QX_UF_CONTAINER(%p) still has dependency to other handle, you should check your program.",
                  static_cast<void*>(container_));
    EXPECT_TRUE(log.has(line));
  }
  ASSERT_TRUE(qx_uf_removeDependency(registry, &context, QX_UF_DEP_KIND_CTX2, container_, QX_UF_DEP_KIND_CONTAINER));
  // Stores in the slots, with the records a load leaves; the slots hold
  // foreign handles that freeing the block must leave alone.
  int stores[4] = {};
  QX_UF_CONTEXT_OPTIONS* block = container_->pOptions;
  block->pCache = reinterpret_cast<QX_UF_CACHE_HANDLE*>(&stores[0]);
  block->pPtnHandle = reinterpret_cast<PtnCacheHandle*>(&stores[1]);
  block->pMarzelHandle = nullptr;  // an empty slot is skipped
  block->pNewDomainHandle = reinterpret_cast<MarzelDBHandle*>(&stores[3]);
  for (int i : {0, 1, 3}) {
    ASSERT_TRUE(qx_uf_insertDependency(registry, container_, QX_UF_DEP_KIND_CONTAINER, &stores[i],
                                       QX_UF_DEP_KIND_OBJECT));
  }
  // Another container's record to a store stays.
  int other = 0;
  ASSERT_TRUE(qx_uf_insertDependency(registry, &other, QX_UF_DEP_KIND_CONTAINER, &stores[1], QX_UF_DEP_KIND_OBJECT));
  const void* freed = container_;
  {
    LogCapture log;
    EXPECT_EQ(QX_UF_uninitContainer(&container_), 1);
    EXPECT_EQ(container_, nullptr);
    EXPECT_EQ(linesContaining(log, "Fail to remove"), 0u) << "every record removed was there";
    // Its records go in the order engine cache, local patterns, new-domain
    // database, then its own.
    std::vector<std::string> removed;
    for (const std::string& text : log.texts()) {
      if (text.rfind("Remove dependency", 0) == 0) removed.push_back(text);
    }
    std::vector<std::string> expected;
    char line[160];
    for (const void* used : {static_cast<const void*>(&stores[0]), static_cast<const void*>(&stores[1]),
                             static_cast<const void*>(&stores[3])}) {
      std::snprintf(line, sizeof line, "Remove dependency QX_UF_CONTAINER(%p) -> QX_UF_OBJECT(%p) successfully", freed,
                    used);
      expected.push_back(line);
    }
    std::snprintf(line, sizeof line, "Remove dependency QX_UF_CONTAINER(%p) -> QX_UF_ENGINE(%p) successfully", freed,
                  QX_UF_DEP_ENGINE_HANDLE);
    expected.push_back(line);
    EXPECT_EQ(removed, expected);
  }
  EXPECT_FALSE(qx_uf_hasDependency(registry, &stores[0], QX_UF_DEP_KIND_OBJECT));
  EXPECT_FALSE(qx_uf_hasDependency(registry, &stores[3], QX_UF_DEP_KIND_OBJECT));
  EXPECT_TRUE(registered(&other, QX_UF_DEP_KIND_CONTAINER, &stores[1], QX_UF_DEP_KIND_OBJECT));
  EXPECT_FALSE(registered(freed, QX_UF_DEP_KIND_CONTAINER, QX_UF_DEP_ENGINE_HANDLE, QX_UF_DEP_KIND_ENGINE));
  ASSERT_TRUE(qx_uf_removeDependency(registry, &other, QX_UF_DEP_KIND_CONTAINER, &stores[1], QX_UF_DEP_KIND_OBJECT));
}

// The whole ID filter: the accepted IDs reach the block, every other one is
// refused before it.
TEST_F(ContainerApi, OptionIdFilter) {
  startWithContainer();
  std::set<int32_t> accepted = {1, 2, 3, 6, 7, 8, 9, 12, 13, 15, 16, 17, 18, 41, 42, 43};
  for (int32_t id = 20; id <= 39; ++id) accepted.insert(id);
  for (int32_t id = -2; id <= 110; ++id) {
    SCOPED_TRACE(id);
    LogCapture log;
    uint8_t buffer[1] = {};
    uint32_t size = sizeof buffer;
    const int32_t set = QX_UF_setContainerOpt(container_, id, buffer, sizeof buffer);
    const int32_t got = QX_UF_getContainerOpt(container_, id, buffer, &size);
    const bool refused = log.has("Invalid option ID(" + std::to_string(id) + ")");
    if (accepted.count(id) != 0) {
      // Past the filter; the block may still have no reader for the ID (16).
      EXPECT_NE(set, -201);
      EXPECT_FALSE(refused);
    } else {
      EXPECT_EQ(set, -201);
      EXPECT_EQ(got, -201);
      EXPECT_TRUE(refused);
    }
  }
}

// Values reach the container's own block and come back; the block's
// failures come back logged; two containers do not share a block.
TEST_F(ContainerApi, OptionsReachTheContainersOwnBlock) {
  startWithContainer();
  QX_UF_CONTAINER* second = nullptr;
  const QX_UF_CONTAINER_INFO info{kFolder, "x", "y"};
  ASSERT_EQ(QX_UF_initContainer(&second, &info), 1);
  const QX_UF_CONTEXT_OPTIONS* firstBlock = container_->pOptions;
  const QX_UF_CONTEXT_OPTIONS* secondBlock = second->pOptions;
  ASSERT_NE(secondBlock, firstBlock);
  const uint32_t ttl = 77;
  ASSERT_EQ(QX_UF_setContainerOpt(container_, 23, &ttl, sizeof ttl), 1);
  EXPECT_EQ(container_->pOptions->u32LocalCloudTTL, 77u);
  EXPECT_NE(second->pOptions->u32LocalCloudTTL, 77u);
  uint32_t read = 0;
  uint32_t size = sizeof read;
  ASSERT_EQ(QX_UF_getContainerOpt(container_, 23, &read, &size), 1);
  EXPECT_EQ(read, 77u);
  const uint8_t on = 1;
  ASSERT_EQ(QX_UF_setContainerOpt(second, 29, &on, sizeof on), 1);
  EXPECT_EQ(second->pOptions->bUnpackQueryUrl, 1);
  {
    LogCapture log;
    EXPECT_EQ(QX_UF_setContainerOpt(container_, 23, &ttl, 2), -202);
    char line[96];
    std::snprintf(line, sizeof line, "Fail to set QX_UF_CONTAINER(%p) option, err=-202", static_cast<void*>(container_));
    EXPECT_TRUE(log.has(line));
    size = 2;
    EXPECT_EQ(QX_UF_getContainerOpt(container_, 23, &read, &size), -202);
    std::snprintf(line, sizeof line, "Fail to get QX_UF_CONTAINER(%p) option, err=-202", static_cast<void*>(container_));
    EXPECT_TRUE(log.has(line));
  }
  EXPECT_EQ(container_->pOptions->u32LocalCloudTTL, 77u);
  ASSERT_EQ(QX_UF_uninitContainer(&second), 1);
  ASSERT_EQ(QX_UF_uninitContainer(&container_), 1);
}

// Options of each family a container carries, set with good values and
// read back byte for byte; an engine-wide option (the cache size) is refused.
TEST_F(ContainerApi, ContainerOptionsSetAndReadBack) {
  startWithContainer();
  const uint32_t ttl = 600;
  QX_UF_CLICK_URL_INFO click;
  std::memset(&click, 0, sizeof click);
  const std::string host = std::string("rating") + QXUF_FMTKEY_CLICK_TIME_SERVICE_DOMAIN_1;
  std::memcpy(click.szHost, host.data(), host.size());
  click.u16Port = 8443;
  std::memcpy(click.szApiKey, "0123456789abcdefABCDEF0123456789abcdef01", 40);
  std::memcpy(click.szSecretKey, "fedcba9876543210FEDCBA9876543210fedcba98", 40);
  const uint8_t on = 1;
  struct Case {
    int32_t id;
    const void* value;
    uint32_t size;
  };
  const Case cases[] = {
      {23, &ttl, sizeof ttl}, {28, &click, sizeof click}, {29, &on, sizeof on}, {39, &on, sizeof on}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.id);
    ASSERT_EQ(QX_UF_setContainerOpt(container_, c.id, c.value, c.size), 1);
    std::vector<uint8_t> read(c.size, 0xEE);
    uint32_t size = c.size;
    ASSERT_EQ(QX_UF_getContainerOpt(container_, c.id, read.data(), &size), 1);
    EXPECT_EQ(size, c.size);
    EXPECT_EQ(std::memcmp(read.data(), c.value, c.size), 0);
  }
  const uint32_t cacheSize = 0x100000;
  LogCapture log;
  EXPECT_EQ(QX_UF_setContainerOpt(container_, 4, &cacheSize, sizeof cacheSize), -201);
  uint32_t size = sizeof cacheSize;
  uint32_t read = 0;
  EXPECT_EQ(QX_UF_getContainerOpt(container_, 4, &read, &size), -201);
  EXPECT_EQ(linesContaining(log, "Invalid option ID(4)"), 2u);
}

}  // namespace
