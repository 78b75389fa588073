// qxuf_rs_result.h - the rating service's deciphered answer: a text of tags
// in angle brackets, read into a rating record and the commands the service
// gives the engine.
//
//   <Result><Code>hex</Code><DomC>pairs</DomC><DirC>pairs</DirC><CL>n</CL>
//     <MID>n</MID><RegTime>n</RegTime><PCode>n</PCode><RIP>text</RIP>
//     <DirL>n</DirL><TTL>n</TTL><Score>n</Score><Factor>n:n:...</Factor>
//   </Result>
//   <S>listVersion,purgeVersion</S> <T>heart-beat seconds</T>
//   <U>purge message</U>... <E>file extensions</E>
//
// Lexical rules: a '<' begins a tag, "</" an end tag; names are compared
// without ASCII case together with their '>'. A name whose first byte is
// below 'C' (0x43) or above 't' (0x74) is skipped at once (so "<u>" is text
// and "<U>" a tag); unknown tags and text outside tags are skipped. A value
// runs from its start tag to the '<' of its end tag and is handled there.
// Errors that end the read: a start tag while a tag other than Result is
// open, a second <Result> inside one, a tag of the Result block met outside
// it, and an S value that is not "digits,digits".
//
// Values: Code is hexadecimal, each byte a digit (a byte that is no digit
// counts as 0), 32 bits kept. Decimal values are read as the runtime's atoi
// reads them (white space, a sign, leading digits; anything else 0), held to
// the 32-bit range. DomC and DirC pairs are hexadecimal categories, 1 to 98
// appended while fewer than 4 are held. CL of 4 or more becomes 0, a Score
// above 100 becomes 255, DirL is held to -1..127 (the cascade level is a
// signed byte), a negative TTL becomes 0 (the cache's default), Factor takes
// up to 32 signed bytes, a non-zero PCode sets 0x10000, RIP keeps 39
// characters.
//
// The read keeps every field it set before a failure. The rating record is
// not reset first: categories are appended to those it holds and result-code
// bits OR-ed in. The text itself is only read: values go to the handlers
// with their lengths, so the second read sees the text as the first did.
//
// Commands: with a command table the T period (1 to 31536000 seconds, others
// logged and ignored) is handed over as it is met. After a whole first read,
// and only when an S tag gave both versions, the text is read again for the
// U and E commands: each non-empty U is a purge message, an empty U asks for
// a whole purge (done only when the purge version is 0), an E list comes
// with list versions of 1 and above. Last comes the list version.
//
// Thread safety: no state of its own; the command table's functions are
// called on the caller's thread.
#ifndef QXUF_QXUFENG_SERVICE_QXUF_RS_RESULT_H
#define QXUF_QXUFENG_SERVICE_QXUF_RS_RESULT_H

#include <cstdint>

#include "qxuf.h"
#include "qxufrating/qxuf_cascade_ttl.h"

// The accepted heart-beat periods, seconds.
constexpr int64_t QX_UF_RS_HEART_BEAT_MIN = 1;
constexpr int64_t QX_UF_RS_HEART_BEAT_MAX = 31536000;
// The longest answer text read (the answer buffer's size).
constexpr uint32_t QX_UF_RS_RESULT_MAX = 2573;
// Characters of the real-IP text kept.
constexpr uint32_t QX_UF_RS_REAL_IP_MAX = 39;

// The engine's side of the service's commands. Each function gets `opaque`.
struct QX_UF_RS_COMMANDS {
  void* opaque;
  // A heart-beat period in range. Returns false when it could not be
  // applied for a lock failure, which ends the read.
  bool (*heartBeat)(void* opaque, int64_t period);
  // One non-empty U value: a purge message of `length` bytes (the message
  // carries its own purge version).
  void (*purgeUrl)(void* opaque, const char* message, uint32_t length);
  // An E value for list version `listVersion` (1 or above).
  void (*exclusionList)(void* opaque, uint32_t listVersion, const char* list, uint32_t length);
  // An empty U with purge version 0: purge the whole cache.
  void (*purgeAll)(void* opaque);
  // The S tag's list version, after the commands.
  void (*listVersion)(void* opaque, uint32_t listVersion);
};

// Reads `length` bytes of `text` into `rating` and `cascade` and, when
// `commands` is not null, hands the commands to it. Returns true when the
// text was read to its end; false for a malformed text, a heart-beat period
// not applied, a text over QX_UF_RS_RESULT_MAX bytes or a null argument.
bool qx_uf_readRatingAnswer(const char* text, uint32_t length, QX_UF_RATING_DATA_EX* rating,
                            QX_UF_CASCADE_TTL* cascade, const QX_UF_RS_COMMANDS* commands);

// Returns the decimal value of `length` bytes of `text`, read as the header says.
int32_t qx_uf_rsDecimal(const char* text, uint32_t length);

#endif
