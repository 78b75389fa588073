// The cipher module: FIPS 197 and SP 800-38A AES-CBC vectors (also with the
// chain split across calls), AES-CBC against OpenSSL EVP, FIPS 81 DES-ECB,
// the pad byte, the capacity, length and key-argument checks, and the IV rules.
#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <algorithm>
#include <cstring>
#include <string>

#include "basalt_core/runtime/vkt_cipher.h"
#include "support/test_util.h"

namespace {

using qxuf_test::Bytes;
using qxuf_test::fromHex;
using qxuf_test::toHex;

// Key argument: key, IV and, when `flag` >= 0, the resetIvPerCall byte.
Bytes keyArgument(const Bytes& key, const Bytes& iv, int flag = -1) {
  // The cipher takes key, IV and flag as one run of bytes. An AES-128 key with its IV is 32 bytes
  // long, and 33 with the flag, so the length alone tells whether the flag is present.
  Bytes out = key;
  out.insert(out.end(), iv.begin(), iv.end());
  if (flag >= 0) out.push_back(uint8_t(flag));
  return out;
}

// Any length other than 16 or 24 selects AES-256, so callers must pass 16, 24 or 32.
uint32_t aesType(size_t keyBytes) {
  return keyBytes == 16 ? VKT_CIPHER_AES128_CBC
                        : keyBytes == 24 ? VKT_CIPHER_AES192_CBC : VKT_CIPHER_AES256_CBC;
}

// The fixture holds one cipher at a time. A test that needs several must destroy the current one
// before calling make again, because create stores the new handle over cipher_.
class CipherTest : public ::testing::Test {
 protected:
  // Destroy sets the handle to null, so a cipher the test has already destroyed is skipped here.
  // One left behind by a failed ASSERT is still released.
  void TearDown() override {
    if (cipher_ != nullptr) {
      EXPECT_EQ(VKT_Cipher_destroy(&cipher_), 0);
    }
  }
  // A failed ASSERT leaves only this helper; the failure is recorded, but the calling test goes
  // on.
  void make(uint32_t type, const Bytes& key) {
    ASSERT_EQ(VKT_Cipher_create(nullptr, type, key.data(), uint32_t(key.size()), &cipher_), 0);
  }
  // Runs crypt with a capacity of exactly the rounded length.
  Bytes crypt(const Bytes& input, bool encrypt, size_t capacity = 0) {
    // Twenty bytes give 35 / 16 * 16 = 32. A capacity of 0 means this default, so tests of a real
    // zero capacity call VKT_Cipher_crypt directly, and DES tests pass their own multiple of 8.
    if (capacity == 0) capacity = (input.size() + 15) / 16 * 16;
    Bytes out(capacity, 0xEE);
    uint32_t written = 0;
    int32_t result = VKT_Cipher_crypt(cipher_, input.data(), uint32_t(input.size()), out.data(),
                                      uint32_t(out.size()), &written, encrypt ? 1 : 0);
    EXPECT_EQ(result, 0);
    // Cutting the buffer to the reported count makes later comparisons check that count as well as
    // the bytes.
    out.resize(written);
    return out;
  }
  VKT_Cipher* cipher_ = nullptr;
};

TEST_F(CipherTest, Fips197AppendixC) {
  const Bytes plain = fromHex("00112233445566778899aabbccddeeff");
  const struct {
    const char* key;
    const char* cipher;
  } cases[] = {
      {"000102030405060708090a0b0c0d0e0f", "69c4e0d86a7b0430d8cdb78070b4c55a"},
      {"000102030405060708090a0b0c0d0e0f1011121314151617", "dda97ca4864cdfe06eaf70a0ec0d7191"},
      {"000102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e1f",
       "8ea2b7ca516745bfeafc49904b496089"},
  };
  for (const auto& c : cases) {
    Bytes key = fromHex(c.key);
    // One block under a zero IV is the block cipher itself.
    make(aesType(key.size()), keyArgument(key, Bytes(16, 0)));
    EXPECT_EQ(toHex(crypt(plain, true)), c.cipher);
    // The same cipher object deciphers straight after enciphering, so the first call must not
    // disturb the IV from which the second starts.
    EXPECT_EQ(toHex(crypt(fromHex(c.cipher), false)), toHex(plain));
    // This frees the handle before the next make overwrites it and leaves it null for TearDown
    // after the last key.
    VKT_Cipher_destroy(&cipher_);
  }
}

// NIST SP 800-38A F.2.1 to F.2.6.
TEST_F(CipherTest, Sp800_38aCbcVectorsWholeAndSplit) {
  const Bytes iv = fromHex("000102030405060708090a0b0c0d0e0f");
  const Bytes plain = fromHex(
      "6bc1bee22e409f96e93d7e117393172aae2d8a571e03ac9c9eb76fac45af8e51"
      "30c81c46a35ce411e5fbc1191a0a52eff69f2445df4f9b17ad2b417be66c3710");
  const struct {
    const char* key;
    const char* cipher;
  } cases[] = {
      {"2b7e151628aed2a6abf7158809cf4f3c",
       "7649abac8119b246cee98e9b12e9197d5086cb9b507219ee95db113a917678b2"
       "73bed6b8e3c1743b7116e69e222295163ff1caa1681fac09120eca307586e1a7"},
      {"8e73b0f7da0e6452c810f32b809079e562f8ead2522c6b7b",
       "4f021db243bc633d7178183a9fa071e8b4d9ada9ad7dedf4e5e738763f69145a"
       "571b242012fb7ae07fa9baac3df102e008b0e27988598881d920a9e64f5615cd"},
      {"603deb1015ca71be2b73aef0857d77811f352c073b6108d72d9810a30914dff4",
       "f58c4c04d6e5f1ba779eabfb5f7bfbd69cfc4e967edb808d679f777bc6702c7d"
       "39f23369a9d9bacfa530e26304231461b2eb05e2c39be9fcda6c19078c6a9d1b"},
  };
  for (const auto& c : cases) {
    Bytes key = fromHex(c.key);
    const Bytes expected = fromHex(c.cipher);
    make(aesType(key.size()), keyArgument(key, iv));
    EXPECT_EQ(toHex(crypt(plain, true)), c.cipher);
    EXPECT_EQ(toHex(crypt(expected, false)), toHex(plain));
    VKT_Cipher_destroy(&cipher_);

    // Chain carried across calls: one block, then three; both directions.
    make(aesType(key.size()), keyArgument(key, iv, 0));
    // The 64 bytes are split into 16 and 48. With the flag at 0 the second call must chain from
    // the first ciphertext block; starting from the IV again would make every later block differ
    // from the vector.
    Bytes first(plain.begin(), plain.begin() + 16), rest(plain.begin() + 16, plain.end());
    Bytes joined = crypt(first, true);
    Bytes tail = crypt(rest, true);
    joined.insert(joined.end(), tail.begin(), tail.end());
    EXPECT_EQ(toHex(joined), c.cipher);
    // Deciphering has to begin with the original IV, not with the chain value the two enciphering
    // calls left behind.
    ASSERT_EQ(VKT_Cipher_resetIV(cipher_), 0);
    // Here the cut comes after three blocks. The last call can recover its block only if the
    // cipher kept ciphertext bytes 32 to 47 from this call.
    Bytes head = crypt(Bytes(expected.begin(), expected.begin() + 48), false);
    Bytes last = crypt(Bytes(expected.begin() + 48, expected.end()), false);
    head.insert(head.end(), last.begin(), last.end());
    EXPECT_EQ(toHex(head), toHex(plain));
    VKT_Cipher_destroy(&cipher_);
  }
}

// This is the independent oracle for the AES tests. It takes whole blocks only, so a test with a
// shorter last block must complete it before the call.
Bytes evpCbc(const Bytes& key, const Bytes& iv, const Bytes& input, bool encrypt) {
  const EVP_CIPHER* type = key.size() == 16   ? EVP_aes_128_cbc()
                           : key.size() == 24 ? EVP_aes_192_cbc()
                                              : EVP_aes_256_cbc();
  EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
  EVP_CipherInit_ex(ctx, type, nullptr, key.data(), iv.data(), encrypt ? 1 : 0);
  // OpenSSL pads by default, which would add a full block to input that is already a multiple of
  // 16 and would check for padding when deciphering. The module under test does neither.
  EVP_CIPHER_CTX_set_padding(ctx, 0);
  Bytes out(input.size() + 16);
  int length = 0, tail = 0;
  EVP_CipherUpdate(ctx, out.data(), &length, input.data(), int(input.size()));
  EVP_CipherFinal_ex(ctx, out.data() + length, &tail);
  EVP_CIPHER_CTX_free(ctx);
  out.resize(size_t(length + tail));
  return out;
}

TEST_F(CipherTest, AesCbcMatchesOpenSslEvpInPlaceAndApart) {
  qxuf_test::RandomBytes random(31);
  for (int round = 0; round < 200; ++round) {
    // This picks a key of 16, 24 or 32 bytes, the three lengths that aesType and evpCbc tell
    // apart.
    size_t keyBytes = 16 + 8 * random.below(3);
    Bytes key = random.bytes(keyBytes), iv = random.bytes(16);
    Bytes plain = random.bytes(16 * (1 + random.below(20)));
    make(aesType(keyBytes), keyArgument(key, iv));
    Bytes expected = evpCbc(key, iv, plain, true);
    ASSERT_EQ(toHex(crypt(plain, true)), toHex(expected));
    // This line turns the oracle around on its own output, showing that the expected bytes really
    // decipher to the plain text before the module is asked to do so.
    ASSERT_EQ(toHex(evpCbc(key, iv, expected, false)), toHex(plain));

    // CBC needs each ciphertext block once more to decipher the block after it. With input and
    // output at the same address the cipher must keep that block before writing plain text over
    // it.
    Bytes buffer = expected;  // deciphering in place
    uint32_t written = 0;
    ASSERT_EQ(VKT_Cipher_crypt(cipher_, buffer.data(), uint32_t(buffer.size()), buffer.data(),
                               uint32_t(buffer.size()), &written, 0),
              0);
    ASSERT_EQ(toHex(buffer), toHex(plain));
    VKT_Cipher_destroy(&cipher_);
  }
}

TEST_F(CipherTest, AesShortLastBlockIsCompletedWithZeros) {
  qxuf_test::RandomBytes random(32);
  Bytes key = random.bytes(16), iv = random.bytes(16), plain = random.bytes(20);
  make(VKT_CIPHER_AES128_CBC, keyArgument(key, iv));
  Bytes padded = plain;
  // Twenty bytes are one whole block and 4 bytes more, so 12 zeros complete the second. The
  // ciphertext does not record the original length; a caller who needs it must keep it elsewhere.
  padded.resize(32, 0);
  Bytes out = crypt(plain, true);
  EXPECT_EQ(out.size(), 32u);
  EXPECT_EQ(toHex(out), toHex(evpCbc(key, iv, padded, true)));
}

TEST_F(CipherTest, ResetIvPerCallFlag) {
  qxuf_test::RandomBytes random(33);
  Bytes key = random.bytes(16), iv = random.bytes(16), plain = random.bytes(32);

  make(VKT_CIPHER_AES128_CBC, keyArgument(key, iv));  // key length 32: flag 1
  EXPECT_EQ(cipher_->resetIvPerCall, 1);
  Bytes once = crypt(plain, true);
  // Equal input gives equal output only because each call starts from the IV again.
  EXPECT_EQ(toHex(crypt(plain, true)), toHex(once));
  VKT_Cipher_destroy(&cipher_);

  make(VKT_CIPHER_AES128_CBC, keyArgument(key, iv, 0));  // length 33: the byte is taken
  EXPECT_EQ(cipher_->resetIvPerCall, 0);
  // With the flag at 0 the first call still starts from the IV, so it matches the output of the
  // other mode; the modes part at the second call.
  EXPECT_EQ(toHex(crypt(plain, true)), toHex(once));
  Bytes continued = crypt(plain, true);
  EXPECT_NE(toHex(continued), toHex(once));
  Bytes twice = plain;
  twice.insert(twice.end(), plain.begin(), plain.end());
  // Both messages are enciphered as one run of 64 bytes. Bytes 32 to 63 are then what the second
  // separate call must produce.
  Bytes chained = evpCbc(key, iv, twice, true);  // the second call continues this chain
  EXPECT_EQ(toHex(continued), toHex(Bytes(chained.begin() + 32, chained.end())));
  ASSERT_EQ(VKT_Cipher_resetIV(cipher_), 0);
  EXPECT_EQ(toHex(crypt(plain, true)), toHex(once));
}

TEST_F(CipherTest, DesEcbFips81AndPadByte) {
  Bytes key = fromHex("0123456789abcdef");
  // The pad byte follows the 8 key bytes, making a DES key argument of 9 bytes. 0x20 is a space,
  // which lets the padded text below be written as an ordinary string.
  key.push_back(0x20);  // pad byte
  make(VKT_CIPHER_DES_ECB, key);
  const std::string text = "Now is the time for all ";
  Bytes plain(text.begin(), text.end());
  // The text is exactly three DES blocks. The capacity is given because the helper's default would
  // round 24 up to 32.
  EXPECT_EQ(toHex(crypt(plain, true, 24)), "3fa40e8a984d48156a271787ab8883f9893d51ec4b563b53");
  // ECB has no chain, so the first block deciphers alone, with no reset after the call before it.
  EXPECT_EQ(toHex(crypt(fromHex("3fa40e8a984d4815"), false, 8)),
            toHex(Bytes(plain.begin(), plain.begin() + 8)));

  // Three bytes: the encryption of the bytes and five pad bytes.
  Bytes three = qxuf_test::fromText("Now");
  Bytes padded = qxuf_test::fromText("Now     ");
  Bytes out = crypt(three, true, 8);
  EXPECT_EQ(out.size(), 8u);
  EXPECT_EQ(toHex(out), toHex(crypt(padded, true, 8)));

  // Three bytes need a whole block of 8, so a room of 7 is refused with -2 before the output or
  // the written count is touched.
  Bytes small(7, 0xEE);
  uint32_t written = 1234;
  EXPECT_EQ(VKT_Cipher_crypt(cipher_, three.data(), 3, small.data(), 7, &written, 1), -2);
  EXPECT_EQ(small, Bytes(7, 0xEE));
  EXPECT_EQ(written, 1234u);
}

TEST_F(CipherTest, CapacityAndLengthChecks) {
  qxuf_test::RandomBytes random(34);
  make(VKT_CIPHER_AES128_CBC, keyArgument(random.bytes(16), random.bytes(16)));
  Bytes input = random.bytes(20), out(32, 0xEE);
  uint32_t written = 99;
  // Nothing to do: 0, nothing written.
  EXPECT_EQ(VKT_Cipher_crypt(cipher_, input.data(), 0, out.data(), 32, &written, 1), 0);
  EXPECT_EQ(written, 99u);
  // Input without room is a too-small output, not a success.
  EXPECT_EQ(VKT_Cipher_crypt(cipher_, input.data(), 20, out.data(), 0, &written, 1), -2);
  // The room is compared with the rounded length of 32, not with the 20 input bytes, so one byte
  // less is already too small.
  EXPECT_EQ(VKT_Cipher_crypt(cipher_, input.data(), 20, out.data(), 31, &written, 1), -2);
  // Deciphering takes whole blocks; a partial one would be read past its end.
  EXPECT_EQ(VKT_Cipher_crypt(cipher_, input.data(), 20, out.data(), 32, &written, 0), -1);
  // The refused calls so far must have left the whole buffer as it was; a partly written result
  // would show here.
  EXPECT_EQ(out, Bytes(32, 0xEE));
  EXPECT_EQ(VKT_Cipher_crypt(nullptr, input.data(), 20, out.data(), 32, &written, 1), -1);
  EXPECT_EQ(VKT_Cipher_crypt(cipher_, nullptr, 20, out.data(), 32, &written, 1), -1);

  uint64_t size = 0;
  EXPECT_EQ(VKT_Cipher_outputSize(cipher_, 20, &size), 0);
  EXPECT_EQ(size, 32u);
  EXPECT_EQ(VKT_Cipher_outputSize(cipher_, 20, nullptr), -1);

  // Reset takes away the key setup but keeps the object. Using it then gives -3 from crypt and
  // resetIV but -1 from outputSize, and TearDown must still be able to destroy it.
  EXPECT_EQ(VKT_Cipher_reset(cipher_), 0);
  EXPECT_EQ(VKT_Cipher_crypt(cipher_, input.data(), 20, out.data(), 32, &written, 1), -3);
  EXPECT_EQ(VKT_Cipher_outputSize(cipher_, 20, &size), -1);
  EXPECT_EQ(VKT_Cipher_resetIV(cipher_), -3);
  EXPECT_EQ(VKT_Cipher_reset(nullptr), 0) << "nothing to reset is no failure";
}

TEST(Cipher, CreationChecksTypeAndKeyArgument) {
  Bytes key(64, 0x11);
  // The handle starts as a non-null value that is never dereferenced, so the null check below
  // proves that a failed create writes the handle itself.
  VKT_Cipher* cipher = reinterpret_cast<VKT_Cipher*>(0x1);
  EXPECT_EQ(VKT_Cipher_create(nullptr, 13, key.data(), 32, &cipher), -3);
  EXPECT_EQ(cipher, nullptr);
  EXPECT_EQ(VKT_Cipher_create(nullptr, VKT_CIPHER_AES128_CBC, key.data(), 32, nullptr), -1);
  // The key argument must hold the key and the IV (AES) or the pad byte (DES).
  EXPECT_EQ(VKT_Cipher_create(nullptr, VKT_CIPHER_AES128_CBC, key.data(), 31, &cipher), -1);
  // AES-256 needs 32 key bytes and 16 IV bytes, so 47 is one short. The buffer really holds 64
  // bytes; only the stated length is at fault.
  EXPECT_EQ(VKT_Cipher_create(nullptr, VKT_CIPHER_AES256_CBC, key.data(), 47, &cipher), -1);
  EXPECT_EQ(VKT_Cipher_create(nullptr, VKT_CIPHER_DES_ECB, key.data(), 8, &cipher), -1);
  EXPECT_EQ(VKT_Cipher_create(nullptr, VKT_CIPHER_DES_ECB, nullptr, 9, &cipher), -1);
  EXPECT_EQ(cipher, nullptr);

  ASSERT_EQ(VKT_Cipher_create(nullptr, VKT_CIPHER_DES_ECB, key.data(), 9, &cipher), 0);
  EXPECT_EQ(cipher->type, VKT_CIPHER_DES_ECB);
  EXPECT_EQ(cipher->padByte, 0x11);
  // Resetting the IV succeeds on a DES-ECB cipher although that mode has none, so callers need not
  // check the type first.
  EXPECT_EQ(VKT_Cipher_resetIV(cipher), 0);
  EXPECT_EQ(VKT_Cipher_destroy(&cipher), 0);
  EXPECT_EQ(cipher, nullptr);
  // The first destroy set the handle to null, so a second one is refused with -1 and frees nothing
  // twice.
  EXPECT_EQ(VKT_Cipher_destroy(&cipher), -1);
  EXPECT_EQ(VKT_Cipher_destroy(nullptr), -1);
}

// Destroying a cipher leaves none of its key schedules or IVs in the memory
// it gives back: a cipher of a pool stays readable after its destroy.
TEST(Cipher, DestroyCleansTheKeyMaterial) {
  VKT_Pool* pool = nullptr;
  ASSERT_EQ(VKT_Pool_create(nullptr, &pool), 0);
  // The 32 bytes serve as key and IV for AES-128, and the first 9 as key and pad byte for DES.
  Bytes key(32, 0xA5);
  for (const uint32_t type : {uint32_t(VKT_CIPHER_AES128_CBC), uint32_t(VKT_CIPHER_DES_ECB)}) {
    SCOPED_TRACE(type);
    VKT_Cipher* cipher = nullptr;
    ASSERT_EQ(VKT_Cipher_create(pool, type, key.data(), type == VKT_CIPHER_DES_ECB ? 9 : 32, &cipher), 0);
    // Destroy clears the handle, so a second pointer is kept to look at the memory afterwards.
    VKT_Cipher* memory = cipher;
    const uint8_t* bytes = reinterpret_cast<const uint8_t*>(memory);
    // The object must hold something other than zeros while keyed; otherwise finding only zeros
    // after the destroy would prove nothing.
    ASSERT_NE(std::count(bytes, bytes + sizeof *memory, 0), ptrdiff_t(sizeof *memory)) << "keyed";
    ASSERT_EQ(VKT_Cipher_destroy(&cipher), 0);
    // Every byte of the object must be zero, not just the key fields. The check has to come before
    // the pool is destroyed, since the pool owns this memory.
    EXPECT_EQ(std::count(bytes, bytes + sizeof *memory, 0), ptrdiff_t(sizeof *memory));
  }
  VKT_Pool_destroy(&pool);
}

}  // namespace
