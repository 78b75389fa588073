// The tagged text pattern import: the line loop, the tag dispatcher and its
// state machine, and the default record callback that adds each record to a
// rating database.
#include <cstdlib>
#include <cstring>

#include "basalt_core/PatternUtils/vkt_ptn_reader.h"
#include "basalt_core/ratedb/ratedb.h"
#include "basalt_core/runtime/vkt_path.h"
#include "qxuflog/qxuf_log.h"
#include "qxufurl/qxuf_url.h"
#include "qxufutils/qxuf_string.h"

// Everything one import remembers between lines. A handler checks `state` to decide whether its
// tag may come now, adds to the key and `record`, then moves `state` on. The read line is
// overwritten by the next one, so whatever a record needs later is copied in here. `asns` may
// point into the struct itself, so a state must not be copied or moved by value.
struct VKT_PtnParseState {
  uint32_t state;
  char key[VKT_PTN_KEY_SIZE];
  // Bytes used in `key`, without the terminator. It stays below VKT_PTN_KEY_SIZE because appendKey
  // refuses text that would leave no room for the NUL.
  uint32_t keyLength;
  // For host "host" and port 80, `portMark` is 4. Cutting the key back to it leaves the bare host,
  // ready for another port.
  uint32_t portMark;  // where ":" and the port digits start
  // Set when the path's "<n>" is read. With "host:80" before it the mark is 7; a key still 7 bytes
  // long at "</dir>" means that the path was empty.
  uint32_t pathMark;  // where the path starts
  // Its key pointer and ASN fields are filled in only by deliver, just before the callback runs.
  VKT_RecInfo record;
  uint16_t inlineAsns[VKT_PTN_INLINE_ASNS];
  // Freed only when it differs from `inlineAsns`. A grown list is kept for the following records
  // and released by freeState.
  uint16_t* asns;  // inlineAsns or a grown list
  uint32_t asnCapacity;
  uint32_t asnCount;
  // Holds an expression of up to 256 bytes without a terminator, so a full-length one leaves no
  // NUL; readers must go by `regExpLength`.
  char regExp[VKT_PTN_REGEXP_SIZE];
  VKT_PtnRecCallback callback;
  void* param;
};

namespace {

// The parse states.
enum : uint32_t {
  // A path block runs kBody, kHostName, kHostRead, kPathPort, kDirPath, kInDir, kPortDone,
  // kHostDone and back to kBody. A host record goes from kHostRead to kAsnPort and returns to
  // kHostRead at "</p>", so one host block can carry several ports. The numbers appear in the
  // wrong-state messages.
  kStart = 1,
  kBody = 2,
  kHostDone = 3,  // a host block after its "</p>"
  kHostName = 4,  // expecting the host's "<n>"
  kHostRead = 5,
  kPortDone = 6,   // the record of the port is done
  kPathPort = 7,   // the port of a path record read, expecting "<dir>"
  kInDir = 8,      // in "<dir>" with its path
  kDirPath = 9,    // after "<dir>", expecting the path's "<n>"
  kInRegExp = 10,  // inside "<qre>"
  kAsnPort = 11,   // the port of a host record read, ASNs expected
};

constexpr int32_t kGoOn = 0;
constexpr int32_t kFailed = -1;
// Differs from kGoOn so that "</data>" stops the line loop; _processOnePattern turns it into 0 for
// its caller.
constexpr int32_t kEnd = 2;
constexpr uint32_t kMaxCategory = 99;
constexpr uint32_t kMaxScore = 100;
constexpr uint32_t kMaxLevel = 3;
constexpr uint32_t kMaxDigit = 9;
constexpr uint32_t kMaxPort = 65535;
// The largest accepted ASN, 65534, has five digits. onAsn treats longer text as a failure of the
// import, not as a value to skip.
constexpr uint32_t kMaxAsnText = 5;
constexpr char kTrue[] = "true";

// A counted piece of a line.
struct Text {
  // Points into memory owned by someone else, the line buffer or a literal. It need not be
  // NUL-terminated, so `length` is the only bound.
  const char* at;
  uint64_t length;
  bool startsWith(const char* prefix) const {
    const size_t n = std::strlen(prefix);
    return length >= n && std::memcmp(at, prefix, n) == 0;
  }
  bool equals(const char* other) const { return length == std::strlen(other) && startsWith(other); }
  // The position of `needle` or -1.
  int64_t find(const char* needle, uint64_t from = 0) const {
    const size_t n = std::strlen(needle);
    // The first test keeps a needle longer than the text out. A `from` beyond the end runs no step
    // and gives -1.
    for (uint64_t i = from; n <= length && i + n <= length; ++i) {
      if (std::memcmp(at + i, needle, n) == 0) return int64_t(i);
    }
    return -1;
  }
  Text from(uint64_t offset) const {
    // An offset past the end gives an empty text at the end, so callers can step behind a
    // delimiter without checking whether anything follows it.
    return offset <= length ? Text{at + offset, length - offset} : Text{at + length, 0};
  }
  Text upTo(uint64_t end) const { return Text{at, end < length ? end : length}; }
  // The "%.*s" precision is an int, so a longer text is cut to the largest int for the message.
  int shownLength() const { return int(length > 0x7FFFFFFF ? 0x7FFFFFFF : length); }
};

bool isBlank(char c) { return c == ' ' || c == '\t'; }

// Narrows the view at both ends without touching the bytes. Only spaces and TABs go; a text made
// of them becomes empty.
Text trimmed(Text text) {
  while (text.length > 0 && isBlank(text.at[0])) ++text.at, --text.length;
  while (text.length > 0 && isBlank(text.at[text.length - 1])) --text.length;
  return text;
}

// A whole text as a decimal number, an optional sign before the digits; the
// value is held in 64 bits and a longer run is refused. Returns false for
// anything else, `*value` then being what the leading digits gave.
bool wholeNumber(Text text, int64_t* value) {
  *value = 0;
  uint64_t p = 0;
  bool negative = false;
  // The sign is consumed whichever it is; `negative` becomes true only for '-'.
  if (p < text.length && (text.at[p] == '+' || text.at[p] == '-')) negative = text.at[p++] == '-';
  const uint64_t first = p;
  int64_t magnitude = 0;
  for (; p < text.length && text.at[p] >= '0' && text.at[p] <= '9'; ++p) {
    // Tested before the multiplication, since signed overflow is undefined. With magnitude
    // 922337203685477580 a next digit 7 still fits, giving INT64_MAX, while 8 is refused.
    if (magnitude > (INT64_MAX - (text.at[p] - '0')) / 10) return false;
    magnitude = magnitude * 10 + (text.at[p] - '0');
    *value = negative ? -magnitude : magnitude;
  }
  // The first condition refuses an empty text and a lone sign, the second refuses trailing bytes.
  // "12x" returns false but leaves 12 in `*value`, which the callers put in their messages.
  return p > first && p == text.length;
}

bool numberIn(Text text, int64_t low, int64_t high, int64_t* value) {
  return wholeNumber(text, value) && *value >= low && *value <= high;
}

// The content of a content tag: after the '>' that ends its opening tag
// (none for the tags whose name holds it) up to the next '<', trimmed.
Text contentOf(Text rest, bool afterBracket) {
  // For "<r>5</r>" the table name is "r", so the rest is ">5</r>" and the bracket must be skipped
  // first. For "<asn>5</asn>" the name includes the bracket and the rest already starts at "5".
  // Both give "5". Without a '>' the content is empty.
  if (afterBracket) {
    const int64_t gt = rest.find(">");
    rest = gt < 0 ? Text{rest.at + rest.length, 0} : rest.from(uint64_t(gt) + 1);
  }
  const int64_t lt = rest.find("<");
  // A missing closing tag is accepted: the content then runs to the end of the line.
  return trimmed(lt < 0 ? rest : rest.upTo(uint64_t(lt)));
}

// The value of attribute `name` in `text`: `*value` runs from after `name="`
// to before the closing quote. Returns 0 when found, 1 when the closing quote
// is missing (`*value` then runs to the end), -1 when absent.
int32_t attribute(Text text, const char* name, uint64_t from, Text* value, uint64_t* end) {
  // Holds the name, the equals sign, the quote and the NUL, so attribute names must stay under 30
  // characters.
  char opening[32];
  qxuf_snprintf(opening, sizeof opening, "%s=\"", name);
  const int64_t at = text.find(opening, from);
  if (at < 0) return -1;
  // In ` act="A">` the name is found at 1, the value starts at 6 and the closing quote is at 7.
  // `*value` is then "A" and `*end` is 8, from where the search for a later attribute can go on.
  const uint64_t start = uint64_t(at) + std::strlen(opening);
  const int64_t quote = text.find("\"", start);
  if (quote < 0) {
    *value = text.from(start);
    *end = text.length;
    return 1;
  }
  *value = Text{text.at + start, uint64_t(quote) - start};
  *end = uint64_t(quote) + 1;
  return 0;
}

// Gives NUL for an empty text, so callers can compare or print the first byte without a length
// check.
char firstOf(Text text) { return text.length > 0 ? text.at[0] : '\0'; }

// The tag as written, for the messages: "<h>", "</dir>".
struct TagName {
  char text[16];
  TagName(const VKT_PtnTag& tag, bool opening) {
    // Some table names include the '>' and others do not. It is dropped here and added back by the
    // format, so "n>" and "h" both print with exactly one bracket.
    const uint32_t length = tag.name[tag.length - 1] == '>' ? tag.length - 1 : tag.length;
    qxuf_snprintf(text, sizeof text, "<%s%.*s>", opening ? "" : "/", int(length), tag.name);
  }
};

const VKT_PtnTag& tagOf(uint32_t index) { return VKT_PtnTagTable[index]; }

// Indexes into VKT_PtnTagTable for the messages. The order must match the table's entries, or a
// message would name another tag.
enum TagIndex : uint32_t { kData, kH, kN, kP, kDir, kVs, kR, kScore, kCre, kQre, kL, kAsn, kFactor };

// The wrong-state line of `tag` at `level`; returns `result`.
int32_t wrongState(const VKT_PtnParseState* s, uint32_t tag, bool opening, uint64_t line, int32_t level,
                   int32_t result) {
  // Prints the state as it is now, so a handler that also changes the state has to call this
  // first.
  QXUF_LOG(level, "Wrong state while processing tag %s at line %d. Previous state is %08x.",
           TagName(tagOf(tag), opening).text, int(line), s->state);
  return result;
}

int32_t failedTag(const VKT_PtnParseState* s, uint32_t tag, bool opening, uint64_t line) {
  QXUF_LOG(QXUF_LOG_ERROR, "Failed while processing tag %s at line %d. Previous state is %08x.",
           TagName(tagOf(tag), opening).text, int(line), s->state);
  return kFailed;
}

// Clears the record under construction and the key (at "<h>" and "</h>");
// the ASN list keeps its storage.
void resetRecord(VKT_PtnParseState* s) {
  // The key's bytes stay in the buffer; length 0 is what makes it empty, and the next append
  // overwrites them from the start.
  s->keyLength = 0;
  s->portMark = 0;
  s->pathMark = 0;
  // Also clears the expression pointer, its length and the category and factor counts, so nothing
  // of one block shows up in the next.
  s->record = VKT_RecInfo{};
  // All bits set means no category given and the no-cascade bit on. These three defaults equal
  // those of the in-place record parser, so a record that omits a value looks the same from either
  // source.
  s->record.data.rating.categories = 0xFFFFFFFFu;
  s->record.data.rating.score = VKT_RATING_NO_SCORE;
  s->record.data.rating.credLevel = 3;
  s->asnCount = 0;
}

// Appends `text` to the key. Returns 0, or -1 after logging a text that
// does not fit the key buffer with its terminator.
int32_t appendKey(VKT_PtnParseState* s, Text text, uint64_t line) {
  // `room` counts the terminator's byte. An empty key has room 8192 and takes at most 8191 bytes,
  // hence the comparison with >= below. Nothing is appended when the text does not fit.
  const uint64_t room = VKT_PTN_KEY_SIZE - s->keyLength;
  if (text.length >= room) {
    QXUF_LOG(QXUF_LOG_FATAL,
             "Source string is too long(%d) at line %d: [%.*s]Acceptable length (not including null terminator) is "
             "%d/%d.",
             text.shownLength(), int(line), text.shownLength(), text.at, int(room - 1), int(VKT_PTN_KEY_SIZE));
    return kFailed;
  }
  std::memcpy(s->key + s->keyLength, text.at, text.length);
  s->keyLength += uint32_t(text.length);
  s->key[s->keyLength] = '\0';
  return kGoOn;
}

// Shortens the key to one of the marks; `length` must not exceed the current key length, as this
// cannot extend it.
void cutKey(VKT_PtnParseState* s, uint32_t length) {
  s->keyLength = length;
  s->key[length] = '\0';
}

// Hands the finished record to the callback. Returns 0, or -1 when the
// callback says the database is full.
int32_t deliver(VKT_PtnParseState* s, uint64_t line, bool host) {
  VKT_RecInfo* record = &s->record;
  // The record borrows the state's key, expression and ASN storage. The callers cut the key right
  // after this returns, so the callback must copy whatever it wants to keep.
  record->key = s->key;
  record->keyLength = s->keyLength;
  // The cast keeps the value because onAsn stops the list at 65534 entries. Path records report no
  // ASNs.
  record->data.asnCount = uint16_t(host ? s->asnCount : 0);
  record->data.asnList = host && s->asnCount > 0 ? reinterpret_cast<const uint8_t*>(s->asns) : nullptr;
  const int32_t result = s->callback(s->param, record);
  if (result == 0) return kGoOn;
  QXUF_LOG(QXUF_LOG_WARN,
           host ? "Callback of processing Domain ASN rating data record info return non-success for [%.*s] at line "
                  "%d. ErrCode:%d"
                : "Callback of processing rating data record info return non-success for [%.*s] at line %d. "
                  "ErrCode:%d",
           int(s->keyLength), s->key, int(line), result);
  // Only a full index or store ends the import, since later records would meet the same limit. Any
  // other failure concerns this one record, and reading continues after the warning.
  return result == VKT_RATEDB_INDEX_FULL || result == VKT_RATEDB_FULL ? kFailed : kGoOn;
}

// ---- handlers ----

int32_t onData(VKT_PtnParseState* s, uint64_t line, bool opening, const char*, uint64_t) {
  if (opening && s->state == kStart) {
    s->state = kBody;
    return kGoOn;
  }
  // "</data>" ends the import only between host blocks. In another state it is logged and reading
  // goes on, where most other misplaced tags end the import.
  if (!opening && s->state == kBody) return kEnd;
  return wrongState(s, kData, opening, line, QXUF_LOG_WARN, kGoOn);
}

int32_t onH(VKT_PtnParseState* s, uint64_t line, bool opening, const char* restAt, uint64_t restLength) {
  const Text rest{restAt, restLength};
  // Closing is accepted after "</p>" of a path record (kHostDone) and while a host is read
  // (kHostRead), which is also the state after each port of a host record. An opening tag in these
  // states changes nothing.
  if (s->state == kHostDone || s->state == kHostRead) {
    if (!opening) {
      resetRecord(s);
      s->state = kBody;
    }
    return kGoOn;
  }
  if (!opening || s->state != kBody) return failedTag(s, kH, opening, line);
  resetRecord(s);
  s->state = kHostName;
  Text act;
  uint64_t end = 0;
  // No "act" leaves the action at 0, and openPort later takes that as the sign of a path record. A
  // value without its closing quote gives 1, not -1, and is still examined.
  if (attribute(rest, "act", 0, &act, &end) < 0) return kGoOn;
  static const char kLetters[] = {'A', 'U', 'D'};
  for (uint32_t i = 0; i < sizeof kLetters; ++i) {
    if (firstOf(act) == kLetters[i]) {
      // The letters follow the order of the constants: 'U' has index 1 and gives 4 + 1 = 5,
      // VKT_REC_HOST_UPDATE.
      s->record.action = VKT_REC_HOST_ADD + i;
      return kGoOn;
    }
  }
  QXUF_LOG(QXUF_LOG_FATAL, "Action of <h> cannot be recognized at line %d: %c.", int(line), firstOf(act));
  return failedTag(s, kH, opening, line);
}

// The host without a leading "http://" or "https://" (in any case).
Text withoutScheme(Text host) {
  for (const char* scheme : {"http://", "https://"}) {
    const size_t n = std::strlen(scheme);
    bool same = host.length >= n;
    // Only the host's bytes are lowered, because the scheme literals are already lower case.
    for (size_t i = 0; same && i < n; ++i) same = qxuf_lowerAsciiByte(uint8_t(host.at[i])) == uint8_t(scheme[i]);
    if (same) return host.from(n);
  }
  return host;
}

// One tag serves three places, and the state tells which: the host, the path of a "<dir>" or the
// expression of a "<qre>". The content ends at "</n>" and not at the first '<', so a path or an
// expression may contain that character.
int32_t onN(VKT_PtnParseState* s, uint64_t line, bool opening, const char* restAt, uint64_t restLength) {
  const Text rest{restAt, restLength};
  const bool known = s->state == kHostName || s->state == kDirPath || s->state == kInRegExp;
  if (!opening) return known ? kGoOn : failedTag(s, kN, opening, line);
  if (!known) return failedTag(s, kN, opening, line);
  const int64_t close = rest.find("</n>");
  const Text content = close < 0 ? rest : rest.upTo(uint64_t(close));
  if (s->state == kHostName) {
    const Text host = withoutScheme(content);
    // The host must be closed on its own line and not be empty once its scheme is gone. The other
    // two uses accept a missing "</n>" and take the rest of the line.
    if (close < 0 || host.length == 0) return failedTag(s, kN, opening, line);
    if (appendKey(s, host, line) != 0) return kFailed;
    s->state = kHostRead;
    return kGoOn;
  }
  if (s->state == kDirPath) {
    // Marked before the append, so an empty path leaves the key length equal to the mark;
    // endPathRecord relies on that to recognize it.
    s->pathMark = s->keyLength;
    if (appendKey(s, content, line) != 0) return kFailed;
    s->state = kInDir;
    return kGoOn;
  }
  if (content.length < 1 || content.length > VKT_PTN_REGEXP_SIZE) {
    QXUF_LOG(QXUF_LOG_FATAL,
             "invalid length(%d) of regexp expression at line %d: [%.*s]Acceptable length (not including null "
             "terminator) is (0) - (%d).",
             content.shownLength(), int(line), content.shownLength(), content.at, int(VKT_PTN_REGEXP_SIZE));
    return kFailed;
  }
  std::memcpy(s->regExp, content.at, content.length);
  s->record.data.regExp = s->regExp;
  s->record.data.regExpLength = uint16_t(content.length);
  // Back in the "<dir>" as soon as the expression is read; the "</qre>" that follows is then
  // accepted by onQre in this state.
  s->state = kInDir;
  return kGoOn;
}

// "<p val=...>" of a host read: the port, then a path record or the ASNs of
// a host record.
int32_t openPort(VKT_PtnParseState* s, uint64_t line, Text rest) {
  Text value;
  uint64_t end = 0;
  int64_t port = 0;
  // wholeNumber accepts a sign, and "+80" or "-0" would pass the range, so a signed port is
  // refused separately.
  if (attribute(rest, "val", 0, &value, &end) != 0 || !numberIn(value, 0, kMaxPort, &port) || firstOf(value) == '-' ||
      firstOf(value) == '+') {
    QXUF_LOG(QXUF_LOG_FATAL, "<p> value is %u at line %d.", unsigned(port), int(line));
    s->state = kPortDone;
    return kFailed;
  }
  // The longest text is ":65535", seven bytes with the terminator. Printing the parsed number also
  // drops leading zeros: "0080" becomes ":80".
  char digits[8];
  const int32_t count = qxuf_snprintf(digits, sizeof digits, ":%u", unsigned(port));
  const uint32_t mark = s->keyLength;
  if (appendKey(s, Text{digits, uint64_t(count)}, line) != 0) return kFailed;
  s->portMark = mark;
  // The action tells the two kinds of block apart: 0 waits for a "<dir>", whose own "act" will set
  // it, while a host action goes on to the ASNs.
  if (s->record.action == 0) {
    s->state = kPathPort;
    return kGoOn;
  }
  // A host record's key ends in "/" after the port, as in "host:80/". Cutting at `portMark` later
  // removes both parts together.
  if (appendKey(s, Text{"/", 1}, line) != 0) return kFailed;
  Text pharm;
  uint64_t ignored = 0;
  // The search starts behind the value of "val", so "doPharm" counts only when it comes after it.
  if (attribute(rest, "doPharm", end, &pharm, &ignored) == 0 && pharm.equals(kTrue)) {
    s->record.data.rating.flags |= VKT_RATING_FLAG_PHARM;
  }
  s->state = kAsnPort;
  return kGoOn;
}

// "</p>" of a host record: the record with its ASN list.
int32_t endHostRecord(VKT_PtnParseState* s, uint64_t line) {
  // An add or update without any ASN ends the import; a delete needs none and is delivered with a
  // null list.
  if (s->record.action != VKT_REC_HOST_DELETE && s->asnCount == 0) {
    QXUF_LOG(QXUF_LOG_WARN, "Empty Domain ASN list for host[%.*s] at line %d.", int(s->keyLength), s->key, int(line));
    cutKey(s, s->portMark);
    s->state = kHostRead;
    return kFailed;
  }
  const int32_t result = deliver(s, line, true);
  // Cuts the key back to the bare host and empties the list, so a further "<p>" in this block
  // starts its own port and ASNs. This has to wait until the callback has finished with both.
  cutKey(s, s->portMark);
  s->asnCount = 0;
  s->state = kHostRead;
  return result;
}

// "</p>" means different things by state: in kAsnPort it delivers the host record, in kPortDone it
// only removes the port because "</dir>" has already delivered the path record, and in kHostRead
// it closes a port that is no longer open.
int32_t onP(VKT_PtnParseState* s, uint64_t line, bool opening, const char* restAt, uint64_t restLength) {
  if (opening && s->state == kHostRead) return openPort(s, line, Text{restAt, restLength});
  if (!opening && s->state == kHostRead) {
    s->state = kHostDone;
    return kGoOn;
  }
  if (!opening && s->state == kPortDone) {
    cutKey(s, s->portMark);
    s->state = kHostDone;
    return kGoOn;
  }
  if (!opening && s->state == kAsnPort) return endHostRecord(s, line);
  return wrongState(s, kP, opening, line, QXUF_LOG_ERROR, kFailed);
}

// The "act" attribute of "<dir>" at `at` (its value start). Returns 0 and
// moves `*at` behind it, or -1 after logging.
int32_t dirAction(VKT_PtnParseState* s, Text scan, uint64_t* at, uint64_t line) {
  static const char kLetters[] = {'A', 'U', 'D'};
  const char letter = *at < scan.length ? scan.at[*at] : '\0';
  for (uint32_t i = 0; i < sizeof kLetters; ++i) {
    if (letter != kLetters[i]) continue;
    // A letter without its closing quote is a malformed act.
    if (*at + 1 >= scan.length || scan.at[*at + 1] != '"')
      return wrongState(s, kDir, true, line, QXUF_LOG_ERROR, kFailed);
    // For act="U" the index is 1 and the action 2, VKT_REC_PATH_UPDATE. The position then moves
    // over the letter and its quote.
    s->record.action = VKT_REC_PATH_ADD + i;
    *at += 2;
    return kGoOn;
  }
  QXUF_LOG(QXUF_LOG_FATAL, "Action of <dir> cannot be recognized at line %d: %c.", int(line), letter);
  return kFailed;
}

// Scans the attributes of "<dir>" in `scan` (up to its '>'). Returns 0 when
// the scan reached the '>', 1 when it stopped, -1 for a failure.
int32_t scanDir(VKT_PtnParseState* s, Text scan, uint64_t line) {
  VKT_Rating* rating = &s->record.data.rating;
  // Tries each known attribute at the current byte and steps one byte on when none starts there,
  // so unknown attributes are passed over and the order is free. What was read before a stop stays
  // in the record.
  for (uint64_t at = 0; at < scan.length;) {
    const Text here = scan.from(at);
    if (here.startsWith("act=\"")) {
      at += 5;
      if (dirAction(s, scan, &at, line) != 0) return kFailed;
      continue;
    }
    const bool cascade = here.startsWith("cas=\""), phish = here.startsWith("doPhish=\"");
    if (cascade || phish) {
      at += cascade ? 5 : 9;
      const int64_t quote = scan.find("\"", at);
      if (quote < 0) {
        QXUF_LOG(QXUF_LOG_WARN,
                 cascade ? "cascade flag of <dir> cannot be recognized at line %d: %c."
                         : "do phishing flag of <dir> cannot be recognized at line %d: %c.",
                 int(line), firstOf(scan.from(at)));
        return 1;
      }
      // The no-cascade bit is set by default and only "true" clears it; any other quoted value
      // leaves both flags as they were.
      if (Text{scan.at + at, uint64_t(quote) - at}.equals(kTrue)) {
        if (cascade) rating->categories &= ~VKT_RATING_NO_CASCADE;
        if (phish) rating->flags |= VKT_RATING_FLAG_PHISH;
      }
      at = uint64_t(quote) + 1;
      continue;
    }
    if (here.startsWith("ttl=\"")) {
      at += 5;
      uint64_t end = at;
      while (end < scan.length && scan.at[end] >= '0' && scan.at[end] <= '9') ++end;
      int64_t ttl = 0;
      // Only digits were collected, so a sign fails the quote test here; the conversion itself can
      // fail only on an empty value or an overflow.
      if (end >= scan.length || scan.at[end] != '"' || !wholeNumber(Text{scan.at + at, end - at}, &ttl)) {
        QXUF_LOG(QXUF_LOG_WARN, "TTL of <dir> cannot be recognized at line %d: %c.", int(line),
                 firstOf(scan.from(end)));
        return kFailed;
      }
      // Too long a lifetime stops the scan without failing it: `ttl` keeps its previous value and
      // the attributes behind it are not read.
      if (ttl > VKT_REC_MAX_TTL) {
        QXUF_LOG(QXUF_LOG_WARN, "TTL of <dir> is in invalid range %d: %c.", int(line), firstOf(scan.from(at)));
        return 1;
      }
      rating->ttl = uint32_t(ttl);
      at = end + 1;
      continue;
    }
    ++at;
  }
  return kGoOn;
}

// "</dir>" with its path: the path record goes to the callback unless it is
// empty or, for an add or update, has no category.
int32_t endPathRecord(VKT_PtnParseState* s, uint64_t line) {
  VKT_Rating* rating = &s->record.data.rating;
  // Set before the checks, so a skipped record leaves the block in the same state as a delivered
  // one and the following "</p>" is accepted.
  s->state = kPortDone;
  if (s->keyLength == s->pathMark) {
    QXUF_LOG(QXUF_LOG_FATAL, "Path is null string at line %d.", int(line));
    cutKey(s, s->pathMark);
    return kGoOn;
  }
  // A delete needs neither a category nor a score, so both steps are skipped for it.
  if (s->record.action != VKT_REC_PATH_DELETE) {
    if (s->record.categoryCount == 0) {
      QXUF_LOG(QXUF_LOG_WARN, "Empty rating for URL[%.*s] at line %d.", int(s->keyLength), s->key, int(line));
      cutKey(s, s->pathMark);
      return kGoOn;
    }
    // Fills in a score only where none was given: level 2 yields 51, the default level 3 yields
    // 81, and level 0 stays at 255.
    if (rating->score == VKT_RATING_NO_SCORE) rating->score = vkt_defaultScoreOfLevel(rating->credLevel);
  }
  const int32_t result = deliver(s, line, false);
  cutKey(s, s->pathMark);
  return result;
}

int32_t onDir(VKT_PtnParseState* s, uint64_t line, bool opening, const char* restAt, uint64_t restLength) {
  const Text rest{restAt, restLength};
  if (!opening && s->state == kInDir) return endPathRecord(s, line);
  if (!opening && s->state == kPathPort) {
    // Logged before the state changes, so that the message shows the state in which the tag was
    // met.
    wrongState(s, kDir, opening, line, QXUF_LOG_ERROR, kFailed);
    s->state = kPortDone;
    return kFailed;
  }
  const int64_t gt = rest.find(">");
  // The opening tag must end on its own line; without its '>' the import ends.
  if (!opening || s->state != kPathPort || gt < 0) return wrongState(s, kDir, opening, line, QXUF_LOG_ERROR, kFailed);
  const int32_t scanned = scanDir(s, rest.upTo(uint64_t(gt)), line);
  if (scanned == kFailed) return kFailed;
  // A scan that stopped early is good enough if it had already read the action. Without one the
  // tag is dropped and the state stays at kPathPort, where another "<dir>" may follow.
  if (scanned == 1 && s->record.action == 0) {
    QXUF_LOG(QXUF_LOG_ERROR, "miss action setting while processing tag %s at line %d. Previous state is %08x.",
             TagName(tagOf(kDir), opening).text, int(line), s->state);
    return kGoOn;
  }
  s->state = kDirPath;
  return kGoOn;
}

// A closing content tag on its own line: nothing in the states where the
// tag belongs.
int32_t closingContent(VKT_PtnParseState* s, uint32_t tag, uint64_t line, bool allowed) {
  return allowed ? kGoOn : wrongState(s, tag, false, line, QXUF_LOG_ERROR, kFailed);
}

int32_t onR(VKT_PtnParseState* s, uint64_t line, bool opening, const char* restAt, uint64_t restLength) {
  if (!opening) return closingContent(s, kR, line, s->state == kInDir);
  if (s->state != kInDir) return wrongState(s, kR, opening, line, QXUF_LOG_ERROR, kFailed);
  // The rating has one byte for each of four categories; a fifth would shift past bit 31, so it
  // ends the import.
  if (s->record.categoryCount >= VKT_REC_MAX_CATEGORIES) {
    QXUF_LOG(QXUF_LOG_ERROR, "The number of <r> is large than four for [%.*s] at line %d.", int(s->keyLength), s->key,
             int(line));
    return kFailed;
  }
  int64_t value = 0;
  if (!numberIn(contentOf(Text{restAt, restLength}, true), 1, kMaxCategory, &value)) {
    QXUF_LOG(QXUF_LOG_ERROR, "<r> value is invalid (%u) at line %d.", unsigned(value), int(line));
    return kFailed;
  }
  // The count picks the byte and grows only once the value is accepted. From 0xFFFFFFFF, a first
  // category 5 gives 0xFFFFFF85 and a second one 10 gives 0xFFFF8A85. The mask leaves each byte's
  // top bit alone, which keeps the cascade flag in bit 31.
  const uint32_t shift = 8u * s->record.categoryCount++;
  uint32_t& categories = s->record.data.rating.categories;
  categories = (categories & ~(0x7Fu << shift)) | (uint32_t(value) << shift);
  return kGoOn;
}

int32_t onScore(VKT_PtnParseState* s, uint64_t line, bool opening, const char* restAt, uint64_t restLength) {
  if (!opening) return closingContent(s, kScore, line, s->state == kInDir);
  if (s->state != kInDir) return wrongState(s, kScore, opening, line, QXUF_LOG_ERROR, kFailed);
  int64_t value = 0;
  if (numberIn(contentOf(Text{restAt, restLength}, true), 0, kMaxScore, &value)) {
    s->record.data.rating.score = uint8_t(value);
  } else {
    // A bad score does not end the import. The earlier value stays, and if that is still 255,
    // endPathRecord derives one from the level.
    QXUF_LOG(QXUF_LOG_WARN, "<score> value is invalid (%u) at line %d.", unsigned(value), int(line));
  }
  return kGoOn;
}

int32_t onCre(VKT_PtnParseState* s, uint64_t line, bool opening, const char* restAt, uint64_t restLength) {
  if (!opening) return closingContent(s, kCre, line, s->state == kInDir);
  if (s->state != kInDir) return wrongState(s, kCre, opening, line, QXUF_LOG_ERROR, kFailed);
  int64_t value = 0;
  if (numberIn(contentOf(Text{restAt, restLength}, true), 0, kMaxLevel, &value)) {
    s->record.data.rating.credLevel = uint8_t(value);
  } else {
    // An invalid level is only logged and the previous one, 3 by default, remains; it then also
    // decides the default score.
    QXUF_LOG(QXUF_LOG_WARN, "<cre> value is invalid (%d) at line %d.", int(value), int(line));
  }
  return kGoOn;
}

int32_t onVs(VKT_PtnParseState* s, uint64_t line, bool opening, const char* restAt, uint64_t restLength) {
  if (!opening) return closingContent(s, kVs, line, s->state == kInDir);
  if (s->state != kInDir) return wrongState(s, kVs, opening, line, QXUF_LOG_ERROR, kFailed);
  const Text content = contentOf(Text{restAt, restLength}, true);
  if (content.equals("1")) {
    s->record.data.rating.flags |= VKT_RATING_FLAG_VS;
  } else if (!content.equals("0")) {
    QXUF_LOG(QXUF_LOG_WARN, "Action of <vs> cannot be recognized at line %d: %c(%d).", int(line), firstOf(content),
             int(firstOf(content)));
  }
  return kGoOn;
}

int32_t onQre(VKT_PtnParseState* s, uint64_t line, bool opening, const char*, uint64_t) {
  // "</qre>" normally arrives here in kInDir, because onN has already left kInRegExp after reading
  // the expression.
  if (s->state == kInDir) {
    if (opening) s->state = kInRegExp;
    return kGoOn;
  }
  wrongState(s, kQre, opening, line, QXUF_LOG_WARN, kGoOn);
  // A "<qre>" whose expression never came is closed back into its "<dir>";
  // from anywhere else the record would continue without its host, port or
  // path.
  if (!opening && s->state == kInRegExp) s->state = kInDir;
  return kGoOn;
}

int32_t onL(VKT_PtnParseState* s, uint64_t line, bool opening, const char* restAt, uint64_t restLength) {
  // Unlike the other content tags of a "<dir>", this one may also come before the path.
  const bool allowed = s->state == kInDir || s->state == kDirPath;
  if (!opening) return closingContent(s, kL, line, allowed);
  if (!allowed) return wrongState(s, kL, opening, line, QXUF_LOG_ERROR, kFailed);
  int64_t value = 0;
  if (numberIn(contentOf(Text{restAt, restLength}, false), 0, kMaxDigit, &value)) {
    s->record.data.regExpDigit = uint8_t(value);
  } else {
    QXUF_LOG(QXUF_LOG_WARN, "<l> value is invalid (%d) at line %d.", int(value), int(line));
  }
  return kGoOn;
}

// Appends `asn` to the list, doubling its storage when full. Returns false
// when the storage cannot grow.
bool appendAsn(VKT_PtnParseState* s, uint16_t asn) {
  if (s->asnCount == s->asnCapacity) {
    // Grows 16, 32, 64 and so on. onAsn admits at most 65534 entries, so the capacity ends at
    // 65536 and the multiplication cannot overflow.
    const uint32_t capacity = s->asnCapacity * 2;
    // A new block and a copy instead of realloc, because the first storage lies inside the state
    // and was not allocated by itself. Until the copy is done the old list stays valid, so a
    // failed allocation loses no entry.
    auto* grown = static_cast<uint16_t*>(std::malloc(capacity * sizeof(uint16_t)));
    if (grown == nullptr) {
      QXUF_LOG(QXUF_LOG_ERROR, "failed to allocate new ASN list buffer: buffer size(%zu).",
               size_t(capacity) * sizeof(uint16_t));
      return false;
    }
    std::memcpy(grown, s->asns, s->asnCount * sizeof(uint16_t));
    if (s->asns != s->inlineAsns) std::free(s->asns);
    s->asns = grown;
    s->asnCapacity = capacity;
  }
  s->asns[s->asnCount++] = asn;
  return true;
}

int32_t onAsn(VKT_PtnParseState* s, uint64_t line, bool opening, const char* restAt, uint64_t restLength) {
  if (!opening) return closingContent(s, kAsn, line, s->state == kAsnPort);
  if (s->state != kAsnPort) return wrongState(s, kAsn, opening, line, QXUF_LOG_ERROR, kFailed);
  // Further ASNs are skipped with a warning, and the record is still delivered with those already
  // collected. The limit also keeps the count within 16 bits.
  if (s->asnCount >= VKT_REC_MAX_ASN_COUNT) {
    QXUF_LOG(QXUF_LOG_WARN, "ASN count(%hu) is out of the range for single domain at line %d.",
             static_cast<unsigned short>(s->asnCount), int(line));
    return kGoOn;
  }
  const Text content = contentOf(Text{restAt, restLength}, false);
  if (content.length == 0) return kGoOn;
  // More than five characters ends the import, leading zeros included. A short but unusable value
  // such as 0 or 65535 is only logged and skipped.
  if (content.length > kMaxAsnText) return failedTag(s, kAsn, opening, line);
  int64_t value = 0;
  if (!numberIn(content, 1, VKT_REC_MAX_ASN, &value)) {
    QXUF_LOG(QXUF_LOG_WARN, "<asn> value is invalid (%d) at line %d.", int(value), int(line));
    return kGoOn;
  }
  appendAsn(s, uint16_t(value));
  return kGoOn;
}

int32_t onFactor(VKT_PtnParseState* s, uint64_t line, bool opening, const char* restAt, uint64_t restLength) {
  if (!opening) return closingContent(s, kFactor, line, s->state == kInDir);
  if (s->state != kInDir) return wrongState(s, kFactor, opening, line, QXUF_LOG_ERROR, kFailed);
  VKT_Rating* rating = &s->record.data.rating;
  if (rating->factorCount >= VKT_RATING_MAX_FACTORS) {
    QXUF_LOG(QXUF_LOG_WARN, "Factor count(%hu) is out of the range for single record at line %d.",
             static_cast<unsigned short>(rating->factorCount), int(line));
    return kGoOn;
  }
  Text content = contentOf(Text{restAt, restLength}, false);
  // Takes one value per turn: "3:-2:10" fills three slots. In "3:99:4" the 3 is kept, 99 is out of
  // range and ends the loop, and 4 is not read. Several "<factor>" tags in one record continue the
  // same list, and values beyond the last slot are dropped.
  while (rating->factorCount < VKT_RATING_MAX_FACTORS) {
    const int64_t colon = content.find(":");
    int64_t value = 0;
    if (!numberIn(trimmed(colon < 0 ? content : content.upTo(uint64_t(colon))), VKT_RATING_FACTOR_MIN,
                  VKT_RATING_FACTOR_MAX, &value)) {
      QXUF_LOG(QXUF_LOG_WARN, "<factor> value is invalid (%d) at line %d. it's must beteen (%d) - (%d)", int(value),
               int(line), int(VKT_RATING_FACTOR_MIN), int(VKT_RATING_FACTOR_MAX));
      break;
    }
    VKT_Rating_setFactor(rating, rating->factorCount++, int32_t(value));
    if (colon < 0) break;
    content = content.from(uint64_t(colon) + 1);
  }
  return kGoOn;
}

// ---- the line loop ----

VKT_PtnParseState* newState(const VKT_PtnImportCtx* ctx) {
  // Allocated on the heap because the key buffer alone takes 8 KB. The zeroed memory also gives
  // the counters and the expression a defined start.
  auto* s = static_cast<VKT_PtnParseState*>(std::calloc(1, sizeof(VKT_PtnParseState)));
  if (s == nullptr) return nullptr;
  s->state = kStart;
  s->asns = s->inlineAsns;
  s->asnCapacity = VKT_PTN_INLINE_ASNS;
  s->callback = ctx->recordCallback;
  s->param = ctx->recordParam;
  resetRecord(s);
  return s;
}

void freeState(VKT_PtnParseState* s) {
  // The inline list is part of the state and must not be freed separately. `s` must not be null.
  if (s->asns != s->inlineAsns) std::free(s->asns);
  std::free(s);
}

// Dispatches one line. Returns 0 to go on, 2 at the end, else a failure.
int32_t processLine(VKT_PtnParseState* s, Text text, uint64_t line) {
  // Trimming both ends here is what gives the handlers a rest without trailing blanks, and lets
  // indented lines start with '<'.
  text = trimmed(text);
  if (text.length == 0) return kGoOn;
  if (text.at[0] != '<') {
    QXUF_LOG(QXUF_LOG_WARN, "Unknown tag is found at line %zu -- [%.*s]. Ignore it and continue.", size_t(line),
             text.shownLength(), text.at);
    return kGoOn;
  }
  Text tag = text.from(1);
  const bool opening = firstOf(tag) != '/';
  if (!opening) tag = tag.from(1);
  if (tag.length == 0) {
    QXUF_LOG(QXUF_LOG_WARN, "Detect malformed tag at line %zu -- [%.*s]. Ignore it and continue.", size_t(line),
             text.shownLength(), text.at);
    return kGoOn;
  }
  for (const VKT_PtnTag* entry = VKT_PtnTagTable; entry->name != nullptr; ++entry) {
    // A prefix comparison in table order. No name in the table is the beginning of another one, so
    // at most one entry can match; a new name has to keep that true or be placed with care.
    if (tag.length < entry->length || std::memcmp(tag.at, entry->name, entry->length) != 0) continue;
    // Everything behind the matched name goes to the handler, attributes, '>' and content alike,
    // and its result decides whether the loop goes on.
    const Text rest = tag.from(entry->length);
    return entry->handler(s, line, opening, rest.at, rest.length);
  }
  QXUF_LOG(QXUF_LOG_WARN, "Unknown tag is found at line %zu -- [%.*s]. Ignore it and continue.", size_t(line),
           text.shownLength(), text.at);
  return kGoOn;
}

// A path in UTF-8 for the messages, the empty text when it does not convert.
class ShownPath {
 public:
  explicit ShownPath(const QX_WCHAR* path) {
    if (path != nullptr) VKT_Path_create(nullptr, path, VKT_PATH_UTF16, &path_);
  }
  ~ShownPath() {
    if (path_ != nullptr) VKT_Path_destroy(&path_);
  }
  // Not copyable: two objects would destroy the same path. The text is valid only while its object
  // lives.
  ShownPath(const ShownPath&) = delete;
  ShownPath& operator=(const ShownPath&) = delete;
  const char* text() const { return path_ != nullptr ? path_->narrow : ""; }

 private:
  VKT_Path* path_ = nullptr;
};

}  // namespace

// Entries are found by position through TagIndex as well as by name, so both lists change
// together. Each length must equal its name's; the null name ends processLine's search.
const VKT_PtnTag VKT_PtnTagTable[VKT_PTN_TAG_COUNT + 1] = {
    {"data>", 5, onData}, {"h", 1, onH},      {"n>", 2, onN},           {"p", 1, onP},         {"dir", 3, onDir},
    {"vs", 2, onVs},      {"r", 1, onR},      {"score", 5, onScore},    {"cre", 3, onCre},     {"qre>", 4, onQre},
    {"l>", 2, onL},       {"asn>", 4, onAsn}, {"factor>", 7, onFactor}, {nullptr, 0, nullptr},
};

// Host actions are the path ones with the ASN bit added. An action that was not set, 0, gives 0
// too.
uint32_t vkt_recActionToAddAction(uint32_t action) {
  switch (action) {
    case VKT_REC_PATH_ADD:
      return VKT_RATEDB_ACT_ADD;
    case VKT_REC_PATH_UPDATE:
      return VKT_RATEDB_ACT_UPD;
    case VKT_REC_PATH_DELETE:
      return VKT_RATEDB_ACT_DEL;
    case VKT_REC_HOST_ADD:
      return VKT_RATEDB_ACT_ASN | VKT_RATEDB_ACT_ADD;
    case VKT_REC_HOST_UPDATE:
      return VKT_RATEDB_ACT_ASN | VKT_RATEDB_ACT_UPD;
    case VKT_REC_HOST_DELETE:
      return VKT_RATEDB_ACT_ASN | VKT_RATEDB_ACT_DEL;
    default:
      return 0;
  }
}

uint8_t vkt_defaultScoreOfLevel(uint8_t level) {
  switch (level) {
    case 1:
      return 49;
    case 2:
      return 51;
    case 3:
      return 81;
    default:
      return VKT_RATING_NO_SCORE;
  }
}

int32_t _processOnePattern(VKT_PtnFileReader* reader, const VKT_PtnImportCtx* ctx) {
  if (reader == nullptr || ctx == nullptr || ctx->recordCallback == nullptr) {
    QXUF_LOG(QXUF_LOG_ERROR, "invalid parameters");
    return kFailed;
  }
  VKT_PtnParseState* s = newState(ctx);
  char* line = static_cast<char*>(std::malloc(VKT_PTN_READ_LINE_SIZE));
  // If either allocation failed the loop is not entered, and the common cleanup below handles
  // whichever one succeeded.
  int32_t result = s != nullptr && line != nullptr ? kGoOn : kFailed;
  while (result == kGoOn) {
    uint64_t length = 0;
    const int32_t read =
        VKT_readlinePtnFile(line, VKT_PTN_READ_LINE_SIZE, &length, ctx->progress, ctx->progressParam, reader);
    // Running out of lines counts as success, even without a "</data>".
    if (read == VKT_PTN_LINE_END) break;
    if (read != VKT_PTN_LINE_OK) {
      QXUF_LOG(QXUF_LOG_FATAL, "Get line from file at line %zu failed! Ignore this pattern! ErrCode: %d",
               size_t(reader->lineNumber), read);
      result = read;
      break;
    }
    // The handlers see the counted length and not a C string, so a NUL inside the line does not
    // cut it short.
    result = processLine(s, Text{line, length}, reader->lineNumber);
  }
  std::free(line);
  // free accepts null, freeState does not, hence the check only here. The reader is left open for
  // the caller.
  if (s != nullptr) freeState(s);
  return result == kEnd ? kGoOn : result;
}

int32_t _processOnePatternCallback(const QX_WCHAR* path, void*, void*, VKT_PtnImportCtx* ctx) {
  if (path == nullptr || ctx == nullptr) {
    QXUF_LOG(QXUF_LOG_ERROR, "invalid parameters");
    return kFailed;
  }
  // Created before the source is opened and alive until the return, as each message below prints
  // its text.
  const ShownPath shown(path);
  QXUF_LOG(QXUF_LOG_WARN, "Start importing the pattern file - %s ...", shown.text());
  VKT_PtnFileReader* reader = nullptr;
  if (VKT_openPtnFile(path, nullptr, &reader) != 0) {
    QXUF_LOG(QXUF_LOG_FATAL, "Open the pattern file, %s, failed!", shown.text());
    return kFailed;
  }
  const int32_t result = _processOnePattern(reader, ctx);
  // Closed whatever the import returned. A failing close is logged but does not change the result.
  if (VKT_closePtnFile(&reader) != 0) QXUF_LOG(QXUF_LOG_FATAL, "Close the pattern file, %s, failed!", shown.text());
  if (result == 0) QXUF_LOG(QXUF_LOG_WARN, "Import the pattern file, %s, successfully.", shown.text());
  return result;
}

int32_t _defProcRecCallback(void* param, VKT_RecInfo* record) {
  auto* db = static_cast<VKT_RateDB*>(param);
  if (record == nullptr || db == nullptr) {
    QXUF_LOG(QXUF_LOG_ERROR, "invalid parameters");
    return kFailed;
  }
  NormalizedUrlParts parts;
  const int32_t normalized =
      record->key != nullptr ? qxuf_normalizeURL(QXUF_URL_REQUEST_RAW, record->key, record->keyLength, 0, &parts) : -1;
  // A null key takes the same way as one that fails to normalize, which is why the message guards
  // its arguments. `parts` is read only after a result of 0.
  if (normalized != 0) {
    QXUF_LOG(QXUF_LOG_WARN, "Normalized URL failed for [%.*s]. ErrCode:%d",
             record->key != nullptr ? int(record->keyLength) : 0, record->key != nullptr ? record->key : "",
             normalized);
    return kFailed;
  }
  const int32_t length = int32_t(parts.ui64NormalizedURLLen);
  // Checked on the normalized form, since that is what the database stores; a NUL, TAB, LF or CR
  // in it rejects the record.
  if (!VKT_isVaildURLForRating(parts.szNormalizedURL, length)) {
    QXUF_LOG(QXUF_LOG_WARN, "Found invalid URL: '%.*s'.", length, parts.szNormalizedURL);
    return kFailed;
  }
  QXUF_LOG(QXUF_LOG_DEBUG, "Importing %s (%.*s) ...", parts.szNormalizedURL, int(record->keyLength), record->key);
  const uint32_t action = vkt_recActionToAddAction(record->action);
  const bool remove = (action & VKT_RATEDB_ACT_DEL) != 0;
  // A delete passes no rating, only the key. The add gets the address of the local pointer, so the
  // caller's own database pointer cannot change here.
  const int32_t added = VKT_RateDB_add(&db, action, parts.szNormalizedURL, length, remove ? nullptr : &record->data,
                                       int32_t(sizeof record->data));
  if (added >= 0) return 0;
  QXUF_LOG(QXUF_LOG_WARN, "Add to rate db failed for [%.*s]. ErrCode: %d", length, parts.szNormalizedURL, added);
  // A full database fails every further record alike: the import stops.
  return added == VKT_RATEDB_INDEX_FULL || added == VKT_RATEDB_FULL ? added : kFailed;
}
