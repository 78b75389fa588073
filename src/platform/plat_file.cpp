// File descriptors and paths on Linux.
#include "platform/plat_file.h"

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

#include "platform/plat_retry.h"
#include "qxufutils/qxuf_string.h"

int plat_openAppend(const char* path, int* error) {
  int fd = open(path, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
  // On success `*error` keeps its old value, so test the descriptor first.
  if (fd < 0 && error != nullptr) *error = errno;
  return fd;
}

int64_t plat_write(int fd, const void* data, size_t length) {
  // A short write comes back as its count; the caller must send the rest.
  return plat_retryOnSignal([&] { return write(fd, data, length); });
}

void plat_close(int fd) {
  if (fd >= 0) close(fd);
}

bool plat_fullPath(const char* path, char* out, size_t capacity) {
  if (path == nullptr || out == nullptr || capacity == 0) return false;
  // Given a null buffer, realpath allocates the result, so its length can be checked before `out`
  // is touched.
  char* resolved = realpath(path, nullptr);
  if (resolved == nullptr) return false;
  size_t length = std::strlen(resolved);
  // Strictly less leaves room for the terminator: a 9-byte path needs a capacity of 10.
  bool fits = length < capacity;
  if (fits) std::memcpy(out, resolved, length + 1);
  std::free(resolved);
  return fits;
}

const char* plat_errorText(int error, char* out, size_t capacity) {
  if (out == nullptr || capacity == 0) return out;
  // GNU strerror_r may return a static text instead of filling the buffer.
  const char* text = strerror_r(error, out, capacity);
  // Text already in `out` must not be copied onto itself.
  if (text != out) qxuf_strlcpy(out, text, capacity);
  return out;
}
