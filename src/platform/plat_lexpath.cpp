// Lexical full paths and existence on POSIX.
#include "platform/plat_lexpath.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstring>

namespace {

// The path being built: "/" and the segments after it.
struct Builder {
  char* out;
  size_t capacity;  // bytes of `out`, terminator included
  size_t length;
};

// Removes the last segment ("/" stays).
void dropSegment(Builder* builder) {
  size_t at = builder->length;
  while (at > 1 && builder->out[at - 1] != '/') --at;
  builder->length = at > 1 ? at - 1 : 1;
}

// Appends `length` bytes of one segment. Returns false when it does not fit.
bool addSegment(Builder* builder, const char* segment, size_t length) {
  size_t separator = builder->length > 1 ? 1 : 0;
  size_t total = builder->length + separator + length;
  if (total > PLAT_PATH_MAX_BYTES || total >= builder->capacity) return false;
  if (separator) builder->out[builder->length] = '/';
  std::memcpy(builder->out + builder->length + separator, segment, length);
  builder->length = total;
  return true;
}

// Adds the segments of `text` one by one. Returns false when the result grows
// too long.
bool addPath(Builder* builder, const char* text) {
  while (*text != '\0') {
    while (*text == '/') ++text;
    const char* end = text;
    while (*end != '\0' && *end != '/') ++end;
    size_t length = static_cast<size_t>(end - text);
    if (length == 2 && text[0] == '.' && text[1] == '.') {
      dropSegment(builder);
    } else if (length > 0 && !(length == 1 && text[0] == '.')) {
      if (!addSegment(builder, text, length)) return false;
    }
    text = end;
  }
  return true;
}

bool fail(int* error, int reason) {
  if (error != nullptr) *error = reason;
  return false;
}

}  // namespace

bool plat_lexicalFullPath(const char* path, char* out, size_t capacity, int* error) {
  if (path == nullptr || path[0] == '\0' || out == nullptr || capacity < 2) return fail(error, EINVAL);
  Builder builder{out, capacity, 1};
  out[0] = '/';
  if (path[0] != '/') {
    char folder[PATH_MAX];
    if (getcwd(folder, sizeof folder) == nullptr) return fail(error, errno);
    if (!addPath(&builder, folder)) return fail(error, ENAMETOOLONG);
  }
  if (!addPath(&builder, path)) return fail(error, ENAMETOOLONG);
  out[builder.length] = '\0';
  return true;
}

bool plat_pathExists(const char* path, int* error) {
  if (path == nullptr) return fail(error, EINVAL);
  struct stat info;
  if (stat(path, &info) != 0) return fail(error, errno);
  return true;
}
