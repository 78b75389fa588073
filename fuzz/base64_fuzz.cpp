// Fuzz harness of the two Base64 codecs: the core runtime's (standard and
// URL-safe alphabets) and the file engines' variant. Input: u8 selector,
// u16 output room, then the bytes. Arbitrary text is decoded into an output
// of exactly the room; every decode stays within its room and reports no
// more bytes than it has. The bytes are encoded and decoded back to
// themselves in both codecs.
#include <cstring>
#include <memory>
#include <vector>

#include "basalt_core/runtime/vkt_base64.h"
#include "qxfdeng/base64_imp.h"
#include "support/fuzz_check.h"

namespace {

VKT_Base64* codec(bool urlSafe) {
  static VKT_Base64 standard, safe;
  static bool ready = VKT_Base64_init(&standard, nullptr) == 0 && VKT_Base64_init(&safe, "-_") == 0;
  FUZZ_CHECK(ready, "codec init");
  return urlSafe ? &safe : &standard;
}

void runtimeCodec(const std::string& bytes, uint32_t room, bool urlSafe) {
  VKT_Base64* context = codec(urlSafe);
  const auto* input = reinterpret_cast<const uint8_t*>(bytes.data());
  const uint32_t length = static_cast<uint32_t>(bytes.size());
  // Decoding outside input into exactly `room` bytes.
  std::unique_ptr<char[]> out = qxuf_fuzz::exactBuffer(room);
  uint32_t written = room;
  const int32_t decoded = VKT_Base64_codec(context, input, length, reinterpret_cast<uint8_t*>(out.get()), &written, 0);
  FUZZ_CHECK(decoded == 0 || decoded == -4 || (decoded == -1 && length == 0), "decode result " + std::to_string(decoded));
  if (decoded == 0) FUZZ_CHECK(written <= room && written <= (length + 3) / 4 * 3, "decoded " + std::to_string(written));
  // Round trip.
  if (length == 0) return;
  const uint64_t encodedLength = VKT_Base64_calcLength(length, 1);
  std::vector<uint8_t> encoded(encodedLength + 1);
  uint32_t encodedWritten = static_cast<uint32_t>(encoded.size());
  FUZZ_CHECK(VKT_Base64_codec(context, input, length, encoded.data(), &encodedWritten, 1) == 0, "encode failed");
  FUZZ_CHECK(encodedWritten == encodedLength && encoded[encodedLength] == '\0', "encoded length or terminator");
  std::vector<uint8_t> back(VKT_Base64_calcLength(encodedLength, 0));
  uint32_t backWritten = static_cast<uint32_t>(back.size());
  FUZZ_CHECK(VKT_Base64_codec(context, encoded.data(), encodedWritten, back.data(), &backWritten, 0) == 0 &&
                 backWritten == length && std::memcmp(back.data(), input, length) == 0,
             "decode of the encoding is not the input");
}

void engineCodec(const std::string& bytes, uint32_t room) {
  const auto length = static_cast<uint32_t>(bytes.size());
  // Decoding outside input into exactly `room` bytes.
  std::unique_ptr<char[]> out = qxuf_fuzz::exactBuffer(room);
  uint32_t written = room;
  const int32_t decoded = qx_uf_decodeBase64(bytes.data(), length, reinterpret_cast<uint8_t*>(out.get()), &written);
  FUZZ_CHECK(decoded == 1 || decoded == -1 || decoded == -11, "engine decode result " + std::to_string(decoded));
  if (decoded == 1) FUZZ_CHECK(written <= room, "engine decoded " + std::to_string(written));
  // The size DecodeBuffer is told to need must be enough.
  std::unique_ptr<char[]> exact = qxuf_fuzz::exactBuffer(b64_decodedSize(bytes.data(), length));
  uint32_t count = 0;
  if (DecodeBuffer(bytes.data(), length, reinterpret_cast<uint8_t*>(exact.get()), &count))
    FUZZ_CHECK(count < b64_decodedSize(bytes.data(), length), "DecodeBuffer count past its size");
  // Round trip, in the 2049-byte room of the engines' requests.
  char encoded[QXUF_BASE64_ENCODE_LIMIT];
  const int32_t result = qx_uf_encodeBase64(reinterpret_cast<const uint8_t*>(bytes.data()), length, encoded);
  FUZZ_CHECK(result == 1 || result == -11 || (result == -1 && length == 0), "engine encode result " + std::to_string(result));
  if (result != 1) {
    FUZZ_CHECK(result != -11 || b64_encodedSize(length) > QXUF_BASE64_ENCODE_LIMIT, "refused an encoding that fits");
    return;
  }
  const size_t encodedLength = strnlen(encoded, sizeof encoded);
  FUZZ_CHECK(encodedLength < sizeof encoded && encodedLength + 1 == b64_encodedSize(length), "encoded length");
  std::vector<uint8_t> back(b64_decodedSize(encoded, static_cast<uint32_t>(encodedLength)) + 1);
  uint32_t backLength = static_cast<uint32_t>(back.size());
  FUZZ_CHECK(qx_uf_decodeBase64(encoded, static_cast<uint32_t>(encodedLength), back.data(), &backLength) == 1 &&
                 backLength == length && std::memcmp(back.data(), bytes.data(), length) == 0,
             "engine decode of the encoding is not the input: '" + qxuf_fuzz::escaped(encoded, encodedLength) + "'");
}

}  // namespace

QXUF_FUZZ_TARGET(data, size) {
  qxuf_fuzz::Input in(data, size);
  const uint8_t selector = in.u8();
  const uint32_t room = in.u16() % 3000;
  const std::string bytes = in.rest();
  runtimeCodec(bytes, room, (selector & 1) != 0);
  engineCodec(bytes, room);
}
