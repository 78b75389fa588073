// Fuzz harness of what a Marzel work or pattern folder hands the import:
// pattern file names, the one-byte meta files, and the settings a store
// keeps under its special keys, read back into the handle. Input: u8
// operation (operation % 3), then:
//   0 names: u8 prefix (its family and kind, % 6), u32 version, then the
//     name as UTF-16 units (pairs of bytes, low byte first);
//   1 meta file: u8 form (% 4: no file, a file, a folder, a link to a
//     file), u8 index to write, then the file's bytes;
//   2 settings: for each of the four special keys (version, type, known,
//     unknown) u8 presence (bit 0) and u8 length and its bytes, then u32
//     version, u8 type and u8 settings to write.
//
// Checks, against models kept here:
//   names: the format test is true exactly for the prefix's length of
//     lower-case letters, eight digits, any unit and three lower-case
//     letters, nothing more; the version test exactly when the eight units
//     after the prefix are "%08u" of the version;
//   meta: a missing or empty file or one whose first byte is 2 or more reads
//     as index 0 and is rewritten holding the one byte 0; a file of a first
//     byte 0 or 1 reads as it and stays; a folder or a link is refused with
//     -6 and left as it was; writing an index of 0 or 1 gives a file of that
//     one byte that reads back as it, a larger index is refused (-1) and
//     changes nothing; a committed "meta_t" becomes "meta";
//   settings: each value read as its text up to its first zero byte (at most
//     31 bytes): white space, an optional sign and decimal digits whose
//     magnitude stops at 0xFFFFFFFF, 0 without digits; the version its low
//     32 bits, 0 when absent or empty; the type -1 for version 0, else the
//     number, 0 when absent or empty; a lookup setting 1 exactly when its
//     number is 1, its default (0 known, 1 unknown) when absent or empty.
//     What the writers write reads back as the same values.
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <string>

#include "marzeldb/qxuf_marzel_handle.h"
#include "marzelutils/qxuf_marzel_ptn.h"
#include "marzelutils/qxuf_marzel_ptn_import.h"
#include "support/fuzz_check.h"
#include "support/fuzz_files.h"
#include "support/marzel_store.h"

namespace {

// ---- names ----

std::u16string units(const std::string& bytes) {
  std::u16string out;
  for (size_t i = 0; i + 1 < bytes.size(); i += 2) {
    out += char16_t(uint8_t(bytes[i]) | uint8_t(bytes[i + 1]) << 8);
  }
  return out;
}

bool lowerLetter(char16_t c) { return c >= u'a' && c <= u'z'; }
bool digit(char16_t c) { return c >= u'0' && c <= u'9'; }

// The name up to its first zero unit, as the functions see it.
bool formatModel(const std::u16string& name, size_t prefix) {
  if (name.size() != prefix + 12) return false;
  for (size_t i = 0; i < prefix; ++i) {
    if (!lowerLetter(name[i])) return false;
  }
  for (size_t i = 0; i < 8; ++i) {
    if (!digit(name[prefix + i])) return false;
  }
  for (size_t i = prefix + 9; i < prefix + 12; ++i) {
    if (!lowerLetter(name[i])) return false;
  }
  return true;
}

bool versionModel(const std::u16string& name, size_t prefix, uint32_t version) {
  if (version > 99999999 || name.size() < prefix + 8) return false;
  for (int i = 7; i >= 0; --i, version /= 10) {
    if (name[prefix + size_t(i)] != char16_t(u'0' + version % 10)) return false;
  }
  return true;
}

void fuzzName(qxuf_fuzz::Input& in) {
  const uint8_t choice = in.u8() % (QX_UF_MARZEL_PTN_TYPES * 2);
  const uint32_t version = in.u32();
  const MarzelPtnPrefix& family = MarzelPtnPrefixTable[choice / 2];
  const std::u16string prefixText = choice % 2 == 0 ? family.full : family.delta;
  std::u16string name = units(in.rest());
  // Half the names get the prefix in front, so that the tests reach the tail.
  if ((version & 1) != 0) name = prefixText + name;
  const std::u16string seen = name.substr(0, name.find(u'\0'));
  const auto prefix = static_cast<uint32_t>(prefixText.size());
  FUZZ_CHECK(_isValidPtnNameFormat(name.c_str(), prefix) == formatModel(seen, prefix), "the format test");
  FUZZ_CHECK(_isPtnNameVerMatched(name.c_str(), version, prefix) == versionModel(seen, prefix, version),
             "the version test of " + std::to_string(version));
}

// ---- meta files ----

enum MetaForm { kMissing = 0, kFile = 1, kFolder = 2, kLink = 3 };

// Removes whatever stands at `path` (file, link or empty folder).
void clearPath(const std::string& path) {
  if (unlink(path.c_str()) != 0) rmdir(path.c_str());
}

bool isLink(const std::string& path) {
  struct stat status;
  return lstat(path.c_str(), &status) == 0 && S_ISLNK(status.st_mode);
}

bool isFolder(const std::string& path) {
  struct stat status;
  return lstat(path.c_str(), &status) == 0 && S_ISDIR(status.st_mode);
}

void fuzzMeta(qxuf_fuzz::Input& in) {
  const auto form = MetaForm(in.u8() % 4);
  const uint8_t written = in.u8() % 4;
  const std::string bytes = in.rest();
  static const std::string meta = qxuf_fuzz::scratchPath("meta");
  static const std::string target = qxuf_fuzz::scratchPath("meta_target");
  static const std::string temp = qxuf_fuzz::scratchPath("meta_t");
  static const std::u16string wideMeta = qxuf_fuzz::widePath(meta);
  static const std::u16string wideTemp = qxuf_fuzz::widePath(temp);
  clearPath(meta);
  if (form == kFile) qxuf_fuzz::writeFile(meta, bytes);
  if (form == kFolder) FUZZ_CHECK(mkdir(meta.c_str(), 0700) == 0, "make the folder");
  if (form == kLink) {
    qxuf_fuzz::writeFile(target, bytes);
    FUZZ_CHECK(symlink(target.c_str(), meta.c_str()) == 0, "make the link");
  }

  uint64_t index = 77;
  const int32_t read = _getCurrDBIndex(wideMeta.c_str(), &index);
  if (form == kFolder || form == kLink) {
    FUZZ_CHECK(read == -6, "a meta file that is no regular file read: " + std::to_string(read));
    FUZZ_CHECK(form == kFolder ? isFolder(meta) : isLink(meta) && qxuf_fuzz::readFile(target) == bytes,
               "a refused meta file changed");
    return;
  }
  FUZZ_CHECK(read == 1, "meta read " + std::to_string(read));
  const bool holdsIndex = form == kFile && !bytes.empty() && uint8_t(bytes[0]) < 2;
  FUZZ_CHECK(index == (holdsIndex ? uint8_t(bytes[0]) : 0u), "index " + std::to_string(index));
  FUZZ_CHECK(qxuf_fuzz::readFile(meta) == (holdsIndex ? bytes : std::string(1, '\0')), "the meta file afterwards");

  const std::string before = qxuf_fuzz::readFile(meta);
  const int32_t set = _setCurrDBIndex(wideMeta.c_str(), written);
  FUZZ_CHECK(set == (written < 2 ? 1 : -1), "write index " + std::to_string(written) + ": " + std::to_string(set));
  FUZZ_CHECK(qxuf_fuzz::readFile(meta) == (written < 2 ? std::string(1, char(written)) : before),
             "the written meta file");
  FUZZ_CHECK(_getCurrDBIndex(wideMeta.c_str(), &index) == 1 && index == (written < 2 ? written : uint8_t(before[0])),
             "the written index reads back");

  qxuf_fuzz::writeFile(temp, bytes);
  FUZZ_CHECK(qx_uf_commitMarzelMeta(wideTemp.c_str(), wideMeta.c_str()) == 1, "commit");
  FUZZ_CHECK(qxuf_fuzz::readFile(meta) == bytes && access(temp.c_str(), F_OK) != 0, "the committed meta file");
}

// ---- settings ----

// The number a value's text gives, as the format reads it.
int64_t numberOf(const std::string& value) {
  const std::string text = value.substr(0, value.find('\0')).substr(0, 31);
  size_t at = 0;
  while (at < text.size() && (text[at] == ' ' || (text[at] >= '\t' && text[at] <= '\r'))) ++at;
  const bool negative = at < text.size() && text[at] == '-';
  if (at < text.size() && (text[at] == '-' || text[at] == '+')) ++at;
  int64_t magnitude = 0;
  for (; at < text.size() && digit(char16_t(uint8_t(text[at]))); ++at) {
    magnitude = magnitude * 10 + (text[at] - '0');
    if (magnitude > 0xFFFFFFFFll) magnitude = 0xFFFFFFFFll;
  }
  return negative ? -magnitude : magnitude;
}

struct Setting {
  const char* key;
  bool present;  // a value of at least one byte
  std::string value;
};

void checkReadBack(MarzelDBHandle* h, const Setting settings[4]) {
  h->bLookupWithIPWhenKnown.store(7);
  h->bLookupWithIPWhenUnknown.store(7);
  FUZZ_CHECK(_updateVersionFromMarzelDB(h) == 1 && _updateTypeFromMarzelDB(h) == 1 &&
                 _updateConfigFromMarzelDB(h) == 1,
             "read the settings");
  const uint32_t version = settings[0].present ? uint32_t(numberOf(settings[0].value)) : 0;
  FUZZ_CHECK(h->ui32Version.load() == version, "version " + std::to_string(h->ui32Version.load()));
  const int32_t type = version == 0 ? -1 : settings[1].present ? int32_t(numberOf(settings[1].value)) : 0;
  FUZZ_CHECK(h->i32Type.load() == type, "type " + std::to_string(h->i32Type.load()));
  const uint8_t known = settings[2].present ? numberOf(settings[2].value) == 1 : 0;
  const uint8_t unknown = settings[3].present ? numberOf(settings[3].value) == 1 : 1;
  FUZZ_CHECK(h->bLookupWithIPWhenKnown.load() == known && h->bLookupWithIPWhenUnknown.load() == unknown,
             "lookup settings");
}

void fuzzSettings(qxuf_fuzz::Input& in) {
  MarzelDBHandle* h = qxuf_fuzz::scratchMarzelHandle("settings_store");
  MarzelDB* store = h->pDB.load();
  Setting settings[4] = {{MARZELDB_KEY_PTN_VER, false, {}},
                         {MARZELDB_KEY_PTN_TYPE, false, {}},
                         {MARZELDB_KEY_LOOKUP_KNOWN, false, {}},
                         {MARZELDB_KEY_LOOKUP_UNKNOWN, false, {}}};
  for (Setting& setting : settings) {
    const bool put = (in.u8() & 1) != 0;
    setting.value = in.bytes(in.u8());
    setting.present = put && !setting.value.empty();
    if (put) {
      FUZZ_CHECK(_set_ptn_value(store, setting.value.data(), setting.value.size(), setting.key) == 0, "put");
    } else {
      FUZZ_CHECK(MarzelDB_del(store, setting.key, std::strlen(setting.key)) == 0, "delete");
    }
  }
  checkReadBack(h, settings);

  // What the writers write reads back as it was written.
  const uint32_t version = in.u32() % 100000000;
  const int32_t type = in.u8() % 3;
  const uint8_t flags = in.u8();
  FUZZ_CHECK(_updateVersionToMarzelDB(h, version) == 1 && _updateTypeToMarzelDB(h, type) == 1, "write");
  h->bLookupWithIPWhenKnown.store(flags & 1);
  h->bLookupWithIPWhenUnknown.store(flags >> 1 & 1);
  FUZZ_CHECK(_updateConfigToMarzelDB(h) == 1, "write the lookup settings");
  FUZZ_CHECK(_updateVersionFromMarzelDB(h) == 1 && _updateTypeFromMarzelDB(h) == 1 &&
                 _updateConfigFromMarzelDB(h) == 1,
             "read the written settings");
  FUZZ_CHECK(h->ui32Version.load() == version && h->i32Type.load() == (version == 0 ? -1 : type) &&
                 h->bLookupWithIPWhenKnown.load() == (flags & 1) &&
                 h->bLookupWithIPWhenUnknown.load() == (flags >> 1 & 1),
             "the written settings read back otherwise");
}

}  // namespace

QXUF_FUZZ_TARGET(data, size) {
  qxuf_fuzz::Input in(data, size);
  switch (in.u8() % 3) {
    case 0:
      fuzzName(in);
      break;
    case 1:
      fuzzMeta(in);
      break;
    default:
      fuzzSettings(in);
  }
}
