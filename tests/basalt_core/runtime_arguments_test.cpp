// Argument faults of the runtime's locks, random source, clock and allocating
// converters: each returns -1 and logs "invalid parameters" at level 1 under
// its own function name and source file.
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "basalt_core/runtime/vkt_mutex.h"
#include "basalt_core/runtime/vkt_random.h"
#include "basalt_core/runtime/vkt_rwlock.h"
#include "basalt_core/runtime/vkt_status.h"
#include "basalt_core/runtime/vkt_text.h"
#include "basalt_core/runtime/vkt_time.h"
#include "basalt_core/runtime_test_support.h"

namespace {

// Each table row pairs a closure that makes one faulty call with the function name and source file
// its log line must carry. A single loop runs the rows, checks the returned status, then searches
// the lines captured during that call. A further function is covered by adding a row.
TEST(RuntimeArguments, FaultsAreLoggedAsInvalidParameters) {
  struct Case {
    const char* function;
    const char* sourceFile;
    std::function<int32_t()> call;
  };
  // The converters get a real address for their result, so the null arguments before it are what
  // they refuse. The closures capture these two by reference, so they must outlive the loop.
  char16_t* wide = nullptr;
  char* narrow = nullptr;
  const Case cases[] = {
      {"VKT_Mutex_create", "basalt_core/runtime/vkt_mutex.cpp", [] { return VKT_Mutex_create(nullptr, 0, nullptr); }},
      {"VKT_Mutex_lock", "basalt_core/runtime/vkt_mutex.cpp", [] { return VKT_Mutex_lock(nullptr); }},
      {"VKT_Mutex_unlock", "basalt_core/runtime/vkt_mutex.cpp", [] { return VKT_Mutex_unlock(nullptr); }},
      {"VKT_Mutex_destroy", "basalt_core/runtime/vkt_mutex.cpp", [] { return VKT_Mutex_destroy(nullptr); }},
      {"VKT_RWLock_create", "basalt_core/runtime/vkt_rwlock.cpp",
       [] { return VKT_RWLock_create(nullptr, 0u, nullptr); }},
      {"VKT_RWLock_lockRead", "basalt_core/runtime/vkt_rwlock.cpp", [] { return VKT_RWLock_lockRead(nullptr); }},
      {"VKT_RWLock_unlockRead", "basalt_core/runtime/vkt_rwlock.cpp", [] { return VKT_RWLock_unlockRead(nullptr); }},
      {"VKT_RWLock_lockWrite", "basalt_core/runtime/vkt_rwlock.cpp", [] { return VKT_RWLock_lockWrite(nullptr); }},
      {"VKT_RWLock_unlockWrite", "basalt_core/runtime/vkt_rwlock.cpp", [] { return VKT_RWLock_unlockWrite(nullptr); }},
      {"VKT_RWLock_destroy", "basalt_core/runtime/vkt_rwlock.cpp", [] { return VKT_RWLock_destroy(nullptr); }},
      {"VKT_Random_create", "basalt_core/runtime/vkt_random.cpp", [] { return VKT_Random_create(nullptr, nullptr); }},
      {"VKT_Random_get", "basalt_core/runtime/vkt_random.cpp", [] { return VKT_Random_get(nullptr, nullptr); }},
      {"VKT_Random_destroy", "basalt_core/runtime/vkt_random.cpp", [] { return VKT_Random_destroy(nullptr); }},
      {"VKT_Time_now", "basalt_core/runtime/vkt_time.cpp", [] { return VKT_Time_now(nullptr); }},
      {"VKT_utf8ToWide", "basalt_core/runtime/vkt_text.cpp", [&] { return VKT_utf8ToWide(nullptr, nullptr, &wide); }},
      {"VKT_wideToUtf8", "basalt_core/runtime/vkt_text.cpp",
       [&] { return VKT_wideToUtf8(nullptr, nullptr, &narrow); }},
  };
  for (const Case& c : cases) {
    // Each row has its own capture, set up before the call, so a line logged for an earlier row
    // cannot satisfy this one.
    qxuf_test::LogCapture capture;
    EXPECT_EQ(c.call(), VKT_STATUS_FAILED) << c.function;
    bool found = false;
    for (const qxuf_test::LogLine& line : capture.lines()) {
      // Other messages are skipped, but each line with this text must match. A second one logged
      // under another function's name would fail the row.
      if (line.text != "invalid parameters") continue;
      found = true;
      EXPECT_EQ(line.level, QXUF_LOG_ERROR) << c.function;
      EXPECT_EQ(line.function, c.function);
      EXPECT_EQ(line.sourceFile, c.sourceFile) << c.function;
    }
    // The checks above run only for a matching line, so without this flag a call that logs nothing
    // would pass on its status alone.
    EXPECT_TRUE(found) << c.function << " logged no \"invalid parameters\"";
  }
}

}  // namespace
