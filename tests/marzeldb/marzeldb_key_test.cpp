// Record keys: the first 10 bytes of SHA-1 over the text, its last min(n, 4)
// bytes and the byte n mod 256, checked against published vectors and
// Python's hashlib.
#include <gtest/gtest.h>

#include <openssl/evp.h>

#include <string>
#include <vector>

#include "marzeldb/marzeldb_key.h"
#include "support/test_util.h"

namespace {

using qxuf_test::Bytes;
using qxuf_test::LogCapture;
using qxuf_test::toHex;

class MarzelKey : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_EQ(MarzelDB_init_hasher(&hasher_), 0); }
  void TearDown() override {
    if (hasher_ != nullptr) {
      EXPECT_EQ(MarzelDB_uninit_hasher(&hasher_), 0);
    }
  }

  std::string keyHex(const std::string& text) {
    uint8_t key[MARZELDB_KEY_SIZE] = {0};
    EXPECT_EQ(MarzelDB_get_url_hash(hasher_, text.data(), text.size(), key), 0);
    return toHex(key, sizeof key);
  }

  VKT_Digest* hasher_ = nullptr;
};

TEST_F(MarzelKey, PublishedVectors) {
  EXPECT_EQ(keyHex("abc"), "7affbd1dff8cf16bfcdf");
  EXPECT_EQ(keyHex("abcdef"), "95a2f272ce7dfaca5e00");
}

TEST_F(MarzelKey, LengthByteIsTheLengthModulo256) {
  // A text of 300 bytes hashes its bytes, its last four and the byte 44.
  std::string text(300, 'x');
  text.replace(296, 4, "tail");
  std::string hashed = text + "tail" + std::string(1, char(44));
  std::string digest = qxuf_test::opensslDigest(EVP_sha1(), hashed);
  EXPECT_EQ(keyHex(text), toHex(reinterpret_cast<const uint8_t*>(digest.data()), MARZELDB_KEY_SIZE));
}

TEST_F(MarzelKey, MatchesPythonHashlib) {
  // Texts of every tail length and around the length byte's wrap, with any
  // byte values, zero included; one hasher derives them all in turn.
  qxuf_test::RandomBytes random(2021);
  std::vector<Bytes> texts;
  for (size_t length : {1, 2, 3, 4, 5, 9, 10, 63, 64, 255, 256, 257, 300, 511, 2318, 4096}) {
    texts.push_back(random.bytes(length));
  }
  texts.push_back(qxuf_test::fromText("www.example.com:80/a/b/"));
  qxuf_test::TempDir dir;
  std::string input;
  for (const Bytes& text : texts) input += toHex(text) + "\n";
  std::ofstream(dir.path() / "texts") << input;
  std::string output = qxuf_test::runPython(R"(
import hashlib
for line in open(sys.argv[1]):
    t = bytes.fromhex(line.strip())
    n = len(t)
    print(hashlib.sha1(t + t[n - min(n, 4):] + bytes([n % 256])).hexdigest()[:20])
)",
                                            "'" + (dir.path() / "texts").string() + "'");
  std::vector<std::string> expected = qxuf_test::splitLines(output);
  ASSERT_EQ(expected.size(), texts.size());
  for (size_t i = 0; i < texts.size(); ++i) {
    EXPECT_EQ(keyHex(std::string(texts[i].begin(), texts[i].end())), expected[i]) << "length " << texts[i].size();
  }
}

TEST_F(MarzelKey, ArgumentFaults) {
  LogCapture log;
  uint8_t key[MARZELDB_KEY_SIZE] = {0};
  EXPECT_EQ(MarzelDB_get_url_hash(nullptr, "abc", 3, key), -1);
  EXPECT_EQ(MarzelDB_get_url_hash(hasher_, nullptr, 3, key), -1);
  EXPECT_EQ(MarzelDB_get_url_hash(hasher_, "abc", 3, nullptr), -1);
  EXPECT_EQ(MarzelDB_get_url_hash(hasher_, "abc", 0, key), -1);
  EXPECT_EQ(toHex(key, sizeof key), "00000000000000000000");
  EXPECT_EQ(MarzelDB_init_hasher(nullptr), -1);
  EXPECT_EQ(MarzelDB_uninit_hasher(nullptr), -1);
  for (const std::string& text : log.texts()) EXPECT_EQ(text, "Invalid parameters");
  EXPECT_EQ(log.count(), 6u);

  VKT_Digest* none = nullptr;
  log.clear();
  EXPECT_EQ(MarzelDB_uninit_hasher(&none), -1);
  EXPECT_TRUE(log.has("Uninit a non-inited hasher", QXUF_LOG_ERROR));
  EXPECT_EQ(MarzelDB_uninit_hasher(&hasher_), 0);
  EXPECT_EQ(hasher_, nullptr);
}

int32_t failingFinal(void*, uint8_t*) { return -1; }

TEST_F(MarzelKey, DigestFailureLogsTheCountedText) {
  // The text is a pointer and a length: the message shows exactly those bytes.
  VKT_DigestFinalFunc final = hasher_->final;
  hasher_->final = failingFinal;
  LogCapture log;
  uint8_t key[MARZELDB_KEY_SIZE] = {0};
  EXPECT_EQ(MarzelDB_get_url_hash(hasher_, "abcdef", 3, key), -1);
  hasher_->final = final;
  EXPECT_TRUE(log.has("Failed to get hash value for url \"abc\"", QXUF_LOG_ERROR));
  EXPECT_EQ(keyHex("abc"), "7affbd1dff8cf16bfcdf");  // the hasher serves on after a failure
}

}  // namespace
