// Base64 throughput of the core runtime's codec (VKT_Base64, standard
// alphabet) and of the file engines' variant, encoding and decoding 64 bytes,
// 1 KiB and 1 MiB per call, beside OpenSSL's EVP_EncodeBlock and
// EVP_DecodeBlock on the same bytes. Throughput counts the plain bytes.
#include <benchmark/benchmark.h>
#include <openssl/evp.h>

#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "basalt_core/runtime/vkt_base64.h"
#include "bench_bytes.h"
#include "peer_ratio.h"
#include "qxfdeng/base64_imp.h"

namespace {

// Every benchmark draws its input from one fixed seed and sizes its buffers before the timed loop,
// so the loop holds little beyond the codec call. The VKT and OpenSSL decoders read text made by
// standardText, while the engine decoder reads text from the engine's own encoder. Decoders abort
// the process on a wrong length, so a broken codec yields no speed figure. report turns iterations
// into a byte rate, which the peer lines at the end compare.
std::vector<uint8_t> makeInput(size_t size) { return qxuf_bench::pseudoRandomBytes(size, 0x9E3779B9); }

// The encoding of `data` by OpenSSL: standard alphabet, '=' pads.
std::string standardText(const std::vector<uint8_t>& data) {
  // Each started group of 3 bytes becomes 4 characters: 64 bytes make 22 groups and 88 characters.
  // The extra byte holds the NUL that EVP_EncodeBlock appends.
  std::string text(4 * ((data.size() + 2) / 3) + 1, '\0');
  const int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(text.data()), data.data(), int(data.size()));
  // The returned length leaves out the NUL, so this trims the text to whole groups of 4, as the
  // decoders need.
  text.resize(size_t(n));
  return text;
}

// Decoders are credited with the same size as encoders: 64 bytes for a text of 88 characters.
void report(benchmark::State& state) { state.SetBytesProcessed(int64_t(state.iterations()) * state.range(0)); }

void BM_Base64Encode_Vkt(benchmark::State& state) {
  const auto data = makeInput(size_t(state.range(0)));
  VKT_Base64 context;
  VKT_Base64_init(&context, nullptr);
  std::vector<uint8_t> out(4 * ((data.size() + 2) / 3) + 1);
  for (auto _ : state) {
    // The codec takes the buffer size through room and hands back the length written, so room must
    // be set again for each call.
    uint32_t room = uint32_t(out.size());
    VKT_Base64_codec(&context, data.data(), uint32_t(data.size()), out.data(), &room, 1);
    benchmark::DoNotOptimize(out.data());
  }
  report(state);
}

void BM_Base64Encode_Engine(benchmark::State& state) {
  const auto data = makeInput(size_t(state.range(0)));
  std::vector<char> out(b64_encodedSize(uint32_t(data.size())));
  for (auto _ : state) {
    b64_encodeBuffer(data.data(), uint32_t(data.size()), out.data());
    benchmark::DoNotOptimize(out.data());
  }
  report(state);
}

void BM_Base64Encode_OpenSSL(benchmark::State& state) {
  const auto data = makeInput(size_t(state.range(0)));
  std::vector<unsigned char> out(4 * ((data.size() + 2) / 3) + 1);
  for (auto _ : state) {
    EVP_EncodeBlock(out.data(), data.data(), int(data.size()));
    benchmark::DoNotOptimize(out.data());
  }
  report(state);
}

void BM_Base64Decode_Vkt(benchmark::State& state) {
  const std::string text = standardText(makeInput(size_t(state.range(0))));
  VKT_Base64 context;
  VKT_Base64_init(&context, nullptr);
  // An upper bound that ignores pads: 88 characters give 66 bytes of room for 64 bytes of data.
  std::vector<uint8_t> out(text.size() / 4 * 3);
  for (auto _ : state) {
    uint32_t room = uint32_t(out.size());
    VKT_Base64_codec(&context, reinterpret_cast<const uint8_t*>(text.data()), uint32_t(text.size()), out.data(),
                     &room, 0);
    // The length handed back must be the plain size exactly, without bytes for the pads.
    if (room != uint32_t(state.range(0))) std::abort();
    benchmark::DoNotOptimize(out.data());
  }
  report(state);
}

void BM_Base64Decode_Engine(benchmark::State& state) {
  const auto data = makeInput(size_t(state.range(0)));
  std::vector<char> text(b64_encodedSize(uint32_t(data.size())));
  b64_encodeBuffer(data.data(), uint32_t(data.size()), text.data());
  // The last byte of the encoder's buffer is not part of the text, so it is kept from the decoder.
  const uint32_t length = uint32_t(text.size() - 1);
  std::vector<uint8_t> out(b64_decodedSize(text.data(), length));
  for (auto _ : state) {
    uint32_t count = 0;
    if (!DecodeBuffer(text.data(), length, out.data(), &count) || count != data.size()) std::abort();
    benchmark::DoNotOptimize(out.data());
  }
  report(state);
}

void BM_Base64Decode_OpenSSL(benchmark::State& state) {
  const std::string text = standardText(makeInput(size_t(state.range(0))));
  std::vector<unsigned char> out(text.size() / 4 * 3);
  for (auto _ : state) {
    const int n = EVP_DecodeBlock(out.data(), reinterpret_cast<const unsigned char*>(text.data()), int(text.size()));
    // EVP_DecodeBlock counts pads as decoded zero bytes, returning 66 for a 64-byte input, so only
    // a smaller result is wrong. Its error value of -1 is caught by the same test.
    if (n < state.range(0)) std::abort();
    benchmark::DoNotOptimize(out.data());
  }
  report(state);
}

}  // namespace

// The list starts with an arrow so that it chains onto BENCHMARK(...). 63 is a multiple of 3 and
// needs no pads; 64, 1024 and 1 << 20 each leave one byte over and end in two pads in standard
// Base64.
#define QXUF_BASE64_SIZES ->ArgName("bytes")->Arg(63)->Arg(64)->Arg(1024)->Arg(1 << 20)
BENCHMARK(BM_Base64Encode_Vkt) QXUF_BASE64_SIZES;
BENCHMARK(BM_Base64Encode_Engine) QXUF_BASE64_SIZES;
BENCHMARK(BM_Base64Encode_OpenSSL) QXUF_BASE64_SIZES;
BENCHMARK(BM_Base64Decode_Vkt) QXUF_BASE64_SIZES;
BENCHMARK(BM_Base64Decode_Engine) QXUF_BASE64_SIZES;
BENCHMARK(BM_Base64Decode_OpenSSL) QXUF_BASE64_SIZES;

// Each codec is paired with OpenSSL in its own direction, so one OpenSSL result serves two ratios.
QXUF_BENCH_PEERS({"BM_Base64Encode_Vkt", "BM_Base64Encode_OpenSSL", qxuf_bench::RatioKind::kSpeed},
                 {"BM_Base64Encode_Engine", "BM_Base64Encode_OpenSSL", qxuf_bench::RatioKind::kSpeed},
                 {"BM_Base64Decode_Vkt", "BM_Base64Decode_OpenSSL", qxuf_bench::RatioKind::kSpeed},
                 {"BM_Base64Decode_Engine", "BM_Base64Decode_OpenSSL", qxuf_bench::RatioKind::kSpeed});
QXUF_BENCH_MAIN()
