// The rating context's record: its fields keep the order of the context's
// data model (the signature first, then the container, the result and its
// words, and so on to the forwarded extra header), and the cascade level and
// TTL sit where the lookups fill them, followed by the protocol word.
#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <vector>

#include "qxufeng/qxuf_ctx2.h"

namespace {

TEST(Ctx2Record, FieldsKeepTheDataModelOrder) {
  const std::vector<size_t> offsets = {
      offsetof(QX_UF_CTX2, u32Signature),
      offsetof(QX_UF_CTX2, pContainer),
      offsetof(QX_UF_CTX2, result),
      offsetof(QX_UF_CTX2, words),
      offsetof(QX_UF_CTX2, i32LastStatus),
      offsetof(QX_UF_CTX2, pHttpHandle),
      offsetof(QX_UF_CTX2, u64ElapsedMicroseconds),
      offsetof(QX_UF_CTX2, u32RequestType),
      offsetof(QX_UF_CTX2, pszContainerExtraHeader),
      offsetof(QX_UF_CTX2, pExtraHeader),
      offsetof(QX_UF_CTX2, aXHeaders),
      offsetof(QX_UF_CTX2, pEncHeaders),
      offsetof(QX_UF_CTX2, i32EncHeaderCount),
      offsetof(QX_UF_CTX2, urlData),
      offsetof(QX_UF_CTX2, szCacheKey),
      offsetof(QX_UF_CTX2, pMatchDetail),
      offsetof(QX_UF_CTX2, u32MatchDetailSize),
      offsetof(QX_UF_CTX2, spare),
      offsetof(QX_UF_CTX2, u32RatingTypeOverride),
      offsetof(QX_UF_CTX2, szJvqGuid),
      offsetof(QX_UF_CTX2, szJvqPGuid),
      offsetof(QX_UF_CTX2, pszForwardedExtraHeader),
  };
  EXPECT_EQ(offsets.front(), 0u);
  for (size_t i = 1; i < offsets.size(); ++i) EXPECT_LT(offsets[i - 1], offsets[i]) << "field " << i;
}

TEST(Ctx2Record, CascadeLevelTtlAndProtocolWordAreOneRun) {
  const size_t words = offsetof(QX_UF_CTX2, words);
  EXPECT_EQ(offsetof(QX_UF_CTX2, words.cascadeTtl.i8CascadeLevel), words);
  EXPECT_EQ(offsetof(QX_UF_CTX2, words.cascadeTtl.u32TTL), words + 4);
  EXPECT_EQ(offsetof(QX_UF_CTX2, words.u32RatingProtocol), words + 8);
}

}  // namespace
