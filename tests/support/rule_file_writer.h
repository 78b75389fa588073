// rule_file_writer.h - writes content-scanning rule files for tests and
// benchmarks, independently of the library: the rule text is compressed by
// liblzma's LZMA-alone encoder (which always writes the end mark), padded with
// zero bytes to whole DES blocks and enciphered by OpenSSL's DES-ECB (EVP,
// legacy provider), and the sectioned bin file around it (count, then per
// section its length, MD5 and data) is laid out here byte by byte.
//
// The options make the damaged files the reader must refuse.
#ifndef QXUF_TESTS_SUPPORT_RULE_FILE_WRITER_H
#define QXUF_TESTS_SUPPORT_RULE_FILE_WRITER_H

#include <lzma.h>
#include <openssl/evp.h>
#include <openssl/provider.h>

#include <cstdint>
#include <cstring>
#include <fstream>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "qxuf_format_keys.h"

namespace rule_file_writer {

using Bytes = std::vector<uint8_t>;

struct Options {
  uint32_t engine = 3;
  uint32_t minor = 1;
  uint32_t patch = 1;
  Bytes headerTail = Bytes(20, 0xA5);  // section-0 bytes after the version
  Bytes key = Bytes(QXUF_FMTKEY_RULE_FILE_DES_KEY,
                    QXUF_FMTKEY_RULE_FILE_DES_KEY + QXUF_FMTKEY_RULE_FILE_DES_KEY_LEN);
  std::optional<uint8_t> properties;    // replaces the LZMA properties byte
  std::optional<uint32_t> dictionary;   // replaces the LZMA dictionary size
  uint32_t lzmaPreset = 6;
  size_t cutEnciphered = 0;             // bytes cut off the enciphered part's end
  size_t cutCompressed = 0;             // bytes cut off the LZMA stream before padding
  bool emptyBody = false;               // section 1 without any byte
  bool noBody = false;                  // only section 0
  bool damageBody = false;              // one byte changed after the MD5 was taken
};

inline Bytes lzmaAlone(const std::string& text, uint32_t preset) {
  lzma_options_lzma options;
  if (lzma_lzma_preset(&options, preset)) throw std::runtime_error("lzma preset");
  lzma_stream stream = LZMA_STREAM_INIT;
  if (lzma_alone_encoder(&stream, &options) != LZMA_OK) throw std::runtime_error("lzma init");
  Bytes out(text.size() + text.size() / 2 + 1024);
  stream.next_in = reinterpret_cast<const uint8_t*>(text.data());
  stream.avail_in = text.size();
  stream.next_out = out.data();
  stream.avail_out = out.size();
  lzma_ret ret = lzma_code(&stream, LZMA_FINISH);
  size_t written = out.size() - stream.avail_out;
  lzma_end(&stream);
  if (ret != LZMA_STREAM_END) throw std::runtime_error("lzma encode");
  out.resize(written);
  return out;
}

inline Bytes desEcbEncrypt(Bytes data, const Bytes& key) {
  static OSSL_PROVIDER* legacy = OSSL_PROVIDER_load(nullptr, "legacy");
  static OSSL_PROVIDER* standard = OSSL_PROVIDER_load(nullptr, "default");
  if (legacy == nullptr || standard == nullptr) throw std::runtime_error("legacy provider");
  EVP_CIPHER* des = EVP_CIPHER_fetch(nullptr, "DES-ECB", "provider=legacy");
  EVP_CIPHER_CTX* context = EVP_CIPHER_CTX_new();
  Bytes out(data.size() + 8);
  int length = 0, tail = 0;
  bool ok = des != nullptr && context != nullptr &&
            EVP_EncryptInit_ex2(context, des, key.data(), nullptr, nullptr) == 1 &&
            EVP_CIPHER_CTX_set_padding(context, 0) == 1 &&
            EVP_EncryptUpdate(context, out.data(), &length, data.data(), int(data.size())) == 1 &&
            EVP_EncryptFinal_ex(context, out.data() + length, &tail) == 1;
  EVP_CIPHER_CTX_free(context);
  EVP_CIPHER_free(des);
  if (!ok) throw std::runtime_error("DES-ECB");
  out.resize(size_t(length + tail));
  return out;
}

inline Bytes md5(const Bytes& data) {
  Bytes digest(16);
  unsigned int length = 0;
  if (EVP_Digest(data.data(), data.size(), digest.data(), &length, EVP_md5(), nullptr) != 1) {
    throw std::runtime_error("MD5");
  }
  return digest;
}

inline void putLE(Bytes& out, uint64_t value, int bytes) {
  for (int i = 0; i < bytes; ++i) out.push_back(uint8_t(value >> (8 * i)));
}

// The sectioned bin file of `sections`, each with its MD5.
inline Bytes sectioned(const std::vector<Bytes>& sections) {
  Bytes out;
  putLE(out, sections.size(), 4);
  for (const Bytes& section : sections) {
    putLE(out, section.size(), 8);
    Bytes digest = md5(section);
    out.insert(out.end(), digest.begin(), digest.end());
    out.insert(out.end(), section.begin(), section.end());
  }
  return out;
}

// Section 1 of a rule file: the plain LZMA-alone header, then the enciphered stream.
inline Bytes body(const std::string& text, const Options& options) {
  Bytes stream = lzmaAlone(text, options.lzmaPreset);
  if (options.properties) stream[0] = *options.properties;
  if (options.dictionary) {
    for (int i = 0; i < 4; ++i) stream[1 + i] = uint8_t(*options.dictionary >> (8 * i));
  }
  Bytes header(stream.begin(), stream.begin() + 13);
  Bytes compressed(stream.begin() + 13, stream.end() - long(options.cutCompressed));
  compressed.resize((compressed.size() + 7) / 8 * 8, 0);
  Bytes enciphered = desEcbEncrypt(compressed, options.key);
  enciphered.resize(enciphered.size() - options.cutEnciphered);
  header.insert(header.end(), enciphered.begin(), enciphered.end());
  return header;
}

inline Bytes ruleFile(const std::string& text, const Options& options = Options()) {
  Bytes version;
  putLE(version, options.engine, 4);
  putLE(version, options.minor, 4);
  putLE(version, options.patch, 4);
  version.insert(version.end(), options.headerTail.begin(), options.headerTail.end());
  std::vector<Bytes> sections = {version};
  if (!options.noBody) sections.push_back(options.emptyBody ? Bytes() : body(text, options));
  Bytes file = sectioned(sections);
  if (options.damageBody && !options.noBody) file[file.size() - 1] ^= 0x01;
  return file;
}

inline void writeRuleFile(const std::string& path, const std::string& text,
                          const Options& options = Options()) {
  Bytes file = ruleFile(text, options);
  std::ofstream stream(path, std::ios::binary | std::ios::trunc);
  stream.write(reinterpret_cast<const char*>(file.data()), std::streamsize(file.size()));
  if (!stream) throw std::runtime_error("cannot write " + path);
}

}  // namespace rule_file_writer

#endif
