// Platform full paths made by the text alone, and existence.
#include <gtest/gtest.h>

#include <cerrno>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/plat_lexpath.h"
#include "support/temp_dir.h"

namespace fs = std::filesystem;

namespace {

// A refusal comes back as "<failed>", which no full path can equal, since those begin with a
// slash. The '#' filling leaves no zero byte in the buffer, so the text ends in the right place
// only if the call writes the terminator. The default capacity is the longest path plus that
// terminator.
std::string fullPath(const std::string& path, int* error, size_t capacity = PLAT_PATH_MAX_BYTES + 1) {
  std::vector<char> out(capacity, '#');
  *error = 0;
  return plat_lexicalFullPath(path.c_str(), out.data(), out.size(), error) ? std::string(out.data()) : "<failed>";
}

TEST(PlatLexPath, FullPathsByTheText) {
  TempDir dir;
  // Results are compared as text, and the system reports the current folder with its links
  // resolved, so the root must be resolved too.
  fs::path root = fs::canonical(dir.path());
  fs::create_directories(root / "a" / "b");
  fs::create_directory_symlink(root / "a" / "b", root / "link");
  fs::path old = fs::current_path();
  fs::current_path(root / "a");
  struct Case {
    std::string path, expected;
  };
  const std::string a = (root / "a").string();
  // Take "/../x/./y//z/": ".." at the root stays there, "." and the empty parts drop out, and
  // "/x/y/z" is left.
  const std::vector<Case> cases = {
      {"/", "/"},
      {"//", "/"},
      {"/..", "/"},
      {"/../x/./y//z/", "/x/y/z"},
      {"/x/y/../../..", "/"},
      {"b", a + "/b"},
      {".", a},
      {"./b/..", a},
      {"..", root.string()},
      {"../link/..", root.string()},  // by the text: the link's folder, not its target's parent
      {"b/c/../d", a + "/b/d"},       // nothing need exist
      {"..." , a + "/..."},
  };
  for (const Case& c : cases) {
    int error = 0;
    EXPECT_EQ(fullPath(c.path, &error), c.expected) << c.path;
    EXPECT_EQ(error, 0) << c.path;
  }
  // The current folder belongs to the whole process, so it is put back for later tests.
  fs::current_path(old);
}

TEST(PlatLexPath, Refusals) {
  int error = 0;
  EXPECT_EQ(fullPath("", &error), "<failed>");
  EXPECT_EQ(error, EINVAL);
  char out[8];
  EXPECT_FALSE(plat_lexicalFullPath(nullptr, out, sizeof out, &error));
  EXPECT_FALSE(plat_lexicalFullPath("/", nullptr, 8, &error));
  // The longest path the system takes, and one byte more.
  std::string longest = "/" + std::string(PLAT_PATH_MAX_BYTES - 1, 'a');
  EXPECT_EQ(fullPath(longest, &error), longest);
  EXPECT_EQ(fullPath(longest + "a", &error), "<failed>");
  EXPECT_EQ(error, ENAMETOOLONG);
  // The limit holds for the path as it is built, not for the input: the long name just fits, ".."
  // removes it, and "/b" is left.
  EXPECT_EQ(fullPath(longest + "/../b", &error), "/b");
  EXPECT_EQ(fullPath(longest + "a/../b", &error), "<failed>") << "no part of the way may be longer";
  // Eight characters need nine bytes with the terminator; "/abc/de" below fills the eight exactly.
  EXPECT_EQ(fullPath("/abc/def", &error, 8), "<failed>");
  EXPECT_EQ(error, ENAMETOOLONG);
  EXPECT_EQ(fullPath("/abc/de", &error, 8), "/abc/de");
}

TEST(PlatLexPath, Existence) {
  TempDir dir;
  fs::create_directory(dir.path() / "folder");
  fs::create_symlink(dir.path() / "missing", dir.path() / "dangling");
  int error = 0;
  EXPECT_TRUE(plat_pathExists((dir.path() / "folder").c_str(), &error));
  EXPECT_FALSE(plat_pathExists((dir.path() / "missing").c_str(), &error));
  EXPECT_EQ(error, ENOENT);
  EXPECT_FALSE(plat_pathExists((dir.path() / "dangling").c_str(), &error)) << "a dangling link names nothing";
  EXPECT_FALSE(plat_pathExists(nullptr, &error));
  EXPECT_EQ(error, EINVAL);
}

}  // namespace
