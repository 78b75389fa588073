// Ratings on several contexts of one container at once against an old
// rating server: each may switch the container to the PQRS protocol, and
// whatever the interleaving every rating ends with one PQRS request, at most
// one T request per thread goes out, and the switch holds afterwards.
#include <gtest/gtest.h>

#include <cstring>
#include <thread>
#include <vector>

#include "qxufeng/qxuf_ctx2.h"
#include "qxufeng/qxuf_rs_connection.h"
#include "qxufeng/service/qxuf_rs_request.h"
#include "support/ctx2_fixture.h"
#include "support/rating_fake.h"

namespace {

using qxuf_test::FakeAnswer;
using qxuf_test::FakeRequest;

class RsConnectionThreads : public qxuf_test::Ctx2Fixture {};

TEST_F(RsConnectionThreads, ConcurrentOldServerSwitchesEndInThePqrsProtocol) {
  qxuf_test::RatingFake fake;
  ASSERT_NE(fake.start(), 0) << fake.failure();
  qxuf_test::FakeScript script;
  FakeAnswer old{.status = 400, .body = "old"};
  old.server = qxuf_test::kOldRatingServer;
  script.fallback = old;
  ASSERT_TRUE(fake.setScript(script));
  QX_UF_SERVER_INFO server{};
  server.u16Port = fake.port();
  std::strcpy(server.szHost, "127.0.0.1");
  ASSERT_EQ(QX_UF_setContainerOpt(container_, QX_UF_OPTION_RS_INFO, &server, sizeof server), 1);
  options()->bKeepAlive = 0;

  constexpr int kThreads = 4;
  constexpr int kRatings = 10;
  std::vector<QX_UF_CTX2*> contexts(kThreads, nullptr);
  for (QX_UF_CTX2*& context : contexts) {
    ASSERT_EQ(QX_UF_initCtx2(container_, &context), 1);
    context->words.u32RatingProtocol = QX_UF_RATING_PROTOCOL_HTTP;
  }
  std::vector<std::vector<int32_t>> results(kThreads);
  std::vector<std::thread> threads;
  for (int index = 0; index < kThreads; ++index) {
    threads.emplace_back([&, index] {
      for (int round = 0; round < kRatings; ++round) {
        results[size_t(index)].push_back(_sendHttpRequest(contexts[size_t(index)], 1, 1, "a.example", 9, 80, "/",
                                                          1, nullptr, QX_UF_RS_QUERY_ORDINARY));
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  for (QX_UF_CTX2*& context : contexts) QX_UF_uninitCtx2(&context);

  for (const std::vector<int32_t>& mine : results) {
    EXPECT_EQ(mine, std::vector<int32_t>(kRatings, -2400));
  }
  EXPECT_EQ(options()->bTProtocol, 0);
  EXPECT_GT(options()->i64TProtocolRetryTime, 0);
  ASSERT_TRUE(fake.waitRequests(kThreads * kRatings));
  size_t pqrs = 0;
  size_t t = 0;
  for (const FakeRequest& request : fake.requests()) {
    pqrs += request.protocol == "PQRS" ? 1 : 0;
    t += request.protocol == "T" ? 1 : 0;
  }
  EXPECT_EQ(pqrs, size_t(kThreads * kRatings));
  EXPECT_GE(t, 1u);
  EXPECT_LE(t, size_t(kThreads));
}

}  // namespace
