// bench_bytes.h - reproducible pseudo-random input bytes for the throughput
// benchmarks (a linear congruential generator: the same seed, the same bytes).
//
// Thread safety: a pure function.
#ifndef QXUF_BENCH_BENCH_BYTES_H
#define QXUF_BENCH_BENCH_BYTES_H

#include <cstddef>
#include <cstdint>
#include <vector>

namespace qxuf_bench {

// Returns `size` bytes drawn from `seed`.
inline std::vector<uint8_t> pseudoRandomBytes(size_t size, uint32_t seed) {
  std::vector<uint8_t> data(size);
  uint32_t x = seed;
  for (auto& byte : data) {
    x = x * 1103515245u + 12345u;
    byte = uint8_t(x >> 24);
  }
  return data;
}

}  // namespace qxuf_bench

#endif
