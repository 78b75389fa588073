// Punycode and UTF-8 decoding: the sample strings of RFC 3492 section 7.1 and
// Python's "punycode" codec as an independent oracle on random labels.
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "qxufurl/qxuf_punycode.h"
#include "url_test_support.h"

namespace {

std::string lower(std::string s) {
  for (char& c : s)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return s;
}

int32_t encode(const std::vector<uint32_t>& points, std::string* out, uint32_t capacity = 256) {
  std::string buffer(capacity, '\0');
  uint32_t length = capacity;
  int32_t result = qx_uf_encodePunyCode(points.data(), static_cast<int32_t>(points.size()),
                                        buffer.data(), &length);
  *out = buffer.substr(0, result == 1 ? length : 0);
  return result;
}

struct Sample {
  const char* name;
  std::vector<uint32_t> points;
  const char* encoded;  // as published, without "xn--"
};

// RFC 3492 section 7.1.
const Sample kSamples[] = {
    {"A Arabic", {0x644, 0x64A, 0x647, 0x645, 0x627, 0x628, 0x62A, 0x643, 0x644, 0x645, 0x648,
                  0x634, 0x639, 0x631, 0x628, 0x64A, 0x61F},
     "egbpdaj6bu4bxfgehfvwxn"},
    {"B Chinese simplified", {0x4ED6, 0x4EEC, 0x4E3A, 0x4EC0, 0x4E48, 0x4E0D, 0x8BF4, 0x4E2D, 0x6587},
     "ihqwcrb4cv8a8dqg056pqjye"},
    {"C Chinese traditional",
     {0x4ED6, 0x5011, 0x7232, 0x4EC0, 0x9EBD, 0x4E0D, 0x8AAA, 0x4E2D, 0x6587},
     "ihqwctvzc91f659drss3x8bo0yb"},
    {"D Czech", {0x50, 0x72, 0x6F, 0x10D, 0x70, 0x72, 0x6F, 0x73, 0x74, 0x11B, 0x6E, 0x65, 0x6D,
                 0x6C, 0x75, 0x76, 0xED, 0x10D, 0x65, 0x73, 0x6B, 0x79},
     "Proprostnemluvesky-uyb24dma41a"},
    {"E Hebrew", {0x5DC, 0x5DE, 0x5D4, 0x5D4, 0x5DD, 0x5E4, 0x5E9, 0x5D5, 0x5D8, 0x5DC, 0x5D0,
                  0x5DE, 0x5D3, 0x5D1, 0x5E8, 0x5D9, 0x5DD, 0x5E2, 0x5D1, 0x5E8, 0x5D9, 0x5EA},
     "4dbcagdahymbxekheh6e0a7fei0b"},
    {"F Hindi", {0x92F, 0x939, 0x932, 0x94B, 0x917, 0x939, 0x93F, 0x928, 0x94D, 0x926,
                 0x940, 0x915, 0x94D, 0x92F, 0x94B, 0x902, 0x928, 0x939, 0x940, 0x902,
                 0x92C, 0x94B, 0x932, 0x938, 0x915, 0x924, 0x947, 0x939, 0x948, 0x902},
     "i1baa7eci9glrd9b2ae1bj0hfcgg6iyaf8o0a1dig0cd"},
    {"G Japanese", {0x306A, 0x305C, 0x307F, 0x3093, 0x306A, 0x65E5, 0x672C, 0x8A9E, 0x3092,
                    0x8A71, 0x3057, 0x3066, 0x304F, 0x308C, 0x306A, 0x3044, 0x306E, 0x304B},
     "n8jok5ay5dzabd5bym9f0cm5685rrjetr6pdxa"},
    {"I Russian", {0x43F, 0x43E, 0x447, 0x435, 0x43C, 0x443, 0x436, 0x435, 0x43E, 0x43D,
                   0x438, 0x43D, 0x435, 0x433, 0x43E, 0x432, 0x43E, 0x440, 0x44F, 0x442,
                   0x43F, 0x43E, 0x440, 0x443, 0x441, 0x441, 0x43A, 0x438},
     "b1abfaaepdrnnbgefbaDotcwatmq2g4l"},
    {"J Spanish", {0x50, 0x6F, 0x72, 0x71, 0x75, 0xE9, 0x6E, 0x6F, 0x70, 0x75, 0x65, 0x64, 0x65, 0x6E,
                   0x73, 0x69, 0x6D, 0x70, 0x6C, 0x65, 0x6D, 0x65, 0x6E, 0x74, 0x65, 0x68, 0x61,
                   0x62, 0x6C, 0x61, 0x72, 0x65, 0x6E, 0x45, 0x73, 0x70, 0x61, 0xF1, 0x6F, 0x6C},
     "PorqunopuedensimplementehablarenEspaol-fmd56a"},
    {"K Vietnamese", {0x54, 0x1EA1, 0x69, 0x73, 0x61, 0x6F, 0x68, 0x1ECD, 0x6B, 0x68, 0xF4,
                      0x6E, 0x67, 0x74, 0x68, 0x1EC3, 0x63, 0x68, 0x1EC9, 0x6E, 0xF3, 0x69,
                      0x74, 0x69, 0x1EBF, 0x6E, 0x67, 0x56, 0x69, 0x1EC7, 0x74},
     "TisaohkhngthchnitingVit-kjcr8268qyxafd2f1b9g"},
    {"L 3nen B gumi", {0x33, 0x5E74, 0x42, 0x7D44, 0x91D1, 0x516B, 0x5148, 0x751F},
     "3B-ww4c5e180e575a65lsy2b"},
    {"M with SUPER MONKEYS",
     {0x5B89, 0x5BA4, 0x5948, 0x7F8E, 0x6075, 0x2D, 0x77, 0x69, 0x74, 0x68, 0x2D, 0x53,
      0x55, 0x50, 0x45, 0x52, 0x2D, 0x4D, 0x4F, 0x4E, 0x4B, 0x45, 0x59, 0x53},
     "-with-SUPER-MONKEYS-pc58ag80a8qai00g7n9n"},
    {"N Hello Another Way",
     {0x48, 0x65, 0x6C, 0x6C, 0x6F, 0x2D, 0x41, 0x6E, 0x6F, 0x74, 0x68, 0x65, 0x72,
      0x2D, 0x57, 0x61, 0x79, 0x2D, 0x305D, 0x308C, 0x305E, 0x308C, 0x306E, 0x5834, 0x6240},
     "Hello-Another-Way--fc4qua05auwb3674vfr0b"},
    {"O hitotsu yane 2", {0x3072, 0x3068, 0x3064, 0x5C4B, 0x6839, 0x306E, 0x4E0B, 0x32},
     "2-u9tlzr9756bt3uc0v"},
    {"P Maji de Koi", {0x4D, 0x61, 0x6A, 0x69, 0x3067, 0x4B, 0x6F, 0x69, 0x3059, 0x308B, 0x35,
                       0x79D2, 0x524D},
     "MajiKoi5-783gue6qz075azm5e"},
    {"Q pafii de runba", {0x30D1, 0x30D5, 0x30A3, 0x30FC, 0x64, 0x65, 0x30EB, 0x30F3, 0x30D0},
     "de-jg4avhby1noc0d"},
    {"R sono supiido de", {0x305D, 0x306E, 0x30B9, 0x30D4, 0x30FC, 0x30C9, 0x3067},
     "d9juau41awczczp"},
};

TEST(PunyCode, Rfc3492Samples) {
  for (const Sample& s : kSamples) {
    std::string out;
    ASSERT_EQ(encode(s.points, &out), 1) << s.name;
    ASSERT_EQ(out.compare(0, 4, "xn--"), 0) << s.name;
    // The published forms carry case annotations in the non-basic part.
    EXPECT_EQ(lower(out.substr(4)), lower(s.encoded)) << s.name;
    // Basic code points keep their case.
    std::string published = s.encoded;
    size_t dash = published.rfind('-');
    if (dash != std::string::npos) {
      EXPECT_EQ(out.substr(4, dash + 1), published.substr(0, dash + 1)) << s.name;
    }
  }
}

TEST(PunyCode, Rfc3492OverLongKoreanSampleIsRefused) {
  const std::vector<uint32_t> korean = {
      0xC138, 0xACC4, 0xC758, 0xBAA8, 0xB4E0, 0xC0AC, 0xB78C, 0xB4E4, 0xC774, 0xD55C, 0xAD6D, 0xC5B4,
      0xB97C, 0xC774, 0xD574, 0xD55C, 0xB2E4, 0xBA74, 0xC5BC, 0xB9C8, 0xB098, 0xC88B, 0xC744, 0xAE4C};
  std::string out;
  // "xn--989aomsvi5e83db1d2a355cv1e0vak1dwrv93d5xbh15a0dt30a5jpsd879ccm6fea98c" is 73 bytes.
  EXPECT_EQ(encode(korean, &out), -19);
  // Within a label's room of 63 bytes the writer runs out of room first.
  EXPECT_EQ(encode(korean, &out, 63), -11);
}

TEST(PunyCode, AllBasicSamplePassesUnchanged) {
  const std::string s = "-> $1.00 <-";
  std::vector<uint32_t> points(s.begin(), s.end());
  std::string out;
  ASSERT_EQ(encode(points, &out), 1);
  EXPECT_EQ(out, s);
}

TEST(PunyCode, ArgumentsAndRoom) {
  std::string out;
  uint32_t length = 10;
  char buffer[10];
  const uint32_t none[1] = {0};
  EXPECT_EQ(qx_uf_encodePunyCode(none, 0, buffer, &length), 1);
  EXPECT_EQ(length, 0u);
  length = 10;
  EXPECT_EQ(qx_uf_encodePunyCode(nullptr, 1, buffer, &length), -1);
  const uint32_t one[] = {0xFC};
  EXPECT_EQ(qx_uf_encodePunyCode(one, 1, nullptr, &length), -1);
  EXPECT_EQ(qx_uf_encodePunyCode(one, 1, buffer, nullptr), -1);
  EXPECT_EQ(encode({0xFC, 0xFC, 0xFC}, &out, 2), -11);  // capacity below the count
  EXPECT_EQ(encode({0xFC}, &out, 4), -11);              // no room beyond "xn--"
  EXPECT_EQ(encode({0xFC}, &out, 6), -11);              // "xn--tda" needs 7
  EXPECT_EQ(encode({0xFC}, &out, 7), 1);
  EXPECT_EQ(out, "xn--tda");
  // Deltas beyond 32 bits overflow.
  EXPECT_EQ(encode({0x7FFFFFFF, 0xFFFFFFF0, 0x80, 0x81, 0x7FFFFFFE}, &out), -19);
}

TEST(UTF8toUnicodePoint, SequencesAndFaults) {
  uint32_t points[8];
  uint32_t count = 8;
  ASSERT_EQ(UTF8toUnicodePoint("a\xC3\xBC\xE4\xBE\x8B\xF0\x9F\x98\x80", 10, points, &count), 1);
  ASSERT_EQ(count, 4u);
  EXPECT_EQ(points[0], 0x61u);
  EXPECT_EQ(points[1], 0xFCu);
  EXPECT_EQ(points[2], 0x4F8Bu);
  EXPECT_EQ(points[3], 0x1F600u);
  count = 8;
  EXPECT_EQ(UTF8toUnicodePoint("", 0, points, &count), 1);
  EXPECT_EQ(count, 0u);
  const char* bad[] = {"\x80", "\xF8\x80\x80\x80\x80", "\xC3", "\xE4\xBE", "\xC3\x41", "\xFF"};
  for (const char* b : bad) {
    count = 8;
    EXPECT_EQ(UTF8toUnicodePoint(b, static_cast<uint32_t>(strlen(b)), points, &count), -1) << b;
  }
  count = 2;
  EXPECT_EQ(UTF8toUnicodePoint("abc", 3, points, &count), -11);
  count = 8;
  EXPECT_EQ(UTF8toUnicodePoint(nullptr, 3, points, &count), -1);
}

TEST(PunyCode, AgreesWithPythonCodecOnRandomLabels) {
  std::mt19937 rng(3492);
  const uint32_t kRanges[][2] = {{0x61, 0x7A},   {0x30, 0x39},     {0xE0, 0x17F},  {0x391, 0x3C9},
                                 {0x410, 0x44F}, {0x5D0, 0x5EA},   {0x3041, 0x30FF}, {0x4E00, 0x9FFF},
                                 {0xAC00, 0xD7A3}, {0x1F300, 0x1F64F}, {0x2D, 0x2D}};
  std::vector<std::vector<uint32_t>> labels;
  std::string input;
  for (int i = 0; i < 2000; ++i) {
    std::vector<uint32_t> label;
    int n = 1 + static_cast<int>(rng() % 20);
    for (int k = 0; k < n; ++k) {
      const uint32_t* r = kRanges[rng() % std::size(kRanges)];
      label.push_back(r[0] + rng() % (r[1] - r[0] + 1));
    }
    label.push_back(0x100 + rng() % 0x300);  // at least one non-basic code point
    for (size_t k = 0; k < label.size(); ++k) input += (k ? "," : "") + std::to_string(label[k]);
    input += "\n";
    labels.push_back(label);
  }
  bool ok = false;
  std::vector<std::string> expected = qxuf_test::runPython(
      "import sys\n"
      "for line in sys.stdin:\n"
      "    s = ''.join(chr(int(x)) for x in line.strip().split(','))\n"
      "    print(s.encode('punycode').decode('ascii'))\n",
      input, &ok);
  ASSERT_TRUE(ok);
  ASSERT_EQ(expected.size(), labels.size());
  int compared = 0, overLong = 0;
  for (size_t i = 0; i < labels.size(); ++i) {
    std::string out;
    int32_t result = encode(labels[i], &out);
    if (4 + expected[i].size() >= 64) {
      EXPECT_EQ(result, -19) << expected[i];
      ++overLong;
      continue;
    }
    ASSERT_EQ(result, 1) << expected[i];
    EXPECT_EQ(out, "xn--" + expected[i]);
    ++compared;
  }
  EXPECT_GT(compared, 1000);
  EXPECT_GT(overLong, 0);
}

}  // namespace
