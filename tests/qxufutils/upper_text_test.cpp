// In-place ASCII upper-casing of a text.
#include <gtest/gtest.h>

#include <cctype>
#include <string>

#include "qxufutils/qxuf_string.h"

namespace {

TEST(UpperAsciiText, AgainstCLocaleToupperForEveryByte) {
  std::string text;
  for (int c = 0; c < 256; ++c) text += static_cast<char>(c);
  std::string expected = text;
  for (char& c : expected) {
    unsigned char byte = static_cast<unsigned char>(c);
    // The C locale upper-cases exactly a-z; bytes above 127 stay.
    if (byte < 128) c = static_cast<char>(std::toupper(byte));
  }
  EXPECT_EQ(qxuf_toUpperAsciiText(text.data(), text.size()), text.data());
  EXPECT_EQ(text, expected);
}

TEST(UpperAsciiText, OnlyTheGivenLength) {
  char text[] = "enc_name";
  qxuf_toUpperAsciiText(text, 3);
  EXPECT_STREQ(text, "ENC_name");
  EXPECT_EQ(qxuf_toUpperAsciiText(nullptr, 3), nullptr);
}

}  // namespace
