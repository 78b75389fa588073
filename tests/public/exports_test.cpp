// The shared library's dynamic symbol table: only the exported families leave
// it, exactly the calls built so far and no internal name. A new export is
// added here.
#include <gtest/gtest.h>

#include <cstdio>
#include <set>
#include <sstream>
#include <string>

#include "support/test_util.h"

namespace {

// Returns the names of the symbols that `library` defines in its dynamic
// symbol table, as binutils' nm lists them.
std::set<std::string> definedDynamicSymbols(const std::string& library) {
  std::string command = "nm -D --defined-only '" + library + "'";
  FILE* pipe = popen(command.c_str(), "r");
  if (pipe == nullptr) {
    ADD_FAILURE() << "cannot run " << command;
    return {};
  }
  std::string output;
  char buffer[4096];
  size_t got;
  while ((got = std::fread(buffer, 1, sizeof buffer, pipe)) != 0) output.append(buffer, got);
  EXPECT_EQ(pclose(pipe), 0) << command;
  std::set<std::string> names;
  for (const std::string& line : qxuf_test::splitLines(output)) {
    std::istringstream fields(line);
    std::string field, last;
    while (fields >> field) last = field;  // "address type name": the name is last
    if (!last.empty()) names.insert(last);
  }
  return names;
}

TEST(SharedLibraryExports, ExactlyTheExportedCalls) {
  const std::set<std::string> expected = {
      // The log setters of the four engines.
      "QX_UF_initLog", "QX_UF_enableLog", "QX_HN_initLog", "QX_HN_enableLog",
      "QX_FH_initLog", "QX_FH_enableLog", "QX_FR_initLog", "QX_FR_enableLog",
      // The URL engine's life cycle.
      "QX_UF_initEng", "QX_UF_initEngEx", "QX_UF_allocEnv", "QX_UF_freeEnv", "QX_UF_uninitEng",
      "QX_UF_uninitEngEx", "QX_UF_getEngineVersion", "QX_UF_getPatternVersion", "QX_UF_setOption",
      "QX_UF_getOption",
      // The engine cache.
      "QX_UF_purgeCache", "QX_UF_loadCacheFromFile", "QX_UF_flushCacheToFile", "QX_UF_insertCacheRecord",
      "QX_UF_removeCacheRecord",
      // The patterns.
      "QX_UF_importPatterns", "QX_UF_buildPatternCache",
      // Containers.
      "QX_UF_initContainer", "QX_UF_uninitContainer", "QX_UF_setContainerOpt", "QX_UF_getContainerOpt",
      // Objects.
      "QX_UF_initObject", "QX_UF_manipulateObject", "QX_UF_uninitObject", "QX_UF_loadObject",
      // Rating contexts and the URL helpers beside them.
      "QX_UF_initCtx2", "QX_UF_uninitCtx2", "QX_UF_cleanCtx2", "QX_UF_rateURLCtx", "QX_UF_getResult",
      "QX_UF_normalizeURL", "QX_UF_packURLCtx2",
      // Rating context headers and options.
      "QX_UF_setExtraHeaderCtx2", "QX_UF_setEncryptedHeaderCtx2", "QX_UF_setOptionCtx2", "QX_UF_getOptionCtx2",
  };
  EXPECT_EQ(definedDynamicSymbols(QXUF_SHARED_LIBRARY_PATH), expected);
}

}  // namespace
