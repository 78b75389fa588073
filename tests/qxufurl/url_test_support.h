// Helpers shared by the URL tests: a Python oracle runner and a log capture.
#ifndef QXUF_TESTS_QXUFURL_URL_TEST_SUPPORT_H
#define QXUF_TESTS_QXUFURL_URL_TEST_SUPPORT_H

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <unistd.h>

namespace qxuf_test {

// A scratch folder for fixtures of this process (removed by nobody: it lives
// under the build's test-tmp folder or /tmp).
inline std::string scratchDir() {
  const char* base = std::getenv("QXUF_TEST_TMP");
  std::string dir = std::string(base != nullptr ? base : "/tmp") + "/qxufurl-" +
                    std::to_string(static_cast<long>(getpid()));
  std::string command = "mkdir -p '" + dir + "'";
  if (std::system(command.c_str()) != 0) return "/tmp";
  return dir;
}

// Runs `script` with the test Python (stdin gets `input`) and returns its
// standard output split into lines. Sets *ok to false when Python fails.
inline std::vector<std::string> runPython(const std::string& script, const std::string& input,
                                          bool* ok) {
  std::string dir = scratchDir();
  static int serial = 0;
  std::string base = dir + "/oracle" + std::to_string(++serial);
  std::ofstream(base + ".py") << script;
  std::ofstream(base + ".in", std::ios::binary) << input;
  std::string command = std::string(QXUF_TEST_PYTHON) + " '" + base + ".py' < '" + base + ".in'";
  std::vector<std::string> lines;
  FILE* pipe = popen(command.c_str(), "r");
  if (pipe == nullptr) {
    *ok = false;
    return lines;
  }
  std::string all;
  char buffer[4096];
  size_t n;
  while ((n = fread(buffer, 1, sizeof buffer, pipe)) > 0) all.append(buffer, n);
  *ok = pclose(pipe) == 0;
  std::istringstream stream(all);
  for (std::string line; std::getline(stream, line);) lines.push_back(line);
  return lines;
}

}  // namespace qxuf_test

#endif
