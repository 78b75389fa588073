/*
 * Makes test data from a Mersenne Twister seeded by the caller, keeping the low byte of each draw,
 * so equal arguments give equal bytes.
 */
#include "basalt_core/runtime_test_support.h"

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <mutex>
#include <random>
#include <sstream>
#include <thread>

#include <unistd.h>

#include "qxuf.h"

namespace qxuf_test {

std::string patternBytes(size_t length, uint32_t seed) {
  std::mt19937 generator(seed);
  std::string bytes(length, '\0');
  for (char& c : bytes) c = static_cast<char>(generator() & 0xFF);
  return bytes;
}

}  // namespace qxuf_test
