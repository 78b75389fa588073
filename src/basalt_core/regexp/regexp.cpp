// The expression list: init, release, add (compile, study, store) and match.
#include "basalt_core/regexp/regexp.h"

#include <cstdlib>
#include <cstring>

#include "basalt_core/regexp/regexp_check.h"
#include "basalt_core/regexp/regexp_pcre.h"
#include "qxuflog/qxuf_log.h"

static_assert(sizeof(int) == sizeof(int32_t), "PCRE's output vector holds the caller's i32 values");

namespace {

// What PCRE made of a text, freed by releaseCompiled.
struct Compiled {
  pcre* code;
  pcre_extra* study;
  uint32_t compiledSize;
  uint32_t studySize;
};

void releaseCompiled(Compiled* compiled) {
  pcre_free_study(compiled->study);
  pcre_free(compiled->code);
  *compiled = {};
}

// Looks the text up among the stored texts (allocating the text list on the
// first add): `*found` receives its index or -1, `*textless` whether some
// stored expression has no text (it came from a dump). Returns 0 or -1.
int32_t findText(VKT_RegExp* list, const char* text, int32_t length, int32_t* found, bool* textless) {
  *found = -1;
  *textless = false;
  if (list->texts == nullptr) {
    list->texts = static_cast<char**>(std::calloc(size_t(list->capacity), sizeof(char*)));
    if (list->texts == nullptr) {
      QXUF_LOG(QXUF_LOG_ERROR, "allocate expression string list failed: i32MaxExp(%d)", list->capacity);
      return -1;
    }
    *textless = list->count > 0;
    return 0;
  }
  for (int32_t i = 0; i < list->count; ++i) {
    const char* stored = list->texts[i];
    if (stored == nullptr) {
      *textless = true;
    } else if (std::strlen(stored) == size_t(length) && std::memcmp(stored, text, size_t(length)) == 0) {
      *found = i;
      return 0;
    }
  }
  return 0;
}

// Compiles the zero-terminated copy of an expression, with the bytes PCRE
// left unwritten zeroed. Returns 0 or -1.
int32_t compileText(const char* copy, int32_t length, Compiled* compiled) {
  const char* error = nullptr;
  int offset = 0;
  compiled->code = pcre_compile2(copy, VKT_REGEXP_COMPILE_OPTIONS, nullptr, &error, &offset, nullptr);
  if (compiled->code == nullptr) {
    QXUF_LOG(QXUF_LOG_ERROR, "failed to compile regexp on offset(%d) of '%.*s': %s", offset, length, copy,
             error != nullptr ? error : "");
    return -1;
  }
  size_t size = 0;
  pcre_fullinfo(compiled->code, nullptr, PCRE_INFO_SIZE, &size);
  compiled->compiledSize = uint32_t(size);
  vkt_regExpClearUnwritten(compiled->code, compiled->compiledSize);
  return 0;
}

// The index of a loaded expression without text whose compiled code equals
// `compiled`, or -1; -2 when a stored expression has no code (a damaged list).
int32_t findLoaded(const VKT_RegExp* list, const Compiled* compiled) {
  for (int32_t i = 0; i < list->count; ++i) {
    if (list->texts[i] != nullptr) continue;
    const VKT_RegExpInfo* info = &list->infos[i];
    if (info->compiledSize < 1 || info->block == nullptr) {
      QXUF_LOG(QXUF_LOG_ERROR, "miss regExp info of No(%d), this error shouldn't happen", i);
      return -2;
    }
    if (info->compiledSize == compiled->compiledSize &&
        std::memcmp(info->block, compiled->code, compiled->compiledSize) == 0) {
      return i;
    }
  }
  return -1;
}

void studyText(const char* copy, int32_t length, Compiled* compiled) {
  const char* error = nullptr;
  compiled->study = pcre_study(compiled->code, 0, &error);
  size_t size = 0;
  if (compiled->study != nullptr) pcre_fullinfo(compiled->code, compiled->study, PCRE_INFO_STUDYSIZE, &size);
  compiled->studySize = uint32_t(size);
  if (compiled->studySize != 0) return;
  if (error == nullptr) {
    QXUF_LOG(QXUF_LOG_INFO, "no need to study pre-compiled data of expression '%.*s'", length, copy);
  } else {
    QXUF_LOG(QXUF_LOG_WARN, "failed to study pre-compiled data of expression '%.*s': %s", length, copy, error);
  }
}

// Copies what PCRE made into one block of the list's own. Returns 0 or -1.
int32_t storeCompiled(const Compiled* compiled, VKT_RegExpInfo* info) {
  const uint64_t size = vkt_regExpBlockSize(compiled->compiledSize, compiled->studySize);
  auto* block = static_cast<uint8_t*>(std::malloc(size_t(size)));
  if (block == nullptr) {
    if (compiled->studySize != 0) {
      QXUF_LOG(QXUF_LOG_ERROR, "allocate buffer for pcre struct + study data failed: size(%d)", int32_t(size));
    } else {
      QXUF_LOG(QXUF_LOG_ERROR, "allocate buffer for pcre struct failed: size(%d)", int32_t(size));
    }
    return -1;
  }
  std::memcpy(block, compiled->code, compiled->compiledSize);
  if (compiled->studySize != 0) {
    std::memcpy(block + vkt_regExpStudyOffset(compiled->compiledSize), compiled->study->study_data,
                compiled->studySize);
  }
  vkt_regExpFinishBlock(block, compiled->compiledSize, compiled->studySize, vkt_pcreFacts(), info);
  return 0;
}

// Compiles a text that is not in the list and stores it, or finds the loaded
// expression it compiles to. Takes over `copy`. Returns add's results.
int32_t addCompiled(VKT_RegExp* list, char* copy, int32_t length, bool textless, uint32_t* index) {
  Compiled compiled = {};
  if (compileText(copy, length, &compiled) != 0) {
    std::free(copy);
    return -1;
  }
  int32_t result = 0;
  const int32_t loaded = textless ? findLoaded(list, &compiled) : -1;
  if (loaded >= 0) {
    list->texts[loaded] = copy;
    *index = uint32_t(loaded);
    result = VKT_REGEXP_EXISTS;
  } else if (loaded == -2) {
    result = -1;
  } else if (list->count == list->capacity) {
    result = VKT_REGEXP_FULL;
  } else {
    studyText(copy, length, &compiled);
    result = storeCompiled(&compiled, &list->infos[list->count]);
  }
  if (result == 0) {
    list->texts[list->count] = copy;
    *index = uint32_t(list->count++);
  } else if (result != VKT_REGEXP_EXISTS) {
    std::free(copy);
  }
  releaseCompiled(&compiled);
  return result;
}

}  // namespace

int32_t vkt_regExpAllocInfos(VKT_RegExp* list, int32_t capacity, const char* capacityName) {
  list->infos = static_cast<VKT_RegExpInfo*>(std::calloc(size_t(capacity), sizeof(VKT_RegExpInfo)));
  if (list->infos == nullptr) {
    QXUF_LOG(QXUF_LOG_ERROR, "allocate info list failed: %s(%d), size of info(%u)", capacityName, capacity,
             unsigned(sizeof(VKT_RegExpInfo)));
    return -1;
  }
  list->capacity = capacity;
  return 0;
}

int32_t VKT_RegExp_init(VKT_RegExp* list, int32_t capacity) {
  if (list == nullptr || capacity < 0 || capacity > VKT_REGEXP_MAX_CAPACITY) {
    QXUF_LOG(QXUF_LOG_ERROR, "invalid parameters");
    if (list != nullptr) *list = {};
    return -1;
  }
  *list = {};
  if (capacity == 0) {
    capacity = VKT_REGEXP_DEFAULT_CAPACITY;
    QXUF_LOG(QXUF_LOG_DEBUG, "i32nExp set to default (%d)", capacity);
  }
  return vkt_regExpAllocInfos(list, capacity, "i32nExp");
}

int32_t VKT_RegExp_uninit(VKT_RegExp* list) {
  if (list == nullptr) {
    QXUF_LOG(QXUF_LOG_ERROR, "invalid parameters");
    return -1;
  }
  for (int32_t i = 0; list->infos != nullptr && i < list->count; ++i) std::free(list->infos[i].block);
  for (int32_t i = 0; list->texts != nullptr && i < list->capacity; ++i) std::free(list->texts[i]);
  std::free(list->infos);
  std::free(list->texts);
  *list = {};
  return 0;
}

int32_t VKT_RegExp_add(VKT_RegExp* list, const char* text, int32_t length, uint32_t* index) {
  if (list == nullptr || list->infos == nullptr || text == nullptr || length < 1 || length > VKT_REGEXP_MAX_TEXT ||
      index == nullptr) {
    QXUF_LOG(QXUF_LOG_ERROR, "invalid parameters");
    return -1;
  }
  // PCRE reads a pattern up to its first NUL: such a text would compile to
  // another expression than it says.
  if (std::memchr(text, '\0', size_t(length)) != nullptr) {
    QXUF_LOG(QXUF_LOG_ERROR, "expression '%.*s' holds a NUL byte", length, text);
    return -1;
  }
  if (!vkt_pcreFacts()->ready) return -1;
  int32_t found = -1;
  bool textless = false;
  if (findText(list, text, length, &found, &textless) != 0) return -1;
  if (found >= 0) {
    *index = uint32_t(found);
    return VKT_REGEXP_EXISTS;
  }
  auto* copy = static_cast<char*>(std::malloc(size_t(length) + 1));
  if (copy == nullptr) {
    QXUF_LOG(QXUF_LOG_ERROR, "allocate buffer to save expression string failed: '%.*s'", length, text);
    return -1;
  }
  std::memcpy(copy, text, size_t(length));
  copy[length] = '\0';
  return addCompiled(list, copy, length, textless, index);
}

int32_t VKT_RegExp_matchById(const VKT_RegExp* list, int32_t index, const char* subject, int32_t length,
                             VKT_RegExpMatch* match) {
  if (list == nullptr || list->infos == nullptr || index < 0) {
    QXUF_LOG(QXUF_LOG_ERROR, "invalid parameters");
    return -1;
  }
  if (index >= list->count || list->infos[index].block == nullptr) {
    QXUF_LOG(QXUF_LOG_ERROR, "regexp info of ID(%d) isn't exist", index);
    return -1;
  }
  return VKT_RegExp_matchByInfo(&list->infos[index], subject, length, match);
}

int32_t VKT_RegExp_matchByInfo(const VKT_RegExpInfo* info, const char* subject, int32_t length,
                               VKT_RegExpMatch* match) {
  if (info == nullptr || info->block == nullptr || info->extra == nullptr || subject == nullptr || length < 1 ||
      (match != nullptr && (match->vector == nullptr || match->maxSubTokens < 0 || match->maxSubTokens == INT16_MAX))) {
    QXUF_LOG(QXUF_LOG_ERROR, "invalid parameters");
    return -1;
  }
  int* vector = match != nullptr ? match->vector : nullptr;
  const int vectorSize = match != nullptr ? (match->maxSubTokens + 1) * 3 : 0;
  // Subjects come from outside: PCRE checks that they are UTF-8, and a
  // subject that is not simply does not match.
  int result = pcre_exec(reinterpret_cast<const pcre*>(info->block), info->extra, subject, length, 0, 0, vector,
                         vectorSize);
  if (result == PCRE_ERROR_NOMATCH || result == PCRE_ERROR_BADUTF8) return VKT_REGEXP_NO_MATCH;
  // A run stopped by its limits found no match within them.
  if (result == PCRE_ERROR_RECURSIONLIMIT || result == PCRE_ERROR_MATCHLIMIT) {
    const bool recursion = result == PCRE_ERROR_RECURSIONLIMIT;
    const unsigned long limit = recursion ? info->extra->match_limit_recursion : info->extra->match_limit;
    QXUF_LOG(QXUF_LOG_WARN, "pcre_exec() reached its %s limit (%lu) on a subject of %d bytes: no match",
             recursion ? "recursion" : "match", limit, length);
    return VKT_REGEXP_NO_MATCH;
  }
  if (result < 0) {
    QXUF_LOG(QXUF_LOG_ERROR, "pcre_exec() error, code=%d", result);
    return -1;
  }
  if (match == nullptr) return 0;
  if (result == 0) {
    match->matchedCount = int16_t(match->maxSubTokens + 1);
    QXUF_LOG(QXUF_LOG_DEBUG, "matched subTokens are more then %d, but we only catched %d because we run out of buffer",
             match->maxSubTokens, match->maxSubTokens);
  } else {
    match->matchedCount = int16_t(result);
  }
  return 0;
}

bool VKT_RegExp_group(const VKT_RegExpMatch* match, uint32_t group, int32_t length, int32_t* begin, int32_t* end) {
  if (match->matchedCount < 0 || group >= uint32_t(match->matchedCount)) return false;
  const int32_t first = match->vector[2 * group];
  const int32_t last = match->vector[2 * group + 1];
  // A group that took no part in the match has the offsets -1.
  if (first < 0 || last < first || last > length) return false;
  *begin = first;
  *end = last;
  return true;
}
