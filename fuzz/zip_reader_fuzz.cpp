// Fuzz harness of the ZIP pattern source. Input: a u16 line buffer size
// (taken modulo 8192, at least 2), then the archive, parsed from an exact
// heap copy that stands for the mapping, so that AddressSanitizer sees any
// read outside it. The parse gives 0 or -1 (and then no entries); reading
// the first entry gives documented results only, every line is terminated,
// within the buffer (at most size - 1 bytes, exactly that for a piece of a
// longer line), holds no LF when it is whole, and all lines together are no
// more than what the inflater produced.
//
// Oracle: the first entry as zlib's own raw inflate makes it, from the
// entry's data found here (the end record's central directory, the first
// central header's compressed size and local header offset, the local
// header's name and extra lengths), split by the reader's rule: lines end at
// LF, a last line without LF at the entry's end, and each line loses one
// trailing CR. A line longer than the buffer comes as pieces of size - 1
// bytes, as they stand, and the call that reaches its end returns the rest,
// its trailing CR dropped. An entry of no compressed bytes is empty. Every
// result must be the one the oracle names next; a stream that ends gives
// the end after its last line, one that breaks off gives -1, never the end.
#include <zlib.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "basalt_core/PatternUtils/vkt_file_reader_zip.h"
#include "support/fuzz_check.h"

namespace {

constexpr uint64_t kMaxOutput = 1u << 20;  // inflated bytes read per input
constexpr uint32_t kMaxLines = 200000;
// The oracle inflates past what the reading loop can consume before its
// limits stop it: the returned bytes, a CR and LF per line, a last piece.
constexpr uint64_t kOracleOutput = kMaxOutput + 2 * kMaxLines + 2 * VKT_PTN_READ_LINE_SIZE;

uint32_t le16(const std::string& s, uint64_t at) {
  return uint32_t(uint8_t(s[at])) | uint32_t(uint8_t(s[at + 1])) << 8;
}
uint32_t le32(const std::string& s, uint64_t at) { return le16(s, at) | le16(s, at + 2) << 16; }

// The first entry inflated by zlib: its text, and whether the stream ended
// (else it broke off, or the oracle stopped at its limit).
struct Inflated {
  bool found = false;  // the entry's data lies inside the archive
  std::string text;
  bool complete = false;
};

Inflated inflateFirstEntry(const std::string& archive) {
  Inflated out;
  const uint64_t size = archive.size();
  if (size < 22) return out;
  const uint64_t central = le32(archive, size - 22 + 16);
  if (central + 46 > size) return out;
  const uint64_t compressed = le32(archive, central + 20);
  const uint64_t local = le32(archive, central + 42);
  if (local + 30 > size) return out;
  const uint64_t start = local + 30 + le16(archive, local + 26) + le16(archive, local + 28);
  if (start > size || compressed > size - start) return out;
  out.found = true;
  if (compressed == 0) {
    out.complete = true;
    return out;
  }
  z_stream stream{};
  FUZZ_CHECK(inflateInit2(&stream, -15) == Z_OK, "inflateInit2");
  stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(archive.data() + start));
  stream.avail_in = uInt(compressed);
  std::vector<uint8_t> chunk(65536);
  for (;;) {
    stream.next_out = chunk.data();
    stream.avail_out = uInt(chunk.size());
    const int rc = inflate(&stream, Z_NO_FLUSH);
    out.text.append(reinterpret_cast<const char*>(chunk.data()), chunk.size() - stream.avail_out);
    if (rc == Z_STREAM_END) {
      out.complete = true;
      break;
    }
    if (rc != Z_OK || out.text.size() >= kOracleOutput) break;
  }
  inflateEnd(&stream);
  return out;
}

std::string withoutTrailingCr(std::string text) {
  if (!text.empty() && text.back() == '\r') text.pop_back();
  return text;
}

// Walks the oracle's text line by line as the reader must return it. The
// lines it knows: all of a whole entry, else those that end with an LF.
class LineModel {
 public:
  LineModel(const Inflated& entry, uint64_t lineSize) : entry_(entry), lineSize_(lineSize) { findLine(); }

  // Whether the oracle knows what comes next.
  bool known() const { return known_; }

  // Checks one result of the reader against the oracle and moves on.
  void check(int32_t result, const char* line, uint64_t length) {
    const std::string got(line, length);
    const std::string at = " at offset " + std::to_string(offset_);
    if (lineEnd_ - offset_ > lineSize_ - 1) {
      FUZZ_CHECK(result == VKT_PTN_LINE_TOO_LONG, "a piece expected" + at + ", result " + std::to_string(result));
      FUZZ_CHECK(entry_.text.compare(offset_, lineSize_ - 1, got) == 0, "another piece" + at);
      offset_ += lineSize_ - 1;
      return;
    }
    const std::string rest = entry_.text.substr(offset_, lineEnd_ - offset_);
    FUZZ_CHECK(result == VKT_PTN_LINE_OK, "a line expected" + at + ", result " + std::to_string(result));
    FUZZ_CHECK(got == withoutTrailingCr(rest),
               "line '" + qxuf_fuzz::escaped(got.data(), got.size()) + "' for '" +
                   qxuf_fuzz::escaped(rest.data(), rest.size()) + "'" + at);
    offset_ = lineEnd_ + 1;
    findLine();
  }

 private:
  // Finds the end of the line at offset_ (its LF, or the end of a whole
  // entry's text).
  void findLine() {
    const size_t lf = offset_ < entry_.text.size() ? entry_.text.find('\n', offset_) : std::string::npos;
    lineEnd_ = lf != std::string::npos ? lf : entry_.text.size();
    known_ = lf != std::string::npos || (entry_.complete && offset_ < entry_.text.size());
  }

  const Inflated& entry_;
  uint64_t lineSize_;
  size_t offset_ = 0;   // first byte of the line not yet returned
  size_t lineEnd_ = 0;  // its LF, or the text's end
  bool known_ = false;
};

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
  const bool readable = state.entryCount > 0 && state.entries[0].usable;
  Inflated oracle;
  if (readable) {
    oracle = inflateFirstEntry(archive);
    FUZZ_CHECK(oracle.found, "a usable first entry whose data is not inside the archive");
  }
  LineModel model(oracle, lineSize);
  VKT_PtnFileReader reader = {0, &state, 0, nullptr, VKT_readlinePtnFileZIP, nullptr};
  std::unique_ptr<char[]> line = qxuf_fuzz::exactBuffer(lineSize);
  uint64_t returned = 0;
  for (uint32_t count = 0; count < kMaxLines && returned < kMaxOutput; ++count) {
    uint64_t length = ~uint64_t{0};
    const int32_t result = VKT_readlinePtnFileZIP(line.get(), lineSize, &length, nullptr, nullptr, &reader);
    FUZZ_CHECK(result >= VKT_PTN_LINE_TOO_LONG && result <= VKT_PTN_LINE_OK, "read " + std::to_string(result));
    if (!readable) {
      FUZZ_CHECK(result == VKT_PTN_LINE_ERROR, "an unusable first entry read: " + std::to_string(result));
      break;
    }
    if (result == VKT_PTN_LINE_END) {
      FUZZ_CHECK(oracle.complete && !model.known(), "the end came before the entry's last line");
      break;
    }
    if (result == VKT_PTN_LINE_ERROR) {
      FUZZ_CHECK(!oracle.complete, "a whole entry failed to read");
      break;
    }
    FUZZ_CHECK(length < lineSize && line[length] == '\0', "a line within its buffer, terminated");
    FUZZ_CHECK(result == VKT_PTN_LINE_OK || length == lineSize - 1, "a piece fills the buffer");
    FUZZ_CHECK(result != VKT_PTN_LINE_OK || std::memchr(line.get(), '\n', length) == nullptr, "no LF in a line");
    if (model.known()) {
      model.check(result, line.get(), length);
    } else {
      // Past what the oracle knows: a stream that broke off (or the
      // oracle's limit) leaves only the checks above.
      FUZZ_CHECK(!oracle.complete, "a line after the entry's last");
    }
    returned += length;
    const VKT_ZipEntry& first = state.entries[0];
    FUZZ_CHECK(returned <= first.stream.total_out, "no more bytes than were inflated");
    FUZZ_CHECK(first.readPosition <= first.outputFill && first.outputFill <= VKT_ZIP_OUTPUT_SIZE, "positions");
  }
  _releaseZIPEntries(&state);
  FUZZ_CHECK(state.entries == nullptr && state.entryCount == 0, "released");
}
