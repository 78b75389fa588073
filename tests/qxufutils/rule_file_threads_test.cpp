// Rule files read on several threads at once, each file with its own reader.
#include <gtest/gtest.h>

#include <barrier>
#include <string>
#include <thread>
#include <vector>

#include "qxufutils/qxuf_rule_file.h"
#include "qxufutils/rule_file_fixture.h"

namespace {

namespace fs = std::filesystem;
using rule_file_test::expectedLines;
using rule_file_test::Line;
using rule_file_test::mixedText;
using rule_file_test::readLines;
using rule_file_test::RuleFile;
using rule_file_test::wide;

// Writes four different files on the main thread, gives each a thread of its own to open and read
// it, with no reading until every open has been tried, and compares the collected lines after the
// joins.
TEST_F(RuleFile, FilesReadOnSeveralThreadsAtOnce) {
  constexpr int kThreads = 4;
  std::vector<std::string> texts;
  std::vector<fs::path> paths;
  for (int i = 0; i < kThreads; ++i) {
    texts.push_back(mixedText(20 + i, 800));
    paths.push_back(write("CtxThread" + std::to_string(i) + ".ptn", texts.back()));
  }
  std::barrier opened(kThreads);
  // Sized before the threads start, so each thread fills its own element and no lock is needed.
  std::vector<std::vector<Line>> results(kThreads);
  std::vector<std::thread> threads;
  for (int i = 0; i < kThreads; ++i) {
    threads.emplace_back([&, i] {
      QXUF_PTN_FILE* file = nullptr;
      int32_t result = qxuf_openPatternFile(wide(paths[i]).c_str(), &file);
      // A thread whose open failed arrives too; if it skipped this, the other three would wait
      // forever.
      opened.arrive_and_wait();  // every file open before any is read
      if (result == 0) {
        results[i] = readLines(file);
        qxuf_closePatternFile(&file);
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  for (int i = 0; i < kThreads; ++i) EXPECT_EQ(results[i], expectedLines(texts[i])) << i;
}

}  // namespace
