// guarded_bytes.h - a copy of a byte run that touches an inaccessible page at
// its end or at its start, so that a read past the run faults in every build.
// AddressSanitizer sees only what instrumented code reads; this catches reads
// by uninstrumented libraries too (PCRE reading past compiled code). Header
// only: the tests and the fuzz harnesses both use it.
//
// Thread safety: one object per thread; the copy is read-only once made.
#ifndef QXUF_TESTS_SUPPORT_GUARDED_BYTES_H
#define QXUF_TESTS_SUPPORT_GUARDED_BYTES_H

#include <sys/mman.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstring>

namespace qxuf_test {

class GuardedBytes {
 public:
  enum Side { kGuardAfter, kGuardBefore };

  // Copies `size` (>= 1) bytes; data() is null when the pages cannot be had.
  GuardedBytes(const void* bytes, size_t size, Side side) {
    const size_t page = size_t(sysconf(_SC_PAGESIZE));
    span_ = (size + page - 1) / page * page + 2 * page;
    void* base = mmap(nullptr, span_, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (base == MAP_FAILED) return;
    base_ = static_cast<uint8_t*>(base);
    if (mprotect(base_, page, PROT_NONE) != 0 || mprotect(base_ + span_ - page, page, PROT_NONE) != 0) return;
    data_ = side == kGuardAfter ? base_ + span_ - page - size : base_ + page;
    std::memcpy(data_, bytes, size);
    mprotect(base_ + page, span_ - 2 * page, PROT_READ);
  }
  ~GuardedBytes() {
    if (base_ != nullptr) munmap(base_, span_);
  }
  GuardedBytes(const GuardedBytes&) = delete;
  GuardedBytes& operator=(const GuardedBytes&) = delete;

  uint8_t* data() const { return data_; }

 private:
  uint8_t* base_ = nullptr;
  uint8_t* data_ = nullptr;
  size_t span_ = 0;
};

}  // namespace qxuf_test

#endif
