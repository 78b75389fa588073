// fuzz_check.h - what every fuzz harness is built from: the entry point
// macro, the invariant checks that end the run with the input that broke
// them, and a reader that takes control values off the front of an input.
//
// A harness is one file fuzz/<name>_fuzz.cpp with one QXUF_FUZZ_TARGET. It
// links either libFuzzer's main (make fuzz) or replay_main.cpp, which replays
// seeds and a fixed number of mutations of them (ctest). A failed check
// prints the check, its place and the input as an escaped string, then
// aborts, which both drivers report as a finding.
//
// Thread safety: one input at a time per process, as both drivers run them.
#ifndef QXUF_FUZZ_SUPPORT_FUZZ_CHECK_H
#define QXUF_FUZZ_SUPPORT_FUZZ_CHECK_H

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>

namespace qxuf_fuzz {

// Remembers the input being run, for the failure report.
void setCurrentInput(const uint8_t* data, size_t size);

// Prints "fuzz check failed: <file>:<line>: <check>" with `detail`, and the
// current input escaped (cut at 4096 bytes), then aborts.
[[noreturn]] void fail(const char* file, int line, const char* check, const std::string& detail);

// Returns `bytes` as a C-style escaped string: printable ASCII as it stands,
// '\\' and '"' escaped, every other byte as \xNN.
std::string escaped(const void* bytes, size_t size);

// Returns a heap block of exactly `size` bytes, never null (also for 0), so
// that AddressSanitizer catches a write or read past it.
inline std::unique_ptr<char[]> exactBuffer(size_t size) { return std::unique_ptr<char[]>(new char[size]); }

// Reads control values and byte runs off the front of a fuzz input; past the
// end every read gives zeros or an empty run, so any input is usable.
class Input {
 public:
  Input(const uint8_t* data, size_t size) : data_(data), size_(size) {}
  uint8_t u8() { return pos_ < size_ ? data_[pos_++] : 0; }
  uint16_t u16() { return static_cast<uint16_t>(u8() | u8() << 8); }
  uint32_t u32() { return u16() | static_cast<uint32_t>(u16()) << 16; }
  // Up to `n` bytes (fewer at the end).
  std::string bytes(size_t n) {
    n = n < size_ - pos_ ? n : size_ - pos_;
    std::string out(reinterpret_cast<const char*>(data_ + pos_), n);
    pos_ += n;
    return out;
  }
  // Bytes up to the next `separator` (consumed, not returned) or the end.
  std::string until(uint8_t separator) {
    const void* found = pos_ < size_ ? std::memchr(data_ + pos_, separator, size_ - pos_) : nullptr;
    size_t n = found ? static_cast<size_t>(static_cast<const uint8_t*>(found) - (data_ + pos_)) : size_ - pos_;
    std::string out = bytes(n);
    if (found) ++pos_;
    return out;
  }
  std::string rest() { return bytes(size_ - pos_); }
  bool empty() const { return pos_ >= size_; }
  size_t left() const { return size_ - pos_; }

 private:
  const uint8_t* data_;
  size_t size_;
  size_t pos_ = 0;
};

}  // namespace qxuf_fuzz

// Defines the harness body: `data` and `size` are the input.
#define QXUF_FUZZ_TARGET(data, size)                                                  \
  static void qxufFuzzOne(const uint8_t* data, size_t size);                          \
  extern "C" int LLVMFuzzerTestOneInput(const uint8_t* fuzzData, size_t fuzzSize) {  \
    qxuf_fuzz::setCurrentInput(fuzzData, fuzzSize);                                   \
    qxufFuzzOne(fuzzData, fuzzSize);                                                  \
    return 0;                                                                         \
  }                                                                                   \
  static void qxufFuzzOne(const uint8_t* data, size_t size)

// Ends the run when `condition` is false; `detail` (a std::string
// expression) says what was seen.
#define FUZZ_CHECK(condition, detail)                                          \
  do {                                                                         \
    if (!(condition)) qxuf_fuzz::fail(__FILE__, __LINE__, #condition, detail); \
  } while (0)

#endif
