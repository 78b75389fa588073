// qxuf_rule_folder.h - the rule files of a pattern folder: finding the newest
// ones and deleting the older ones.
//
// Rule files lie directly in the folder with names that begin with "Ctx" (in
// any case); "CtxCache.bin", the content scanner's own cache file, is never
// one. A file counts with the version in its header when it opens as a rule
// file (qxuf_rule_file.h); only engine version 3 is ranked or purged. Versions
// are ordered by minor, then patch.
//
// Results (the rule folder's group of qxufutils/qxuf_status.h): 0 success, -2
// bad argument, -3 folder (or the newest path for the caller's buffer) too
// long, -4 no such folder.
//
// Thread safety: reentrant; the caller keeps others from changing the folder
// meanwhile (the content scanner holds its folder lock).
#ifndef QXUF_QXUFUTILS_QXUF_RULE_FOLDER_H
#define QXUF_QXUFUTILS_QXUF_RULE_FOLDER_H

#include <cstdint>

#include "qxuf_types.h"
#include "qxufutils/qxuf_rule_file.h"
#include "qxufutils/qxuf_status.h"

// Longest pattern folder in UTF-16 units, terminator not included.
constexpr uint32_t QXUF_PTN_FOLDER_MAX = 1023;

// Fills `versions` (`count` records) with the newest rule-file versions of
// `folder`, newest first, empty slots zero; equal versions keep the order in
// which they were found. When `newestPath` is given it receives the full path
// of the newest file (the empty text when there is none), which must fit
// `pathCapacity` units with its terminator. Returns 0; -2 (null or empty
// folder, `count` 0, null versions, a path buffer of capacity 0); -3 (folder of
// 1024 units or more, or the newest path does not fit; the path is then
// emptied); -4.
int32_t qxuf_getNLatestPatchPatternInfo(const QX_WCHAR* folder, QX_WCHAR* newestPath,
                                        uint32_t pathCapacity, uint32_t count,
                                        QXUF_PTN_VERSION* versions);

// Deletes every version-3 rule file of `folder` older than `keepFrom` (every
// one when it is null); files that fail to open are left alone. Returns 0,
// -2, -3, -4.
int32_t qxuf_purgePatternInDir(const QX_WCHAR* folder, const QXUF_PTN_VERSION* keepFrom);

#endif
