// blocked_thread.h - test helpers that tell when a thread is blocked in the
// kernel, so that lock tests wait for the state they need and never for time:
// bounded waits for a condition and for a task to fall asleep, and
// BlockingCall, which runs a call that may block (a lock operation) on a
// thread of its own.
#ifndef QXUF_TESTS_SUPPORT_BLOCKED_THREAD_H
#define QXUF_TESTS_SUPPORT_BLOCKED_THREAD_H

#include <atomic>
#include <cstdint>
#include <functional>
#include <future>
#include <string>
#include <thread>

namespace qxuf_test {

// Waits until `condition` holds. Returns false if that does not happen within
// a generous bound; a correct program never gets near it.
bool waitUntil(const std::function<bool()>& condition);

// Returns true when the task that `statPath` names ("/proc/self/task/<tid>/stat"
// or "/proc/<pid>/stat") is asleep, that is blocked in the kernel.
bool taskAsleep(const std::string& statPath);

// Waits until that task is asleep. Returns false if that does not happen
// within a generous bound; a correct program never gets near it.
bool waitUntilAsleep(const std::string& statPath);

// Runs `enter` on a thread of its own; once it returns, the thread counts as
// inside and waits to be let go, then runs `leave` (when given). The thread
// is let go and joined at the latest on destruction.
class BlockingCall {
 public:
  explicit BlockingCall(std::function<bool()> enter, std::function<bool()> leave = nullptr);
  ~BlockingCall();
  BlockingCall(const BlockingCall&) = delete;
  BlockingCall& operator=(const BlockingCall&) = delete;

  // Waits until the thread sleeps inside `enter` (true) or has got past it
  // (false); false too after the bound.
  bool blocked();
  // Waits until `enter` has returned. Returns false after the bound.
  bool waitInside();
  // True once `enter` has returned.
  bool inside() const { return inside_.load(); }
  // Lets the thread run `leave`, waits for it, and returns true when both
  // `enter` and `leave` succeeded.
  bool finish();

 private:
  std::function<bool()> enter_;
  std::function<bool()> leave_;
  std::atomic<uint32_t> tid_{0};
  std::atomic<bool> inside_{false};
  std::promise<void> letGo_;
  bool letGoSet_ = false;
  bool result_ = false;
  std::thread thread_;
};

}  // namespace qxuf_test

#endif
