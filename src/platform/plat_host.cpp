// The local host name from gethostname(2).
#include "platform/plat_host.h"

#include <unistd.h>

#include <climits>
#include <cstring>

bool plat_hostName(char* out, size_t capacity) {
  if (out == nullptr || capacity == 0) return false;
  out[0] = '\0';
  // HOST_NAME_MAX is 64 on Linux; the buffer holds any name with its NUL.
  char name[HOST_NAME_MAX + 1] = {};
  if (gethostname(name, sizeof name - 1) != 0 || name[0] == '\0') return false;
  size_t length = strnlen(name, sizeof name - 1);
  if (length >= capacity) length = capacity - 1;
  std::memcpy(out, name, length);
  out[length] = '\0';
  return true;
}
