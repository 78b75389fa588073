// Fuzz harness of the plain-text pattern source. Input: a u16 line buffer
// size (taken modulo 8192, at least 2), then the text, read from a scratch
// file. Reads give 1, 0 or -1 only; a line is terminated, at most size - 2
// bytes, holds no LF, and the lines with their ends are never more than the
// file; a line longer than the buffer allows fails the read.
#include <cstring>
#include <memory>
#include <string>

#include "basalt_core/PatternUtils/vkt_file_reader_text.h"
#include "support/fuzz_check.h"
#include "support/fuzz_files.h"

QXUF_FUZZ_TARGET(data, size) {
  qxuf_fuzz::Input in(data, size);
  const uint64_t lineSize = 2 + in.u16() % (VKT_PTN_READ_LINE_SIZE - 1);
  const std::string text = in.rest();
  static const std::string name = qxuf_fuzz::scratchPath("pattern.txt");
  static const std::u16string path = qxuf_fuzz::widePath(name);
  qxuf_fuzz::writeFile(name, text);
  VKT_PtnFileReader reader = {0, nullptr, 0, VKT_openPtnFileText, VKT_readlinePtnFileText, VKT_closePtnFileText};
  FUZZ_CHECK(reader.open(path.c_str(), &reader) == 0, "open");
  std::unique_ptr<char[]> line = qxuf_fuzz::exactBuffer(lineSize);
  uint64_t consumed = 0;
  for (;;) {
    uint64_t length = ~uint64_t{0};
    const int32_t result = reader.readLine(line.get(), lineSize, &length, nullptr, nullptr, &reader);
    FUZZ_CHECK(result == VKT_PTN_LINE_OK || result == VKT_PTN_LINE_END || result == VKT_PTN_LINE_ERROR,
               "read " + std::to_string(result));
    if (result == VKT_PTN_LINE_ERROR) {
      FUZZ_CHECK(text.size() - consumed >= lineSize - 1, "only a line too long for the buffer fails");
      break;
    }
    if (result == VKT_PTN_LINE_END) {
      FUZZ_CHECK(consumed == text.size(), "every byte was read");
      break;
    }
    FUZZ_CHECK(length + 2 <= lineSize && line[length] == '\0', "a line within its buffer, terminated");
    FUZZ_CHECK(std::memchr(line.get(), '\n', length) == nullptr, "no LF in a line");
    FUZZ_CHECK(text.compare(consumed, length, line.get(), length) == 0, "the line is the file's text");
    consumed += length;
    if (consumed < text.size() && text[consumed] == '\r') ++consumed;
    if (consumed < text.size()) {
      FUZZ_CHECK(text[consumed] == '\n', "a line ends at LF or the end");
      ++consumed;
    }
  }
  FUZZ_CHECK(reader.close(&reader) == 0 && reader.state == nullptr, "close");
}
