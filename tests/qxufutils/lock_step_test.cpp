// The lock step (QXUF_UNDER_LOCK): a lock that is not taken runs no work and
// gives the caller's code and line; the work runs once under the lock, which
// is free afterwards; the work's own result, and the caller's unlock code when
// the release fails, reach the caller; lines are logged under the caller's
// function, file and line.
#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "qxufutils/qxuf_rwlock.h"
#include "support/log_capture.h"
#include "support/rwlock_checks.h"

namespace {

using qxuf_test::writerCouldEnter;

constexpr const char* kLockText = "step: lock not taken";
constexpr const char* kUnlockText = "step: lock not released";
constexpr int32_t kLockCode = -71;
constexpr int32_t kUnlockCode = -72;

QX_UF_LOCK_STEP stepOf(QX_UF_LOCK_MODE mode, int32_t level, uint8_t flags = 0) {
  return {mode, level, kLockText, kLockCode, kUnlockText, kUnlockCode, flags};
}

// The caller of the step: its lines must carry this function, file and line.
uint32_t g_stepLine = 0;
int32_t callerOfTheStep(const QX_UF_LOCK_STEP& step, QX_UF_RWLOCK* lock, const std::function<int32_t()>& work) {
  g_stepLine = __LINE__ + 1;
  return QXUF_UNDER_LOCK(step, lock, work);
}

// The lines of `log` with `text`.
std::vector<CapturedLine> linesWith(const LogCapture& log, const std::string& text) {
  std::vector<CapturedLine> found;
  for (const CapturedLine& line : log.lines()) {
    if (line.text == text) found.push_back(line);
  }
  return found;
}

// Expects exactly one line `text` at `level`, logged from callerOfTheStep.
void expectCallersLine(const LogCapture& log, const char* text, int32_t level) {
  const std::vector<CapturedLine> found = linesWith(log, text);
  ASSERT_EQ(found.size(), 1u) << text;
  EXPECT_EQ(found[0].level, level);
  EXPECT_EQ(found[0].function, "callerOfTheStep");
  EXPECT_EQ(found[0].sourceFile, __FILE__);
  EXPECT_EQ(found[0].line, g_stepLine);
  EXPECT_EQ(found[0].engine, "QXUFE");
}

class LockStep : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_NE(lock_ = qx_uf_createRWLock(false), nullptr); }
  void TearDown() override { qx_uf_freeRWLock(lock_); }
  QX_UF_RWLOCK* lock_ = nullptr;
};

struct ModeCase {
  QX_UF_LOCK_MODE mode;
  int32_t level;
  const char* label;
};
constexpr ModeCase kModes[] = {
    {QX_UF_LOCK_READ, QXUF_LOG_INFO, "read"},
    {QX_UF_LOCK_WRITE, QXUF_LOG_WARN, "write"},
    {QX_UF_LOCK_READ, QXUF_LOG_FATAL, "read at fatal"},
    {QX_UF_LOCK_WRITE, QXUF_LOG_DEBUG, "write at debug"},
};

// Another thread holds the lock in the mode that makes the step wait, and
// that wait fails: nothing runs, the caller's code and line come out, and the
// lock is left as it was.
TEST_F(LockStep, FailedLockWaitRunsNoWorkAndGivesTheCallersCodeAndLine) {
  for (const ModeCase& c : kModes) {
    SCOPED_TRACE(c.label);
    const QX_UF_LOCK_STEP step = stepOf(c.mode, c.level);
    int runs = 0;
    LogCapture log;
    const int32_t result = qxuf_test::callWithFailedLockWait(lock_, c.mode == QX_UF_LOCK_WRITE, [&] {
      return callerOfTheStep(step, lock_, [&] {
        ++runs;
        return 1;
      });
    });
    EXPECT_EQ(result, kLockCode);
    EXPECT_EQ(runs, 0);
    expectCallersLine(log, kLockText, c.level);
    EXPECT_TRUE(linesWith(log, kUnlockText).empty());
    EXPECT_TRUE(writerCouldEnter(&lock_->core));
  }
}

// A null lock is refused like a failed wait, unless the step says the owner
// guards the data: then the work runs unlocked and its result comes out.
TEST_F(LockStep, NullLockIsRefusedUnlessTheStepLeavesItToTheOwner) {
  for (const ModeCase& c : kModes) {
    SCOPED_TRACE(c.label);
    QX_UF_LOCK_STEP step = stepOf(c.mode, c.level);
    int runs = 0;
    auto work = [&] {
      ++runs;
      return -42;
    };
    {
      LogCapture log;
      EXPECT_EQ(callerOfTheStep(step, nullptr, work), kLockCode);
      EXPECT_EQ(runs, 0);
      ASSERT_EQ(log.count(), 2u);  // the lock's own line, then the caller's
      EXPECT_EQ(log.lines()[0].level, QXUF_LOG_FATAL);
      expectCallersLine(log, kLockText, c.level);
      EXPECT_EQ(log.lines()[1].text, kLockText);
    }
    step.flags = QX_UF_LOCK_NULL_UNGUARDED;
    LogCapture log;
    EXPECT_EQ(callerOfTheStep(step, nullptr, work), -42);
    EXPECT_EQ(runs, 1);
    EXPECT_EQ(log.count(), 0u);
  }
}

// The work runs once while the lock is held in the step's mode; whatever it
// returns reaches the caller, and the lock is free afterwards.
TEST_F(LockStep, WorkRunsOnceUnderTheLockAndItsResultReachesTheCaller) {
  for (const ModeCase& c : kModes) {
    for (int32_t workResult : {1, 0, 7, -1, -42, INT32_MIN}) {
      SCOPED_TRACE(std::string(c.label) + " " + std::to_string(workResult));
      const QX_UF_LOCK_STEP step = stepOf(c.mode, c.level);
      int runs = 0;
      LogCapture log;
      const int32_t result = callerOfTheStep(step, lock_, [&] {
        ++runs;
        EXPECT_FALSE(writerCouldEnter(&lock_->core)) << "the work ran without the lock";
        EXPECT_EQ(plat_rwReaders(&lock_->core), c.mode == QX_UF_LOCK_READ ? 1u : 0u) << "the other mode";
        return workResult;
      });
      EXPECT_EQ(result, workResult);
      EXPECT_EQ(runs, 1);
      EXPECT_EQ(log.count(), 0u);
      EXPECT_TRUE(writerCouldEnter(&lock_->core));
    }
  }
}

// A work that returns nothing yields 1.
TEST_F(LockStep, WorkWithoutResultYieldsOne) {
  int runs = 0;
  for (const ModeCase& c : kModes) {
    EXPECT_EQ(QXUF_UNDER_LOCK(stepOf(c.mode, c.level), lock_, [&] { ++runs; }), 1) << c.label;
  }
  EXPECT_EQ(runs, 4);
  EXPECT_TRUE(writerCouldEnter(&lock_->core));
}

// The work lets go of the lock itself, so that the step's release is refused:
// the caller's unlock line and code come out in place of the work's result,
// except for a failure of the work under QX_UF_LOCK_KEEP_WORK_FAILURE.
TEST_F(LockStep, FailedReleaseGivesTheCallersUnlockCodeUnlessTheWorkFailureIsKept) {
  struct Case {
    int32_t workResult;
    bool keepWorkFailure;
    int32_t expected;
  };
  const Case cases[] = {
      {1, false, kUnlockCode}, {5, false, kUnlockCode},  {-42, false, kUnlockCode},
      {1, true, kUnlockCode},  {5, true, kUnlockCode},   {-42, true, -42},
      {0, true, kUnlockCode},  {-1, true, -1},
  };
  for (const ModeCase& m : kModes) {
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(m.label) + " " + std::to_string(c.workResult) + (c.keepWorkFailure ? " kept" : ""));
      const QX_UF_LOCK_STEP step = stepOf(m.mode, m.level, c.keepWorkFailure ? QX_UF_LOCK_KEEP_WORK_FAILURE : 0);
      LogCapture log;
      const int32_t result = callerOfTheStep(step, lock_, [&] {
        EXPECT_TRUE(m.mode == QX_UF_LOCK_READ ? qx_uf_unlockReadLock(lock_) : qx_uf_unlockWriteLock(lock_));
        return c.workResult;
      });
      EXPECT_EQ(result, c.expected);
      expectCallersLine(log, kUnlockText, m.level);
      EXPECT_TRUE(linesWith(log, kLockText).empty());
      EXPECT_TRUE(writerCouldEnter(&lock_->core));
    }
  }
}

// Without texts the step logs nothing of its own; the codes stay.
TEST_F(LockStep, NullTextsLogNoLineOfTheStep) {
  for (const ModeCase& c : kModes) {
    SCOPED_TRACE(c.label);
    QX_UF_LOCK_STEP step = stepOf(c.mode, c.level);
    step.lockText = nullptr;
    step.unlockText = nullptr;
    LogCapture log;
    EXPECT_EQ(qxuf_test::callWithFailedLockWait(lock_, c.mode == QX_UF_LOCK_WRITE,
                                                [&] { return callerOfTheStep(step, lock_, [] { return 1; }); }),
              kLockCode);
    EXPECT_EQ(callerOfTheStep(step, lock_, [&] {
      EXPECT_TRUE(c.mode == QX_UF_LOCK_READ ? qx_uf_unlockReadLock(lock_) : qx_uf_unlockWriteLock(lock_));
      return 1;
    }), kUnlockCode);
    // The failed wait's line and the refused release's line, both the lock's own.
    ASSERT_EQ(log.count(), 2u);
    for (const CapturedLine& line : log.lines()) EXPECT_NE(line.function, "callerOfTheStep");
  }
}

// The step most modules declare: their codes, flags and level with the
// lines "Fail to lock read-lock" / "Fail to unlock read-lock" (write-lock for
// a write step), at ERROR unless told.
TEST(LockStepOf, CarriesTheUsualLinesWithTheCallersCodesFlagsAndLevel) {
  constexpr QX_UF_LOCK_STEP read = qx_uf_lockStep(QX_UF_LOCK_READ, -5, -6);
  EXPECT_EQ(read.mode, QX_UF_LOCK_READ);
  EXPECT_EQ(read.level, QXUF_LOG_ERROR);
  EXPECT_STREQ(read.lockText, "Fail to lock read-lock");
  EXPECT_EQ(read.lockCode, -5);
  EXPECT_STREQ(read.unlockText, "Fail to unlock read-lock");
  EXPECT_EQ(read.unlockCode, -6);
  EXPECT_EQ(read.flags, 0);
  constexpr QX_UF_LOCK_STEP write =
      qx_uf_lockStep(QX_UF_LOCK_WRITE, -13, -14, QX_UF_LOCK_KEEP_WORK_FAILURE, QXUF_LOG_INFO);
  EXPECT_EQ(write.mode, QX_UF_LOCK_WRITE);
  EXPECT_EQ(write.level, QXUF_LOG_INFO);
  EXPECT_STREQ(write.lockText, "Fail to lock write-lock");
  EXPECT_EQ(write.lockCode, -13);
  EXPECT_STREQ(write.unlockText, "Fail to unlock write-lock");
  EXPECT_EQ(write.unlockCode, -14);
  EXPECT_EQ(write.flags, QX_UF_LOCK_KEEP_WORK_FAILURE);
}

}  // namespace
