// The seeds' expressions compiled by PCRE itself, and the comparison of a
// loaded database's expressions with them.
#include "support/seed_expressions.h"

#include <pcre.h>

#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "basalt_core/ratedb/ratedb_internal.h"
#include "support/fuzz_check.h"

namespace qxuf_fuzz {
namespace {

// The texts of fuzz/seeds/make_seeds.py's RATEDB_EXPRESSIONS and of the
// pattern seeds' records.
const char* const kSeedTexts[] = {
    "u=([a-z]+)", "id=(\\d+)&(x|y)", "^q=([^&]*)", "((?:a|b)*)x", "(\\w+)@(\\w+)\\.com", "k=(.)(.)(.)",
    "(a)|(b)", "v=(x)", "(?<n>[0-9]{2,4})-(?P=n)", "\\bend$",
};

// Compiled code and study data, as PCRE makes them.
using Compiled = std::pair<std::string, std::string>;

Compiled compile(const char* text) {
  const char* error = nullptr;
  int offset = 0;
  pcre* code = pcre_compile2(text, VKT_REGEXP_COMPILE_OPTIONS, nullptr, &error, &offset, nullptr);
  FUZZ_CHECK(code != nullptr, std::string("a seed expression does not compile: ") + text);
  size_t size = 0;
  // PCRE keeps a compiled expression in one block of this size, so it can be copied and compared
  // as plain bytes.
  pcre_fullinfo(code, nullptr, PCRE_INFO_SIZE, &size);
  Compiled out(std::string(reinterpret_cast<const char*>(code), size), std::string());
  pcre_extra* extra = pcre_study(code, 0, &error);
  // A null result also means that studying found nothing useful; the study part then stays empty,
  // which is how fromSeeds represents an expression without study data.
  if (extra != nullptr) {
    size_t studySize = 0;
    pcre_fullinfo(code, extra, PCRE_INFO_STUDYSIZE, &studySize);
    out.second.assign(static_cast<const char*>(extra->study_data), studySize);
    pcre_free_study(extra);
  }
  pcre_free(code);
  return out;
}

const std::vector<Compiled>& seedCode() {
  // The seeds are compiled once, at the first call, and later calls only compare against the kept
  // bytes.
  static const std::vector<Compiled> made = [] {
    std::vector<Compiled> all;
    for (const char* text : kSeedTexts) all.push_back(compile(text));
    return all;
  }();
  return made;
}

bool fromSeeds(const VKT_RegExpInfo& info) {
  // The block must be readable for compiledSize bytes. Giving the length keeps the zero bytes
  // inside the code.
  const std::string code(reinterpret_cast<const char*>(info.block), info.compiledSize);
  std::string study;
  if (info.extra != nullptr && (info.extra->flags & PCRE_EXTRA_STUDY_DATA) != 0 && info.studySize != 0) {
    study.assign(static_cast<const char*>(info.extra->study_data), info.studySize);
  }
  for (const Compiled& seed : seedCode()) {
    // Both parts must come from the same seed: the code of one expression with the study data of
    // another is refused, as is a seed's code whose study data is missing.
    if (seed.first == code && seed.second == study) return true;
  }
  return false;
}

}  // namespace

bool expressionsFromSeeds(VKT_RateDB* db) {
  // The kind must be tested before the cast below, which is valid only for a database of that
  // kind.
  if (vkt_rateDBKind(db) != int32_t(VKT_RATEDB_KIND_RE)) return true;
  const VKT_RegExp& list = static_cast<VKT_RateDBRe*>(db)->regExp;
  for (int32_t i = 0; i < list.count; ++i) {
    // The null test comes first because fromSeeds reads the block. One foreign expression refuses
    // the whole database, while an empty list passes.
    if (list.infos[i].block == nullptr || !fromSeeds(list.infos[i])) return false;
  }
  return true;
}

}  // namespace qxuf_fuzz
