// Fuzz harness of the IP text forms. Input: u8 output size, then the text.
// IPv4 and IPv6 texts that parse must print (into an output of exactly the
// given size, or fail with an emptied output) to a canonical text that
// parses back to the same address; canonicalizing is idempotent; the
// private-range answer for a text agrees with the one for its address; the
// IP host form is "<ip>:80/" or "[<ip>]:80/" within its 256 bytes.
#include <cstring>
#include <vector>

#include "qxufurl/qxuf_ip.h"
#include "support/fuzz_check.h"
#include "support/known_faults.h"

namespace {

std::string show(const std::string& s) { return "'" + qxuf_fuzz::escaped(s.data(), s.size()) + "'"; }

// Prints with `print` into an output of `room` bytes; checks the result's
// contract and returns the text ("" when it did not fit).
template <typename Print, typename Address>
std::string printInto(Print print, const Address& address, size_t room) {
  // One guard byte lies behind the room. With a room of 0 it is output[0] itself, so the printer
  // may not write even a terminator, and the emptied-output check below has to be skipped.
  std::vector<char> output(room + 1, '\x7F');
  const uint64_t length = print(address, 0, output.data(), room);
  FUZZ_CHECK(output[room] == '\x7F', "printer wrote past its room");
  // A printed address is never empty, so a length of 0 can only mean that the text did not fit.
  if (length == 0) {
    if (room > 0) FUZZ_CHECK(output[0] == '\0', "output not emptied when the text does not fit");
    return "";
  }
  FUZZ_CHECK(length < room && output[length] == '\0', "printed text not terminated within its room");
  FUZZ_CHECK(std::strlen(output.data()) == length, "NUL inside the printed text");
  return std::string(output.data(), length);
}

void checkIPv4(const std::string& text, size_t room) {
  uint8_t address[4];
  // Parsing with and without an output must agree on refusals as well as successes, so the two
  // answers are compared before unparsed text is dropped.
  const bool parsed = _convertIPv4AddrImpl(text.data(), text.size(), address, sizeof address);
  FUZZ_CHECK(parsed == _convertIPv4AddrImpl(text.data(), text.size(), nullptr, 0),
             "test-only parse differs for " + show(text));
  if (!parsed) return;
  const std::string printed = printInto(qxuf_IPv4ToString, address, room);
  if (printed.empty()) {
    FUZZ_CHECK(room < 16, "IPv4 text did not fit " + std::to_string(room) + " bytes");
    return;
  }
  uint8_t again[4];
  // The bytes are compared only after a successful parse, as `again` is uninitialized until then.
  FUZZ_CHECK(_convertIPv4AddrImpl(printed.data(), printed.size(), again, sizeof again) &&
                 std::memcmp(again, address, 4) == 0,
             show(text) + " prints as " + show(printed) + ", which is another address");
  FUZZ_CHECK(qxuf_isPrivateIPHost(text.data(), text.size()) == _isPrivateIPv4(address),
             "private answer differs for " + show(text));
}

void checkIPv6(const std::string& text, size_t room) {
  uint8_t address[16];
  if (!qxuf_convertIPv6Addr(text.data(), text.size(), address, sizeof address)) return;
  // Reached only by text that parsed, so unlike the IPv4 check this does not compare refusals.
  FUZZ_CHECK(qxuf_convertIPv6Addr(text.data(), text.size(), nullptr, 0), "test-only parse differs for " + show(text));
  const std::string printed = printInto(qxuf_IPv6ToString, address, room);
  if (printed.empty()) {
    FUZZ_CHECK(room < QXUF_IPV6_TEXT_SIZE, "IPv6 text did not fit " + std::to_string(room) + " bytes");
    return;
  }
  FUZZ_CHECK(printed.size() < QXUF_IPV6_TEXT_SIZE, "IPv6 text " + show(printed) + " is too long");
  uint8_t again[16];
  FUZZ_CHECK(qxuf_convertIPv6Addr(printed.data(), printed.size(), again, sizeof again) &&
                 std::memcmp(again, address, 16) == 0,
             show(text) + " prints as " + show(printed) + ", which is another address");
  // Printing the reparsed address at full size must also match the text made in the fuzzed room,
  // so the room may decide whether a text fits but not how it looks.
  FUZZ_CHECK(printInto(qxuf_IPv6ToString, again, QXUF_IPV6_TEXT_SIZE) == printed, "canonical text is not stable");
  FUZZ_CHECK(qxuf_isPrivateIPHost(text.data(), text.size()) == qxuf_isPrivateIPv6(address),
             "private answer differs for " + show(text));
  // The address was parsed from the bare text, yet the host test must give the same answer when
  // the text stands in brackets.
  const std::string bracketed = "[" + text + "]";
  FUZZ_CHECK(qxuf_isPrivateIPHost(bracketed.data(), bracketed.size()) == qxuf_isPrivateIPv6(address),
             "private answer differs for the bracketed " + show(text));
}

void checkCanonical(const std::string& text, size_t room) {
  std::vector<char> output(room + 1, '\x7F');
  const uint64_t length = qxuf_canonicalizeIPAddr(text.data(), text.size(), output.data(), room);
  FUZZ_CHECK(output[room] == '\x7F', "canonicalizer wrote past its room");
  // Zero covers both text that is no address and a result that does not fit, so neither is told
  // apart here.
  if (length == 0) return;
  FUZZ_CHECK(length < room && output[length] == '\0', "canonical text not terminated within its room");
  const std::string canonical(output.data(), length);
  // The caller keeps `room` at 63 or less, so the canonical text has at most 62 characters and
  // fits here with its NUL. A refusal would return 0 and compare as an empty string, which fails
  // the check.
  std::vector<char> again(64);
  const uint64_t againLength = qxuf_canonicalizeIPAddr(canonical.data(), canonical.size(), again.data(), again.size());
  FUZZ_CHECK(std::string(again.data(), againLength) == canonical,
             "canonical " + show(canonical) + " is not canonical again");
}

void checkIPHost(const std::string& text) {
  char output[QXUF_IP_HOST_SIZE + 1];
  // Filling with 'x' ensures that a NUL found later was written by the call.
  std::memset(output, 'x', sizeof output);
  output[QXUF_IP_HOST_SIZE] = '\x7F';
  const uint64_t length = qxuf_IPtoIPHost(text.data(), text.size(), output);
  FUZZ_CHECK(output[QXUF_IP_HOST_SIZE] == '\x7F', "IP host form wrote past 256 bytes");
  if (length == 0) {
    if (!(qxuf_fuzz::kSkipIPHostEmptyText && (text.empty() || text[0] == '\0')))
      FUZZ_CHECK(output[0] == '\0', "IP host form not emptied");
    return;
  }
  FUZZ_CHECK(length < QXUF_IP_HOST_SIZE && output[length] == '\0', "IP host form not terminated");
  const std::string host(output, length);
  FUZZ_CHECK(host.size() > 4 && host.compare(host.size() - 4, 4, ":80/") == 0, "IP host form " + show(host));
}

}  // namespace

QXUF_FUZZ_TARGET(data, size) {
  qxuf_fuzz::Input in(data, size);
  // Rooms run from 0 to 63, on both sides of the 16 bytes that fit any IPv4 text.
  const size_t room = in.u8() % 64;
  const std::string text = in.rest();
  checkIPv4(text, room);
  checkIPv6(text, room);
  checkCanonical(text, room);
  checkIPHost(text);
}
