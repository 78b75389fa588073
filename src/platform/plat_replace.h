// plat_replace.h - writing a whole file under a temporary name beside its
// target and putting it in place only once it is complete.
//
// Writers that create or replace a whole file write it as
// "<target>.<pid>.<counter>.tmp" in the target's folder (created new with
// O_CREAT|O_EXCL|O_NOFOLLOW|O_CLOEXEC, mode 0600), write it through to the
// device and rename it over the target. A crash, a kill or a full disk in the
// middle of the write leaves the old target as it was; a failed write removes
// the temporary file. The rename replaces whatever name the target is (a
// symbolic link is replaced, never written through).
//
// A writer killed mid-write cannot remove its temporary file, so each new
// replacement first removes the temporary files of the same target whose
// writing process no longer exists (kill(pid, 0) fails with ESRCH). The
// temporary files of live processes, this one included, are never touched.
//
// Thread safety: every function may be called from any thread; a
// PLAT_FS_REPLACEMENT belongs to the writer that began it.
#ifndef QXUF_PLATFORM_PLAT_REPLACE_H
#define QXUF_PLATFORM_PLAT_REPLACE_H

#include <cstdint>

// A replacement in progress: both paths are heap copies, null when nothing
// is pending (a zeroed record is an empty one).
struct PLAT_FS_REPLACEMENT {
  char* target;
  char* temp;
};

// Removes the leftover temporary files of `target` (UTF-8) whose writing
// process is gone; only regular files named exactly as this module names
// them are removed. Returns how many were removed.
uint32_t plat_fsRemoveStaleTemporaries(const char* target);

// Removes stale temporary files of `target`, then creates a new temporary
// file beside it for `access` (PLAT_FS_READ and/or PLAT_FS_WRITE of
// plat_fs.h). Returns the open descriptor with `*replacement` filled, or -1
// with errno set and `*replacement` empty; the target is not touched.
int plat_fsReplaceBegin(const char* target, uint32_t access, PLAT_FS_REPLACEMENT* replacement);

// Writes the temporary file through to the device (fsync on `fd`), renames it
// over the target and syncs the folder so that the new name is durable too.
// Returns true; false with errno set when the sync or the rename fails, in
// which case the temporary file is removed and the target left as it was.
// Either way `*replacement` is emptied; `fd` stays open for the caller to
// close. A replacement with nothing pending gives false (EINVAL).
bool plat_fsReplaceCommit(PLAT_FS_REPLACEMENT* replacement, int fd);

// Removes the temporary file and empties `*replacement`; nothing when it is
// empty. The descriptor is the caller's to close. errno is kept.
void plat_fsReplaceDiscard(PLAT_FS_REPLACEMENT* replacement);

// Renames `from` over `to` (UTF-8) in one step, as a commit does: rename(2)
// replaces whatever name `to` is (never removing it first, so `to` names the
// old file or the new one at every moment), then the folder of `to` is
// synced so that the new name is durable. `from` must be complete and
// written through already. Returns true; false with errno set when the
// rename fails (nothing changed).
bool plat_fsRenameSynced(const char* from, const char* to);

#endif
