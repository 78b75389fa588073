// Files across threads: one buffered file shared by a reader and a thread
// that seeks.
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>

#include "basalt_core/runtime/vkt_file.h"
#include "basalt_core/runtime/vkt_status.h"
#include "basalt_core/runtime_file_fixture.h"
#include "basalt_core/runtime_test_support.h"
#include "platform/plat_fs.h"

namespace {

using qxuf_test::writeFileBytes;
using runtime_file_test::RuntimeFile;

// One buffered file shared by a reader at the end of the file and a thread
// that seeks back: every read delivers a run of the file's own bytes or the
// end of the file, and the end mark belongs to the file's lock like the rest
// of its state (the thread sanitizer sees any unguarded access).
TEST_F(RuntimeFile, SharedFileSeeksAndReadsFromTwoThreads) {
  std::string content(6000, '\0');
  for (size_t i = 0; i < content.size(); ++i) content[i] = static_cast<char>(i % 251);
  writeFileBytes(name("shared"), content);
  plat_fsSetCallHook(nullptr);  // the counting hook is not thread-safe
  VKT_File*& file = open("shared", 0x81);
  std::atomic<int> bad{0};
  std::thread seeker([&] {
    for (int i = 0; i < 2000; ++i) {
      int64_t offset = (i % 2) ? 0 : 5990;
      if (VKT_File_seek(file, VKT_SEEK_SET, &offset) != 0) ++bad;
    }
  });
  char bytes[32];
  for (int i = 0; i < 2000; ++i) {
    uint64_t count = 0;
    int32_t status = VKT_File_read(file, bytes, sizeof bytes, &count);
    if (status == VKT_STATUS_EOF && count == 0) continue;
    if (status != 0 || count == 0) {
      ++bad;
      continue;
    }
    for (uint64_t k = 1; k < count; ++k)
      if (static_cast<uint8_t>(bytes[k]) != (static_cast<uint8_t>(bytes[k - 1]) + 1) % 251) ++bad;
  }
  seeker.join();
  EXPECT_EQ(bad.load(), 0);
}

}  // namespace
