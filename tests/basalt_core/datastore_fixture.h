// Helpers of the data-module tests (memory pages, URL hash index, data hash):
// dumps into strings, loads from byte strings through the library's memory
// stream, stores released at scope end, and the independent Python writer
// (datastore_writer.py).
#ifndef QXUF_TESTS_BASALT_CORE_DATASTORE_FIXTURE_H
#define QXUF_TESTS_BASALT_CORE_DATASTORE_FIXTURE_H

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "basalt_core/datahash/datahash.h"
#include "basalt_core/mempage/mempage.h"
#include "basalt_core/mempage/stream.h"
#include "basalt_core/urlhash/urlhash.h"
#include "support/test_util.h"

namespace datastore_test {

// VKT_StreamFunc that appends to the std::string context.
inline int32_t appendToString(void* context, void* buffer, uint64_t length, uint64_t* count) {
  static_cast<std::string*>(context)->append(static_cast<const char*>(buffer), length);
  *count = length;
  return 0;
}

// Dumps `store` with `dump`; the reported size must equal the bytes written.
template <typename Store>
std::string dumpBytes(int32_t (*dump)(const Store*, uint64_t*, VKT_StreamFunc, void*), const Store* store) {
  std::string out;
  uint64_t size = ~uint64_t{0};
  EXPECT_EQ(dump(store, &size, appendToString, &out), 0);
  EXPECT_EQ(size, out.size());
  return out;
}

// Loads `store` from `bytes` through the library's memory stream; `*used`
// receives the bytes the stream gave (the load's own count is checked
// against it on success).
template <typename Store>
int32_t loadBytes(int32_t (*load)(Store*, uint64_t*, VKT_StreamFunc, void*), Store* store, const std::string& bytes,
                  uint64_t* used = nullptr) {
  std::vector<uint8_t> copy(bytes.begin(), bytes.end());
  VKT_MemStream stream = {copy.data(), copy.size(), 0};
  uint64_t size = ~uint64_t{0};
  int32_t result = load(store, &size, vkt_memStreamRead, &stream);
  if (result == 0) {
    EXPECT_EQ(size, stream.position);
  }
  if (used != nullptr) *used = stream.position;
  return result;
}

// Stores released when the test ends, whatever it did to them.
struct MemPageHolder {
  VKT_MemPage store = VKT_MEMPAGE_NONE;
  ~MemPageHolder() { VKT_MemPage_uninit(&store); }
};

struct URLHashHolder {
  VKT_URLHash index = {};
  ~URLHashHolder() { VKT_URLHash_uninit(&index); }
};

struct DataHashHolder {
  VKT_DataHash hash = VKT_DATAHASH_NONE;
  ~DataHashHolder() { VKT_DataHash_uninit(&hash, nullptr); }
};

// Runs `body` with datastore_writer imported as `w`; returns its output lines.
inline std::vector<std::string> runWriter(const std::string& body) {
  std::string script = "sys.path.insert(0, '" QXUF_TEST_SOURCE_DIR "/basalt_core')\nimport datastore_writer as w\n" + body;
  return qxuf_test::splitLines(qxuf_test::runPython(script));
}

// Bytes of a hex line.
inline std::string fromHexLine(const std::string& hex) {
  qxuf_test::Bytes bytes = qxuf_test::fromHex(hex);
  return std::string(bytes.begin(), bytes.end());
}

inline std::string hexOf(const std::string& bytes) {
  return qxuf_test::toHex(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
}

inline uint32_t le32At(const std::string& bytes, size_t offset) {
  return uint32_t(uint8_t(bytes[offset])) | uint32_t(uint8_t(bytes[offset + 1])) << 8 |
         uint32_t(uint8_t(bytes[offset + 2])) << 16 | uint32_t(uint8_t(bytes[offset + 3])) << 24;
}

inline std::string le32Bytes(uint32_t value) {
  std::string out(4, '\0');
  for (int i = 0; i < 4; ++i) out[size_t(i)] = char(value >> (8 * i));
  return out;
}

// A dump header of the memory pages.
inline std::string memPageHeader(int32_t maxPage, int32_t perPage, int32_t curPage, int32_t objSize,
                                 int32_t curObjCount) {
  return le32Bytes(uint32_t(maxPage)) + le32Bytes(uint32_t(perPage)) + le32Bytes(uint32_t(curPage)) +
         le32Bytes(uint32_t(objSize)) + le32Bytes(uint32_t(curObjCount));
}

}  // namespace datastore_test

#endif
