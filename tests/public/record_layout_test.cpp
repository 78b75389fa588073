// Compiles the public headers and their layout checks as C++, and checks that
// the C translation unit of the same checks is linked in.
#include <gtest/gtest.h>

#include "public/record_layout.h"

extern "C" int qxuf_record_layout_checked_as_c(void);

TEST(PublicRecordLayout, CheckedAsCAndCpp) { EXPECT_EQ(qxuf_record_layout_checked_as_c(), 1); }
