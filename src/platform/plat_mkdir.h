// plat_mkdir.h - creating one folder with a given access mode.
//
// Paths are UTF-8. Only the last component is created; its parent must exist.
//
// Thread safety: every function may be called from any thread.
#ifndef QXUF_PLATFORM_PLAT_MKDIR_H
#define QXUF_PLATFORM_PLAT_MKDIR_H

#include <cstdint>

// Creates the folder `path` with `mode` (such as 0700), less the umask.
// Returns 0 when it was created, else the error number (EEXIST when something
// exists under that name already, whatever it is; EINVAL for a null path).
int plat_makeFolder(const char* path, uint32_t mode);

#endif
