// The category severity table against the published category lists.
#include <gtest/gtest.h>

#include <set>

#include "qxufrating/qxuf_severity.h"

namespace {

TEST(CategorySeverity, MatchesTheCategoryLists) {
  // A category in this set must have severity 2, one in the next set 1, and one in neither 0.
  const std::set<uint32_t> dangerous = {39, 74, 75, 77, 78, 79, 80, 81, 82, 83, 84, 85};
  const std::set<uint32_t> doubtful = {1,  3,  4,  5,  6,  8,  9,  11, 14, 15, 16, 20, 21, 22,
                                       25, 27, 29, 31, 32, 33, 34, 35, 36, 37, 38, 40, 42, 43,
                                       45, 46, 47, 49, 50, 51, 52, 53, 54, 56, 57, 58, 59, 60,
                                       61, 62, 64, 65, 66, 67, 68, 69, 71, 72, 87, 88, 89};
  // Walking the whole table also catches an entry that is nonzero but stands in neither set.
  for (uint32_t category = 0; category < QX_UF_SEVERITY_TABLE_SIZE; ++category) {
    int8_t expected = dangerous.count(category) ? 2 : doubtful.count(category) ? 1 : 0;
    EXPECT_EQ(qx_uf_categorySeverity(category), expected) << category;
  }
  // Large values, up to the highest a uint32_t can hold, must give 0 as well.
  for (uint32_t category : {100u, 255u, 0xFFFFFFFFu}) {
    EXPECT_EQ(qx_uf_categorySeverity(category), 0) << category;
  }
}

}  // namespace
