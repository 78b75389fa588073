// Platform folder listing: entry types, name conversion and failures.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <string>

#include <sys/stat.h>

#include "platform/plat_dir.h"
#include "support/temp_dir.h"

namespace fs = std::filesystem;

namespace {

// Collects the whole listing into a map, so a test compares names and types at once and the order
// in which the folder yields them does not matter.
std::map<std::u16string, PLAT_DIR_ENTRY_TYPE> listAll(const fs::path& folder) {
  std::map<std::u16string, PLAT_DIR_ENTRY_TYPE> entries;
  PLAT_DIR* dir = plat_dirOpen(folder.u16string().c_str());
  EXPECT_NE(dir, nullptr);
  // EXPECT_NE records the failure but does not return, and ASSERT_NE cannot be used in a function
  // that returns a value; without this line the loop would run on a null handle.
  if (dir == nullptr) return entries;
  for (const PLAT_DIR_ENTRY* entry = plat_dirNext(dir); entry != nullptr; entry = plat_dirNext(dir)) {
    std::u16string name(entry->name);
    EXPECT_EQ(name.size(), entry->length);
    // emplace leaves an existing key alone and gives false, so a repeated name is reported instead
    // of vanishing in the map.
    EXPECT_TRUE(entries.emplace(name, entry->type).second) << "listed twice";
  }
  plat_dirClose(dir);
  return entries;
}

// A link to a file counts as a file, but a link to a folder does not count as a folder. The maps
// must be equal, so a listed "." or ".." would fail the test too.
TEST(PlatDir, ClassifiesEntriesAndSkipsDotEntries) {
  TempDir dir;
  ASSERT_FALSE(dir.path().empty());
  dir.file("plain");
  dir.folder("folder");
  fs::create_symlink(dir.path() / "plain", dir.path() / "linkToFile");
  fs::create_directory_symlink(dir.path() / "folder", dir.path() / "linkToFolder");
  fs::create_symlink(dir.path() / "missing", dir.path() / "danglingLink");
  ASSERT_EQ(mkfifo((dir.path() / "pipe").c_str(), 0600), 0);
  std::map<std::u16string, PLAT_DIR_ENTRY_TYPE> expected = {
      {u"plain", PLAT_DIR_ENTRY_FILE},          {u"folder", PLAT_DIR_ENTRY_FOLDER},
      {u"linkToFile", PLAT_DIR_ENTRY_FILE},     {u"linkToFolder", PLAT_DIR_ENTRY_OTHER},
      {u"danglingLink", PLAT_DIR_ENTRY_OTHER},  {u"pipe", PLAT_DIR_ENTRY_OTHER},
  };
  EXPECT_EQ(listAll(dir.path()), expected);
}

TEST(PlatDir, ConvertsNamesAndSkipsInvalidUtf8) {
  TempDir dir;
  ASSERT_FALSE(dir.path().empty());
  dir.file("caf\xc3\xa9");                  // U+00E9
  dir.file("\xe2\x82\xac");                 // U+20AC
  // Four UTF-8 bytes become the two units 0xD83D 0xDE00, so listAll expects a length of 2 here.
  dir.file("\xf0\x9f\x98\x80");             // U+1F600: a surrogate pair
  dir.file(std::string(255, 'n'));          // the longest name
  dir.file("bad\xff");                      // not UTF-8
  dir.file("over\xc0\xaf");                 // overlong '/'
  dir.file("sur\xed\xa0\x80");              // an encoded surrogate
  // Seven files were made and four are expected: an undecodable name is left out and does not end
  // the listing.
  std::map<std::u16string, PLAT_DIR_ENTRY_TYPE> expected = {
      {u"caf\u00e9", PLAT_DIR_ENTRY_FILE},
      {u"\u20ac", PLAT_DIR_ENTRY_FILE},
      {u"\U0001F600", PLAT_DIR_ENTRY_FILE},
      {std::u16string(255, u'n'), PLAT_DIR_ENTRY_FILE},
  };
  EXPECT_EQ(listAll(dir.path()), expected);
}

TEST(PlatDir, OpensFoldersWithNonAsciiPaths) {
  TempDir dir;
  ASSERT_FALSE(dir.path().empty());
  fs::path folder = dir.folder("d\xc3\xbcr-\xf0\x9f\x98\x80");
  dir.file(folder.filename() / "inner");
  EXPECT_EQ(listAll(folder).count(u"inner"), 1u);
}

TEST(PlatDir, RefusesWhatCannotBeOpened) {
  TempDir dir;
  ASSERT_FALSE(dir.path().empty());
  dir.file("plain");
  EXPECT_EQ(plat_dirOpen(nullptr), nullptr);
  EXPECT_EQ(plat_dirOpen((dir.path() / "missing").u16string().c_str()), nullptr);
  EXPECT_EQ(plat_dirOpen((dir.path() / "plain").u16string().c_str()), nullptr);
  // 0xD800 needs a low surrogate after it; 'x' is none, so the path has no valid UTF-8 form.
  const char16_t loneSurrogate[] = {u'/', 0xD800, u'x', 0};
  EXPECT_EQ(plat_dirOpen(loneSurrogate), nullptr);
  // 5000 characters exceed Linux's limits for one name (255 bytes) and for a path (4096).
  std::u16string tooLong(5000, u'a');
  EXPECT_EQ(plat_dirOpen(tooLong.c_str()), nullptr);
  EXPECT_EQ(plat_dirNext(nullptr), nullptr);
  plat_dirClose(nullptr);
}

}  // namespace
