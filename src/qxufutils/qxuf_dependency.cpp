// Handle-dependency registry over the ordered list.
#include "qxufutils/qxuf_dependency.h"

#include "qxuflog/qxuf_log.h"

namespace {

// Tracks which handle uses which, as records in an ordered list the caller supplies. Insert
// appends a record, while remove and the in-use query walk the list with searchCallback, handing
// it a Search on their own stack that carries the wanted record in and the match out. The flags
// the callback returns decide whether the walk stops and whether the record is dropped, so finding
// and removing happen in one pass.
constexpr const char* kKindNames[] = {
    "QX_UF_ENGINE", "QX_UF_CTX_CONF", "QX_UF_CTX", "QX_UF_OBJECT",
    "QX_UF_CONTAINER", "QX_UF_CTX2", "QX_UF_HTTP_HANDLE",
};
// The table is indexed by kind value, so its order must follow the enum, and a new kind needs its
// name at the matching index.
constexpr uint32_t kKindCount = sizeof(kKindNames) / sizeof(kKindNames[0]);

// Walk state: the record searched for and, once found, the record that matched.
struct Search {
  QX_UF_DEPENDENCY wanted;
  bool matchUser;  // compare all four fields (remove) or only the used side (has)
  bool found;
  QX_UF_DEPENDENCY match;
};

uint32_t searchCallback(void* context, const void* record, uint32_t size) {
  Search* search = static_cast<Search*>(context);
  // A record of another size is skipped before the cast, and 0 lets the walk go on.
  if (size != sizeof(QX_UF_DEPENDENCY)) return 0;
  const QX_UF_DEPENDENCY* entry = static_cast<const QX_UF_DEPENDENCY*>(record);
  const QX_UF_DEPENDENCY& wanted = search->wanted;
  if (entry->used != wanted.used || entry->usedKind != wanted.usedKind) return 0;
  if (search->matchUser && (entry->user != wanted.user || entry->userKind != wanted.userKind)) {
    return 0;
  }
  search->found = true;
  // Copied by value because qx_uf_hasDependency reads it after the walk, when the list's own
  // record may be gone.
  search->match = *entry;
  // Stopping at the first match limits a removal to one record: a pair inserted twice is still
  // held once after one removal.
  uint32_t flags = QX_UF_ORDERED_LIST_STOP;
  if (search->matchUser) flags |= QX_UF_ORDERED_LIST_REMOVE;
  return flags;
}

bool checkRegistry(const QX_UF_ORDERED_LIST* registry) {
  if (registry != nullptr) return true;
  QXUF_LOG(QXUF_LOG_FATAL, "hDep is NULL, please check");
  return false;
}

}  // namespace

// For example, 7 wraps to index 0, and -1 becomes 4294967295, whose remainder modulo 7 is 3,
// "QX_UF_OBJECT".
const char* qx_uf_dependencyKindName(int32_t kind) {
  // Unsigned remainder: a negative kind must not index before the table.
  return kKindNames[static_cast<uint32_t>(kind) % kKindCount];
}

bool qx_uf_insertDependency(QX_UF_ORDERED_LIST* registry, const void* user, int32_t userKind,
                            const void* used, int32_t usedKind) {
  if (!checkRegistry(registry)) return false;
  QX_UF_DEPENDENCY record = {user, userKind, used, usedKind};
  int32_t result = qx_uf_appendOrderedList(registry, &record, sizeof(record));
  if (result < 0) {
    QXUF_LOG(QXUF_LOG_ERROR, "Fail to add dependency %s(%p) -> %s(%p) ,err=%d",
             qx_uf_dependencyKindName(userKind), user, qx_uf_dependencyKindName(usedKind), used,
             result);
    return false;
  }
  QXUF_LOG(QXUF_LOG_DEBUG, "Add dependency %s(%p) -> %s(%p)", qx_uf_dependencyKindName(userKind),
           user, qx_uf_dependencyKindName(usedKind), used);
  return true;
}

bool qx_uf_removeDependency(QX_UF_ORDERED_LIST* registry, const void* user, int32_t userKind,
                            const void* used, int32_t usedKind) {
  if (!checkRegistry(registry)) return false;
  Search search = {{user, userKind, used, usedKind}, true, false, {}};
  const char* userName = qx_uf_dependencyKindName(userKind);
  const char* usedName = qx_uf_dependencyKindName(usedKind);
  int32_t result = qx_uf_lookupOrderedList(registry, searchCallback, &search);
  if (result < 0) {
    QXUF_LOG(QXUF_LOG_ERROR, "Fail to remove dependency %s(%p) -> %s(%p) ,err=%d", userName,
             user, usedName, used, result);
    return false;
  }
  // A walk that ends without a match is no list error, so only this flag tells a removal from a
  // miss.
  if (!search.found) {
    QXUF_LOG(QXUF_LOG_ERROR, "Fail to remove dependency %s(%p) -> %s(%p): no such dependency",
             userName, user, usedName, used);
    return false;
  }
  QXUF_LOG(QXUF_LOG_DEBUG, "Remove dependency %s(%p) -> %s(%p) successfully", userName, user,
           usedName, used);
  return true;
}

bool qx_uf_hasDependency(QX_UF_ORDERED_LIST* registry, const void* used, int32_t usedKind) {
  if (!checkRegistry(registry)) return false;
  // The null user and kind 0 are fillers: with matchUser false the callback ignores them and
  // leaves the list unchanged.
  Search search = {{nullptr, 0, used, usedKind}, false, false, {}};
  int32_t result = qx_uf_lookupOrderedList(registry, searchCallback, &search);
  if (result < 0) {
    QXUF_LOG(QXUF_LOG_FATAL, "Fail to search dependency for %s(%p), err=%d",
             qx_uf_dependencyKindName(usedKind), used, result);
    return false;
  }
  if (!search.found) return false;
  QXUF_LOG(QXUF_LOG_ERROR, "You should free %s(%p) before free %s(%p)",
           qx_uf_dependencyKindName(search.match.userKind), search.match.user,
           qx_uf_dependencyKindName(usedKind), used);
  return true;
}
