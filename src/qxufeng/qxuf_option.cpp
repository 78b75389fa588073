// The option module's dispatcher: the checks every ID shares, then the
// ID's entry in its group; and the helpers the groups share.
#include "qxufeng/qxuf_option.h"

#include <cstring>

#include "qxufeng/qxuf_context_options.h"
#include "qxufeng/qxuf_option_internal.h"
#include "qxuflog/qxuf_log.h"
#include "qxufutils/qxuf_status.h"

namespace {

// The groups are searched in this order, so if two of them listed the same ID, the earlier one
// would answer for it.
const QX_UF_OPTION_GROUP* const kGroups[] = {
    &g_qxufOptionGroupServer,
    &g_qxufOptionGroupTransport,
    &g_qxufOptionGroupContainer,
    &g_qxufOptionGroupFolder,
};

// Scans each group's entries in turn and returns the first match, or null when no group lists the
// ID. The pointer leads into a constant table, so callers may keep it.
const QX_UF_OPTION_ENTRY* findEntry(uint32_t id) {
  for (const QX_UF_OPTION_GROUP* group : kGroups) {
    for (size_t n = 0; n < group->count; ++n) {
      if (group->entries[n].id == id) return &group->entries[n];
    }
  }
  return nullptr;
}

// Answers both an ID that no group lists and one whose entry lacks the wanted direction. The ID is
// printed signed, so one above 0x7FFFFFFF shows as negative.
int32_t unknownId(uint32_t id) {
  QXUF_LOG(QXUF_LOG_WARN, "Invalid option ID - %d!", static_cast<int>(id));
  return QX_UF_ERR_OPTION_ID;
}

// Option 101: the working folder, a wide text; it cannot be read back.
int32_t setWorkingFolder(QX_UF_CONTEXT_OPTIONS* block, const void* data, uint32_t size) {
  return qx_uf_setWorkingFolder(block, static_cast<const QX_WCHAR*>(data), size);
}

// The null reader makes qx_uf_getOption treat 101 as an unknown ID.
const QX_UF_OPTION_ENTRY kFolderEntries[] = {
    {101, setWorkingFolder, nullptr},
};

}  // namespace

const QX_UF_OPTION_GROUP g_qxufOptionGroupFolder = {kFolderEntries, sizeof kFolderEntries / sizeof kFolderEntries[0]};

// The null checks come before the lookup, so an unknown ID with null data gives -1, not -201. The
// entries rely on these checks and test neither pointer again.
int32_t qx_uf_setOption(QX_UF_CONTEXT_OPTIONS* block, uint32_t id, const void* data, uint32_t size) {
  if (block == nullptr) {
    QXUF_LOG(QXUF_LOG_ERROR, "hOpt is NULL, please check.");
    return QX_UF_ERR_PARAM;
  }
  if (data == nullptr) {
    QXUF_LOG(QXUF_LOG_ERROR, "NULL data is not acceptable!");
    return QX_UF_ERR_PARAM;
  }
  const QX_UF_OPTION_ENTRY* entry = findEntry(id);
  if (entry == nullptr || entry->set == nullptr) return unknownId(id);
  return entry->set(block, data, size);
}

// Only the pointer `size` is checked here; each entry judges the value behind it.
int32_t qx_uf_getOption(QX_UF_CONTEXT_OPTIONS* block, uint32_t id, void* buffer, uint32_t* size) {
  if (block == nullptr) {
    QXUF_LOG(QXUF_LOG_ERROR, "hOpt is NULL, please check.");
    return QX_UF_ERR_PARAM;
  }
  if (buffer == nullptr || size == nullptr) {
    QXUF_LOG(QXUF_LOG_ERROR, "NULL data buffer/size is not acceptable!");
    return QX_UF_ERR_PARAM;
  }
  const QX_UF_OPTION_ENTRY* entry = findEntry(id);
  if (entry == nullptr || entry->get == nullptr) return unknownId(id);
  return entry->get(block, buffer, size);
}

bool qx_uf_optionSizeIs(uint32_t size, uint32_t expected) {
  if (size == expected) return true;
  QXUF_LOG(QXUF_LOG_ERROR, "Incorrect data size - %d!", static_cast<int>(size));
  return false;
}

const char* qx_uf_optionOnOff(bool on) { return on ? "On" : "Off"; }

// Zero needs its own test, because it has no bit outside the mask and would pass the second one.
bool qx_uf_validRatingType(uint32_t type) { return type != 0 && (type & ~QX_UF_RATING_TYPE_VALID) == 0; }

// `turnText` is a format string with exactly one %s, filled with On or Off. Any nonzero byte is
// stored as 1, so 5 reads back as 1.
int32_t qx_uf_setFlagOption(uint8_t* field, const void* data, uint32_t size, const char* turnText) {
  if (!qx_uf_optionSizeIs(size, 1)) return QX_UF_ERR_OPTION_SIZE;
  *field = *static_cast<const uint8_t*>(data) != 0 ? 1 : 0;
  QXUF_LOG(QXUF_LOG_DEBUG, turnText, qx_uf_optionOnOff(*field != 0));
  return QX_UF_OK;
}

// A wrong size is refused without writing the needed one back to *size.
int32_t qx_uf_getFlagOption(uint8_t field, void* buffer, const uint32_t* size) {
  if (*size != 1) {
    QXUF_LOG(QXUF_LOG_ERROR, "Incorrect output size - %d! The size should be %d.", static_cast<int>(*size), 1);
    return QX_UF_ERR_OPTION_SIZE;
  }
  *static_cast<uint8_t*>(buffer) = field;
  return QX_UF_OK;
}
