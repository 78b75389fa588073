// Plain MD5 and SHA-1: published vectors, OpenSSL over random inputs and
// split updates, the `computed` rule, the counters' carries, the stream MD5
// and MD5's block function on four lanes.
#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <cstring>
#include <fstream>
#include <sstream>
#include <string>

#include "crypto/md5.h"
#include "crypto/sha1.h"
#include "crypto/sha1_shani.h"
#include "support/test_util.h"

namespace {

using qxuf_test::Bytes;
using qxuf_test::toHex;

// One algorithm's plain interface, so that each test covers both.
struct Algorithm {
  const char* name;
  size_t digestSize;
  // A getter, not the EVP_MD itself, so OpenSSL is asked only when a test needs the algorithm and
  // not while the constants below are set up.
  const EVP_MD* (*oracle)();
  // Feeds `data` in the pieces given by `cuts` (ascending positions) and
  // finishes into `out`.
  void (*digestPieces)(const Bytes& data, const std::vector<size_t>& cuts, uint8_t* out);
};

// Wraps four differently typed functions into one signature, so that each instantiation fits the
// `digestPieces` pointer of Algorithm. The cuts must ascend and stay within the data: a smaller
// cut after a larger one would make `cut - start` wrap to a huge size. A repeated cut is allowed
// and gives an empty update.
template <typename Ctx, void (*Init)(Ctx*), void (*Update)(Ctx*, const void*, size_t),
          void (*Final)(Ctx*, uint8_t*)>
void digestPieces(const Bytes& data, const std::vector<size_t>& cuts, uint8_t* out) {
  Ctx ctx;
  Init(&ctx);
  size_t start = 0;
  for (size_t cut : cuts) {
    Update(&ctx, data.data() + start, cut - start);
    start = cut;
  }
  // Feeds whatever follows the last cut. With no cuts this is the whole message, and with a cut at
  // the end it is an update of zero bytes.
  Update(&ctx, data.data() + start, data.size() - start);
  Final(&ctx, out);
}

const Algorithm kMd5{"MD5", MD5_DIGEST_SIZE, EVP_md5,
                     digestPieces<md5_ctx, md5_init, md5_update, md5_final>};
const Algorithm kSha1{"SHA1", SHA1_DIGEST_SIZE, EVP_sha1,
                      digestPieces<sha1_ctx, sha1_init, sha1_update, sha1_final>};

std::string oracleHex(const Algorithm& algorithm, const Bytes& data) {
  uint8_t out[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  // OpenSSL writes the digest length, 16 or 20 here, into `length`, and this decides how many hex
  // digits are compared. The result must be 1, otherwise `out` holds nothing to compare with.
  EXPECT_EQ(EVP_Digest(data.data(), data.size(), out, &length, algorithm.oracle(), nullptr), 1);
  return toHex(out, length);
}

std::string ourHex(const Algorithm& algorithm, const Bytes& data,
                   const std::vector<size_t>& cuts = {}) {
  // Sized for the longer of the two digests, 20 bytes. MD5 fills 16 of them, and `digestSize`
  // keeps the rest out of the text.
  uint8_t out[SHA1_DIGEST_SIZE];
  algorithm.digestPieces(data, cuts, out);
  return toHex(out, algorithm.digestSize);
}

struct Vector {
  std::string message;
  // How many times `message` is joined to itself before hashing: "1234567890" with 8 gives one
  // text of 80 bytes, which runs past a single 64-byte block.
  size_t repeat;
  const char* digest;
};

TEST(Md5, Rfc1321Vectors) {
  const Vector vectors[] = {
      {"", 1, "d41d8cd98f00b204e9800998ecf8427e"},
      {"a", 1, "0cc175b9c0f1b6a831c399e269772661"},
      {"abc", 1, "900150983cd24fb0d6963f7d28e17f72"},
      {"message digest", 1, "f96b697d7cb7938d525a2f31aaf161d0"},
      {"abcdefghijklmnopqrstuvwxyz", 1, "c3fcd3d76192e4007dfb496cca67e13b"},
      {"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789", 1,
       "d174ab98d277d9f5a5611c2c9f419d9f"},
      {"1234567890", 8, "57edf4a22be3c955ac49da2e2107b67a"},
  };
  for (const auto& v : vectors) {
    std::string text;
    for (size_t i = 0; i < v.repeat; ++i) text += v.message;
    uint8_t out[MD5_DIGEST_SIZE];
    EXPECT_TRUE(md5_digest(text.data(), text.size(), out));
    EXPECT_EQ(toHex(out, sizeof out), v.digest) << '"' << v.message << "\" x" << v.repeat;
  }
}

TEST(Sha1, Fips180Vectors) {
  // The 56-byte message fills one block too far for its padding: 56 bytes, the 0x80 byte and the 8
  // length bytes make 65, so a second block is needed.
  const Vector vectors[] = {
      {"", 1, "da39a3ee5e6b4b0d3255bfef95601890afd80709"},
      {"abc", 1, "a9993e364706816aba3e25717850c26c9cd0d89d"},
      {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq", 1,
       "84983e441c3bd26ebaae4aa1f95129e5e54670f1"},
      {"a", 1000000, "34aa973cd4c4daa4f61eeb2bdbad27316534016f"},
  };
  for (const auto& v : vectors) {
    std::string text;
    for (size_t i = 0; i < v.repeat; ++i) text += v.message;
    uint8_t out[SHA1_DIGEST_SIZE];
    EXPECT_TRUE(sha1_digest(text.data(), text.size(), out));
    EXPECT_EQ(toHex(out, sizeof out), v.digest) << '"' << v.message << "\" x" << v.repeat;
  }
}

TEST(Sha1, MillionAFedInOddPieces) {
  sha1_ctx ctx;
  sha1_init(&ctx);
  // 997 is no multiple of 64, so the pieces end at shifting places within a block. The loop feeds
  // 1003 full pieces (999,991 bytes) and then the last 9.
  std::string piece(997, 'a');
  size_t fed = 0;
  while (fed < 1000000) {
    size_t n = std::min(piece.size(), size_t(1000000) - fed);
    sha1_update(&ctx, piece.data(), n);
    fed += n;
  }
  uint8_t out[SHA1_DIGEST_SIZE];
  sha1_final(&ctx, out);
  EXPECT_EQ(toHex(out, sizeof out), "34aa973cd4c4daa4f61eeb2bdbad27316534016f");
}

class PlainDigest : public ::testing::TestWithParam<const Algorithm*> {};

TEST_P(PlainDigest, SplitAtEveryBytePositionGivesTheSameDigest) {
  const Algorithm& algorithm = *GetParam();
  qxuf_test::RandomBytes random(1);
  Bytes data = random.bytes(300);  // covers pending partial blocks on both sides of 64/128
  const std::string whole = ourHex(algorithm, data);
  EXPECT_EQ(whole, oracleHex(algorithm, data));
  // Both ends are included: a cut at 0 makes the first update empty and a cut at 300 the second.
  for (size_t cut = 0; cut <= data.size(); ++cut) {
    EXPECT_EQ(ourHex(algorithm, data, {cut}), whole) << "cut at " << cut;
  }
  // Cuts at 1 to 299 turn the message into 300 updates of one byte, so each block is gathered
  // entirely from pending bytes.
  std::vector<size_t> everyByte;
  for (size_t i = 1; i < data.size(); ++i) everyByte.push_back(i);
  EXPECT_EQ(ourHex(algorithm, data, everyByte), whole);
}

TEST_P(PlainDigest, MatchesOpenSslOnRandomInputsAndPieces) {
  const Algorithm& algorithm = *GetParam();
  qxuf_test::RandomBytes random(2);
  for (int round = 0; round < 400; ++round) {
    // The first 300 rounds stay short, where padding and part blocks matter most; the last 100
    // allow long inputs that run through many blocks in one update.
    size_t length = random.below(round < 300 ? 300 : 70000);
    Bytes data = random.bytes(length);
    std::vector<size_t> cuts;
    for (uint32_t k = random.below(6), last = 0; k > 0 && length > 0; --k) {
      // The bound keeps the cuts ascending and inside the data: with length 10 and `last` at 4,
      // below(7) adds 0 to 6, so the next cut lies between 4 and 10. An addition of 0 repeats a
      // cut and tests an empty update.
      last += random.below(uint32_t(length) - last + 1);
      cuts.push_back(last);
    }
    ASSERT_EQ(ourHex(algorithm, data, cuts), oracleHex(algorithm, data))
        << algorithm.name << " length " << length;
  }
}

// The name function makes the two runs appear as MD5 and SHA1 instead of by index. GoogleTest
// needs such names to be unique and free of punctuation.
INSTANTIATE_TEST_SUITE_P(Md5AndSha1, PlainDigest, ::testing::Values(&kMd5, &kSha1),
                         [](const auto& info) { return std::string(info.param->name); });

// After a final, updates and finals change nothing until init.
TEST(PlainDigestComputed, UpdateAndSecondFinalDoNothing) {
  const Bytes abc = qxuf_test::fromText("abc");
  {
    md5_ctx ctx;
    md5_init(&ctx);
    md5_update(&ctx, abc.data(), abc.size());
    uint8_t first[MD5_DIGEST_SIZE], second[MD5_DIGEST_SIZE];
    md5_final(&ctx, first);
    EXPECT_EQ(ctx.computed, 1);
    md5_update(&ctx, abc.data(), abc.size());
    // A known fill shows whether the second final writes: 16 untouched bytes of 0xAA read as 32
    // letters 'a' in hex.
    std::memset(second, 0xAA, sizeof second);
    md5_final(&ctx, second);
    EXPECT_EQ(toHex(second, sizeof second), std::string(32, 'a'));  // untouched
    EXPECT_EQ(toHex(first, sizeof first), "900150983cd24fb0d6963f7d28e17f72");
    // A fresh init makes the finished context usable again. Getting the first digest once more
    // shows that nothing of the ignored update was left behind.
    md5_init(&ctx);
    md5_update(&ctx, abc.data(), abc.size());
    md5_final(&ctx, second);
    EXPECT_EQ(toHex(second, sizeof second), toHex(first, sizeof first));
  }
  {
    sha1_ctx ctx;
    sha1_init(&ctx);
    sha1_update(&ctx, abc.data(), abc.size());
    uint8_t first[SHA1_DIGEST_SIZE], second[SHA1_DIGEST_SIZE];
    sha1_final(&ctx, first);
    EXPECT_EQ(ctx.computed, 1);
    sha1_update(&ctx, abc.data(), abc.size());
    std::memset(second, 0xAA, sizeof second);
    sha1_final(&ctx, second);
    // The same fill over 20 bytes gives 40 letters.
    EXPECT_EQ(toHex(second, sizeof second), std::string(40, 'a'));
    EXPECT_EQ(toHex(first, sizeof first), "a9993e364706816aba3e25717850c26c9cd0d89d");
  }
}

// The two contexts count in different units, SHA-1 in bytes and MD5 in bits, so one 64-byte block
// adds 64 to the first and 512 to the second. Both start values are whole blocks, which leaves no
// part block pending.
TEST(PlainDigestCounters, LowWordCarriesIntoHighWord) {
  Bytes block(64, 0x5A);
  sha1_ctx sha;
  sha1_init(&sha);
  // 0xFFFFFFC0 + 64 is 2 to the power 32: the low word wraps to 0 and the high word takes the
  // carry.
  sha.countLow = 0xFFFFFFC0u;  // byte count, 64 short of the carry
  sha1_update(&sha, block.data(), block.size());
  EXPECT_EQ(sha.countLow, 0u);
  EXPECT_EQ(sha.countHigh, 1u);

  md5_ctx md5;
  md5_init(&md5);
  md5.count[0] = 0xFFFFFE00u;  // bit count, 512 bits short of the carry
  md5_update(&md5, block.data(), block.size());
  EXPECT_EQ(md5.count[0], 0u);
  EXPECT_EQ(md5.count[1], 1u);
}

// Four lanes at once give what the one-block function gives lane by lane,
// for random states and blocks, lanes that share a block among them.
TEST(Md5Transform, LanesEqualTheOneBlockFunction) {
  qxuf_test::RandomBytes random(5);
  for (int round = 0; round < 200; ++round) {
    Bytes data = random.bytes(64 * MD5_LANES);
    // Four state words of four bytes for each lane. The same seed fills both arrays, so any
    // difference afterwards comes from the transforms.
    Bytes seed = random.bytes(sizeof(uint32_t) * 4 * MD5_LANES);
    uint32_t lanes[MD5_LANES][4], single[MD5_LANES][4];
    std::memcpy(lanes, seed.data(), sizeof lanes);
    std::memcpy(single, seed.data(), sizeof single);
    const uint8_t* blocks[MD5_LANES];
    for (size_t lane = 0; lane < MD5_LANES; ++lane) {
      // Every third round lets each lane pick any of the blocks, so several lanes may point at the
      // same 64 bytes; in the other rounds each lane has its own.
      const size_t block = round % 3 == 0 ? random.below(MD5_LANES) : lane;
      blocks[lane] = data.data() + 64 * block;
    }
    md5_transformLanes(lanes, blocks);
    // Both functions update the states in place, so this runs on `single` and leaves the lanes'
    // results for the comparison.
    for (size_t lane = 0; lane < MD5_LANES; ++lane) md5_transform(single[lane], blocks[lane]);
    ASSERT_EQ(0, std::memcmp(lanes, single, sizeof lanes)) << "round " << round;
  }
}

// One-block messages of different lengths run side by side from MD5's
// initial values and padded by hand give OpenSSL's digests.
TEST(Md5Transform, LanesOfPaddedMessagesGiveOpenSslDigests) {
  qxuf_test::RandomBytes random(9);
  // 55 is the longest message that still fits one block: 55 bytes, one byte 0x80 and 8 length
  // bytes make 64.
  const size_t lengths[MD5_LANES] = {0, 3, 31, 55};
  Bytes messages[MD5_LANES];
  // Starting from zeros supplies the padding between the 0x80 byte and the length field.
  uint8_t blocks[MD5_LANES][64] = {};
  uint32_t states[MD5_LANES][4];
  const uint8_t* inputs[MD5_LANES];
  for (size_t lane = 0; lane < MD5_LANES; ++lane) {
    messages[lane] = random.bytes(lengths[lane]);
    // An empty vector may give a null pointer, which memcpy must not receive even for zero bytes.
    if (!messages[lane].empty()) std::memcpy(blocks[lane], messages[lane].data(), lengths[lane]);
    blocks[lane][lengths[lane]] = 0x80;
    const uint64_t bits = uint64_t(lengths[lane]) * 8;
    // The length goes in as bits, lowest byte first, at offsets 56 to 63: 55 bytes are 440 bits,
    // 0x01B8, stored as B8 01 and six zeros.
    for (size_t i = 0; i < 8; ++i) blocks[lane][56 + i] = uint8_t(bits >> (8 * i));
    md5_ctx ctx;
    md5_init(&ctx);
    // Takes the initial values from md5_init, so the test needs no copy of the constants.
    std::memcpy(states[lane], ctx.state, sizeof states[lane]);
    inputs[lane] = blocks[lane];
  }
  md5_transformLanes(states, inputs);
  for (size_t lane = 0; lane < MD5_LANES; ++lane) {
    uint8_t digest[MD5_DIGEST_SIZE];
    std::memcpy(digest, states[lane], sizeof digest);  // little-endian words
    EXPECT_EQ(toHex(digest, sizeof digest), oracleHex(kMd5, messages[lane])) << "length " << lengths[lane];
  }
}

TEST(Sha1Transform, ExtensionPathEqualsPortableBlockFunction) {
  if (!sha1_shaniAvailable()) GTEST_SKIP() << "no SHA extensions on this processor";
  qxuf_test::RandomBytes random(3);
  for (int round = 0; round < 50; ++round) {
    size_t blocks = 1 + random.below(8);
    Bytes data = random.bytes(64 * blocks);
    // Random states, not SHA-1's initial values, so the two paths are compared as they would run
    // in the middle of a message.
    Bytes seed = random.bytes(20);
    uint32_t portable[5], accelerated[5];
    std::memcpy(portable, seed.data(), 20);
    std::memcpy(accelerated, seed.data(), 20);
    // The portable function takes one block at a time and carries its state forward; the other
    // gets the block count and must chain the blocks itself.
    for (size_t b = 0; b < blocks; ++b) sha1_transform(portable, data.data() + 64 * b);
    sha1_shaniBlocks(accelerated, data.data(), blocks);
    ASSERT_EQ(0, std::memcmp(portable, accelerated, sizeof portable)) << "round " << round;
  }
}

// The kernel's view of the processor is the oracle for the feature test.
TEST(Sha1Transform, ExtensionTestAgreesWithTheKernelsCpuFlags) {
  std::ifstream cpuinfo("/proc/cpuinfo");
  std::string line;
  // Stops at the first line that begins with "flags"; the body is empty because the condition does
  // the reading. When the file cannot be opened, `line` stays empty and the test is skipped.
  while (std::getline(cpuinfo, line) && line.rfind("flags", 0) != 0) {
  }
  if (line.empty()) GTEST_SKIP() << "no flags line in /proc/cpuinfo";
  std::istringstream words(line);
  bool sha = false, sse41 = false;
  for (std::string word; words >> word;) {
    // Whole words are compared, so a longer flag that merely contains the name does not count.
    // Once found, a flag stays set for the rest of the line.
    sha |= word == "sha_ni";
    sse41 |= word == "sse4_1";
  }
  // Both flags are needed: a processor that lists only one of them must be reported as
  // unavailable.
  EXPECT_EQ(sha1_shaniAvailable(), sha && sse41) << line;
}

class Md5File : public ::testing::Test {
 protected:
  // Replaces the file's former content and reopens it for reading at its start. The caller owns
  // the returned stream and closes it before the next call.
  FILE* openWith(const Bytes& content) {
    std::string path = (dir_.path() / "input.bin").string();
    FILE* out = std::fopen(path.c_str(), "wb");
    if (!content.empty()) std::fwrite(content.data(), 1, content.size(), out);
    std::fclose(out);
    return std::fopen(path.c_str(), "rb");
  }
  qxuf_test::TempDir dir_;
};

TEST_F(Md5File, DigestOfStreamFromCurrentPosition) {
  qxuf_test::RandomBytes random(4);
  // An empty stream, one byte either side of 4096, 4096 itself, and a longer length that is no
  // multiple of it.
  for (size_t length : {size_t(0), size_t(4095), size_t(4096), size_t(4097), size_t(12345)}) {
    Bytes data = random.bytes(length);
    FILE* in = openWith(data);
    ASSERT_NE(in, nullptr);
    uint8_t out[MD5_DIGEST_SIZE];
    EXPECT_TRUE(md5_digestFile(in, out));
    EXPECT_EQ(toHex(out, sizeof out), oracleHex(kMd5, data)) << "length " << length;
    std::fclose(in);
  }
  Bytes data = random.bytes(5000);
  FILE* in = openWith(data);
  // Hashing begins where the stream stands: skipping 1000 of 5000 bytes must give the digest of
  // the last 4000.
  std::fseek(in, 1000, SEEK_SET);
  uint8_t out[MD5_DIGEST_SIZE];
  EXPECT_TRUE(md5_digestFile(in, out));
  EXPECT_EQ(toHex(out, sizeof out), oracleHex(kMd5, Bytes(data.begin() + 1000, data.end())));
  std::fclose(in);
}

TEST_F(Md5File, NullOrFailingStreamIsRefused) {
  uint8_t out[MD5_DIGEST_SIZE];
  EXPECT_FALSE(md5_digestFile(nullptr, out));
  std::string path = (dir_.path() / "write-only.bin").string();
  FILE* writeOnly = std::fopen(path.c_str(), "wb");  // reading it sets the error state
  ASSERT_NE(writeOnly, nullptr);
  // A read error must answer false, so it cannot pass for the end of an empty stream.
  EXPECT_FALSE(md5_digestFile(writeOnly, out));
  std::fclose(writeOnly);
}

}  // namespace
