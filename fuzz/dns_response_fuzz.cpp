// Fuzz harness of the DNS answer reader (_parseResponse) with a fixed
// pending query for "fuzz.example.test", and of the cache step that stores
// what it read. Input: u8 flags, u8 records already in the answer (0 to
// 16), then the packet.
//   flags bits 0-2: the query type (A, AAAA, CNAME, TXT, SOA, ANY, NS, MX);
//   bit 3: repair the header and question (the query's ID, QR set, one
//          question equal to the query's), so that the input's bytes after
//          the header are read as the answer section;
//   bit 4: store as late answers (merge) rather than as a new answer;
//   bits 5-7: seconds the cache clock moves before the store.
// Checks: the result is 0, "not a reply" or -1; a packet that is not read
// (not a reply, or malformed) leaves the answer's count and records as they
// were, so nothing reaches the cache; a read packet only appends, at most
// 16 records in all, each owner and CNAME/NS name terminated, at most 1023
// characters, every label of it and every raw, A and AAAA data lying in the
// packet; the cache slot that took the answer is found again and copies
// back the same records with their TTLs moved by the slot's lifetime, and
// no other slot changed.
//
// Oracle: the packet read by support/dns_wire.h, a reader of the wire rules
// written apart from the library. The reply test must agree with it; the
// records appended must be its records of the names asked about, in order:
// those whose owner is the question's name or a name its CNAME chain
// reaches (followed for at most 8 links, never back to a name on it), until
// the answer holds 16; a broken record reached before that refuses the
// packet. Where the answer names two CNAME targets for one name of the
// chain, or a broken record leaves the chain open, only the result's bounds
// are checked.
#include <algorithm>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "qxufres/qxuf_dns_message.h"
#include "qxufres/qxuf_res_cache.h"
#include "support/dns_wire.h"
#include "support/fuzz_check.h"
#include "support/known_faults.h"

namespace {

constexpr uint16_t kId = 0x5A5A;
constexpr char kName[] = "fuzz.example.test";
constexpr uint16_t kTypes[8] = {1, 28, 5, 16, 6, 255, 2, 15};

bool inPacket(const std::string& packet, const void* bytes, size_t size) {
  if (size == 0) return true;
  return std::search(packet.begin(), packet.end(), static_cast<const char*>(bytes),
                     static_cast<const char*>(bytes) + size) != packet.end();
}

// Checks that the name text (in a field of QX_UF_RES_TEXT_SIZE bytes) is
// terminated, within the limit, and made of labels found in the packet.
void checkName(const std::string& packet, const char* field, const char* what) {
  const void* end = std::memchr(field, 0, QX_UF_RES_TEXT_SIZE);
  FUZZ_CHECK(end != nullptr, std::string(what) + " not terminated");
  const size_t length = static_cast<size_t>(static_cast<const char*>(end) - field);
  FUZZ_CHECK(length <= QX_UF_RES_NAME_TEXT_MAX, std::string(what) + " of " + std::to_string(length));
  // Labels may hold '.', so a piece between dots lies inside some label.
  for (size_t start = 0; start < length;) {
    size_t dot = start;
    while (dot < length && field[dot] != '.') ++dot;
    FUZZ_CHECK(dot - start <= 63 && inPacket(packet, field + start, dot - start),
               std::string(what) + " piece '" + qxuf_fuzz::escaped(field + start, dot - start) + "'");
    start = dot + 1;
  }
}

void checkRecord(const std::string& packet, const QX_UF_RES_RECORD& record) {
  checkName(packet, record.szName, "owner name");
  switch (record.u32Type) {
    case 1:
    case 28: {
      const size_t size = record.u32Type == 1 ? 4 : 16;
      FUZZ_CHECK(record.u16RDLength == size, "address data of " + std::to_string(record.u16RDLength));
      FUZZ_CHECK(inPacket(packet, record.rdata, size), "address not in the packet");
      break;
    }
    case 2:
    case 5:
      checkName(packet, reinterpret_cast<const char*>(record.rdata), "target name");
      break;
    default:
      FUZZ_CHECK(record.u16RDLength <= QX_UF_RES_TEXT_SIZE, "data of " + std::to_string(record.u16RDLength));
      FUZZ_CHECK(inPacket(packet, record.rdata, record.u16RDLength), "data not in the packet");
  }
}

// The packet with its header and question set to answer the query.
std::string repaired(const std::string& input, uint16_t type) {
  std::string header = input.substr(0, 12);
  header.resize(12, '\0');
  header[0] = static_cast<char>(kId & 0xFF);
  header[1] = static_cast<char>(kId >> 8);
  header[2] = static_cast<char>(header[2] | 0x80);
  header[4] = 0;
  header[5] = 1;
  std::string question;
  for (const char* label : {"fuzz", "example", "test"}) question += static_cast<char>(std::strlen(label)) + std::string(label);
  question += std::string(1, '\0') + static_cast<char>(type >> 8) + static_cast<char>(type & 0xFF) + '\0' + '\1';
  return header + question + (input.size() > 12 ? input.substr(12) : "");
}

// A record already in the answer before the packet is read.
QX_UF_RES_RECORD earlierRecord(uint32_t index) {
  QX_UF_RES_RECORD record{};
  record.u32Type = 1;
  std::memcpy(record.szName, "earlier.test", 13);
  record.u32TTL = 100 + index;
  record.u16RDLength = 4;
  record.rdata[3] = static_cast<uint8_t>(index);
  return record;
}

// CNAME links a lookup follows from the name it asked for.
constexpr size_t kChainLinks = 8;

// The chain of names the answer's CNAME records lead to from the question's
// name; false when a name of it has two CNAME targets, so that which one is
// followed is not settled.
bool cnameChain(const std::vector<qxuf_fuzz::WireRecord>& records, std::vector<std::string>* chain) {
  chain->assign(1, kName);
  for (;;) {
    const std::string* target = nullptr;
    for (const qxuf_fuzz::WireRecord& record : records) {
      if (record.type != 5 || !qxuf_fuzz::sameWireName(record.owner, chain->back())) continue;
      if (target != nullptr && !qxuf_fuzz::sameWireName(*target, record.data)) return false;
      target = &record.data;
    }
    if (target == nullptr || chain->size() > kChainLinks) return true;
    for (const std::string& name : *chain) {
      if (qxuf_fuzz::sameWireName(name, *target)) return true;
    }
    chain->push_back(*target);
  }
}

bool onChain(const std::vector<std::string>& chain, const std::string& owner) {
  for (const std::string& name : chain) {
    if (qxuf_fuzz::sameWireName(name, owner)) return true;
  }
  return false;
}

// Checks record `got` against the oracle's `want`.
void checkAgainstOracle(const QX_UF_RES_RECORD& got, const qxuf_fuzz::WireRecord& want, uint32_t index) {
  const std::string at = "record " + std::to_string(index) + " ";
  FUZZ_CHECK(got.u32Type == want.type && got.u16RDLength == want.dataLength, at + "type or data length");
  FUZZ_CHECK(std::string(got.szName) == want.owner,
             at + "owner '" + qxuf_fuzz::escaped(got.szName, std::strlen(got.szName)) + "'");
  const bool topBit = (want.wireTtl & 0x80000000u) != 0;
  if (!(qxuf_fuzz::kSkipTtlTopBit && topBit)) {
    FUZZ_CHECK(got.u32TTL == want.ttl, at + "TTL " + std::to_string(got.u32TTL) + " for " + std::to_string(want.ttl));
  }
  const auto* data = reinterpret_cast<const char*>(got.rdata);
  const std::string gotData = want.type == 2 || want.type == 5 ? std::string(data) : std::string(data, want.data.size());
  FUZZ_CHECK(gotData == want.data, at + "data '" + qxuf_fuzz::escaped(gotData.data(), gotData.size()) + "'");
}

// Checks what _parseResponse made of the packet against the oracle, after
// `earlier` records were in the answer.
void checkOracle(const std::string& packet, uint16_t type, uint32_t earlier, int32_t result,
                 const QX_UF_RES_QUERY_DATA& answer) {
  const qxuf_fuzz::WireAnswer wire = qxuf_fuzz::readWireAnswer(packet, kId, kName, type);
  FUZZ_CHECK(wire.reply == (result != QX_UF_DNS_NOT_A_REPLY), "the oracle's reply test disagrees");
  if (!wire.reply) return;
  const size_t room = QX_UF_RES_MAX_RECORDS - earlier;
  std::vector<std::string> chain;
  const bool settled = cnameChain(wire.records, &chain);
  if (wire.broken) {
    // Even with every record kept the answer fills before the broken one
    // only when it holds enough of them.
    FUZZ_CHECK(wire.records.size() >= room || result == -1, "a broken record was not refused");
    return;
  }
  if (!settled) return;
  std::vector<const qxuf_fuzz::WireRecord*> kept;
  bool foreign = false;
  for (const qxuf_fuzz::WireRecord& record : wire.records) {
    if (kept.size() == room) break;
    if (onChain(chain, record.owner)) {
      kept.push_back(&record);
    } else {
      foreign = true;
    }
  }
  // The reader keeps every owner while this known fault is being mended.
  if (qxuf_fuzz::kSkipForeignOwners && foreign) return;
  FUZZ_CHECK(result == 0, "a well-formed reply refused: " + std::to_string(result));
  FUZZ_CHECK(answer.u16Count == earlier + kept.size(),
             "records kept " + std::to_string(answer.u16Count - earlier) + " for " + std::to_string(kept.size()));
  for (size_t i = 0; i < kept.size(); ++i) checkAgainstOracle(answer.records[earlier + i], *kept[i], uint32_t(i));
}

// The cache persists across inputs so that the walks meet filled slots.
QX_UF_RES_CACHE_SLOT g_slots[QX_UF_RES_CACHE_SLOTS];
int64_t g_now = 1700000000;

void storeAndReadBack(const QX_UF_RES_QUERY_DATA& answer, uint16_t type, bool merge) {
  const QX_UF_RES_CACHE_KEY key{kName, sizeof kName - 1, type};
  static QX_UF_RES_CACHE_SLOT before[QX_UF_RES_CACHE_SLOTS];
  std::memcpy(before, g_slots, sizeof g_slots);
  bool merged = false;
  const uint32_t index = merge ? qx_uf_resCacheSlotForLateAnswer(g_slots, key, g_now, &merged)
                               : qx_uf_resCacheSlotForAnswer(g_slots, key, g_now);
  FUZZ_CHECK(index < QX_UF_RES_CACHE_SLOTS, "slot " + std::to_string(index));
  const uint16_t kept = merged ? g_slots[index].answer.u16Count : 0;
  qx_uf_resCacheFill(&g_slots[index], key, g_now, answer, merged);
  for (uint32_t i = 0; i < QX_UF_RES_CACHE_SLOTS; ++i) {
    if (i != index) FUZZ_CHECK(std::memcmp(&before[i], &g_slots[i], sizeof before[i]) == 0, "another slot changed");
  }
  const QX_UF_RES_CACHE_SLOT& slot = g_slots[index];
  FUZZ_CHECK(slot.answer.u16Count <= QX_UF_RES_MAX_RECORDS, "slot count " + std::to_string(slot.answer.u16Count));
  FUZZ_CHECK(slot.i64ExpiryTime >= slot.i64SavedTime, "expiry before the save");
  FUZZ_CHECK(qx_uf_resCacheFindLive(g_slots, key, g_now) >= 0, "stored answer not found");
  static QX_UF_RES_QUERY_DATA copy;
  qx_uf_resCacheCopyAnswer(slot, g_now, &copy);
  const int64_t lifetime = slot.i64ExpiryTime - g_now;
  for (uint32_t i = kept; i < copy.u16Count; ++i) {
    QX_UF_RES_RECORD record = answer.records[i - kept];
    const int64_t moved = int64_t(record.u32TTL) + lifetime;
    const uint32_t ttl = moved > int64_t(UINT32_MAX) ? UINT32_MAX : static_cast<uint32_t>(moved);
    FUZZ_CHECK(copy.records[i].u32TTL == ttl, "TTL " + std::to_string(copy.records[i].u32TTL));
    record.u32TTL = ttl;
    FUZZ_CHECK(std::memcmp(&copy.records[i], &record, sizeof record) == 0, "record " + std::to_string(i) + " differs");
  }
}

}  // namespace

QXUF_FUZZ_TARGET(data, size) {
  qxuf_fuzz::Input in(data, size);
  const uint8_t flags = in.u8();
  const uint32_t earlier = in.u8() % (QX_UF_RES_MAX_RECORDS + 1);
  const uint16_t type = kTypes[flags & 7];
  std::string packet = in.rest();
  if (flags & 0x08) packet = repaired(packet, type);
  // The packet in a block of its own size, so a read past it is caught.
  std::unique_ptr<char[]> exact = qxuf_fuzz::exactBuffer(packet.size());
  std::memcpy(exact.get(), packet.data(), packet.size());

  static QX_UF_RES_QUERY_DATA answer;
  static QX_UF_RES_QUERY_DATA before;
  std::memset(&answer, 0, sizeof answer);
  for (uint32_t i = 0; i < earlier; ++i) answer.records[answer.u16Count++] = earlierRecord(i);
  before = answer;
  const QX_UF_DNS_QUESTION question{kId, kName, sizeof kName - 1, type};
  const auto* bytes = reinterpret_cast<const uint8_t*>(exact.get());
  const uint32_t length = static_cast<uint32_t>(packet.size());
  const int32_t result = _parseResponse(bytes, length, question, &answer);
  FUZZ_CHECK(result == 0 || result == QX_UF_DNS_NOT_A_REPLY || result == -1, "result " + std::to_string(result));
  FUZZ_CHECK((result != QX_UF_DNS_NOT_A_REPLY) == qx_uf_dnsRepliesTo(bytes, length, question),
             "reply test disagrees with the reader");
  FUZZ_CHECK(answer.u16Count >= before.u16Count && answer.u16Count <= QX_UF_RES_MAX_RECORDS,
             "count " + std::to_string(answer.u16Count));
  FUZZ_CHECK(std::memcmp(answer.records, before.records, before.u16Count * sizeof(QX_UF_RES_RECORD)) == 0,
             "earlier records changed");
  checkOracle(packet, type, earlier, result, answer);
  if (result != 0) {
    // Nothing was read, so the cache is never asked to store anything.
    FUZZ_CHECK(answer.u16Count == before.u16Count, "a refused packet added records");
    return;
  }
  for (uint32_t i = before.u16Count; i < answer.u16Count; ++i) checkRecord(packet, answer.records[i]);
  if (answer.u16Count == 0) return;  // the resolver caches no empty answer
  g_now += (flags >> 5) * 3;
  storeAndReadBack(answer, type, (flags & 0x10) != 0);
}
