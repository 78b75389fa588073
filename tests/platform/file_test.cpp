// The system's error texts (plat_errorText), checked against glibc's strerror.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <string>

#include "platform/plat_file.h"

namespace {

TEST(PlatErrorText, GivesTheSystemTextCutToTheCapacity) {
  struct Case {
    int error;
    size_t capacity;
  };
  // Known errors come back as glibc's own texts, unknown ones are formatted
  // into the buffer; both are cut to capacity - 1 bytes and terminated.
  const Case cases[] = {{EACCES, 64}, {EACCES, 8}, {EACCES, 2}, {EACCES, 1}, {ENOENT, 64},
                        {ENOENT, 10}, {123456, 64}, {123456, 9}};
  for (const Case& c : cases) {
    const std::string whole = std::strerror(c.error);
    char out[64];
    std::memset(out, '#', sizeof out);
    EXPECT_EQ(plat_errorText(c.error, out, c.capacity), out);
    EXPECT_EQ(std::string(out), whole.substr(0, c.capacity - 1)) << c.error << " in " << c.capacity;
  }
}

TEST(PlatErrorText, LeavesAnEmptyOrMissingBufferAlone) {
  char out[2] = {'#', '#'};
  EXPECT_EQ(plat_errorText(EACCES, out, 0), out);
  EXPECT_EQ(out[0], '#');
  EXPECT_EQ(plat_errorText(EACCES, nullptr, 16), nullptr);
}

}  // namespace
