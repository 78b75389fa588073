// Rule-file decode throughput in MB/s of rule text, beside a peer that does
// the same work with the established libraries in one piece: OpenSSL EVP
// deciphers the whole body, liblzma decodes it into one buffer and memchr
// counts its lines.
#include <benchmark/benchmark.h>
#include <lzma.h>
#include <openssl/evp.h>
#include <openssl/provider.h>

#include <cstring>
#include <string>
#include <vector>

#include "peer_ratio.h"
#include "qxufutils/qxuf_rule_file.h"
#include "support/rule_file_writer.h"
#include "support/temp_dir.h"

namespace {

// About 4 MiB of rule-like lines: keys, patterns and scores that repeat with
// variations, so that the text compresses as real rules do.
const std::string& ruleText() {
  // Built once, on the first call, from a fixed seed, so both benchmarks and every run work on
  // identical text. Unsigned overflow in the generator wraps, which is well defined.
  static const std::string text = [] {
    std::string out;
    uint32_t state = 12345;
    // The size is tested before a whole line is appended, so the text ends in a complete line and
    // may run slightly past 4 MiB. The first state is 3554416254, which gives rule16254, host
    // number 370, repeat count {62} and score=54.
    while (out.size() < (4u << 20)) {
      state = state * 1103515245u + 12345u;
      out += "rule" + std::to_string(state % 100000) + "\tregex:^https?://[a-z0-9.-]*" +
             std::to_string(state % 977) + "\\.example/(path|query)=[^&]{" +
             std::to_string(state % 64) + "}\tscore=" + std::to_string(state % 100) + "\r\n";
    }
    return out;
  }();
  return text;
}

// Holds one text in two forms made with the same options: a complete file for the reader under
// test and the bare body in memory for the peer.
struct Fixture {
  TempDir dir;
  std::string path;
  std::u16string widePath;
  rule_file_writer::Bytes body;  // section 1
  Fixture() {
    path = dir.pathOf("CtxBench.ptn");
    rule_file_writer::Options options;
    body = rule_file_writer::body(ruleText(), options);
    rule_file_writer::writeRuleFile(path, ruleText(), options);
    widePath = std::filesystem::path(path).u16string();
  }
};

Fixture& fixture() {
  // Both benchmarks call this before their timed loop, so building the file is not measured.
  static Fixture instance;
  return instance;
}

void BM_RuleFileReadLines(benchmark::State& state) {
  Fixture& f = fixture();
  // The read call is given no buffer size, so the buffer must have the full line capacity.
  std::vector<char> line(QXUF_PTN_LINE_CAPACITY);
  size_t lines = 0;
  for (auto _ : state) {
    QXUF_PTN_FILE* file = nullptr;
    // Opening and closing are inside the timed loop, so their cost counts towards the throughput.
    if (qxuf_openPatternFile(f.widePath.c_str(), &file) != 0) {
      state.SkipWithError("open failed");
      return;
    }
    uint64_t length = 0;
    while (qxuf_readlinePatternFile(file, line.data(), &length) == 0) ++lines;
    qxuf_closePatternFile(&file);
  }
  benchmark::DoNotOptimize(lines);
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(ruleText().size()));
}
BENCHMARK(BM_RuleFileReadLines)->Unit(benchmark::kMillisecond);

void BM_PeerDecipherThenDecode(benchmark::State& state) {
  Fixture& f = fixture();
  // Single DES lives in OpenSSL's legacy provider. Loading a provider explicitly turns off the
  // automatic loading of the default one, so that is loaded too.
  OSSL_PROVIDER_load(nullptr, "legacy");
  OSSL_PROVIDER_load(nullptr, "default");
  EVP_CIPHER* des = EVP_CIPHER_fetch(nullptr, "DES-ECB", "provider=legacy");
  rule_file_writer::Options options;
  std::vector<uint8_t> stream(f.body.size());
  std::vector<uint8_t> text(ruleText().size() + 16);
  size_t lines = 0;
  for (auto _ : state) {
    // The 13-byte LZMA header is stored in clear, so it is copied as it is and deciphering starts
    // after it.
    std::memcpy(stream.data(), f.body.data(), 13);
    EVP_CIPHER_CTX* context = EVP_CIPHER_CTX_new();
    int length = 0;
    EVP_DecryptInit_ex2(context, des, options.key.data(), nullptr, nullptr);
    // With padding on, the update call would hold back the last block for a final call, which is
    // not made here.
    EVP_CIPHER_CTX_set_padding(context, 0);
    EVP_DecryptUpdate(context, stream.data() + 13, &length, f.body.data() + 13,
                      int(f.body.size() - 13));
    EVP_CIPHER_CTX_free(context);
    lzma_stream decoder = LZMA_STREAM_INIT;
    if (lzma_alone_decoder(&decoder, QXUF_PTN_DECODER_MEMORY_LIMIT) != LZMA_OK) {
      state.SkipWithError("decoder init failed");
      return;
    }
    decoder.next_in = stream.data();
    decoder.avail_in = stream.size();
    decoder.next_out = text.data();
    decoder.avail_out = text.size();
    // All input and room for all output are supplied at once, so one call must reach the end of
    // the stream; even LZMA_OK counts as failure.
    lzma_ret ret = lzma_code(&decoder, LZMA_RUN);
    size_t produced = text.size() - decoder.avail_out;
    lzma_end(&decoder);
    if (ret != LZMA_STREAM_END) {
      state.SkipWithError("decode failed");
      return;
    }
    // Each search covers only the bytes left; after a final newline that is zero, and memchr
    // returns null.
    for (const uint8_t* at = text.data(); (at = static_cast<const uint8_t*>(std::memchr(
                                               at, '\n', text.data() + produced - at))) != nullptr;
         ++at) {
      ++lines;
    }
  }
  EVP_CIPHER_free(des);
  benchmark::DoNotOptimize(lines);
  // Counts plain text, not compressed bytes, as the other benchmark does, so the two speeds
  // compare directly.
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(ruleText().size()));
}
BENCHMARK(BM_PeerDecipherThenDecode)->Unit(benchmark::kMillisecond);

}  // namespace

QXUF_BENCH_PEERS({"BM_RuleFileReadLines", "BM_PeerDecipherThenDecode", qxuf_bench::RatioKind::kSpeed});
QXUF_BENCH_MAIN()
