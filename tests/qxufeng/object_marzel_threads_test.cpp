// An insert through a Marzel object whose store lock is not taken (a failed
// wait while another thread holds it): a store-level failure, logged and
// answered with 1, nothing written.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <string>

#include "marzeldb/qxuf_marzel_handle.h"
#include "qxuf.h"
#include "qxufeng/context_api_fixture.h"
#include "support/log_capture.h"
#include "support/marzel_import_fixture.h"
#include "support/rwlock_checks.h"
#include "support/temp_dir.h"

namespace {

class ObjectMarzelThreads : public qxuf_test::ObjectApiTest {
 protected:
  void SetUp() override { ASSERT_EQ(qxuf_test::startEx(QX_UF_INIT_CONTEXT, false), 1); }
  qxuf_test::TempDir dir_;
};

TEST_F(ObjectMarzelThreads, AStoreLockNotTakenIsAStoreLevelFailure) {
  QX_UF_OBJECT* object = makeAny(QX_UF_OBJECT_ID_MARZEL);
  auto* handle = static_cast<MarzelDBHandle*>(object->pvHandle);
  const std::u16string work = qxuf_test::marzelWide(dir_.path());
  QX_UF_OBJECT_INFO_MARZEL_CONNECT connect{work.c_str()};
  ASSERT_EQ(QX_UF_manipulateObject(object, QX_UF_OBJ_ACT_CONNECT, &connect, sizeof connect), 1);
  ASSERT_TRUE(qx_uf_isMarzelDBOpen(handle));
  QX_UF_OBJECT_INFO_MARZEL_PTN_INSERT insert{"{\"p\": \"lock.zz:80/\", \"s\": 49}"};
  LogCapture log;
  // The insert reads under the store's read lock: a writer elsewhere makes
  // it wait, and the wait fails.
  EXPECT_EQ(qxuf_test::callWithFailedLockWait(handle->lock, false,
                                              [&] {
                                                return QX_UF_manipulateObject(object, QX_UF_OBJ_ACT_INSERT_RECORD,
                                                                              &insert, sizeof insert);
                                              }),
            1);
  char line[160];
  std::snprintf(line, sizeof line, "Fail to insert pattern. DB:(%p), errcode:(-13)", object->pvHandle);
  EXPECT_TRUE(log.has(line)) << line;
  EXPECT_EQ(handle->ui32Version.load(), 0u) << "nothing written";
}

}  // namespace
