// HTTP handle life cycle, the settings update from the connection options,
// and the fetch's argument checks (the release of a handle with an open
// connection: http_handle_threads_test.cpp).
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "http_test_util.h"
#include "support/log_capture.h"

namespace {

// Calls the handle's init, update, fetch and uninit functions directly and checks the return code,
// the fields written and the logged message together. No peer takes part: init leaves the socket
// invalid, and each fetch here must be refused before a request goes out. A handle goes from init
// through its updates to uninit, which nulls the caller's pointer so that a repeated uninit still
// returns 1. The Ex variants follow the same path on memory that the caller owns.
TEST(HttpHandle, InitSetsUpAClosedHandle) {
  QX_UF_TCP_KEEPALIVE keepAlive{1, {}, 30, 5, 3};
  // The junk address must be overwritten. A pointer left as it was would pass the null check below
  // and crash on the first field read.
  QX_UF_HTTP_HANDLE* handle = reinterpret_cast<QX_UF_HTTP_HANDLE*>(0x1);
  // The timeouts 7 and 9 differ, so connect and transmit values stored the wrong way round would
  // fail the checks below.
  ASSERT_EQ(qx_uf_initHTTPHandle(&handle, 7, 9, QX_UF_SOCKET_FAMILY_DUAL_IPV6, nullptr, 1, &keepAlive), 1);
  ASSERT_NE(handle, nullptr);
  EXPECT_EQ(handle->u8KeepAlive, 1);
  EXPECT_EQ(handle->u8ProxyConnected, 0);
  EXPECT_EQ(handle->u32OptionVersion, 0u);
  EXPECT_EQ(handle->i32Status, 0);
  EXPECT_EQ(handle->u32Buffered, 0u);
  QX_UF_SOCKET_HANDLE* socket = handle->hSocketHandle;
  ASSERT_NE(socket, nullptr);
  EXPECT_EQ(socket->hSocket, PLAT_INVALID_SOCKET);
  EXPECT_EQ(socket->i32ConnectTimeout, 7);
  EXPECT_EQ(socket->i32TransmitTimeout, 9);
  EXPECT_EQ(socket->u32SocketFamily, QX_UF_SOCKET_FAMILY_DUAL_IPV6);
  EXPECT_EQ(socket->keepAlive.i32KeepIdle, 30);
  EXPECT_EQ(qx_uf_closeHTTPConnection(handle), 1) << "closing a closed handle is fine";
  // The first uninit nulls the pointer, the next call meets that null handle, and the last gets no
  // pointer at all. Each returns 1, so cleanup code needs no null checks of its own.
  EXPECT_EQ(qx_uf_uninitHTTPHandle(&handle), 1);
  EXPECT_EQ(handle, nullptr);
  EXPECT_EQ(qx_uf_uninitHTTPHandle(&handle), 1);
  EXPECT_EQ(qx_uf_uninitHTTPHandle(nullptr), 1);
}

TEST(HttpHandle, InitRefusesWhatTheSocketHandleRefuses) {
  struct Case {
    int32_t connectTimeout;
    int32_t transmitTimeout;
    uint32_t family;
    const char* message;
  };
  // Each row spoils one argument and keeps the others valid, so the message shows which one was
  // refused. The value -2 is out of range, while UpdateTakesTheOptions below has -1 accepted as a
  // connect timeout.
  const std::vector<Case> cases = {
      {-2, 5, 0, "Invalid connect timeout value - -2 !"},
      {5, -2, 0, "Invalid transmit timeout value - -2 !"},
      {5, 5, 5, "Invalid socket family type - 5 !"},
  };
  for (const Case& test : cases) {
    SCOPED_TRACE(test.message);
    LogCapture log;
    QX_UF_HTTP_HANDLE* handle = reinterpret_cast<QX_UF_HTTP_HANDLE*>(0x1);
    EXPECT_EQ(qx_uf_initHTTPHandle(&handle, test.connectTimeout, test.transmitTimeout, test.family, nullptr, 1,
                                   nullptr),
              QX_UF_ERR_PARAM);
    // After a failure the caller must hold null and not the junk address, or a later uninit would
    // try to release something that was never set up.
    EXPECT_EQ(handle, nullptr);
    EXPECT_TRUE(log.has(test.message));
    EXPECT_TRUE(log.has("Fail to initialize a socket handle, err=-1"));

    // The same bad arguments go through the Ex variant, which must also leave the pointer null.
    // Its message reads "socket handle" without the article, so the two texts are checked
    // separately.
    QX_UF_HTTP_HANDLE memory;
    QX_UF_SOCKET_HANDLE socketMemory;
    QX_UF_HTTP_HANDLE* ex = nullptr;
    EXPECT_EQ(qx_uf_initHTTPHandleEx(&ex, &memory, &socketMemory, test.connectTimeout, test.transmitTimeout,
                                     test.family, nullptr, 1, nullptr),
              QX_UF_ERR_PARAM);
    EXPECT_EQ(ex, nullptr);
    EXPECT_TRUE(log.has("Fail to initialize socket handle, err=-1"));
  }
  LogCapture log;
  EXPECT_EQ(qx_uf_initHTTPHandle(nullptr, 5, 5, 0, nullptr, 1, nullptr), QX_UF_ERR_PARAM);
  EXPECT_TRUE(log.has("Error! Get a null HTTP handle!"));
}

TEST(HttpHandle, InitExUsesTheCallersMemory) {
  QX_UF_HTTP_HANDLE memory;
  QX_UF_SOCKET_HANDLE socketMemory;
  QX_UF_HTTP_HANDLE* handle = nullptr;
  LogCapture log;
  // Each of the three calls lacks a different pointer: the place for the result, the HTTP memory,
  // then the socket memory.
  EXPECT_EQ(qx_uf_initHTTPHandleEx(nullptr, &memory, &socketMemory, 5, 5, 0, nullptr, 0, nullptr), -1);
  EXPECT_EQ(qx_uf_initHTTPHandleEx(&handle, nullptr, &socketMemory, 5, 5, 0, nullptr, 0, nullptr), -1);
  EXPECT_EQ(qx_uf_initHTTPHandleEx(&handle, &memory, nullptr, 5, 5, 0, nullptr, 0, nullptr), -1);
  EXPECT_TRUE(log.has("Invalid NULL handle, please check."));
  ASSERT_EQ(qx_uf_initHTTPHandleEx(&handle, &memory, &socketMemory, 5, 6, 1, nullptr, 0, nullptr), 1);
  EXPECT_EQ(handle, &memory);
  EXPECT_EQ(handle->hSocketHandle, &socketMemory);
  EXPECT_EQ(handle->u8KeepAlive, 0);
  EXPECT_EQ(socketMemory.i32TransmitTimeout, 6);
  // Uninit cuts the links, the caller's pointer and the socket pointer inside the struct, but must
  // not free the structs: they live on this stack frame and are read again below.
  EXPECT_EQ(qx_uf_uninitHTTPHandleEx(&handle), 1);
  EXPECT_EQ(handle, nullptr);
  EXPECT_EQ(memory.hSocketHandle, nullptr);
}

TEST(HttpHandle, UpdateTakesTheOptions) {
  qxuf_test::OwnedHttp handle(0);
  // The 11 must arrive as the transmit timeout and the 1 as keep-alive. The fields set next
  // replace the helper's values, so each one checked afterwards can only have come through the
  // update.
  HTTP_PARAMETER_INFO params = qxuf_test::httpParams(3, 1, 11);
  params.i32ConnectTimeout = -1;
  params.u32SocketFamily = QX_UF_SOCKET_FAMILY_IPV4;
  params.tcpKeepAlive = {1, {}, 60, 10, 4};
  EXPECT_EQ(qx_uf_updateHTTPAttr(handle.get(), &params, nullptr), 1);
  EXPECT_EQ(handle->u8KeepAlive, 1);
  EXPECT_EQ(handle->hSocketHandle->i32ConnectTimeout, -1);
  EXPECT_EQ(handle->hSocketHandle->i32TransmitTimeout, 11);
  EXPECT_EQ(handle->hSocketHandle->u32SocketFamily, QX_UF_SOCKET_FAMILY_IPV4);
  EXPECT_EQ(handle->hSocketHandle->keepAlive.i32KeepIntvl, 10);
  EXPECT_EQ(handle->u32OptionVersion, 0u) << "the version belongs to the connection";

  LogCapture log;
  // A bad family is logged twice, first by the check that finds it and then by the HTTP layer,
  // which passes the error code on to the caller.
  params.u32SocketFamily = 9;
  EXPECT_EQ(qx_uf_updateHTTPAttr(handle.get(), &params, nullptr), QX_UF_ERR_PARAM);
  EXPECT_TRUE(log.has("Invalid socket family type - 9 !"));
  EXPECT_TRUE(log.has("Fail to update socket attribute, err=-1"));
  EXPECT_EQ(qx_uf_updateHTTPAttr(nullptr, &params, nullptr), QX_UF_ERR_PARAM);
  EXPECT_TRUE(log.has("Error! Get a null HTTP handle!"));
  EXPECT_EQ(qx_uf_updateHTTPAttr(handle.get(), nullptr, nullptr), QX_UF_ERR_PARAM);
  EXPECT_TRUE(log.has("Error! Get a null HTTP_PARAMETER_INFO!"));
}

TEST(HttpFetch, ArgumentsAreCheckedFirst) {
  qxuf_test::OwnedHttp handle;
  const QX_UF_HOST_INFO target = qxuf_test::hostInfo("127.0.0.1", 1);
  const HTTP_PARAMETER_INFO plain = qxuf_test::httpParams();
  HTTP_PARAMETER_INFO https = plain;
  https.u32ConnectionKind = QX_UF_HTTP_KIND_HTTPS;
  HTTP_PARAMETER_INFO badFamily = plain;
  badFamily.u32SocketFamily = 7;
  char buffer[16];
  // All rows but one point at this one variable, so a write by any refused call would show in the
  // size check at the end of the loop.
  uint32_t size = sizeof buffer;
  struct Case {
    QX_UF_HTTP_HANDLE* handle;
    const char* url;
    const QX_UF_HOST_INFO* target;
    uint32_t* size;
    const HTTP_PARAMETER_INFO* params;
    const char* message;
  };
  // Each row has a single fault. In the last one, the 7 in "(5, 5, 7, ON)" is the family set
  // above, and the other values are the helper's defaults.
  const std::vector<Case> cases = {
      {handle.get(), nullptr, &target, &size, &plain, "URL can't be NULL!"},
      {handle.get(), "/", nullptr, &size, &plain, "Host info. can't be NULL!"},
      {handle.get(), "/", &target, nullptr, &plain, "Must specify the size of the buffer when the buffer is given!"},
      {handle.get(), "/", &target, &size, nullptr, "Error! Get a null HTTP_PARAMETER_INFO!"},
      {handle.get(), "/", &target, &size, &https, "TLSContainer can't be NULL when using HTTPS"},
      {nullptr, "/", &target, &size, &plain, "HttpHandle can't be NULL!"},
      {handle.get(), "/", &target, &size, &badFamily, "Fail to update HTTP attribute (5, 5, 7, ON) err=-1"},
  };
  for (const Case& test : cases) {
    SCOPED_TRACE(test.message);
    LogCapture log;
    EXPECT_EQ(qx_uf_callUrl(test.handle, test.url, 0, test.target, nullptr, nullptr, buffer, test.size, nullptr,
                            nullptr, nullptr, nullptr, test.params),
              QX_UF_ERR_PARAM);
    EXPECT_TRUE(log.has(test.message));
    // A refused call leaves the size at 16, so the caller can use the same variable again for the
    // next try.
    EXPECT_EQ(size, sizeof buffer);
    EXPECT_FALSE(log.contains("Sending request for URL")) << "the request was sent";
  }
}

}  // namespace
