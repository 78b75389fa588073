// Fuzz harness of the ordered list. Input: a run of steps, each a u8 kind
// then its fields: append (u8 size, record bytes), pop (u8 size asked), drop
// (pop without output), walk (u8 count of flag bytes, the flags each record
// of the walk answers with). A model stack kept here must agree with every
// result: records come back newest first, whole and unchanged; a pop of
// another size leaves the record in place; a walk sees the records newest
// first and removes exactly those it flags.
#include <cstring>
#include <string>
#include <vector>

#include "qxufutils/qxuf_ordered_list.h"
#include "support/fuzz_check.h"

namespace {

struct Walk {
  const std::vector<std::string>* model;  // newest first
  std::string flags;
  size_t seen = 0;
};

uint32_t visit(void* context, const void* record, uint32_t size) {
  Walk* walk = static_cast<Walk*>(context);
  FUZZ_CHECK(walk->seen < walk->model->size(), "walk sees more records than the list holds");
  const std::string& expected = (*walk->model)[walk->seen];
  FUZZ_CHECK(size == expected.size() && std::memcmp(record, expected.data(), size) == 0,
             "walk record " + std::to_string(walk->seen) + " differs");
  const uint8_t flags = walk->seen < walk->flags.size() ? static_cast<uint8_t>(walk->flags[walk->seen]) : 0;
  ++walk->seen;
  return flags & (QX_UF_ORDERED_LIST_STOP | QX_UF_ORDERED_LIST_REMOVE);
}

}  // namespace

QXUF_FUZZ_TARGET(data, size) {
  QX_UF_ORDERED_LIST* list = nullptr;
  FUZZ_CHECK(qx_uf_initOrderedList(&list) == 1, "init");
  std::vector<std::string> model;  // newest first
  qxuf_fuzz::Input in(data, size);
  for (int steps = 0; !in.empty() && steps < 256; ++steps) {
    switch (in.u8() % 4) {
      case 0: {
        const std::string record = in.bytes(in.u8());
        const int32_t result = qx_uf_appendOrderedList(list, record.data(), static_cast<uint32_t>(record.size()));
        if (record.empty()) {
          FUZZ_CHECK(result == QX_UF_ERR_PARAM, "empty record accepted");
        } else {
          FUZZ_CHECK(result == 1, "append result " + std::to_string(result));
          model.insert(model.begin(), record);
        }
        break;
      }
      case 1: {
        const uint32_t asked = in.u8();
        std::string out(asked + 1, '\x5A');
        const int32_t result = qx_uf_popOrderedList(list, out.data(), asked);
        if (model.empty()) {
          FUZZ_CHECK(result == QX_UF_ERR_EMPTY, "pop of an empty list: " + std::to_string(result));
        } else if (model.front().size() != asked) {
          FUZZ_CHECK(result == QX_UF_ERR_RECORD, "pop of another size: " + std::to_string(result));
        } else {
          FUZZ_CHECK(result == 1 && std::memcmp(out.data(), model.front().data(), asked) == 0 && out[asked] == '\x5A',
                     "popped record differs");
          model.erase(model.begin());
        }
        break;
      }
      case 2: {
        const int32_t result = qx_uf_popOrderedList(list, nullptr, 0);
        FUZZ_CHECK(result == (model.empty() ? QX_UF_ERR_EMPTY : 1), "drop result " + std::to_string(result));
        if (!model.empty()) model.erase(model.begin());
        break;
      }
      default: {
        Walk walk{&model, in.bytes(in.u8())};
        FUZZ_CHECK(qx_uf_lookupOrderedList(list, visit, &walk) == 1, "walk result");
        std::vector<std::string> kept;
        bool stopped = false;
        for (size_t i = 0; i < model.size(); ++i) {
          const uint8_t flags = i < walk.flags.size() ? static_cast<uint8_t>(walk.flags[i]) : 0;
          const bool remove = !stopped && (flags & QX_UF_ORDERED_LIST_REMOVE);
          if (!stopped && (flags & QX_UF_ORDERED_LIST_STOP)) stopped = true;
          if (!remove) kept.push_back(model[i]);
        }
        size_t expectedSeen = 0;
        for (size_t i = 0; i < model.size(); ++i) {
          ++expectedSeen;
          if (i < walk.flags.size() && (static_cast<uint8_t>(walk.flags[i]) & QX_UF_ORDERED_LIST_STOP)) break;
        }
        FUZZ_CHECK(walk.seen == expectedSeen, "walk saw " + std::to_string(walk.seen) + " records");
        model = kept;
        break;
      }
    }
  }
  // What is left comes back newest first.
  for (const std::string& record : model) {
    std::string out(record.size(), '\0');
    FUZZ_CHECK(qx_uf_popOrderedList(list, out.data(), static_cast<uint32_t>(out.size())) == 1 && out == record,
               "remaining record differs");
  }
  FUZZ_CHECK(qx_uf_popOrderedList(list, nullptr, 0) == QX_UF_ERR_EMPTY, "list not empty at the end");
  qx_uf_uninitOrderedList(&list);
}
