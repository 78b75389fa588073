// The digest object and HMAC: RFC 2202 vectors, OpenSSL HMAC over random keys
// and split messages, creation errors, hex text, reset and the hand-assembled
// HMAC-SHA1 object that the click-time packer builds.
#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>

#include <cctype>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>

#include "basalt_core/runtime/vkt_digest.h"
#include "basalt_core/runtime/vkt_hmac.h"
#include "support/test_util.h"

namespace {

using qxuf_test::Bytes;
using qxuf_test::fromHex;
using qxuf_test::fromText;
using qxuf_test::toHex;

// Digest of `message` (fed in the given pieces) by an object of `kind`.
std::string objectHex(uint32_t kind, const Bytes* key, const Bytes& message,
                      const std::vector<size_t>& cuts = {}) {
  // Runs a full life cycle: create, one update per piece, final, destroy. `cuts` are offsets into
  // the message, in ascending order and no larger than its size; a falling offset would make `cut
  // - start` wrap.
  VKT_Digest* digest = nullptr;
  VKT_DigestKey keyArgument{key ? key->data() : nullptr, key ? key->size() : 0};
  int32_t result = VKT_Digest_create(nullptr, kind, key ? &keyArgument : nullptr,
                                     sizeof keyArgument, &digest);
  EXPECT_EQ(result, 0);
  // Without an object there is nothing to feed; the empty text also makes the caller's comparison
  // fail.
  if (result != 0) return "";
  static const uint8_t kNothing = 0;  // an empty vector's data() may be NULL
  const uint8_t* bytes = message.empty() ? &kNothing : message.data();
  size_t start = 0;
  // Each cut ends one piece and starts the next: cuts of {4} on a 10-byte message give pieces of 4
  // and 6 bytes.
  for (size_t cut : cuts) {
    EXPECT_EQ(VKT_Digest_update(digest, bytes + start, cut - start), 0);
    start = cut;
  }
  // Feeds what is left after the last cut, or the whole message when there are none. The length
  // may be 0, which update accepts.
  EXPECT_EQ(VKT_Digest_update(digest, bytes + start, message.size() - start), 0);
  const uint8_t* out = nullptr;
  uint32_t length = 0;
  EXPECT_EQ(VKT_Digest_final(digest, &out, &length, nullptr), 0);
  // The text is built before the destroy, since `out` points to memory the object handed out.
  std::string hex = toHex(out, length);
  EXPECT_EQ(VKT_Digest_destroy(&digest), 0);
  EXPECT_EQ(digest, nullptr);
  return hex;
}

// RFC 2202 sections 2 and 3 (HMAC-MD5 keys are 16 bytes where HMAC-SHA1's are 20).
TEST(VktHmac, Rfc2202TestCases) {
  // At 80 bytes this key is longer than the 64-byte block of both hashes, so the last two cases go
  // through the path that hashes the key first.
  const Bytes aa80(80, 0xaa);
  const Bytes key25 = fromHex("0102030405060708090a0b0c0d0e0f10111213141516171819");
  struct Case {
    Bytes md5Key, sha1Key, data;
    const char *md5, *sha1;
  } cases[] = {
      {Bytes(16, 0x0b), Bytes(20, 0x0b), fromText("Hi There"), "9294727a3638bb1c13f48ef8158bfc9d",
       "b617318655057264e28bc0b6fb378c8ef146be00"},
      {fromText("Jefe"), fromText("Jefe"), fromText("what do ya want for nothing?"),
       "750c783e6ab0b503eaa86e310a5db738", "effcdf6ae5eb2fa2d27416d5f184df9c259a7c79"},
      {Bytes(16, 0xaa), Bytes(20, 0xaa), Bytes(50, 0xdd), "56be34521d144c88dbb8c733f0e8b3f6",
       "125d7342b9ac11cd91a39af48aa17b4f63f175d3"},
      {key25, key25, Bytes(50, 0xcd), "697eaf0aca3a3aea3a75164746ffaa79",
       "4c9007f4026250c6bc8414f9bf50c86c2d7235da"},
      {Bytes(16, 0x0c), Bytes(20, 0x0c), fromText("Test With Truncation"),
       "56461ef2342edc00f9bab995690efd4c", "4c1a03424b55e07fe7f27be1d58bb9324a9a5a04"},
      {aa80, aa80, fromText("Test Using Larger Than Block-Size Key - Hash Key First"),
       "6b1ab7fe4bd7bf8f0b62e6ce61b9d0cd", "aa4ae5e15272d00e95705637ce8a3b55ed402112"},
      {aa80, aa80,
       fromText("Test Using Larger Than Block-Size Key and Larger Than One Block-Size Data"),
       "6f630fad67cda0ee1fb1f562db3aa53e", "e8e99d0f45237d786d6bbaa7965c7808bbff1a91"},
  };
  // Counts from 1 so that a failure message names the case by its number in the RFC.
  int number = 1;
  for (const auto& c : cases) {
    EXPECT_EQ(objectHex(VKT_DIGEST_HMAC_MD5, &c.md5Key, c.data), c.md5) << "case " << number;
    EXPECT_EQ(objectHex(VKT_DIGEST_HMAC_SHA1, &c.sha1Key, c.data), c.sha1) << "case " << number;
    ++number;
  }
}

TEST(VktHmac, MatchesOpenSslOverRandomKeysAndSplitMessages) {
  qxuf_test::RandomBytes random(21);
  for (int round = 0; round < 300; ++round) {
    Bytes key = random.bytes(random.below(140));  // below, at and above the block size
    Bytes message = random.bytes(random.below(400));
    std::vector<size_t> cuts;
    // The bound is size + 1 so that the cut may also fall at the very end; a cut at 0 or at the
    // end leaves one piece empty. An empty message gets no cut.
    if (!message.empty()) cuts = {random.below(uint32_t(message.size()) + 1)};
    for (bool sha1 : {false, true}) {
      uint8_t expected[EVP_MAX_MD_SIZE];
      unsigned int length = 0;
      // OpenSSL gets the message in one call while the object gets it in pieces, so the comparison
      // also shows that splitting does not change the digest.
      HMAC(sha1 ? EVP_sha1() : EVP_md5(), key.data(), int(key.size()), message.data(),
           message.size(), expected, &length);
      ASSERT_EQ(objectHex(sha1 ? VKT_DIGEST_HMAC_SHA1 : VKT_DIGEST_HMAC_MD5, &key, message, cuts),
                toHex(expected, length))
          << "key length " << key.size() << " message length " << message.size();
    }
  }
}

TEST(VktHmac, LongKeyEqualsItsDigestAndBlockSizeKeyIsUsedDirectly) {
  qxuf_test::RandomBytes random(22);
  Bytes message = random.bytes(100);
  // One byte over the 64-byte block is the shortest key that gets hashed first, so its 20-byte
  // SHA-1 digest used as the key must give the same result.
  Bytes key65 = random.bytes(65);
  uint8_t keyDigest[SHA1_DIGEST_SIZE];
  sha1_digest(key65.data(), key65.size(), keyDigest);
  Bytes hashedKey(keyDigest, keyDigest + sizeof keyDigest);
  EXPECT_EQ(objectHex(VKT_DIGEST_HMAC_SHA1, &key65, message),
            objectHex(VKT_DIGEST_HMAC_SHA1, &hashedKey, message));

  // A key of exactly one block is still used as it stands. Together with the 65-byte key this pins
  // the limit: hashing at 64 would make both sides below equal.
  Bytes key64 = random.bytes(64);
  uint8_t key64Digest[SHA1_DIGEST_SIZE];
  sha1_digest(key64.data(), key64.size(), key64Digest);
  Bytes hashed64(key64Digest, key64Digest + sizeof key64Digest);
  EXPECT_NE(objectHex(VKT_DIGEST_HMAC_SHA1, &key64, message),
            objectHex(VKT_DIGEST_HMAC_SHA1, &hashed64, message));
}

TEST(VktDigest, CreationRefusesBadKindsKeysAndOutputs) {
  VKT_Digest* digest = reinterpret_cast<VKT_Digest*>(0x1);  // must be cleared on failure
  // Unknown kinds give -3, which sets them apart from the -1 of bad arguments, and the output
  // pointer is cleared.
  for (uint32_t kind : {0u, 3u, 5u, 16u, 0x80000000u}) {
    EXPECT_EQ(VKT_Digest_create(nullptr, kind, nullptr, 0, &digest), -3) << kind;
    EXPECT_EQ(digest, nullptr);
  }
  Bytes key = fromText("key");
  VKT_DigestKey keyArgument{key.data(), key.size()};
  // The fourth argument must be the size of the key structure; 8 is too small for a pointer and a
  // length on a 64-bit platform.
  EXPECT_EQ(VKT_Digest_create(nullptr, VKT_DIGEST_HMAC_SHA1, &keyArgument, 8, &digest), -1);
  // The structure size is right here, but an HMAC cannot be created without a key.
  EXPECT_EQ(VKT_Digest_create(nullptr, VKT_DIGEST_HMAC_MD5, nullptr, sizeof keyArgument, &digest),
            -1);
  EXPECT_EQ(digest, nullptr);
  EXPECT_EQ(VKT_Digest_create(nullptr, VKT_DIGEST_MD5, nullptr, 0, nullptr), -1);
  EXPECT_EQ(VKT_Digest_destroy(nullptr), -1);
  // `digest` is NULL after the failed creations, so this covers a valid address that holds no
  // object, next to the NULL address above.
  EXPECT_EQ(VKT_Digest_destroy(&digest), -1);
}

// Owns the object of each test, so it is released even when a failed ASSERT leaves the test early.
class DigestObject : public ::testing::Test {
 protected:
  void TearDown() override {
    // The check is needed because destroy refuses a NULL object with -1.
    if (digest_ != nullptr) VKT_Digest_destroy(&digest_);
  }
  VKT_Digest* digest_ = nullptr;
};

TEST_F(DigestObject, UpperHexSha1AndRepeatedFinal) {
  // The output format is a flag combined with the kind. Creation splits them, so `kind` below
  // holds plain SHA-1 and `upperHex` holds the flag.
  ASSERT_EQ(VKT_Digest_create(nullptr, VKT_DIGEST_SHA1 | VKT_DIGEST_UPPER_HEX, nullptr, 0, &digest_),
            0);
  EXPECT_EQ(digest_->kind, VKT_DIGEST_SHA1);
  EXPECT_EQ(digest_->upperHex, 1u);
  ASSERT_EQ(VKT_Digest_update(digest_, "abc", 3), 0);
  const uint8_t* out = nullptr;
  uint32_t length = 0;
  const char* hex = nullptr;
  ASSERT_EQ(VKT_Digest_final(digest_, &out, &length, &hex), 0);
  EXPECT_EQ(length, 20u);
  EXPECT_STREQ(hex, "A9993E364706816ABA3E25717850C26C9CD0D89D");
  // The flag affects only the hex text; the raw bytes are the same digest, and toHex prints them
  // in lower case.
  EXPECT_EQ(toHex(out, length), "a9993e364706816aba3e25717850c26c9cd0d89d");

  // An update after the final changes nothing; a second final hands out the same.
  EXPECT_EQ(VKT_Digest_update(digest_, "more", 4), 0);
  const char* again = nullptr;
  ASSERT_EQ(VKT_Digest_final(digest_, nullptr, nullptr, &again), 0);
  // Compares pointers, not text: the second final returns the very same buffer.
  EXPECT_EQ(again, hex);
  EXPECT_STREQ(again, "A9993E364706816ABA3E25717850C26C9CD0D89D");

  // Reset starts a new digest.
  ASSERT_EQ(VKT_Digest_reset(digest_), 0);
  // Final directly after reset gives the SHA-1 of the empty message, which shows that neither
  // "abc" nor the ignored "more" is left over.
  ASSERT_EQ(VKT_Digest_final(digest_, nullptr, nullptr, &hex), 0);
  EXPECT_STREQ(hex, "DA39A3EE5E6B4B0D3255BFEF95601890AFD80709");
}

TEST_F(DigestObject, Md5LowerHexAndArgumentChecks) {
  ASSERT_EQ(VKT_Digest_create(nullptr, VKT_DIGEST_MD5, nullptr, 0, &digest_), 0);
  // NULL data is refused when the length is not 0. The refused and empty updates here must leave
  // the state alone, as the MD5 of just "abc" below confirms.
  EXPECT_EQ(VKT_Digest_update(digest_, nullptr, 3), -1);
  EXPECT_EQ(VKT_Digest_update(nullptr, "abc", 3), -1);
  EXPECT_EQ(VKT_Digest_update(digest_, "abc", 0), 0);
  EXPECT_EQ(VKT_Digest_update(digest_, "abc", 3), 0);
  // At least one output has to be asked for. The refusal must not finish the digest, since the
  // next valid final still has to deliver it.
  EXPECT_EQ(VKT_Digest_final(digest_, nullptr, nullptr, nullptr), -1);
  EXPECT_EQ(VKT_Digest_final(nullptr, nullptr, nullptr, nullptr), -1);
  const char* hex = nullptr;
  ASSERT_EQ(VKT_Digest_final(digest_, nullptr, nullptr, &hex), 0);
  EXPECT_STREQ(hex, "900150983cd24fb0d6963f7d28e17f72");
  EXPECT_EQ(VKT_Digest_reset(nullptr), -1);
}

TEST_F(DigestObject, HmacResetKeepsTheKey) {
  Bytes key = fromText("Jefe");
  VKT_DigestKey keyArgument{key.data(), key.size()};
  ASSERT_EQ(VKT_Digest_create(nullptr, VKT_DIGEST_HMAC_MD5 | VKT_DIGEST_UPPER_HEX, &keyArgument,
                              sizeof keyArgument, &digest_),
            0);
  const std::string message = "what do ya want for nothing?";
  // The key is given once, at creation. Equal digests in all three passes show that reset goes
  // back to the keyed state and not to an unkeyed one.
  for (int pass = 0; pass < 3; ++pass) {
    ASSERT_EQ(VKT_Digest_update(digest_, message.data(), message.size()), 0);
    const char* hex = nullptr;
    uint32_t length = 0;
    const uint8_t* out = nullptr;
    ASSERT_EQ(VKT_Digest_final(digest_, &out, &length, &hex), 0);
    EXPECT_EQ(length, 16u);
    EXPECT_STREQ(hex, "750C783E6AB0B503EAA86E310A5DB738") << "pass " << pass;
    ASSERT_EQ(VKT_Digest_final(digest_, nullptr, nullptr, &hex), 0);  // second final: same
    EXPECT_STREQ(hex, "750C783E6AB0B503EAA86E310A5DB738");
    // Without the reset the next pass would have its update ignored, because the digest is already
    // final.
    ASSERT_EQ(VKT_Digest_reset(digest_), 0);
  }
}

// The click-time packer's way: object and HMAC context filled by hand.
TEST(VktHmac, HandAssembledSha1Object) {
  // calloc zeroes the fields that are not set below, so the HMAC context starts without an inner
  // object.
  VKT_Digest* digest = static_cast<VKT_Digest*>(std::calloc(1, sizeof(VKT_Digest)));
  VKT_HMAC* hmac = static_cast<VKT_HMAC*>(std::calloc(1, sizeof(VKT_HMAC)));
  ASSERT_NE(digest, nullptr);
  ASSERT_NE(hmac, nullptr);
  hmac->keyed = 0;
  hmac->innerKind = VKT_DIGEST_SHA1;
  hmac->pool = nullptr;
  digest->kind = VKT_DIGEST_HMAC_SHA1;
  digest->algo = hmac;
  // The three function pointers and the cleanup are called directly on the HMAC context below,
  // bypassing the VKT_Digest functions.
  digest->init = VKT_HMAC_initSHA1;
  digest->update = VKT_HMAC_update;
  digest->final = VKT_HMAC_final;
  digest->cleanup = VKT_Digest_release;

  Bytes key(20, 0x0b);
  VKT_DigestKey keyArgument{key.data(), key.size()};
  // Init takes the key and also fills in the block size and digest length, which were left at zero
  // above.
  ASSERT_EQ(digest->init(hmac, &keyArgument), 0);
  EXPECT_EQ(hmac->blockSize, 64u);
  EXPECT_EQ(hmac->digestLength, 20u);
  ASSERT_EQ(digest->update(hmac, "Hi There", 8), 0);
  uint8_t out[SHA1_DIGEST_SIZE];
  ASSERT_EQ(digest->final(hmac, out), 0);
  EXPECT_EQ(toHex(out, sizeof out), "b617318655057264e28bc0b6fb378c8ef146be00");
  EXPECT_EQ(hmac->finalised, 1);
  uint8_t untouched[SHA1_DIGEST_SIZE];
  // A pattern shows whether the second final writes: 20 untouched bytes of 0x55 print as forty '5'
  // characters.
  std::memset(untouched, 0x55, sizeof untouched);
  ASSERT_EQ(digest->final(hmac, untouched), 0);  // finalised: writes nothing
  EXPECT_EQ(toHex(untouched, sizeof untouched), std::string(40, '5'));

  // Cleanup releases the inner object and clears the pointer, but not the context itself, which is
  // why `hmac` can still be read and is freed here.
  EXPECT_EQ(digest->cleanup(hmac), 0);
  EXPECT_EQ(hmac->inner, nullptr);
  std::free(hmac);
  std::free(digest);
}

TEST(VktHmac, FinalWithoutInnerObjectFails) {
  VKT_HMAC hmac;
  // A zeroed context stands for one that was never given a key: final has no inner object to
  // finish, and the refused setKey leaves `keyed` at 0.
  std::memset(&hmac, 0, sizeof hmac);
  uint8_t out[SHA1_DIGEST_SIZE];
  EXPECT_EQ(VKT_HMAC_final(&hmac, out), -1);
  EXPECT_EQ(VKT_HMAC_setKey(&hmac, nullptr), -1);
  EXPECT_EQ(hmac.keyed, 0);
}

}  // namespace

// Argument faults come back as -1 with one "invalid parameters" line at level
// 1, logged under the function that refused them.
TEST(VktDigest, ArgumentFaultsAreLoggedAsInvalidParameters) {
  VKT_Digest* digest = nullptr;
  ASSERT_EQ(VKT_Digest_create(nullptr, VKT_DIGEST_SHA1, nullptr, 0, &digest), 0);
  // Value-initialised to zero, so it has no inner object and both update and final must refuse it.
  VKT_HMAC unkeyed{};
  const uint8_t* out = nullptr;
  VKT_DigestKey keyArgument{nullptr, 0};
  // Stays NULL through the failed creations, which makes it the empty object for the last destroy
  // case.
  VKT_Digest* none = nullptr;
  struct Case {
    // The name the log line must carry. It can differ from the function called: creating an HMAC
    // with a NULL key is refused, and logged, by VKT_HMAC_setKey.
    const char* function;
    std::function<int32_t()> call;
  };
  const Case cases[] = {
      {"VKT_Digest_create", [] { return VKT_Digest_create(nullptr, VKT_DIGEST_MD5, nullptr, 0, nullptr); }},
      {"VKT_Digest_create",
       [&] { return VKT_Digest_create(nullptr, VKT_DIGEST_HMAC_SHA1, &keyArgument, 8, &none); }},
      {"VKT_HMAC_setKey",
       [&] { return VKT_Digest_create(nullptr, VKT_DIGEST_HMAC_MD5, nullptr, sizeof keyArgument, &none); }},
      {"VKT_Digest_update", [&] { return VKT_Digest_update(digest, nullptr, 3); }},
      {"VKT_Digest_update", [] { return VKT_Digest_update(nullptr, "abc", 3); }},
      {"VKT_Digest_final", [&] { return VKT_Digest_final(digest, nullptr, nullptr, nullptr); }},
      {"VKT_Digest_final", [&] { return VKT_Digest_final(nullptr, &out, nullptr, nullptr); }},
      {"VKT_Digest_reset", [] { return VKT_Digest_reset(nullptr); }},
      {"VKT_Digest_destroy", [] { return VKT_Digest_destroy(nullptr); }},
      {"VKT_Digest_destroy", [&] { return VKT_Digest_destroy(&none); }},
      {"VKT_HMAC_update", [&] { return VKT_HMAC_update(&unkeyed, "abc", 3); }},
      {"VKT_HMAC_final", [&] { return VKT_HMAC_final(&unkeyed, nullptr); }},
      {"VKT_HMAC_setKey", [] { return VKT_HMAC_setKey(nullptr, nullptr); }},
  };
  for (const Case& c : cases) {
    // One capture per case, so the count of 1 also rules out a second line from a caller further
    // up.
    qxuf_test::LogCapture capture;
    EXPECT_EQ(c.call(), -1) << c.function;
    // Has to be an ASSERT, because the next statement reads the first line and needs it to exist.
    ASSERT_EQ(capture.count(), 1u) << c.function;
    const CapturedLine line = capture.lines()[0];
    EXPECT_EQ(line.text, "invalid parameters") << c.function;
    EXPECT_EQ(line.level, QXUF_LOG_ERROR) << c.function;
    EXPECT_EQ(line.function, c.function);
  }
  // The refused calls must leave the live object intact, so it can still be destroyed normally.
  EXPECT_EQ(VKT_Digest_destroy(&digest), 0);
}
