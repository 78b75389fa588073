// The UTF-8 forms of wide paths: the platform form refuses what does not
// convert whole, the log form shows what converts.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <string>

#include "platform/plat_lexpath.h"
#include "qxufutils/qxuf_wide_path.h"

namespace {

std::u16string repeated(char16_t unit, size_t count) { return std::u16string(count, unit); }

TEST(WidePath, NarrowFormConvertsWholeOrNotAtAll) {
  const std::u16string longest = u"/" + repeated(u'a', PLAT_PATH_MAX_BYTES - 1);
  const std::u16string tooLong = longest + u"a";
  // Two UTF-8 bytes per 'é': the limit counts bytes, not units.
  const std::u16string wideTooLong = u"/" + repeated(u'\u00e9', PLAT_PATH_MAX_BYTES / 2 + 1);
  const struct {
    const char* name;
    const char16_t* wide;
    int error;
    std::string text;
  } cases[] = {
      {"null", nullptr, EINVAL, ""},
      {"empty", u"", 0, ""},
      {"ascii", u"/var/lib/ptn", 0, "/var/lib/ptn"},
      {"two and three bytes", u"/d\u00e9j\u00e0/\u65e5", 0, "/d\xc3\xa9j\xc3\xa0/\xe6\x97\xa5"},
      {"surrogate pair", u"/\U0001F600", 0, "/\xf0\x9f\x98\x80"},
      {"unpaired high surrogate", u"/a\xd800" u"b", EILSEQ, ""},
      {"lone low surrogate", u"/\xdc00", EILSEQ, ""},
      {"longest", longest.c_str(), 0, "/" + std::string(PLAT_PATH_MAX_BYTES - 1, 'a')},
      {"one byte too long", tooLong.c_str(), ENAMETOOLONG, ""},
      {"too long in bytes", wideTooLong.c_str(), ENAMETOOLONG, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const QxufNarrowPath path(c.wide);
    EXPECT_EQ(path.error, c.error);
    EXPECT_EQ(path.valid(), c.error == 0);
    EXPECT_EQ(std::string(path.text), c.text);
  }
}

TEST(WidePath, LogFormShowsWhatConverts) {
  EXPECT_STREQ(QxufLogPath(nullptr).text, "(null)");
  EXPECT_STREQ(QxufLogPath(u"/d\u00e9j\u00e0").text, "/d\xc3\xa9j\xc3\xa0");
  // The part before a refused unit is shown.
  EXPECT_STREQ(QxufLogPath(u"/ab\xd800" u"cd").text, "/ab");
  // A path longer than the system takes is cut, always terminated.
  const std::u16string tooLong = u"/" + repeated(u'a', PLAT_PATH_MAX_BYTES + 10);
  const QxufLogPath shown(tooLong.c_str());
  EXPECT_EQ(std::strlen(shown.text), sizeof shown.text - 1);
}

}  // namespace
