// The extra-header builder. Every produced header is taken apart by Python:
// its length field checked, its Base64 decoded by the base64 module, its bytes
// deciphered by python3-cryptography (DES-ECB or AES-CBC) and its pairs
// percent-decoded by urllib, so the library's own decoder plays no part.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "support/log_capture.h"
#include "qxufutils/qxuf_extra_header.h"
#include "support/test_util.h"

namespace {

using qxuf_test::Bytes;
using qxuf_test::toHex;

// The size of both caller buffers, 4096 bytes, so a text in them has at most 4095 characters and a
// terminator.
constexpr uint32_t kSize = QX_UF_EXTRA_HEADER_SIZE;
// Has 14 characters. A header is this prefix, the number of Base64 characters in decimal, "/" and
// the Base64 text; the sizes worked out in the tests below build on that.
const std::string kPrefix = QX_UF_EXTRA_HEADER_PREFIX;

// What Python made of one header.
struct Decoded {
  std::string deciphered;                                   // padded plain bytes
  std::vector<std::pair<std::string, std::string>> pairs;  // percent-decoded
};

// One header for the Python oracle, with the cipher and alphabet it was made with.
struct HeaderJob {
  std::string kind;  // "des" or "aes"
  Bytes key;
  Bytes iv;          // AES only
  std::string tail;  // Base64 characters of 62 and 63
  std::string prefix;
  std::string header;
};

// Reads one header per line as six hex fields and prints the padded plain bytes and the decoded
// pairs, again in hex. An 8-byte key given to TripleDES is used for all three stages, which equals
// single DES. With validate=True a character outside the Base64 alphabet is an error and is not
// skipped. Trailing spaces are removed as padding before the pairs are split, and splitting comes
// before percent-decoding so that an escaped "," or "=" stays part of its key or value.
const char* kOracle = R"PY(
import base64, re, sys, urllib.parse
from cryptography.hazmat.primitives.ciphers import Cipher, algorithms, modes

for line in open(sys.argv[1]):
    kind, key, iv, tail, prefix, header = [bytes.fromhex(f) if f != "-" else b""
                                           for f in line.split()]
    header = header.decode()
    prefix = prefix.decode()
    assert header.startswith(prefix), header
    match = re.fullmatch(r"(\d+)/(.*)", header[len(prefix):])
    assert match, header
    text = match.group(2)
    assert int(match.group(1)) == len(text), header
    data = base64.b64decode(text.replace(tail[0:1].decode(), "+").replace(tail[1:2].decode(), "/")
                            if tail != b"+/" else text, validate=True)
    if kind == b"des":
        decryptor = Cipher(algorithms.TripleDES(key), modes.ECB()).decryptor()
    else:
        decryptor = Cipher(algorithms.AES(key), modes.CBC(iv)).decryptor()
    plain = decryptor.update(data) + decryptor.finalize()
    pairs = []
    for pair in plain.rstrip(b" ").split(b","):
        k, _, v = pair.partition(b"=")
        pairs.append(urllib.parse.unquote_to_bytes(k).hex() + "=" +
                     urllib.parse.unquote_to_bytes(v).hex())
    print(plain.hex(), ",".join(pairs) if plain.strip(b" ") else "-")
)PY";

// Hex of a text, "-" for the empty text (a field of the oracle's input).
std::string hexOf(const std::string& text) {
  // The oracle splits its input lines at white space, so an empty field would vanish and shift the
  // fields after it.
  if (text.empty()) return "-";
  return toHex(reinterpret_cast<const uint8_t*>(text.data()), text.size());
}

// Goes through bytes and an explicit range, so decoded texts may contain NUL.
std::string textOf(const std::string& hex) {
  Bytes bytes = qxuf_test::fromHex(hex);
  return std::string(bytes.begin(), bytes.end());
}

// Runs Python once for all jobs and returns the results in the order of the jobs, since the oracle
// prints one line per input line.
std::vector<Decoded> decodeWithPython(const std::vector<HeaderJob>& jobs) {
  TempDir dir;
  std::string input = (dir.path() / "headers.txt").string();
  {
    // The inner block closes the stream, and so flushes the file, before Python opens it.
    std::ofstream stream(input);
    for (const HeaderJob& job : jobs) {
      // DES has no IV, but the field must not be empty; "00" fills the place and the oracle does
      // not use it for DES.
      stream << hexOf(job.kind) << ' ' << toHex(job.key) << ' '
             << (job.iv.empty() ? "00" : toHex(job.iv)) << ' ' << hexOf(job.tail) << ' '
             << hexOf(job.prefix) << ' ' << hexOf(job.header) << '\n';
    }
  }
  std::vector<std::string> lines = qxuf_test::splitLines(qxuf_test::runPython(kOracle, input));
  std::vector<Decoded> out;
  for (const std::string& line : lines) {
    Decoded decoded;
    size_t space = line.find(' ');
    decoded.deciphered = textOf(line.substr(0, space));
    std::string pairs = line.substr(space + 1);
    size_t start = 0;
    // Commas and equals signs are safe separators here because keys and values are in hex. For the
    // last pair, end becomes the size of the text, so start ends up one past it and the loop
    // stops.
    while (pairs != "-" && start <= pairs.size()) {
      size_t end = pairs.find(',', start);
      if (end == std::string::npos) end = pairs.size();
      std::string pair = pairs.substr(start, end - start);
      size_t equals = pair.find('=');
      decoded.pairs.emplace_back(textOf(pair.substr(0, equals)), textOf(pair.substr(equals + 1)));
      start = end + 1;
    }
    out.push_back(decoded);
  }
  // A header that fails one of the oracle's assertions ends the script early, which shows here as
  // too few results. Tests that index the results check the size themselves as well.
  EXPECT_EQ(out.size(), jobs.size());
  return out;
}

// A keyed cipher and a Base64 context, freed at the end.
class Codec {
 public:
  // The seed depends on the cipher type and on whether an alphabet is given. The key and IV are
  // kept, since the Python side needs them to decipher. The cipher takes them as one block: 8 key
  // bytes and a pad byte for DES, 16 key bytes followed by 16 IV bytes for AES.
  Codec(uint32_t type, const char* tail = nullptr) {
    qxuf_test::RandomBytes random(type * 7 + (tail != nullptr ? 1 : 0));
    key_ = random.bytes(type == VKT_CIPHER_DES_ECB ? 8 : 16);
    Bytes argument = key_;
    if (type == VKT_CIPHER_DES_ECB) {
      argument.push_back(0);  // pad byte: the builder pads with spaces itself
    } else {
      iv_ = random.bytes(16);
      argument.insert(argument.end(), iv_.begin(), iv_.end());
    }
    EXPECT_EQ(VKT_Cipher_create(nullptr, type, argument.data(), uint32_t(argument.size()),
                                &cipher_), 0);
    EXPECT_EQ(VKT_Base64_create(nullptr, tail, &base64_), 0);
    kind_ = type == VKT_CIPHER_DES_ECB ? "des" : "aes";
    // With no alphabet given, Base64 uses "+" and "/" for 62 and 63, and the oracle has to be told
    // so.
    tail_ = tail != nullptr ? tail : "+/";
  }
  // Both contexts are owned through plain pointers, so a Codec is passed by reference; a copy
  // would destroy the same contexts a second time.
  ~Codec() {
    VKT_Cipher_destroy(&cipher_);
    VKT_Base64_destroy(&base64_);
  }
  VKT_Cipher* cipher() { return cipher_; }
  VKT_Base64* base64() { return base64_; }
  // Copies the header text, so a job stays valid when the buffer it came from is overwritten by
  // the next append.
  HeaderJob job(const std::string& header, const std::string& prefix = kPrefix) const {
    return {kind_, key_, iv_, tail_, prefix, header};
  }

 private:
  VKT_Cipher* cipher_ = nullptr;
  VKT_Base64* base64_ = nullptr;
  Bytes key_, iv_;
  std::string kind_, tail_;
};

// The caller's two 4096-byte texts, on the heap so that the sanitizer build
// sees any write past them.
struct Texts {
  // The empty parentheses zero the arrays, so both start out as empty texts, which the append
  // functions need in order to find the end of the text.
  std::unique_ptr<char[]> plain{new char[kSize]()};
  std::unique_ptr<char[]> out{new char[kSize]()};
};

// Lengths are taken from the strings, so keys and values with NUL bytes go through whole. The call
// carries a size for the header buffer but none for the plain text, whose limit is fixed at kSize.
int32_t appendPair(Texts& texts, Codec& codec, const std::string& key, const std::string& value,
                   bool encodeNow = true, uint32_t outSize = kSize) {
  return qx_uf_formatExtraHdrByKeyValue(texts.plain.get(), texts.out.get(), outSize, key.data(),
                                        uint32_t(key.size()), value.data(),
                                        uint32_t(value.size()), codec.cipher(), codec.base64(),
                                        encodeNow);
}

TEST(ExtraHeader, PairsArePercentEncodedJoinedAndDecipherBack) {
  Codec codec(VKT_CIPHER_DES_ECB);
  Texts texts;
  // The set covers characters that keys and values treat differently: "-" and "_" stay as they are
  // in a key but are escaped in a value, while "." and "~" are escaped in a key. The strings with
  // explicit lengths keep their NUL and their bytes above 0x7F.
  const std::vector<std::pair<std::string, std::string>> pairs = {
      {"a b", "x/y"},
      {"Key-Name_9", "Value09az"},
      {"dots.and~tilde", "dash-and_underscore"},
      {std::string("nul\0byte", 8), std::string("\xff\x80\x01 ,=%", 7)},
      {"empty", ""},
  };
  std::vector<HeaderJob> jobs;
  for (const auto& pair : pairs) {
    // The pairs gather in the same two buffers, so header i carries the first i + 1 pairs and is
    // encoded anew from the whole plain text each time.
    ASSERT_EQ(appendPair(texts, codec, pair.first, pair.second), 1) << pair.first;
    jobs.push_back(codec.job(texts.out.get()));
  }
  EXPECT_STREQ(texts.plain.get(),
               "a%20b=x%2Fy,Key-Name_9=Value09az,dots%2Eand%7Etilde=dash%2Dand%5Funderscore,"
               "nul%00byte=%FF%80%01%20%2C%3D%25,empty=");

  std::vector<Decoded> decoded = decodeWithPython(jobs);
  ASSERT_EQ(decoded.size(), pairs.size());
  for (size_t i = 0; i < pairs.size(); ++i) {
    ASSERT_EQ(decoded[i].pairs.size(), i + 1);
    for (size_t j = 0; j <= i; ++j) {
      EXPECT_EQ(decoded[i].pairs[j], pairs[j]) << "header " << i << ", pair " << j;
    }
  }
  std::string last = decoded.back().deciphered;
  std::string plain = texts.plain.get();
  ASSERT_GE(last.size(), plain.size());
  EXPECT_EQ(last.substr(0, plain.size()), plain);
  // Whatever follows the plain text in the deciphered block has to be spaces. A pad byte from the
  // cipher itself would show up here.
  EXPECT_EQ(last.substr(plain.size()), std::string(last.size() - plain.size(), ' '));
}

TEST(ExtraHeader, ThirteenBytesPadToSixteenUnderDes) {
  Codec codec(VKT_CIPHER_DES_ECB);
  char out[kSize];
  ASSERT_EQ(qx_uf_encrypt_then_b64encode("k=v,k2=v2,k=1", 13, out, kSize, codec.cipher(),
                                         codec.base64(), QX_UF_EXTRA_HEADER_PREFIX),
            1);
  std::string header = out;
  // 13 bytes are padded to 16, which make 24 Base64 characters. With the prefix and "24/" the
  // header has 14 + 3 + 24 = 41 characters.
  ASSERT_EQ(header.size(), kPrefix.size() + 3 + 24);
  EXPECT_EQ(header.substr(0, kPrefix.size() + 3), kPrefix + "24/");
  std::vector<Decoded> decoded = decodeWithPython({codec.job(header)});
  ASSERT_EQ(decoded.size(), 1u);
  EXPECT_EQ(decoded[0].deciphered, "k=v,k2=v2,k=1   ");
}

TEST(ExtraHeader, AesAlphabetsAndPrefixes) {
  // AES pads to 16 bytes; the codec's own alphabet and the caller's prefix
  // (or none) are used as given.
  struct Case {
    uint32_t type;
    const char* tail;
    const char* prefix;
    uint32_t outSize;
  };
  const Case cases[] = {
      {VKT_CIPHER_AES128_CBC, nullptr, QX_UF_EXTRA_HEADER_PREFIX, kSize},
      {VKT_CIPHER_AES128_CBC, "-_", "U1: ", 512},
      {VKT_CIPHER_DES_ECB, "-_", "U2: ", 512},
      {VKT_CIPHER_DES_ECB, nullptr, nullptr, 512},
  };
  // Has 2 + 100 + 3 + 15 = 120 characters. That is a multiple of 8 but not of 16, so DES adds no
  // padding at all and AES adds 8 spaces.
  const std::string plain = "a=" + std::string(100, 'z') + ",b=%3F%3E%3E%3E%3F";
  for (const Case& c : cases) {
    Codec codec(c.type, c.tail);
    std::vector<char> out(c.outSize);
    ASSERT_EQ(qx_uf_encrypt_then_b64encode(plain.data(), uint32_t(plain.size()), out.data(),
                                           c.outSize, codec.cipher(), codec.base64(), c.prefix),
              1);
    std::vector<Decoded> decoded =
        decodeWithPython({codec.job(out.data(), c.prefix != nullptr ? c.prefix : "")});
    ASSERT_EQ(decoded.size(), 1u);
    size_t block = c.type == VKT_CIPHER_DES_ECB ? 8 : 16;
    // Rounds up to whole blocks: for AES (120 + 15) / 16 = 8 blocks or 128 bytes, for DES (120 +
    // 7) / 8 = 15 blocks or 120 bytes.
    size_t padded = (plain.size() + block - 1) / block * block;
    EXPECT_EQ(decoded[0].deciphered, plain + std::string(padded - plain.size(), ' '));
  }
}

TEST(ExtraHeader, EncoderRefusals) {
  Codec codec(VKT_CIPHER_DES_ECB);
  // The reset is done on a copy of the structure, because the row with the missing Base64 context
  // still needs a keyed cipher to get as far as its own error.
  VKT_Cipher reset = *codec.cipher();
  VKT_Cipher_reset(&reset);
  LogCapture log;
  char out[64] = "stale";
  struct Case {
    const char* text;
    uint32_t length;
    char* out;
    uint32_t outSize;
    VKT_Cipher* cipher;
    VKT_Base64* codec;
    int32_t result;
    const char* message;
    int32_t level;
  };
  // The rows follow the stages of the call: bad arguments give -1, a missing or reset cipher -21,
  // and a missing Base64 context -19. The -1 in the last message is the inner code of the Base64
  // step, not the result of the call.
  const Case cases[] = {
      {nullptr, 3, out, 64, codec.cipher(), codec.base64(), -1,
       "Invalid input length or NULL parameter", 0},
      {"abc", 0, out, 64, codec.cipher(), codec.base64(), -1,
       "Invalid input length or NULL parameter", 0},
      {"abc", 3, nullptr, 64, codec.cipher(), codec.base64(), -1,
       "Invalid input length or NULL parameter", 0},
      {"abc", 3, out, 0, codec.cipher(), codec.base64(), -1,
       "Invalid input length or NULL parameter", 0},
      {"abc", 3, out, 64, nullptr, codec.base64(), -21, "Fail to calculate the header!", 1},
      {"abc", 3, out, 64, &reset, codec.base64(), -21, "Fail to calculate the header!", 1},
      {"abc", 3, out, 64, codec.cipher(), nullptr, -19,
       "Fail to encode to base64 string, ErrCode=-1", 0},
  };
  for (const Case& c : cases) {
    // Without this, a message left by an earlier row could satisfy the check for a row that logs
    // nothing.
    log.clear();
    EXPECT_EQ(qx_uf_encrypt_then_b64encode(c.text, c.length, c.out, c.outSize, c.cipher, c.codec,
                                           QX_UF_EXTRA_HEADER_PREFIX),
              c.result)
        << c.message;
    EXPECT_TRUE(log.has(c.message, c.level)) << c.message;
  }
}

TEST(ExtraHeader, EncoderEmptiesOutputWhenTooLong) {
  Codec codec(VKT_CIPHER_DES_ECB);
  // Padding turns 4095 bytes into 4096, and the expected failure shows that the limit applies to
  // the padded length and not to the length passed in.
  std::string text(4095, 'a');  // pads to 4096: no room in the work buffer
  char out[kSize];
  std::strcpy(out, "stale");
  EXPECT_EQ(qx_uf_encrypt_then_b64encode(text.data(), 4095, out, kSize, codec.cipher(),
                                         codec.base64(), nullptr),
            -11);
  // A refusal for lack of room must not leave the old header behind, since a caller could take it
  // for the new one.
  EXPECT_STREQ(out, "");
  // 3072 bytes fit the work buffer but their 4096 Base64 characters do not.
  std::strcpy(out, "stale");
  EXPECT_EQ(qx_uf_encrypt_then_b64encode(text.data(), 3072, out, kSize, codec.cipher(),
                                         codec.base64(), nullptr),
            -11);
  EXPECT_STREQ(out, "");
  // 3064 bytes give 4088 characters, "4088/" in front makes 4093: fits 4096.
  ASSERT_EQ(qx_uf_encrypt_then_b64encode(text.data(), 3064, out, kSize, codec.cipher(),
                                         codec.base64(), nullptr),
            1);
  // 3064 is a multiple of 8 and gets no padding. It makes 1022 groups of four, 4088 characters,
  // and "4088/" adds 5. The limit of 4095 leaves room for 2 more, too few for the 14-character
  // prefix.
  EXPECT_EQ(std::strlen(out), 4093u);
  // The same header with the prefix needs 4107 bytes.
  EXPECT_EQ(qx_uf_encrypt_then_b64encode(text.data(), 3064, out, kSize, codec.cipher(),
                                         codec.base64(), QX_UF_EXTRA_HEADER_PREFIX),
            -11);
  EXPECT_STREQ(out, "");
}

TEST(ExtraHeader, SizeRuleAgreesWithTheEncoder) {
  // For every length the rule accepts exactly the outSize - 1 of the buffers
  // that the encoder fills.
  for (uint32_t type : {uint32_t(VKT_CIPHER_DES_ECB), uint32_t(VKT_CIPHER_AES128_CBC)}) {
    Codec codec(type);
    std::string text(3100, 'q');
    // A step of 7 has no common factor with the block sizes 8 and 16, so the lengths pass through
    // every amount of padding. The longest, 3039, pads to 3040 and gives 4056 characters; with 14
    // + 5 in front that is 4075 and still fits.
    for (uint32_t length = 1; length <= 3040; length += 7) {
      char out[kSize];
      ASSERT_EQ(qx_uf_encrypt_then_b64encode(text.data(), length, out, kSize, codec.cipher(),
                                             codec.base64(), QX_UF_EXTRA_HEADER_PREFIX),
                1);
      uint32_t header = uint32_t(std::strlen(out));
      // The rule is given the characters available without the terminator, so the exact length of
      // the header passes and one less does not.
      EXPECT_EQ(qx_uf_calculateEncryptb64Length(length, header, codec.cipher(), codec.base64()), 1);
      EXPECT_EQ(qx_uf_calculateEncryptb64Length(length, header - 1, codec.cipher(),
                                                codec.base64()),
                -11);
      // The encoder is given the whole buffer size. A size equal to the header's length has no
      // room for the terminator and must fail, just as the rule does for header - 1.
      EXPECT_EQ(qx_uf_encrypt_then_b64encode(text.data(), length, out, header, codec.cipher(),
                                             codec.base64(), QX_UF_EXTRA_HEADER_PREFIX),
                -11);
    }
  }
}

TEST(ExtraHeader, SizeRuleRefusals) {
  Codec codec(VKT_CIPHER_DES_ECB);
  LogCapture log;
  EXPECT_EQ(qx_uf_calculateEncryptb64Length(13, 4095, nullptr, codec.base64()), -21);
  EXPECT_TRUE(log.has("Invalid cipher, ErrCode=-21", 0));
  EXPECT_EQ(qx_uf_calculateEncryptb64Length(13, 4095, codec.cipher(), nullptr), -19);
  EXPECT_TRUE(log.has("Fail to encode to base64 string, ErrCode=-1", 0));
  // An empty text counts one digit, the prefix and "/".
  EXPECT_EQ(qx_uf_calculateEncryptb64Length(0, 16, nullptr, nullptr), 1);
  EXPECT_EQ(qx_uf_calculateEncryptb64Length(0, 15, nullptr, nullptr), -11);
  // 13 bytes under DES: 24 characters, 2 digits and 15: 41.
  EXPECT_EQ(qx_uf_calculateEncryptb64Length(13, 41, codec.cipher(), codec.base64()), 1);
  EXPECT_EQ(qx_uf_calculateEncryptb64Length(13, 40, codec.cipher(), codec.base64()), -11);
}

TEST(ExtraHeader, FailedAppendLeavesBothTextsAsTheyWere) {
  Codec codec(VKT_CIPHER_DES_ECB);
  LogCapture log;
  struct Case {
    bool withEarlierPair;
    std::string key, value;
    const char* message;
  };
  // The sizes hit one limit at a time. "k=" and 4093 characters make 4095, which fits alone but
  // not behind "first=1" and a comma. With 3060 the text is 7 + 1 + 3062 = 3070, padded to 3072,
  // and its 4096 Base64 characters overflow the header. Escapes take three characters each: 1366
  // dots need 4098, and 1365 hyphens need 4095 with "k=" still in front.
  const Case cases[] = {
      // The plain text has no room for the comma and the pair.
      {true, "k", std::string(4093, 'v'), "No room for the extra header pair (4095 bytes after 7 bytes)"},
      // Fits the plain text, not the header line.
      {false, "k", std::string(4093, 'v'), "Fail to encrypt and encode extra header, eErrCode=-11."},
      {true, "k", std::string(3060, 'v'), "Fail to encrypt and encode extra header, eErrCode=-11."},
      // Does not fit the pair buffer.
      {true, std::string(1366, '.'), "v", "Fail to percent encode key, eErrCode=-11."},
      {true, "k", std::string(1365, '-'), "Fail to percent encode value, eErrCode=-11."},
  };
  for (const Case& c : cases) {
    Texts texts;
    if (c.withEarlierPair) {
      ASSERT_EQ(appendPair(texts, codec, "first", "1"), 1);
    }
    // Copies are taken after the optional first pair, so the comparison covers both a buffer with
    // earlier content and an empty one.
    std::string plainBefore = texts.plain.get();
    std::string outBefore = texts.out.get();
    // The first append may have logged something of its own, so the log is emptied just before the
    // call under test.
    log.clear();
    EXPECT_EQ(appendPair(texts, codec, c.key, c.value), -11) << c.message;
    EXPECT_TRUE(log.has(c.message, 1)) << c.message;
    EXPECT_EQ(texts.plain.get(), plainBefore);
    EXPECT_EQ(texts.out.get(), outBefore);
  }
}

TEST(ExtraHeader, PlainTextLimitCountsTheComma) {
  // Without re-encoding only the plain text's 4096-byte buffer limits a pair.
  // A text of 4095 characters is the most it holds; the "," between the old
  // and the new pair is part of it.
  Codec codec(VKT_CIPHER_DES_ECB);
  // The three lengths start the second pair at different places in the buffer, so the limit has to
  // follow from the sum and not from the size of the new pair.
  for (uint32_t existing : {1000u, 2047u, 4000u}) {
    Texts texts;
    // The pair "k=" takes 2 of the wanted characters, so the value gets the rest.
    std::string first(existing - 2, 'a');
    // With encoding off the header size is still checked, so the largest possible outSize is
    // passed to keep that check from refusing first.
    ASSERT_EQ(appendPair(texts, codec, "k", first, false, UINT32_MAX), 1);
    ASSERT_EQ(std::strlen(texts.plain.get()), existing);
    // existing + "," + pair + terminator = 4097: one byte too many.
    std::string tooLong(4096 - existing - 1 - 2, 'b');
    EXPECT_EQ(appendPair(texts, codec, "k", tooLong, false, UINT32_MAX), -11);
    EXPECT_EQ(std::strlen(texts.plain.get()), existing);
    // One character less makes existing + 1 + pair come to 4095. For 1000 the value has 3092
    // characters: 1000 + 1 + 2 + 3092 = 4095.
    std::string fits(tooLong.size() - 1, 'b');
    EXPECT_EQ(appendPair(texts, codec, "k", fits, false, UINT32_MAX), 1);
    EXPECT_EQ(std::strlen(texts.plain.get()), 4095u);
    EXPECT_STREQ(texts.out.get(), "");  // never encoded
  }
}

TEST(ExtraHeader, AppendWithoutEncodingChecksTheHeaderSize) {
  Codec codec(VKT_CIPHER_DES_ECB);
  Texts texts;
  std::strcpy(texts.out.get(), "untouched");
  // "k=v" pads to 8 bytes: 12 characters, so a header of 14 + 2 + 1 + 12 = 29.
  EXPECT_EQ(appendPair(texts, codec, "k", "v", false, 30), 1);
  EXPECT_STREQ(texts.plain.get(), "k=v");
  // The check covers the joined text, not the new pair alone: "k=v,x=yyyy" has 10 characters, pads
  // to 16, and its header would need 14 + 2 + 1 + 24 = 41 characters.
  EXPECT_EQ(appendPair(texts, codec, "x", "yyyy", false, 30), -11);  // 16 bytes: 24 characters
  EXPECT_STREQ(texts.plain.get(), "k=v");
  // With encoding off, the header buffer is not written, neither on success nor on refusal.
  EXPECT_STREQ(texts.out.get(), "untouched");
}

TEST(ExtraHeader, AppendRefusals) {
  Codec codec(VKT_CIPHER_DES_ECB);
  LogCapture log;
  Texts texts;
  const char* message =
      "Invalid value for cszKey or cszValue, cszKey can't be NULL or empty string and cszValue "
      "can't be NULL";
  char* plain = texts.plain.get();
  char* out = texts.out.get();
  EXPECT_EQ(qx_uf_formatExtraHdrByKeyValue(plain, out, kSize, nullptr, 1, "v", 1, codec.cipher(),
                                           codec.base64(), true), -1);
  // The key is refused for being an empty string although its stated length is 1; the next call
  // refuses a real string whose length is 0.
  EXPECT_EQ(qx_uf_formatExtraHdrByKeyValue(plain, out, kSize, "", 1, "v", 1, codec.cipher(),
                                           codec.base64(), true), -1);
  EXPECT_EQ(qx_uf_formatExtraHdrByKeyValue(plain, out, kSize, "k", 0, "v", 1, codec.cipher(),
                                           codec.base64(), true), -1);
  // A null value is refused even with length 0, whereas an empty string is a valid value, as the
  // "empty" pair in the first test shows.
  EXPECT_EQ(qx_uf_formatExtraHdrByKeyValue(plain, out, kSize, "k", 1, nullptr, 0, codec.cipher(),
                                           codec.base64(), true), -1);
  EXPECT_TRUE(log.has(message, 0));
  EXPECT_EQ(qx_uf_formatExtraHdrByKeyValue(nullptr, out, kSize, "k", 1, "v", 1, codec.cipher(),
                                           codec.base64(), true), -1);
  EXPECT_EQ(qx_uf_formatExtraHdrByKeyValue(plain, nullptr, kSize, "k", 1, "v", 1, codec.cipher(),
                                           codec.base64(), true), -1);
  // A plain text that is not terminated within its buffer is not appended to.
  std::memset(plain, 'x', kSize);
  EXPECT_EQ(qx_uf_formatExtraHdrByKeyValue(plain, out, kSize, "k", 1, "v", 1, codec.cipher(),
                                           codec.base64(), true), -1);
  // A failing cipher leaves the texts too.
  plain[0] = '\0';
  // The arguments are sound this time and the text was made empty again above, so the error comes
  // from the cipher stage: -21 and not -1. The pair was already under way at that point, yet both
  // texts have to end up as before.
  EXPECT_EQ(qx_uf_formatExtraHdrByKeyValue(plain, out, kSize, "k", 1, "v", 1, nullptr,
                                           codec.base64(), true), -21);
  EXPECT_STREQ(plain, "");
  EXPECT_STREQ(out, "");
}

TEST(ExtraHeader, RecordsOfBothEngineFamilies) {
  Codec codec(VKT_CIPHER_DES_ECB);
  LogCapture log;
  Texts texts;
  // The two record types are separate structures that lead to separate overloads. Both append to
  // the same texts, which shows that records of the two kinds can be mixed in one header.
  QX_FH_EXTRA_HEADER fh = {QX_FH_EXTRA_HEADER_SET_APPEND_PAIR, "file key", "v1"};
  QX_HN_EXTRA_HEADER hn = {1, "host_key", "v/2"};
  ASSERT_EQ(qx_uf_formatExtraHdr(texts.plain.get(), texts.out.get(), &fh, codec.cipher(),
                                 codec.base64()), 1);
  ASSERT_EQ(qx_uf_formatExtraHdr(texts.plain.get(), texts.out.get(), &hn, codec.cipher(),
                                 codec.base64()), 1);
  EXPECT_STREQ(texts.plain.get(), "file%20key=v1,host_key=v%2F2");
  std::vector<Decoded> decoded = decodeWithPython({codec.job(texts.out.get())});
  ASSERT_EQ(decoded.size(), 1u);
  const std::vector<std::pair<std::string, std::string>> expected = {{"file key", "v1"},
                                                                     {"host_key", "v/2"}};
  EXPECT_EQ(decoded[0].pairs, expected);

  struct Refusal {
    QX_FH_EXTRA_HEADER record;
    const char* message;
    int32_t level;
  };
  // Stricter than the call that takes key and value directly: in a record, an empty value is
  // refused as well.
  const char* empty = "Invalid value for cszKey or cszValue, they can't be NULL or empty string";
  const Refusal refusals[] = {
      {{2, "k", "v"}, "Invalid type of extra header: 2.", 1},
      {{20, "k", "v"}, "Invalid type of extra header: 20.", 1},
      {{1, "", "v"}, empty, 0},
      {{1, nullptr, "v"}, empty, 0},
      {{1, "k", ""}, empty, 0},
      {{1, "k", nullptr}, empty, 0},
  };
  for (const Refusal& r : refusals) {
    log.clear();
    EXPECT_EQ(qx_uf_formatExtraHdr(texts.plain.get(), texts.out.get(), &r.record, codec.cipher(),
                                   codec.base64()), -1) << r.message;
    EXPECT_TRUE(log.has(r.message, r.level)) << r.message;
  }
  // None of the six refused records may have changed the text built by the first two.
  EXPECT_STREQ(texts.plain.get(), "file%20key=v1,host_key=v%2F2");

  // The joined text has 28 + 1 + 11 + 4000 = 4040 characters and fits the plain buffer, but its
  // Base64 form is longer than 4096. The failure therefore comes after the pair was added and has
  // to be undone.
  std::string big(4000, 'x');
  fh.pszValue = big.c_str();
  log.clear();
  EXPECT_EQ(qx_uf_formatExtraHdr(texts.plain.get(), texts.out.get(), &fh, codec.cipher(),
                                 codec.base64()), -11);
  EXPECT_TRUE(log.has("Fail to format extra header by key and value, eErrCode=-11.", 1));
  EXPECT_STREQ(texts.plain.get(), "file%20key=v1,host_key=v%2F2");
  // The old header must still decipher to the two earlier pairs, so plain text and header line
  // stay in step after the failure.
  EXPECT_EQ(decodeWithPython({codec.job(texts.out.get())})[0].pairs, expected);

  // Type 0 empties both texts and does not look for a pair, so null key and value are fine here
  // although type 1 refuses them.
  QX_FH_EXTRA_HEADER clean = {0, nullptr, nullptr};
  log.clear();
  EXPECT_EQ(qx_uf_formatExtraHdr(texts.plain.get(), texts.out.get(), &clean, codec.cipher(),
                                 codec.base64()), 1);
  EXPECT_TRUE(log.has("Clean the extra header", 3));
  EXPECT_STREQ(texts.plain.get(), "");
  EXPECT_STREQ(texts.out.get(), "");
  // The cast picks one of the overloads, since a bare nullptr would match both record types.
  EXPECT_EQ(qx_uf_formatExtraHdr(texts.plain.get(), texts.out.get(),
                                 static_cast<const QX_FH_EXTRA_HEADER*>(nullptr), codec.cipher(),
                                 codec.base64()), -1);
}

TEST(ExtraHeader, ConcatenatesReadyPairs) {
  Codec codec(VKT_CIPHER_DES_ECB);
  Texts texts;
  char* plain = texts.plain.get();
  char* out = texts.out.get();
  // Taken as they are; the length stops at the first NUL.
  ASSERT_EQ(qx_uf_concatExtraHdrs(plain, out, "a=1,b=%2F", 9, codec.cipher(), codec.base64()), 1);
  EXPECT_STREQ(plain, "a=1,b=%2F");
  // The stated length of 7 takes in the NUL and "d=4", but just "c=3" is added. A NUL inside a
  // value must therefore be escaped by the caller.
  ASSERT_EQ(qx_uf_concatExtraHdrs(plain, out, "c=3\0d=4", 7, codec.cipher(), codec.base64()), 1);
  EXPECT_STREQ(plain, "a=1,b=%2F,c=3");
  // An empty addition succeeds and puts no comma behind the existing text, which would otherwise
  // decode as an extra empty pair.
  ASSERT_EQ(qx_uf_concatExtraHdrs(plain, out, "", 0, codec.cipher(), codec.base64()), 1);
  EXPECT_STREQ(plain, "a=1,b=%2F,c=3");
  std::vector<Decoded> decoded = decodeWithPython({codec.job(out)});
  ASSERT_EQ(decoded.size(), 1u);
  const std::vector<std::pair<std::string, std::string>> expected = {
      {"a", "1"}, {"b", "/"}, {"c", "3"}};
  EXPECT_EQ(decoded[0].pairs, expected);
}

TEST(ExtraHeader, ConcatenationFailuresRestore) {
  Codec codec(VKT_CIPHER_DES_ECB);
  LogCapture log;
  Texts texts;
  char* plain = texts.plain.get();
  char* out = texts.out.get();
  // A missing text, addition or header buffer is refused with -1, even though the other arguments
  // are valid.
  EXPECT_EQ(qx_uf_concatExtraHdrs(nullptr, out, "a", 1, codec.cipher(), codec.base64()), -1);
  EXPECT_EQ(qx_uf_concatExtraHdrs(plain, out, nullptr, 1, codec.cipher(), codec.base64()), -1);
  EXPECT_EQ(qx_uf_concatExtraHdrs(plain, nullptr, "a", 1, codec.cipher(), codec.base64()), -1);
  EXPECT_TRUE(log.has("Invalid value for cszDest, cszSrc, or cszDestEnc. Cannot be NULL", 0));

  ASSERT_EQ(qx_uf_concatExtraHdrs(plain, out, "a=1", 3, codec.cipher(), codec.base64()), 1);
  // Copied into a string, since the buffer itself is what the failing calls below might change.
  std::string outBefore = out;
  // 3 + "," + 4092 + terminator = 4097: the comma does not fit.
  std::string pairs(4092, 'p');
  EXPECT_EQ(qx_uf_concatExtraHdrs(plain, out, pairs.data(), uint32_t(pairs.size()),
                                  codec.cipher(), codec.base64()), -11);
  EXPECT_STREQ(plain, "a=1");
  EXPECT_EQ(out, outBefore);
  // Fits the plain text but not the header line: both texts come back.
  pairs.resize(3060);
  log.clear();
  EXPECT_EQ(qx_uf_concatExtraHdrs(plain, out, pairs.data(), uint32_t(pairs.size()),
                                  codec.cipher(), codec.base64()), -11);
  EXPECT_TRUE(log.has("Fail to encrypt and encode new extra header, eErrCode=-11.", 1));
  EXPECT_STREQ(plain, "a=1");
  EXPECT_EQ(out, outBefore);
  // Without an earlier text the header line is emptied.
  Texts fresh;
  // Deliberately different from the empty plain text. There is no earlier text to which this
  // header line could belong, so it is cleared and not put back.
  std::strcpy(fresh.out.get(), "stale");
  EXPECT_EQ(qx_uf_concatExtraHdrs(fresh.plain.get(), fresh.out.get(), pairs.data(),
                                  uint32_t(pairs.size()), codec.cipher(), codec.base64()), -11);
  EXPECT_STREQ(fresh.plain.get(), "");
  EXPECT_STREQ(fresh.out.get(), "");
}

}  // namespace
