// Rating contexts on one container from many threads: each thread sets and
// reads its own context's options and headers while other threads read or
// change the container's options, and gets back exactly its own values.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <latch>
#include <string>
#include <thread>
#include <vector>

#include "qxuf.h"
#include "qxufeng/ctx2_header_fixture.h"
#include "qxufeng/qxuf_ctx2.h"
#include "qxufeng/qxuf_ctx2_header.h"
#include "support/ctx2_fixture.h"

namespace {

constexpr int kThreads = 8;
constexpr int kRounds = 60;
constexpr uint32_t kContainerType = 0x7;
constexpr uint32_t kOtherContainerType = 0x5;
const char kContainerGuid[] = "aaaaaaaa-bbbb-cccc-dddd-eeeeeeeeeeee";

// The values thread `t` sets in round `r`, each its own.
struct Values {
  std::string userAgent, referer, imageSha1, privateIp, guid, headerValue;
  uint32_t ratingType;  // 0: none, the container's is read
};

Values valuesOf(int t, int r) {
  char guid[40];
  std::snprintf(guid, sizeof guid, "%08x-0000-1111-2222-%012x", static_cast<unsigned>(t), static_cast<unsigned>(r));
  char sha1[48];
  std::snprintf(sha1, sizeof sha1, "%08X%032X", static_cast<unsigned>(t * 1000 + r), static_cast<unsigned>(r));
  Values v;
  v.userAgent = "agent-" + std::to_string(t) + "-" + std::to_string(r);
  // Lengths around the 300-byte buffer, so buffers grow and shrink.
  v.referer = std::string(50 + (r * 97 + t * 13) % 1500, static_cast<char>('a' + t));
  v.imageSha1 = sha1;
  v.privateIp = "10." + std::to_string(t) + "." + std::to_string(r) + ".1,[FD00::" + std::to_string(t) + "]";
  v.guid = guid;
  v.headerValue = "value of " + std::to_string(t) + " in round " + std::to_string(r);
  v.ratingType = t % 2 == 1 ? static_cast<uint32_t>(1 + t % 7) : 0;
  return v;
}

std::string lower(std::string text) {
  for (char& c : text) c = static_cast<char>(c >= 'A' && c <= 'Z' ? c + 32 : c);
  return text;
}

class Ctx2HeaderThreads : public qxuf_test::Ctx2Fixture {
 protected:
  // One round of thread `t` on `ctx`: the context cleaned, every option and
  // an encrypted header set, then all of them read back. Returns "" or what
  // differed.
  static std::string round(QX_UF_CTX2* ctx, int t, int r, bool typeChanges) {
    const Values v = valuesOf(t, r);
    if (QX_UF_cleanCtx2(ctx) != 1) return "clean";
    const struct {
      int32_t id;
      std::string value;
    } sets[] = {
        {QX_UF_CTX2_OPT_USER_AGENT, v.userAgent},
        {QX_UF_CTX2_OPT_REFERER, v.referer},
        {QX_UF_CTX2_OPT_IMAGE_SHA1, v.imageSha1},
        {QX_UF_CTX2_OPT_PRIVATE_IP, v.privateIp},
        {QX_UF_CTX2_OPT_GUID, v.guid},
    };
    for (const auto& s : sets) {
      if (QX_UF_setOptionCtx2(ctx, s.id, s.value.data(), static_cast<uint32_t>(s.value.size())) != 1) {
        return "set " + std::to_string(s.id);
      }
    }
    if (v.ratingType != 0 && QX_UF_setOptionCtx2(ctx, QX_UF_CTX2_OPT_RATING_TYPE, &v.ratingType, 4) != 1) {
      return "set 5";
    }
    const std::string name = "thread" + std::to_string(t);
    if (QX_UF_setEncryptedHeaderCtx2(ctx, "column", name.c_str(), v.headerValue.c_str()) != 1) return "encrypted";
    const struct {
      int32_t id;
      std::string expected;
    } reads[] = {
        {QX_UF_CTX2_OPT_USER_AGENT, v.userAgent},
        {QX_UF_CTX2_OPT_REFERER, v.referer},
        {QX_UF_CTX2_OPT_IMAGE_SHA1, lower(v.imageSha1)},
        {QX_UF_CTX2_OPT_PRIVATE_IP, lower(v.privateIp)},
        {QX_UF_CTX2_OPT_GUID, v.guid},
    };
    for (const auto& read : reads) {
      char buffer[4096];
      uint32_t size = read.id == QX_UF_CTX2_OPT_GUID ? 36 : sizeof buffer;
      if (QX_UF_getOptionCtx2(ctx, read.id, buffer, &size) != 1 || std::string(buffer, size) != read.expected) {
        return "read " + std::to_string(read.id);
      }
    }
    uint32_t type = 0;
    uint32_t size = 4;
    if (QX_UF_getOptionCtx2(ctx, QX_UF_CTX2_OPT_RATING_TYPE, &type, &size) != 1) return "read 5";
    const bool typeOk = v.ratingType != 0 ? type == v.ratingType
                                          : type == kContainerType || (typeChanges && type == kOtherContainerType);
    if (!typeOk) return "rating type " + std::to_string(type);
    if (ctx->i32EncHeaderCount != 1 || std::string(ctx->pEncHeaders->pszKey) != "_QXUF_ENC_THREAD" + std::to_string(t)) {
      return "encrypted key";
    }
    const std::string plain = qxuf_test::decipherHeaderValue(ctx->pEncHeaders->pszValue, "column");
    if (plain.compare(0, v.headerValue.size(), v.headerValue) != 0) return "encrypted value";
    return "";
  }

  // Eight threads with a context each run their rounds while `other` runs
  // on the container until they are all done (at least once). Returns the
  // threads' first differences, "" for each that found none.
  template <typename Other>
  std::vector<std::string> runAgainst(bool typeChanges, Other other) {
    std::vector<QX_UF_CTX2*> contexts(kThreads, nullptr);
    for (QX_UF_CTX2*& context : contexts) EXPECT_EQ(QX_UF_initCtx2(container_, &context), 1);
    std::vector<std::string> found(kThreads);
    std::atomic<int> running{kThreads};
    std::latch start(kThreads + 1);
    std::thread container([&] {
      start.arrive_and_wait();
      do other(); while (running.load() > 0);
    });
    std::vector<std::thread> workers;
    for (int t = 0; t < kThreads; ++t) {
      workers.emplace_back([&, t] {
        start.arrive_and_wait();
        for (int r = 0; r < kRounds && found[t].empty(); ++r) found[t] = round(contexts[t], t, r, typeChanges);
        running.fetch_sub(1);
      });
    }
    for (std::thread& worker : workers) worker.join();
    container.join();
    for (QX_UF_CTX2*& context : contexts) EXPECT_EQ(QX_UF_uninitCtx2(&context), 1);
    return found;
  }

  void SetUp() override {
    Ctx2Fixture::SetUp();
    ASSERT_EQ(QX_UF_setContainerOpt(container_, 3, &kContainerType, 4), 1);
    ASSERT_EQ(QX_UF_setContainerOpt(container_, 25, kContainerGuid, 36), 1);
  }
};

// Another thread reads the container's options meanwhile; they stay as set.
TEST_F(Ctx2HeaderThreads, EightContextsKeepTheirOwnValuesWhileTheContainerIsRead) {
  std::atomic<int> readerFaults{0};
  const std::vector<std::string> found = runAgainst(false, [&] {
    uint32_t type = 0;
    uint32_t size = 4;
    char guid[37] = {};
    uint32_t guidSize = sizeof guid;
    if (QX_UF_getContainerOpt(container_, 3, &type, &size) != 1 || type != kContainerType) readerFaults++;
    if (QX_UF_getContainerOpt(container_, 25, guid, &guidSize) != 1 || std::string(guid) != kContainerGuid) {
      readerFaults++;
    }
  });
  for (int t = 0; t < kThreads; ++t) EXPECT_EQ(found[t], "") << "thread " << t;
  EXPECT_EQ(readerFaults.load(), 0);
}

// Another thread changes the container's rating type meanwhile: the
// contexts without their own read one of its values, never a torn or stale
// field of their own.
TEST_F(Ctx2HeaderThreads, ContextsReadTheContainersRatingTypeWhileItChanges) {
  int writes = 0;
  const std::vector<std::string> found = runAgainst(true, [&] {
    const uint32_t type = writes++ % 2 == 0 ? kOtherContainerType : kContainerType;
    EXPECT_EQ(QX_UF_setContainerOpt(container_, 3, &type, 4), 1);
  });
  for (int t = 0; t < kThreads; ++t) EXPECT_EQ(found[t], "") << "thread " << t;
  EXPECT_GE(writes, 1);
}

}  // namespace
