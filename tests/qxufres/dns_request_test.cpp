// Pending requests: random IDs from the platform's random source (never a
// weaker one), distinct within a list, the list's limits, and removal.
#include <gtest/gtest.h>

#include <cstring>
#include <deque>
#include <memory>
#include <set>
#include <string>

#include "dns_wire.h"
#include "platform/plat_random.h"
#include "qxufres/qxuf_dns_request.h"
#include "support/log_capture.h"

namespace {

// Random bytes the test hands out, two per ID; then the source fails.
std::deque<uint8_t> g_bytes;

// A draw is all or nothing: when fewer bytes are left than asked for, it fails and leaves the
// queue untouched.
bool scriptedRandom(void* buffer, size_t length) {
  if (g_bytes.size() < length) return false;
  for (size_t i = 0; i < length; ++i) {
    static_cast<uint8_t*>(buffer)[i] = g_bytes.front();
    g_bytes.pop_front();
  }
  return true;
}

// The hook is global, so it is set for each test and cleared after it. A test starts with no bytes
// queued, so it must fill g_bytes or clear the hook before create() can succeed.
class DnsRequests : public ::testing::Test {
 protected:
  void SetUp() override {
    g_bytes.clear();
    plat_setRandomHook(&scriptedRandom);
  }
  void TearDown() override { plat_setRandomHook(nullptr); }
  int32_t create(const std::string& name, uint32_t type = 1) {
    return _createRequest(name.data(), uint32_t(name.size()), type, list.get());
  }
  std::unique_ptr<QX_UF_DNS_REQUEST_LIST> list = std::make_unique<QX_UF_DNS_REQUEST_LIST>();
};

TEST_F(DnsRequests, IdsComeFromTheRandomSourceAndAreDistinct) {
  // The second request draws 0x5151 (taken by the first) before 0x0203.
  g_bytes = {0x51, 0x51, 0x51, 0x51, 0x03, 0x02};
  ASSERT_EQ(create("a.test", 1), 1);
  // The trailing dot is dropped: seven characters go in, and the stored name is "a.test" with
  // length 6.
  ASSERT_EQ(create("a.test.", 28), 1);
  ASSERT_EQ(list->u32Count, 2u);
  EXPECT_EQ(list->requests[0].u16PacketID, 0x5151);
  // The bytes 03 02 are read low byte first, giving 0x0203 on a little-endian host; the packet
  // below carries them in the order drawn.
  EXPECT_EQ(list->requests[1].u16PacketID, 0x0203);
  EXPECT_TRUE(g_bytes.empty());
  const dns_wire::Query second = dns_wire::parseQuery(
      std::string(reinterpret_cast<const char*>(list->requests[1].message), list->requests[1].u32PacketLength));
  ASSERT_TRUE(second.ok);
  EXPECT_EQ(second.id, std::string("\x03\x02", 2));
  EXPECT_EQ(second.qname, "a.test");
  EXPECT_EQ(second.qtype, 28);
  EXPECT_EQ(list->requests[1].u32QueryType, 28u);
  EXPECT_STREQ(list->requests[1].szName, "a.test");
  EXPECT_EQ(list->requests[1].u32NameLength, 6u);
}

TEST_F(DnsRequests, NoRandomBytesNoRequest) {
  LogCapture log;
  EXPECT_EQ(create("a.test"), QX_UF_RES_ERR_FAILED);
  EXPECT_EQ(list->u32Count, 0u);
  EXPECT_TRUE(log.has("Fail to get random bytes for a DNS packet ID"));
  // A source that keeps giving taken IDs is given up on too.
  g_bytes = {7, 7};
  ASSERT_EQ(create("a.test"), 1);
  // These 32 bytes make 16 draws of 0x0707, the ID the first request already holds.
  for (int i = 0; i < 16; ++i) g_bytes.insert(g_bytes.end(), {7, 7});
  EXPECT_EQ(create("b.test"), QX_UF_RES_ERR_FAILED);
  EXPECT_EQ(list->u32Count, 1u);
}

TEST_F(DnsRequests, KernelIdsSpreadOverTheRange) {
  plat_setRandomHook(nullptr);
  std::set<uint16_t> ids;
  for (int round = 0; round < 20; ++round) {
    // Ten requests fill the list, so without this reset the first create() of the next round would
    // return 0.
    list->u32Count = 0;
    for (int i = 0; i < 10; ++i) ASSERT_EQ(create("a.test"), 1);
    std::set<uint16_t> inList;
    for (uint32_t i = 0; i < list->u32Count; ++i) inList.insert(list->requests[i].u16PacketID);
    EXPECT_EQ(inList.size(), 10u) << "IDs within one list are distinct";
    ids.insert(inList.begin(), inList.end());
  }
  // 200 draws out of 65536 values: a counter would give 200 neighbours.
  EXPECT_GT(ids.size(), 190u);
  EXPECT_GT(*ids.rbegin() - *ids.begin(), 30000);
}

TEST_F(DnsRequests, ListAndNameLimits) {
  plat_setRandomHook(nullptr);
  LogCapture log;
  // A null list and a full one both return 0, so the log text tells them apart.
  EXPECT_EQ(_createRequest("a.test", 6, 1, nullptr), 0);
  EXPECT_TRUE(log.has("pReqQue should not be NULL"));
  for (int i = 0; i < 10; ++i) ASSERT_EQ(create("a.test"), 1);
  EXPECT_EQ(create("a.test"), 0);
  EXPECT_TRUE(log.contains("number of packet = 10, max = 10"));
  // Emptied so that the failures below come from the arguments and not from the full list.
  list->u32Count = 0;
  EXPECT_EQ(create(std::string(1025, 'a')), QX_UF_ERR_TOO_SMALL);
  // 1024 characters pass the length check that 1025 fails, but they form a single label, and DNS
  // allows 63 bytes in one.
  EXPECT_EQ(create(std::string(1024, 'a')), QX_UF_RES_ERR_FAILED);
  // The type field on the wire has 16 bits, so 0x10000 would be cut to 0.
  EXPECT_EQ(create("a.test", 0x10000), QX_UF_RES_ERR_FAILED);
  // An empty label would be written as a zero length byte, which ends a name.
  EXPECT_EQ(create("a..test"), QX_UF_RES_ERR_FAILED);
  EXPECT_EQ(list->u32Count, 0u);
}

TEST_F(DnsRequests, RemoveMovesLaterEntriesDown) {
  g_bytes = {1, 0, 2, 0, 3, 0};
  ASSERT_EQ(create("one.test"), 1);
  ASSERT_EQ(create("two.test"), 1);
  ASSERT_EQ(create("three.test"), 1);
  // The 2 is a packet ID, not an index; the entry sits at index 1.
  EXPECT_EQ(_removeRequest(list.get(), 2), 1);
  ASSERT_EQ(list->u32Count, 2u);
  EXPECT_STREQ(list->requests[0].szName, "one.test");
  EXPECT_STREQ(list->requests[1].szName, "three.test");
  EXPECT_EQ(list->requests[1].u16PacketID, 3);
  LogCapture log;
  EXPECT_EQ(_removeRequest(list.get(), 2), 0);
  EXPECT_TRUE(log.has("Packet ID(2) is not found in request list"));
  EXPECT_EQ(list->u32Count, 2u);
}

}  // namespace
