// plat_random.h - random bytes from the kernel (getrandom(2)).
//
// A test hook, when installed, stands in for the kernel so that tests can make
// the source fail.
//
// Thread safety: every function may be called from any thread.
#ifndef QXUF_PLATFORM_PLAT_RANDOM_H
#define QXUF_PLATFORM_PLAT_RANDOM_H

#include <cstddef>

// Fills `buffer` with `length` bytes from the kernel's random source. Returns
// true when every byte was filled, false (buffer contents undefined) otherwise.
bool plat_randomBytes(void* buffer, size_t length);

// Stands in for the kernel: fills `buffer` and returns true, or returns false.
using PLAT_RANDOM_HOOK = bool (*)(void* buffer, size_t length);

// Installs (or with null removes) the hook that plat_randomBytes calls instead
// of the kernel.
void plat_setRandomHook(PLAT_RANDOM_HOOK hook);

#endif
