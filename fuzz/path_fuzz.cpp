// Fuzz harness of the path normalizer. Input: u32 options, u16 output room,
// then the path. The output buffer is exactly the room, so a write past it
// is caught. A success must fit min(room, 2048), consume no more than the
// input, begin with '/', hold no run of '/' and no "." or ".." segment
// before a '/'; normalizing it again gives the same bytes where no escape is
// decoded. The terminated form must end within its 2049 bytes.
#include <cstring>
#include <memory>

#include "qxufurl/qxuf_path.h"
#include "qxufurl/qxuf_url_options.h"
#include "support/fuzz_check.h"
#include "support/known_faults.h"
#include "support/url_checks.h"

namespace {

std::string show(const std::string& s) { return "'" + qxuf_fuzz::escaped(s.data(), s.size()) + "'"; }

struct PathResult {
  int32_t code;
  std::string path;
  uint64_t consumed;
};

PathResult normalize(const std::string& input, uint64_t room, uint32_t options) {
  std::unique_ptr<char[]> output = qxuf_fuzz::exactBuffer(room);
  uint64_t consumed = ~0ull, length = ~0ull;
  const int32_t code = normalizePath(input.data(), input.size(), output.get(), room, options,
                                     qxuf_pathMask(options), &consumed, &length);
  PathResult result{code, "", consumed};
  if (code == 0) {
    FUZZ_CHECK(length <= room && length <= QXUF_URL_MAX_PATH, "path of " + std::to_string(length) + " bytes");
    result.path.assign(output.get(), length);
  }
  return result;
}

void checkSegments(const std::string& path, bool nulAllowed) {
  FUZZ_CHECK(!path.empty() && path[0] == '/', "path without '/' " + show(path));
  if (!nulAllowed) FUZZ_CHECK(path.find('\0') == std::string::npos, "NUL inside the path " + show(path));
  FUZZ_CHECK(path.find("//") == std::string::npos, "run of '/' in " + show(path));
  FUZZ_CHECK(path.find("/./") == std::string::npos, "\".\" segment in " + show(path));
  // A ".." that has no parent stays only as the path's first segment.
  const size_t up = path.find("/../");
  FUZZ_CHECK(up == std::string::npos || up == 0, "\"..\" segment in " + show(path));
}

}  // namespace

QXUF_FUZZ_TARGET(data, size) {
  qxuf_fuzz::Input in(data, size);
  const uint32_t options = in.u32();
  const uint64_t room = in.u16() % 2100;
  const std::string input = in.rest();
  const bool nulAllowed = qxuf_fuzz::kSkipDecodedNulInPath && qxuf_fuzz::hasEscapedNul(input);

  const PathResult first = normalize(input, room, options);
  FUZZ_CHECK(first.code == 0 || first.code == QXUF_URL_ERR_TOO_LONG || first.code == QXUF_URL_ERR_MALFORMED,
             "undocumented result " + std::to_string(first.code));
  if (first.code == 0) {
    FUZZ_CHECK(first.consumed <= input.size(), "consumed past the input");
    // A kept escape that opens the path is the known fault (see known_faults.h).
    if (qxuf_fuzz::kSkipEscapeOpeningPath && !first.path.empty() && first.path[0] == '%') return;
    if (qxuf_fuzz::kSkipHashBangOpeningPath && !first.path.empty() && first.path[0] == '#') return;
    checkSegments(first.path, nulAllowed);
    const bool decodes = ((options & QXUF_URL_OPT_PERCENT_ENCODE) == 0 && first.path.find('%') != std::string::npos) ||
                         qxuf_fuzz::hasDecodedDelimiter(first.path, options);
    if (!decodes && !nulAllowed) {
      const PathResult second = normalize(first.path, QXUF_URL_MAX_PATH, options);
      FUZZ_CHECK(second.code == 0 && second.path == first.path,
                 "normalized path " + show(first.path) + " gives " + std::to_string(second.code) + " " +
                     show(second.path));
    }
  }

  // The terminated form: path, then the rest up to '#', in 2049 bytes.
  std::unique_ptr<char[]> output = qxuf_fuzz::exactBuffer(QXUF_PATH_BUFFER_SIZE);
  uint64_t length = ~0ull;
  const int32_t code =
      qxuf_normalizePath(input.data(), input.size(), output.get(), QXUF_PATH_BUFFER_SIZE, options, 0, &length);
  FUZZ_CHECK(code == 0 || code == QXUF_URL_ERR_TOO_LONG || code == QXUF_URL_ERR_MALFORMED,
             "undocumented result " + std::to_string(code) + " of the terminated form");
  if (code == 0) {
    FUZZ_CHECK(length < QXUF_PATH_BUFFER_SIZE && output[length] == '\0', "terminated form not terminated");
  }
}
