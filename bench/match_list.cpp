// Match-list lookups per second, beside a lower-cased std::unordered_set as peer.
#include <benchmark/benchmark.h>

#include <string>
#include <unordered_set>
#include <vector>

#include "peer_ratio.h"
#include "qxufutils/qxuf_match_list.h"
#include "qxufutils/qxuf_string.h"

namespace {

// A file-extension list of the size the engine's options carry.
const char kExtensions[] =
    "exe,dll,sys,scr,com,bat,cmd,msi,js,vbs,ps1,jar,zip,rar,7z,gz,tar,iso,img,doc,docx,xls,"
    "xlsx,ppt,pptx,pdf,rtf,txt,csv,gif,jpg,jpeg,png,bmp,ico,svg,webp,mp3,mp4,avi,mkv,mov,wav";

// Probes: half listed (in mixed case), half not.
const std::vector<std::string>& probes() {
  static const std::vector<std::string> list = {"EXE", "Dll", "pdf", "JPEG", "webp", "Mkv",
                                                "html", "php", "aspx", "css", "json", "xml"};
  return list;
}

std::string lower(const std::string& text) {
  std::string out = text;
  for (char& c : out) c = static_cast<char>(qxuf_toLowerAscii(c));
  return out;
}

void BM_MatchListLookup(benchmark::State& state) {
  QX_UF_MATCH_LIST* list = nullptr;
  qx_uf_initMatchList(&list, state.range(0) != 0);
  qx_uf_buildSimpleMatchList(list, kExtensions, sizeof(kExtensions) - 1, "BENCH");
  const std::vector<std::string>& keys = probes();
  size_t hits = 0;
  for (auto _ : state) {
    for (const std::string& key : keys) {
      uint8_t found = 0;
      qx_uf_inMatchList(list, reinterpret_cast<const uint8_t*>(key.data()),
                        static_cast<uint32_t>(key.size()), &found);
      hits += found;
    }
  }
  benchmark::DoNotOptimize(hits);
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * keys.size()));
  qx_uf_uninitMatchList(&list);
}
BENCHMARK(BM_MatchListLookup)->Arg(0)->Arg(1)->ArgName("withLock");

// Peer: the same membership question through a hash set of lower-cased keys,
// lower-casing each probe as a case-insensitive caller must.
void BM_UnorderedSetLookup(benchmark::State& state) {
  std::unordered_set<std::string> set;
  std::string text = kExtensions;
  size_t begin = 0;
  while (begin <= text.size()) {
    size_t end = text.find(',', begin);
    if (end == std::string::npos) end = text.size();
    set.insert(lower(text.substr(begin, end - begin)));
    begin = end + 1;
  }
  const std::vector<std::string>& keys = probes();
  size_t hits = 0;
  for (auto _ : state) {
    for (const std::string& key : keys) hits += set.count(lower(key));
  }
  benchmark::DoNotOptimize(hits);
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * keys.size()));
}
BENCHMARK(BM_UnorderedSetLookup);

}  // namespace

QXUF_BENCH_PEERS({"BM_MatchListLookup", "BM_UnorderedSetLookup", qxuf_bench::RatioKind::kSpeed});
QXUF_BENCH_MAIN()
