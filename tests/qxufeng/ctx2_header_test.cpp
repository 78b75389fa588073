// A rating context's header data below the context: the x-header slots
// (sizing, copying, reading into small destinations), the lower-casing
// copy, the reserved key prefix, the encrypted extra-header list and the
// enciphered value, which OpenSSL deciphers here under the settings' key.
#include "qxufeng/qxuf_ctx2_header.h"

#include <gtest/gtest.h>

#include <cctype>
#include <cstring>
#include <string>
#include <vector>

#include "qxufeng/ctx2_header_fixture.h"
#include "qxufeng/qxuf_engine_options.h"
#include "support/log_capture.h"
#include "support/option_step_fault.h"

namespace {

// Default copy callback of the slot tests: it stores the bytes unchanged, so a slot's content can
// be compared directly with the text given to set().
void copyAsIs(uint8_t* destination, const uint8_t* source, uint32_t length) {
  std::memcpy(destination, source, length);
}

// Reads by pointer and length because slot content carries no terminator. A slot without a buffer
// has length 0 and gives the empty string.
std::string slotText(const QX_UF_CTX2_XHEADER& slot) {
  return std::string(reinterpret_cast<const char*>(slot.pBuffer), slot.u32Length);
}

// Owns one array of slots that starts empty for each test. The setter allocates the buffers and
// the fixture releases them, so the setter has to allocate with new[] to match the delete[] here.
class XHeaderSlots : public ::testing::Test {
 protected:
  // Slots a test never filled hold a null pointer, on which delete[] does nothing.
  void TearDown() override {
    for (QX_UF_CTX2_XHEADER& slot : slots_) delete[] slot.pBuffer;
  }
  // Passes the content's size explicitly, so no terminator is counted. `maxLength` limits the
  // content and `wanted` is the buffer size asked for; the slot gets the smaller of the two.
  int32_t set(int32_t id, const std::string& content, uint32_t maxLength, uint32_t wanted,
              QX_UF_XHEADER_COPY copy = copyAsIs) {
    return qx_uf_setXHeaderSlot(slots_, id, content.data(), static_cast<uint32_t>(content.size()), maxLength, wanted,
                                copy);
  }
  // The braces zero every slot: null buffer, size 0, length 0. The setter takes that state as "no
  // buffer yet". The array is indexed directly by the header id.
  QX_UF_CTX2_XHEADER slots_[QX_UF_CTX2_XHEADER_COUNT] = {};
};

// Every byte value against the C library's tolower in the C locale (the test
// never sets another): only 'A' to 'Z' change.
TEST(CopyToLower, ChangesOnlyAsciiUpperCaseLetters) {
  uint8_t source[256];
  // The counter is an int because a uint8_t would wrap from 255 to 0 and the loop would never end.
  for (int n = 0; n < 256; ++n) source[n] = static_cast<uint8_t>(n);
  uint8_t destination[256] = {};
  _copyToLower(destination, source, sizeof source);
  for (int n = 0; n < 256; ++n) {
    // Bytes from 128 up are expected back unchanged without asking tolower: 'A' (65) becomes 97,
    // while 0xC9 (201) stays 201.
    const int expected = n < 128 ? std::tolower(n) : n;
    EXPECT_EQ(destination[n], expected) << "byte " << n;
  }
}

// Each call on a slot in a given state: the result, the buffer size and the
// content afterwards (a refusal leaves both as they were).
TEST_F(XHeaderSlots, StoresSizesAndRefusesAsTheTableSays) {
  struct Case {
    const char* what;
    uint32_t startBuffer;  // 0: no buffer
    std::string start;
    std::string content;
    uint32_t maxLength, wanted;
    int32_t result;
    uint32_t buffer;
    std::string after;
  };
  // Too long for the 300-byte starting buffer but within the wanted 1300, so storing it requires a
  // larger buffer.
  const std::string big(1000, 'r');
  // The buffer size to reach is min(maxLength, wanted). Maximum 40 with 260 wanted gives 40. With
  // maximum 260 and 100 wanted the target is 100, so 200 bytes are refused with -11 and the old
  // 300-byte buffer survives with its content. A target of 0 is accepted for empty content while
  // there is no buffer, but gives -1 once one exists.
  const Case cases[] = {
      {"first value: a buffer of the wanted size", 0, "", "agent", 260, 260, 1, 260, "agent"},
      {"the smaller of maximum and wanted", 0, "", "agent", 40, 260, 1, 40, "agent"},
      {"grown to the wanted size", 300, std::string(300, 'a'), big, 2318, 1300, 1, 1300, big},
      {"shrunk back", 1300, big, "short", 2318, 300, 1, 300, "short"},
      {"content over the maximum", 300, "kept", std::string(261, 'x'), 260, 300, -11, 300, "kept"},
      {"content over the buffer it would get", 300, "kept", std::string(200, 'x'), 260, 100, -11, 300, "kept"},
      {"content over an unchanged buffer", 100, "kept", std::string(200, 'x'), 2318, 100, -11, 100, "kept"},
      {"empty value with no buffer wanted", 0, "", "", 260, 0, 1, 0, ""},
      {"empty value keeps the buffer", 260, "old", "", 260, 260, 1, 260, ""},
      {"no buffer of size 0", 260, "old", "", 260, 0, -1, 260, "old"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    QX_UF_CTX2_XHEADER& slot = slots_[QX_UF_CTX2_XHEADER_REFERER];
    // Frees the previous row's buffer before the slot is zeroed; the other order would lose the
    // pointer and leak it.
    delete[] slot.pBuffer;
    slot = {};
    if (c.startBuffer > 0) {
      // Builds the starting state through the setter itself: with maximum and wanted both equal to
      // startBuffer, the buffer gets exactly that size. Rows with 0 skip this and start from the
      // zeroed slot.
      ASSERT_EQ(set(QX_UF_CTX2_XHEADER_REFERER, c.start, c.startBuffer, c.startBuffer), 1);
    }
    ASSERT_EQ(slot.u32BufferSize, c.startBuffer);
    EXPECT_EQ(set(QX_UF_CTX2_XHEADER_REFERER, c.content, c.maxLength, c.wanted), c.result);
    EXPECT_EQ(slot.u32BufferSize, c.buffer);
    // A null pointer and a size of 0 must go together; one without the other would mislead later
    // calls on the slot.
    EXPECT_EQ(slot.pBuffer == nullptr, c.buffer == 0);
    EXPECT_EQ(slotText(slot), c.after);
  }
  // The other slots were never touched.
  for (int32_t id : {0, 2, 3}) EXPECT_EQ(slots_[id].pBuffer, nullptr);
}

TEST_F(XHeaderSlots, RefusesIdsOutsideTheFourSlots) {
  LogCapture log;
  // -1 and 4 lie just outside the valid range 0 to 3. Text and sizes are otherwise acceptable, so
  // the id alone causes the -201, both when setting and when reading.
  for (int32_t id : {-1, 4, 100}) {
    EXPECT_EQ(set(id, "x", 10, 10), -201) << id;
    uint32_t size = 10;
    char destination[10];
    EXPECT_EQ(qx_uf_getXHeaderSlot(slots_, id, destination, &size), -201) << id;
  }
  EXPECT_TRUE(log.has("QXUFE internal API error, Invalid ID 4 of QX_UF_CTX2_XHEADER_ID"));
  for (const QX_UF_CTX2_XHEADER& slot : slots_) EXPECT_EQ(slot.pBuffer, nullptr);
}

TEST_F(XHeaderSlots, CopiesWithTheGivenFunction) {
  // The conversion belongs to the call and not to the slot: the callback lowers the hex letters
  // here, while the user agent below goes through copyAsIs and keeps its capitals.
  ASSERT_EQ(set(QX_UF_CTX2_XHEADER_IMAGE_SHA1, "ABCdef0123", 40, 40, _copyToLower), 1);
  EXPECT_EQ(slotText(slots_[QX_UF_CTX2_XHEADER_IMAGE_SHA1]), "abcdef0123");
  ASSERT_EQ(set(QX_UF_CTX2_XHEADER_USER_AGENT, "Mozilla/5.0 (X11)", 260, 260), 1);
  EXPECT_EQ(slotText(slots_[QX_UF_CTX2_XHEADER_USER_AGENT]), "Mozilla/5.0 (X11)");
}

// A destination that is too small gets nothing and learns the length; one
// that fits gets the bytes without a terminator.
TEST_F(XHeaderSlots, ReadsIntoDestinationsThatFitOnly) {
  ASSERT_EQ(set(QX_UF_CTX2_XHEADER_USER_AGENT, "twelve bytes", 260, 260), 1);
  LogCapture log;
  char destination[16];
  std::memset(destination, '#', sizeof destination);
  // The size is an in-out value: it goes in as the destination's capacity and comes back as the
  // content's length. Here 10 goes in and 12 comes back, which tells the caller what to provide
  // for a second try.
  uint32_t size = 10;
  EXPECT_EQ(qx_uf_getXHeaderSlot(slots_, QX_UF_CTX2_XHEADER_USER_AGENT, destination, &size), -11);
  EXPECT_EQ(size, 12u);
  EXPECT_EQ(std::string(destination, 16), std::string(16, '#'));
  EXPECT_TRUE(log.has("The x-header content size(12) is greater than the destination buffer size(10)", QXUF_LOG_WARN));
  size = 12;
  EXPECT_EQ(qx_uf_getXHeaderSlot(slots_, QX_UF_CTX2_XHEADER_USER_AGENT, destination, &size), 1);
  EXPECT_EQ(size, 12u);
  // Comparing all 16 bytes shows that the four '#' after the text survive, so nothing, not even a
  // terminator, is written past the length.
  EXPECT_EQ(std::string(destination, 16), "twelve bytes####");
  // An empty slot reads as 0 bytes into any destination.
  size = 0;
  EXPECT_EQ(qx_uf_getXHeaderSlot(slots_, QX_UF_CTX2_XHEADER_PRIVATE_IP, destination, &size), 1);
  EXPECT_EQ(size, 0u);
}

TEST(ReservedKeyPrefix, MatchesTheFirstSixCharactersWithoutCase) {
  // The rows cover mixed case, text after the prefix, a key one character short, one wrong letter,
  // and the prefix present but not at the start.
  const struct {
    const char* key;
    bool reserved;
  } cases[] = {
      {"_QXUF_", true}, {"_qxuf_x", true}, {"_QxUf_ENC_A", true}, {"_QXUF", false}, {"", false},
      {"QXUF_X", false}, {"_QXUG_", false}, {" _QXUF_", false}, {"X_QXUF_", false},
  };
  for (const auto& c : cases) EXPECT_EQ(qx_uf_hasReservedPrefix(c.key), c.reserved) << '"' << c.key << '"';
}

class EncHeaderList : public ::testing::Test {
 protected:
  // Also runs after tests that have already emptied the list, so freeing has to accept a null
  // head.
  void TearDown() override { qx_uf_freeEncHeaders(&head_, &count_); }
  std::vector<std::string> keys() const {
    std::vector<std::string> found;
    for (const QX_UF_CTX2_ENC_HEADER* node = head_; node != nullptr; node = node->pNext) found.push_back(node->pszKey);
    return found;
  }
  QX_UF_CTX2_ENC_HEADER* head_ = nullptr;
  int32_t count_ = 0;
};

// The list keeps the nodes in the order added, up to the 100th.
TEST_F(EncHeaderList, KeepsOrderUpToTheLimit) {
  std::vector<std::string> expected;
  for (int n = 0; n < QX_UF_CTX2_ENC_HEADER_MAX; ++n) {
    const std::string name = "n" + std::to_string(n);
    ASSERT_EQ(qx_uf_appendEncHeader(&head_, &count_, name.c_str(), "dmFsdWU="), 1) << n;
    expected.push_back("_QXUF_ENC_N" + std::to_string(n));
  }
  EXPECT_EQ(count_, 100);
  LogCapture log;
  // The 101st entry is refused with -3, and the count and the existing nodes stay as they were.
  EXPECT_EQ(qx_uf_appendEncHeader(&head_, &count_, "one-more", "dmFsdWU="), -3);
  EXPECT_TRUE(log.has("Exceed the limit of encrypted extra header number"));
  EXPECT_EQ(count_, 100);
  EXPECT_EQ(keys(), expected);
  qx_uf_freeEncHeaders(&head_, &count_);
  EXPECT_EQ(head_, nullptr);
  EXPECT_EQ(count_, 0);
}

TEST_F(EncHeaderList, MakesTheKeyFromTheUpperCasedName) {
  const struct {
    const char* name;
    const char* key;
  } cases[] = {
      {"abc", "_QXUF_ENC_ABC"},
      {"mIx-9_z.", "_QXUF_ENC_MIX-9_Z."},
      {"caf\xc3\xa9", "_QXUF_ENC_CAF\xc3\xa9"},  // bytes outside ASCII stay
  };
  // The nodes of earlier rows stay in the list, so each row's result is found by walking to the
  // tail, where new nodes are appended.
  for (const auto& c : cases) {
    ASSERT_EQ(qx_uf_appendEncHeader(&head_, &count_, c.name, "Zm9v"), 1);
    const QX_UF_CTX2_ENC_HEADER* tail = head_;
    while (tail->pNext != nullptr) tail = tail->pNext;
    EXPECT_STREQ(tail->pszKey, c.key);
    EXPECT_STREQ(tail->pszValue, "Zm9v");
  }
}

TEST_F(EncHeaderList, RefusesEmptyTextsAndOverlongNames) {
  // The longest name allowed: together with the key prefix it fills QX_UF_ENC_HEADER_TEXT_MAX
  // exactly. One more 'k' is refused below, and this length is accepted.
  const std::string longest(QX_UF_ENC_HEADER_TEXT_MAX - QX_UF_ENC_HEADER_KEY_PREFIX_LENGTH, 'k');
  LogCapture log;
  EXPECT_EQ(qx_uf_appendEncHeader(&head_, &count_, "", "Zm9v"), -1);
  EXPECT_EQ(qx_uf_appendEncHeader(&head_, &count_, nullptr, "Zm9v"), -1);
  EXPECT_EQ(qx_uf_appendEncHeader(&head_, &count_, "name", ""), -1);
  EXPECT_EQ(qx_uf_appendEncHeader(&head_, &count_, (longest + "k").c_str(), "Zm9v"), -1);
  EXPECT_TRUE(log.has("Invalid value of cszName or cszEncValue, they cannot be NULL or empty string"));
  EXPECT_EQ(head_, nullptr);
  EXPECT_EQ(count_, 0);
  ASSERT_EQ(qx_uf_appendEncHeader(&head_, &count_, longest.c_str(), "Zm9v"), 1);
  EXPECT_EQ(std::strlen(head_->pszKey), QX_UF_ENC_HEADER_TEXT_MAX);
}

TEST_F(EncHeaderList, RemovesTheHeadNodeByNode) {
  for (const char* name : {"a", "b", "c"}) ASSERT_EQ(qx_uf_appendEncHeader(&head_, &count_, name, "Zm9v"), 1);
  // Takes only the head, so `count_` still says 3 after the nodes are gone. A caller that keeps a
  // count has to lower it itself.
  _removeEncExtraHeader(&head_);
  EXPECT_EQ(keys(), (std::vector<std::string>{"_QXUF_ENC_B", "_QXUF_ENC_C"}));
  _removeEncExtraHeader(&head_);
  _removeEncExtraHeader(&head_);
  EXPECT_EQ(head_, nullptr);
  _removeEncExtraHeader(&head_);  // an empty list stays empty
  EXPECT_EQ(head_, nullptr);
}

std::string decipher(const std::string& encoded, const std::string& columnKey) {
  return qxuf_test::decipherHeaderValue(encoded, columnKey);
}

class EncryptedValue : public ::testing::Test {
 protected:
  // Encrypting needs the engine's Base64 module, so the options are initialised before each test;
  // without them the call fails with -19.
  void SetUp() override { ASSERT_EQ(qx_uf_initEngineOptions(1, QX_UF_INIT_CONTEXT), 1); }
  // Undoing the initialisation after each test also matters to EncryptedValueWithoutEngine, which
  // expects no engine to be present.
  void TearDown() override { qx_uf_uninitEngineOptions(); }
  int32_t encrypt(const std::string& columnKey, const std::string& value) {
    // Clears text and length first, so a refused call cannot pass off the previous call's output
    // as its own.
    encoded_[0] = '\0';
    length_ = 0;
    return qx_uf_encryptHeaderValue(columnKey.c_str(), value.c_str(), encoded_, &length_);
  }
  std::string encoded() const { return std::string(encoded_, length_); }
  char encoded_[QX_UF_ENC_HEADER_TEXT_MAX + 1];
  uint32_t length_ = 0;
};

// The value comes back from OpenSSL with zero bytes up to its last block.
TEST_F(EncryptedValue, DeciphersWithOpenSslToTheZeroPaddedValue) {
  // The lengths sit on and beside the 16-byte block borders, then go up to 3056, the longest value
  // accepted.
  for (size_t length : {1u, 15u, 16u, 17u, 31u, 32u, 33u, 500u, 3056u}) {
    std::string value;
    // Gives the characters 33 to 122 in turn. None is zero, so c_str() does not cut the value
    // short and the padding zeros stay distinguishable from it.
    for (size_t n = 0; n < length; ++n) value += static_cast<char>('!' + n % 90);
    ASSERT_EQ(encrypt("column-key-1", value), 1) << length;
    EXPECT_EQ(std::strlen(encoded_), length_);
    // Rounds up to whole blocks, then to whole Base64 groups. Length 17 gives (17 + 15) / 16 * 16
    // = 32 bytes and (32 + 2) / 3 * 4 = 44 characters, and the plain text ends in 15 zeros.
    const size_t padded = (length + 15) / 16 * 16;
    EXPECT_EQ(length_, (padded + 2) / 3 * 4) << length;
    EXPECT_EQ(decipher(encoded(), "column-key-1"), value + std::string(padded - length, '\0')) << length;
  }
}

// A value that fills its block gets no extra one, unlike with PKCS#7 padding, where 16 bytes would
// become 32. The reader therefore cannot tell padding from zeros of the value.
TEST_F(EncryptedValue, GivesSixteenBytesForSixteenAndThirtyTwoForSeventeen) {
  ASSERT_EQ(encrypt("k", std::string(16, 'v')), 1);
  EXPECT_EQ(decipher(encoded(), "k").size(), 16u);
  ASSERT_EQ(encrypt("k", std::string(17, 'v')), 1);
  EXPECT_EQ(decipher(encoded(), "k").size(), 32u);
}

// The IV depends on the column key alone: the same key and value give the
// same text, another key another one.
TEST_F(EncryptedValue, DependsOnTheColumnKeyOnly) {
  ASSERT_EQ(encrypt("first", "the value"), 1);
  const std::string once = encoded();
  ASSERT_EQ(encrypt("first", "the value"), 1);
  EXPECT_EQ(encoded(), once);
  ASSERT_EQ(encrypt("second", "the value"), 1);
  EXPECT_NE(encoded(), once);
  EXPECT_EQ(decipher(encoded(), "second"), std::string("the value") + std::string(7, '\0'));
  ASSERT_EQ(encrypt("", "the value"), 1);  // the SHA-1 of the empty text
  EXPECT_EQ(decipher(encoded(), ""), std::string("the value") + std::string(7, '\0'));
}

// 3056 bytes encipher to 3056 and 4076 Base64 characters; the next block
// would need 4096, over the 4095 a value may hold.
TEST_F(EncryptedValue, RefusesValuesWhoseTextPassesTheCap) {
  LogCapture log;
  EXPECT_EQ(encrypt("k", std::string(3057, 'v')), -19);
  EXPECT_TRUE(log.has("Buffer is too small to do Base64. Buffer size=4095 necessary size=4096"));
  // The length is still the 0 that encrypt() set beforehand: a refusal reports no output.
  EXPECT_EQ(length_, 0u);
  EXPECT_EQ(encrypt("k", std::string(3056, 'v')), 1);
  EXPECT_EQ(length_, 4076u);
}

TEST_F(EncryptedValue, ReportsACipherModuleNotMade) {
  // Makes the cipher step report -2. That code must come back unchanged as the result and also
  // appear in the log line.
  StepFault fault(QX_UF_STEP_HEADER_CIPHER, -2);
  LogCapture log;
  EXPECT_EQ(encrypt("k", "value"), -2);
  EXPECT_TRUE(log.has("Create AES cihper module failed! ErrorCode: -2!"));
}

// Uses plain TEST instead of the fixture so that no engine options are initialised. The -19 is the
// same code as for a text over the cap, so the result alone does not tell the two apart.
TEST(EncryptedValueWithoutEngine, FailsOnTheMissingBase64Module) {
  char encoded[QX_UF_ENC_HEADER_TEXT_MAX + 1];
  uint32_t length = 0;
  EXPECT_EQ(qx_uf_encryptHeaderValue("k", "value", encoded, &length), -19);
}

}  // namespace
