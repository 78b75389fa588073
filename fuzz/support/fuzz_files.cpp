// Scratch files and OpenSSL digests and ciphers for the fuzz harnesses.
#include "support/fuzz_files.h"

#include <openssl/evp.h>
#include <openssl/provider.h>
#include <stdlib.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "qxuf_format_keys.h"
#include "support/fuzz_check.h"

namespace qxuf_fuzz {
namespace {

// Gives harnesses a temporary folder, file helpers, and the digests and ciphers needed to build a
// section file independently of its reader. The folder is made by the first scratchPath call,
// shared by later ones through this string and removed at normal exit. Failures of OpenSSL or of
// writing end the run through FUZZ_CHECK.
std::string g_folder;

void removeFolder() {
  // The error_code overload reports failure without a filesystem_error, which would terminate the
  // process if it left an exit handler.
  std::error_code ignored;
  if (!g_folder.empty()) std::filesystem::remove_all(g_folder, ignored);
}

std::string digest(const EVP_MD* type, const std::string& data) {
  unsigned char out[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  FUZZ_CHECK(EVP_Digest(data.data(), data.size(), out, &length, type, nullptr) == 1, "EVP_Digest");
  return std::string(reinterpret_cast<char*>(out), length);
}

std::string crypt(const EVP_CIPHER* type, const uint8_t* key, const uint8_t* iv,
                  const std::string& data, bool encrypt) {
  EVP_CIPHER_CTX* context = EVP_CIPHER_CTX_new();
  FUZZ_CHECK(context != nullptr, "EVP_CIPHER_CTX_new");
  std::string out(data.size() + 32, '\0');
  int length = 0, tail = 0;
  // With padding off, output is as long as input, and a partial last block makes the final call
  // fail: 64 bytes pass, 65 do not.
  bool ok = EVP_CipherInit_ex(context, type, nullptr, key, iv, encrypt ? 1 : 0) == 1 &&
            EVP_CIPHER_CTX_set_padding(context, 0) == 1 &&
            EVP_CipherUpdate(context, reinterpret_cast<unsigned char*>(out.data()), &length,
                             reinterpret_cast<const unsigned char*>(data.data()),
                             static_cast<int>(data.size())) == 1 &&
            EVP_CipherFinal_ex(context, reinterpret_cast<unsigned char*>(out.data()) + length,
                               &tail) == 1;
  // Freed before the check, since a failed check does not return.
  EVP_CIPHER_CTX_free(context);
  FUZZ_CHECK(ok, "OpenSSL cipher of whole blocks");
  out.resize(static_cast<size_t>(length + tail));
  return out;
}

}  // namespace

std::string scratchPath(const std::string& name) {
  if (g_folder.empty()) {
    const char* base = getenv("TMPDIR");
    std::string pattern = std::string(base && *base ? base : "/tmp") + "/qxuf-fuzz-XXXXXX";
    // mkdtemp replaces the X characters inside pattern, so pattern then holds the real folder
    // name.
    FUZZ_CHECK(mkdtemp(pattern.data()) != nullptr, "cannot make the scratch folder " + pattern);
    g_folder = pattern;
    // std::abort runs no exit handlers, so a failed check leaves the scratch files on disk.
    std::atexit(removeFolder);
  }
  return g_folder + "/" + name;
}

void writeFile(const std::string& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  // Closing first flushes the buffer, so the check also sees errors from the last bytes.
  out.close();
  FUZZ_CHECK(out.good(), "cannot write the scratch file " + path);
}

std::string readFile(const std::string& path) {
  // A file that does not open gives an empty string, not a failed check.
  std::ifstream in(path, std::ios::binary);
  std::ostringstream all;
  all << in.rdbuf();
  return all.str();
}

std::u16string widePath(const std::string& path) { return std::u16string(path.begin(), path.end()); }

std::string md5(const std::string& data) { return digest(EVP_md5(), data); }

std::string sha1(const std::string& data) { return digest(EVP_sha1(), data); }

std::string aes128Cbc(const uint8_t key[16], const uint8_t iv[16], const std::string& data,
                      bool encrypt) {
  return crypt(EVP_aes_128_cbc(), key, iv, data, encrypt);
}

std::string desEcb(const uint8_t key[8], const std::string& data, bool encrypt) {
  // DES lives in OpenSSL's legacy provider; the default one stays for the rest.
  static OSSL_PROVIDER* legacy = OSSL_PROVIDER_load(nullptr, "legacy");
  // Loading a provider explicitly stops OpenSSL from loading the default one by itself, and the
  // digests and AES need it.
  static OSSL_PROVIDER* standard = OSSL_PROVIDER_load(nullptr, "default");
  FUZZ_CHECK(legacy != nullptr && standard != nullptr, "OpenSSL legacy provider");
  return crypt(EVP_des_ecb(), key, nullptr, data, encrypt);
}

// The layout is a 64-byte header, the section data, then one 48-byte table entry per section.
// Sections of 10 and 5 bytes start at 64 and 74, and the table at 79. Bit 0 of breakMask spoils
// the last section's digest, bit 1 the header's.
std::string sectionFile(const std::vector<std::string>& sections, uint8_t breakMask) {
  constexpr size_t kHeader = 64;
  std::string data, table;
  for (size_t i = 0; i < sections.size(); ++i) {
    std::string entry(48, '\0');
    const bool last = i + 1 == sections.size();
    putU64(entry, 4, kHeader + data.size());
    putU64(entry, 12, sections[i].size());
    data += sections[i];
    // data already includes this section here, so the sum is the next section's start; 0 marks the
    // last.
    putU64(entry, 20, last ? 0 : kHeader + data.size());
    std::string digest = sha1(sections[i]);
    // Changed before the header digest is taken, so that digest still matches the table and only
    // the section check can fail.
    if (last && (breakMask & 1)) digest[0] = static_cast<char>(digest[0] ^ 1);
    entry.replace(28, 20, digest);
    table += entry;
  }
  std::string header(kHeader, '\0');
  header[20] = static_cast<char>(kHeader);
  header[22] = 48;
  header.replace(24, 8, reinterpret_cast<const char*>(QXUF_FMTKEY_SECTFILE_CHECK_VALUE), 8);
  putU32(header, 36, static_cast<uint32_t>(sections.size()));
  std::string length(8, '\0');
  putU64(length, 0, data.size());
  // Starts at byte 20 because the first 20 bytes receive this digest.
  std::string digest = sha1(header.substr(20) + table + length);
  if (breakMask & 2) digest[0] = static_cast<char>(digest[0] ^ 1);
  header.replace(0, 20, digest);
  // The 64 header bytes are four whole AES blocks, so enciphering keeps their length and the
  // table's offsets stay right.
  return aes128Cbc(QXUF_FMTKEY_SECTFILE_AES_KEY, QXUF_FMTKEY_SECTFILE_AES_IV, header, true) + data + table;
}

}  // namespace qxuf_fuzz
