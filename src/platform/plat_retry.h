// plat_retry.h - the platform layer's retry of a system call that a signal
// interrupts (EINTR). Private to src/platform/: only the layer's own files
// include it.
//
// Thread safety: stateless; errno is the calling thread's.
#ifndef QXUF_PLATFORM_PLAT_RETRY_H
#define QXUF_PLATFORM_PLAT_RETRY_H

#include <cerrno>
#include <cstdint>

// Runs `call` (a system call that returns -1 and sets errno when it fails)
// again while it fails with EINTR. Returns its last result, errno set as the
// call left it.
template <typename Call>
auto plat_retryOnSignal(Call call) -> decltype(call()) {
  for (;;) {
    auto result = call();
    if (result >= 0 || errno != EINTR) return result;
  }
}

// Runs `call` (a send or receive) as plat_retryOnSignal does. Returns its
// count with `*error` 0, or -1 with `*error` the call's errno.
template <typename Call>
int64_t plat_retriedCount(Call call, int32_t* error) {
  const int64_t count = plat_retryOnSignal(call);
  *error = count >= 0 ? 0 : errno;
  return count >= 0 ? count : -1;
}

#endif
