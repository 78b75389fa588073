// Paths: both forms, the three modes, and refusal of texts that cannot stand
// for one file name.
#include <gtest/gtest.h>

#include <string>

#include "basalt_core/runtime/vkt_path.h"
#include "basalt_core/runtime/vkt_status.h"

namespace {

TEST(RuntimePath, ModesFillBothForms) {
  struct Case {
    uint32_t mode;
    const void* text;
  };
  // U+00E9 is C3 A9 in UTF-8, so all three cases carry the same text and must give the same two
  // forms, whichever form was passed in.
  static const char16_t kWide[] = {u'a', 0x00E9, 0};
  for (Case c : {Case{VKT_PATH_UTF8, "a\xC3\xA9"}, Case{VKT_PATH_ANSI, "a\xC3\xA9"}, Case{VKT_PATH_UTF16, kWide}}) {
    VKT_Path* path = nullptr;
    ASSERT_EQ(VKT_Path_create(nullptr, c.text, c.mode, &path), 0) << "mode " << c.mode;
    EXPECT_EQ(std::u16string(VKT_Path_getWide(path)), u"a\u00E9") << "mode " << c.mode;
    EXPECT_STREQ(VKT_Path_getNarrow(path), "a\xC3\xA9") << "mode " << c.mode;
    EXPECT_EQ(path->pool, nullptr);
    EXPECT_EQ(VKT_Path_destroy(&path), 0);
    EXPECT_EQ(path, nullptr);
  }
}

TEST(RuntimePath, RefusesBadArgumentsAndUnconvertibleText) {
  // Starts as a non-null value that is never dereferenced, so the null check shows that a refused
  // create clears the caller's pointer.
  VKT_Path* path = reinterpret_cast<VKT_Path*>(1);
  EXPECT_EQ(VKT_Path_create(nullptr, "x", 3, &path), VKT_STATUS_FAILED);
  EXPECT_EQ(path, nullptr);
  EXPECT_EQ(VKT_Path_create(nullptr, nullptr, VKT_PATH_UTF8, &path), VKT_STATUS_FAILED);
  EXPECT_EQ(VKT_Path_create(nullptr, "x", VKT_PATH_UTF8, nullptr), VKT_STATUS_FAILED);

  // An unpaired surrogate has no UTF-8 form; an approximate one would name
  // another file, so the path is refused.
  static const char16_t kLone[] = {u'a', 0xD800, u'b', 0};
  // The status tells the causes apart: FAILED for unusable arguments, EOF for text that does not
  // convert. Here D800 is followed by b instead of a low surrogate.
  EXPECT_EQ(VKT_Path_create(nullptr, kLone, VKT_PATH_UTF16, &path), VKT_STATUS_EOF);
  EXPECT_EQ(path, nullptr);
  // C0 AF is an overlong form of the slash, and FF, used next, occurs nowhere in UTF-8.
  EXPECT_EQ(VKT_Path_create(nullptr, "a\xC0\xAF", VKT_PATH_UTF8, &path), VKT_STATUS_EOF);
  EXPECT_EQ(VKT_Path_create(nullptr, "a\xFF", VKT_PATH_ANSI, &path), VKT_STATUS_EOF);
  EXPECT_EQ(path, nullptr);

  // The limit is inclusive: exactly VKT_PATH_MAX_UNITS letters pass and one more is refused, with
  // FAILED and not EOF.
  std::string longest(VKT_PATH_MAX_UNITS, 'p');
  ASSERT_EQ(VKT_Path_create(nullptr, longest.c_str(), VKT_PATH_UTF8, &path), 0);
  EXPECT_EQ(VKT_Path_destroy(&path), 0);
  std::string tooLong(VKT_PATH_MAX_UNITS + 1, 'p');
  EXPECT_EQ(VKT_Path_create(nullptr, tooLong.c_str(), VKT_PATH_UTF8, &path), VKT_STATUS_FAILED);

  EXPECT_EQ(VKT_Path_destroy(nullptr), VKT_STATUS_FAILED);
  // path is null by now, so a pointer to a null path is refused just like a null pointer.
  EXPECT_EQ(VKT_Path_destroy(&path), VKT_STATUS_FAILED);
  EXPECT_EQ(VKT_Path_getWide(nullptr), nullptr);
  EXPECT_EQ(VKT_Path_getNarrow(nullptr), nullptr);
}

TEST(RuntimePath, FailedInitLeavesNeitherText) {
  VKT_Path path{};
  ASSERT_EQ(VKT_Path_init(&path, "first", VKT_PATH_UTF8), 0);
  // E2 82 starts a three-byte sequence that ends too early. The failure must also clear the
  // pointers that the first init stored.
  EXPECT_EQ(VKT_Path_init(&path, "bad\xE2\x82", VKT_PATH_UTF8), VKT_STATUS_EOF);
  EXPECT_EQ(path.wide, nullptr);
  EXPECT_EQ(path.narrow, nullptr);
  ASSERT_EQ(VKT_Path_init(&path, "again", VKT_PATH_UTF8), 0);
  EXPECT_STREQ(path.narrow, "again");
  // A bad mode is refused before any conversion problem can arise, yet it too must drop the text
  // of the previous init.
  EXPECT_EQ(VKT_Path_init(&path, "x", 9), VKT_STATUS_FAILED);
  EXPECT_EQ(path.wide, nullptr);
  EXPECT_EQ(path.narrow, nullptr);
}

}  // namespace
