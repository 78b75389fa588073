// Fuzz harness of the content-scanning rule file reader. Input: u8 flags,
// 12 version bytes, u8 length and bytes of the header tail, then the body in
// its plain form: the 13-byte LZMA-alone header and the LZMA stream. The
// harness writes the sectioned bin file around it: with flag bit 0 the
// stream is padded with zero bytes and enciphered with DES-ECB (OpenSSL),
// else its bytes stand as the enciphered part; with bit 1 the section MD5s
// are right. The reader must give documented results and terminated lines
// of fewer than 10240 bytes without line feeds; for a body the harness
// enciphered, the lines must be those of the text that liblzma decodes from
// it here, and a stream without its end mark must not read as complete.
#include <lzma.h>

#include <cstring>
#include <string>
#include <vector>

#include "qxuf_format_keys.h"
#include "qxufutils/qxuf_rule_file.h"
#include "support/fuzz_check.h"
#include "support/fuzz_files.h"

namespace {

constexpr size_t kMaxText = 4 << 20;  // decoded bytes looked at

std::string sectioned(const std::vector<std::string>& sections, bool rightDigests) {
  std::string out(4, '\0');
  qxuf_fuzz::putU32(out, 0, static_cast<uint32_t>(sections.size()));
  for (const std::string& section : sections) {
    std::string meta(24, '\0');
    qxuf_fuzz::putU64(meta, 0, section.size());
    meta.replace(8, 16, rightDigests ? qxuf_fuzz::md5(section) : std::string(16, '\x33'));
    out += meta + section;
  }
  return out;
}

// Decodes the plain body as the reader sees it (size field unused, the end
// mark required). Returns 1 with the text, 0 without an end mark or on a
// decoding error, -1 when the text is longer than kMaxText.
int decode(const std::string& body, std::string* text) {
  if (body.size() < QXUF_PTN_LZMA_HEADER_SIZE) return 0;
  std::string stream = body;
  for (int i = 5; i < 13; ++i) stream[i] = '\xFF';
  lzma_stream decoder = LZMA_STREAM_INIT;
  if (lzma_alone_decoder(&decoder, QXUF_PTN_DECODER_MEMORY_LIMIT) != LZMA_OK) return 0;
  decoder.next_in = reinterpret_cast<const uint8_t*>(stream.data());
  decoder.avail_in = stream.size();
  std::vector<uint8_t> out(65536);
  int status = 0;
  for (;;) {
    decoder.next_out = out.data();
    decoder.avail_out = out.size();
    const lzma_ret ret = lzma_code(&decoder, LZMA_FINISH);
    text->append(reinterpret_cast<char*>(out.data()), out.size() - decoder.avail_out);
    if (text->size() > kMaxText) { status = -1; break; }
    if (ret == LZMA_STREAM_END) { status = 1; break; }
    if (ret != LZMA_OK) break;
    if (decoder.avail_in == 0 && decoder.avail_out != 0) break;
  }
  lzma_end(&decoder);
  return status;
}

// The lines of `text` as the reader gives them: split at '\n', one '\r'
// before it dropped, a last line without '\n' when it is not empty.
std::vector<std::string> linesOf(const std::string& text) {
  std::vector<std::string> lines;
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find('\n', start);
    const bool last = end == std::string::npos;
    if (last) end = text.size();
    std::string line = text.substr(start, end - start);
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (!last || !line.empty()) lines.push_back(line);
    start = end + 1;
  }
  return lines;
}

}  // namespace

QXUF_FUZZ_TARGET(data, size) {
  qxuf_fuzz::Input in(data, size);
  const uint8_t flags = in.u8();
  // Separate statements: the reads must come in this order with every compiler.
  std::string header = in.bytes(12);
  header += in.bytes(in.u8());
  const std::string body = in.rest();
  std::string stored = body.substr(0, QXUF_PTN_LZMA_HEADER_SIZE);
  const bool enciphered = (flags & 1) && body.size() >= QXUF_PTN_LZMA_HEADER_SIZE;
  if (enciphered) {
    std::string rest = body.substr(QXUF_PTN_LZMA_HEADER_SIZE);
    rest.append((8 - rest.size() % 8) % 8, '\0');
    stored += qxuf_fuzz::desEcb(QXUF_FMTKEY_RULE_FILE_DES_KEY, rest, true);
  } else if (body.size() > QXUF_PTN_LZMA_HEADER_SIZE) {
    stored += body.substr(QXUF_PTN_LZMA_HEADER_SIZE);
  }
  static const std::string name = qxuf_fuzz::scratchPath("Ctx00000000.ptn");
  static const std::u16string path = qxuf_fuzz::widePath(name);
  qxuf_fuzz::writeFile(name, sectioned({header, stored}, (flags & 2) != 0));

  QXUF_PTN_FILE* file = nullptr;
  const int32_t opened = qxuf_openPatternFile(path.c_str(), &file);
  FUZZ_CHECK(opened == QXUF_PTN_OK || opened == QXUF_PTN_END || opened == QXUF_PTN_BAD_ARGUMENT ||
                 opened == QXUF_PTN_NO_MEMORY || opened == QXUF_PTN_LZMA_HEADER || opened == -1 || opened == -2,
             "open result " + std::to_string(opened));
  if (opened != QXUF_PTN_OK) {
    FUZZ_CHECK(file == nullptr, "a failed open left a file");
    return;
  }
  std::vector<std::string> lines;
  size_t total = 0;
  bool cut = false;
  int32_t result = 0;
  static char line[QXUF_PTN_LINE_CAPACITY + 1];
  while (total <= kMaxText) {
    line[QXUF_PTN_LINE_CAPACITY] = '\x5A';
    uint64_t length = ~0ull;
    result = qxuf_readlinePatternFile(file, line, &length);
    FUZZ_CHECK(result == QXUF_PTN_OK || result == QXUF_PTN_END || result == QXUF_PTN_LINE_CUT ||
                   result == QXUF_PTN_NOT_WHOLE_BLOCKS || result == QXUF_PTN_DECODE_FAILED || result == -1,
               "readline result " + std::to_string(result));
    FUZZ_CHECK(line[QXUF_PTN_LINE_CAPACITY] == '\x5A', "line written past its capacity");
    if (result != QXUF_PTN_OK && result != QXUF_PTN_LINE_CUT) break;
    FUZZ_CHECK(length < QXUF_PTN_LINE_CAPACITY && line[length] == '\0', "line not terminated within its capacity");
    FUZZ_CHECK(std::memchr(line, '\n', length) == nullptr, "line feed inside a line");
    cut = cut || result == QXUF_PTN_LINE_CUT;
    lines.emplace_back(line, length);
    total += length + 1;
  }
  FUZZ_CHECK(qxuf_closePatternFile(&file) == 0 && file == nullptr, "close");
  if (!enciphered || !(flags & 2) || total > kMaxText) return;

  // The reader sees the stream with its zero padding: an end mark may lie in it.
  std::string padded = body;
  padded.append((8 - (body.size() - QXUF_PTN_LZMA_HEADER_SIZE) % 8) % 8, '\0');
  std::string text;
  const int decoded = decode(padded, &text);
  if (decoded == 0) {
    FUZZ_CHECK(result != QXUF_PTN_END, "a body without its end mark read as complete");
  } else if (decoded == 1 && !cut && result == QXUF_PTN_END) {
    FUZZ_CHECK(lines == linesOf(text), "lines differ from the decoded text (" + std::to_string(lines.size()) +
                                           " lines, " + std::to_string(linesOf(text).size()) + " expected)");
  }
}
