// Fuzz harness of the background-forwarding queue. Input: u8 soft limit,
// then a run of steps: u8 kind, and for a push a u16 record length and that
// many bytes laid over a record (its fields then hold any bytes, unterminated
// too). A model queue kept here must agree: a push is refused at the limit,
// pops come oldest first, and each popped text is the pushed field up to its
// first NUL or its field's end, cut to the field's capacity minus one and
// terminated, with port and scheme unchanged.
#include <cstring>
#include <deque>
#include <string>

#include "qxufqueue/qxuf_queue.h"
#include "support/fuzz_check.h"

namespace {

struct Field {
  size_t offset;
  size_t size;
};

const Field kFields[] = {
    {offsetof(QX_UF_QUEUE_RECORD, szJvqGuid), sizeof(QX_UF_QUEUE_RECORD::szJvqGuid)},
    {offsetof(QX_UF_QUEUE_RECORD, szJvqPGuid), sizeof(QX_UF_QUEUE_RECORD::szJvqPGuid)},
    {offsetof(QX_UF_QUEUE_RECORD, szUserAgent), sizeof(QX_UF_QUEUE_RECORD::szUserAgent)},
    {offsetof(QX_UF_QUEUE_RECORD, szReferer), sizeof(QX_UF_QUEUE_RECORD::szReferer)},
    {offsetof(QX_UF_QUEUE_RECORD, szImageSha1), sizeof(QX_UF_QUEUE_RECORD::szImageSha1)},
    {offsetof(QX_UF_QUEUE_RECORD, szPrivateIp), sizeof(QX_UF_QUEUE_RECORD::szPrivateIp)},
    {offsetof(QX_UF_QUEUE_RECORD, szExtraHeader), sizeof(QX_UF_QUEUE_RECORD::szExtraHeader)},
    {offsetof(QX_UF_QUEUE_RECORD, szHost), sizeof(QX_UF_QUEUE_RECORD::szHost)},
    {offsetof(QX_UF_QUEUE_RECORD, szIpAddress), sizeof(QX_UF_QUEUE_RECORD::szIpAddress)},
};

// What the record's field `f` reads as when it comes back.
std::string expectedText(const QX_UF_QUEUE_RECORD& record, const Field& f) {
  const char* text = reinterpret_cast<const char*>(&record) + f.offset;
  return std::string(text, strnlen(text, f.size - 1));
}

}  // namespace

QXUF_FUZZ_TARGET(data, size) {
  qxuf_fuzz::Input in(data, size);
  const int32_t limit = 1 + in.u8() % 16;
  QX_UF_QUEUE* queue = nullptr;
  FUZZ_CHECK(qx_uf_createQueue(&queue, limit) == 1, "create");
  std::deque<QX_UF_QUEUE_RECORD> model;
  for (int steps = 0; !in.empty() && steps < 64; ++steps) {
    if (in.u8() % 2 == 0) {
      QX_UF_QUEUE_RECORD record;
      std::memset(&record, 0, sizeof record);
      const std::string bytes = in.bytes(in.u16() % (sizeof record + 1));
      std::memcpy(&record, bytes.data(), bytes.size());
      const int32_t result = qx_uf_pushQueue(queue, &record);
      if (model.size() >= static_cast<size_t>(limit)) {
        FUZZ_CHECK(result == QX_UF_QUEUE_ERR_FULL, "push over the limit: " + std::to_string(result));
      } else {
        FUZZ_CHECK(result == 1, "push result " + std::to_string(result));
        model.push_back(record);
      }
    } else {
      QX_UF_QUEUE_RECORD out;
      std::memset(&out, 0x5A, sizeof out);
      uint32_t remaining = 12345;
      const int32_t result = qx_uf_popQueue(queue, &out, &remaining);
      if (model.empty()) {
        FUZZ_CHECK(result == QX_UF_QUEUE_ERR_EMPTY && remaining == 0, "pop of an empty queue");
        continue;
      }
      FUZZ_CHECK(result == 1 && remaining == model.size() - 1, "pop result or remaining count");
      const QX_UF_QUEUE_RECORD& pushed = model.front();
      for (const Field& f : kFields) {
        const char* text = reinterpret_cast<const char*>(&out) + f.offset;
        const size_t length = strnlen(text, f.size);
        FUZZ_CHECK(length < f.size, "popped field not terminated");
        FUZZ_CHECK(std::string(text, length) == expectedText(pushed, f), "popped field differs");
      }
      FUZZ_CHECK(out.u16Port == pushed.u16Port && out.u32Scheme == pushed.u32Scheme, "port or scheme differs");
      model.pop_front();
    }
  }
  FUZZ_CHECK(qx_uf_deleteQueue(&queue) == 1 && queue == nullptr, "delete");
}
