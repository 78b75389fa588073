// The protected section file rebuilt from its plain form.
#include "support/sectfile_form.h"

#include "basalt_core/runtime/vkt_sectfile.h"
#include "qxuf_format_keys.h"
#include "support/fuzz_files.h"

namespace qxuf_fuzz {
namespace {

std::string padded16(std::string bytes) {
  // The outer modulus keeps whole blocks as they are: 20 bytes gain 12, 32 bytes gain none.
  bytes.append((16 - bytes.size() % 16) % 16, '\0');
  return bytes;
}

}  // namespace

std::string sectfileStoredForm(std::string f, uint8_t fix) {
  const uint8_t* key = QXUF_FMTKEY_SECTFILE_AES_KEY;
  const uint8_t* iv = QXUF_FMTKEY_SECTFILE_AES_IV;
  if (f.size() < VKT_SECTFILE_HEADER_SIZE) return f;
  if (fix & kSectFixCheckValue) f.replace(24, 8, reinterpret_cast<const char*>(QXUF_FMTKEY_SECTFILE_CHECK_VALUE), 8);
  const uint64_t headerLength = static_cast<uint8_t>(f[20]) | static_cast<uint8_t>(f[21]) << 8;
  const uint64_t entrySize = static_cast<uint8_t>(f[22]) | static_cast<uint8_t>(f[23]) << 8;
  const uint64_t count = getU32(f, 36);
  const uint64_t tableSize = entrySize * count;
  // The tests run in this order so that the subtraction cannot wrap. The product cannot either,
  // being a 16-bit size times a 32-bit count held in 64 bits.
  const bool laidOut = headerLength >= VKT_SECTFILE_HEADER_SIZE && headerLength <= f.size() &&
                       entrySize >= VKT_SECTFILE_ENTRY_SIZE && tableSize <= f.size() - headerLength;
  if (laidOut) {
    const uint64_t tableAt = f.size() - tableSize;
    for (uint64_t i = 0; i < count; ++i) {
      const uint64_t entry = tableAt + i * entrySize;
      const uint32_t flags = getU32(f, entry);
      const uint64_t offset = getU64(f, entry + 4);
      uint64_t size = getU64(f, entry + 12);
      // Enciphered sections take up whole blocks, so a plain size of 20 covers 32 bytes of the
      // file.
      if (flags & VKT_SECT_ENCIPHERED) size = (size + 15) & ~uint64_t{15};
      // Comparing with the room left avoids an overflowing offset + size. A section outside the
      // bytes between header and table is left as it came.
      if (offset < headerLength || offset > tableAt || size > tableAt - offset) continue;
      if ((fix & kSectFixCipher) && (flags & VKT_SECT_ENCIPHERED) && size > 0)
        f.replace(offset, size, aes128Cbc(key, iv, f.substr(offset, size), true));
      // This comes after the enciphering because the digest is taken over the bytes as stored.
      if ((fix & kSectFixDigests) && !(flags & VKT_SECT_NO_DIGEST)) f.replace(entry + 28, 20, sha1(f.substr(offset, size)));
    }
    // The header digest covers the table, so it must follow the loop that writes the entries'
    // digests, and it reads the header while that is still plain.
    if (fix & kSectFixDigests) {
      std::string dataLength(8, '\0');
      putU64(dataLength, 0, tableAt - headerLength);
      f.replace(0, 20, sha1(f.substr(20, headerLength - 20) + f.substr(tableAt) + dataLength));
    }
  }
  const uint64_t head = laidOut ? headerLength : VKT_SECTFILE_HEADER_SIZE;
  // Padding and then cutting keeps the file's length: a 70-byte header is enciphered as 80 bytes,
  // of which 70 are kept. Without a sound layout only the fixed header is enciphered.
  f.replace(0, head, aes128Cbc(key, iv, padded16(f.substr(0, head)), true).substr(0, head));
  return f;
}

}  // namespace qxuf_fuzz
