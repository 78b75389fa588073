// MD5 and SHA-1 throughput of the library's own code beside OpenSSL's EVP
// digests, at 64 bytes, 1 KiB, 16 KiB and 1 MiB per message in one update,
// and streamed: a 64 KiB message in 100-byte updates. OpenSSL is used as a
// careful user would: the algorithm fetched once (EVP_MD_fetch) and one
// context reused for every message.
#include <benchmark/benchmark.h>
#include <openssl/evp.h>

#include <cstdint>
#include <cstdlib>
#include <vector>

#include "bench_bytes.h"
#include "crypto/md5.h"
#include "crypto/sha1.h"
#include "peer_ratio.h"

namespace {

std::vector<uint8_t> makeInput(size_t size) { return qxuf_bench::pseudoRandomBytes(size, 0x12345678); }

// Feeds `data` to `update` in pieces of `piece` bytes (0: in one update).
template <typename Update>
void feed(const std::vector<uint8_t>& data, size_t piece, Update update) {
  if (piece == 0) piece = data.size();
  for (size_t at = 0; at < data.size(); at += piece) update(data.data() + at, std::min(piece, data.size() - at));
}

// range(0): message bytes; range(1): bytes per update, 0 for one update.
void runOpenSsl(benchmark::State& state, const char* name) {
  auto data = makeInput(size_t(state.range(0)));
  const size_t piece = size_t(state.range(1));
  EVP_MD* md = EVP_MD_fetch(nullptr, name, nullptr);
  EVP_MD_CTX* ctx = EVP_MD_CTX_new();
  if (md == nullptr || ctx == nullptr) std::abort();
  unsigned char out[EVP_MAX_MD_SIZE];
  unsigned int outLength = 0;
  for (auto _ : state) {
    EVP_DigestInit_ex2(ctx, md, nullptr);
    feed(data, piece, [&](const uint8_t* p, size_t n) { EVP_DigestUpdate(ctx, p, n); });
    EVP_DigestFinal_ex(ctx, out, &outLength);
    benchmark::DoNotOptimize(out);
  }
  EVP_MD_CTX_free(ctx);
  EVP_MD_free(md);
  state.SetBytesProcessed(int64_t(state.iterations()) * state.range(0));
}

template <typename Ctx, size_t DigestSize>
void runQxuf(benchmark::State& state, void (*init)(Ctx*), void (*update)(Ctx*, const void*, size_t),
             void (*final)(Ctx*, uint8_t*)) {
  auto data = makeInput(size_t(state.range(0)));
  const size_t piece = size_t(state.range(1));
  uint8_t out[DigestSize];
  for (auto _ : state) {
    Ctx ctx;
    init(&ctx);
    feed(data, piece, [&](const uint8_t* p, size_t n) { update(&ctx, p, n); });
    final(&ctx, out);
    benchmark::DoNotOptimize(out);
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * state.range(0));
}

void BM_Md5_Qxuf(benchmark::State& state) { runQxuf<md5_ctx, MD5_DIGEST_SIZE>(state, md5_init, md5_update, md5_final); }
void BM_Sha1_Qxuf(benchmark::State& state) {
  runQxuf<sha1_ctx, SHA1_DIGEST_SIZE>(state, sha1_init, sha1_update, sha1_final);
}
void BM_Md5_OpenSSL(benchmark::State& state) { runOpenSsl(state, "MD5"); }
void BM_Sha1_OpenSSL(benchmark::State& state) { runOpenSsl(state, "SHA1"); }

}  // namespace

#define QXUF_DIGEST_SIZES \
  ->ArgNames({"bytes", "update"})->Args({64, 0})->Args({1024, 0})->Args({16384, 0})->Args({1 << 20, 0})->Args({65536, 100})
BENCHMARK(BM_Md5_Qxuf) QXUF_DIGEST_SIZES;
BENCHMARK(BM_Md5_OpenSSL) QXUF_DIGEST_SIZES;
BENCHMARK(BM_Sha1_Qxuf) QXUF_DIGEST_SIZES;
BENCHMARK(BM_Sha1_OpenSSL) QXUF_DIGEST_SIZES;

QXUF_BENCH_PEERS({"BM_Md5_Qxuf", "BM_Md5_OpenSSL", qxuf_bench::RatioKind::kSpeed},
                 {"BM_Sha1_Qxuf", "BM_Sha1_OpenSSL", qxuf_bench::RatioKind::kSpeed});
QXUF_BENCH_MAIN()
