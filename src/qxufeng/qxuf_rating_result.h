// qxuf_rating_result.h - the URL engine's standard verdicts on a rating
// record (reset, default safe, dangerous, unknown, new domain), the addition
// of the new-domain category to a database's rating, the copy of a record,
// and the score derived from the categories when a source gave none.
//
// A result travels with three words that the rating context keeps beside it
// (QX_UF_RESULT_WORDS): the cascade level of the match, the TTL and the
// rating-protocol word. The verdicts set the record and the words together:
//
//   verdict      credibility  score  cascade level  TTL        protocol word
//   safe         3            81     -1             option 23  option 9
//   dangerous    1            49     -1             option 23  option 9
//   unknown      3            71     -1             option 23  option 9
//   new domain   3            71      0             3600       option 9
//
// each over a reset record; the new-domain verdict also has the result code
// QX_UF_RESULT_NEW_DOMAIN_ONLY and the one category QX_UF_CATEGORY_NEW_DOMAIN.
// A null record or null words is skipped and the other half still done; a
// null options block skips the words of a verdict too, since they need its
// values. No function here writes the record's reserved bytes (105 to 107).
//
// Thread safety: no state; the records, words and options belong to the
// caller, who keeps them from changing during a call.
#ifndef QXUF_QXUFENG_QXUF_RATING_RESULT_H
#define QXUF_QXUFENG_QXUF_RATING_RESULT_H

#include <cstddef>
#include <cstdint>

#include "qxuf.h"
#include "qxufrating/qxuf_cascade_ttl.h"

struct QX_UF_CONTEXT_OPTIONS;  // qxufeng/qxuf_options.h

// Credibility levels of a result.
constexpr uint32_t QX_UF_CREDIBILITY_LOW = 1;
constexpr uint32_t QX_UF_CREDIBILITY_MEDIUM = 2;
constexpr uint32_t QX_UF_CREDIBILITY_HIGH = 3;

// Cascade level of a match at domain level.
constexpr int8_t QX_UF_CASCADE_DOMAIN = 0;

// TTL in seconds of a result that the new-domain database decided.
constexpr uint32_t QX_UF_NEW_DOMAIN_TTL = 3600;

// The three words beside a result: the cascade level and TTL that the
// lookups fill, and the rating protocol (QX_UF_RATING_PROTOCOL_*).
QXUF_PACK_BEGIN
struct QX_UF_RESULT_WORDS {
  QX_UF_CASCADE_TTL cascadeTtl;  // 0: level at 0, TTL at 4
  uint32_t u32RatingProtocol;    // 8
};
QXUF_PACK_END

static_assert(sizeof(QX_UF_RESULT_WORDS) == 12, "level, TTL and protocol word");
static_assert(offsetof(QX_UF_RESULT_WORDS, cascadeTtl) == 0, "cascade record at offset 0");
static_assert(offsetof(QX_UF_RESULT_WORDS, u32RatingProtocol) == 8, "protocol word at offset 8");

// Empties `rating` (may be null): result code, category count, credibility,
// register time and message ID 0, the four categories 255, the real-IP text
// all zero with the pointer at it, score 255, factors 0, aid pointer null.
void _resetRatingData(QX_UF_RATING_DATA_EX* rating);

// Puts `rating` and `words` into the default-safe verdict (table above).
void _setSafeResult(QX_UF_RATING_DATA_EX* rating, const QX_UF_CONTEXT_OPTIONS* options, QX_UF_RESULT_WORDS* words);

// Puts `rating` and `words` into the dangerous verdict (table above).
void _setDangerousResult(QX_UF_RATING_DATA_EX* rating, const QX_UF_CONTEXT_OPTIONS* options,
                         QX_UF_RESULT_WORDS* words);

// Puts `rating` and `words` into the unknown verdict (table above).
void _setUnknownResult(QX_UF_RATING_DATA_EX* rating, const QX_UF_CONTEXT_OPTIONS* options,
                       QX_UF_RESULT_WORDS* words);

// Puts `rating` and `words` into the new-domain verdict (table above).
void _setNewDomainResult(QX_UF_RATING_DATA_EX* rating, const QX_UF_CONTEXT_OPTIONS* options,
                         QX_UF_RESULT_WORDS* words);

// Appends the new-domain category (QX_UF_CATEGORY_NOTEWORTHY_NEW_DOMAIN under
// option 39, else QX_UF_CATEGORY_NEW_DOMAIN; a null `options` counts as the
// option off) after the valid categories of `rating` and counts it; a record
// already holding four (or a count above four) gets it in the fourth slot and
// the count 4. Sets the TTL of `words` to QX_UF_NEW_DOMAIN_TTL and leaves its
// other words. Either of `rating` and `words` may be null.
void _addNewDomainCategory(QX_UF_RATING_DATA_EX* rating, const QX_UF_CONTEXT_OPTIONS* options,
                           QX_UF_RESULT_WORDS* words);

// Copies all of `src` into `dest` (they may be one record), then points the
// real-IP pointer of `dest` at its own text and terminates that text in its
// last byte, so that the pointer never leads into `src` nor past the record.
// Does nothing when either is null.
void _copyRatingData(QX_UF_RATING_DATA_EX* dest, const QX_UF_RATING_DATA_EX* src);

// Sets the score of `rating` (may be null) from its valid categories (the
// first category-count entries, at most four) and its credibility level: a
// severity-2 category gives 49; else a severity-1 category gives 81 under
// credibility 3 and 51 under credibility 2; else credibility 2 gives 51; every
// other case 71. No other field changes.
void _deriveResultCode(QX_UF_RATING_DATA_EX* rating);

#endif
