// qxuf_dependency.h - the handle-dependency registry.
//
// Records pairs of a using and a used handle so that freeing a handle that
// something still uses can be refused with a message naming both, and so that
// the engine's uninitialisation can warn about handles still open. The registry
// is a QX_UF_ORDERED_LIST of QX_UF_DEPENDENCY records (newest first); the same
// pair may be held more than once and must then be removed as often.
//
// Thread safety: all three operations take the registry's write lock and may be
// called from any thread.
#ifndef QXUF_QXUFUTILS_QXUF_DEPENDENCY_H
#define QXUF_QXUFUTILS_QXUF_DEPENDENCY_H

#include <cstdint>

#include "qxufutils/qxuf_ordered_list.h"

// Handle kinds; a kind's name is looked up by its unsigned remainder modulo 7.
enum : int32_t {
  QX_UF_DEP_KIND_ENGINE = 0,
  QX_UF_DEP_KIND_CTX_CONF = 1,
  QX_UF_DEP_KIND_CTX = 2,
  QX_UF_DEP_KIND_OBJECT = 3,
  QX_UF_DEP_KIND_CONTAINER = 4,
  QX_UF_DEP_KIND_CTX2 = 5,
  QX_UF_DEP_KIND_HTTP_HANDLE = 6,
};

// The engine itself as a used handle (kind 0): the pointer with all bits set.
inline const void* const QX_UF_DEP_ENGINE_HANDLE = reinterpret_cast<const void*>(UINTPTR_MAX);

struct QX_UF_DEPENDENCY {
  const void* user;  // the handle that depends
  int32_t userKind;
  const void* used;  // the handle depended upon
  int32_t usedKind;
};

// Returns the name of `kind` ("QX_UF_ENGINE" ... "QX_UF_HTTP_HANDLE"), for any value.
const char* qx_uf_dependencyKindName(int32_t kind);

// Records that `user` depends on `used`. Returns true when added; false
// (logged) for a null registry or when the list refuses the record.
bool qx_uf_insertDependency(QX_UF_ORDERED_LIST* registry, const void* user, int32_t userKind,
                            const void* used, int32_t usedKind);

// Removes the newest record equal in all four fields. Returns true when one was
// removed; false (logged) for a null registry, no such record or a failed walk.
bool qx_uf_removeDependency(QX_UF_ORDERED_LIST* registry, const void* user, int32_t userKind,
                            const void* used, int32_t usedKind);

// Returns true (logging the newest user) when some record uses `used` of
// `usedKind`; false when none does, for a null registry or a failed walk.
bool qx_uf_hasDependency(QX_UF_ORDERED_LIST* registry, const void* used, int32_t usedKind);

#endif
