// The file and path helpers of the Marzel import: full paths made by the
// text alone, joined paths up to the system's length, moves and deletions.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "marzelutils/qxuf_marzel_ptn.h"
#include "platform/plat_lexpath.h"
#include "support/test_util.h"

namespace {

namespace fs = std::filesystem;
using qxuf_test::LogCapture;
using qxuf_test::TempDir;

// Converts through fs::path, so on Linux the text comes back as UTF-8 bytes. The expected messages
// rely on that.
std::string narrow(const std::u16string& text) { return fs::path(text).string(); }

// Runs in `folder` as the working folder, restoring the old one afterwards.
class WorkingFolder {
 public:
  // The initialiser list runs before the body, so old_ records the folder in use before
  // current_path changes it.
  explicit WorkingFolder(const fs::path& folder) : old_(fs::current_path()) { fs::current_path(folder); }
  ~WorkingFolder() { fs::current_path(old_); }
  WorkingFolder(const WorkingFolder&) = delete;
  WorkingFolder& operator=(const WorkingFolder&) = delete;

 private:
  fs::path old_;
};

// Returns the resolved text, or an empty string when the call did not report QX_UF_OK. The buffer
// is filled with '#' and has no terminator of its own, so it is read as a string only after
// success.
std::u16string resolve(const std::u16string& name, int32_t* result) {
  std::vector<QX_WCHAR> buffer(QX_UF_MARZEL_PATH_CHARS, u'#');
  *result = _resolveFullPath(name.c_str(), buffer.data());
  return *result == QX_UF_OK ? std::u16string(buffer.data()) : u"";
}

TEST(MarzelPtnPath, ResolvesByTheTextAlone) {
  TempDir dir;
  // The working folder as the system names it (the temporary root may lie
  // behind a link).
  fs::path root = fs::canonical(dir.path());
  fs::create_directories(root / "store" / "marzel");
  fs::create_directories(root / "elsewhere" / "deep");
  fs::create_directory_symlink(root / "elsewhere" / "deep", root / "link");
  // Declared after dir, so it is destroyed first: the process leaves the folder before dir goes
  // out of scope.
  WorkingFolder in(root);
  struct Case {
    std::u16string name;
    fs::path expected;
  };
  // Relative names start at root. In "store/../store/./marzel" the ".." takes back the first
  // "store" and the "." drops out, which leaves store/marzel; doubled and trailing slashes vanish
  // too. At "/" a further ".." has nothing to take back, so "/.." stays "/".
  const std::vector<Case> cases = {
      {u"store", root / "store"},
      {u"./store//marzel/", root / "store" / "marzel"},
      {u"store/../store/./marzel", root / "store" / "marzel"},
      // "link/.." is this folder by the text, "elsewhere" by the link.
      {u"link/../store", root / "store"},
      {(root / "store" / ".." / "elsewhere").u16string(), root / "elsewhere"},
      {u"/..", "/"},
      {u"/../../" + (root / "store").relative_path().u16string(), root / "store"},
  };
  for (const Case& c : cases) {
    int32_t result = 0;
    EXPECT_EQ(narrow(resolve(c.name, &result)), c.expected.string()) << narrow(c.name);
    EXPECT_EQ(result, QX_UF_OK);
  }
}

TEST(MarzelPtnPath, RefusesWhatDoesNotResolve) {
  TempDir dir;
  fs::create_directories(dir.path() / "elsewhere" / "deep");
  fs::create_directory_symlink(dir.path() / "elsewhere" / "deep", dir.path() / "link");
  qxuf_test::writeFileBytes(dir.path() / "elsewhere" / "target", "x");
  struct Case {
    std::u16string name;
    std::string message;
  };
  // One slash and PLAT_PATH_MAX_BYTES letters: one byte longer than the part the expected message
  // shows.
  std::u16string overlong = u"/" + std::u16string(PLAT_PATH_MAX_BYTES, u'a');
  // The numbers are Linux errno values: 22 is EINVAL for the empty name, 36 ENAMETOOLONG, 84
  // EILSEQ. The last name ends in a low surrogate without its high half, which has no UTF-8 form,
  // so the message shows only the "/a" before it.
  const std::vector<Case> cases = {
      {(dir.path() / "missing").u16string(), "Resolve path '" + (dir.path() / "missing").string() +
                                                 "' failed! (file not exist)"},
      // Through the link the kernel would find elsewhere/target; the text says dir/target.
      {(dir.path() / "link" / ".." / "target").u16string(),
       "Resolve path '" + (dir.path() / "target").string() + "' failed! (file not exist)"},
      {u"", "Resolve path '' failed! SysErrCode: 22"},
      // Shown cut to what the system could take.
      {overlong, "Resolve path '" + narrow(overlong).substr(0, PLAT_PATH_MAX_BYTES) + "' failed! SysErrCode: 36"},
      {std::u16string{u'/', u'a', char16_t(0xDC00)}, "Resolve path '/a' failed! SysErrCode: 84"},
  };
  for (const Case& c : cases) {
    // A new capture for each case, so a message logged for an earlier name cannot satisfy the
    // check.
    LogCapture log;
    int32_t result = 0;
    resolve(c.name, &result);
    EXPECT_EQ(result, QX_UF_ERR_PATH_RESOLVE) << c.message;
    EXPECT_TRUE(log.has(c.message, QXUF_LOG_ERROR)) << c.message;
  }
  LogCapture log;
  QX_WCHAR buffer[4];
  EXPECT_EQ(_resolveFullPath(nullptr, buffer), QX_UF_ERR_PARAM);
  EXPECT_EQ(_resolveFullPath(u"/", nullptr), QX_UF_ERR_PARAM);
  EXPECT_TRUE(log.has("The parameter 'cpszFileName' should not be NULL, please check", QXUF_LOG_FATAL));
  EXPECT_TRUE(log.has("The parameter 'pszBuffer' should not be NULL, please check", QXUF_LOG_FATAL));
}

TEST(MarzelPtnPath, JoinsUpToTheSystemsPathLength) {
  struct Case {
    std::u16string head, tail, expected;
  };
  std::u16string e2047(2047, u'\u00e9');  // 4094 bytes in UTF-8
  // One slash joins the two parts unless the head is empty or already ends in one; an empty tail
  // still gets the slash. The longest accepted result is 4095 bytes: 1 + 4089 for the head and 5
  // for "/meta".
  const std::vector<Case> cases = {
      {u"/store", u"meta", u"/store/meta"},
      {u"/store/", u"meta", u"/store/meta"},
      {u"/", u"marzel", u"/marzel"},
      {u"", u"tessary", u"tessary"},
      {u"/" + std::u16string(4089, u'a'), u"meta", u"/" + std::u16string(4089, u'a') + u"/meta"},  // 4095 bytes
      {e2047, u"", e2047 + u"/"},                                                                      // 4095 bytes
  };
  for (const Case& c : cases) {
    std::vector<QX_WCHAR> merged(QX_UF_MARZEL_PATH_CHARS, u'#');
    // ASSERT, because merged has no terminator until a join succeeds and must not be read as a
    // string before.
    ASSERT_EQ(_concatPath(merged.data(), c.head.c_str(), c.tail.c_str()), QX_UF_OK) << narrow(c.tail);
    EXPECT_EQ(std::u16string(merged.data()), c.expected);
  }
  // The limit counts UTF-8 bytes, not characters: 4094 bytes of head, the slash and "x" make 4096.
  const std::vector<std::pair<std::u16string, std::u16string>> refused = {
      {u"/" + std::u16string(4090, u'a'), u"meta"},  // 4096 bytes
      {e2047, u"x"},                                  // 4096 bytes in 2049 characters
  };
  for (const auto& [head, tail] : refused) {
    LogCapture log;
    std::vector<QX_WCHAR> merged(QX_UF_MARZEL_PATH_CHARS, u'#');
    EXPECT_EQ(_concatPath(merged.data(), head.c_str(), tail.c_str()), QX_UF_ERR_PATH_RESOLVE);
    EXPECT_TRUE(log.has("Fail to combine file path. (folder:'" + narrow(head) + "', file:'" + narrow(tail) +
                            "', error:36)",
                        QXUF_LOG_ERROR));
    EXPECT_EQ(merged[0], u'#') << "nothing written";
  }
  // The head may be the output itself.
  std::vector<QX_WCHAR> merged(QX_UF_MARZEL_PATH_CHARS, 0);
  // copy() writes no terminator; the zero fill of the buffer ends the six characters.
  std::u16string(u"/store").copy(merged.data(), 6);
  // The output must not be cleared before the head is read, or "/store" would be lost.
  ASSERT_EQ(_concatPath(merged.data(), merged.data(), u"meta_t"), QX_UF_OK);
  EXPECT_EQ(std::u16string(merged.data()), u"/store/meta_t");
}

TEST(MarzelPtnPath, MovesAndDeletesFiles) {
  TempDir dir;
  fs::path meta = dir.path() / "meta", next = dir.path() / "meta_t";
  // The single byte, 0 or 1, tells afterwards which of the two files survived under the name meta.
  qxuf_test::writeFileBytes(meta, std::string(1, '\0'));
  qxuf_test::writeFileBytes(next, std::string(1, '\1'));
  ASSERT_EQ(_moveFile(next.u16string().c_str(), meta.u16string().c_str()), QX_UF_OK);
  EXPECT_EQ(qxuf_test::readFileBytes(meta), std::string(1, '\1'));
  EXPECT_FALSE(fs::exists(next));

  LogCapture log;
  // next is gone after the first move, so this one fails with errno 2 (ENOENT).
  EXPECT_EQ(_moveFile(next.u16string().c_str(), meta.u16string().c_str()), QX_UF_ERR_IO);
  EXPECT_TRUE(log.has("Fail to move file (from:" + next.string() + " to:" + meta.string() + ") (err:2)",
                      QXUF_LOG_ERROR));
  // A folder that is not empty is never removed to make room.
  fs::path folder = dir.path() / "folder";
  dir.file("folder/inside");
  EXPECT_EQ(_moveFile(meta.u16string().c_str(), folder.u16string().c_str()), QX_UF_ERR_IO);
  EXPECT_TRUE(fs::exists(folder / "inside"));
  EXPECT_TRUE(fs::exists(meta));

  // A link is removed itself, never what it points to.
  fs::path link = dir.path() / "link";
  fs::create_symlink(meta, link);
  EXPECT_EQ(_deleteFile(link.u16string().c_str()), QX_UF_OK);
  // is_symlink looks at the link itself; exists would follow it to meta.
  EXPECT_FALSE(fs::is_symlink(link));
  EXPECT_TRUE(fs::exists(meta));
  EXPECT_EQ(_deleteFile(meta.u16string().c_str()), QX_UF_OK);
  EXPECT_FALSE(fs::exists(meta));
  log.clear();
  // Deleting a file that is already gone is an error, not a quiet success.
  EXPECT_EQ(_deleteFile(meta.u16string().c_str()), QX_UF_ERR_IO);
  EXPECT_TRUE(log.has("Fail to delete file (" + meta.string() + ") (err:2)", QXUF_LOG_ERROR));
  EXPECT_EQ(_deleteFile(folder.u16string().c_str()), QX_UF_ERR_IO);
  EXPECT_TRUE(fs::exists(folder / "inside"));

  EXPECT_EQ(_moveFile(nullptr, u"/x"), QX_UF_ERR_PARAM);
  EXPECT_EQ(_moveFile(u"/x", nullptr), QX_UF_ERR_PARAM);
  EXPECT_EQ(_deleteFile(nullptr), QX_UF_ERR_PARAM);
  EXPECT_TRUE(log.has("The parameter 'cpszDest' should not be NULL, please check", QXUF_LOG_FATAL));
}

}  // namespace
