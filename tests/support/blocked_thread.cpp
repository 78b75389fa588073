#include "support/blocked_thread.h"

#include <chrono>
#include <fstream>
#include <iterator>

#include "platform/plat_process.h"

namespace qxuf_test {

namespace {

constexpr auto kBound = std::chrono::seconds(30);

std::string taskStat(uint32_t tid) { return "/proc/self/task/" + std::to_string(tid) + "/stat"; }

}  // namespace

bool waitUntil(const std::function<bool()>& condition) {
  auto deadline = std::chrono::steady_clock::now() + kBound;
  while (!condition()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::yield();
  }
  return true;
}

bool taskAsleep(const std::string& statPath) {
  std::ifstream stat(statPath);
  std::string content((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
  // The state letter follows the command name's closing parenthesis.
  size_t close = content.rfind(')');
  return close != std::string::npos && close + 2 < content.size() && content[close + 2] == 'S';
}

bool waitUntilAsleep(const std::string& statPath) {
  return waitUntil([&] { return taskAsleep(statPath); });
}

BlockingCall::BlockingCall(std::function<bool()> enter, std::function<bool()> leave)
    : enter_(std::move(enter)), leave_(std::move(leave)) {
  std::shared_future<void> letGo = letGo_.get_future().share();
  thread_ = std::thread([this, letGo] {
    tid_ = plat_threadId();
    bool entered = enter_();
    inside_ = true;  // before the wait below, so that blocked() tells the two sleeps apart
    letGo.wait();
    result_ = entered && (!leave_ || leave_());
  });
}

BlockingCall::~BlockingCall() { finish(); }

bool BlockingCall::blocked() {
  bool asleep = false;
  bool settled = waitUntil([&] {
    if (inside_ || tid_ == 0) return inside_.load();
    asleep = taskAsleep(taskStat(tid_));
    return asleep;
  });
  // `inside_` is set before the thread sleeps to be let go, so read after the
  // sleep was seen it tells whether that sleep was still inside `enter`.
  return settled && asleep && !inside_;
}

bool BlockingCall::waitInside() {
  return waitUntil([&] { return inside_.load(); });
}

bool BlockingCall::finish() {
  if (!letGoSet_) {
    letGoSet_ = true;
    letGo_.set_value();
  }
  if (thread_.joinable()) thread_.join();
  return result_;
}

}  // namespace qxuf_test
