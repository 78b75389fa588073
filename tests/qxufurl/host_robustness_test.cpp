// Robustness of host normalization: random and mutated hosts under random
// options, in exact-size heap buffers so that the sanitizer build sees any
// read or write beyond them; a canary shows that nothing is written beyond
// the host a successful call reports.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <random>
#include <set>
#include <string>

#include "qxufurl/qxuf_host.h"
#include "qxufurl/qxuf_url_options.h"

namespace {

const char* const kSeeds[] = {
    "www.Example.com",
    "user:pw@www.host.example",
    "us;er@www.host.example",
    "b\303\274cher.example",
    "M\xC3\xBCnchen.de",
    "\xE4\xBE\x8B\xE3\x81\x88.\xE3\x83\x86\xE3\x82\xB9\xE3\x83\x88",
    "192.168.1.1",
    "0x7f.1",
    "010.1.1.1",
    "3232235777",
    "[2001:db8::1]",
    "[::ffff:10.0.0.1]",
    "[fe80::1%25eth0]",
    "example%E3%80%82com",
    "host%2fpath",
    "host%3a8080/x",
    "ex%2Eample.com",
    "a.b.c.d.e.f.g.h.example",
    "localhost",
    "com.",
    ".example.com",
};

const char kInteresting[] = "%@.[]:/\\?#;=&+,$-_wW0123456789abcdefxX\xC3\xBC\xE3\x80\x82\xFF\x80 ";

std::string mutate(std::mt19937& rng, std::string s) {
  int edits = 1 + static_cast<int>(rng() % 6);
  for (int e = 0; e < edits; ++e) {
    size_t pos = s.empty() ? 0 : rng() % (s.size() + 1);
    switch (rng() % 7) {
      case 0: s.insert(pos, 1, kInteresting[rng() % (sizeof kInteresting - 1)]); break;
      case 1: if (pos < s.size()) s.erase(pos, 1 + rng() % 3); break;
      case 2: if (pos < s.size()) s[pos] = static_cast<char>(rng()); break;
      case 3: s.insert(pos, s.substr(0, rng() % (s.size() + 1))); break;  // repeat a head
      case 4: s.insert(pos, std::string(1 + rng() % 80, "aw\xC3"[rng() % 3])); break;
      case 5: s.insert(pos, (rng() % 2) ? "%E3%80%82" : "%2e"); break;
      default: s.insert(pos, "www."); break;
    }
  }
  if (s.size() > 600) s.resize(600);
  return s;
}

std::string randomBytes(std::mt19937& rng) {
  std::string s(rng() % 300, '\0');
  for (char& c : s)
    c = (rng() % 3) ? kInteresting[rng() % (sizeof kInteresting - 1)] : static_cast<char>(rng());
  return s;
}

TEST(NormalizeHostRobustness, RandomAndMutatedHosts) {
  std::mt19937 rng(0x5eed7);
  const std::set<int32_t> allowed = {0, -11, -12, -1011, -1012, -1013, -1014};
  const uint64_t kSizes[] = {0, 1, 2, 5, 8, 16, 64, 200, 255, 256, 300, 2318};
  constexpr unsigned char kCanary = 0xA5;
  int succeeded = 0;
  for (int i = 0; i < 60000; ++i) {
    std::string host = (rng() % 5 == 0) ? randomBytes(rng)
                                         : mutate(rng, kSeeds[rng() % std::size(kSeeds)]);
    uint32_t options = static_cast<uint32_t>(rng()) & 0x3FFFF;
    if (rng() % 4) options &= ~QXUF_URL_OPT_USERINFO_ERROR;  // mostly no option clash
    uint32_t mask = (rng() % 2) ? qxuf_rawHostMask(options) : qxuf_kvelpHostMask(options);
    // Length 0 means NUL-terminated, so an empty host is always passed with its NUL.
    bool terminatedInput = host.empty() || rng() % 4 == 0;
    // The input lives in a block of exactly its size (plus its NUL when passed without length).
    size_t inputBytes = host.size() + (terminatedInput ? 1 : 0);
    char* input = static_cast<char*>(std::malloc(inputBytes));
    std::memcpy(input, host.data(), host.size());
    if (terminatedInput) input[host.size()] = '\0';
    uint64_t outputSize = kSizes[rng() % std::size(kSizes)];
    unsigned char* output = static_cast<unsigned char*>(std::malloc(outputSize + 1));
    std::memset(output, kCanary, outputSize);
    uint64_t consumed = 0, length = 0;
    int32_t result = normalizeHost(input, terminatedInput ? 0 : host.size(),
                                   reinterpret_cast<char*>(output), outputSize, options, mask,
                                   &consumed, &length);
    ASSERT_TRUE(allowed.count(result)) << result << " for '" << host << "'";
    if (result == 0) {
      ++succeeded;
      ASSERT_GT(length, 0u);
      ASSERT_LE(length, outputSize);
      ASSERT_LE(consumed, host.size());
      // A registered name is written within min(size, 255) bytes and is not
      // terminated (bytes behind it may be left from before a restart at '@');
      // the IPv4 and IPv6 forms are terminated.
      bool bracketed = host[0] == '[';
      uint64_t limit = outputSize < QXUF_HOST_MAX_LENGTH ? outputSize : QXUF_HOST_MAX_LENGTH;
      if (bracketed) {
        ASSERT_EQ(output[length], 0) << "IPv6 form not terminated";
        limit = length + 1;
      }
      ASSERT_LE(length, limit);
      for (uint64_t k = limit; k < outputSize; ++k) {
        ASSERT_EQ(output[k], kCanary) << "written beyond the room for '" << host << "'";
      }
    }
    std::free(output);
    std::free(input);
  }
  EXPECT_GT(succeeded, 5000);
}

}  // namespace
