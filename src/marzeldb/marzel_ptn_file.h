// marzel_ptn_file.h - the reader of Marzel pattern files: the records that an
// import writes into a Marzel store, as a full set or as patches.
//
// A Marzel pattern file is a protected section file (vkt_sectfile.h).
// Section 0 holds the header (MarzelPtnHeader, 24 bytes little-endian) and
// up to two setting bytes: bLookupWithIPWhenKnown (0 when absent) and
// bLookupWithIPWhenUnknown (1 when absent). Every further section holds a
// MarzelSectionInfo (type, version; 8 bytes) and then records up to the
// section's end: a 10-byte record key, the value length as a variable-length
// number of 1 to 4 bytes, and at most 16384 value bytes.
//
// The length is cut into 7-bit groups, lowest first; every group but the last
// is stored as 255 minus the group (top bit set), the last as itself (top bit
// clear): 5 is 05, 128 is FF 01, 300 is D3 02, 16384 is FF FF 01. A fourth
// byte with its top bit set, and a length above 16384, are refused.
//
// Calling order: open (section 0 is current) -> get header (read from the
// current section, so before any seek) -> get settings -> get section count
// -> for each data section: seek, read records -> close. The files come from
// outside: every length is checked before it is used, and any file (however
// cut or damaged) is refused with a code, so the reader can be driven from a
// file in a temporary folder by tests and fuzz harnesses alike.
//
// Results (the Marzel pattern file's group of qxufutils/qxuf_status.h):
// MARZEL_PTN_OK (0); -1 failure; -2 a digest of the section file
// does not match (at open for section 0, at seek for the others); -3 no
// record left in the section; -100 the callback of readAll stopped the walk.
// Messages go to the URL engine's logger.
//
// Thread safety: a handle belongs to one thread at a time; nothing is locked.
#ifndef QXUF_MARZELDB_MARZEL_PTN_FILE_H
#define QXUF_MARZELDB_MARZEL_PTN_FILE_H

#include <cstdint>

#include "basalt_core/runtime/vkt_sectfile.h"
#include "qxuf_types.h"
#include "qxufutils/qxuf_status.h"

constexpr uint32_t MARZEL_PTN_SIGNATURE = 360001;
constexpr uint32_t MARZEL_PTN_HEADER_SIZE = 24;
constexpr uint32_t MARZEL_PTN_SECTION_INFO_SIZE = 8;
constexpr uint32_t MARZEL_PTN_KEY_SIZE = 10;        // key bytes of a record
constexpr uint32_t MARZEL_PTN_KEY_ROOM = 1024;      // room of MarzelRecord::key
constexpr uint32_t MARZEL_PTN_VALUE_MAX = 16384;    // largest value
constexpr uint32_t MARZEL_PTN_LENGTH_MAX_BYTES = 4; // bytes of a value length

// Handle modes.
constexpr uint32_t MARZEL_PTN_MODE_OPENING = 0;
constexpr uint32_t MARZEL_PTN_MODE_READ = 2;

// Section types of MarzelSectionInfo.
constexpr uint32_t MARZEL_PTN_SECTION_FULL = 0;
constexpr uint32_t MARZEL_PTN_SECTION_PATCH = 1;

// The header of section 0. An unloaded header holds 360001, 3, 0, 0, 0, 1; it
// counts as loaded when its to-version is not 0.
struct MarzelPtnHeader {
  uint32_t ui32Signature;     // 360001
  uint32_t ui32Reserved1;     // copied, used by nothing
  uint32_t ui32FromVersion;   // the store version the patches start from
  uint32_t ui32ToVersion;     // the store version the file brings a store to
  uint32_t ui32Reserved2;     // copied, used by nothing
  uint32_t ui32FirstSection;  // index of the first data section to apply
};
static_assert(sizeof(MarzelPtnHeader) == MARZEL_PTN_HEADER_SIZE, "the header is 24 bytes");

struct MarzelSectionInfo {
  uint32_t ui32Type;     // MARZEL_PTN_SECTION_FULL or _PATCH
  uint32_t ui32Version;  // the store version the section produces
};

struct MarzelPtnFile {
  uint32_t ui32Mode;  // MARZEL_PTN_MODE_OPENING, then MARZEL_PTN_MODE_READ
  MarzelPtnHeader header;
  uint8_t bLookupWithIPWhenKnown;    // 0 until loaded from the file
  uint8_t bLookupWithIPWhenUnknown;  // 1 until loaded from the file
  VKT_SectFile* pSectFile;
};

// One record as read.
struct MarzelRecord {
  uint8_t key[MARZEL_PTN_KEY_ROOM];
  uint64_t ui64KeyLength;  // bytes read; 10 for a well-formed record
  uint8_t value[MARZEL_PTN_VALUE_MAX];
  uint64_t ui64ValueLength;
};

// Called by marzel_readAllRecords for each record; non-zero stops the walk.
// The record lives until the callback returns.
typedef int32_t (*MarzelRecordCallback)(void* context, MarzelRecord* record);

// Opens the file `path` for reading into `*out` (cleared first): header,
// table and section 0 are verified; section 0 becomes current. Returns 0; -2
// (a digest mismatch, or a file shorter than the section file's header); -1
// (null argument, no memory, a path that does not convert, any other open
// failure). Logged.
int32_t marzel_openPtnFile(MarzelPtnFile** out, const QX_WCHAR* path);

// Closes the section file, frees the handle and sets `*file` to null (also
// when the section file's close fails). Returns 0; -1 for a null argument or
// a failed close.
int32_t marzel_closePtnFile(MarzelPtnFile** file);

// Loads the header from the current section unless it is loaded, then copies
// it to `*header`. Returns 0; -1 (null argument, or a header that does not
// load: cut short or a wrong signature, after which the handle's header holds
// the defaults again).
int32_t marzel_getPtnHeader(MarzelPtnFile** file, MarzelPtnHeader* header);

// The two setting bytes, bLookupWithIPWhenKnown in the low byte, as they
// stand (they reflect the file once the header is loaded). Returns 0, -1.
int32_t marzel_getPtnConfig(MarzelPtnFile** file, uint16_t* config);

// The number of sections, section 0 included. Returns 0, -1.
int32_t marzel_getSectionCount(MarzelPtnFile** file, uint32_t* count);

// Makes data section `index` current (its digest verified) and reads its
// info into `*info` when given. Returns 0; -2 digest mismatch; -1 (index 0,
// index not below the count, an info cut short, other failures).
int32_t marzel_seekSection(MarzelPtnFile** file, uint32_t index, MarzelSectionInfo* info);

// Reads the next record of the current section into `*record`. Returns 0;
// -3 when the section has no record left (again at every further call);
// -1 for a damaged record (a key cut short, a missing or overlong length, a
// value above 16384 bytes or cut short) or a read failure.
int32_t marzel_readOneRecord(MarzelPtnFile** file, MarzelRecord* record);

// Hands every remaining record of the current section to `callback`.
// Returns 0 when the section is done; -100 when the callback answered
// non-zero; -1 for a damaged record, a missing callback or no memory.
int32_t marzel_readAllRecords(MarzelPtnFile** file, MarzelRecordCallback callback, void* context);

#endif
