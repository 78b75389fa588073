// The HTTP handle with a connection open to a scripted peer on its own
// thread: the handle's release closes the connection.
#include <gtest/gtest.h>

#include "http_test_util.h"

namespace {

TEST(HttpHandleThreads, UninitClosesAnOpenConnection) {
  qxuf_test::ScriptedTcpPeer peer("127.0.0.1",
                                  qxuf_test::joined({qxuf_test::answer(qxuf_test::okResponse("ok")),
                                                     {{qxuf_test::PeerStep::kDrain, ""}}}));
  ASSERT_TRUE(peer.ok());
  const int before = qxuf_test::openDescriptorCount();
  QX_UF_HTTP_HANDLE* handle = nullptr;
  ASSERT_EQ(qx_uf_initHTTPHandle(&handle, 5, 5, 0, nullptr, 1, nullptr), 1);
  const QX_UF_HOST_INFO target = qxuf_test::hostInfo("127.0.0.1", peer.port());
  ASSERT_EQ(qx_uf_sendHttpRequestEx(handle, nullptr, "/", 0, &target, nullptr, nullptr, 1, nullptr), 1);
  EXPECT_EQ(qx_uf_uninitHTTPHandle(&handle), 1);
  // The peer's drain ends on the close and its end of the connection goes too.
  EXPECT_TRUE(peer.finished()) << "the peer did not see the close";
  EXPECT_EQ(qxuf_test::openDescriptorCount(), before);
}

}  // namespace
