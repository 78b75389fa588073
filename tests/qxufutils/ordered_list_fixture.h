// The fixture of the ordered list tests: a list for each test, freed at its
// end; a walk that records what it sees and removes or stops at chosen
// values; and a drain that pops what is left.
#ifndef QXUF_TESTS_QXUFUTILS_ORDERED_LIST_FIXTURE_H
#define QXUF_TESTS_QXUFUTILS_ORDERED_LIST_FIXTURE_H

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <vector>

#include "qxufutils/qxuf_ordered_list.h"

namespace ordered_list_test {

class OrderedList : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_EQ(qx_uf_initOrderedList(&list_), 1); }
  void TearDown() override {
    ASSERT_EQ(qx_uf_uninitOrderedList(&list_), 1);
    EXPECT_EQ(list_, nullptr);
  }
  void append(uint32_t value) { ASSERT_EQ(qx_uf_appendOrderedList(list_, &value, sizeof(value)), 1); }

  QX_UF_ORDERED_LIST* list_ = nullptr;
};

struct Walk {
  std::vector<uint32_t> seen;
  uint32_t removeValue = 0;
  uint32_t stopValue = 0;
};

inline uint32_t walkCallback(void* context, const void* record, uint32_t size) {
  Walk* walk = static_cast<Walk*>(context);
  EXPECT_EQ(size, sizeof(uint32_t));
  uint32_t value;
  std::memcpy(&value, record, sizeof(value));
  walk->seen.push_back(value);
  uint32_t flags = 0;
  if (value == walk->removeValue) flags |= QX_UF_ORDERED_LIST_REMOVE;
  if (value == walk->stopValue) flags |= QX_UF_ORDERED_LIST_STOP;
  return flags;
}

inline std::vector<uint32_t> drain(QX_UF_ORDERED_LIST* list) {
  std::vector<uint32_t> values;
  uint32_t value = 0;
  while (qx_uf_popOrderedList(list, &value, sizeof(value)) == 1) values.push_back(value);
  return values;
}

}  // namespace ordered_list_test

#endif
