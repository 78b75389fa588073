// Fuzz harness of the working-folder option: host text as a folder path.
// Input: u8 selector (bit 0: the rest is UTF-8 that the harness turns into
// UTF-16, else raw UTF-16LE units; bit 1: the size handed in is the bytes
// given, without a terminator, else the text's with its terminator), then
// the text.
//
// Checks: the result is a documented code; a refusal leaves the field as it
// was; a stored folder is terminated within its field, valid UTF-16, at most
// 4095 bytes as UTF-8, absolute, without empty, "." or ".." segments, ends in
// '/', and is a folder by the C library's stat.
#include <sys/stat.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "qxufeng/qxuf_context_options.h"
#include "support/fuzz_check.h"

namespace {

std::string show(const std::u16string& s) {
  std::string bytes;
  for (const char16_t unit : s) {
    bytes += static_cast<char>(unit & 0xFF);
    bytes += static_cast<char>(unit >> 8);
  }
  return "'" + qxuf_fuzz::escaped(bytes.data(), bytes.size()) + "'";
}

// UTF-8 of valid UTF-16, or false for an unpaired surrogate (written from
// the encodings' rules, apart from the library's converters).
bool toUtf8(const std::u16string& text, std::string* out) {
  for (size_t at = 0; at < text.size(); ++at) {
    uint32_t c = text[at];
    if (c >= 0xDC00 && c <= 0xDFFF) return false;
    if (c >= 0xD800 && c <= 0xDBFF) {
      if (at + 1 >= text.size() || text[at + 1] < 0xDC00 || text[at + 1] > 0xDFFF) return false;
      c = 0x10000 + ((c - 0xD800) << 10) + (text[++at] - 0xDC00);
    }
    if (c < 0x80) {
      *out += static_cast<char>(c);
    } else if (c < 0x800) {
      *out += static_cast<char>(0xC0 | c >> 6);
      *out += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
      *out += static_cast<char>(0xE0 | c >> 12);
      *out += static_cast<char>(0x80 | (c >> 6 & 0x3F));
      *out += static_cast<char>(0x80 | (c & 0x3F));
    } else {
      *out += static_cast<char>(0xF0 | c >> 18);
      *out += static_cast<char>(0x80 | (c >> 12 & 0x3F));
      *out += static_cast<char>(0x80 | (c >> 6 & 0x3F));
      *out += static_cast<char>(0x80 | (c & 0x3F));
    }
  }
  return true;
}

// UTF-16 of UTF-8 text, each byte that starts no valid sequence taken as a
// lone unit of its own value, so that every input reaches the option.
std::u16string fromUtf8(const std::string& text) {
  std::u16string out;
  for (size_t at = 0; at < text.size();) {
    const auto b = static_cast<uint8_t>(text[at]);
    const int extra = b >= 0xF0 ? 3 : b >= 0xE0 ? 2 : b >= 0xC0 ? 1 : 0;
    uint32_t c = extra == 0 ? b : b & (0x3F >> extra);
    bool whole = at + extra < text.size();
    for (int n = 1; whole && n <= extra; ++n) {
      const auto next = static_cast<uint8_t>(text[at + n]);
      whole = (next & 0xC0) == 0x80;
      c = c << 6 | (next & 0x3F);
    }
    if (!whole || c > 0x10FFFF) {
      out += static_cast<char16_t>(b);
      ++at;
      continue;
    }
    if (c >= 0x10000) {
      out += static_cast<char16_t>(0xD800 + ((c - 0x10000) >> 10));
      out += static_cast<char16_t>(0xDC00 + ((c - 0x10000) & 0x3FF));
    } else {
      out += static_cast<char16_t>(c);
    }
    at += extra + 1;
  }
  return out;
}

void checkStored(const std::u16string& stored) {
  std::string path;
  FUZZ_CHECK(toUtf8(stored, &path), "stored folder is no valid UTF-16 " + show(stored));
  FUZZ_CHECK(!path.empty() && path.size() <= 4095, "stored folder of " + std::to_string(path.size()) + " bytes");
  FUZZ_CHECK(path.front() == '/' && path.back() == '/', "stored folder " + path);
  FUZZ_CHECK(path.find("//") == std::string::npos, "empty segment in " + path);
  FUZZ_CHECK(path.find("/./") == std::string::npos && path.find("/../") == std::string::npos,
             "dot segment in " + path);
  struct stat info;
  FUZZ_CHECK(stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode), "stored folder is no folder: " + path);
}

}  // namespace

QXUF_FUZZ_TARGET(data, size) {
  qxuf_fuzz::Input input(data, size);
  const uint8_t selector = input.u8();
  const std::string rest = input.rest();
  std::u16string text;
  if ((selector & 1) != 0) {
    text = fromUtf8(rest);
  } else {
    for (size_t at = 0; at + 1 < rest.size(); at += 2) {
      text += static_cast<char16_t>(static_cast<uint8_t>(rest[at]) | static_cast<uint8_t>(rest[at + 1]) << 8);
    }
  }
  const uint32_t bytes = (selector & 2) != 0 ? static_cast<uint32_t>(text.size() * 2 - (selector >> 2 & 1))
                                              : static_cast<uint32_t>((text.size() + 1) * 2);
  auto* block = static_cast<QX_UF_CONTEXT_OPTIONS*>(std::calloc(1, sizeof(QX_UF_CONTEXT_OPTIONS)));
  const std::u16string before = u"/before/";
  std::memcpy(block->wszWorkingFolder, before.c_str(), (before.size() + 1) * sizeof(QX_WCHAR));
  const int32_t result = qx_uf_setWorkingFolder(block, text.c_str(), text.empty() && (selector & 2) ? 0 : bytes);
  FUZZ_CHECK(result == 1 || result == -202 || result == -11 || result == -16 || result == -8,
             "result " + std::to_string(result));
  const QX_WCHAR* field = block->wszWorkingFolder;
  size_t length = 0;
  while (length < QX_UF_WORKING_FOLDER_SIZE && field[length] != 0) ++length;
  FUZZ_CHECK(length < QX_UF_WORKING_FOLDER_SIZE, "folder not terminated in its field");
  const std::u16string stored(field, length);
  if (result == 1) {
    checkStored(stored);
  } else {
    FUZZ_CHECK(stored == before, "a refused folder changed the field to " + show(stored));
  }
  std::free(block);
}
