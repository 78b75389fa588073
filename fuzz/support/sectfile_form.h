// sectfile_form.h - the protected section file rebuilt from its plain form,
// for the harnesses of the section file and of the formats stored in it.
//
// The plain form is the file as it is stored, with the header and extra
// header deciphered and enciphered sections as plain bytes. Flag bits of the
// harness's input say what is restored before the file is written, so that
// the reader gets behind its checks: bit 0 the section digests and the
// header digest, bit 1 the enciphering of flagged sections (AES-128-CBC from
// the IV), bit 2 the check value; the header is always enciphered. OpenSSL
// does the digests and ciphers (fuzz_files.h), never the library.
//
// Thread safety: pure function.
#ifndef QXUF_FUZZ_SUPPORT_SECTFILE_FORM_H
#define QXUF_FUZZ_SUPPORT_SECTFILE_FORM_H

#include <cstdint>
#include <string>

namespace qxuf_fuzz {

constexpr uint8_t kSectFixDigests = 1;
constexpr uint8_t kSectFixCipher = 2;
constexpr uint8_t kSectFixCheckValue = 4;

// Returns the stored file of the plain form `plain`, repaired as `fix` says.
std::string sectfileStoredForm(std::string plain, uint8_t fix);

}  // namespace qxuf_fuzz

#endif
