// Handle-dependency registry: refusing to free used handles and naming kinds.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "qxufutils/qxuf_dependency.h"
#include "support/log_capture.h"

namespace {

// Spells a handle as the registry's log messages do, kind name first and the address in brackets.
// Both sides must format the pointer with the platform's %p, so the expected text is built at run
// time instead of being a literal.
std::string handleText(const char* kind, const void* handle) {
  char text[128];
  std::snprintf(text, sizeof(text), "%s(%p)", kind, handle);
  return text;
}

// Gives each test a registry of its own. The int members serve just as distinct addresses to
// register, and their values play no part in the checks.
class DependencyRegistry : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_EQ(qx_uf_initOrderedList(&registry_), 1); }
  // Several tests end with pairs still registered, so this also requires that a registry which is
  // not empty can be taken down with result 1.
  void TearDown() override { ASSERT_EQ(qx_uf_uninitOrderedList(&registry_), 1); }

  QX_UF_ORDERED_LIST* registry_ = nullptr;
  int context_ = 0;
  int container_ = 0;
  int object_ = 0;
};

TEST_F(DependencyRegistry, UsedHandleIsReportedUntilItsPairIsRemoved) {
  LogCapture log;
  // The first handle is the user and the second is the one being used: here the context depends on
  // the container, so the container may not be freed first.
  ASSERT_TRUE(qx_uf_insertDependency(registry_, &context_, QX_UF_DEP_KIND_CTX2, &container_,
                                     QX_UF_DEP_KIND_CONTAINER));
  EXPECT_TRUE(log.has("Add dependency " + handleText("QX_UF_CTX2", &context_) + " -> " +
                          handleText("QX_UF_CONTAINER", &container_),
                      QXUF_LOG_DEBUG));
  // A true answer is more than a query result. It also logs, at error level, which user has to be
  // freed before the handle asked about.
  EXPECT_TRUE(qx_uf_hasDependency(registry_, &container_, QX_UF_DEP_KIND_CONTAINER));
  EXPECT_TRUE(log.has("You should free " + handleText("QX_UF_CTX2", &context_) + " before free " +
                          handleText("QX_UF_CONTAINER", &container_),
                      QXUF_LOG_ERROR));
  // The same handle under another kind, and the user side, are not "used".
  EXPECT_FALSE(qx_uf_hasDependency(registry_, &container_, QX_UF_DEP_KIND_OBJECT));
  EXPECT_FALSE(qx_uf_hasDependency(registry_, &context_, QX_UF_DEP_KIND_CTX2));

  ASSERT_TRUE(qx_uf_removeDependency(registry_, &context_, QX_UF_DEP_KIND_CTX2, &container_,
                                     QX_UF_DEP_KIND_CONTAINER));
  EXPECT_TRUE(log.has("Remove dependency " + handleText("QX_UF_CTX2", &context_) + " -> " +
                          handleText("QX_UF_CONTAINER", &container_) + " successfully",
                      QXUF_LOG_DEBUG));
  // The same question as before the removal, now answered with false, so the earlier answer came
  // from that single pair.
  EXPECT_FALSE(qx_uf_hasDependency(registry_, &container_, QX_UF_DEP_KIND_CONTAINER));
}

TEST_F(DependencyRegistry, RemovingAnUnknownPairFails) {
  // The stored pair is container -> object. Each attempt below changes the user, the user's kind,
  // the used handle or the used kind, so a removal that ignored one of the four would wrongly
  // succeed.
  ASSERT_TRUE(qx_uf_insertDependency(registry_, &container_, QX_UF_DEP_KIND_CONTAINER, &object_,
                                     QX_UF_DEP_KIND_OBJECT));
  LogCapture log;
  // Differs from the stored pair in one field each time.
  EXPECT_FALSE(qx_uf_removeDependency(registry_, &context_, QX_UF_DEP_KIND_CONTAINER, &object_,
                                      QX_UF_DEP_KIND_OBJECT));
  EXPECT_FALSE(qx_uf_removeDependency(registry_, &container_, QX_UF_DEP_KIND_CTX2, &object_,
                                      QX_UF_DEP_KIND_OBJECT));
  EXPECT_FALSE(qx_uf_removeDependency(registry_, &container_, QX_UF_DEP_KIND_CONTAINER, &context_,
                                      QX_UF_DEP_KIND_OBJECT));
  EXPECT_FALSE(qx_uf_removeDependency(registry_, &container_, QX_UF_DEP_KIND_CONTAINER, &object_,
                                      QX_UF_DEP_KIND_CTX));
  // The message names the kind passed to the call, QX_UF_CTX2 from the second attempt, and not the
  // kind under which the container is stored.
  EXPECT_TRUE(log.has("Fail to remove dependency " + handleText("QX_UF_CTX2", &container_) +
                          " -> " + handleText("QX_UF_OBJECT", &object_) + ": no such dependency",
                      QXUF_LOG_ERROR));
  // Four refused removals must leave the stored pair in place.
  EXPECT_TRUE(qx_uf_hasDependency(registry_, &object_, QX_UF_DEP_KIND_OBJECT));
}

TEST_F(DependencyRegistry, APairInsertedTwiceMustBeRemovedTwice) {
  // Equal pairs are not merged: two insertions make two entries, and one removal takes away one of
  // them. The object stays in use after the first removal, is free after the second, and a third
  // removal finds nothing.
  for (int i = 0; i < 2; ++i) {
    ASSERT_TRUE(qx_uf_insertDependency(registry_, &container_, QX_UF_DEP_KIND_CONTAINER, &object_,
                                       QX_UF_DEP_KIND_OBJECT));
  }
  ASSERT_TRUE(qx_uf_removeDependency(registry_, &container_, QX_UF_DEP_KIND_CONTAINER, &object_,
                                     QX_UF_DEP_KIND_OBJECT));
  EXPECT_TRUE(qx_uf_hasDependency(registry_, &object_, QX_UF_DEP_KIND_OBJECT));
  ASSERT_TRUE(qx_uf_removeDependency(registry_, &container_, QX_UF_DEP_KIND_CONTAINER, &object_,
                                     QX_UF_DEP_KIND_OBJECT));
  EXPECT_FALSE(qx_uf_hasDependency(registry_, &object_, QX_UF_DEP_KIND_OBJECT));
  EXPECT_FALSE(qx_uf_removeDependency(registry_, &container_, QX_UF_DEP_KIND_CONTAINER, &object_,
                                      QX_UF_DEP_KIND_OBJECT));
}

TEST_F(DependencyRegistry, HasNamesTheNewestUser) {
  // Both locals use the same object and differ just in address and in the order of insertion, so
  // the address in the message tells which entry the search met first.
  int older = 0;
  int newer = 0;
  ASSERT_TRUE(qx_uf_insertDependency(registry_, &older, QX_UF_DEP_KIND_CONTAINER, &object_,
                                     QX_UF_DEP_KIND_OBJECT));
  ASSERT_TRUE(qx_uf_insertDependency(registry_, &newer, QX_UF_DEP_KIND_CONTAINER, &object_,
                                     QX_UF_DEP_KIND_OBJECT));
  LogCapture log;
  EXPECT_TRUE(qx_uf_hasDependency(registry_, &object_, QX_UF_DEP_KIND_OBJECT));
  // One user is named per call, the one registered last. A caller that frees handles as the
  // messages tell it therefore works backwards through the registrations.
  EXPECT_TRUE(log.contains("You should free " + handleText("QX_UF_CONTAINER", &newer)));
  EXPECT_FALSE(log.contains(handleText("QX_UF_CONTAINER", &older)));
}

TEST_F(DependencyRegistry, EngineHandleCountsOpenHandles) {
  // The engine has no handle of its own here, so a fixed marker address stands in its place. A
  // pair from an open handle to that marker keeps the engine in use until the pair is removed.
  ASSERT_TRUE(qx_uf_insertDependency(registry_, &context_, QX_UF_DEP_KIND_CTX2,
                                     QX_UF_DEP_ENGINE_HANDLE, QX_UF_DEP_KIND_ENGINE));
  // The marker has all bits set, a value that the address of a registered object is not expected
  // to have.
  EXPECT_EQ(reinterpret_cast<uintptr_t>(QX_UF_DEP_ENGINE_HANDLE), UINTPTR_MAX);
  EXPECT_TRUE(qx_uf_hasDependency(registry_, QX_UF_DEP_ENGINE_HANDLE, QX_UF_DEP_KIND_ENGINE));
  ASSERT_TRUE(qx_uf_removeDependency(registry_, &context_, QX_UF_DEP_KIND_CTX2,
                                     QX_UF_DEP_ENGINE_HANDLE, QX_UF_DEP_KIND_ENGINE));
  EXPECT_FALSE(qx_uf_hasDependency(registry_, QX_UF_DEP_ENGINE_HANDLE, QX_UF_DEP_KIND_ENGINE));
}

TEST(DependencyKindName, UnsignedRemainderForEveryKind) {
  struct Case {
    int32_t kind;
    const char* name;
  };
  // Negative kinds use the unsigned remainder: 0xFFFFFFFF % 7 == 3, 0x80000000 % 7 == 2 (and 0x7FFFFFFF % 7 == 1).
  for (Case c : {Case{0, "QX_UF_ENGINE"}, Case{1, "QX_UF_CTX_CONF"}, Case{2, "QX_UF_CTX"},
                 Case{3, "QX_UF_OBJECT"}, Case{4, "QX_UF_CONTAINER"}, Case{5, "QX_UF_CTX2"},
                 Case{6, "QX_UF_HTTP_HANDLE"}, Case{7, "QX_UF_ENGINE"}, Case{9, "QX_UF_CTX"},
                 Case{-1, "QX_UF_OBJECT"}, Case{INT32_MIN, "QX_UF_CTX"},
                 Case{INT32_MAX, "QX_UF_CTX_CONF"}}) {
    // Kind 9 gives 9 % 7 = 2 and so "QX_UF_CTX". A signed remainder would yield -1 for kind -1,
    // which is outside the seven names, where the unsigned one yields 3.
    EXPECT_STREQ(qx_uf_dependencyKindName(c.kind), c.name) << c.kind;
  }
}

TEST_F(DependencyRegistry, OddKindsAreNamedInMessages) {
  LogCapture log;
  // Kinds outside 0 to 6 are accepted. For the message they are reduced to a name, 9 to the name
  // of 2 and -1 to the name of 3.
  ASSERT_TRUE(qx_uf_insertDependency(registry_, &context_, 9, &object_, -1));
  EXPECT_TRUE(log.has("Add dependency " + handleText("QX_UF_CTX", &context_) + " -> " +
                      handleText("QX_UF_OBJECT", &object_)));
  EXPECT_TRUE(qx_uf_hasDependency(registry_, &object_, -1));
  // Kinds -1 and 3 share the name "QX_UF_OBJECT", yet the search does not treat them as equal, so
  // a handle must be released under the very number it was registered with.
  EXPECT_FALSE(qx_uf_hasDependency(registry_, &object_, 3)) << "kinds are compared as given";
}

TEST(DependencyRegistryArguments, NullRegistryIsRefused) {
  LogCapture log;
  int a = 0;
  int b = 0;
  // Without a registry the three calls return false and do not crash. For the last one, false
  // means "could not look" and not "free to release", so the fatal message is what tells the two
  // apart.
  EXPECT_FALSE(qx_uf_insertDependency(nullptr, &a, 5, &b, 4));
  EXPECT_FALSE(qx_uf_removeDependency(nullptr, &a, 5, &b, 4));
  EXPECT_FALSE(qx_uf_hasDependency(nullptr, &b, 4));
  EXPECT_TRUE(log.has("hDep is NULL, please check", QXUF_LOG_FATAL));
}

}  // namespace
