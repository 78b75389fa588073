// The update decision of a Marzel import, row by row.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "marzelutils/qxuf_marzel_ptn.h"
#include "support/test_util.h"

namespace {

struct Row {
  uint32_t store, fullTo, deltaFrom, deltaTo;
  bool full, delta, download;
};

std::string describe(const Row& row) {
  return "D " + std::to_string(row.store) + ", F " + std::to_string(row.fullTo) + ", X " +
         std::to_string(row.deltaFrom) + ", Y " + std::to_string(row.deltaTo);
}

TEST(MarzelDecideAction, EveryRowOfTheDecision) {
  const uint32_t kMax = 0xFFFFFFFF;
  const std::vector<Row> rows = {
      // No file at all, or an empty store without a full file: download.
      {0, 0, 0, 0, false, false, true},
      {50, 0, 0, 0, false, false, true},
      {0, 0, 101, 105, false, false, true},
      // An empty store: the full file, then whatever the delta adds.
      {0, 100, 0, 0, true, false, false},
      {0, 100, 0, 100, true, false, false},
      {0, 100, 90, 100, true, false, false},
      {0, 100, 1, 105, true, true, false},
      {0, 100, 101, 105, true, true, false},
      {0, 100, 103, 105, true, false, true},
      {0, 100, 90, 95, true, false, false},
      // Older than the full file, delta ending at the full file.
      {95, 100, 90, 100, false, true, false},
      {95, 100, 96, 100, false, true, false},
      {95, 100, 97, 100, true, false, false},
      {95, 100, 98, 100, true, false, false},
      // Older than the full file, delta ending before it.
      {95, 100, 90, 99, true, false, false},
      {95, 100, 0, 0, true, false, false},
      // Older than the full file, delta beyond it.
      {95, 100, 96, 105, false, true, false},
      {95, 100, 97, 105, true, true, false},
      {95, 100, 101, 105, true, true, false},
      {95, 100, 102, 105, true, false, true},
      // Not older than the full file.
      {100, 100, 101, 103, false, true, false},
      {100, 100, 103, 105, false, false, true},
      {105, 100, 101, 105, false, false, false},
      {105, 100, 106, 110, false, true, false},
      {105, 100, 107, 110, false, false, true},
      {105, 100, 0, 0, false, false, false},
      {100, 0, 101, 103, false, true, false},
      // Largest versions: a sum of one more must not wrap to 0.
      {kMax, 100, 101, kMax, false, false, false},
      {kMax, kMax, 0, kMax, false, false, false},
      {0, kMax - 1, kMax, kMax, true, true, false},
  };
  for (const Row& row : rows) {
    uint8_t full = 7, delta = 7, download = 7;
    ASSERT_EQ(qx_uf_decideAction(row.store, row.fullTo, row.deltaFrom, row.deltaTo, &full, &delta, &download),
              QX_UF_OK);
    EXPECT_EQ(full, row.full) << describe(row);
    EXPECT_EQ(delta, row.delta) << describe(row);
    EXPECT_EQ(download, row.download) << describe(row);
  }
}

TEST(MarzelDecideAction, NullOutputsInOrder) {
  uint8_t a = 7, b = 7;
  struct Case {
    uint8_t *full, *delta, *download;
    const char* name;
  };
  const std::vector<Case> cases = {
      {nullptr, nullptr, nullptr, "pbIsUpdateFullPtnNeeded"},
      {&a, nullptr, nullptr, "pbIsUpdateDeltaPtnNeeded"},
      {&a, &b, nullptr, "pbIsDownloadFullPtnNeeded"},
  };
  for (const Case& c : cases) {
    qxuf_test::LogCapture log;
    EXPECT_EQ(qx_uf_decideAction(0, 0, 0, 0, c.full, c.delta, c.download), QX_UF_ERR_PARAM);
    EXPECT_EQ(log.texts(),
              std::vector<std::string>{std::string("The parameter '") + c.name + "' should not be NULL, please check"});
  }
  EXPECT_EQ(a, 7);
  EXPECT_EQ(b, 7);
}

}  // namespace
