// The fixture of the core Base64 codec tests: a standard and a URL-safe
// context for each test, and codec runs into buffers of an exact room guarded
// by marker bytes.
#ifndef QXUF_TESTS_BASALT_CORE_BASE64_FIXTURE_H
#define QXUF_TESTS_BASALT_CORE_BASE64_FIXTURE_H

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "basalt_core/runtime/vkt_base64.h"
#include "support/test_util.h"

namespace base64_test {

using qxuf_test::Bytes;
using qxuf_test::fromText;

class Base64Test : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(VKT_Base64_create(nullptr, nullptr, &standard_), 0);
    ASSERT_EQ(VKT_Base64_create(nullptr, "-_", &urlSafe_), 0);
  }
  void TearDown() override {
    EXPECT_EQ(VKT_Base64_destroy(&standard_), 0);
    EXPECT_EQ(VKT_Base64_destroy(&urlSafe_), 0);
    EXPECT_EQ(standard_, nullptr);
  }
  // Codec run with `room` bytes of room in a buffer guarded by 0xEE bytes.
  std::string run(VKT_Base64* context, const Bytes& input, bool encode, uint32_t room,
                  int32_t expected = 0) {
    Bytes out(room + 8, 0xEE);
    uint32_t length = room;
    EXPECT_EQ(VKT_Base64_codec(context, input.data(), uint32_t(input.size()), out.data(), &length,
                               encode ? 1 : 0),
              expected);
    for (size_t i = room; i < out.size(); ++i) EXPECT_EQ(out[i], 0xEE) << "wrote past the room";
    if (expected != 0) return "";
    if (encode && length < room) {
      EXPECT_EQ(out[length], 0) << "terminator";
    }
    return std::string(out.begin(), out.begin() + length);
  }
  std::string encode(VKT_Base64* context, const Bytes& input) {
    return run(context, input, true, uint32_t(VKT_Base64_calcLength(input.size(), 1) + 1));
  }
  std::string decode(VKT_Base64* context, const std::string& text) {
    return run(context, fromText(text), false, uint32_t(VKT_Base64_calcLength(text.size(), 0)));
  }
  VKT_Base64* standard_ = nullptr;
  VKT_Base64* urlSafe_ = nullptr;
};

}  // namespace base64_test

#endif
