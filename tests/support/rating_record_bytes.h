// rating_record_bytes.h - the rating record QX_UF_RATING_DATA_EX as bytes at
// its public offsets, for tests that build an expected record field by field
// and compare it whole with what the library wrote. Header only.
//
// Thread safety: constants and functions on the caller's buffers.
#ifndef QXUF_TESTS_SUPPORT_RATING_RECORD_BYTES_H
#define QXUF_TESTS_SUPPORT_RATING_RECORD_BYTES_H

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "qxuf.h"

namespace qxuf_test {

// The public record layout.
constexpr size_t kRecordSize = 116;
constexpr size_t kResultCodeAt = 0;
constexpr size_t kCategoryCountAt = 4;
constexpr size_t kCategoriesAt = 8;
constexpr size_t kCredibilityAt = 12;
constexpr size_t kRegisterTimeAt = 16;
constexpr size_t kMessageIdAt = 20;
constexpr size_t kRealIpPointerAt = 24;
constexpr size_t kRealIpTextAt = 32;
constexpr size_t kRealIpTextSize = 40;
constexpr size_t kScoreAt = 72;
constexpr size_t kFactorsAt = 73;
constexpr size_t kFactorCount = 32;
constexpr size_t kAidAt = 108;
static_assert(sizeof(QX_UF_RATING_DATA_EX) == kRecordSize, "the public record");

using RecordBytes = std::vector<uint8_t>;

// Writes `value` little-endian at `at`.
inline void putU32(RecordBytes* bytes, size_t at, uint32_t value) {
  for (size_t i = 0; i < 4; ++i) (*bytes)[at + i] = uint8_t(value >> (8 * i));
}

// Writes the address `pointer` little-endian at `at`.
inline void putPointer(RecordBytes* bytes, size_t at, const void* pointer) {
  const uint64_t value = reinterpret_cast<uintptr_t>(pointer);
  for (size_t i = 0; i < 8; ++i) (*bytes)[at + i] = uint8_t(value >> (8 * i));
}

// The bytes of `value`.
template <typename T>
RecordBytes bytesOf(const T& value) {
  RecordBytes bytes(sizeof value);
  std::memcpy(bytes.data(), &value, sizeof value);
  return bytes;
}

}  // namespace qxuf_test

#endif
