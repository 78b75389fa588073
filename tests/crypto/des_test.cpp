// The bit-reversed DES routine: standard DES (OpenSSL) on bit-reversed bytes,
// FIPS 81 known answers, per-owner key schedules, the buffer form and the key
// derivation from two texts (checked against an independent Python derivation
// that reads the same format-key settings).
#define OPENSSL_SUPPRESS_DEPRECATED 1  // the oracle is OpenSSL's single-block DES
#include <gtest/gtest.h>
#include <openssl/des.h>

#include <cstring>
#include <sstream>
#include <string>

#include "crypto/des.h"
#include "qxuf_format_keys.h"
#include "support/test_util.h"

namespace {

using qxuf_test::Bytes;
using qxuf_test::fromHex;
using qxuf_test::toHex;

// Sends fixed and random keys and blocks along two routes that must meet: ourDes on the bytes as
// they are, and standardDes with reversed() applied to key, input and output. Once the block
// function is pinned down this way, ourDes serves as the reference for the in-place, whole-buffer
// and default-schedule forms. The key derivation is checked separately, by comparing its eight
// bytes and one enciphered block with what a Python script prints. Keying must come before any
// cipher call, and the default schedule is the one piece of state that outlives a test.
uint8_t reverseBits(uint8_t v) {
  uint8_t r = 0;
  // Bit i moves to bit 7 - i, so 0x01 becomes 0x80 and 0x13 (00010011) becomes 0xC8 (11001000).
  for (int bit = 0; bit < 8; ++bit) r = uint8_t(r | (((v >> bit) & 1) << (7 - bit)));
  return r;
}

// Only the bits within a byte turn round; the bytes keep their order. Applying it twice gives the
// input back, so the same helper converts into and out of the reversed numbering.
Bytes reversed(const Bytes& in) {
  Bytes out(in.size());
  for (size_t i = 0; i < in.size(); ++i) out[i] = reverseBits(in[i]);
  return out;
}

// Standard DES in OpenSSL on bytes as given.
Bytes standardDes(const Bytes& key, const Bytes& block, bool decrypt) {
  // Both arguments must hold at least eight bytes, as exactly eight are copied from each without a
  // look at their size.
  DES_cblock keyBlock, in, out;
  std::memcpy(keyBlock, key.data(), 8);
  std::memcpy(in, block.data(), 8);
  DES_key_schedule schedule;
  // The unchecked setter takes a key without testing its parity bits or looking for weak keys.
  // Random keys rarely have odd parity in all eight bytes, so a checking setter would turn most of
  // them down.
  DES_set_key_unchecked(&keyBlock, &schedule);
  DES_ecb_encrypt(&in, &out, &schedule, decrypt ? DES_DECRYPT : DES_ENCRYPT);
  return Bytes(out, out + 8);
}

// One keyed context serves both directions; only the flag differs. The result goes to a fresh
// buffer, so `block` can still be compared or used again by the caller.
Bytes ourDes(const des_ctx& ctx, const Bytes& block, bool decrypt) {
  Bytes out(8);
  des_ctxCryptBlock(&ctx, out.data(), block.data(), decrypt ? 1 : 0);
  return out;
}

TEST(DesBlock, EqualsStandardDesOnBitReversedBytes) {
  qxuf_test::RandomBytes random(11);
  for (int round = 0; round < 3000; ++round) {
    Bytes key = random.bytes(8), block = random.bytes(8);
    des_ctx ctx;
    des_ctxSetKey(&ctx, key.data());
    Bytes expected = reversed(standardDes(reversed(key), reversed(block), false));
    Bytes enciphered = ourDes(ctx, block, false);
    ASSERT_EQ(toHex(enciphered), toHex(expected)) << "key " << toHex(key) << " block " << toHex(block);
    // Deciphering the enciphered block shows that the two directions undo each other. The next
    // check deciphers the raw random block instead, which ties the decrypting direction to OpenSSL
    // by itself.
    ASSERT_EQ(toHex(ourDes(ctx, enciphered, true)), toHex(block));
    ASSERT_EQ(toHex(ourDes(ctx, block, true)),
              toHex(reversed(standardDes(reversed(key), reversed(block), true))));
  }
}

TEST(DesBlock, Fips81KnownAnswersInTheReversedNumbering) {
  // Key 0123456789ABCDEF, "Now is the time for all " (FIPS 81, ECB example).
  const Bytes key = fromHex("0123456789abcdef");
  const std::string plain = "Now is the time for all ";
  const char* cipher[] = {"3fa40e8a984d4815", "6a271787ab8883f9", "893d51ec4b563b53"};
  des_ctx ctx;
  des_ctxSetKey(&ctx, reversed(key).data());
  for (int b = 0; b < 3; ++b) {
    // The example is ECB, so its blocks do not depend on each other: block 1 is characters 8 to
    // 15, "he time ", and is compared with the second cipher text alone.
    Bytes block(plain.begin() + 8 * b, plain.begin() + 8 * b + 8);
    EXPECT_EQ(toHex(reversed(ourDes(ctx, reversed(block), false))), cipher[b]) << "block " << b;
  }
}

// Standard DES ignores the lowest bit of each key byte (parity). With the bits reversed that is
// bit 7, hence the 0x80 mask on all eight bytes.
TEST(DesBlock, HighestBitOfEachKeyByteHasNoEffect) {
  qxuf_test::RandomBytes random(12);
  Bytes key = random.bytes(8), block = random.bytes(8);
  Bytes flipped = key;
  for (auto& byte : flipped) byte ^= 0x80;
  des_ctx a, b;
  des_ctxSetKey(&a, key.data());
  des_ctxSetKey(&b, flipped.data());
  EXPECT_EQ(toHex(ourDes(a, block, false)), toHex(ourDes(b, block, false)));
  Bytes lowFlipped = key;
  lowFlipped[0] ^= 0x01;  // a key bit proper does matter
  // Keying `b` again replaces its former schedule completely; `a` still holds the unchanged key.
  des_ctxSetKey(&b, lowFlipped.data());
  EXPECT_NE(toHex(ourDes(a, block, false)), toHex(ourDes(b, block, false)));
}

TEST(DesBlock, InPlaceBlock) {
  des_ctx ctx;
  des_ctxSetKey(&ctx, fromHex("133457799bbcdff1").data());
  Bytes block = fromHex("0123456789abcdef");
  Bytes expected = ourDes(ctx, block, false);
  // Source and destination are the same eight bytes. `expected` has to be computed first, since
  // this call overwrites the block.
  des_ctxCryptBlock(&ctx, block.data(), block.data(), 0);
  EXPECT_EQ(toHex(block), toHex(expected));
}

// Each owner's schedule is its own: keying one leaves the other's results.
TEST(DesContext, OwnersDoNotRekeyEachOther) {
  const Bytes block = fromHex("0011223344556677");
  des_ctx first, second;
  des_ctxSetKey(&first, fromHex("0102030405060708").data());
  // Taken before `second` is keyed, so a schedule shared between the two would show as a
  // difference afterwards.
  Bytes before = ourDes(first, block, false);
  des_ctxSetKey(&second, fromHex("f0e0d0c0b0a09080").data());
  EXPECT_EQ(toHex(ourDes(first, block, false)), toHex(before));
  EXPECT_NE(toHex(ourDes(second, block, false)), toHex(before));

  // The context-free functions work on the default schedule only.
  des_setKey(fromHex("f0e0d0c0b0a09080").data());
  Bytes out(8);
  des_cryptBlock(out.data(), block.data(), 0);
  // The default schedule now has the same key as `second`, so both must agree while `first` still
  // gives its old result.
  EXPECT_EQ(toHex(out), toHex(ourDes(second, block, false)));
  EXPECT_EQ(toHex(ourDes(first, block, false)), toHex(before));
}

TEST(DesBuffer, WholeBlocksOnlyInPlace) {
  des_ctx ctx;
  des_ctxSetKey(&ctx, fromHex("0123456789abcdef").data());
  qxuf_test::RandomBytes random(13);
  Bytes data = random.bytes(24);
  Bytes copy = data;
  ASSERT_EQ(des_ctxCryptBuffer(&ctx, data.data(), data.size(), 0), data.data());
  for (size_t b = 0; b < 3; ++b) {
    // Each block is enciphered alone from the saved copy, so the buffer form must not chain one
    // block into the next.
    Bytes block(copy.begin() + 8 * b, copy.begin() + 8 * b + 8);
    EXPECT_EQ(toHex(Bytes(data.begin() + 8 * b, data.begin() + 8 * b + 8)),
              toHex(ourDes(ctx, block, false)));
  }
  ASSERT_EQ(des_ctxCryptBuffer(&ctx, data.data(), data.size(), 1), data.data());
  EXPECT_EQ(toHex(data), toHex(copy));

  Bytes twelve = random.bytes(12), twelveCopy = twelve;
  // Twelve bytes are not a multiple of eight: the call answers null and leaves even the first
  // whole block as it was. A length of zero is a success that returns the buffer and changes
  // nothing.
  EXPECT_EQ(des_ctxCryptBuffer(&ctx, twelve.data(), twelve.size(), 0), nullptr);
  EXPECT_EQ(twelve, twelveCopy);
  EXPECT_EQ(des_ctxCryptBuffer(&ctx, twelve.data(), 0, 0), twelve.data());
  EXPECT_EQ(twelve, twelveCopy);
  EXPECT_EQ(des_ctxCryptBuffer(&ctx, nullptr, 8, 0), nullptr);
}

Bytes keyFromStrings(const char* a, const char* b) {
  Bytes key(8);
  des_keyFromStrings(a, b, key.data());
  return key;
}

TEST(DesKeyFromStrings, LooksAtFourCharactersOfEachText) {
  const Bytes startBlock(QXUF_FMTKEY_DES_KEY_START_BLOCK,
                         QXUF_FMTKEY_DES_KEY_START_BLOCK + QXUF_FMTKEY_DES_KEY_START_BLOCK_LEN);
  // With no characters on either side no step runs, so the start block comes out unchanged. A null
  // text counts as an empty one.
  EXPECT_EQ(toHex(keyFromStrings("", "")), toHex(startBlock));
  EXPECT_EQ(toHex(keyFromStrings(nullptr, nullptr)), toHex(startBlock));
  EXPECT_EQ(toHex(keyFromStrings("abcdXYZ", "wxyz1")), toHex(keyFromStrings("abcd", "wxyz")));
  EXPECT_NE(toHex(keyFromStrings("abce", "wxyz")), toHex(keyFromStrings("abcd", "wxyz")));
  // The two texts are not interchangeable: the first feeds the low byte of each 16-bit word and
  // the second the high byte.
  EXPECT_NE(toHex(keyFromStrings("ab", "")), toHex(keyFromStrings("", "ab")));

  // des_setKeyFromStrings keys the default schedule with that key.
  const Bytes block = fromHex("8899aabbccddeeff");
  des_setKeyFromStrings("abcd", "wxyz");
  Bytes viaStrings(8);
  des_cryptBlock(viaStrings.data(), block.data(), 0);
  des_ctx ctx;
  des_ctxSetKey(&ctx, keyFromStrings("abcd", "wxyz").data());
  EXPECT_EQ(toHex(viaStrings), toHex(ourDes(ctx, block, false)));
}

// An independent derivation in Python from the same settings file, with the
// block enciphered by python3-cryptography's DES on bit-reversed bytes.
TEST(DesKeyFromStrings, MatchesPythonDerivationAndCipher) {
  // Steps 0 to 3 change the key at byte offsets 0, 4, 2 and 6, and `run` carries over, so each
  // word depends on the characters before it. Characters are sign-extended: 0xE9 with 'q' gives
  // 0x7100 | 0xFFE9 = 0xFFE9, so the second text's character is lost in that step. TripleDES with
  // an eight-byte key uses it three times, which amounts to single DES.
  const char* script = R"PY(
import format_keys
from cryptography.hazmat.primitives.ciphers import Cipher, algorithms, modes
import warnings
warnings.simplefilter("ignore")
keys = format_keys.load(sys.argv[1])
start = keys["DES_KEY_START_BLOCK"]
value = int.from_bytes(keys["DES_KEY_START_VALUE"], "big")
mask = int.from_bytes(keys["DES_KEY_MASK"], "big")
rev = lambda bs: bytes(int(format(b, "08b")[::-1], 2) for b in bs)
signed = lambda c: c - 256 if c >= 128 else c
for pair in sys.argv[2:]:
    t1, t2 = (bytes.fromhex(h) for h in pair.split(":"))
    key = bytearray(start)
    run = value
    for step, word_index in enumerate((0, 2, 1, 3)):
        if step >= len(t1) and step >= len(t2):
            break
        c1 = signed(t1[step]) if step < len(t1) else 0
        c2 = signed(t2[step]) if step < len(t2) else 0
        run = (run ^ (((c2 << 8) | c1) & 0xFFFF) ^ mask) & 0xFFFF
        key[2 * word_index] ^= run & 0xFF
        key[2 * word_index + 1] ^= run >> 8
    des = Cipher(algorithms.TripleDES(rev(bytes(key))), modes.ECB()).encryptor()
    block = bytes(range(0x10, 0x18))
    print(bytes(key).hex(), rev(des.update(rev(block)) + des.finalize()).hex())
)PY";
  // The pairs cover empty and one-sided texts, texts of unequal length, more than four characters,
  // and bytes from 0x80 up, where sign extension matters.
  const std::vector<std::pair<std::string, std::string>> pairs = {
      {"", ""}, {"a", ""}, {"", "z"}, {"abcd", "wxyz"}, {"abcdefgh", "xy"},
      {"\xe9\xff\x80x", "q\xa0"}, {QXUF_FMTKEY_DES_URL_ENGINE_TEXT1, QXUF_FMTKEY_DES_URL_ENGINE_TEXT2},
      {QXUF_FMTKEY_DES_FR_ENGINE_TEXT1, QXUF_FMTKEY_DES_FR_ENGINE_TEXT2}};
  std::string arguments = std::string("'") + QXUF_FORMAT_KEYS_PATH + "'";
  for (const auto& [a, b] : pairs) {
    // Hex keeps bytes such as 0xFF intact on the command line; the empty pair becomes a lone ":".
    arguments += " " + toHex(qxuf_test::fromText(a)) + ":" + toHex(qxuf_test::fromText(b));
  }
  std::vector<std::string> lines = qxuf_test::splitLines(qxuf_test::runPython(script, arguments));
  // Must stop the test on a mismatch, because the loop below indexes `lines` by pair.
  ASSERT_EQ(lines.size(), pairs.size());
  // The same bytes as range(0x10, 0x18) in the script; the two have to change together.
  const Bytes block = fromHex("1011121314151617");
  for (size_t i = 0; i < pairs.size(); ++i) {
    std::istringstream fields(lines[i]);
    std::string keyHex, cipherHex;
    fields >> keyHex >> cipherHex;
    Bytes key = keyFromStrings(pairs[i].first.c_str(), pairs[i].second.c_str());
    EXPECT_EQ(toHex(key), keyHex) << "pair " << i;
    des_ctx ctx;
    // Keys the context straight from the texts instead of from `key`, so this entry point is
    // checked as well as the derivation.
    des_ctxSetKeyFromStrings(&ctx, pairs[i].first.c_str(), pairs[i].second.c_str());
    EXPECT_EQ(toHex(ourDes(ctx, block, false)), cipherHex) << "pair " << i;
  }
}

}  // namespace
