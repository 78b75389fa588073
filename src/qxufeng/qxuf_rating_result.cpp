// The engine's standard verdicts on a rating record, the new-domain category,
// the record copy and the score derived from the categories.
#include "qxufeng/qxuf_rating_result.h"

#include <algorithm>
#include <cstring>

#include "qxufeng/qxuf_options.h"
#include "qxufrating/qxuf_severity.h"

namespace {

// Writes all three words at once and checks no pointer, so callers must test `words` first, and
// `options` too when they read values from it.
void setWords(QX_UF_RESULT_WORDS* words, int8_t level, uint32_t ttl, uint32_t protocol) {
  words->cascadeTtl.i8CascadeLevel = level;
  words->cascadeTtl.u32TTL = ttl;
  words->u32RatingProtocol = protocol;
}

// A reset record with `credibility` and `score`; the words of a verdict that
// does not apply below its key, with the options' default TTL and protocol.
void setVerdict(QX_UF_RATING_DATA_EX* rating, const QX_UF_CONTEXT_OPTIONS* options, QX_UF_RESULT_WORDS* words,
                uint32_t credibility, uint8_t score) {
  if (rating != nullptr) {
    // The reset must come first: it sets credibility to 0 and the score to QX_UF_SCORE_NONE, and
    // would wipe the verdict if it ran after the two assignments.
    _resetRatingData(rating);
    rating->u32CredibilityLevel = credibility;
    rating->u8Score = score;
  }
  if (words != nullptr && options != nullptr) {
    setWords(words, QX_UF_CASCADE_NONE, options->u32LocalCloudTTL, options->u32RatingProtocol);
  }
}

// The highest severity over the first `count` categories, at most the four
// the record holds.
int8_t highestSeverity(const QX_UF_RATING_DATA_EX& rating) {
  const uint32_t count = std::min(rating.u32CategoryCount, uint32_t(QX_UF_MAX_CATEGORIES));
  // Starting at 0 makes 0 the floor, so a record with no categories matches neither severity test
  // in _deriveResultCode and is scored by credibility alone.
  int8_t severity = 0;
  for (uint32_t i = 0; i < count; ++i) severity = std::max(severity, qx_uf_categorySeverity(rating.au8Category[i]));
  return severity;
}

}  // namespace

void _resetRatingData(QX_UF_RATING_DATA_EX* rating) {
  if (rating == nullptr) return;
  rating->u32ResultCode = 0;
  rating->u32CategoryCount = 0;
  std::memset(rating->au8Category, QX_UF_CATEGORY_NONE, sizeof rating->au8Category);
  rating->u32CredibilityLevel = 0;
  rating->u32RegisterTime = 0;
  rating->u32MessageID = 0;
  std::memset(rating->szRealIP, 0, sizeof rating->szRealIP);
  // The record points into itself, so a plain struct assignment would leave the copy pointing at
  // the source's text; _copyRatingData repairs this.
  rating->pszRealIP = rating->szRealIP;
  rating->u8Score = QX_UF_SCORE_NONE;
  std::memset(rating->ai8Factor, 0, sizeof rating->ai8Factor);
  // The pointer is only dropped, nothing is released through it.
  rating->pvAid = nullptr;
}

void _setSafeResult(QX_UF_RATING_DATA_EX* rating, const QX_UF_CONTEXT_OPTIONS* options, QX_UF_RESULT_WORDS* words) {
  setVerdict(rating, options, words, QX_UF_CREDIBILITY_HIGH, QX_UF_SCORE_SAFE);
}

void _setDangerousResult(QX_UF_RATING_DATA_EX* rating, const QX_UF_CONTEXT_OPTIONS* options,
                         QX_UF_RESULT_WORDS* words) {
  setVerdict(rating, options, words, QX_UF_CREDIBILITY_LOW, QX_UF_SCORE_DANGEROUS);
}

void _setUnknownResult(QX_UF_RATING_DATA_EX* rating, const QX_UF_CONTEXT_OPTIONS* options,
                       QX_UF_RESULT_WORDS* words) {
  setVerdict(rating, options, words, QX_UF_CREDIBILITY_HIGH, QX_UF_SCORE_UNKNOWN);
}

void _setNewDomainResult(QX_UF_RATING_DATA_EX* rating, const QX_UF_CONTEXT_OPTIONS* options,
                         QX_UF_RESULT_WORDS* words) {
  // Must run first, since it resets the record and writes the words with level -1 and the default
  // TTL; the code below then overrides the result code, category, level and TTL.
  _setUnknownResult(rating, options, words);
  if (rating != nullptr) {
    rating->u32ResultCode = QX_UF_RESULT_NEW_DOMAIN_ONLY;
    rating->u32CategoryCount = 1;
    rating->au8Category[0] = QX_UF_CATEGORY_NEW_DOMAIN;
  }
  if (words != nullptr && options != nullptr) {
    setWords(words, QX_UF_CASCADE_DOMAIN, QX_UF_NEW_DOMAIN_TTL, options->u32RatingProtocol);
  }
}

// Unlike the verdicts, this keeps the rest of the record: score, credibility and result code stay
// as they were, and the score is not derived again.
void _addNewDomainCategory(QX_UF_RATING_DATA_EX* rating, const QX_UF_CONTEXT_OPTIONS* options,
                           QX_UF_RESULT_WORDS* words) {
  if (rating != nullptr) {
    const bool noteworthy = options != nullptr && options->bNoteworthyCategory != 0;
    // With count 1 the category goes to slot 1 and the count becomes 2; with count 4 or 9 the slot
    // is 3, so the fourth category is replaced and the count ends at 4.
    const uint32_t slot = std::min(rating->u32CategoryCount, uint32_t(QX_UF_MAX_CATEGORIES - 1));
    rating->au8Category[slot] = noteworthy ? QX_UF_CATEGORY_NOTEWORTHY_NEW_DOMAIN : QX_UF_CATEGORY_NEW_DOMAIN;
    rating->u32CategoryCount = slot + 1;
  }
  if (words != nullptr) words->cascadeTtl.u32TTL = QX_UF_NEW_DOMAIN_TTL;
}

void _copyRatingData(QX_UF_RATING_DATA_EX* dest, const QX_UF_RATING_DATA_EX* src) {
  if (dest == nullptr || src == nullptr) return;
  std::memmove(dest, src, sizeof *dest);
  // Must follow the move, which has just brought over the source's pointer.
  dest->pszRealIP = dest->szRealIP;
  dest->szRealIP[sizeof dest->szRealIP - 1] = '\0';
}

void _deriveResultCode(QX_UF_RATING_DATA_EX* rating) {
  if (rating == nullptr) return;
  const int8_t severity = highestSeverity(*rating);
  const uint32_t credibility = rating->u32CredibilityLevel;
  uint8_t score = QX_UF_SCORE_UNKNOWN;
  // Severity 2 is tested first, so high credibility cannot raise the score. Severity 1 with
  // credibility 2 fails the second test and gets 51 from the third; with credibility 1 it keeps
  // 71. The tests are for equality, so a severity above 2 would need its own branch.
  if (severity == 2) {
    score = QX_UF_SCORE_DANGEROUS;
  } else if (severity == 1 && credibility == QX_UF_CREDIBILITY_HIGH) {
    score = QX_UF_SCORE_SAFE;
  } else if (credibility == QX_UF_CREDIBILITY_MEDIUM) {
    score = QX_UF_SCORE_LOWEST_NOT_MALICIOUS;
  }
  rating->u8Score = score;
}
