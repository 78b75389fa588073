// Delta pattern text records: the in-place parser of 'P' and 'H' records and
// the check of a rating key.
#include "basalt_core/PatternUtils/vkt_ptn_reader.h"

#include <cstring>

#include "qxuflog/qxuf_log.h"

namespace {

constexpr char kTab = '\t';
constexpr char kLf = '\n';
constexpr int64_t kMaxKeyLength = INT32_MAX;  // the rating database takes i32 key lengths
constexpr int64_t kNoScore = VKT_RATING_NO_SCORE;
constexpr int64_t kMaxScore = 100;
constexpr int64_t kMaxCategory = 99;
constexpr int64_t kMaxDigit = 9;
constexpr int64_t kMaxLevel = 3;

bool isBlank(char byte) { return byte == ' ' || byte == '\t' || byte == '\v' || byte == '\f' || byte == '\r'; }

// A forward pass over the record; no read passes `size`.
struct Cursor {
  char* buffer;
  uint64_t size;
  uint64_t pos;

  bool take(char byte) {
    if (pos >= size || buffer[pos] != byte) return false;
    ++pos;
    return true;
  }

  // Reads a number (see the header). Every bound is checked in 64 bits: a
  // magnitude that would pass INT64_MAX is refused, however many digits.
  bool number(int64_t* value) {
    uint64_t p = pos;
    while (p < size && isBlank(buffer[p])) ++p;
    bool negative = false;
    if (p < size && (buffer[p] == '+' || buffer[p] == '-')) negative = buffer[p++] == '-';
    const uint64_t first = p;
    uint64_t magnitude = 0;
    for (; p < size && buffer[p] >= '0' && buffer[p] <= '9'; ++p) {
      const auto digit = uint64_t(buffer[p] - '0');
      if (magnitude > (uint64_t(INT64_MAX) - digit) / 10) return false;
      magnitude = magnitude * 10 + digit;
    }
    if (p == first) return false;
    *value = negative ? -int64_t(magnitude) : int64_t(magnitude);
    pos = p;
    return true;
  }

  bool ranged(int64_t low, int64_t high, int64_t* value) { return number(value) && *value >= low && *value <= high; }

  // A field of `low` to `high` and the separator behind it.
  bool field(int64_t low, int64_t high, int64_t* value, char separator = kTab) {
    return ranged(low, high, value) && take(separator);
  }

  // A "0" or "1" digit.
  bool flag(bool* set) {
    if (pos >= size || (buffer[pos] != '0' && buffer[pos] != '1')) return false;
    *set = buffer[pos++] == '1';
    return true;
  }

  // `length` bytes and the separator behind them; `*at` is their start.
  bool run(int64_t length, char separator, char** at) {
    if (pos >= size || uint64_t(length) >= size - pos || buffer[pos + uint64_t(length)] != separator) return false;
    *at = buffer + pos;
    pos += uint64_t(length) + 1;
    return true;
  }
};

void setDefaults(VKT_RecInfo* rec) {
  std::memset(rec, 0, sizeof *rec);
  rec->data.rating.categories = 0xFFFFFFFFu;
  rec->data.rating.score = VKT_RATING_NO_SCORE;
  rec->data.rating.credLevel = 3;
}

// The action letter after the record letter, and the TAB behind it.
bool action(Cursor* c, uint32_t firstAction, VKT_RecInfo* rec) {
  static const char kLetters[] = {'A', 'U', 'D'};
  for (uint32_t i = 0; i < sizeof kLetters; ++i) {
    if (c->take(kLetters[i])) {
      rec->action = firstAction + i;
      return c->take(kTab);
    }
  }
  return false;
}

// The key's length, TAB, the key and TAB.
bool key(Cursor* c, VKT_RecInfo* rec) {
  int64_t length = 0;
  char* at = nullptr;
  if (!c->field(1, kMaxKeyLength, &length) || !c->run(length, kTab, &at)) return false;
  rec->key = at;
  rec->keyLength = uint32_t(length);
  return true;
}

// The doPhish, vs and cascade digits, then the level.
bool flagsAndLevel(Cursor* c, VKT_Rating* rating) {
  bool phish = false;
  bool vs = false;
  bool cascade = false;
  int64_t level = 0;
  if (!c->flag(&phish) || !c->flag(&vs) || !c->flag(&cascade) || !c->field(0, kMaxLevel, &level)) return false;
  if (phish) rating->flags |= VKT_RATING_FLAG_PHISH;
  if (vs) rating->flags |= VKT_RATING_FLAG_VS;
  if (cascade) {
    rating->categories &= ~VKT_RATING_NO_CASCADE;
  } else {
    rating->categories |= VKT_RATING_NO_CASCADE;
  }
  rating->credLevel = uint8_t(level);
  return true;
}

bool ttl(Cursor* c, VKT_Rating* rating) {
  int64_t value = 0;
  if (!c->field(0, VKT_REC_MAX_TTL, &value)) return false;
  rating->ttl = uint32_t(value);
  return true;
}

bool score(Cursor* c, VKT_Rating* rating) {
  int64_t value = 0;
  if (!c->number(&value) || !((value >= 0 && value <= kMaxScore) || value == kNoScore) || !c->take(kTab)) return false;
  rating->score = uint8_t(value);
  return true;
}

// An empty list or up to `most` numbers of `low` to `high` separated by
// ':', ended by TAB; `store` keeps value i. Returns the count, or -1.
template <typename Store>
int32_t list(Cursor* c, uint32_t most, int64_t low, int64_t high, Store store) {
  if (c->take(kTab)) return 0;
  for (uint32_t count = 0;;) {
    int64_t value = 0;
    if (!c->ranged(low, high, &value)) return -1;
    store(count, value);
    ++count;
    if (c->take(kTab)) return int32_t(count);
    if (!c->take(':') || count == most) return -1;
  }
}

bool categories(Cursor* c, VKT_RecInfo* rec) {
  VKT_Rating* rating = &rec->data.rating;
  const int32_t count = list(c, VKT_REC_MAX_CATEGORIES, 0, kMaxCategory, [rating](uint32_t i, int64_t value) {
    // The top bit of the byte keeps its meaning (bit 31 is the cascade flag).
    const uint32_t shift = 8 * i;
    rating->categories = (rating->categories & ~(0x7Fu << shift)) | (uint32_t(value) << shift);
  });
  if (count < 0) return false;
  rec->categoryCount = uint8_t(count);
  return true;
}

bool factors(Cursor* c, VKT_Rating* rating) {
  const int32_t count = list(c, VKT_RATING_MAX_FACTORS, VKT_RATING_FACTOR_MIN, VKT_RATING_FACTOR_MAX,
                             [rating](uint32_t i, int64_t value) { VKT_Rating_setFactor(rating, i, int32_t(value)); });
  if (count < 0) return false;
  rating->factorCount = uint8_t(count);
  return true;
}

// LF, or the expression's digit, TAB, its length, TAB, the expression, LF.
bool expression(Cursor* c, VKT_RateData* data) {
  if (c->take(kLf)) return true;
  int64_t digit = 0;
  int64_t length = 0;
  char* at = nullptr;
  if (!c->field(0, kMaxDigit, &digit) || !c->field(1, VKT_REC_MAX_REGEXP_LENGTH, &length) ||
      !c->run(length, kLf, &at)) {
    return false;
  }
  data->regExpDigit = uint8_t(digit);
  data->regExpLength = uint16_t(length);
  data->regExp = at;
  return true;
}

bool pathRecord(Cursor* c, VKT_RecInfo* rec) {
  VKT_Rating* rating = &rec->data.rating;
  return action(c, VKT_REC_PATH_ADD, rec) && key(c, rec) && flagsAndLevel(c, rating) && score(c, rating) &&
         ttl(c, rating) && categories(c, rec) && factors(c, rating) && expression(c, &rec->data);
}

// LF, or the ASNs separated by ':' and ended by LF, each written as a u16
// over the line from the TAB before the list on. Value i lands on bytes
// 2i and 2i + 1 after that TAB, which the list's text has passed by the time
// value i is read (each earlier value took a digit and a separator).
bool asnList(Cursor* c, VKT_RateData* data) {
  if (c->take(kLf)) return true;
  char* out = c->buffer + c->pos - 1;
  uint32_t count = 0;
  for (;;) {
    int64_t value = 0;
    if (count == VKT_REC_MAX_ASN_COUNT || !c->ranged(1, VKT_REC_MAX_ASN, &value)) return false;
    const uint8_t bytes[2] = {uint8_t(value & 0xFF), uint8_t(value >> 8)};
    std::memcpy(out + 2 * uint64_t(count), bytes, sizeof bytes);
    ++count;
    if (c->take(kLf)) break;
    if (!c->take(':')) return false;
  }
  data->asnCount = uint16_t(count);
  data->asnList = reinterpret_cast<const uint8_t*>(out);
  return true;
}

bool hostRecord(Cursor* c, VKT_RecInfo* rec) {
  bool pharm = false;
  if (!action(c, VKT_REC_HOST_ADD, rec) || !key(c, rec) || !c->flag(&pharm) || !c->take(kTab)) return false;
  if (pharm) rec->data.rating.flags |= VKT_RATING_FLAG_PHARM;
  return asnList(c, &rec->data);
}

}  // namespace

int32_t VKT_TextBufToRecInfo(VKT_RecInfo* rec, char* buffer, uint64_t* length) {
  if (rec == nullptr || buffer == nullptr || length == nullptr || *length < VKT_REC_MIN_LENGTH) {
    QXUF_LOG(QXUF_LOG_ERROR, "invalid parameters");
    return -1;
  }
  setDefaults(rec);
  Cursor cursor = {buffer, *length, 1};
  bool parsed = false;
  if (buffer[0] == 'P') parsed = pathRecord(&cursor, rec);
  if (buffer[0] == 'H') parsed = hostRecord(&cursor, rec);
  if (!parsed) return -1;
  *length = cursor.pos;
  return 0;
}

bool VKT_isVaildURLForRating(const char* key, int32_t length) {
  if (key == nullptr || length < 1) {
    QXUF_LOG(QXUF_LOG_ERROR, "Invalid parameters");
    return false;
  }
  for (int32_t i = 0; i < length; ++i) {
    const char byte = key[i];
    if (byte == '\0' || byte == '\t' || byte == '\n' || byte == '\r') return false;
  }
  return true;
}
