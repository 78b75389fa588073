// The fixture of the background queue tests: records with a host and a
// scheme, and a queue made for each test.
#ifndef QXUF_TESTS_QXUFQUEUE_QUEUE_FIXTURE_H
#define QXUF_TESTS_QXUFQUEUE_QUEUE_FIXTURE_H

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>

#include "qxufqueue/qxuf_queue.h"

namespace queue_test {

// A record for `host` with `scheme` and port 443, all else zero.
inline QX_UF_QUEUE_RECORD makeRecord(const std::string& host, uint32_t scheme) {
  QX_UF_QUEUE_RECORD record;
  std::memset(&record, 0, sizeof(record));
  std::snprintf(record.szHost, sizeof(record.szHost), "%s", host.c_str());
  record.u32Scheme = scheme;
  record.u16Port = 443;
  return record;
}

// A queue made by create() and deleted at the test's end, with pushes and
// pops of records that carry their number in the scheme and host.
class Queue : public ::testing::Test {
 protected:
  void create(int32_t limit) { ASSERT_EQ(qx_uf_createQueue(&queue_, limit), 1); }
  void TearDown() override {
    if (queue_ != nullptr) {
      ASSERT_EQ(qx_uf_deleteQueue(&queue_), 1);
    }
  }
  int32_t push(uint32_t scheme) {
    QX_UF_QUEUE_RECORD record = makeRecord("h" + std::to_string(scheme), scheme);
    return qx_uf_pushQueue(queue_, &record);
  }
  // Pops one record; returns the code and sets *scheme and *remaining.
  int32_t pop(uint32_t* scheme, uint32_t* remaining) {
    QX_UF_QUEUE_RECORD record;
    int32_t result = qx_uf_popQueue(queue_, &record, remaining);
    if (result == 1) {
      *scheme = record.u32Scheme;
      EXPECT_EQ(std::string(record.szHost), "h" + std::to_string(record.u32Scheme));
    }
    return result;
  }

  QX_UF_QUEUE* queue_ = nullptr;
};

}  // namespace queue_test

#endif
