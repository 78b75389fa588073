// The library's read-write lock: writer precedence, cross-thread read unlock,
// misuse reporting.
#include <gtest/gtest.h>

#include <semaphore.h>

#include <atomic>
#include <chrono>
#include <future>
#include <thread>

#include "support/log_capture.h"
#include "qxufutils/qxuf_rwlock.h"

namespace {

using namespace std::chrono_literals;
constexpr auto kBound = 20s;  // generous bound; a correct lock never comes near it

// Waits (bounded) until `condition` holds.
template <typename Condition>
bool eventually(Condition condition) {
  auto deadline = std::chrono::steady_clock::now() + kBound;
  while (!condition()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::yield();
  }
  return true;
}

// True while another thread holds the writer gate, i.e. a writer holds or waits for the lock.
bool writerGateTaken(QX_UF_RWLOCK* lock) {
  if (!plat_mutexTryLock(&lock->writerGate)) return true;
  plat_mutexUnlock(&lock->writerGate);
  return false;
}

TEST(RWLock, WaitingWriterHoldsBackLaterReaders) {
  QX_UF_RWLOCK* lock = qx_uf_createRWLock(false);
  ASSERT_NE(lock, nullptr);
  std::atomic<int> sequence{0};
  std::atomic<int> writerAt{-1};
  std::atomic<int> lateReaderAt{-1};

  // Two readers hold the lock together, taken on two threads.
  auto takeRead = [&] { return qx_uf_lockReadLock(lock); };
  ASSERT_TRUE(std::async(std::launch::async, takeRead).get());
  ASSERT_TRUE(std::async(std::launch::async, takeRead).get());
  EXPECT_EQ(lock->readers, 2u);

  std::promise<void> releaseWriter;
  auto writer = std::async(std::launch::async, [&] {
    bool ok = qx_uf_lockWriteLock(lock);
    writerAt = sequence++;
    releaseWriter.get_future().wait();
    return ok && qx_uf_unlockWriteLock(lock);
  });
  ASSERT_TRUE(eventually([&] { return writerGateTaken(lock); }));

  auto lateReader = std::async(std::launch::async, [&] {
    bool ok = qx_uf_lockReadLock(lock);
    lateReaderAt = sequence++;
    return ok && qx_uf_unlockReadLock(lock);
  });

  // The writer waits for both readers; released here, on the main thread.
  EXPECT_EQ(writerAt.load(), -1);
  EXPECT_TRUE(qx_uf_unlockReadLock(lock));
  EXPECT_EQ(writerAt.load(), -1);
  EXPECT_TRUE(qx_uf_unlockReadLock(lock));
  ASSERT_TRUE(eventually([&] { return writerAt.load() >= 0; }));
  EXPECT_EQ(lateReaderAt.load(), -1);  // still held back while the writer holds the lock
  releaseWriter.set_value();

  ASSERT_EQ(writer.wait_for(kBound), std::future_status::ready);
  ASSERT_EQ(lateReader.wait_for(kBound), std::future_status::ready);
  EXPECT_TRUE(writer.get());
  EXPECT_TRUE(lateReader.get());
  EXPECT_LT(writerAt.load(), lateReaderAt.load());
  qx_uf_freeRWLock(lock);
}

TEST(RWLock, ReadersShareTheLock) {
  QX_UF_RWLOCK* lock = qx_uf_createRWLock(false);
  ASSERT_NE(lock, nullptr);
  std::atomic<int> inside{0};
  auto reader = [&] {
    if (!qx_uf_lockReadLock(lock)) return false;
    ++inside;
    bool together = eventually([&] { return inside.load() == 2; });
    return qx_uf_unlockReadLock(lock) && together;
  };
  auto a = std::async(std::launch::async, reader);
  auto b = std::async(std::launch::async, reader);
  ASSERT_EQ(a.wait_for(kBound), std::future_status::ready);
  ASSERT_EQ(b.wait_for(kBound), std::future_status::ready);
  EXPECT_TRUE(a.get());
  EXPECT_TRUE(b.get());
  qx_uf_freeRWLock(lock);
}

TEST(RWLock, WriterExcludesOtherWriters) {
  QX_UF_RWLOCK* lock = qx_uf_createRWLock(false);
  ASSERT_NE(lock, nullptr);
  int counter = 0;  // unprotected except by the lock: the sanitizer build checks it
  auto work = [&] {
    for (int i = 0; i < 2000; ++i) {
      if (!qx_uf_lockWriteLock(lock)) return false;
      ++counter;
      qx_uf_unlockWriteLock(lock);
    }
    return true;
  };
  auto a = std::async(std::launch::async, work);
  auto b = std::async(std::launch::async, work);
  EXPECT_TRUE(a.get());
  EXPECT_TRUE(b.get());
  EXPECT_EQ(counter, 4000);
  qx_uf_freeRWLock(lock);
}

TEST(RWLock, ReadLockMayBeReleasedOnAnotherThread) {
  QX_UF_RWLOCK* lock = qx_uf_createRWLock(false);
  ASSERT_NE(lock, nullptr);
  ASSERT_TRUE(qx_uf_lockReadLock(lock));
  auto release = std::async(std::launch::async, [&] { return qx_uf_unlockReadLock(lock); });
  ASSERT_TRUE(release.get());
  // The semaphore came back: a writer gets the lock at once.
  ASSERT_TRUE(qx_uf_lockWriteLock(lock));
  EXPECT_TRUE(qx_uf_unlockWriteLock(lock));
  qx_uf_freeRWLock(lock);
}

TEST(RWLock, UnlockWithoutReaderIsRefusedAndHarmless) {
  LogCapture log;
  QX_UF_RWLOCK* lock = qx_uf_createRWLock(false);
  ASSERT_NE(lock, nullptr);
  EXPECT_FALSE(qx_uf_unlockReadLock(lock));
  EXPECT_TRUE(log.contains("No reader but still call unlock: check your lock flow"));
  EXPECT_EQ(lock->readers, 0u);
  ASSERT_TRUE(qx_uf_lockReadLock(lock));
  EXPECT_TRUE(qx_uf_unlockReadLock(lock));
  ASSERT_TRUE(qx_uf_lockWriteLock(lock));
  EXPECT_TRUE(qx_uf_unlockWriteLock(lock));
  qx_uf_freeRWLock(lock);
}

// The semaphore's count, read without taking it.
int semaphoreCount(QX_UF_RWLOCK* lock) {
  int value = -1;
  sem_getvalue(&lock->lock_w.handle, &value);
  return value;
}

TEST(RWLock, SecondWriteUnlockCannotRaiseTheSemaphoreAboveOne) {
  LogCapture log;
  QX_UF_RWLOCK* lock = qx_uf_createRWLock(false);
  ASSERT_NE(lock, nullptr);
  ASSERT_TRUE(qx_uf_lockWriteLock(lock));
  EXPECT_TRUE(qx_uf_unlockWriteLock(lock));
  EXPECT_FALSE(log.contains("Fail to release semaphore lock_w"));
  qx_uf_unlockWriteLock(lock);  // misuse: the lock is not held
  EXPECT_TRUE(log.has("Fail to release semaphore lock_w", 1));
  EXPECT_EQ(semaphoreCount(lock), 1);
  // A reader takes the one count, so a writer would still have to wait.
  ASSERT_TRUE(qx_uf_lockReadLock(lock));
  EXPECT_EQ(semaphoreCount(lock), 0);
  EXPECT_TRUE(qx_uf_unlockReadLock(lock));
  EXPECT_EQ(semaphoreCount(lock), 1);
  qx_uf_freeRWLock(lock);
}

TEST(RWLock, ReaderCounterOverflowIsRefusedAndRestored) {
  LogCapture log;
  QX_UF_RWLOCK* lock = qx_uf_createRWLock(false);
  ASSERT_NE(lock, nullptr);
  lock->readers = UINT64_MAX;  // as if that many read locks were held
  EXPECT_FALSE(qx_uf_lockReadLock(lock));
  EXPECT_TRUE(log.has("Counter of reader overflow", 1));
  EXPECT_EQ(lock->readers, UINT64_MAX);
  EXPECT_EQ(semaphoreCount(lock), 1);  // the failed reader did not take the semaphore
  lock->readers = 0;
  qx_uf_freeRWLock(lock);
}

TEST(RWLock, SharedFormIsRefused) {
  LogCapture log;
  EXPECT_EQ(qx_uf_createRWLock(true), nullptr);
  ASSERT_EQ(log.lines().size(), 1u);
  EXPECT_EQ(log.lines()[0].level, 0);
  EXPECT_EQ(log.lines()[0].text, "Shared mutex lock is not supported on windows platform.");
}

TEST(RWLock, NullLockIsRefusedByEveryOperation) {
  LogCapture log;
  EXPECT_FALSE(qx_uf_lockWriteLock(nullptr));
  EXPECT_FALSE(qx_uf_unlockWriteLock(nullptr));
  EXPECT_FALSE(qx_uf_lockReadLock(nullptr));
  EXPECT_FALSE(qx_uf_unlockReadLock(nullptr));
  qx_uf_freeRWLock(nullptr);
  std::vector<CapturedLine> lines = log.lines();
  ASSERT_EQ(lines.size(), 5u);
  EXPECT_EQ(lines[0].text, "Invalid parameter: NULL");
  for (size_t i = 1; i < lines.size(); ++i) EXPECT_EQ(lines[i].text, "Invalid lock handle: NULL");
  for (const CapturedLine& line : lines) EXPECT_EQ(line.level, 0);
}

}  // namespace
