// The fixture of the runtime file tests: a temporary folder, paths and files
// released at the test's end, and a platform hook that counts the system
// reads, writes and seeks and can make writes fail.
#ifndef QXUF_TESTS_BASALT_CORE_RUNTIME_FILE_FIXTURE_H
#define QXUF_TESTS_BASALT_CORE_RUNTIME_FILE_FIXTURE_H

#include <gtest/gtest.h>

#include <cstdint>
#include <deque>
#include <string>
#include <vector>

#include "basalt_core/runtime/vkt_file.h"
#include "basalt_core/runtime_test_support.h"
#include "platform/plat_fs.h"

namespace runtime_file_test {

// What the platform hook saw, and the error it injects into writes.
struct SystemCalls {
  std::vector<uint64_t> reads, writes;
  int seeks = 0;
  int failWrites = 0;  // error number for writes, 0 for none
};
inline SystemCalls g_calls;

inline int countCall(PLAT_FS_CALL call, int, uint64_t length) {
  switch (call) {
    case PLAT_FS_CALL_READ:
      g_calls.reads.push_back(length);
      return 0;
    case PLAT_FS_CALL_WRITE:
      g_calls.writes.push_back(length);
      return g_calls.failWrites;
    case PLAT_FS_CALL_SEEK:
      ++g_calls.seeks;
      return 0;
  }
  return 0;
}

class RuntimeFile : public ::testing::Test {
 protected:
  void SetUp() override {
    g_calls = SystemCalls{};
    plat_fsSetCallHook(countCall);
  }
  void TearDown() override {
    plat_fsSetCallHook(nullptr);
    for (VKT_File*& file : files_)
      if (file != nullptr) VKT_File_close(&file);
    for (VKT_Path*& path : paths_) VKT_Path_destroy(&path);
  }

  std::string name(const std::string& file) { return dir_.pathOf(file); }

  VKT_Path* path(const std::string& file) {
    VKT_Path* p = nullptr;
    EXPECT_EQ(VKT_Path_create(nullptr, name(file).c_str(), VKT_PATH_UTF8, &p), 0);
    paths_.push_back(p);
    return p;
  }

  // Opens `file` with `flags`; the fixture closes it unless the test does.
  VKT_File*& open(const std::string& file, uint32_t flags) {
    files_.push_back(nullptr);
    EXPECT_EQ(VKT_File_open(nullptr, path(file), flags, &files_.back()), 0) << file << " flags " << flags;
    return files_.back();
  }

  void resetCounts() { g_calls = SystemCalls{}; }

  qxuf_test::TempDir dir_;
  std::deque<VKT_File*> files_;  // references to its elements stay valid
  std::vector<VKT_Path*> paths_;
};

}  // namespace runtime_file_test

#endif
