// Fuzz harness of the ZIP pattern source. Input: a u16 line buffer size
// (taken modulo 8192, at least 2), then the archive, parsed from an exact
// heap copy that stands for the mapping, so that AddressSanitizer sees any
// read outside it. The parse gives 0 or -1 (and then no entries); reading
// the first entry gives documented results only, every line is terminated,
// within the buffer (at most size - 1 bytes, exactly that for a piece of a
// longer line), holds no LF when it is whole, and all lines together are no
// more than what the inflater produced.
#include <cstring>
#include <memory>
#include <string>

#include "basalt_core/PatternUtils/vkt_file_reader_zip.h"
#include "support/fuzz_check.h"

namespace {

constexpr uint64_t kMaxOutput = 8u << 20;  // inflated bytes read per input
constexpr uint32_t kMaxLines = 200000;

}  // namespace

QXUF_FUZZ_TARGET(data, size) {
  qxuf_fuzz::Input in(data, size);
  const uint64_t lineSize = 2 + in.u16() % (VKT_PTN_READ_LINE_SIZE - 1);
  const std::string archive = in.rest();
  std::unique_ptr<char[]> mapped = qxuf_fuzz::exactBuffer(archive.size());
  std::memcpy(mapped.get(), archive.data(), archive.size());
  const auto* bytes = reinterpret_cast<const uint8_t*>(mapped.get());

  VKT_ZipState state = {};
  state.mapping = PLAT_MAPPING{bytes, archive.size(), -1};
  const int32_t parsed = _openZIPFile(bytes, archive.size(), &state);
  FUZZ_CHECK(parsed == 0 || parsed == -1, "parse " + std::to_string(parsed));
  if (parsed != 0) {
    FUZZ_CHECK(state.entries == nullptr, "a refused archive keeps no entries");
    return;
  }
  FUZZ_CHECK(state.entryCount == 0 || state.entries != nullptr, "entries");
  for (uint32_t i = 0; i < state.entryCount; ++i) {
    const VKT_ZipEntry& entry = state.entries[i];
    FUZZ_CHECK(std::memchr(entry.name, '\0', VKT_ZIP_NAME_SIZE) != nullptr, "the name is terminated in its field");
    FUZZ_CHECK(!entry.usable || entry.method == VKT_ZIP_METHOD_DEFLATE, "only deflated entries are usable");
  }
  VKT_PtnFileReader reader = {0, &state, 0, nullptr, VKT_readlinePtnFileZIP, nullptr};
  std::unique_ptr<char[]> line = qxuf_fuzz::exactBuffer(lineSize);
  uint64_t returned = 0;
  for (uint32_t count = 0; count < kMaxLines && returned < kMaxOutput; ++count) {
    uint64_t length = ~uint64_t{0};
    const int32_t result = VKT_readlinePtnFileZIP(line.get(), lineSize, &length, nullptr, nullptr, &reader);
    FUZZ_CHECK(result >= VKT_PTN_LINE_TOO_LONG && result <= VKT_PTN_LINE_OK, "read " + std::to_string(result));
    if (result == VKT_PTN_LINE_END || result == VKT_PTN_LINE_ERROR) break;
    FUZZ_CHECK(length < lineSize && line[length] == '\0', "a line within its buffer, terminated");
    FUZZ_CHECK(result == VKT_PTN_LINE_OK || length == lineSize - 1, "a piece fills the buffer");
    FUZZ_CHECK(result != VKT_PTN_LINE_OK || std::memchr(line.get(), '\n', length) == nullptr, "no LF in a line");
    returned += length;
    const VKT_ZipEntry& first = state.entries[0];
    FUZZ_CHECK(returned <= first.stream.total_out, "no more bytes than were inflated");
    FUZZ_CHECK(first.readPosition <= first.outputFill && first.outputFill <= VKT_ZIP_OUTPUT_SIZE, "positions");
  }
  _releaseZIPEntries(&state);
  FUZZ_CHECK(state.entries == nullptr && state.entryCount == 0, "released");
}
