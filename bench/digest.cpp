// MD5 and SHA-1 throughput of the library's own code beside OpenSSL's EVP
// digests, at 64 bytes, 1 KiB and 1 MiB per call.
#include <benchmark/benchmark.h>
#include <openssl/evp.h>

#include <cstdint>
#include <vector>

#include "crypto/md5.h"
#include "crypto/sha1.h"

namespace {

std::vector<uint8_t> makeInput(size_t size) {
  std::vector<uint8_t> data(size);
  uint32_t x = 0x12345678;
  for (auto& byte : data) {
    x = x * 1103515245u + 12345u;
    byte = uint8_t(x >> 24);
  }
  return data;
}

void runOpenSsl(benchmark::State& state, const EVP_MD* md) {
  auto data = makeInput(size_t(state.range(0)));
  unsigned char out[EVP_MAX_MD_SIZE];
  unsigned int outLength = 0;
  EVP_MD_CTX* ctx = EVP_MD_CTX_new();
  for (auto _ : state) {
    EVP_DigestInit_ex(ctx, md, nullptr);
    EVP_DigestUpdate(ctx, data.data(), data.size());
    EVP_DigestFinal_ex(ctx, out, &outLength);
    benchmark::DoNotOptimize(out);
  }
  EVP_MD_CTX_free(ctx);
  state.SetBytesProcessed(int64_t(state.iterations()) * state.range(0));
}

void BM_Md5_Qxuf(benchmark::State& state) {
  auto data = makeInput(size_t(state.range(0)));
  uint8_t out[MD5_DIGEST_SIZE];
  for (auto _ : state) {
    md5_ctx ctx;
    md5_init(&ctx);
    md5_update(&ctx, data.data(), data.size());
    md5_final(&ctx, out);
    benchmark::DoNotOptimize(out);
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * state.range(0));
}

void BM_Sha1_Qxuf(benchmark::State& state) {
  auto data = makeInput(size_t(state.range(0)));
  uint8_t out[SHA1_DIGEST_SIZE];
  for (auto _ : state) {
    sha1_ctx ctx;
    sha1_init(&ctx);
    sha1_update(&ctx, data.data(), data.size());
    sha1_final(&ctx, out);
    benchmark::DoNotOptimize(out);
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * state.range(0));
}

void BM_Md5_OpenSSL(benchmark::State& state) { runOpenSsl(state, EVP_md5()); }
void BM_Sha1_OpenSSL(benchmark::State& state) { runOpenSsl(state, EVP_sha1()); }

}  // namespace

BENCHMARK(BM_Md5_Qxuf)->Arg(64)->Arg(1024)->Arg(1 << 20);
BENCHMARK(BM_Md5_OpenSSL)->Arg(64)->Arg(1024)->Arg(1 << 20);
BENCHMARK(BM_Sha1_Qxuf)->Arg(64)->Arg(1024)->Arg(1 << 20);
BENCHMARK(BM_Sha1_OpenSSL)->Arg(64)->Arg(1024)->Arg(1 << 20);

BENCHMARK_MAIN();
