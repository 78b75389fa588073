// The rating answer's text read into a rating record, its cascade level and
// TTL, and the commands handed to a recording command table: one table of
// answers for the Result block's tags and their limits, one for the lexical
// and placement rules, one for the commands.
#include "qxufeng/service/qxuf_rs_result.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "qxufeng/qxuf_rating_result.h"
#include "support/log_capture.h"

namespace {

// Runs answer texts through the rating reader and checks the outcome as data. read() hands a text
// to qx_uf_readRatingAnswer with a freshly reset record and a table whose callbacks write each
// command down as one line of text, so the order and arguments of commands compare as plain
// strings. expectFields then builds a second reset record, applies the case's edit and compares
// the two, so a field the edit leaves alone has to keep its reset value. A new case therefore
// needs only a text, an edit or a list of events, and where it should fail, a message.
struct Recorder {
  std::vector<std::string> events;
  // The value heartBeat returns to the reader; false makes the read fail at that tag.
  bool heartBeatApplies = true;

  // The opaque pointer is the Recorder itself, put first in the table by table().
  static Recorder* of(void* opaque) { return static_cast<Recorder*>(opaque); }
  static bool heartBeat(void* opaque, int64_t period) {
    // Recorded before the return, so a heart beat that is not applied still shows in the events.
    of(opaque)->events.push_back("T " + std::to_string(period));
    return of(opaque)->heartBeatApplies;
  }
  static void purgeUrl(void* opaque, const char* message, uint32_t length) {
    // The message comes as pointer and length, so exactly that many bytes are copied and no
    // terminator is relied on.
    of(opaque)->events.push_back("U " + std::string(message, length));
  }
  static void exclusionList(void* opaque, uint32_t version, const char* list, uint32_t length) {
    of(opaque)->events.push_back("E " + std::to_string(version) + " " + std::string(list, length));
  }
  static void purgeAll(void* opaque) { of(opaque)->events.push_back("purge all"); }
  static void listVersion(void* opaque, uint32_t version) {
    of(opaque)->events.push_back("S " + std::to_string(version));
  }
  // The initializers are positional, so they must follow the member order of QX_UF_RS_COMMANDS.
  // The table keeps this Recorder's address, so the Recorder has to outlive the read that uses the
  // table.
  QX_UF_RS_COMMANDS table() { return {this, heartBeat, purgeUrl, exclusionList, purgeAll, listVersion}; }
};

struct Read {
  bool ok = false;
  QX_UF_RATING_DATA_EX rating{};
  QX_UF_CASCADE_TTL cascade{};
  std::vector<std::string> events;
  bool realIpAtItsText = false;  // the record's pointer, before the record is copied
};

// Reads `text` from a buffer of exactly its size into a reset record.
Read read(const std::string& text, bool withCommands = true, bool heartBeatApplies = true) {
  Read out;
  _resetRatingData(&out.rating);
  // The same start values as in expectFields; if the two differ, every case that leaves the
  // cascade alone fails.
  out.cascade = {QX_UF_CASCADE_NONE, 300};
  Recorder recorder;
  recorder.heartBeatApplies = heartBeatApplies;
  const QX_UF_RS_COMMANDS commands = recorder.table();
  // A buffer without a terminator: a reader that runs past the given length leaves the allocation,
  // where a memory checker can report it.
  std::vector<char> buffer(text.begin(), text.end());
  // data() of an empty vector may be null, and the reader refuses a null text, so an empty answer
  // is passed as "" with length 0.
  out.ok = qx_uf_readRatingAnswer(buffer.empty() ? "" : buffer.data(), uint32_t(text.size()), &out.rating,
                                  &out.cascade, withCommands ? &commands : nullptr);
  out.events = recorder.events;
  // pszRealIP has to point into its own record. A copy of the record would keep the old address,
  // so the comparison is made here, before the result is returned.
  out.realIpAtItsText = out.rating.pszRealIP == out.rating.szRealIP;
  return out;
}

using Edit = std::function<void(QX_UF_RATING_DATA_EX&, QX_UF_CASCADE_TTL&)>;

// Compares every field of the read with a reset record that `edit` changed.
void expectFields(const Read& got, const Edit& edit) {
  QX_UF_RATING_DATA_EX want;
  _resetRatingData(&want);
  // Must match the start values set in read().
  QX_UF_CASCADE_TTL cascade = {QX_UF_CASCADE_NONE, 300};
  edit(want, cascade);
  EXPECT_EQ(got.rating.u32ResultCode, want.u32ResultCode);
  EXPECT_EQ(got.rating.u32CategoryCount, want.u32CategoryCount);
  // Compares the whole array, so a category left in a slot past the count is also found. The
  // values printed are there to explain a mismatch.
  EXPECT_EQ(std::memcmp(got.rating.au8Category, want.au8Category, sizeof want.au8Category), 0)
      << int(got.rating.au8Category[0]) << "," << int(got.rating.au8Category[1]) << ","
      << int(got.rating.au8Category[2]) << "," << int(got.rating.au8Category[3]);
  EXPECT_EQ(got.rating.u32CredibilityLevel, want.u32CredibilityLevel);
  EXPECT_EQ(got.rating.u32RegisterTime, want.u32RegisterTime);
  EXPECT_EQ(got.rating.u32MessageID, want.u32MessageID);
  EXPECT_STREQ(got.rating.szRealIP, want.szRealIP);
  EXPECT_EQ(got.rating.u8Score, want.u8Score);
  // All factors are compared, so those a case does not name must still hold their reset value.
  EXPECT_EQ(std::memcmp(got.rating.ai8Factor, want.ai8Factor, sizeof want.ai8Factor), 0);
  EXPECT_EQ(got.cascade.i8CascadeLevel, cascade.i8CascadeLevel);
  EXPECT_EQ(got.cascade.u32TTL, cascade.u32TTL);
}

// Sets the count and only the first slots; the others keep their reset value. The list is not
// checked against the array's size, so the caller must keep it within au8Category.
void categories(QX_UF_RATING_DATA_EX& r, std::vector<uint8_t> list) {
  r.u32CategoryCount = uint32_t(list.size());
  for (size_t i = 0; i < list.size(); ++i) r.au8Category[i] = list[i];
}

// Adds 17 characters, 8 for the start tag and 9 for the end tag; the length arithmetic in
// MalformedAnswersKeepWhatWasRead counts on that.
std::string result(const std::string& inner) { return "<Result>" + inner + "</Result>"; }

struct FieldCase {
  const char* name;
  std::string text;
  // The difference from a reset record, not a full record.
  Edit edit;
};

// Code is read as hexadecimal and its bits are mapped to other bits of u32ResultCode, several to
// the same one: 10000 and 2000 both give 0x8. A character that is no digit counts as 0 but keeps
// its place, so zz2g0 reads as 0x200 and gives 0x80000. Of 1000000200 only the low 32 bits stay,
// again 0x200. PCode and Code add bits to one result, so a later PCode of 0 clears nothing.
TEST(RsResult, ResultTagsAndTheirLimits) {
  // Categories are pairs of hex digits: 1A27 gives 26 and 39, and the odd last digit of 1A2 is
  // dropped. Only 1 to 98 are taken, and DomC and DirC fill the same four slots in text order, so
  // 05 is lost from 0102 and 030405. Limits differ by tag: a credibility outside the range becomes
  // 0, a score of 101 becomes 255, and a cascade level is held between -1 and 127.
  const FieldCase cases[] = {
      {"categories", result("<Code>0</Code><DomC>1A27</DomC>"), [](auto& r, auto&) { categories(r, {26, 39}); }},
      {"0 and 99 refused", result("<DomC>0063</DomC>"), [](auto&, auto&) {}},
      {"1 and 98 taken", result("<DomC>0162</DomC>"), [](auto& r, auto&) { categories(r, {1, 98}); }},
      {"five keep four", result("<DomC>0102</DomC><DirC>030405</DirC>"),
       [](auto& r, auto&) { categories(r, {1, 2, 3, 4}); }},
      {"last single digit", result("<DirC>1A2</DirC>"), [](auto& r, auto&) { categories(r, {26}); }},
      {"code 40000000", result("<Code>40000000</Code>"), [](auto& r, auto&) { r.u32ResultCode = 0x1000; }},
      {"code 10000", result("<Code>10000</Code>"), [](auto& r, auto&) { r.u32ResultCode = 0x8; }},
      {"code 2000", result("<Code>2000</Code>"), [](auto& r, auto&) { r.u32ResultCode = 0x8; }},
      {"code 80000", result("<Code>80000</Code>"), [](auto& r, auto&) { r.u32ResultCode = 0x4; }},
      {"code 8000", result("<Code>8000</Code>"), [](auto& r, auto&) { r.u32ResultCode = 0x4; }},
      {"code 4000", result("<Code>4000</Code>"), [](auto& r, auto&) { r.u32ResultCode = 0x4; }},
      {"code 4000000", result("<Code>4000000</Code>"), [](auto& r, auto&) { r.u32ResultCode = 0x100; }},
      {"code 8000000", result("<Code>8000000</Code>"), [](auto& r, auto&) { r.u32ResultCode = 0x200; }},
      {"code 80000000", result("<Code>80000000</Code>"), [](auto& r, auto&) { r.u32ResultCode = 0x20000; }},
      {"code 20000", result("<Code>20000</Code>"), [](auto& r, auto&) { r.u32ResultCode = 0x40; }},
      {"code 200", result("<Code>200</Code>"), [](auto& r, auto&) { r.u32ResultCode = 0x80000; }},
      {"code all", result("<Code>ffffffff</Code>"),
       [](auto& r, auto&) { r.u32ResultCode = 0x1000 | 0x8 | 0x4 | 0x100 | 0x200 | 0x20000 | 0x40 | 0x80000; }},
      {"code non-digits count 0", result("<Code>zz2g0</Code>"), [](auto& r, auto&) { r.u32ResultCode = 0x80000; }},
      {"code keeps 32 bits", result("<Code>1000000200</Code>"), [](auto& r, auto&) { r.u32ResultCode = 0x80000; }},
      {"code and pcode OR", result("<PCode>7</PCode><Code>200</Code><PCode>0</PCode>"),
       [](auto& r, auto&) { r.u32ResultCode = 0x80000 | 0x10000; }},
      {"CL 3", result("<CL>3</CL>"), [](auto& r, auto&) { r.u32CredibilityLevel = 3; }},
      {"CL 4", result("<CL>4</CL>"), [](auto& r, auto&) { r.u32CredibilityLevel = 0; }},
      {"CL -1", result("<CL>-1</CL>"), [](auto& r, auto&) { r.u32CredibilityLevel = 0; }},
      {"score 100", result("<Score>100</Score>"), [](auto& r, auto&) { r.u8Score = 100; }},
      {"score 101", result("<Score>101</Score>"), [](auto& r, auto&) { r.u8Score = 255; }},
      {"score 0", result("<Score> 0</Score>"), [](auto& r, auto&) { r.u8Score = 0; }},
      {"DirL -1", result("<DirL>-1</DirL>"), [](auto&, auto& c) { c.i8CascadeLevel = -1; }},
      {"DirL 3", result("<DirL>3</DirL>"), [](auto&, auto& c) { c.i8CascadeLevel = 3; }},
      {"DirL 127", result("<DirL>127</DirL>"), [](auto&, auto& c) { c.i8CascadeLevel = 127; }},
      {"DirL 128 held", result("<DirL>128</DirL>"), [](auto&, auto& c) { c.i8CascadeLevel = 127; }},
      {"DirL 256 held", result("<DirL>256</DirL>"), [](auto&, auto& c) { c.i8CascadeLevel = 127; }},
      {"DirL -2 held", result("<DirL>-2</DirL>"), [](auto&, auto& c) { c.i8CascadeLevel = -1; }},
      {"DirL text", result("<DirL>x</DirL>"), [](auto&, auto& c) { c.i8CascadeLevel = 0; }},
      {"TTL", result("<TTL>86400</TTL>"), [](auto&, auto& c) { c.u32TTL = 86400; }},
      {"TTL negative", result("<TTL>-5</TTL>"), [](auto&, auto& c) { c.u32TTL = 0; }},
      {"TTL huge", result("<TTL>99999999999</TTL>"), [](auto&, auto& c) { c.u32TTL = 2147483647; }},
      {"MID and RegTime", result("<MID>12345</MID><RegTime>1700000000abc</RegTime>"),
       [](auto& r, auto&) {
         // A number ends at the first character that is no digit, so 1700000000abc gives
         // 1700000000.
         r.u32MessageID = 12345;
         r.u32RegisterTime = 1700000000;
       }},
      {"RIP", result("<RIP>203.0.113.5</RIP>"), [](auto& r, auto&) { std::strcpy(r.szRealIP, "203.0.113.5"); }},
      {"RIP cut at 39", result("<RIP>" + std::string(45, '7') + "</RIP>"),
       [](auto& r, auto&) { std::strcpy(r.szRealIP, std::string(39, '7').c_str()); }},
      {"factors", result("<Factor>1:-2:3::+4</Factor>"),
       [](auto& r, auto&) {
         // The empty piece between the two colons is a factor of 0 and takes its slot, so +4 lands
         // in the fifth place and not the fourth.
         const int8_t f[] = {1, -2, 3, 0, 4};
         std::memcpy(r.ai8Factor, f, sizeof f);
       }},
      {"factors are signed bytes, 32 kept", [] {
         // Builds 33 values, 200 followed by 1 to 32, one more than is kept; the last one, 32, has
         // to be dropped.
         std::string list = "200";
         for (int i = 1; i < 33; ++i) list += ":" + std::to_string(i);
         return result("<Factor>" + list + "</Factor>");
       }(),
       [](auto& r, auto&) {
         // 200 does not fit a signed byte and wraps to 200 - 256 = -56.
         r.ai8Factor[0] = -56;
         // The leading 200 takes slot 0, so value i stands in slot i, up to 31.
         for (int i = 1; i < 32; ++i) r.ai8Factor[i] = int8_t(i);
       }},
      {"names without case", "<rEsUlT><code>40000000</CODE><cl>2</cL></result>",
       [](auto& r, auto&) {
         r.u32ResultCode = 0x1000;
         r.u32CredibilityLevel = 2;
       }},
      {"names below C and above t skipped", result("<A><Bx>1</Bx><v><CL>2</CL></v><u>3</u>"),
       [](auto& r, auto&) { r.u32CredibilityLevel = 2; }},
      {"unknown names skipped", result("<Cx><CLx>9</CLx><MIDs><MID>7</MID></Cx>"),
       [](auto& r, auto&) { r.u32MessageID = 7; }},
      {"a '<' inside a value", result("<MID>12<x3</MID><CL>1<</CL>"),
       [](auto& r, auto&) {
         // The '<' ends the number but not the value: 12<x3 reads as 12, and the tag is still
         // closed by </MID>. In 1<</CL> the end tag is found after the extra '<'.
         r.u32MessageID = 12;
         r.u32CredibilityLevel = 1;
       }},
      {"two blocks", result("<CL>1</CL>") + result("<MID>2</MID>"),
       [](auto& r, auto&) {
         // The second block adds to the record of the first and does not reset it.
         r.u32CredibilityLevel = 1;
         r.u32MessageID = 2;
       }},
      {"an end tag of a tag not open", result("</MID><CL>2</CL>"), [](auto& r, auto&) { r.u32CredibilityLevel = 2; }},
      {"a text ending inside a tag", "<Result><MID>5</MI", [](auto&, auto&) {}},
      {"a lone '<' at the end", result("<CL>2</CL>") + "<", [](auto& r, auto&) { r.u32CredibilityLevel = 2; }},
  };
  for (const FieldCase& c : cases) {
    SCOPED_TRACE(c.name);
    const Read got = read(c.text);
    // Odd but tolerated texts succeed too. For <Result><MID>5</MI the read returns true, yet the 5
    // is not stored, because a value counts only once its end tag is complete.
    EXPECT_TRUE(got.ok);
    expectFields(got, c.edit);
    EXPECT_TRUE(got.realIpAtItsText);
  }
}

// What a failure keeps, with the message that says why.
TEST(RsResult, MalformedAnswersKeepWhatWasRead) {
  // The read stops at the first fault and keeps the tags closed before it. With
  // <CL>2</CL><Code>1<MID> the credibility 2 stays, the unfinished Code is not applied and the
  // later Score 9 is never reached. An answer that is too long is refused before its first tag, so
  // there even the CL is not kept. S must be two plain decimal numbers with one comma between them
  // and no blanks.
  const struct Case {
    const char* name;
    std::string text;
    // A part of the log line. The mask in it shows the open tags as bits: Result alone is 0x1,
    // Result with Code 0x3, and S alone 0x2000.
    const char* message;
    Edit edit;
  } cases[] = {
      {"start tag inside Code", result("<CL>2</CL><Code>1<MID>5</MID></Code><Score>9</Score>"),
       "Find start tag without end tag before other start tag. Mask(0x00000003)",
       [](auto& r, auto&) { r.u32CredibilityLevel = 2; }},
      {"start tag inside S", "<S>1<T>5</T></S>",
       "Find start tag without end tag before other start tag. Mask(0x00002000)", [](auto&, auto&) {}},
      {"MID outside Result", result("<CL>2</CL>") + "<MID>5</MID>",
       "Tag <MID> should be between <Result> and </Result>", [](auto& r, auto&) { r.u32CredibilityLevel = 2; }},
      {"end tag outside Result", "</Code>", "Tag </Code> should be between <Result> and </Result>",
       [](auto&, auto&) {}},
      {"double Result", "<Result><CL>1</CL><Result><MID>2</MID></Result>",
       "Invalid result: double <Result> tag. Mask(0x00000001)", [](auto& r, auto&) { r.u32CredibilityLevel = 1; }},
      {"S 12", result("<TTL>60</TTL>") + "<S>12</S>" + result("<MID>3</MID>"), "Invalid version tag",
       [](auto&, auto& c) { c.u32TTL = 60; }},
      {"S ,12", "<S>,12</S>", "Invalid version tag", [](auto&, auto&) {}},
      {"S 12,", "<S>12,</S>", "Invalid version tag", [](auto&, auto&) {}},
      {"S 1,2,3", "<S>1,2,3</S>", "Invalid version tag", [](auto&, auto&) {}},
      {"S 1,a", "<S>1,a</S>", "Invalid version tag", [](auto&, auto&) {}},
      {"S empty", "<S></S>", "Invalid version tag", [](auto&, auto&) {}},
      {"S spaced", "<S> 1,2</S>", "Invalid version tag", [](auto&, auto&) {}},
      {"over long", result("<CL>2</CL>") + std::string(QX_UF_RS_RESULT_MAX, ' '), "is longer than",
       [](auto&, auto&) {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A new capture for each case, so a message logged by an earlier case cannot satisfy this one.
    LogCapture log;
    const Read got = read(c.text);
    EXPECT_FALSE(got.ok);
    EXPECT_TRUE(log.contains(c.message));
    expectFields(got, c.edit);
    EXPECT_TRUE(got.events.empty()) << "no command after a failure";
  }
  // 27 is the length of the block: 8 + 10 + 9 characters. The text is thus exactly at the limit,
  // which is still accepted; the case above is 27 characters over it.
  const std::string longest = result("<CL>2</CL>") + std::string(QX_UF_RS_RESULT_MAX - 27, ' ');
  ASSERT_EQ(longest.size(), QX_UF_RS_RESULT_MAX);
  EXPECT_TRUE(read(longest).ok);
}

TEST(RsResult, CommandsInTheirOrder) {
  // The text is read twice. The first read delivers the heart beats and takes the versions from S;
  // the second delivers U and E in text order, which is why T 5 comes before a U that stands ahead
  // of it. The purge of everything waits until the end, just before the S event, so it follows U
  // 1,6 although the empty U stood earlier. With versions 3,0 the empty U causes that purge, with
  // 3,4 it does not.
  const struct Case {
    const char* name;
    std::string text;
    // A heart beat from 1 to 31536000 is delivered; 0, -5 and 31536001 are passed over without
    // failing the read.
    std::vector<std::string> events;
  } cases[] = {
      {"heart beat", "<T>600</T>", {"T 600"}},
      {"heart beat limits", "<T>0</T><T>31536001</T><T>1</T><T>31536000</T><T>-5</T>", {"T 1", "T 31536000"}},
      {"versions alone", "<S>1,2</S>", {"S 1"}},
      {"purges and list", "<U>0,5,aGVsbG8=</U><S>3,0</S><U></U><u>no</u><E>exe, dll</E><U>1,6,eA==</U>",
       {"U 0,5,aGVsbG8=", "E 3 exe, dll", "U 1,6,eA==", "purge all", "S 3"}},
      {"empty U with another purge version", "<S>3,4</S><U></U>", {"S 3"}},
      {"list version 0: no E", "<S>0,0</S><E>exe</E>", {"S 0"}},
      {"no S: no command of the second read", "<U>0,5,eA==</U><E>exe</E><U></U>", {}},
      {"heart beat in the first read, the others after it", "<U>0,1,eA==</U><T>5</T><S>2,1</S><E>a</E>",
       {"T 5", "U 0,1,eA==", "E 2 a", "S 2"}},
      {"inside a Result block", result("<S>4,1</S><CL>1</CL>") + "<E>x</E>", {"E 4 x", "S 4"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Read got = read(c.text);
    EXPECT_TRUE(got.ok);
    // Whole lists are compared, so a missing, extra or misplaced command fails the case.
    EXPECT_EQ(got.events, c.events);
  }
}

TEST(RsResult, HeartBeatNotAppliedEndsTheRead) {
  // The heart beat is refused after the first block, so CL 1 is kept while the S and the second
  // block's MID leave no trace.
  const Read got = read(result("<CL>1</CL>") + "<T>60</T><S>1,0</S>" + result("<MID>2</MID>"), true, false);
  EXPECT_FALSE(got.ok);
  EXPECT_EQ(got.events, std::vector<std::string>{"T 60"});
  expectFields(got, [](auto& r, auto&) { r.u32CredibilityLevel = 1; });
}

TEST(RsResult, WithoutCommandsOnlyTheRatingIsRead) {
  // With no table the T, S and empty U are passed over, and the rating is still read.
  const Read got = read(result("<MID>2</MID>") + "<T>60</T><S>1,0</S><U></U>", false);
  EXPECT_TRUE(got.ok);
  EXPECT_TRUE(got.events.empty());
  expectFields(got, [](auto& r, auto&) { r.u32MessageID = 2; });
  EXPECT_FALSE(read("<S>1</S>", false).ok) << "the versions are still checked";
}

TEST(RsResult, DecimalsReadLikeAtoi) {
  // Leading blanks and one sign are accepted, then digits up to the first other character. With no
  // digit directly after the sign the result is 0, as in "- 1". Where atoi has no defined result
  // the value is held at the int32_t limit, so 2147483648 gives INT32_MAX.
  const struct {
    const char* text;
    int32_t value;
    bool inRange;  // glibc's atoi is an oracle only without overflow
  } cases[] = {
      {"42", 42, true},          {"  \t42x", 42, true},           {"+7", 7, true},
      {"-13", -13, true},        {"x1", 0, true},                  {"", 0, true},
      {"- 1", 0, true},          {"0009", 9, true},                {"2147483647", INT32_MAX, true},
      {"-2147483648", INT32_MIN, true}, {"2147483648", INT32_MAX, false}, {"-99999999999", INT32_MIN, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(qx_uf_rsDecimal(c.text, uint32_t(std::strlen(c.text))), c.value) << c.text;
    if (c.inRange) {
      // Checks the table's own expectation against the C library, not the function under test.
      EXPECT_EQ(c.value, std::atoi(c.text)) << c.text;
    }
  }
  EXPECT_EQ(qx_uf_rsDecimal("123", 2), 12) << "the length bounds the digits";
}

TEST(RsResult, NullArguments) {
  // The text, the rating and the cascade are required, and a null text is refused even with length
  // 0. The command table may be null.
  QX_UF_RATING_DATA_EX rating;
  _resetRatingData(&rating);
  QX_UF_CASCADE_TTL cascade{};
  EXPECT_FALSE(qx_uf_readRatingAnswer(nullptr, 0, &rating, &cascade, nullptr));
  EXPECT_FALSE(qx_uf_readRatingAnswer("", 0, nullptr, &cascade, nullptr));
  EXPECT_FALSE(qx_uf_readRatingAnswer("", 0, &rating, nullptr, nullptr));
  // An empty answer that is not null is a success that reads nothing.
  EXPECT_TRUE(qx_uf_readRatingAnswer("", 0, &rating, &cascade, nullptr));
}

}  // namespace
