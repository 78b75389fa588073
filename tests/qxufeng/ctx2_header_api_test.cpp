// The rating context's header and option exports: their guard and handle
// checks, the context extra header, the encrypted extra headers (deciphered
// by OpenSSL) and the per-context options with their read-back.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "qxuf.h"
#include "qxufeng/ctx2_header_fixture.h"
#include "qxufeng/qxuf_ctx2.h"
#include "qxufeng/qxuf_ctx2_header.h"
#include "support/ctx2_fixture.h"
#include "support/log_capture.h"

namespace {

using qxuf_test::decipherHeaderValue;

// Adds helpers that walk the encrypted header list and that set and read options as strings. The
// option helpers carry the length separately, so values with NUL bytes or no bytes at all pass
// through unchanged.
class Ctx2HeaderApi : public qxuf_test::Ctx2Fixture {
 protected:
  std::vector<std::string> encKeys() const {
    std::vector<std::string> keys;
    for (const QX_UF_CTX2_ENC_HEADER* node = ctx_->pEncHeaders; node != nullptr; node = node->pNext) {
      keys.push_back(node->pszKey);
    }
    return keys;
  }
  // A new header goes to the end of the list, so right after a successful call this is the one
  // just added. Gives null for an empty list.
  const QX_UF_CTX2_ENC_HEADER* lastEncHeader() const {
    const QX_UF_CTX2_ENC_HEADER* node = ctx_->pEncHeaders;
    while (node != nullptr && node->pNext != nullptr) node = node->pNext;
    return node;
  }
  int32_t setOption(int32_t id, const std::string& value) {
    // An empty string still gives a pointer that is not null, so it reaches the export as an empty
    // value of length 0 and not as a refused null argument.
    return QX_UF_setOptionCtx2(ctx_, id, value.data(), static_cast<uint32_t>(value.size()));
  }
  // The option read back with a buffer of `size` bytes; the result in *result.
  std::string getOption(int32_t id, uint32_t size, int32_t* result, uint32_t* sizeAfter = nullptr) {
    // One byte more than the size announced. With size 0 the vector would otherwise have no
    // storage and might hand over a null pointer, which the export refuses. The filler makes bytes
    // that were not written visible.
    std::vector<char> buffer(size + 1, '#');
    uint32_t inOut = size;
    *result = QX_UF_getOptionCtx2(ctx_, id, buffer.data(), &inOut);
    // Stored before the result is looked at, because a refused read also reports the size it
    // needs.
    if (sizeAfter != nullptr) *sizeAfter = inOut;
    if (*result != 1) return "";
    // The reported length is limited to the buffer's size, so a wrong report fails the comparison
    // and does not read past the end.
    return std::string(buffer.data(), inOut < size ? inOut : size);
  }
};

// The four bytes of the number as they lie in memory, which is the form in which the rating type
// option is set and read.
std::string word(uint32_t value) { return std::string(reinterpret_cast<const char*>(&value), sizeof value); }

// The record holds non-const pointers, hence the casts. It borrows both strings, so they have to
// live as long as the record is used.
QX_UF_EXTRA_HEADER header(uint32_t type, const char* key, const char* value) {
  QX_UF_EXTRA_HEADER record;
  record.u32Type = type;
  record.pszKey = const_cast<char*>(key);
  record.pszValue = const_cast<char*>(value);
  return record;
}

// Each export with a context as given; the option calls with valid data.
struct ExportCall {
  const char* name;
  std::function<int32_t(QX_UF_CTX2*)> call;
};

std::vector<ExportCall> exportCalls() {
  // Static, because the function below refers to the record after exportCalls has returned.
  static const QX_UF_EXTRA_HEADER record = header(1, "k", "v");
  return {
      {"QX_UF_setExtraHeaderCtx2", [](QX_UF_CTX2* c) { return QX_UF_setExtraHeaderCtx2(c, &record); }},
      {"QX_UF_setEncryptedHeaderCtx2", [](QX_UF_CTX2* c) { return QX_UF_setEncryptedHeaderCtx2(c, "col", "n", "v"); }},
      {"QX_UF_setOptionCtx2", [](QX_UF_CTX2* c) { return QX_UF_setOptionCtx2(c, 1, "ua", 2); }},
      {"QX_UF_getOptionCtx2",
       [](QX_UF_CTX2* c) {
         // Larger than the longest user agent the context accepts, 260 bytes, so the size cannot
         // be the reason for a refusal.
         char buffer[300];
         uint32_t size = sizeof buffer;
         return QX_UF_getOptionCtx2(c, 1, buffer, &size);
       }},
  };
}

// The guard first (the engine stopped), then the null and the wrong handle.
TEST_F(Ctx2HeaderApi, EveryExportChecksTheGuardAndTheHandle) {
  // A whole zeroed context with just the signature wrong, so the refusal can come from nothing but
  // the signature.
  QX_UF_CTX2 wrong{};
  wrong.u32Signature = 0x12345678;
  for (const ExportCall& e : exportCalls()) {
    SCOPED_TRACE(e.name);
    LogCapture log;
    EXPECT_EQ(e.call(nullptr), -1);
    EXPECT_TRUE(log.has("hCtx is NULL, please check"));
    EXPECT_EQ(e.call(&wrong), -1);
    // The line names the address, so the expected text is put together at run time with the same
    // %p format.
    EXPECT_TRUE(log.has("Invalid signature(12345678) for QX_UF_CTX2(" + [&] {
      char text[32];
      std::snprintf(text, sizeof text, "%p", static_cast<void*>(&wrong));
      return std::string(text);
    }() + ")"));
  }
  // Nothing reached the real context.
  EXPECT_EQ(ctx_->aXHeaders[0].u32Length, 0u);
  EXPECT_EQ(ctx_->pExtraHeader, nullptr);
  ASSERT_EQ(QX_UF_uninitCtx2(&ctx_), 1);
  ASSERT_EQ(QX_UF_uninitContainer(&container_), 1);
  ASSERT_EQ(QX_UF_uninitEngEx(), 1);
  // The signature is right this time, so the handle check would let it pass. -106 must then come
  // from the guard, which sees the stopped engine.
  QX_UF_CTX2 fake{};
  fake.u32Signature = QX_UF_CTX2_SIGNATURE;
  for (const ExportCall& e : exportCalls()) EXPECT_EQ(e.call(&fake), -106) << e.name;
}

// The null arguments of each export, each refused with its line.
TEST_F(Ctx2HeaderApi, RefusesNullArguments) {
  char buffer[8];
  uint32_t size = sizeof buffer;
  // The functions run inside the loop below, each under its own log capture. In each row one
  // argument is null and the others are usable, so the line names the argument at fault.
  const struct {
    std::function<int32_t()> call;
    const char* line;
  } cases[] = {
      {[&] { return QX_UF_setExtraHeaderCtx2(ctx_, nullptr); }, "pHdr is NULL, please check"},
      {[&] { return QX_UF_setEncryptedHeaderCtx2(ctx_, nullptr, "n", "v"); }, "cszColEncKey is NULL, please check"},
      {[&] { return QX_UF_setEncryptedHeaderCtx2(ctx_, "c", nullptr, "v"); }, "cszName is NULL, please check"},
      {[&] { return QX_UF_setEncryptedHeaderCtx2(ctx_, "c", "n", nullptr); }, "cszValue is NULL, please check"},
      {[&] { return QX_UF_setOptionCtx2(ctx_, 1, nullptr, 0); }, "pcvParam is NULL, please check"},
      {[&] { return QX_UF_getOptionCtx2(ctx_, 1, nullptr, &size); }, "pvParam is NULL, please check"},
      {[&] { return QX_UF_getOptionCtx2(ctx_, 1, buffer, nullptr); }, "pui32ParamSize is NULL, please check"},
  };
  for (const auto& c : cases) {
    LogCapture log;
    EXPECT_EQ(c.call(), -1) << c.line;
    EXPECT_TRUE(log.has(c.line)) << c.line;
  }
  EXPECT_EQ(ctx_->i32EncHeaderCount, 0);
}

// The context keeps the host's record itself; a refusal keeps the earlier
// one.
TEST_F(Ctx2HeaderApi, ContextExtraHeaderIsBorrowedAndChecked) {
  // The context stores the address of this record and makes no copy, so it must stay in scope as
  // long as the context may use it.
  const QX_UF_EXTRA_HEADER first = header(1, "x-host", "value one");
  ASSERT_EQ(QX_UF_setExtraHeaderCtx2(ctx_, &first), 1);
  EXPECT_EQ(ctx_->pExtraHeader, &first);
  // The reserved prefix is compared without regard to case, as the three spellings show. The rows
  // on type 20 and type 2 have a valid key and value, so the type alone is refused.
  const struct {
    QX_UF_EXTRA_HEADER record;
    const char* line;
  } refused[] = {
      {header(1, "", "v"), "Invalid value of cszKey or cszValue, they cannot be NULL or empty string"},
      {header(1, nullptr, "v"), "Invalid value of cszKey or cszValue, they cannot be NULL or empty string"},
      {header(1, "k", ""), "Invalid value of cszKey or cszValue, they cannot be NULL or empty string"},
      {header(1, "k", nullptr), "Invalid value of cszKey or cszValue, they cannot be NULL or empty string"},
      {header(1, "_qxuf_x", "v"), "Key '_qxuf_x' cannot begin with '_QXUF_' which is reserved by QXUFE/KPX!"},
      {header(1, "_QXUF_X", "v"), "Key '_QXUF_X' cannot begin with '_QXUF_' which is reserved by QXUFE/KPX!"},
      {header(1, "_QxUf_Enc_A", "v"), "Key '_QxUf_Enc_A' cannot begin with '_QXUF_' which is reserved by QXUFE/KPX!"},
      {header(20, "k", "v"), "QX_UF_EXTRA_HEADER_GET_ENCRYPT_ALL is not supported in Context Extra Header"},
      {header(2, "k", "v"), "Invalid type of Extra Header: 2."},
  };
  for (const auto& r : refused) {
    LogCapture log;
    EXPECT_EQ(QX_UF_setExtraHeaderCtx2(ctx_, &r.record), -1) << r.line;
    EXPECT_TRUE(log.has(r.line)) << r.line;
    EXPECT_EQ(ctx_->pExtraHeader, &first) << r.line;
  }
  // Shares just the first four characters with the reserved prefix: the fifth is an underscore
  // where the prefix has an F. A check that compared too few characters would refuse it.
  const QX_UF_EXTRA_HEADER second = header(1, "_QXU_", "near the prefix");
  ASSERT_EQ(QX_UF_setExtraHeaderCtx2(ctx_, &second), 1);
  EXPECT_EQ(ctx_->pExtraHeader, &second);
  // Cleaning the context leaves it; type 0 removes it.
  ASSERT_EQ(QX_UF_cleanCtx2(ctx_), 1);
  EXPECT_EQ(ctx_->pExtraHeader, &second);
  // Type 0 is accepted with a null key and value, so removal must be handled before the two
  // strings are checked.
  const QX_UF_EXTRA_HEADER clean = header(0, nullptr, nullptr);
  ASSERT_EQ(QX_UF_setExtraHeaderCtx2(ctx_, &clean), 1);
  EXPECT_EQ(ctx_->pExtraHeader, nullptr);
}

// The 100th header is taken, the 101st refused; each value deciphers to the
// one given, and cleaning the context makes room again.
TEST_F(Ctx2HeaderApi, EncryptedHeadersUpToTheHundredthDecipherToTheirValues) {
  for (int n = 1; n <= 100; ++n) {
    const std::string name = "name" + std::to_string(n);
    const std::string value = "value number " + std::to_string(n);
    ASSERT_EQ(QX_UF_setEncryptedHeaderCtx2(ctx_, "column key", name.c_str(), value.c_str()), 1) << n;
    const QX_UF_CTX2_ENC_HEADER* node = lastEncHeader();
    // The stored key is the prefix followed by the name in upper case: name7 becomes
    // _QXUF_ENC_NAME7.
    EXPECT_EQ(std::string(node->pszKey), "_QXUF_ENC_NAME" + std::to_string(n));
    const std::string plain = decipherHeaderValue(node->pszValue, "column key");
    // The value is filled up to whole blocks of 16. "value number 1" has 14 bytes and becomes 16;
    // "value number 100" has exactly 16 and gets no further block.
    EXPECT_EQ(plain.size(), 16u * ((value.size() + 15) / 16));
    // The filling is zero bytes, with no mark of how many there are, so the expected text is
    // extended in the same way.
    EXPECT_EQ(plain, value + std::string(plain.size() - value.size(), '\0'));
  }
  EXPECT_EQ(ctx_->i32EncHeaderCount, 100);
  LogCapture log;
  EXPECT_EQ(QX_UF_setEncryptedHeaderCtx2(ctx_, "column key", "one-more", "v"), -3);
  EXPECT_TRUE(log.has("Exceed the limit of encrypted extra header number"));
  EXPECT_EQ(ctx_->i32EncHeaderCount, 100);
  // The counter and the real length of the list are kept separately, so both are checked after the
  // refusal.
  EXPECT_EQ(encKeys().size(), 100u);
  ASSERT_EQ(QX_UF_cleanCtx2(ctx_), 1);
  EXPECT_EQ(ctx_->pEncHeaders, nullptr);
  EXPECT_EQ(ctx_->i32EncHeaderCount, 0);
  EXPECT_EQ(QX_UF_setEncryptedHeaderCtx2(ctx_, "column key", "abc", "v"), 1);
  EXPECT_EQ(encKeys(), std::vector<std::string>{"_QXUF_ENC_ABC"});
}

// Refusals add nothing: an empty name or value, a value whose Base64 text
// would pass 4095 characters (3057 bytes encipher to 3072, 4096 in Base64).
TEST_F(Ctx2HeaderApi, RefusedEncryptedHeadersAddNothing) {
  // The longest value accepted: 3056 bytes are 191 whole blocks, and Base64 turns them into 1019
  // groups of four, 4076 characters. One byte more needs another block and passes the limit.
  const std::string longest(3056, 'v');
  const std::string tooLong(3057, 'v');
  const struct {
    const char* name;
    const std::string value;
    int32_t result;
  } cases[] = {
      {"", "v", -1},
      {"n", "", -1},
      {"n", tooLong, -19},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(QX_UF_setEncryptedHeaderCtx2(ctx_, "k", c.name, c.value.c_str()), c.result) << c.value.size();
    EXPECT_EQ(ctx_->pEncHeaders, nullptr);
    EXPECT_EQ(ctx_->i32EncHeaderCount, 0);
  }
  ASSERT_EQ(QX_UF_setEncryptedHeaderCtx2(ctx_, "k", "n", longest.c_str()), 1);
  EXPECT_EQ(std::strlen(ctx_->pEncHeaders->pszValue), 4076u);
  // The value fills its last block completely, so the deciphered text equals it without zeros at
  // the end.
  EXPECT_EQ(decipherHeaderValue(ctx_->pEncHeaders->pszValue, "k"), longest);
}

// One setting of an option and what reading it gives afterwards.
struct OptionStep {
  const char* what;
  int32_t id;
  std::string value;
  int32_t result;
  std::string readBack;      // the option's value after the step
  // Signed and wider than the buffer size it is compared with, so -1 can mean "not checked"
  // without clashing with a real size.
  int64_t slotBuffer = -1;   // the slot's buffer size afterwards (-1: not checked)
  int empty = -1;            // the slot's empty flag afterwards (-1: not checked)
};

// The buffer size to read an option with. The rating type takes exactly 4 bytes, a GUID is read as
// 36 characters and a NUL, and 4096 is more than the longest text in the table.
uint32_t readSize(int32_t id) {
  if (id == QX_UF_CTX2_OPT_RATING_TYPE) return 4;
  if (id >= QX_UF_CTX2_OPT_GUID) return 37;
  return 4096;
}

// Per-context options in order, on one context: each step's result and the
// option read back after it (a refusal leaves the earlier value).
TEST_F(Ctx2HeaderApi, OptionsSetAndReadBackAsTheTableSays) {
  // The container gets values of its own first. The table then shows the difference: an unset
  // rating type reads as the container's 0x7, while a cleared GUID reads as empty although the
  // container has one.
  uint32_t containerType = 0x7;
  ASSERT_EQ(QX_UF_setContainerOpt(container_, 3, &containerType, 4), 1);
  const std::string guid = "0123ABCD-4567-89ef-ABCD-0123456789AB";
  ASSERT_EQ(QX_UF_setContainerOpt(container_, 25, guid.data(), 36), 1);
  const std::string lowerGuid = "0123abcd-4567-89ef-abcd-0123456789ab";
  const std::string r300(300, 'a'), r1000(1000, 'b'), r100(100, 'c');
  const std::string sha1Upper = "0123456789ABCDEF0123456789ABCDEF01234567";
  const std::string sha1Lower = "0123456789abcdef0123456789abcdef01234567";
  // The order matters, as the steps build on each other. For the referer, 300 bytes give a buffer
  // of 300; 1000 more make it 1300, which 1200 bytes fit into; 100 bytes bring it back to 300.
  // With 2318 bytes the sum would be 2618, but the buffer stops at 2318, the longest value
  // accepted.
  const std::vector<OptionStep> steps = {
      {"user agent", 1, "Agent/1.0", 1, "Agent/1.0", 260, 0},
      {"user agent emptied: flag set, buffer kept", 1, "", 1, "", 260, 1},
      {"user agent again: flag cleared", 1, "Agent/2.0", 1, "Agent/2.0", 260, 0},
      {"user agent of 260 bytes", 1, std::string(260, 'u'), 1, std::string(260, 'u'), 260, 0},
      {"user agent of 261 bytes", 1, std::string(261, 'u'), -11, std::string(260, 'u'), 260, 0},
      {"empty referer without a buffer", 2, "", 1, "", 0, 1},
      {"referer of 300 bytes", 2, r300, 1, r300, 300, 0},
      {"referer of 1000 bytes grows the buffer by its size", 2, r1000, 1, r1000, 1300, 0},
      {"referer of 1200 bytes keeps that buffer", 2, std::string(1200, 'e'), 1, std::string(1200, 'e'), 1300, 0},
      {"referer of 100 bytes shrinks it back", 2, r100, 1, r100, 300, 0},
      {"empty referer keeps 300 bytes", 2, "", 1, "", 300, 1},
      {"referer of 2318 bytes", 2, std::string(2318, 'd'), 1, std::string(2318, 'd'), 2318, 0},
      {"referer of 2319 bytes", 2, std::string(2319, 'd'), -11, std::string(2318, 'd'), 2318, 0},
      {"image SHA-1 lower-cased", 3, sha1Upper, 1, sha1Lower, 40},
      {"image SHA-1 of 39 digits", 3, sha1Upper.substr(1), -202, sha1Lower},
      {"image SHA-1 with a non-digit", 3, "g" + sha1Upper.substr(1), -1, sha1Lower},
      {"image SHA-1 emptied", 3, "", 1, "", 40},
      {"private IPs lower-cased", 4, "10.0.0.1,[FD00::1],0X1", 1, "10.0.0.1,[fd00::1],0x1", 128},
      {"private IPs with a blank", 4, "10.0.0.1, 10.0.0.2", -1, "10.0.0.1,[fd00::1],0x1"},
      {"private IPs with a NUL", 4, std::string("10.0\0.1", 7), -1, "10.0.0.1,[fd00::1],0x1"},
      {"private IPs of 128 bytes", 4, std::string(128, 'a'), 1, std::string(128, 'a')},
      {"private IPs of 129 bytes", 4, std::string(129, 'a'), -11, std::string(128, 'a')},
      {"rating type unset: the container's", 5, "", -202, word(0x7)},
      {"rating type 0x3", 5, word(0x3), 1, word(0x3)},
      {"rating type 0", 5, word(0), -1, word(0x3)},
      {"rating type with an unknown bit", 5, word(0x800), -1, word(0x3)},
      {"rating type of 3 bytes", 5, word(0x1).substr(0, 3), -202, word(0x3)},
      {"GUID lower-cased", 6, guid, 1, lowerGuid},
      {"GUID with a bad character", 6, "!" + guid.substr(1), -1, lowerGuid},
      {"GUID of 35 characters", 6, guid.substr(1), -202, lowerGuid},
      {"GUID cleared, the container's set", 6, "", 1, ""},
      {"PGUID", 7, guid, 1, lowerGuid},
      {"PGUID cleared", 7, "", 1, ""},
  };
  for (const OptionStep& step : steps) {
    SCOPED_TRACE(step.what);
    LogCapture log;
    EXPECT_EQ(setOption(step.id, step.value), step.result);
    int32_t result = 0;
    // Read after refused steps too, since those must leave the earlier value in place.
    const std::string read = getOption(step.id, readSize(step.id), &result);
    EXPECT_EQ(result, 1);
    // A GUID is read as 37 bytes with zeros after the text, so the expected value is filled up to
    // that length: one zero after a set GUID, 37 for a cleared one.
    const std::string expected = step.id >= 6 ? step.readBack + std::string(37 - step.readBack.size(), '\0')
                                              : step.readBack;
    EXPECT_EQ(read, expected);
    if (step.slotBuffer >= 0) {
      // Option ids start at 1 and slots at 0, so the user agent with id 1 lies in slot 0.
      EXPECT_EQ(ctx_->aXHeaders[step.id - 1].u32BufferSize, step.slotBuffer);
    }
    if (step.empty >= 0) {
      EXPECT_EQ(ctx_->aXHeaders[step.id - 1].bEmpty, step.empty);
    }
    // Emptying the user agent or the referer is a setting of its own, with its own log line. The
    // other options that can be emptied have no such line checked here.
    if (step.id <= 2 && step.result == 1 && step.value.empty()) {
      EXPECT_TRUE(log.has(step.id == 1 ? "Set user-agent to empty." : "Set referer to empty."));
    }
    // The export names every outcome; the context's GUIDs never warn of an
    // overwrite.
    EXPECT_EQ(log.contains("already be set"), false);
    if (step.result == 1) {
      EXPECT_TRUE(log.contains("Set option ID(" + std::to_string(step.id) + ") of QX_UF_CTX2("));
    } else {
      EXPECT_TRUE(log.contains("Fail to set option(" + std::to_string(step.id) + ") of QX_UF_CTX2("));
    }
  }
  // The container's own values were not touched.
  uint32_t type = 0;
  // The size goes in as the room available, so it must be set before the call.
  uint32_t size = 4;
  ASSERT_EQ(QX_UF_getContainerOpt(container_, 3, &type, &size), 1);
  EXPECT_EQ(type, 0x7u);
  // The container was given the GUID in mixed case and holds it in lower case.
  EXPECT_EQ(std::string(container_->pOptions->szJvqGuid), lowerGuid);
}

// Buffers that are too small learn the size they need.
TEST_F(Ctx2HeaderApi, SmallBuffersLearnTheSizeTheyNeed) {
  ASSERT_EQ(setOption(1, "twelve bytes"), 1);
  ASSERT_EQ(setOption(6, "0123abcd-4567-89ef-abcd-0123456789ab"), 1);
  // A text option that does not fit gives -11 and the size needed, here 12 for 11. The rating type
  // gives -202 for a size other than 4 and leaves the size alone. A GUID needs 36 bytes, even when
  // it is unset, and is then read without a NUL.
  const struct {
    int32_t id;
    uint32_t size;
    int32_t result;
    uint32_t sizeAfter;
    std::string read;
  } cases[] = {
      {1, 11, -11, 12, ""},
      {1, 12, 1, 12, "twelve bytes"},
      {2, 0, 1, 0, ""},
      {5, 3, -202, 3, ""},
      {5, 8, -202, 8, ""},
      {6, 35, -202, 36, ""},
      {6, 36, 1, 36, "0123abcd-4567-89ef-abcd-0123456789ab"},
      {7, 10, -202, 36, ""},
  };
  for (const auto& c : cases) {
    int32_t result = 0;
    uint32_t sizeAfter = 0;
    const std::string read = getOption(c.id, c.size, &result, &sizeAfter);
    EXPECT_EQ(result, c.result) << c.id << " " << c.size;
    EXPECT_EQ(sizeAfter, c.sizeAfter) << c.id << " " << c.size;
    EXPECT_EQ(read, c.read) << c.id << " " << c.size;
  }
}

// Setting and reading both refuse an unknown id with -201, but their log lines name the list
// differently, so both lines are checked.
TEST_F(Ctx2HeaderApi, RefusesOptionIdsOutsideTheList) {
  // The valid ids run from 1 to 7, so 0 and 8 are the nearest on either side. -1 shows that a
  // negative id is not used as an index.
  for (int32_t id : {0, 8, -1}) {
    LogCapture log;
    EXPECT_EQ(setOption(id, "x"), -201) << id;
    EXPECT_TRUE(log.has("Invalid option ID " + std::to_string(id) + " of QX_UF_CTX2")) << id;
    char buffer[64];
    uint32_t size = sizeof buffer;
    EXPECT_EQ(QX_UF_getOptionCtx2(ctx_, id, buffer, &size), -201) << id;
    EXPECT_TRUE(log.has("Invalid option ID " + std::to_string(id) + " of QX_UF_CTX2_OPT_ID")) << id;
  }
}

// Cleaning the context empties the slots and clears their flags (their
// buffers stay), frees the encrypted headers and clears the override and
// both GUIDs: the options read as on a new context.
TEST_F(Ctx2HeaderApi, CleaningEmptiesSlotsAndKeepsTheirBuffers) {
  // An empty user agent raises the slot's flag without allocating a buffer, which gives the
  // cleaning a flag to clear on a slot of size 0.
  ASSERT_EQ(setOption(1, ""), 1);
  ASSERT_EQ(setOption(2, std::string(1000, 'r')), 1);
  ASSERT_EQ(setOption(3, std::string(40, 'a')), 1);
  ASSERT_EQ(setOption(5, word(0x2)), 1);
  ASSERT_EQ(setOption(6, "0123abcd-4567-89ef-abcd-0123456789ab"), 1);
  ASSERT_EQ(setOption(7, "0123abcd-4567-89ef-abcd-0123456789ab"), 1);
  ASSERT_EQ(QX_UF_setEncryptedHeaderCtx2(ctx_, "k", "n", "v"), 1);
  ASSERT_EQ(QX_UF_cleanCtx2(ctx_), 1);
  // One size for each slot: no buffer for the user agent that was set empty, 1000 for the referer,
  // 40 for the image SHA-1, and none for the private IPs, which were not set.
  const uint32_t buffers[] = {0, 1000, 40, 0};
  for (int id = 0; id < 4; ++id) {
    EXPECT_EQ(ctx_->aXHeaders[id].u32Length, 0u) << id;
    EXPECT_EQ(ctx_->aXHeaders[id].bEmpty, 0) << id;
    EXPECT_EQ(ctx_->aXHeaders[id].u32BufferSize, buffers[id]) << id;
  }
  EXPECT_EQ(ctx_->pEncHeaders, nullptr);
  int32_t result = 0;
  EXPECT_EQ(getOption(2, 4096, &result), "");
  EXPECT_EQ(result, 1);
  uint32_t containerType = 0;
  uint32_t size = 4;
  // The container's rating type is read here and not assumed, because this test does not set it.
  ASSERT_EQ(QX_UF_getContainerOpt(container_, 3, &containerType, &size), 1);
  // The override 0x2 is gone, so the option reads as the container's value again.
  EXPECT_EQ(getOption(5, 4, &result), word(containerType));
  for (int32_t id : {6, 7}) {
    // The buffer was filled with another character, so 37 zeros show that reading a cleared GUID
    // writes the whole buffer.
    EXPECT_EQ(getOption(id, 37, &result), std::string(37, '\0')) << id;
    EXPECT_EQ(result, 1) << id;
  }
}

}  // namespace
