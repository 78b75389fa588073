// Match list: building, membership without case, export and recycling.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "qxufutils/match_list_text.h"
#include "qxufutils/qxuf_match_list.h"
#include "support/log_capture.h"

namespace {

using match_list_test::bytes;

// A match list made with or without its lock, freed at the end.
class MatchList : public ::testing::TestWithParam<bool> {
 protected:
  // Init stores the new list through the pointer's address and returns 1 on success. The parameter
  // decides whether the list gets a lock, so each test body runs once for either kind.
  void SetUp() override { ASSERT_EQ(qx_uf_initMatchList(&list_, GetParam()), 1); }
  // Uninit also takes the address, because it must reset the caller's pointer to null.
  void TearDown() override {
    ASSERT_EQ(qx_uf_uninitMatchList(&list_), 1);
    EXPECT_EQ(list_, nullptr);
  }

  // Building replaces what the list held before, so a test may call this repeatedly. The name
  // "TEST" ends up in the list's log lines.
  void build(const char* text) {
    ASSERT_EQ(qx_uf_buildSimpleMatchList(list_, text, static_cast<uint32_t>(std::strlen(text)),
                                         "TEST"),
              1);
  }
  bool contains(const char* text) {
    // 7 is neither of the two valid answers, so a call that returns 1 without setting `found` is
    // caught below.
    uint8_t found = 7;
    EXPECT_EQ(qx_uf_inMatchList(list_, bytes(text), static_cast<uint32_t>(std::strlen(text)), &found),
              1);
    EXPECT_TRUE(found == 0 || found == 1);
    return found == 1;
  }
  std::string exported() {
    char out[256];
    // `size` goes in as the buffer's capacity and comes back as the bytes used, terminator
    // included.
    uint32_t size = sizeof(out);
    EXPECT_EQ(qx_uf_getSimpleMatchList(list_, out, &size), 1);
    EXPECT_EQ(size, std::strlen(out) + 1);
    return out;
  }

  QX_UF_MATCH_LIST* list_ = nullptr;
};

// The text is split at commas, then spaces and dots are stripped from both ends of each piece: "
// .Exe " gives "Exe", " " gives nothing and "sys." gives "sys". Export puts a dot before each
// entry and keeps the case it was given in.
TEST_P(MatchList, BuildStripsSpacesAndDotsAndSkipsEmptyPieces) {
  build(" .Exe , ,sys.");
  EXPECT_EQ(exported(), ".Exe, .sys");
  struct Probe {
    const char* text;
    bool member;
  };
  // A lookup strips nothing from its argument, so "exe." and ".exe" miss although the build
  // accepted such forms. "ex" and "sysx" show that a shared prefix is not enough.
  for (Probe p : {Probe{"EXE", true}, Probe{"exe", true}, Probe{"SYS", true}, Probe{"ex", false},
                  Probe{"exe.", false}, Probe{".exe", false}, Probe{"sysx", false}}) {
    EXPECT_EQ(contains(p.text), p.member) << p.text;
  }
}

TEST_P(MatchList, DotsAndSpacesAroundNamesBuildTheSameList) {
  build("gif,jpg,png");
  std::string bare = exported();
  // The second build runs on a filled list, so equal exports also show that the old entries were
  // dropped and not doubled.
  build(" ..gif. , jpg ,. png.. ");
  EXPECT_EQ(exported(), bare);
}

TEST_P(MatchList, ExportIsInBucketOrderWithItsSize) {
  build("jpg,gif");
  char out[20];
  uint32_t size = sizeof(out);
  ASSERT_EQ(qx_uf_getSimpleMatchList(list_, out, &size), 1);
  EXPECT_STREQ(out, ".gif, .jpg");
  // Two entries of four characters and the two-character separator make 10, plus the terminator
  // 11.
  EXPECT_EQ(size, 11u);

  char small[5] = "keep";
  size = sizeof(small);
  // A buffer that is too small gives -11 and is left untouched, while `size` receives the number
  // of bytes needed, so a caller can allocate that much and call again.
  EXPECT_EQ(qx_uf_getSimpleMatchList(list_, small, &size), -11);
  EXPECT_EQ(size, 11u);
  EXPECT_STREQ(small, "keep");

  char exact[11];
  size = sizeof(exact);
  EXPECT_EQ(qx_uf_getSimpleMatchList(list_, exact, &size), 1);
  EXPECT_STREQ(exact, ".gif, .jpg");
  // Ten bytes would hold the text but not its terminator, so this is refused too.
  size = 10;
  EXPECT_EQ(qx_uf_getSimpleMatchList(list_, exact, &size), -11);
}

TEST_P(MatchList, EmptyTextLeavesTheListEmpty) {
  build("exe");
  LogCapture log;
  // Null text is no error here, even with a length of 5: the call succeeds, warns and removes the
  // earlier "exe". A null list name is accepted too.
  ASSERT_EQ(qx_uf_buildSimpleMatchList(list_, nullptr, 5, nullptr), 1);
  EXPECT_TRUE(log.has("cpszData is NULL or ui32DataLen is 0: list will be empty.", QXUF_LOG_WARN));
  EXPECT_FALSE(contains("exe"));
  char out[4] = "xyz";
  uint32_t size = sizeof(out);
  EXPECT_EQ(qx_uf_getSimpleMatchList(list_, out, &size), 1);
  EXPECT_STREQ(out, "");
  EXPECT_EQ(size, 1u);
  // Pieces made only of spaces and dots are empty after stripping, so nothing is added.
  build(" , . ,");
  EXPECT_EQ(exported(), "");
}

TEST_P(MatchList, BuildLogsTextAndEachPiece) {
  LogCapture log;
  build("doc, .xls");
  EXPECT_TRUE(log.has("Try to build TEST list(9): 'doc, .xls'", QXUF_LOG_DEBUG));
  // Pieces are logged with their stripped length: " .xls" counts as 3.
  EXPECT_TRUE(log.has("Add (3) 'doc' into TEST list successfully", QXUF_LOG_DEBUG));
  EXPECT_TRUE(log.has("Add (3) 'xls' into TEST list successfully", QXUF_LOG_DEBUG));
}

TEST_P(MatchList, EntriesSharingABucketAreToldApartByLengthAndBytes) {
  // 'a'+'b' and 'b'+'a' and 'A'+'B' all land in one bucket.
  for (const char* entry : {"aXXb", "ab", "ba", "acb", "aaaaaaaaaaaaaaaaaaab"}) {
    // Append stores the bytes as one entry, without the splitting and stripping of a build.
    ASSERT_EQ(qx_uf_appendMatchList(list_, bytes(entry), static_cast<uint32_t>(std::strlen(entry))), 1);
  }
  for (const char* member : {"AB", "BA", "ACB", "axxB", "AAAAAAAAAAAAAAAAAAAB"}) {
    EXPECT_TRUE(contains(member)) << member;
  }
  // "aab" has the length and the end letters of the entry "acb" and differs only in the middle, so
  // it misses only if all bytes are compared.
  for (const char* other : {"aab", "abb", "axb", "aaaaaaaaaaaaaaaaaab", "a", "b"}) {
    EXPECT_FALSE(contains(other)) << other;
  }
  // Within the bucket entries run by ascending length; later equal lengths first.
  EXPECT_EQ(exported(), ".ba, .ab, .acb, .aXXb, .aaaaaaaaaaaaaaaaaaab");
}

// 0xC9 and 0xE9 differ only in bit 0x20, just like 'A' and 'a'. Folding by that bit alone would
// wrongly match them; only ASCII letters may be folded.
TEST_P(MatchList, BytesOutsideAsciiAreComparedExactly) {
  const uint8_t upper[] = {0xC9, 'x'};
  const uint8_t lower[] = {0xE9, 'x'};
  ASSERT_EQ(qx_uf_appendMatchList(list_, upper, 2), 1);
  uint8_t found = 0;
  ASSERT_EQ(qx_uf_inMatchList(list_, upper, 2, &found), 1);
  EXPECT_EQ(found, 1);
  ASSERT_EQ(qx_uf_inMatchList(list_, lower, 2, &found), 1);
  EXPECT_EQ(found, 0);
}

TEST_P(MatchList, CleanedNodesAreReusedAndRebuildsGiveTheSameList) {
  build("a,bb,ccc,dddddddddd");
  ASSERT_EQ(qx_uf_cleanMatchList(list_), 1);
  // Cleaning keeps the nodes on the list's free chain for later entries.
  EXPECT_NE(list_->freeNodes, nullptr);
  EXPECT_FALSE(contains("bb"));
  // Four entries again: all four recycled nodes are taken, none is left over.
  build("wwwwwwwwwwwwwwwwwwwwwwww,x,yy,zzz");
  EXPECT_EQ(list_->freeNodes, nullptr);
  // The long run of W is longer than any entry of the first build, so a recycled node must cope
  // with text longer than it held before.
  for (const char* member : {"WWWWWWWWWWWWWWWWWWWWWWWW", "X", "YY", "ZZZ"}) EXPECT_TRUE(contains(member));
  EXPECT_FALSE(contains("a"));
}

TEST_P(MatchList, RefusesBadArguments) {
  LogCapture log;
  uint8_t found = 0;
  uint32_t size = 4;
  char out[4];
  EXPECT_EQ(qx_uf_initMatchList(nullptr, GetParam()), -1);
  EXPECT_EQ(qx_uf_uninitMatchList(nullptr), -1);
  // A valid address holding a null list counts as already released and succeeds, unlike a null
  // address.
  QX_UF_MATCH_LIST* none = nullptr;
  EXPECT_EQ(qx_uf_uninitMatchList(&none), 1);
  EXPECT_EQ(qx_uf_appendMatchList(nullptr, bytes("a"), 1), -1);
  EXPECT_EQ(qx_uf_appendMatchList(list_, nullptr, 1), -1);
  EXPECT_EQ(qx_uf_appendMatchList(list_, bytes("a"), 0), -1);
  EXPECT_EQ(qx_uf_cleanMatchList(nullptr), -1);
  EXPECT_EQ(qx_uf_inMatchList(nullptr, bytes("a"), 1, &found), -1);
  EXPECT_EQ(qx_uf_inMatchList(list_, bytes("a"), 1, nullptr), -1);
  EXPECT_EQ(qx_uf_inMatchList(list_, nullptr, 1, &found), -1);
  EXPECT_EQ(qx_uf_inMatchList(list_, bytes("a"), 0, &found), -1);
  EXPECT_EQ(qx_uf_buildSimpleMatchList(nullptr, "a", 1, "X"), -1);
  EXPECT_EQ(qx_uf_getSimpleMatchList(nullptr, out, &size), -1);
  EXPECT_EQ(qx_uf_getSimpleMatchList(list_, nullptr, &size), -1);
  EXPECT_EQ(qx_uf_getSimpleMatchList(list_, out, nullptr), -1);
  // A capacity of zero is a bad argument and gives -1, not the -11 of a buffer that is merely too
  // small.
  size = 0;
  EXPECT_EQ(qx_uf_getSimpleMatchList(list_, out, &size), -1);
  // The capture spans all calls above, so these checks show that each message appeared at least
  // once, not which call logged it.
  EXPECT_TRUE(log.has("hList is NULL, please check.", QXUF_LOG_FATAL));
  EXPECT_TRUE(log.has("phList is NULL, please check.", QXUF_LOG_FATAL));
  EXPECT_TRUE(log.has("pbFound is NULL, please check.", QXUF_LOG_FATAL));
  EXPECT_TRUE(log.has("cpszData is NULL or ui32DataLen is 0, please check.", QXUF_LOG_FATAL));
  EXPECT_TRUE(log.has("Outpupt buffer is invalid, please check.", QXUF_LOG_FATAL));
}

INSTANTIATE_TEST_SUITE_P(WithAndWithoutLock, MatchList, ::testing::Bool());

}  // namespace
