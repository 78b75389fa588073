// The resolver handle and its options: defaults, the set and get table of
// every option ID, sizes, refusals and their messages.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "qxufres/qxuf_resolver.h"
#include "resolver_fixture.h"
#include "support/log_capture.h"

namespace {

using resolver_test::Resolver;
using resolver_test::TestResolvConf;

// Drives the resolver handle through its public calls: creation, reading and writing options, and
// release. The small helpers wrap the get and set calls with the exact size each option demands,
// four bytes for numbers and one for switches. Success is 1 and refusals are negative, with
// different codes for a null argument, an unknown ID, a wrong size and a bad value. The tests
// therefore check the code, the log line and, in several places, that the stored value survived
// the refusal.
int32_t getInt(QX_UF_RES_HANDLE* handle, uint32_t id) {
  int32_t value = -12345;
  uint32_t size = 4;
  EXPECT_EQ(qx_uf_getResOption(handle, id, &value, &size), 1) << id;
  return value;
}

uint8_t getByte(QX_UF_RES_HANDLE* handle, uint32_t id) {
  // Neither 0 nor 1, the values a switch can hold, so a get that reports success without writing
  // is noticed.
  uint8_t value = 77;
  uint32_t size = 1;
  EXPECT_EQ(qx_uf_getResOption(handle, id, &value, &size), 1) << id;
  return value;
}

int32_t setInt(QX_UF_RES_HANDLE* handle, uint32_t id, int32_t value) {
  return qx_uf_setResOption(handle, id, &value, sizeof value);
}

TEST(ResolverOptions, DefaultsAndTheFirstSystemServer) {
  // The configuration must be in place before the handle is created, because creation already
  // detects the name server.
  TestResolvConf conf({"192.0.2.53", "192.0.2.54"});
  LogCapture log;
  Resolver resolver;
  ASSERT_NE(resolver.get(), nullptr);
  EXPECT_EQ(resolver.nameServer(), "192.0.2.53");
  EXPECT_TRUE(log.has("Native DNS '192.0.2.53' detected"));
  EXPECT_EQ(getInt(resolver.get(), QX_UF_RES_OPTION_RESERVED), 1);
  EXPECT_EQ(getInt(resolver.get(), QX_UF_RES_OPTION_NS_TIMEOUT), 10);
  EXPECT_EQ(getInt(resolver.get(), QX_UF_RES_OPTION_CACHE_SIZE), 0x100000);
  EXPECT_EQ(getByte(resolver.get(), QX_UF_RES_OPTION_USE_OWN_RESOLVER), 0);
  EXPECT_EQ(getByte(resolver.get(), QX_UF_RES_OPTION_RESOLVER_FAILOVER), 0);
  // Position 1 was used up during creation, so the next rotation asks for the second server.
  EXPECT_EQ(resolver->u32NextDnsIndex, 2u);
  EXPECT_EQ(resolver->bAnyMode, 0);
  for (const QX_UF_RES_CACHE_SLOT& slot : resolver->cache) EXPECT_EQ(slot.bInUse, 0);
}

// An empty name server is a usable state: a later lookup detects the first configured server by
// itself.
TEST(ResolverOptions, NoSystemServerLeavesTheNameServerEmpty) {
  Resolver resolver;  // the executable's configuration path names no file
  EXPECT_EQ(resolver.nameServer(), "");
}

TEST(ResolverOptions, SetAndGetTable) {
  Resolver resolver;
  // The rows share one handle and depend on their order: the refused cache sizes must leave the
  // 4096 stored by the row before them. A timeout of 0 or below is handled differently, for it
  // succeeds and is stored as -1.
  struct Case {
    uint32_t id;
    int32_t value;
    int32_t result;
    int32_t stored;
  } cases[] = {
      {QX_UF_RES_OPTION_RESERVED, 7, 1, 7},          {QX_UF_RES_OPTION_RESERVED, -3, 1, -3},
      {QX_UF_RES_OPTION_NS_TIMEOUT, 4, 1, 4},        {QX_UF_RES_OPTION_NS_TIMEOUT, 0, 1, -1},
      {QX_UF_RES_OPTION_NS_TIMEOUT, -9, 1, -1},      {QX_UF_RES_OPTION_NS_TIMEOUT, 31536000, 1, 31536000},
      {QX_UF_RES_OPTION_CACHE_SIZE, 4096, 1, 4096},  {QX_UF_RES_OPTION_CACHE_SIZE, 0, -206, 4096},
      {QX_UF_RES_OPTION_CACHE_SIZE, -1, -206, 4096},
  };
  LogCapture log;
  for (const Case& c : cases) {
    EXPECT_EQ(setInt(resolver.get(), c.id, c.value), c.result) << c.id << " " << c.value;
    EXPECT_EQ(getInt(resolver.get(), c.id), c.stored) << c.id << " " << c.value;
  }
  EXPECT_TRUE(log.has("Timeout value is negative! NS transmission timeout has been disabled."));
  EXPECT_TRUE(log.has("Cache size has not change due to zero or negative size!"));
  // The switches store 0 or 1.
  for (uint32_t id : {QX_UF_RES_OPTION_USE_OWN_RESOLVER, QX_UF_RES_OPTION_RESOLVER_FAILOVER}) {
    // Any non-zero byte is stored as 1, so 9 reads back as 1.
    EXPECT_EQ(resolver.setSwitch(id, 9), 1);
    EXPECT_EQ(getByte(resolver.get(), id), 1);
    EXPECT_EQ(resolver.setSwitch(id, 0), 1);
    EXPECT_EQ(getByte(resolver.get(), id), 0);
  }
}

TEST(ResolverOptions, NameServerText) {
  Resolver resolver;
  EXPECT_EQ(resolver.setNameServer("2001:db8::53"), 1);
  EXPECT_EQ(resolver.nameServer(), "2001:db8::53");
  LogCapture log;
  EXPECT_EQ(resolver.setNameServer(""), QX_UF_ERR_OPTION_VALUE);
  EXPECT_TRUE(log.has("NS server value invalid ''!"));
  EXPECT_EQ(resolver.nameServer(), "2001:db8::53");
  // Forty-six bytes without a terminator keep forty-five characters.
  char full[QX_UF_RES_NAME_SERVER_SIZE];
  std::memset(full, 'x', sizeof full);
  EXPECT_EQ(qx_uf_setResOption(resolver.get(), QX_UF_RES_OPTION_NAME_SERVER, full, sizeof full), 1);
  EXPECT_EQ(resolver.nameServer(), std::string(45, 'x'));
  // The size must be exactly 46 whatever the length of the text; even one byte less is refused.
  EXPECT_EQ(qx_uf_setResOption(resolver.get(), QX_UF_RES_OPTION_NAME_SERVER, full, 45), QX_UF_ERR_OPTION_SIZE);
  EXPECT_TRUE(log.has("Incorrect data size - 45!"));
}

TEST(ResolverOptions, RefusedCalls) {
  Resolver resolver;
  LogCapture log;
  int32_t value = 5;
  uint32_t size = 4;
  EXPECT_EQ(qx_uf_setResOption(nullptr, 3, &value, 4), -1);
  EXPECT_EQ(qx_uf_getResOption(nullptr, 3, &value, &size), -1);
  EXPECT_TRUE(log.has("hRes is NULL! Please check."));
  // IDs 100 and 250 share the code -201 with 7 and 0 but log a different line. The valid IDs run
  // from 1 to 6, so 7 and 0 are the nearest values outside them.
  EXPECT_EQ(qx_uf_setResOption(resolver.get(), 100, &value, 4), -201);
  EXPECT_EQ(qx_uf_getResOption(resolver.get(), 250, &value, &size), -201);
  EXPECT_TRUE(log.has("The option ID (100) is invalid!"));
  EXPECT_EQ(qx_uf_setResOption(resolver.get(), 7, &value, 4), -201);
  EXPECT_EQ(qx_uf_getResOption(resolver.get(), 0, &value, &size), -201);
  EXPECT_TRUE(log.has("Invalid option ID - 7!"));
  EXPECT_TRUE(log.has("Invalid option ID - 0!"));
  EXPECT_EQ(qx_uf_setResOption(resolver.get(), 3, nullptr, 4), -1);
  EXPECT_TRUE(log.has("NULL data is not acceptable!"));
  EXPECT_EQ(qx_uf_getResOption(resolver.get(), 3, nullptr, &size), -1);
  EXPECT_EQ(qx_uf_getResOption(resolver.get(), 3, &value, nullptr), -1);
  EXPECT_TRUE(log.has("NULL data buffer/size is not acceptable!"));
  // These are called directly because a null handle passed to the public functions is reported
  // with the hRes line instead.
  EXPECT_EQ(qx_uf_setResOptionImpl(nullptr, 3, &value, 4), -1);
  EXPECT_EQ(qx_uf_getResOptionImpl(nullptr, 3, &value, &size), -1);
  EXPECT_TRUE(log.has("NULL resolver option handler is not acceptable!"));
  // A wrong size is refused; a get tells the size it needs.
  struct SizeCase {
    uint32_t id;
    uint32_t needed;
  } sizes[] = {{1, 46}, {2, 4}, {3, 4}, {4, 4}, {5, 1}, {6, 1}};
  for (const SizeCase& c : sizes) {
    char buffer[64] = {};
    uint32_t given = c.needed + 1;
    // The set has to come before the get, which overwrites the size with the needed one. In the
    // other order the set would receive a correct size and store the zeros of the buffer.
    EXPECT_EQ(qx_uf_setResOption(resolver.get(), c.id, buffer, given), -202) << c.id;
    EXPECT_EQ(qx_uf_getResOption(resolver.get(), c.id, buffer, &given), -202) << c.id;
    EXPECT_EQ(given, c.needed) << c.id;
  }
  EXPECT_TRUE(log.has("Incorrect buffer size - 2! The size should be 1."));
  // The refused calls above aimed the value 5 at option 3, so the default of 10 proves that none
  // of them got through.
  EXPECT_EQ(getInt(resolver.get(), 3), 10) << "nothing changed";
}

TEST(ResolverHandle, InitAndUninitArguments) {
  LogCapture log;
  EXPECT_EQ(qx_uf_initReslover(nullptr), -1);
  EXPECT_TRUE(log.has("phRes is NULL! Please check."));
  EXPECT_EQ(qx_uf_initResOptions(nullptr), -1);
  EXPECT_TRUE(log.has("phResOpt is NULL! Please check."));
  // Release accepts both a null pointer and a pointer to a null handle and reports success,
  // whereas creation refuses a null pointer.
  EXPECT_EQ(qx_uf_uninitReslover(nullptr), 1);
  QX_UF_RES_HANDLE* none = nullptr;
  EXPECT_EQ(qx_uf_uninitReslover(&none), 1);
  QX_UF_RES_HANDLE* handle = nullptr;
  ASSERT_EQ(qx_uf_initReslover(&handle), 1);
  EXPECT_EQ(qx_uf_uninitReslover(&handle), 1);
  // Release also clears the caller's pointer, so releasing the same variable again is the harmless
  // null case above.
  EXPECT_EQ(handle, nullptr);
}

}  // namespace
