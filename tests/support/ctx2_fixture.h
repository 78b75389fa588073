// ctx2_fixture.h - a test fixture for the rating-context exports: the engine
// started for the context interface, one container and one context on it,
// all freed again after the test. Header only.
//
// Thread safety: the fixture's thread makes and frees everything; tests may
// hand the context or the container to threads they join before returning.
#ifndef QXUF_TESTS_SUPPORT_CTX2_FIXTURE_H
#define QXUF_TESTS_SUPPORT_CTX2_FIXTURE_H

#include <gtest/gtest.h>

#include "qxuf.h"
#include "qxufeng/qxuf_container.h"
#include "qxufeng/qxuf_ctx2.h"
#include "qxufeng/qxuf_engine.h"
#include "qxufeng/qxuf_options.h"

namespace qxuf_test {

class Ctx2Fixture : public ::testing::Test {
 protected:
  void SetUp() override {
    QX_UF_INIT_EX init{};
    init.u32InitType = QX_UF_INIT_CONTEXT;
    ASSERT_EQ(QX_UF_initEngEx("id-one", "id-two", &init), 1);
    static const QX_WCHAR kFolder[] = u".";
    const QX_UF_CONTAINER_INFO info{kFolder, "host-id", "host-key"};
    ASSERT_EQ(QX_UF_initContainer(&container_, &info), 1);
    ASSERT_EQ(QX_UF_initCtx2(container_, &ctx_), 1);
  }

  void TearDown() override {
    if (g_qxufEngineOptions.u8EngineState == QX_UF_ENGINE_STOPPED) return;
    if (ctx_ != nullptr) QX_UF_uninitCtx2(&ctx_);
    if (container_ != nullptr) QX_UF_uninitContainer(&container_);
    QX_UF_uninitEngEx();
  }

  QX_UF_CONTEXT_OPTIONS* options() const { return container_->pOptions; }

  QX_UF_CONTAINER* container_ = nullptr;
  QX_UF_CTX2* ctx_ = nullptr;
};

}  // namespace qxuf_test

#endif
