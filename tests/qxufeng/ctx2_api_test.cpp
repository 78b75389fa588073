// The rating context's life cycle and its result reader: what a new context
// holds, the registry record that keeps its container alive, what cleaning
// resets and what it keeps, the refusals of each export, and every result
// item with the substitute result a context without a successful rating
// gives.
#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "qxuf.h"
#include "qxufeng/qxuf_context_api.h"
#include "qxufeng/qxuf_ctx2.h"
#include "qxufeng/qxuf_ctx2_header.h"
#include "qxufeng/qxuf_engine.h"
#include "qxufutils/qxuf_dependency.h"
#include "support/ctx2_fixture.h"
#include "support/log_capture.h"
#include "support/rating_record_bytes.h"

namespace {

using qxuf_test::Ctx2Fixture;

// Distinct values of the container options a context takes over.
constexpr uint32_t kTtl = 4321;
constexpr uint32_t kProtocol = 4;

// Adds a second context, a planted rating and a sized read to the shared fixture. The tests write
// straight into the fields of ctx_, so the result reader can be checked without running a rating,
// and the status stored with the planted values decides whether they show.
class Ctx2Api : public Ctx2Fixture {
 protected:
  // A second context made after the options were given distinct values.
  QX_UF_CTX2* freshContext() {
    // The options must hold their values before the context is made, since making it copies them.
    // ctx_ existed before this point, so a test that wants these values in a new context has to
    // use the one returned here.
    options()->u32LocalCloudTTL = kTtl;
    options()->u32RatingProtocol = kProtocol;
    options()->i32ConnectTimeout = 7;
    options()->i32TransmitTimeout = 9;
    options()->u32SocketFamily = 3;
    options()->tcpKeepAlive = QX_UF_TCP_KEEPALIVE{1, {0, 0, 0}, 30, 5, 4};
    QX_UF_CTX2* made = nullptr;
    // ASSERT macros return without a value and cannot be used in a function that returns one. A
    // failure is therefore recorded here and the caller checks the pointer for null.
    EXPECT_EQ(QX_UF_initCtx2(container_, &made), 1);
    return made;
  }

  // Gives the context a successful rating with a value in every field.
  void plantRating(int32_t status) {
    QX_UF_RATING_DATA_EX& r = ctx_->result;
    r.u32ResultCode = 0x41;
    r.u32CategoryCount = 2;
    // 255 marks an unused place, as in a new context. With a count of 2, the places holding 17 and
    // 42 are the used ones.
    const uint8_t categories[4] = {17, 42, 255, 255};
    std::memcpy(r.au8Category, categories, 4);
    r.u32CredibilityLevel = 2;
    r.u32RegisterTime = 1234;
    r.u32MessageID = 5678;
    std::strcpy(r.szRealIP, "198.51.100.7");
    // The record points into itself. A plain byte copy would still point at the text of the
    // context, which is why the tests of the whole record check this pointer separately.
    r.pszRealIP = r.szRealIP;
    r.u8Score = 49;
    // The subtraction is unsigned and wraps for i below 16; the cast brings it back into the
    // signed range. The 32 factors become -16 for i = 0 up to 15 for i = 31, so both signs are
    // covered.
    for (size_t i = 0; i < sizeof r.ai8Factor; ++i) r.ai8Factor[i] = static_cast<int8_t>(i - 16);
    ctx_->words.cascadeTtl.i8CascadeLevel = 2;
    ctx_->words.cascadeTtl.u32TTL = 777;
    // The value needs more than 32 bits, so a reader that cut it to four bytes would give a
    // different number.
    ctx_->u64ElapsedMicroseconds = 123456789012ull;
    // The status decides what the reader shows: with 1 or 5 the values above are visible, with 0
    // or a negative code the reader gives the substitute instead.
    ctx_->i32LastStatus = status;
  }

  template <typename T>
  int32_t item(uint32_t id, T* value) {
    // The size sent is that of the variable, and most items accept one exact size, so the
    // variable's type must match the item. Arrays are passed by address to keep their full size:
    // &categories sends 4, not the size of a pointer.
    return QX_UF_getResult(ctx_, id, value, sizeof *value);
  }
};

// Tells whether a record exists by taking it out and putting it back. If the removal fails there
// was no record; otherwise the insertion restores it, so that destroying the context later still
// finds it. The user may be the address of a context already destroyed.
bool registered(const void* user, int32_t userKind, const void* used, int32_t usedKind) {
  QX_UF_ORDERED_LIST* registry = g_qxufEngineOptions.pDependencies;
  // Keeps the log lines of the probe out of the test's own checks. The caller must have ended its
  // own capture before it gets here.
  LogCapture quiet;
  if (!qx_uf_removeDependency(registry, user, userKind, used, usedKind)) return false;
  return qx_uf_insertDependency(registry, user, userKind, used, usedKind);
}

// Checks three groups of things: the values copied from the container, the empty result, and the
// connection made for the context. The registry record is checked last, because that probe needs
// the log capture to be over.
TEST_F(Ctx2Api, NewContextTakesTheContainersOptionsAndOwnsAConnection) {
  auto log = std::make_unique<LogCapture>();
  QX_UF_CTX2* made = freshContext();
  ASSERT_NE(made, nullptr);
  EXPECT_EQ(made->u32Signature, QX_UF_CTX2_SIGNATURE);
  EXPECT_EQ(made->pContainer, container_);
  // This is the status of a context that has not been rated yet; cleaning brings it back.
  EXPECT_EQ(made->i32LastStatus, -3602);
  EXPECT_EQ(made->words.cascadeTtl.i8CascadeLevel, -1);
  EXPECT_EQ(made->words.cascadeTtl.u32TTL, kTtl);
  EXPECT_EQ(made->words.u32RatingProtocol, kProtocol);
  // Compares addresses, not text: the context refers to the container's own buffer, so the
  // container has to live longer than the context.
  EXPECT_EQ(made->pszContainerExtraHeader, options()->szExtraHeaderLine);
  EXPECT_EQ(made->result.pszRealIP, made->result.szRealIP);
  EXPECT_EQ(made->result.u8Score, 255);
  EXPECT_EQ(made->result.u32CredibilityLevel, 0u);
  for (uint8_t category : made->result.au8Category) EXPECT_EQ(category, 255);
  EXPECT_EQ(made->pExtraHeader, nullptr);
  EXPECT_EQ(made->pEncHeaders, nullptr);
  EXPECT_EQ(made->pMatchDetail, nullptr);
  // The spare connection stays unset here, because this context has a connection of its own.
  EXPECT_EQ(made->spare.httpHandle.hSocketHandle, nullptr);
  // The own connection carries the container's connection options.
  ASSERT_NE(made->pHttpHandle, nullptr);
  const QX_UF_SOCKET_HANDLE* socket = made->pHttpHandle->hSocketHandle;
  ASSERT_NE(socket, nullptr);
  // The numbers are those given in freshContext, so a connection made with default values would
  // fail here.
  EXPECT_EQ(socket->i32ConnectTimeout, 7);
  EXPECT_EQ(socket->i32TransmitTimeout, 9);
  EXPECT_EQ(socket->u32SocketFamily, 3u);
  EXPECT_EQ(socket->keepAlive.i32KeepIdle, 30);
  EXPECT_EQ(socket->keepAlive.i32KeepCnt, 4);
  char expected[128];
  std::snprintf(expected, sizeof expected, "Create QX_UF_CTX2(%p) with QX_UF_CONTAINER(%p) successfully",
                static_cast<void*>(made), static_cast<void*>(container_));
  EXPECT_TRUE(log->has(expected, QXUF_LOG_INFO));
  log.reset();  // one capture at a time: the registry check makes its own
  EXPECT_TRUE(registered(made, QX_UF_DEP_KIND_CTX2, container_, QX_UF_DEP_KIND_CONTAINER));
  EXPECT_EQ(QX_UF_uninitCtx2(&made), 1);
  EXPECT_EQ(made, nullptr);
}

// A connection that cannot be made fails the making with its code, and
// nothing stays: no context, no registry record (the container frees).
TEST_F(Ctx2Api, ConnectionThatCannotBeMadeFailsTheContext) {
  // The fixture's context has to go first. It would keep the container alive by itself, and the
  // release at the end could then not show whether the failed making left a record.
  ASSERT_EQ(QX_UF_uninitCtx2(&ctx_), 1);
  options()->i32ConnectTimeout = -5;  // refused by the socket handle
  // Starts from a pointer that is not null, so that finding null afterwards proves the failed call
  // cleared it.
  QX_UF_CTX2* made = reinterpret_cast<QX_UF_CTX2*>(this);
  {
    LogCapture log;
    EXPECT_EQ(QX_UF_initCtx2(container_, &made), -1);
    EXPECT_TRUE(log.has("Fail to initialize HTTP handle, err=-1"));
  }
  EXPECT_EQ(made, nullptr);
  EXPECT_EQ(QX_UF_uninitContainer(&container_), 1);
}

// The container outlives its contexts: freeing it with a live context is
// refused, and succeeds once the context is destroyed.
TEST_F(Ctx2Api, ContainerWithALiveContextIsNotFreed) {
  // Destroying sets ctx_ to null, so its address is kept here for the registry check that follows.
  QX_UF_CTX2* doomed = ctx_;
  EXPECT_EQ(QX_UF_uninitContainer(&container_), -24);
  // A refused release leaves the caller's pointer as it was, which allows the second attempt
  // below.
  ASSERT_NE(container_, nullptr);
  EXPECT_EQ(QX_UF_uninitCtx2(&ctx_), 1);
  EXPECT_EQ(ctx_, nullptr);
  EXPECT_FALSE(registered(doomed, QX_UF_DEP_KIND_CTX2, container_, QX_UF_DEP_KIND_CONTAINER));
  EXPECT_EQ(QX_UF_uninitContainer(&container_), 1);
}

// A temporary context has no connection: nothing to verify, no peer.
TEST_F(Ctx2Api, TemporaryContextHasNoConnection) {
  QX_UF_CTX2* temporary = nullptr;
  // The 1 asks for a temporary context. The exported call takes no such argument, so the test uses
  // the internal function.
  ASSERT_EQ(qx_uf_initCtx2(container_, 1, &temporary), 1);
  EXPECT_EQ(temporary->pHttpHandle, nullptr);
  int32_t verification = 0;
  LogCapture log;
  // -3602 is not a refusal here: the reader returns the last status of the context, and this one
  // has had no rating. The value is still written, as the next check shows.
  EXPECT_EQ(QX_UF_getResult(temporary, QX_UF_CTX2_RESULT_SSL_VERIFICATION_STATUS, &verification, 4), -3602);
  EXPECT_EQ(verification, 1);
  EXPECT_TRUE(log.has("The verification has not happened", QXUF_LOG_DEBUG));
  char peer[46];
  // Filled with a character other than NUL, so that an empty string afterwards proves the reader
  // wrote the terminator.
  std::memset(peer, 'x', sizeof peer);
  EXPECT_EQ(QX_UF_getResult(temporary, QX_UF_CTX2_RESULT_PEER_IP_ADDRESS, peer, sizeof peer), -3602);
  EXPECT_STREQ(peer, "");
  EXPECT_EQ(qx_uf_uninitCtx2(&temporary), 1);
}

// A context without a connection of its own reads the spare one once it is
// set up in place; destroying the context closes it.
TEST_F(Ctx2Api, TemporaryContextReadsItsSpareConnection) {
  QX_UF_CTX2* temporary = nullptr;
  ASSERT_EQ(qx_uf_initCtx2(container_, 1, &temporary), 1);
  QX_UF_HTTP_HANDLE* spare = nullptr;
  // The handle and its socket are built in storage that lies inside the context, so they share its
  // lifetime. The returned pointer is compared with what the context reports as its connection.
  ASSERT_EQ(qx_uf_initHTTPHandleEx(&spare, &temporary->spare.httpHandle, &temporary->spare.socketHandle, 5, 5, 0,
                                   nullptr, 0, nullptr),
            1);
  ASSERT_EQ(qx_uf_ctx2Connection(temporary), spare);
  std::strcpy(spare->szPeerAddress, "192.0.2.99");
  char peer[46] = "";
  // The address is delivered although the return value is still that of an unrated context: the
  // two are independent.
  EXPECT_EQ(QX_UF_getResult(temporary, QX_UF_CTX2_RESULT_PEER_IP_ADDRESS, peer, sizeof peer), -3602);
  EXPECT_STREQ(peer, "192.0.2.99");
  // The own connection comes first.
  EXPECT_EQ(qx_uf_ctx2Connection(ctx_), ctx_->pHttpHandle);
  EXPECT_EQ(qx_uf_uninitCtx2(&temporary), 1);
  EXPECT_EQ(temporary, nullptr);
}

// Each refusal of the life-cycle exports with its line.
TEST_F(Ctx2Api, LifeCycleExportsRefuseNullAndForeignHandles) {
  // A record with a wrong signature and nothing behind it. The call has to refuse it by the
  // signature before it follows the null pointer.
  QX_UF_CONTAINER fakeContainer{0x11111111, nullptr};
  // Four words, of which the first is read as the signature. The array is not a whole context, so
  // a call that went on past the signature check would use fields that are not there.
  uint32_t fakeContext[4] = {0x22222222, 0, 0, 0};
  auto* foreign = reinterpret_cast<QX_UF_CTX2*>(fakeContext);
  QX_UF_CTX2* made = reinterpret_cast<QX_UF_CTX2*>(fakeContext);
  QX_UF_CTX2* none = nullptr;
  struct Case {
    const char* what;
    std::function<int32_t()> call;
    int32_t expected;
    std::string line;
  };
  // The calls are stored as functions and run in the loop below, so each one gets its own log
  // capture. Destroying a null context is the one case that succeeds: there is nothing to do, and
  // the result is 1.
  const std::vector<Case> cases = {
      {"init, null container", [&] { return QX_UF_initCtx2(nullptr, &made); }, -1, "hCtner is NULL, please check"},
      {"init, foreign container", [&] { return QX_UF_initCtx2(&fakeContainer, &made); }, -1,
       "Invalid signature(11111111) for QX_UF_CONTAINER"},
      {"init, null out", [&] { return QX_UF_initCtx2(container_, nullptr); }, -1, "phCtx is NULL, please check"},
      {"uninit, null address", [&] { return QX_UF_uninitCtx2(nullptr); }, -1, "phCtx is NULL, please check"},
      {"uninit, null context", [&] { return QX_UF_uninitCtx2(&none); }, 1, "*phCtx is NULL: Skip destroy"},
      {"uninit, foreign context", [&] { return QX_UF_uninitCtx2(&foreign); }, -1,
       "Invalid signature(22222222) for QX_UF_CTX2"},
      {"clean, null context", [&] { return QX_UF_cleanCtx2(nullptr); }, -1, "hCtx is NULL, please check"},
      {"clean, foreign context", [&] { return QX_UF_cleanCtx2(foreign); }, -1,
       "Invalid signature(22222222) for QX_UF_CTX2"},
  };
  for (const Case& c : cases) {
    LogCapture log;
    EXPECT_EQ(c.call(), c.expected) << c.what;
    EXPECT_TRUE(log.contains(c.line)) << c.what;
  }
  EXPECT_EQ(foreign, reinterpret_cast<QX_UF_CTX2*>(fakeContext)) << "a refused destroy keeps the pointer";
}

// Every context export passes the context-API guard first.
TEST_F(Ctx2Api, ContextExportsNeedTheContextInterface) {
  // The order matters: the container is refused while a context is registered on it, so the
  // context goes first, then the container, then the engine.
  ASSERT_EQ(QX_UF_uninitCtx2(&ctx_), 1);
  ASSERT_EQ(QX_UF_uninitContainer(&container_), 1);
  ASSERT_EQ(QX_UF_uninitEngEx(), 1);
  QX_UF_CTX2* out = nullptr;
  uint8_t buffer[116];
  uint32_t size = sizeof buffer;
  // The arguments are mostly null or otherwise unusable. With the guard passed, a null handle
  // would give -1, so getting the guard's code instead shows that the guard runs before the
  // arguments are looked at.
  const std::vector<std::function<int32_t()>> calls = {
      [&] { return QX_UF_initCtx2(nullptr, &out); },
      [&] { return QX_UF_uninitCtx2(&out); },
      [&] { return QX_UF_cleanCtx2(nullptr); },
      [&] { return QX_UF_rateURLCtx(nullptr, 1, buffer, 36); },
      [&] { return QX_UF_getResult(nullptr, 0, buffer, sizeof buffer); },
      [&] { return QX_UF_packURLCtx2(nullptr, 2, "x", 1, reinterpret_cast<char*>(buffer), &size); },
  };
  LogCapture quiet;
  // With the engine stopped, the guard answers -106.
  for (size_t i = 0; i < calls.size(); ++i) EXPECT_EQ(calls[i](), -106) << "call " << i;
  QX_UF_INIT_EX init{};
  // Starts the engine for another interface. It is running now, so the same calls have to fail
  // with a different code, -117.
  init.u32InitType = QX_UF_INIT_NONETWORK;
  ASSERT_EQ(QX_UF_initEngEx("id-one", "id-two", &init), 1);
  ASSERT_EQ(QX_UF_allocEnv(), 1);
  for (size_t i = 0; i < calls.size(); ++i) EXPECT_EQ(calls[i](), -117) << "call " << i;
  QX_UF_freeEnv();
  QX_UF_uninitEngEx();
}

// Cleaning resets the result, the per-request header data and settings, and
// keeps the container, the connection, the context extra header and every
// buffer.
TEST_F(Ctx2Api, CleanResetsTheRequestAndKeepsTheBuffers) {
  // Changed after ctx_ was made. Finding these values after the cleaning shows that it takes the
  // options from the container again and does not restore what the context held at first.
  options()->u32LocalCloudTTL = kTtl;
  options()->u32RatingProtocol = kProtocol;
  plantRating(1);
  ctx_->u32RequestType = 3;
  QX_UF_EXTRA_HEADER header{1, const_cast<char*>("k"), const_cast<char*>("v")};
  ctx_->pExtraHeader = &header;
  // The header data is made by its own functions, which own its memory.
  for (int32_t id = 0; id < QX_UF_CTX2_XHEADER_COUNT; ++id) {
    ASSERT_EQ(_setExtraHeaderToCTX2(ctx_, id, "content", 7, 8, 8, _copyToLower), 1);
    // The flag is raised by hand, because the slots were just given content and would otherwise
    // have no flag to reset.
    ctx_->aXHeaders[id].bEmpty = 1;
  }
  // Two headers, so that the cleaning has to release a list with more than one node.
  for (int i = 0; i < 2; ++i) ASSERT_EQ(_setCTX2EncExtraHeader(ctx_, "a", "value"), 1);
  ASSERT_EQ(ctx_->i32EncHeaderCount, 2);
  ctx_->u32RatingTypeOverride = 0x2;
  std::strcpy(ctx_->szJvqGuid, "guid");
  std::strcpy(ctx_->szJvqPGuid, "pguid");
  ctx_->pszForwardedExtraHeader = "X-Forwarded: 1";
  // Comes from the heap because the context takes the buffer over and releases it when it is
  // destroyed.
  ctx_->pMatchDetail = static_cast<char*>(std::calloc(1, QX_UF_CTX2_MATCH_DETAIL_SIZE));
  ctx_->u32MatchDetailSize = QX_UF_CTX2_MATCH_DETAIL_SIZE;
  // The three addresses saved here and below are compared after the cleaning, to tell a kept
  // object from one released and made anew.
  QX_UF_HTTP_HANDLE* connection = ctx_->pHttpHandle;
  std::strcpy(connection->szPeerAddress, "192.0.2.1");
  uint8_t* slotBuffer = ctx_->aXHeaders[1].pBuffer;
  char* detail = ctx_->pMatchDetail;

  LogCapture log;
  ASSERT_EQ(QX_UF_cleanCtx2(ctx_), 1);
  EXPECT_TRUE(log.contains("Clean CTX2("));
  EXPECT_EQ(ctx_->i32LastStatus, -3602);
  EXPECT_EQ(ctx_->result.u8Score, 255);
  EXPECT_EQ(ctx_->result.u32CategoryCount, 0u);
  EXPECT_STREQ(ctx_->result.szRealIP, "");
  // The pointer inside the result must be set again after the reset; merely zeroing the record
  // would leave it null.
  EXPECT_EQ(ctx_->result.pszRealIP, ctx_->result.szRealIP);
  EXPECT_EQ(ctx_->words.cascadeTtl.i8CascadeLevel, -1);
  // The planted 777 is gone and the container's value is back, not zero.
  EXPECT_EQ(ctx_->words.cascadeTtl.u32TTL, kTtl);
  EXPECT_EQ(ctx_->words.u32RatingProtocol, kProtocol);
  EXPECT_EQ(ctx_->u64ElapsedMicroseconds, 0u);
  EXPECT_EQ(ctx_->u32RequestType, 0u);
  for (const QX_UF_CTX2_XHEADER& slot : ctx_->aXHeaders) {
    EXPECT_EQ(slot.u32Length, 0u);
    EXPECT_EQ(slot.bEmpty, 0);
    EXPECT_NE(slot.pBuffer, nullptr) << "the slot keeps its buffer";
  }
  EXPECT_EQ(ctx_->aXHeaders[1].pBuffer, slotBuffer);
  EXPECT_EQ(ctx_->pEncHeaders, nullptr);
  EXPECT_EQ(ctx_->i32EncHeaderCount, 0);
  EXPECT_EQ(ctx_->u32RatingTypeOverride, 0u);
  EXPECT_STREQ(ctx_->szJvqGuid, "");
  EXPECT_STREQ(ctx_->szJvqPGuid, "");
  EXPECT_EQ(ctx_->pszForwardedExtraHeader, nullptr);
  // The connection itself stays, but the peer it was last connected to belongs to the finished
  // request.
  EXPECT_STREQ(connection->szPeerAddress, "");
  // Kept.
  EXPECT_EQ(ctx_->pContainer, container_);
  EXPECT_EQ(ctx_->pHttpHandle, connection);
  EXPECT_EQ(ctx_->pExtraHeader, &header);
  EXPECT_EQ(ctx_->pMatchDetail, detail);
  EXPECT_EQ(ctx_->u32MatchDetailSize, QX_UF_CTX2_MATCH_DETAIL_SIZE);
  // Destroying frees the slot buffers and the detail buffer (the sanitizer
  // build reports a leak otherwise).
}

// Right after making, and after any failed rating, the items describe a
// substitute: score 81 for the statuses of a refused host, else 71; the
// return value is the last status either way.
TEST_F(Ctx2Api, SubstituteResultWithoutASuccessfulRating) {
  // Set on the container after ctx_ was made. The substitute's time to live is read from here, not
  // from the value planted in the context.
  options()->u32LocalCloudTTL = kTtl;
  uint8_t score = 0;
  // Read before anything is planted, so this is the substitute of a context just made.
  EXPECT_EQ(item(QX_UF_CTX2_RESULT_KPX_SCORE, &score), -3602);
  EXPECT_EQ(score, 71);
  struct Case {
    int32_t status;
    uint8_t score;
    const char* line;
  };
  // -309 lies between the refused statuses and still gives 71, so the reader must pick single
  // codes, not a range from -312 to -308. The status 0 counts as no success.
  const Case cases[] = {
      {-308, 81, "Default safe for error code -308"},
      {-310, 81, "Default safe for error code -310"},
      {-311, 81, "Default safe for error code -311"},
      {-312, 81, "Default safe for error code -312"},
      {-3602, 71, "No valid scan result could be retrieved: unknown score, err=-3602"},
      {-309, 71, "No valid scan result could be retrieved: unknown score, err=-309"},
      {-1, 71, "No valid scan result could be retrieved: unknown score, err=-1"},
      {0, 71, "No valid scan result could be retrieved: unknown score, err=0"},
  };
  for (const Case& c : cases) {
    plantRating(c.status);  // the planted rating must not show
    LogCapture log;
    EXPECT_EQ(item(QX_UF_CTX2_RESULT_KPX_SCORE, &score), c.status);
    EXPECT_EQ(score, c.score) << c.status;
    EXPECT_TRUE(log.contains(c.line)) << c.status;
    // The whole substitute record, against bytes built at the public offsets.
    qxuf_test::RecordBytes expected(qxuf_test::kRecordSize, 0);
    std::memset(&expected[qxuf_test::kCategoriesAt], 255, 4);
    // The substitute has level 3, while the result of a new context holds 0. The reader therefore
    // fills this record itself and does not just copy the reset result.
    qxuf_test::putU32(&expected, qxuf_test::kCredibilityAt, 3);
    expected[qxuf_test::kScoreAt] = c.score;
    std::vector<uint8_t> buffer(qxuf_test::kRecordSize + 1, 0xEE);
    uint8_t* record = buffer.data() + 1;  // unaligned on purpose
    // The pointer in the delivered record must lead to the text inside the caller's buffer, so
    // this part of the expected bytes can be filled in only once the buffer exists.
    qxuf_test::putPointer(&expected, qxuf_test::kRealIpPointerAt, record + qxuf_test::kRealIpTextAt);
    EXPECT_EQ(QX_UF_getResult(ctx_, QX_UF_CTX2_RESULT_RATING_DATA_EX, record, 116), c.status);
    EXPECT_EQ(std::vector<uint8_t>(record, record + 116), expected) << c.status;
    int8_t cascade = 0;
    // The counters start at 9 and the factors are filled with 1, so that the zeros expected below
    // prove the reader wrote them.
    uint32_t ttl = 0, count = 9, code = 9;
    uint8_t categories[4] = {};
    int8_t factors[32];
    std::memset(factors, 1, sizeof factors);
    EXPECT_EQ(item(QX_UF_CTX2_RESULT_RATING_MATCH_CAS, &cascade), c.status);
    EXPECT_EQ(cascade, -1);
    EXPECT_EQ(item(QX_UF_CTX2_RESULT_RATING_MATCH_TTL32, &ttl), c.status);
    // The context holds 777 from the planting; reading 4321 shows that it was not used.
    EXPECT_EQ(ttl, kTtl);
    EXPECT_EQ(item(QX_UF_CTX2_RESULT_CATEGORY_NO, &count), c.status);
    EXPECT_EQ(count, 0u);
    EXPECT_EQ(item(QX_UF_CTX2_RESULT_RATING_RESULT_CODE, &code), c.status);
    EXPECT_EQ(code, 0u);
    EXPECT_EQ(item(QX_UF_CTX2_RESULT_CATEGORIES, &categories), c.status);
    for (uint8_t category : categories) EXPECT_EQ(category, 255);
    EXPECT_EQ(item(QX_UF_CTX2_RESULT_KPX_FACTOR, &factors), c.status);
    for (int8_t factor : factors) EXPECT_EQ(factor, 0);
    // Items that never depend on the status.
    uint64_t elapsed = 0;
    EXPECT_EQ(item(QX_UF_CTX2_RESULT_MISC_PROCESS_TIME, &elapsed), c.status);
    EXPECT_EQ(elapsed, 123456789012ull);
  }
}

// After a successful rating every item is the context's own value, and the
// return value the status.
TEST_F(Ctx2Api, ItemsOfASuccessfulRating) {
  // The status is 5 and not 1, so that the checks can tell a status passed on from a fixed success
  // code.
  plantRating(5);
  std::strcpy(ctx_->pHttpHandle->szPeerAddress, "2001:db8::17");
  std::vector<uint8_t> buffer(117, 0xEE);
  uint8_t* record = buffer.data() + 1;
  ASSERT_EQ(QX_UF_getResult(ctx_, QX_UF_CTX2_RESULT_RATING_DATA_EX, record, 116), 5);
  QX_UF_RATING_DATA_EX copy;
  // The record lies at an odd place in the buffer, so it is copied into an aligned variable before
  // its fields are read.
  std::memcpy(&copy, record, sizeof copy);
  EXPECT_EQ(copy.pszRealIP, reinterpret_cast<char*>(record + qxuf_test::kRealIpTextAt)) << "the copy's own text";
  // The pointer is the one field that must differ from the context's record. Once it is made
  // equal, the remaining bytes can be compared in one step.
  copy.pszRealIP = ctx_->result.pszRealIP;
  EXPECT_EQ(std::memcmp(&copy, &ctx_->result, sizeof copy), 0);

  uint8_t score = 0;
  int8_t factors[32] = {};
  uint32_t count = 0, code = 0, ttl = 0;
  uint8_t categories[4] = {};
  int8_t cascade = 0;
  uint64_t elapsed = 0;
  int32_t verification = 0;
  char peer[64];
  EXPECT_EQ(item(QX_UF_CTX2_RESULT_KPX_SCORE, &score), 5);
  EXPECT_EQ(score, 49);
  EXPECT_EQ(item(QX_UF_CTX2_RESULT_KPX_FACTOR, &factors), 5);
  EXPECT_EQ(std::memcmp(factors, ctx_->result.ai8Factor, 32), 0);
  EXPECT_EQ(item(QX_UF_CTX2_RESULT_CATEGORY_NO, &count), 5);
  EXPECT_EQ(count, 2u);
  EXPECT_EQ(item(QX_UF_CTX2_RESULT_CATEGORIES, &categories), 5);
  EXPECT_EQ(categories[0], 17);
  EXPECT_EQ(categories[1], 42);
  EXPECT_EQ(item(QX_UF_CTX2_RESULT_RATING_RESULT_CODE, &code), 5);
  EXPECT_EQ(code, 0x41u);
  EXPECT_EQ(item(QX_UF_CTX2_RESULT_RATING_MATCH_CAS, &cascade), 5);
  EXPECT_EQ(cascade, 2);
  EXPECT_EQ(item(QX_UF_CTX2_RESULT_RATING_MATCH_TTL32, &ttl), 5);
  EXPECT_EQ(ttl, 777u);
  EXPECT_EQ(item(QX_UF_CTX2_RESULT_MISC_PROCESS_TIME, &elapsed), 5);
  EXPECT_EQ(elapsed, 123456789012ull);
  EXPECT_EQ(item(QX_UF_CTX2_RESULT_SSL_VERIFICATION_STATUS, &verification), 5);
  EXPECT_EQ(verification, 1) << "no TLS connection yet";
  // Called directly, because item() would send the full 64 bytes of the array. 46 is the smallest
  // size this item takes.
  EXPECT_EQ(QX_UF_getResult(ctx_, QX_UF_CTX2_RESULT_PEER_IP_ADDRESS, peer, 46), 5);
  EXPECT_STREQ(peer, "2001:db8::17");
}

// Every item refuses a buffer of another size (the peer address one smaller
// than 46 bytes) with its line, and nothing is written.
TEST_F(Ctx2Api, ItemSizesAreExact) {
  // The status is 1, so a return value of -1 can come only from the refusal and not from the
  // status being passed on.
  plantRating(1);
  struct Case {
    uint32_t id;
    uint32_t size;
    const char* name;
  };
  // Ids and sizes are written as numbers, not taken from the header's names and types, so that a
  // change to either one shows up here.
  const Case cases[] = {
      {0, 116, "QX_UF_RATING_DATA_EX"}, {101, 1, "KPX_SCORE"},          {102, 32, "KPX_FACTOR"},
      {201, 4, "CATEGORY_NO"},          {202, 4, "CATEGORIES"},         {301, 4, "RATING_RESULT_CODE"},
      {302, 1, "RATING_MATCH_CAS"},     {303, 4, "RATING_MATCH_TTL32"}, {1001, 8, "MISC_PROCESS_TIME"},
      {1002, 4, "SSL_VERIFICATION_STATUS"},
  };
  std::vector<uint8_t> buffer(200, 0xEE);
  for (const Case& c : cases) {
    // One byte too few and one too many. For the items of one byte the smaller size is 0.
    for (uint32_t size : {c.size - 1, c.size + 1}) {
      LogCapture log;
      EXPECT_EQ(QX_UF_getResult(ctx_, c.id, buffer.data(), size), -1) << c.id << " size " << size;
      const std::string line = "Size mismatch, pvParam is " + std::to_string(size) + " bytes while " + c.name +
                               " should be " + std::to_string(c.size) + " bytes";
      EXPECT_TRUE(log.has(line)) << line;
    }
  }
  LogCapture log;
  EXPECT_EQ(QX_UF_getResult(ctx_, QX_UF_CTX2_RESULT_PEER_IP_ADDRESS, buffer.data(), 45), -1);
  EXPECT_TRUE(log.has("Incorrect size, pvParam is 45 bytes but the buffer size for QX_UF_CTX2_RESULT_PEER_IP_ADDRESS "
                      "should be not less than 46 bytes"));
  // The ids lie next to or between the valid groups, for example 100 and 103 around 101 and 102,
  // which catches a range check that is off by one.
  for (uint32_t id : {1u, 100u, 103u, 304u, 1000u, 1004u}) {
    EXPECT_EQ(QX_UF_getResult(ctx_, id, buffer.data(), 4), -1) << id;
    EXPECT_TRUE(log.has("Invalid eResultType " + std::to_string(id))) << id;
  }
  EXPECT_EQ(QX_UF_getResult(ctx_, 101, nullptr, 1), -1);
  EXPECT_TRUE(log.has("pvParam is NULL, please check"));
  EXPECT_EQ(QX_UF_getResult(nullptr, 101, buffer.data(), 1), -1);
  EXPECT_TRUE(log.has("hCtx is NULL, please check"));
  // The refused calls above that were given a buffer share this one, so a single check at the end
  // covers them.
  for (uint8_t byte : buffer) ASSERT_EQ(byte, 0xEE) << "a refused item wrote";
}

}  // namespace
