// dns_wait_record.h - records the waits DNS queries hand their channel,
// through the query's wait observer, while a WaitRecord lives.
//
// Thread safety: one record at a time per process; the lookups it watches
// run on the thread that reads it, so no wait is added while it is read.
#ifndef QXUF_TESTS_QXUFRES_DNS_WAIT_RECORD_H
#define QXUF_TESTS_QXUFRES_DNS_WAIT_RECORD_H

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <thread>
#include <vector>

#include "qxufres/qxuf_dns_query.h"

// With a send delay, each send is held back that long after it was
// recorded (a slow way out), so that the time budget runs out between the
// sends.
class WaitRecord {
 public:
  struct Wait {
    bool send;
    int32_t waitMs;
    int64_t leftMs;
  };
  explicit WaitRecord(int sendDelayMs = 0) {
    delayMs_ = sendDelayMs;
    waits_.clear();
    qx_uf_dnsSetWaitObserver(&WaitRecord::observe);
  }
  ~WaitRecord() { qx_uf_dnsSetWaitObserver(nullptr); }
  WaitRecord(const WaitRecord&) = delete;
  WaitRecord& operator=(const WaitRecord&) = delete;
  // The waits seen.
  const std::vector<Wait>& waits() const { return waits_; }
  size_t sends() const {
    return size_t(std::count_if(waits_.begin(), waits_.end(), [](const Wait& w) { return w.send; }));
  }

 private:
  static void observe(uint8_t send, int32_t waitMs, int64_t leftMs) {
    waits_.push_back({send != 0, waitMs, leftMs});
    if (send && delayMs_ > 0) std::this_thread::sleep_for(std::chrono::milliseconds(delayMs_));
  }
  static inline int delayMs_ = 0;
  static inline std::vector<Wait> waits_;
};

#endif
