// The failure report of the fuzz checks.
#include "support/fuzz_check.h"

#include <cstdio>
#include <cstdlib>

namespace qxuf_fuzz {
namespace {

// Keeps a view of the running input so that a failed check can print it before the process aborts.
// Only the pointer and size are stored, so the caller's bytes must stay alive and unchanged until
// the run ends.
bool g_haveInput = false;
const uint8_t* g_input = nullptr;
size_t g_inputSize = 0;
constexpr size_t kShownBytes = 4096;

}  // namespace

void setCurrentInput(const uint8_t* data, size_t size) {
  g_haveInput = true;
  g_input = data;
  g_inputSize = size;
}

std::string escaped(const void* bytes, size_t size) {
  static const char kDigits[] = "0123456789abcdef";
  const auto* p = static_cast<const uint8_t*>(bytes);
  std::string out;
  for (size_t i = 0; i < size; ++i) {
    const uint8_t c = p[i];
    if (c == '\\' || c == '"') {
      out += '\\';
      out += static_cast<char>(c);
    } else if (c >= 0x20 && c < 0x7F) {
      out += static_cast<char>(c);
    } else {
      out += "\\x";
      // Two digits even for small values: a newline becomes \x0a.
      out += kDigits[c >> 4];
      out += kDigits[c & 0xF];
    }
  }
  return out;
}

void fail(const char* file, int line, const char* check, const std::string& detail) {
  std::fprintf(stderr, "fuzz check failed: %s:%d: %s\n  %s\n", file, line, check, detail.c_str());
  if (g_haveInput) {
    // The cut counts input bytes before escaping, so the printed text can reach 16384 characters.
    const size_t shown = g_inputSize < kShownBytes ? g_inputSize : kShownBytes;
    std::fprintf(stderr, "  input (%zu bytes%s): \"%s\"\n", g_inputSize,
                 shown < g_inputSize ? ", cut" : "", escaped(g_input, shown).c_str());
  }
  std::fflush(stderr);
  std::abort();
}

}  // namespace qxuf_fuzz
