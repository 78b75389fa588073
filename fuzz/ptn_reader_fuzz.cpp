// Fuzz harness of the delta pattern text record parser. Input: the record
// buffer itself (its size is the record's length). The parser must give 0 or
// -1 and refuse what is shorter than 10 bytes; for a parsed record every
// pointer and length lies inside the bytes it consumed, which end with LF,
// every number is within its range, the buffer is unchanged except where the
// ASN list was written, and the record written out again in its canonical
// form parses to the same fields.
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "basalt_core/PatternUtils/vkt_ptn_reader.h"
#include "support/fuzz_check.h"

namespace {

// The list lies among the record's bytes, where a 16-bit value may be misaligned, so it is copied
// out instead of read through a cast. The index is not checked: callers keep it below asnCount.
uint16_t asnAt(const VKT_RecInfo& rec, uint32_t i) {
  uint16_t value = 0;
  std::memcpy(&value, rec.data.asnList + 2 * i, sizeof value);
  return value;
}

// The offset is tested against size before it is subtracted, so the last difference cannot wrap.
// With size 20, offset 18 and length 3, the test is 3 <= 2 and fails, with no sum that could
// overflow.
bool inside(const void* at, uint64_t length, const char* begin, uint64_t size) {
  const char* p = static_cast<const char*>(at);
  return p >= begin && uint64_t(p - begin) <= size && length <= size - uint64_t(p - begin);
}

// The record in its canonical form, from the parsed fields.
std::string canonical(const VKT_RecInfo& rec) {
  const VKT_Rating& r = rec.data.rating;
  const bool path = rec.action <= VKT_REC_PATH_DELETE;
  const char letters[] = "AUD";
  std::string out(1, path ? 'P' : 'H');
  // Actions 1 to 3 and 4 to 6 both map to A, U, D: action 5 gives (5 - 1) % 3 = 1, a 'U' after the
  // 'H'. An action of 0 would index out of bounds, so checkRanges has to run first.
  out += letters[(rec.action - 1) % 3];
  out += "\t" + std::to_string(rec.keyLength) + "\t" + std::string(rec.key, rec.keyLength) + "\t";
  if (!path) {
    out += (r.flags & VKT_RATING_FLAG_PHARM) ? "1\t" : "0\t";
    for (uint32_t i = 0; i < rec.data.asnCount; ++i) out += (i ? ":" : "") + std::to_string(asnAt(rec, i));
    return out + "\n";
  }
  out += (r.flags & VKT_RATING_FLAG_PHISH) ? '1' : '0';
  out += (r.flags & VKT_RATING_FLAG_VS) ? '1' : '0';
  // This digit is inverted: the record says 1 for cascading, while the parsed bit marks its
  // absence.
  out += (r.categories & VKT_RATING_NO_CASCADE) ? '0' : '1';
  out += std::to_string(r.credLevel) + "\t" + std::to_string(r.score) + "\t" + std::to_string(r.ttl) + "\t";
  // Category i is the low seven bits of byte i, so 0x0C05 with a count of 2 is written as "5:12".
  for (uint32_t i = 0; i < rec.categoryCount; ++i) out += (i ? ":" : "") + std::to_string((r.categories >> (8 * i)) & 0x7F);
  out += "\t";
  for (uint32_t i = 0; i < r.factorCount; ++i) {
    // Each factor is held in four bits with 5 added, so a stored 2 is written as -3. The cast
    // comes before the subtraction to keep the result signed.
    out += (i ? ":" : "") + std::to_string(int32_t((r.factors >> (4 * i)) & 0xF) - 5);
  }
  out += "\t";
  if (rec.data.regExp != nullptr) {
    out += std::to_string(rec.data.regExpDigit) + "\t" + std::to_string(rec.data.regExpLength) + "\t" +
           std::string(rec.data.regExp, rec.data.regExpLength);
  }
  return out + "\n";
}

// The bounds are the bytes consumed, not the whole input, so a pointer into a following record
// fails too.
void checkRanges(const VKT_RecInfo& rec, const char* buffer, uint64_t used) {
  const VKT_Rating& r = rec.data.rating;
  FUZZ_CHECK(rec.action >= 1 && rec.action <= 6, "action");
  FUZZ_CHECK((buffer[0] == 'P') == (rec.action <= VKT_REC_PATH_DELETE), "action of the record letter");
  FUZZ_CHECK(rec.keyLength >= 1 && inside(rec.key, rec.keyLength, buffer, used), "key inside the record");
  FUZZ_CHECK(r.credLevel <= 3 && (r.score <= 100 || r.score == 255) && r.ttl <= VKT_REC_MAX_TTL, "numbers");
  FUZZ_CHECK(rec.categoryCount <= 4 && r.factorCount <= 8, "counts");
  for (uint32_t i = 0; i < rec.categoryCount; ++i) FUZZ_CHECK(((r.categories >> (8 * i)) & 0x7F) < 100, "category");
  // Eight factors make the shift 32, which is only defined on a wider type, hence the 64-bit cast.
  // With 3 factors, everything from bit 12 up must be zero.
  FUZZ_CHECK((uint64_t(r.factors) >> (4 * r.factorCount)) == 0, "no factor beyond the count");
  FUZZ_CHECK(r.reserved1[0] == 0 && r.reserved1[1] == 0 && r.reserved1[2] == 0 && r.reserved2 == 0, "reserved");
  if (rec.data.regExp != nullptr) {
    FUZZ_CHECK(rec.data.regExpLength >= 1 && rec.data.regExpLength <= 256 && rec.data.regExpDigit <= 9, "expression");
    FUZZ_CHECK(inside(rec.data.regExp, rec.data.regExpLength, buffer, used), "expression inside the record");
  } else {
    FUZZ_CHECK(rec.data.regExpLength == 0 && rec.data.regExpDigit == 0, "no expression");
  }
  if (rec.data.asnList != nullptr) {
    FUZZ_CHECK(rec.data.asnCount >= 1 && rec.data.asnCount <= VKT_REC_MAX_ASN_COUNT, "asn count");
    FUZZ_CHECK(inside(rec.data.asnList, 2 * uint64_t(rec.data.asnCount), buffer, used), "asn list inside");
    for (uint32_t i = 0; i < rec.data.asnCount; ++i) FUZZ_CHECK(asnAt(rec, i) >= 1 && asnAt(rec, i) <= 65534, "asn");
  } else {
    FUZZ_CHECK(rec.data.asnCount == 0, "no asn list");
  }
  // canonical() writes none of these fields for a host, so the round trip could not notice a
  // change in them.
  if (rec.action > VKT_REC_PATH_DELETE) {
    FUZZ_CHECK(r.categories == 0xFFFFFFFFu && r.score == 255 && r.credLevel == 3 && r.ttl == 0 && r.factors == 0,
               "host records keep the defaults");
  }
}

// The pointers in rec lead into the parsed buffer, which must outlive this struct.
struct Parsed {
  int32_t result;
  uint64_t used;
  VKT_RecInfo rec;
};

Parsed parse(char* buffer, size_t size) {
  // used goes in as the bytes available and comes back as the bytes consumed.
  Parsed p = {0, size, {}};
  p.result = VKT_TextBufToRecInfo(&p.rec, buffer, &p.used);
  return p;
}

}  // namespace

QXUF_FUZZ_TARGET(data, size) {
  // The parser writes ASN lists into its buffer, so it gets a copy and data stays as the reference
  // for the comparison below.
  std::unique_ptr<char[]> buffer = qxuf_fuzz::exactBuffer(size);
  if (size != 0) std::memcpy(buffer.get(), data, size);
  const Parsed first = parse(buffer.get(), size);
  FUZZ_CHECK(first.result == 0 || first.result == -1, "result");
  if (size < VKT_REC_MIN_LENGTH) FUZZ_CHECK(first.result == -1, "short records are refused");
  if (first.result != 0) return;
  // The lower bound is tested first, so used - 1 cannot wrap when the buffer is indexed.
  FUZZ_CHECK(first.used >= VKT_REC_MIN_LENGTH && first.used <= size && buffer[first.used - 1] == '\n', "used");
  checkRanges(first.rec, buffer.get(), first.used);
  const auto* list = reinterpret_cast<const char*>(first.rec.data.asnList);
  // Without a list both limits equal size, so the loop compares every byte, including those after
  // the record.
  const uint64_t listAt = list != nullptr ? uint64_t(list - buffer.get()) : size;
  const uint64_t listEnd = list != nullptr ? listAt + 2 * uint64_t(first.rec.data.asnCount) : size;
  for (uint64_t i = 0; i < size; ++i) {
    if (i < listAt || i >= listEnd) FUZZ_CHECK(buffer[i] == char(data[i]), "unchanged outside the ASN list");
  }
  const std::string text = canonical(first.rec);
  std::unique_ptr<char[]> again = qxuf_fuzz::exactBuffer(text.size());
  std::memcpy(again.get(), text.data(), text.size());
  if (text.size() < VKT_REC_MIN_LENGTH) return;  // a short canonical form of a padded record
  const Parsed second = parse(again.get(), text.size());
  FUZZ_CHECK(second.result == 0 && second.used == text.size(), "the canonical form parses: " + text);
  // The texts are compared because the two records point into different buffers, so their pointers
  // differ even when the fields agree.
  FUZZ_CHECK(canonical(second.rec) == text, "the same fields");
}
