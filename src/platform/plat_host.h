// plat_host.h - facts of the local machine that network peers see: the
// host name (gethostname(2)), the workstation and default domain that proxy
// authentication names.
//
// Thread safety: may be called from any thread.
#ifndef QXUF_PLATFORM_PLAT_HOST_H
#define QXUF_PLATFORM_PLAT_HOST_H

#include <cstddef>

// Writes the local host name, NUL-terminated, into `out` of `capacity`
// bytes, cut to capacity - 1 bytes when longer. Returns false (out emptied
// when it has room) when the system gives no name or `out` is null or 0
// bytes long.
bool plat_hostName(char* out, size_t capacity);

#endif
