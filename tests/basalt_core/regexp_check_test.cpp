// The check of compiled code from a dump (regexp_check.h). Every one-byte
// change of real compiled code (PCRE's own, through the independent Python
// writer) is either refused by the load or loads and matches without a
// sanitizer fault (the sanitizer build runs it), every expression PCRE
// compiles passes the check over a corpus that reaches every opcode, and
// each kind of crafted code is refused with its log line.
#include <gtest/gtest.h>

#include <cstring>
#include <set>
#include <string>
#include <vector>

#include "basalt_core/regexp/regexp_check.h"
#include "basalt_core/regexp/regexp_pcre.h"
#include "ratedb_fixture.h"
#include "support/guarded_bytes.h"

namespace {

using datastore_test::dumpBytes;
using datastore_test::le32At;
using datastore_test::loadBytes;
using qxuf_test::LogCapture;
using ratedb_test::RegExpHolder;

constexpr char kRefused[] = "refused pre-compiled data of expression No(0): ";

// Where a one-expression dump keeps its parts: the list's count and
// capacity, the two sizes, PCRE's header (its name-table fields at 36 and
// 38), then the names and the opcodes.
constexpr size_t kCodeAt = 16;
constexpr size_t kNameEntrySize = 36;
constexpr size_t kNameCount = 38;

uint32_t compiledSize(const std::string& dump) { return le32At(dump, 8); }
size_t studyAt(const std::string& dump) { return kCodeAt + compiledSize(dump); }

// Offset in the dump of the first opcode.
size_t opcodesAt(const std::string& dump) {
  const auto u16 = [&](size_t at) { return size_t(uint8_t(dump[at])) | size_t(uint8_t(dump[at + 1])) << 8; };
  return kCodeAt + vkt_pcreFacts()->headerSize + u16(kCodeAt + kNameEntrySize) * u16(kCodeAt + kNameCount);
}

// One-expression dumps of `patterns` (Python bytes literals), compiled by
// PCRE through the independent writer.
std::vector<std::string> writerDumps(const std::vector<std::string>& patterns) {
  std::string script = "p = w.Pcre()\nfor text in [";
  for (const std::string& pattern : patterns) script += "rb'" + pattern + "', ";
  script +=
      "]:\n"
      "    items = w.RegExpList(1)\n"
      "    items.add(*p.compile(text))\n"
      "    print(items.dump().hex())\n";
  std::vector<std::string> dumps;
  for (const std::string& line : datastore_test::runWriter(script)) dumps.push_back(datastore_test::fromHexLine(line));
  EXPECT_EQ(dumps.size(), patterns.size());
  return dumps;
}

// Subjects that the expressions below match in part: ASCII words, case
// variants with more than two forms, multi-byte letters and line ends.
const std::vector<std::string>& subjects() {
  static const std::vector<std::string> all = {
      "a",
      "abc",
      "xABCx",
      "u=abc&k=v",
      "ababcdcd x",
      "aaaaab",
      "k\xE2\x84\xAAs\xC5\xBF",
      "\xCE\xA3\xCF\x83\xCF\x82 \xE4\xB8\xAD\xE6\x96\x87",
      "word wordy",
      "\r\n\t \x0B\x0C",
      "dd ef cd",
      "aaxbb123",
      "\xC3\xA9\xC3\xA9\xC3\x9F",
      "zzz-[]-\xC4\x80\xC4\x81\xC9\x90 12:34 AbCdEfGhIjKlMnOpQrStUvWxYz0123456789",
  };
  return all;
}

// Runs `info` over every subject: each result is a documented
// code, and each captured offset is unset (-1) or lies inside the subject
// (an accept inside a group entered by a recursion closes it with an unset
// start, as PCRE's own code may).
void matchAll(const VKT_RegExpInfo* info, const std::string& trace) {
  for (const std::string& subject : subjects()) {
    std::vector<int32_t> vector(30, 0x7A7A7A7A);
    VKT_RegExpMatch match = {vector.data(), 9, 0};
    const int32_t result = VKT_RegExp_matchByInfo(info, subject.data(), int32_t(subject.size()), &match);
    ASSERT_TRUE(result == 0 || result == VKT_REGEXP_NO_MATCH || result == -1) << trace << ": " << result;
    if (result != 0) continue;
    ASSERT_GE(match.matchedCount, 1) << trace;
    ASSERT_LE(match.matchedCount, 10) << trace;
    const int32_t length = int32_t(subject.size());
    for (int i = 0; i < match.matchedCount; ++i) {
      const int32_t begin = vector[size_t(2 * i)];
      const int32_t end = vector[size_t(2 * i + 1)];
      ASSERT_TRUE(begin >= -1 && begin <= length && end >= -1 && end <= length)
          << trace << " pair " << i << ": " << begin << "," << end;
    }
  }
}

// Expressions of most opcode families; their changed codes make the
// variants of the byte-by-byte test.
const std::vector<std::string>& realPatterns() {
  static const std::vector<std::string> all = {
      R"(u=([a-z]+))",
      R"((?<n>ab|cd)\k<n>x)",
      R"(^(a|b)*?c$)",
      R"([\x{100}-\x{2ff}\p{Greek}]+x[^\x{101}])",
      R"(k\x{212a}s+)",
      R"(\p{L}+\P{N}?\p{Han}{2})",
      R"((?>a+)b(?>(c))?)",
      R"((?=a)(?!b)(?<=c|dd)(?<!e)f)",
      R"((a)(?1)(?R)?)",
      R"((a)?(?(1)b|c)(?(?=x)y|z))",
      R"(a{2,5}?b{3}c{2,}+\d{1,3})",
      R"((*MARK:m)a(*PRUNE:p)b|(*SKIP)c(*THEN:t)d|e(*COMMIT)(*FAIL))",
      R"((?C5)\d\s\w\D\S\W.)",
      R"(\h\v\R\X\C\H\V)",
      R"((a(*ACCEPT))b)",
      R"((?-i)A*B+?[^c]{2}\1?(x))",
      R"((?|(a)|(b))\1)",
      R"((?(DEFINE)(?<d>x))(?&d))",
      R"((?:ab)++(?:c|d)*+(e)*+)",
      R"((?s).*(?m)^$)",
      R"(\bword\B\A\z\Z\G\K)",
      R"(\x{e9}+\x{df}*\x{3a3})",
      R"((?J)(?<n>a)|(?<n>b)\k<n>)",
      R"([[:alpha:]][^[:digit:]]{2,4})",
      R"((?:(a)|b){0,3}(c){0}(?(R)d|e))",
      R"([a-f]{2,4}?[\x{100}z]*+(a)\1{2,3})",
  };
  return all;
}

// Every code byte of every real expression changed in turn, by a flip of all
// its bits and by an increment: each variant is either refused with the
// log line of a refusal and a cleared list, or loads, dumps back to its own
// bytes and runs over every subject, also from copies of its code between
// inaccessible pages. A variant that reads outside the code faults; the
// sanitizer build also sees faults in the library's own code.
TEST(RegExpCheck, EveryChangedCodeByteIsRefusedOrRunsSafely) {
  const std::vector<std::string> dumps = writerDumps(realPatterns());
  ASSERT_EQ(dumps.size(), realPatterns().size());
  size_t loaded = 0;
  size_t refused = 0;
  for (size_t d = 0; d < dumps.size(); ++d) {
    const std::string& base = dumps[d];
    {
      RegExpHolder holder;
      ASSERT_EQ(loadBytes(VKT_RegExp_load, &holder.list, base), 0) << realPatterns()[d];
    }
    for (size_t at = kCodeAt; at < studyAt(base); ++at) {
      for (const bool flip : {true, false}) {
        std::string variant = base;
        variant[at] = char(flip ? ~uint8_t(base[at]) : uint8_t(base[at] + 1));
        const std::string trace = realPatterns()[d] + " byte " + std::to_string(at - kCodeAt) + (flip ? " flipped" : " +1");
        RegExpHolder holder;
        LogCapture log;
        if (loadBytes(VKT_RegExp_load, &holder.list, variant) != 0) {
          ++refused;
          ASSERT_EQ(holder.list.infos, nullptr) << trace;
          ASSERT_TRUE(log.contains(kRefused)) << trace;
          continue;
        }
        ++loaded;
        ASSERT_EQ(dumpBytes(VKT_RegExp_dump, &holder.list), variant) << trace;
        matchAll(&holder.list.infos[0], trace);
        // Once more from copies of the code that end and start at an
        // inaccessible page: a read past the code faults in any build.
        for (const auto side : {qxuf_test::GuardedBytes::kGuardAfter, qxuf_test::GuardedBytes::kGuardBefore}) {
          const qxuf_test::GuardedBytes code(holder.list.infos[0].block, holder.list.infos[0].compiledSize, side);
          ASSERT_NE(code.data(), nullptr);
          VKT_RegExpInfo guarded = holder.list.infos[0];
          guarded.block = code.data();
          matchAll(&guarded, trace);
        }
        if (HasFatalFailure()) return;
      }
    }
  }
  EXPECT_GT(loaded, 0u);
  EXPECT_GT(refused, 0u);
}

// The corpus: atoms of every kind under every quantifier, caseless and not,
// each followed by nothing and by itself (which keeps PCRE from making the
// repeat possessive), and constructs that do not combine that way.
std::vector<std::string> corpus() {
  const std::vector<std::string> atoms = {
      "a", "\\x{e9}", "\\x{100}", "\\x{10000}", "\\x{10ffff}", "k", "\\x{3a3}", ".", "\\N", "\\C", "\\d", "\\D",
      "\\s", "\\S", "\\w", "\\W", "\\h", "\\H", "\\v", "\\V", "\\R", "\\X", "\\p{L}", "\\P{Lu}", "\\p{Greek}",
      "\\p{Xan}", "\\p{Xsp}", "\\p{Xps}", "\\p{Xwd}", "\\p{Xuc}", "\\p{L&}", "\\p{Any}", "[abc]", "[^abc]",
      "[a-z\\x{100}-\\x{200}]", "[^\\x{100}]", "[\\p{L}\\d]", "[^\\p{N}x]", "[[:punct:]\\x{2000}]", "[k]", "[^k]",
      "[\\x{3a3}]", "[^a]", "[^\\x{e9}]", "(a)", "(?:ab|c)", "(?>ab|c)", "(?>(a))", "(?<n>x|y)", "(?:a?)", "(a?)",
      "(?:)", "(?=a)", "(?!a)", "(?<=a)", "(?(?=a)b|c)", "(?:(a)|b)", "\\Qa\\E"};
  const std::vector<std::string> quantifiers = {"",      "*",     "+",      "?",      "*?",   "+?",    "??",    "*+",
                                                "++",    "?+",    "{3}",    "{2,5}",  "{2,}", "{0,3}", "{2,5}?", "{2,5}+",
                                                "{0}",   "{1}",   "{0,1}",  "{3,}?",  "{3,}+", "{1,3}", "{0,1}?"};
  std::vector<std::string> all;
  for (const char* options : {"", "x(?-i)", "(*UCP)", "x(?s)(?m)"}) {
    for (const std::string& atom : atoms) {
      for (const std::string& quantifier : quantifiers) {
        all.push_back(options + atom + quantifier);
        all.push_back(options + atom + quantifier + atom);
        all.push_back(std::string(options) + "^" + atom + quantifier + "x$");
      }
    }
  }
  const std::vector<std::string> constructs = {
      "(a)\\1", "(a)\\1*", "(a)\\1{2,3}?", "(a)\\1{2,}+", "(a)\\1+\\1", "x(?-i)(a)\\1+", "x(?-i)(a)\\1{2,3}",
      "(?<n>a)\\k<n>", "x(?J)(?<n>a)|(?<n>b)\\k<n>", "x(?J)(?<n>a)|(?<n>b)\\k<n>{2,3}", "x(?J)(?<n>a)|(?<n>b)\\k<n>*?",
      "x(?-i)(?J)(?<n>a)|(?<n>b)\\k<n>", "x(?-i)(?J)(?<n>a)|(?<n>b)\\k<n>++", "(?R)?a", "a(?R)?b", "(a|b(?1))",
      "(?1)(a)", "(?+1)(a)", "(a)(?-1)", "(?<n>a)(?&n)", "(?P<n>a)(?P>n)", "(?(DEFINE)(?<d>x))(?&d)+", "\\g<1>(a)",
      "(a)(?1)*", "(?:(a)|b(?1))+", "((?1)|x)", "(?(1)a|b)(x)", "(x)(?(1)a|b)", "(?(<n>)a|b)(?<n>x)", "(?('n')a|b)(?<n>x)",
      "(?(R)a|b)", "(?(R1)a|b)(x)", "(?(R&n)a|b)(?<n>x)", "x(?J)(?<n>a)(?<n>b)(?(<n>)c|d)",
      "x(?J)(?<n>a)(?<n>b)(?(R&n)c|d)", "(?(?=a)b|c)", "(?(?!a)b|c)", "(?(?<=a)b|c)", "(?(?<!a)b|c)", "(?(?!)a|b)",
      "(?C1)(?(?=a)b|c)", "(?(1)a|b)*(x)", "(?:(?(1)a|b)(x))+", "(x)(?(1)a|)*", "(x)(?(1)a|b)+?", "(?(DEFINE)a)",
      "(?(?=a)b)", "(?(?=a)b|c)*", "(?<=ab|c)", "(?<=\\x{100}a|bc)d", "(?<!(a)b)", "(?=(a))\\1", "(?=a)?b",
      "(?=a)*b", "(?!a){0}b", "(?=a){2}", "(?<=a(?=b))", "(?<=(?<=a)b)c", "(?<=\\d{3})x", "\\w+(?=\\s)",
      "(?<=(?1))(a)", "(?>a+)", "(?>a|b)*", "(?>(a))*", "(?>(a)|b)+?", "(a)++", "(a)*+", "(?:a|b)*+", "(?:a?)*+",
      "(a?)*+", "(a?)++", "(?:a?)+", "(a?)*?", "(?:a*)*", "(a|)*", "(?:a|)*+", "(?>a?)*", "(?>(a?))*", "(*MARK:x)a",
      "(*:x)a", "(*MARK:xy)a|(*MARK:z)b", "(*PRUNE)a", "(*PRUNE:x)a", "(*SKIP)a", "(*SKIP:x)a", "(*:x)a(*SKIP:x)b",
      "(*THEN)a|b", "(*THEN:x)a|b", "(?:a(*THEN)b|c)", "(*COMMIT)a", "(*FAIL)", "(*F)|a", "a(*ACCEPT)b",
      "(a(*ACCEPT)b)c", "(?=a(*ACCEPT))b", "((a)(*ACCEPT))", "(?:a(*ACCEPT))?", "(?(?=a(*ACCEPT))b)", "(?C)a",
      "(?C255)a", "(?C1)(?C2)", "\\A\\Z\\z\\G\\b\\B", "^a$", "x(?m)^a$", "a\\Kb", "x(?s).", "x(?s).*", ".*", "\\N+",
      "(*UTF8)a", "(*UCP)\\w+\\d\\s\\b[[:alpha:]][[:^digit:]][[:graph:]][[:print:]][[:punct:]][[:^space:]]",
      "(*UCP)[[:^graph:][:^print:][:^punct:]]", "(*CR)a$", "(*ANYCRLF)^a$",
      "(*ANY)x(?m)$", "(*BSR_ANYCRLF)\\R", "(*BSR_UNICODE)\\R+", "(*NO_START_OPT)a", "(*NO_AUTO_POSSESS)a*b",
      "(*LIMIT_MATCH=10)a", "(*LIMIT_RECURSION=10)a", "x(?x) a b # c", "(?i)A", "x(?-i)A(?i)b", "x(?U)a*b+", "x(?X)a",
      "x(?J)(?<a>x)(?<a>y)", "(?|(a)|(b)(c))\\2", "[\\Q]\\E]", "\\Qa.b\\E", "[\\x{0}-\\x{10ffff}]",
      "[^\\x{0}-\\x{10ffff}]", "[\\x{ff}-\\x{101}]{2}", "\\x{2126}+\\x{1e9b}?", "[k\\x{212a}]", "\\p{Lu}{3,5}?",
      "\\P{Xan}*+", "\\X{2,}", "\\R{2}", "\\C{2,3}", "(a){0}(?1)", "(?:a){0}b", "((a){0,2}){2}", "(a){3,5}",
      "(?:ab){2,}", "(a){2,}?", "((a)|b)*", "(?:(?:(?:a)))", "((((((((((a))))))))))\\10", "(?<x>a)(?<y>b)(?<z>c)\\k<y>",
      "[\\d-z]", "[\\w\\x{100}]", "[^\\w\\x{100}]", "[\\s\\h\\v]", "[^\\H]", "[\\x{100}-\\x{10ffff}]",
      "[\\p{Greek}\\P{L}]+", "[\\x{1c4}-\\x{1cc}]", "[^\\x{1c4}-\\x{1cc}]+", "a{1,1000}", "(?:a|b|c|d){100}",
      "x(?-i)[^a]{2,}", "x(?-i)[^\\x{100}]+?", "x(?-i)\\x{100}{2,3}+", "x(?-i)a{2,5}", "x(?-i)a{2,5}?",
      "(?<=x)(?<!y)(?=z)(?!w)", "(?i)(?<=K)", "(?=\\x{212a})k", "\\x{d7ff}\\x{e000}\\x{fffd}", "[\\x{d7ff}-\\x{e000}]",
      "(?i)\\x{df}+", "(?i)[\\x{df}]", "(?|(?<a>x)|(?<a>y))\\k<a>", "(?<n>a)(?(n)b|c)", "(?(?C1)(?=a)b)",
      "a(?#comment)b", "\\ca\\e\\f\\n\\r\\t\\0\\01\\x41\\o{101}", "[\\b]", "\\x{1F600}+", "(?<=\\x{1F600})a"};
  all.insert(all.end(), constructs.begin(), constructs.end());
  // Options at the very start of a pattern, inline and as the newline and \R
  // conventions, over bodies that they change.
  const std::vector<std::string> starts = {
      "(?-i)", "(?s)", "(?m)", "(?x)", "(?U)", "(?X)", "(?J)", "(?im-sx)", "(?-i)(?s)(?m)", "(*LF)", "(*CRLF)",
      "(*CR)", "(*ANY)", "(*ANYCRLF)", "(*LF)(?-i)", "(*CRLF)(*BSR_ANYCRLF)(?m)", "(*UTF8)(*UCP)(*LF)(?s)",
      "(*BSR_UNICODE)(*CRLF)(?x)(?U)"};
  const std::vector<std::string> bodies = {"a",        "^a.b$", "a\\Rb", "(a)\\1+", "[a-z]+?x", ".*$",
                                           "(?<n>a)|(?<m>b)\\k<m>", "\\x{e9} \\w+ # c"};
  for (const std::string& start : starts) {
    for (const std::string& body : bodies) all.push_back(start + body);
  }
  return all;
}

// Opcodes that no pattern compiled with the list's options can give.
const std::set<int>& unreachableOpcodes() {
  static const std::set<int> none = {};
  return none;
}

// Every expression that PCRE compiles passes the check (its compiled
// code, as the library stores it after compiling), and the corpus reaches
// every opcode; a dump of the whole corpus loads again.
TEST(RegExpCheck, EveryCompiledExpressionPasses) {
  bool seen[VKT_PCRE_OPCODE_COUNT] = {};
  size_t compiled = 0;
  std::vector<std::string> dumps;
  const std::vector<std::string> texts = corpus();
  for (size_t first = 0; first < texts.size(); first += 4096) {
    RegExpHolder holder;
    ASSERT_EQ(VKT_RegExp_init(&holder.list, 4096), 0);
    for (size_t i = first; i < texts.size() && i < first + 4096; ++i) {
      uint32_t index = 0;
      LogCapture quiet;
      const int32_t added = VKT_RegExp_add(&holder.list, texts[i].data(), int32_t(texts[i].size()), &index);
      ASSERT_TRUE(added == 0 || added == VKT_REGEXP_EXISTS || added == -1) << texts[i];
      if (added != 0) continue;
      ++compiled;
      char reason[VKT_REGEXP_REASON_SIZE] = {};
      EXPECT_TRUE(vkt_regExpCheckCode(&holder.list.infos[index], reason, seen)) << texts[i] << ": " << reason;
    }
    dumps.push_back(dumpBytes(VKT_RegExp_dump, &holder.list));
  }
  EXPECT_GT(compiled, texts.size() * 9 / 10);
  for (const std::string& dump : dumps) {
    RegExpHolder holder;
    EXPECT_EQ(loadBytes(VKT_RegExp_load, &holder.list, dump), 0);
  }
  std::set<int> unseen;
  for (int op = 0; op < VKT_PCRE_OPCODE_COUNT; ++op) {
    if (!seen[op]) unseen.insert(op);
  }
  EXPECT_EQ(unseen, unreachableOpcodes());
}

// Crafted code, each a one-byte change of an expression PCRE compiled, is
// refused with its log line before anything runs. `at` counts from the
// start of its part: the opcodes, the name table, the study data, or the
// dump's study size.
TEST(RegExpCheck, CraftedCodeIsRefusedWithItsReason) {
  enum Part { kOpcodes, kNames, kStudy, kStudySize };
  const std::vector<std::string> patterns = {
      R"((a)\1)",                      // 0: BRA, CBRA 1, CHARI a, KET, REFI 1, KET, END
      R"((*MARK:xy)a)",                // 1: BRA, MARK 2 "xy", CHARI a, KET, END
      R"((a)(?1))",                    // 2: BRA, CBRA 1, CHARI a, KET, RECURSE 3, KET, END
      R"(k)",                          // 3: BRA, PROP caseless set, KET, END
      R"((?<=ab)c)",                   // 4: BRA, ASSERTBACK, REVERSE 2, CHARI a, CHARI b, KET, CHARI c, KET
      R"((?(1)a|b)(x))",               // 5: BRA, COND, CREF 1, CHARI a, ALT, CHARI b, KET, CBRA 1 ...
      R"(\x{e9})",                     // 6: BRA, CHARI c3 a9, KET, END
      R"([\x{100}z])",                 // 7: BRA, XCLASS map, range c4 80 - c4 81, end, KET, END
      R"(\d+)",                        // 8: BRA, TYPEPOSPLUS \d, KET, END
      R"((?=a)?b)",                    // 9: BRA, BRAZERO, ASSERT, CHARI a, KET, CHARI b, KET, END
      R"(x(?J)(?<n>a)|(?<n>b)\k<n>)",  // 10: names n=1, n=2; ... DNREFI 0, 2 at 28
      R"((a(*ACCEPT))(b))",            // 11: BRA, CBRA 1, CHARI a, CLOSE 1, ACCEPT, KET, CBRA 2 ...
      R"((?:a?)*b)",                   // 12: BRA, BRAZERO, SBRA, QUERYI a, KETRMAX, CHARI b, KET
      R"((a?)*b)",                     // 13: BRA, BRAZERO, SCBRA 1, QUERYI a, KETRMAX, CHARI b, KET
  };
  struct Case {
    const char* name;
    size_t pattern;
    Part part;
    size_t at;
    uint8_t was;
    uint8_t now;
    std::string line;  // after the refusal's prefix, or whole for a size
  };
  const Case cases[] = {
      {"unknown opcode", 0, kOpcodes, 8, 0x1E, 0xA2, "unknown opcode 162 at code offset 8"},
      {"a length past the end", 1, kOpcodes, 4, 0x02, 0xFF, "opcode 149 at code offset 3 runs past the code"},
      {"an unclosed bracket", 0, kOpcodes, 16, 0x78, 0x00, "group at code offset 0 is not closed"},
      {"a ket whose offset disagrees", 0, kOpcodes, 12, 0x07, 0x06,
       "ket at code offset 10 links back 6 bytes, not to its group at code offset 3"},
      {"a branch link that misses its ket", 0, kOpcodes, 5, 0x07, 0x08,
       "branch of the group at code offset 3 ends at code offset 10, not at its link to 11"},
      {"a ket of the wrong kind", 0, kOpcodes, 10, 0x78, 0x7B,
       "ket 123 at code offset 10 cannot end the group of opcode 133 at code offset 3"},
      {"a back reference above the group count", 0, kOpcodes, 15, 0x01, 0x02,
       "back reference 2 at code offset 13 beyond the highest reference 1"},
      {"a group number above the group count", 0, kOpcodes, 7, 0x01, 0x02,
       "group number 2 at code offset 3 beyond the 1 groups"},
      {"a recursion outside the code", 2, kOpcodes, 14, 0x00, 0xFF,
       "recursion at code offset 13 into code offset 65283, where no group starts"},
      {"a recursion into the middle of a group", 2, kOpcodes, 15, 0x03, 0x08,
       "recursion at code offset 13 into code offset 8, where no group starts"},
      {"code that does not open with a group", 0, kOpcodes, 0, 0x83, 0x85, "code does not open with a group"},
      {"an opcode after the pattern's group", 0, kOpcodes, 19, 0x00, 0x01,
       "opcode 1 at code offset 19 follows the pattern's group"},
      {"a repeat without its class", 0, kOpcodes, 8, 0x1E, 0x62, "repeat at code offset 8 follows no class or reference"},
      {"a verb name without its terminator", 1, kOpcodes, 7, 0x00, 0x7A, "verb name at code offset 3 is not terminated"},
      {"a caseless set PCRE does not have", 3, kOpcodes, 5, 0x47, 0x48, "caseless set 72 at code offset 3 unknown"},
      {"a property type of classes only", 3, kOpcodes, 4, 0x09, 0x0B, "property type 11 at code offset 3 unknown"},
      {"a lookbehind branch without its reverse step", 4, kOpcodes, 6, 0x7C, 0x1E,
       "lookbehind branch at code offset 6 does not open with a reverse step"},
      {"a reverse step outside a lookbehind", 4, kOpcodes, 3, 0x7F, 0x7D,
       "reverse step at code offset 6 outside the start of a lookbehind branch"},
      {"a conditional group without its condition", 5, kOpcodes, 6, 0x8D, 0x1E,
       "conditional group at code offset 3 has no condition"},
      {"a condition outside a conditional group", 5, kOpcodes, 3, 0x87, 0x83,
       "condition at code offset 6 outside a conditional group"},
      {"a character past UTF-8", 6, kOpcodes, 4, 0xC3, 0xF8,
       "character at code offset 4 is not the UTF-8 form of a code point"},
      {"a character in a longer form", 6, kOpcodes, 4, 0xC3, 0xC1,
       "character at code offset 4 is not the UTF-8 form of a code point"},
      {"an extended class ending past its length", 7, kOpcodes, 5, 0x2A, 0x29,
       "extended class at code offset 3 is not ended inside its length"},
      {"an extended class item PCRE does not have", 7, kOpcodes, 39, 0x02, 0x05,
       "extended class at code offset 3 holds item 5"},
      {"an extended class range that runs down", 7, kOpcodes, 42, 0xC4, 0xC3,
       "class range at code offset 3 runs down from 256 to 193"},
      {"a character type that is no type", 8, kOpcodes, 4, 0x07, 0x03, "character type 3 at code offset 3 unknown"},
      {"a zero-repeat mark before no group", 9, kOpcodes, 4, 0x7D, 0x1E,
       "zero-repeat opcode at code offset 3 is not followed by a group"},
      {"a possessive zero-repeat mark before another group", 9, kOpcodes, 3, 0x92, 0x94,
       "zero-repeat opcode at code offset 3 is not followed by a possessive group"},
      {"name slots past the name table", 10, kOpcodes, 32, 0x02, 0x03, "names 0 to 2 at code offset 28 beyond the 2 names"},
      {"a name for a group that is not there", 10, kNames, 5, 0x02, 0x03,
       "name table entry 1 names group 3 beyond the 2 groups"},
      {"a name without its terminator", 10, kNames, 3, 0x00, 0x6E, "name table entry 0 is not terminated"},
      {"a close outside its group", 11, kOpcodes, 12, 0x01, 0x02,
       "close of group 2 at code offset 10 outside that group"},
      {"an empty-matching repeat without its check", 12, kOpcodes, 4, 0x88, 0x83,
       "group at code offset 4 repeats unmarked but may match empty"},
      {"an empty-matching capturing repeat without its check", 13, kOpcodes, 4, 0x8A, 0x85,
       "group at code offset 4 repeats unmarked but may match empty"},
      {"study flags pcre_study never writes", 0, kStudy, 4, 0x02, 0x06, "study data flags 0x6 unknown"},
      {"a study block claiming another size", 0, kStudy, 0, 0x2C, 0x2D, "study size differs from the study data"},
      {"a study block of the wrong size", 0, kStudySize, 0, 0x2C, 0x2D,
       "invalid size(45) of study data of expression No(0), must be (0) or (44)"},
  };
  const std::vector<std::string> dumps = writerDumps(patterns);
  ASSERT_EQ(dumps.size(), patterns.size());
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string dump = dumps[c.pattern];
    const size_t starts[] = {opcodesAt(dump), kCodeAt + vkt_pcreFacts()->headerSize, studyAt(dump), 12};
    const size_t at = starts[c.part] + c.at;
    ASSERT_LT(at, dump.size());
    ASSERT_EQ(uint8_t(dump[at]), c.was);
    dump[at] = char(c.now);
    RegExpHolder holder;
    LogCapture log;
    EXPECT_EQ(loadBytes(VKT_RegExp_load, &holder.list, dump), -1);
    EXPECT_EQ(holder.list.infos, nullptr);
    const std::string line = c.part == kStudySize ? c.line : kRefused + c.line;
    EXPECT_TRUE(log.has(line, QXUF_LOG_ERROR)) << line;
  }
}

// A rating database of the re kind, the payload of pattern files and of the
// pattern cache file, is refused whole when one of its expressions is.
TEST(RegExpCheck, ARatingDatabaseWithCraftedCodeIsRefused) {
  const std::string code = writerDumps({R"((a)\1)"})[0];
  const std::string opcodes = code.substr(kCodeAt, compiledSize(code));
  std::string db = ratedb_test::writerBytes(
      "d = w.RateDB('re', 16, n_data=40, n_data_ex=20, n_exp=4)\n"
      "d.regexp.add(*w.Pcre().compile(rb'(a)\\1'))\n" +
      ratedb_test::writerHex("d.dump()"));
  const size_t at = db.find(opcodes);
  ASSERT_NE(at, std::string::npos);
  {
    ratedb_test::RateDBHolder holder;
    ASSERT_EQ(ratedb_test::loadDB(&holder, db), 0);
  }
  db[at + opcodesAt(code) - kCodeAt + 8] = char(0xA2);
  ratedb_test::RateDBHolder holder;
  LogCapture log;
  EXPECT_EQ(ratedb_test::loadDB(&holder, db), -1);
  EXPECT_TRUE(log.has(std::string(kRefused) + "unknown opcode 162 at code offset 8", QXUF_LOG_ERROR));
}

}  // namespace
