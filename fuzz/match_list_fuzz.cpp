// Fuzz harness of the match list built from an option text. Input: u8 flags
// (bit 0: the list has its own lock), u16 export capacity, then the text.
// The list must hold exactly the text's ','-separated pieces with spaces and
// dots stripped (a model kept here); each is found whatever its case, and a
// byte string equal to none is not; the export into exactly the capacity is
// refused with the size needed, or is ".a, .b, ..." of the same entries; a
// list built from its export, and a rebuild over recycled nodes, hold the
// same entries.
#include <algorithm>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "qxufutils/qxuf_match_list.h"
#include "support/fuzz_check.h"

namespace {

std::string lower(std::string s) {
  for (char& c : s) c = static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
  return s;
}

std::vector<std::string> modelOf(const std::string& text) {
  std::vector<std::string> pieces;
  size_t start = 0;
  for (size_t i = 0; i <= text.size(); ++i) {
    if (i < text.size() && text[i] != ',') continue;
    size_t a = start, b = i;
    while (a < b && (text[a] == ' ' || text[a] == '.')) ++a;
    while (b > a && (text[b - 1] == ' ' || text[b - 1] == '.')) --b;
    if (b > a) pieces.push_back(text.substr(a, b - a));
    start = i + 1;
  }
  return pieces;
}

bool found(QX_UF_MATCH_LIST* list, const std::string& entry) {
  uint8_t hit = 2;
  FUZZ_CHECK(qx_uf_inMatchList(list, reinterpret_cast<const uint8_t*>(entry.data()),
                               static_cast<uint32_t>(entry.size()), &hit) == 1 && hit <= 1,
             "lookup failed");
  return hit == 1;
}

// Returns the export's entries, sorted, after checking its form.
std::vector<std::string> exported(QX_UF_MATCH_LIST* list, uint32_t capacity, std::string* text) {
  std::unique_ptr<char[]> out = qxuf_fuzz::exactBuffer(capacity);
  uint32_t size = capacity;
  const int32_t result = qx_uf_getSimpleMatchList(list, out.get(), &size);
  if (capacity == 0) {
    FUZZ_CHECK(result == QX_UF_ERR_PARAM, "export into no room");
    return {};
  }
  if (result == QX_UF_ERR_TOO_SMALL) {
    FUZZ_CHECK(size > capacity, "refused an export that fits");
    return {};
  }
  FUZZ_CHECK(result == 1 && size >= 1 && size <= capacity && out[size - 1] == '\0', "export result or terminator");
  text->assign(out.get(), size - 1);
  std::vector<std::string> entries;
  for (size_t at = 0; at < text->size();) {
    FUZZ_CHECK((*text)[at] == '.', "export entry without '.'");
    size_t end = text->find(", ", at);
    if (end == std::string::npos) end = text->size();
    entries.push_back(text->substr(at + 1, end - at - 1));
    at = end == text->size() ? end : end + 2;
  }
  std::sort(entries.begin(), entries.end());
  return entries;
}

}  // namespace

QXUF_FUZZ_TARGET(data, size) {
  qxuf_fuzz::Input in(data, size);
  const bool withLock = (in.u8() & 1) != 0;
  const uint32_t capacity = in.u16() % 6000;
  const std::string text = in.rest();

  QX_UF_MATCH_LIST* list = nullptr;
  FUZZ_CHECK(qx_uf_initMatchList(&list, withLock) == 1, "init");
  FUZZ_CHECK(qx_uf_buildSimpleMatchList(list, text.data(), static_cast<uint32_t>(text.size()), "fuzz") == 1, "build");
  std::vector<std::string> model = modelOf(text);
  for (const std::string& entry : model) {
    FUZZ_CHECK(found(list, entry), "entry '" + qxuf_fuzz::escaped(entry.data(), entry.size()) + "' not found");
    std::string flipped = entry;
    for (char& c : flipped) c = static_cast<char>(c >= 'a' && c <= 'z' ? c - 32 : (c >= 'A' && c <= 'Z' ? c + 32 : c));
    FUZZ_CHECK(found(list, flipped), "entry not found in the other case");
  }
  // A probe equal to no entry: the text itself with a byte more.
  const std::string probe = text + "\x01";
  bool listed = false;
  for (const std::string& entry : model) listed = listed || lower(entry) == lower(probe);
  if (!listed) FUZZ_CHECK(!found(list, probe), "a byte string that is no entry was found");

  std::sort(model.begin(), model.end());
  std::string exportText;
  const std::vector<std::string> entries = exported(list, capacity, &exportText);
  if (!exportText.empty() || (capacity > 0 && model.empty())) {
    FUZZ_CHECK(entries == model, "export '" + qxuf_fuzz::escaped(exportText.data(), exportText.size()) +
                                     "' does not list the entries");
    // Built again from its own export.
    QX_UF_MATCH_LIST* again = nullptr;
    FUZZ_CHECK(qx_uf_initMatchList(&again, false) == 1, "init");
    FUZZ_CHECK(qx_uf_buildSimpleMatchList(again, exportText.data(), static_cast<uint32_t>(exportText.size()), nullptr) == 1,
               "build from the export");
    std::string secondText;
    FUZZ_CHECK(exported(again, capacity, &secondText) == model, "a list built from its export differs");
    qx_uf_uninitMatchList(&again);
  }
  // A rebuild reuses the cleaned nodes and gives the same entries.
  FUZZ_CHECK(qx_uf_buildSimpleMatchList(list, text.data(), static_cast<uint32_t>(text.size()), "fuzz") == 1, "rebuild");
  std::string rebuiltText;
  FUZZ_CHECK(exported(list, 6000 + static_cast<uint32_t>(text.size()) * 3, &rebuiltText) == model, "rebuilt list differs");
  qx_uf_uninitMatchList(&list);
  FUZZ_CHECK(list == nullptr, "uninit left the pointer");
}
