// The protected section file over VKT_File, VKT_Digest, VKT_Cipher and zlib.
#include "basalt_core/runtime/vkt_sectfile.h"

#include <openssl/crypto.h>

#include <algorithm>
#include <climits>
#include <cstdlib>
#include <cstring>

#include "basalt_core/runtime/vkt_status.h"
#include "qxuf_format_keys.h"
#include "qxuflog/qxuf_log.h"

static_assert(QXUF_FMTKEY_SECTFILE_AES_KEY_LEN == 16, "the section file's key is AES-128");
static_assert(QXUF_FMTKEY_SECTFILE_AES_IV_LEN == VKT_CIPHER_IV_SIZE, "the section file's IV is 16 bytes");
static_assert(QXUF_FMTKEY_SECTFILE_CHECK_VALUE_LEN == VKT_SECTFILE_CHECK_SIZE, "the check value is 8 bytes");

namespace {

// Header fields (offsets into the deciphered header).
constexpr uint32_t kDigestSize = 20;
constexpr uint32_t kHeaderLengthAt = 20;
constexpr uint32_t kEntrySizeAt = 22;
constexpr uint32_t kCheckValueAt = 24;
constexpr uint32_t kCountAt = 36;
constexpr uint8_t kZlibStateDeflate = 1;
constexpr uint8_t kZlibStateInflate = 2;
constexpr int kDeflateLevel = 9;
constexpr int kWindowBits = 15;
constexpr int kMemLevel = 8;
// Largest piece handed to zlib or the cipher in one call.
constexpr uint64_t kMaxPiece = 1u << 30;

uint64_t roundUp16(uint64_t value) { return (value + 15) & ~uint64_t{15}; }

// Stored bytes that readers take for `entry`: enciphered sections whole blocks.
uint64_t storedSize(const VKT_SectEntry& entry) {
  return (entry.flags & VKT_SECT_ENCIPHERED) ? roundUp16(entry.size) : entry.size;
}

VKT_SectEntry& currentEntry(VKT_SectFile* file) { return file->table[file->currentSection]; }

void freeBlock(VKT_Pool* pool, void* block) {
  if (pool == nullptr) std::free(block);
}

// Keys the context's cipher from the format keys. The key argument lives on
// the stack only for the call and is wiped afterwards. Returns the cipher's status.
int32_t createCipher(VKT_SectFile* file) {
  uint8_t argument[16 + VKT_CIPHER_IV_SIZE + 1];
  std::memcpy(argument, QXUF_FMTKEY_SECTFILE_AES_KEY, 16);
  std::memcpy(argument + 16, QXUF_FMTKEY_SECTFILE_AES_IV, VKT_CIPHER_IV_SIZE);
  argument[sizeof argument - 1] = 0;  // the chain runs on between calls; restarts are explicit
  int32_t result = VKT_Cipher_create(file->pool, VKT_CIPHER_AES128_CBC, argument, sizeof argument, &file->cipher);
  OPENSSL_cleanse(argument, sizeof argument);
  return result;
}

// Reads exactly `length` bytes. Returns 0, or -1 for a short read or a failure.
int32_t readExact(VKT_SectFile* file, void* buffer, uint64_t length) {
  uint64_t done = 0;
  while (done < length) {
    uint64_t count = 0;
    int32_t result = VKT_File_read(file->file, static_cast<uint8_t*>(buffer) + done, length - done, &count);
    if (result || count == 0) return VKT_STATUS_FAILED;
    done += count;
  }
  return VKT_STATUS_OK;
}

int32_t seekTo(VKT_SectFile* file, uint64_t position) {
  if (position > static_cast<uint64_t>(INT64_MAX)) return VKT_STATUS_FAILED;
  int64_t offset = static_cast<int64_t>(position);
  return VKT_File_seek(file->file, VKT_SEEK_SET, &offset);
}

int32_t tell(VKT_SectFile* file, uint64_t* position) {
  int64_t offset = 0;
  int32_t result = VKT_File_seek(file->file, VKT_SEEK_CUR, &offset);
  if (result) return result;
  *position = static_cast<uint64_t>(offset);
  return VKT_STATUS_OK;
}

int32_t digestUpdate(VKT_SectFile* file, const void* bytes, uint64_t length) {
  return VKT_Digest_update(file->digest, bytes, length);
}

// Finishes the running digest into `out` (20 bytes) and starts a new one, so
// that the next section or check never sees a finished object.
int32_t digestFinish(VKT_SectFile* file, uint8_t* out) {
  const uint8_t* digest = nullptr;
  uint32_t length = 0;
  int32_t result = VKT_Digest_final(file->digest, &digest, &length, nullptr);
  if (result == VKT_STATUS_OK && length == kDigestSize) std::memcpy(out, digest, kDigestSize);
  if (result == VKT_STATUS_OK && length != kDigestSize) result = VKT_STATUS_FAILED;
  VKT_Digest_reset(file->digest);
  return result;
}

int32_t digestUpdateU64(VKT_SectFile* file, uint64_t value) {
  uint8_t bytes[8];
  for (int i = 0; i < 8; ++i) bytes[i] = static_cast<uint8_t>(value >> (8 * i));
  return digestUpdate(file, bytes, sizeof bytes);
}

void releaseZlib(VKT_SectFile* file) {
  if (file->zstreamState == kZlibStateDeflate) deflateEnd(&file->zstream);
  if (file->zstreamState == kZlibStateInflate) inflateEnd(&file->zstream);
  file->zstreamState = 0;
}

// Ends a rewrite's wait for its first accepted write: from here on the
// section's old content is replaced.
void startRewrite(VKT_SectFile* file) {
  if (!file->rewritePending) return;
  currentEntry(file).size = 0;
  file->rewritePending = 0;
}

// Whether `length` more input bytes fit the section being written. For an
// uncompressed section the stored bytes are known before anything is stored
// (the input, and for an enciphered one the whole blocks it completes, the
// last one padded), so a write that would outgrow a rewritten section is
// refused while the section is still as it was. A compressed section's
// output is checked piece by piece as it is stored.
bool inputFits(VKT_SectFile* file, uint64_t length) {
  if (file->zstreamState == kZlibStateDeflate) return true;
  uint64_t stored = file->rewritePending ? 0 : currentEntry(file).size;
  bool enciphered = (currentEntry(file).flags & VKT_SECT_ENCIPHERED) != 0;
  uint64_t total = 0;
  if (__builtin_add_overflow(length, enciphered ? uint64_t{file->blockFill} + 15 : 0, &total)) return false;
  if (enciphered) total &= ~uint64_t{15};
  return total <= file->rewriteLimit - stored;
}

// Writes `length` stored bytes of the current write section: the rewrite
// limit is checked, the bytes count in the digest and the size.
int32_t emitStored(VKT_SectFile* file, const uint8_t* bytes, uint64_t length) {
  VKT_SectEntry& entry = currentEntry(file);
  // A rewritten section is followed by the next one; growing would overwrite it.
  if (length > file->rewriteLimit - entry.size) return VKT_STATUS_FAILED;
  uint64_t count = 0;
  int32_t result = VKT_File_write(file->file, bytes, length, &count);
  if (result) return result;
  if (count != length) return VKT_STATUS_FAILED;
  if (!(entry.flags & VKT_SECT_NO_DIGEST)) {
    result = digestUpdate(file, bytes, length);
    if (result) return result;
  }
  entry.size += length;
  return VKT_STATUS_OK;
}

// Whether `bytes` points into `buffer` of `size` bytes.
bool insideBuffer(const uint8_t* bytes, const uint8_t* buffer, size_t size) {
  auto at = reinterpret_cast<uintptr_t>(bytes), begin = reinterpret_cast<uintptr_t>(buffer);
  return at >= begin && at - begin < size;
}

// Enciphers whole blocks and emits them. Bytes that lie in the context's own
// buffers (the block buffer, or deflate output in the work buffer) are used
// up by this call and enciphered in place; the caller's bytes are enciphered
// into the work buffer. Each buffer thus only ever receives its own output:
// enciphering the pending block into the work buffer would overwrite input
// there that is still to be read.
int32_t emitEnciphered(VKT_SectFile* file, const uint8_t* bytes, uint64_t length) {
  bool own =
      insideBuffer(bytes, file->block, sizeof file->block) || insideBuffer(bytes, file->work, sizeof file->work);
  while (length > 0) {
    uint64_t piece = std::min<uint64_t>(length, sizeof file->work);
    uint8_t* out = own ? const_cast<uint8_t*>(bytes) : file->work;
    VKT_Cipher_cryptAesCbc(file->cipher, bytes, static_cast<uint32_t>(piece), out, 1);
    int32_t result = emitStored(file, out, piece);
    if (result) return result;
    bytes += piece;
    length -= piece;
  }
  return VKT_STATUS_OK;
}

// Stores bytes that are already compressed (or need no compression): through
// the 16-byte block buffer when the section is enciphered.
int32_t storeBytes(VKT_SectFile* file, const uint8_t* bytes, uint64_t length) {
  if (!(currentEntry(file).flags & VKT_SECT_ENCIPHERED)) return emitStored(file, bytes, length);
  if (file->blockFill > 0) {
    uint64_t take = std::min<uint64_t>(length, sizeof file->block - file->blockFill);
    std::memcpy(file->block + file->blockFill, bytes, take);
    file->blockFill += static_cast<uint32_t>(take);
    bytes += take;
    length -= take;
    if (file->blockFill < sizeof file->block) return VKT_STATUS_OK;
    file->blockFill = 0;
    int32_t result = emitEnciphered(file, file->block, sizeof file->block);
    if (result) return result;
  }
  uint64_t whole = length & ~uint64_t{15};
  int32_t result = emitEnciphered(file, bytes, whole);
  if (result) return result;
  std::memcpy(file->block, bytes + whole, length - whole);
  file->blockFill = static_cast<uint32_t>(length - whole);
  return VKT_STATUS_OK;
}

// Stores the deflate output gathered in the work buffer and makes room again.
int32_t storeDeflated(VKT_SectFile* file) {
  uint64_t produced = sizeof file->work - file->zstream.avail_out;
  file->zstream.next_out = file->work;
  file->zstream.avail_out = sizeof file->work;
  return produced > 0 ? storeBytes(file, file->work, produced) : VKT_STATUS_OK;
}

// Prepares the current section for writing with its flags: deflate state,
// cipher chain and digest start afresh.
int32_t beginWriting(VKT_SectFile* file, uint64_t limit) {
  const VKT_SectEntry& entry = currentEntry(file);
  VKT_Digest_reset(file->digest);
  file->blockFill = 0;
  if (entry.flags & VKT_SECT_ENCIPHERED) VKT_Cipher_resetIV(file->cipher);
  if (entry.flags & VKT_SECT_COMPRESSED) {
    file->zstream = z_stream{};
    int rc = deflateInit2(&file->zstream, kDeflateLevel, Z_DEFLATED, kWindowBits, kMemLevel, Z_DEFAULT_STRATEGY);
    if (rc != Z_OK) return rc == Z_MEM_ERROR ? VKT_STATUS_NO_MEMORY : VKT_STATUS_FAILED;
    file->zstreamState = kZlibStateDeflate;
    file->zstream.next_out = file->work;
    file->zstream.avail_out = sizeof file->work;
  }
  file->rewriteLimit = limit;
  file->sectionReady = 1;
  return VKT_STATUS_OK;
}

// Prepares the current section for reading: inflate state and cipher chain.
int32_t beginReading(VKT_SectFile* file) {
  const VKT_SectEntry& entry = currentEntry(file);
  file->blockFill = 0;
  file->blockPos = 0;
  file->streamEnded = 0;
  if (entry.flags & VKT_SECT_ENCIPHERED) VKT_Cipher_resetIV(file->cipher);
  if (entry.flags & VKT_SECT_COMPRESSED) {
    file->zstream = z_stream{};
    int rc = inflateInit2(&file->zstream, kWindowBits);
    if (rc != Z_OK) return rc == Z_MEM_ERROR ? VKT_STATUS_NO_MEMORY : VKT_STATUS_FAILED;
    file->zstreamState = kZlibStateInflate;
  }
  file->sectionReady = 1;
  return VKT_STATUS_OK;
}

// Ends a rewrite that no write followed: the section keeps its content,
// size, end offset and digest.
void endUntouchedRewrite(VKT_SectFile* file) {
  releaseZlib(file);
  VKT_Cipher_resetIV(file->cipher);
  VKT_Digest_reset(file->digest);
  file->blockFill = 0;
  file->rewritePending = 0;
  file->sectionReady = 0;
}

// Ends a written section: flushes deflate and the block buffer, records end
// offset and digest.
int32_t endWriting(VKT_SectFile* file, bool recordEnd) {
  if (file->rewritePending) {
    endUntouchedRewrite(file);
    return VKT_STATUS_OK;
  }
  VKT_SectEntry& entry = currentEntry(file);
  int32_t result = VKT_STATUS_OK;
  if (file->zstreamState == kZlibStateDeflate) {
    file->zstream.next_in = nullptr;
    file->zstream.avail_in = 0;
    for (;;) {
      int rc = deflate(&file->zstream, Z_FINISH);
      if (rc != Z_OK && rc != Z_STREAM_END && rc != Z_BUF_ERROR) result = VKT_STATUS_FAILED;
      if (result == VKT_STATUS_OK) result = storeDeflated(file);
      if (rc == Z_STREAM_END || result) break;
    }
    if (deflateEnd(&file->zstream) != Z_OK && result == VKT_STATUS_OK) result = VKT_STATUS_FAILED;
    file->zstreamState = 0;
  }
  if (result == VKT_STATUS_OK && (entry.flags & VKT_SECT_ENCIPHERED)) {
    if (file->blockFill > 0) {
      std::memset(file->block + file->blockFill, 0, sizeof file->block - file->blockFill);
      file->blockFill = 0;
      result = emitEnciphered(file, file->block, sizeof file->block);
    }
    VKT_Cipher_resetIV(file->cipher);
  }
  if (result == VKT_STATUS_OK) result = VKT_File_flush(file->file);
  uint64_t position = 0;
  if (result == VKT_STATUS_OK && recordEnd) result = tell(file, &position);
  entry.endOffset = position;
  if (entry.flags & VKT_SECT_NO_DIGEST) {
    std::memset(entry.sha1, 0, sizeof entry.sha1);
    VKT_Digest_reset(file->digest);
  } else {
    uint8_t digest[kDigestSize] = {};
    int32_t finished = digestFinish(file, digest);
    std::memcpy(entry.sha1, digest, sizeof digest);
    if (result == VKT_STATUS_OK) result = finished;
  }
  file->sectionReady = 0;
  // The section's bytes are incomplete: the file must not be put in place.
  if (result) file->writeFailed = 1;
  return result;
}

// Reads the stored bytes of the current section in work-buffer pieces into
// the digest and compares the result. Returns 0, -1 (short read), -103.
int32_t verifySection(VKT_SectFile* file) {
  const VKT_SectEntry& entry = currentEntry(file);
  int32_t result = VKT_STATUS_OK;
  for (uint64_t left = storedSize(entry); left > 0 && result == VKT_STATUS_OK;) {
    uint64_t piece = std::min<uint64_t>(left, sizeof file->work);
    result = readExact(file, file->work, piece);
    if (result == VKT_STATUS_OK) result = digestUpdate(file, file->work, piece);
    left -= piece;
  }
  if (result) {
    VKT_Digest_reset(file->digest);
    return VKT_STATUS_FAILED;
  }
  uint8_t digest[kDigestSize];
  result = digestFinish(file, digest);
  if (result) return result;
  return std::memcmp(digest, entry.sha1, kDigestSize) == 0 ? VKT_STATUS_OK : VKT_SECTFILE_DIGEST_MISMATCH;
}

// Grows the table to hold `entries`, by VKT_SECTFILE_TABLE_GROWTH at a time.
int32_t reserveTable(VKT_SectFile* file, uint64_t entries) {
  if (entries <= file->tableCapacity) return VKT_STATUS_OK;
  uint64_t capacity = file->tableCapacity;
  while (capacity < entries) capacity += VKT_SECTFILE_TABLE_GROWTH;
  auto* table = static_cast<VKT_SectEntry*>(VKT_Pool_alloc(file->pool, capacity * sizeof(VKT_SectEntry)));
  if (table == nullptr) return VKT_STATUS_NO_MEMORY;
  std::memset(table, 0, capacity * sizeof(VKT_SectEntry));
  if (file->table != nullptr) std::memcpy(table, file->table, file->tableCapacity * sizeof(VKT_SectEntry));
  freeBlock(file->pool, file->table);
  file->table = table;
  file->tableCapacity = capacity;
  return VKT_STATUS_OK;
}

// Reads `length` enciphered header bytes in work-buffer pieces, deciphering
// them on the running chain, into the digest.
int32_t digestExtraHeader(VKT_SectFile* file, uint64_t length) {
  while (length > 0) {
    uint64_t piece = std::min<uint64_t>(length, sizeof file->work);
    int32_t result = readExact(file, file->work, piece);
    if (result) return VKT_STATUS_FAILED;
    VKT_Cipher_cryptAesCbc(file->cipher, file->work, static_cast<uint32_t>(piece), file->work, 0);
    result = digestUpdate(file, file->work, piece);
    if (result) return result;
    length -= piece;
  }
  return VKT_STATUS_OK;
}

// Reads one table entry of `entrySize` bytes into the digest, keeping its
// first 48 bytes in `entry`.
int32_t loadEntry(VKT_SectFile* file, uint64_t entrySize, VKT_SectEntry* entry) {
  for (uint64_t left = entrySize; left > 0;) {
    uint64_t piece = std::min<uint64_t>(left, sizeof file->work);
    int32_t result = readExact(file, file->work, piece);
    if (result) return VKT_STATUS_FAILED;
    if (left == entrySize) std::memcpy(entry, file->work, sizeof *entry);
    result = digestUpdate(file, file->work, piece);
    if (result) return result;
    left -= piece;
  }
  return VKT_STATUS_OK;
}

// Every section must lie in the data area, between the header and the table.
bool entriesInsideData(const VKT_SectFile* file, uint64_t tableOffset) {
  for (uint32_t i = 0; i < file->sectionCount; ++i) {
    const VKT_SectEntry& entry = file->table[i];
    if (entry.offset < file->headerLength || entry.offset > tableOffset) return false;
    uint64_t room = tableOffset - entry.offset;
    if (entry.size > room || storedSize(entry) > room) return false;
  }
  return true;
}

// Opens `path` for reading and verifies header and table (mode 1).
int32_t loadHeaderAndTable(VKT_SectFile* file, const VKT_Path* path) {
  // Section files are read from folders the host controls: no link, no
  // FIFO, only a regular file with one name.
  const uint32_t flags = VKT_FOPEN_READ | VKT_FOPEN_BUFFERED | VKT_FOPEN_PRIVATE | VKT_FOPEN_CHECKED;
  int32_t result = VKT_File_open(file->pool, path, flags, &file->file);
  if (result) return result;
  uint8_t header[VKT_SECTFILE_HEADER_SIZE];
  if (readExact(file, header, sizeof header)) return VKT_SECTFILE_DIGEST_MISMATCH;
  VKT_Cipher_resetIV(file->cipher);
  VKT_Cipher_cryptAesCbc(file->cipher, header, sizeof header, header, 0);
  if (CRYPTO_memcmp(header + kCheckValueAt, QXUF_FMTKEY_SECTFILE_CHECK_VALUE, VKT_SECTFILE_CHECK_SIZE) != 0)
    return VKT_STATUS_FAILED;

  VKT_Digest_reset(file->digest);
  result = digestUpdate(file, header + kDigestSize, sizeof header - kDigestSize);
  if (result) return result;
  uint16_t headerLength = 0, entrySize = 0;
  uint32_t count = 0;
  std::memcpy(&headerLength, header + kHeaderLengthAt, sizeof headerLength);
  std::memcpy(&entrySize, header + kEntrySizeAt, sizeof entrySize);
  std::memcpy(&count, header + kCountAt, sizeof count);
  // A header shorter than its own 64 bytes, entries that cannot hold the 48
  // bytes read from each, and a file without sections (nothing could be made
  // current) are malformed.
  if (headerLength < VKT_SECTFILE_HEADER_SIZE || (headerLength - VKT_SECTFILE_HEADER_SIZE) % 16 != 0)
    return VKT_STATUS_FAILED;
  if (entrySize % 16 != 0 || entrySize < VKT_SECTFILE_ENTRY_SIZE || count == 0) return VKT_STATUS_FAILED;
  result = digestExtraHeader(file, headerLength - VKT_SECTFILE_HEADER_SIZE);
  if (result) return result;

  uint64_t tableSize = uint64_t{entrySize} * count;
  uint64_t fileSize = 0;
  result = VKT_File_getSize(file->file, &fileSize);
  if (result) return result;
  if (fileSize < tableSize || fileSize - tableSize < VKT_SECTFILE_HEADER_SIZE || fileSize - tableSize < headerLength)
    return VKT_STATUS_FAILED;
  uint64_t tableOffset = fileSize - tableSize;
  result = seekTo(file, tableOffset);
  if (result) return result;
  result = reserveTable(file, count);
  if (result) return result;
  for (uint32_t i = 0; i < count; ++i) {
    result = loadEntry(file, entrySize, &file->table[i]);
    if (result) return result;
  }
  result = digestUpdateU64(file, tableOffset - headerLength);
  if (result) return result;
  uint8_t digest[kDigestSize];
  result = digestFinish(file, digest);
  if (result) return result;
  if (CRYPTO_memcmp(digest, header, kDigestSize) != 0) return VKT_STATUS_FAILED;

  file->headerLength = headerLength;
  file->sectionCount = count;
  if (!entriesInsideData(file, tableOffset)) return VKT_STATUS_FAILED;
  return VKT_SectFile_openSect(file, 0);
}

// Opens the replacement of `path` (a new temporary file beside it that close
// puts in place) and reserves the header's 64 bytes (mode 2).
int32_t createForWriting(VKT_SectFile* file, const VKT_Path* path) {
  uint32_t flags = VKT_FOPEN_READ | VKT_FOPEN_WRITE | VKT_FOPEN_REPLACE | VKT_FOPEN_BUFFERED;
  int32_t result = VKT_File_open(file->pool, path, flags, &file->file);
  if (result) return result;
  uint8_t zeros[VKT_SECTFILE_HEADER_SIZE] = {};
  uint64_t count = 0;
  result = VKT_File_write(file->file, zeros, sizeof zeros, &count);
  if (result == VKT_STATUS_OK && count != sizeof zeros) result = VKT_STATUS_FAILED;
  return result;
}

// Writes the table after the data and the enciphered header at offset 0.
int32_t writeTableAndHeader(VKT_SectFile* file) {
  uint8_t header[VKT_SECTFILE_HEADER_SIZE] = {};
  uint16_t headerLength = VKT_SECTFILE_HEADER_SIZE, entrySize = VKT_SECTFILE_ENTRY_SIZE;
  std::memcpy(header + kHeaderLengthAt, &headerLength, sizeof headerLength);
  std::memcpy(header + kEntrySizeAt, &entrySize, sizeof entrySize);
  std::memcpy(header + kCheckValueAt, QXUF_FMTKEY_SECTFILE_CHECK_VALUE, VKT_SECTFILE_CHECK_SIZE);
  std::memcpy(header + kCountAt, &file->sectionCount, sizeof file->sectionCount);
  VKT_Digest_reset(file->digest);
  int32_t result = digestUpdate(file, header + kDigestSize, sizeof header - kDigestSize);
  if (result == VKT_STATUS_OK) result = VKT_File_flush(file->file);
  uint64_t dataEnd = 0;
  if (result == VKT_STATUS_OK) result = VKT_File_getSize(file->file, &dataEnd);
  if (result == VKT_STATUS_OK) result = seekTo(file, dataEnd);
  for (uint32_t i = 0; i < file->sectionCount && result == VKT_STATUS_OK; ++i) {
    uint64_t count = 0;
    result = VKT_File_write(file->file, &file->table[i], sizeof(VKT_SectEntry), &count);
    if (result == VKT_STATUS_OK && count != sizeof(VKT_SectEntry)) result = VKT_STATUS_FAILED;
    if (result == VKT_STATUS_OK) result = digestUpdate(file, &file->table[i], sizeof(VKT_SectEntry));
  }
  if (result == VKT_STATUS_OK) result = digestUpdateU64(file, dataEnd - VKT_SECTFILE_HEADER_SIZE);
  if (result == VKT_STATUS_OK) result = digestFinish(file, header);
  if (result) return result;
  VKT_Cipher_resetIV(file->cipher);
  VKT_Cipher_cryptAesCbc(file->cipher, header, sizeof header, header, 1);
  result = seekTo(file, 0);
  uint64_t count = 0;
  if (result == VKT_STATUS_OK) result = VKT_File_write(file->file, header, sizeof header, &count);
  if (result == VKT_STATUS_OK && count != sizeof header) result = VKT_STATUS_FAILED;
  if (result == VKT_STATUS_OK) result = VKT_File_flush(file->file);
  return result;
}

// Releases what the context owns and the context itself. Returns the file's
// close status.
int32_t releaseContext(VKT_SectFile* file) {
  releaseZlib(file);
  int32_t result = VKT_STATUS_OK;
  if (file->file != nullptr) result = VKT_File_close(&file->file);
  if (file->digest != nullptr) VKT_Digest_destroy(&file->digest);
  if (file->cipher != nullptr) VKT_Cipher_destroy(&file->cipher);
  freeBlock(file->pool, file->table);
  file->table = nullptr;
  freeBlock(file->pool, file);
  return result;
}

// Delivers bytes of an uncompressed section; enciphered ones are deciphered
// a whole block at a time, and the rest of a block waits in `block`.
int32_t readPlain(VKT_SectFile* file, uint8_t* out, uint64_t length, uint64_t* delivered) {
  const VKT_SectEntry& entry = currentEntry(file);
  uint64_t total = storedSize(entry);
  bool enciphered = (entry.flags & VKT_SECT_ENCIPHERED) != 0;
  uint64_t done = 0;
  // The end is reported before the request is looked at, also for length 0.
  if (file->blockPos >= file->blockFill && file->readPosition >= total) {
    *delivered = 0;
    return VKT_SECTFILE_END_OF_SECTION;
  }
  if (file->blockPos < file->blockFill) {
    uint64_t take = std::min<uint64_t>(length, file->blockFill - file->blockPos);
    std::memcpy(out, file->block + file->blockPos, take);
    file->blockPos += static_cast<uint32_t>(take);
    done = take;
  }
  if (done == length) {
    *delivered = done;
    return VKT_STATUS_OK;
  }
  if (file->readPosition >= total) {
    *delivered = done;
    return done > 0 ? VKT_STATUS_OK : VKT_SECTFILE_END_OF_SECTION;
  }
  uint64_t take = std::min(length - done, total - file->readPosition);
  if (enciphered) take &= ~uint64_t{15};
  int32_t result = take > 0 ? readExact(file, out + done, take) : VKT_STATUS_OK;
  if (result) return VKT_STATUS_FAILED;
  for (uint64_t at = 0; enciphered && at < take; at += kMaxPiece) {
    uint64_t piece = std::min(take - at, kMaxPiece);
    VKT_Cipher_cryptAesCbc(file->cipher, out + done + at, static_cast<uint32_t>(piece), out + done + at, 0);
  }
  file->readPosition += take;
  done += take;
  if (enciphered && done < length && file->readPosition < total) {
    result = readExact(file, file->block, sizeof file->block);
    if (result) return VKT_STATUS_FAILED;
    VKT_Cipher_cryptAesCbc(file->cipher, file->block, sizeof file->block, file->block, 0);
    file->readPosition += sizeof file->block;
    file->blockFill = sizeof file->block;
    uint64_t part = length - done;
    std::memcpy(out + done, file->block, part);
    file->blockPos = static_cast<uint32_t>(part);
    done += part;
  }
  *delivered = done;
  return VKT_STATUS_OK;
}

// Inflates a compressed section into `out`, feeding stored bytes through the
// work buffer (deciphered first when enciphered).
int32_t readInflated(VKT_SectFile* file, uint8_t* out, uint64_t length, uint64_t* delivered) {
  const VKT_SectEntry& entry = currentEntry(file);
  if (file->streamEnded) return VKT_SECTFILE_END_OF_SECTION;
  uint64_t total = storedSize(entry);
  z_stream& stream = file->zstream;
  uInt asked = static_cast<uInt>(std::min<uint64_t>(length, UINT_MAX));
  stream.next_out = out;
  stream.avail_out = asked;
  int32_t result = VKT_STATUS_OK;
  while (stream.avail_out > 0) {
    if (stream.avail_in == 0 && file->readPosition < total) {
      uint64_t piece = std::min<uint64_t>(total - file->readPosition, sizeof file->work);
      if (readExact(file, file->work, piece)) {
        result = VKT_STATUS_FAILED;
        break;
      }
      if (entry.flags & VKT_SECT_ENCIPHERED)
        VKT_Cipher_cryptAesCbc(file->cipher, file->work, static_cast<uint32_t>(piece), file->work, 0);
      file->readPosition += piece;
      stream.next_in = file->work;
      stream.avail_in = static_cast<uInt>(piece);
    }
    uInt inBefore = stream.avail_in, outBefore = stream.avail_out;
    int rc = inflate(&stream, file->readPosition >= total ? Z_FINISH : Z_NO_FLUSH);
    if (rc == Z_STREAM_END) {
      file->streamEnded = 1;
      break;
    }
    if (rc == Z_BUF_ERROR && stream.avail_out == 0) break;
    // Anything else than progress is a damaged or cut stream.
    if ((rc != Z_OK && rc != Z_BUF_ERROR) || (inBefore == stream.avail_in && outBefore == stream.avail_out)) {
      result = VKT_STATUS_FAILED;
      break;
    }
  }
  uint64_t produced = asked - stream.avail_out;
  stream.next_out = nullptr;
  stream.avail_out = 0;
  if (result) return result;
  *delivered = produced;
  return produced == 0 && file->streamEnded ? VKT_SECTFILE_END_OF_SECTION : VKT_STATUS_OK;
}

// Deflates `length` bytes of input, storing each full output buffer.
int32_t deflateInput(VKT_SectFile* file, const uint8_t* data, uint64_t length) {
  z_stream& stream = file->zstream;
  while (length > 0) {
    uint64_t piece = std::min(length, kMaxPiece);
    stream.next_in = const_cast<Bytef*>(data);
    stream.avail_in = static_cast<uInt>(piece);
    while (stream.avail_in > 0) {
      int rc = deflate(&stream, Z_NO_FLUSH);
      if (rc != Z_OK && rc != Z_BUF_ERROR) return VKT_STATUS_FAILED;
      if (stream.avail_out == 0) {
        int32_t result = storeDeflated(file);
        if (result) return result;
      }
    }
    data += piece;
    length -= piece;
  }
  return VKT_STATUS_OK;
}

// Finishes a written file: the open section, an empty section 0 for a file
// without any, the table and the header; then puts the file in place of its
// path. Returns 0 or the first failure (also when a write failed before).
int32_t finishWritten(VKT_SectFile* file) {
  if (file->writeFailed) return VKT_STATUS_FAILED;
  int32_t result = VKT_STATUS_OK;
  if (file->currentSection < file->sectionCount) result = VKT_SectFile_endSect(file, false);
  if (result == VKT_STATUS_OK && file->sectionCount == 0) {
    file->seeked = 0;
    result = VKT_SectFile_newSect(file, 0, nullptr);
    if (result == VKT_STATUS_OK) result = VKT_SectFile_endSect(file, false);
  }
  if (result == VKT_STATUS_OK) result = writeTableAndHeader(file);
  if (result == VKT_STATUS_OK) result = VKT_File_commit(&file->file);
  return result;
}

}  // namespace

int32_t VKT_SectFile_open(VKT_Pool* pool, const VKT_Path* path, uint32_t mode, VKT_SectFile** out) {
  if (out != nullptr) *out = nullptr;
  uint32_t effective = (mode & VKT_SECTFILE_NO_FILE) ? VKT_SECTFILE_NO_FILE
                       : (mode & VKT_SECTFILE_READ) && (mode & VKT_SECTFILE_WRITE) ? 0
                       : (mode & VKT_SECTFILE_WRITE) ? VKT_SECTFILE_WRITE
                       : (mode & VKT_SECTFILE_READ)  ? VKT_SECTFILE_READ
                                                     : 0;
  if (out == nullptr || path == nullptr || effective == 0) {
    QXUF_LOG(QXUF_LOG_ERROR, "invalid parameters");
    return VKT_STATUS_FAILED;
  }

  auto* file = static_cast<VKT_SectFile*>(VKT_Pool_alloc(pool, sizeof(VKT_SectFile)));
  if (file == nullptr) return VKT_STATUS_NO_MEMORY;
  std::memset(static_cast<void*>(file), 0, sizeof *file);
  file->pool = pool;
  file->mode = effective;
  file->currentSection = VKT_SECTFILE_NONE;
  file->openWriteSection = VKT_SECTFILE_NONE;
  int32_t result = createCipher(file);
  if (result == VKT_STATUS_OK) result = VKT_Digest_create(pool, VKT_DIGEST_SHA1, nullptr, 0, &file->digest);
  if (result == VKT_STATUS_OK && effective == VKT_SECTFILE_WRITE) result = createForWriting(file, path);
  if (result == VKT_STATUS_OK && effective == VKT_SECTFILE_READ) result = loadHeaderAndTable(file, path);
  if (result) {
    releaseContext(file);
    return result;
  }
  *out = file;
  return VKT_STATUS_OK;
}

int32_t VKT_SectFile_openSect(VKT_SectFile* file, uint32_t index) {
  if (file == nullptr || file->file == nullptr || index >= file->sectionCount) {
    QXUF_LOG(QXUF_LOG_ERROR, "invalid parameters");
    return VKT_STATUS_FAILED;
  }
  releaseZlib(file);
  file->sectionReady = 0;
  file->rewritePending = 0;
  file->currentSection = index;
  VKT_SectEntry& entry = currentEntry(file);
  file->readPosition = 0;
  int32_t result = seekTo(file, entry.offset);
  if (result) return result;
  if (!(entry.flags & VKT_SECT_NO_DIGEST)) {
    result = verifySection(file);
    if (result) return result;
    result = seekTo(file, entry.offset);
    if (result) return result;
  }
  if (file->mode != VKT_SECTFILE_WRITE) return beginReading(file);
  // The rewrite replaces the content in place and must fit where it was.
  // Until a write is accepted the section keeps its content and digest.
  result = beginWriting(file, storedSize(entry));
  if (result == VKT_STATUS_OK) file->rewritePending = 1;
  return result;
}

int32_t VKT_SectFile_endSect(VKT_SectFile* file, bool recordEnd) {
  if (file == nullptr || file->currentSection >= file->sectionCount) {
    QXUF_LOG(QXUF_LOG_ERROR, "invalid parameters");
    return VKT_STATUS_FAILED;
  }
  if (file->mode == VKT_SECTFILE_WRITE) {
    if (!file->sectionReady) return VKT_STATUS_OK;
    return endWriting(file, recordEnd);
  }
  releaseZlib(file);
  VKT_Cipher_resetIV(file->cipher);
  file->sectionReady = 0;
  return VKT_STATUS_OK;
}

int32_t VKT_SectFile_writeData(VKT_SectFile* file, const uint8_t* data, uint64_t length) {
  if (file == nullptr || file->mode != VKT_SECTFILE_WRITE || (data == nullptr && length > 0)) {
    QXUF_LOG(QXUF_LOG_ERROR, "invalid parameters");
    return VKT_STATUS_FAILED;
  }
  if (!file->sectionReady) return VKT_STATUS_FAILED;
  if (length == 0) return VKT_STATUS_OK;
  int32_t result = VKT_STATUS_FAILED;
  if (inputFits(file, length)) {
    startRewrite(file);
    bool compressed = file->zstreamState == kZlibStateDeflate;
    result = compressed ? deflateInput(file, data, length) : storeBytes(file, data, length);
  }
  // What the caller wrote is missing from the file: close must not put it in place.
  if (result) file->writeFailed = 1;
  return result;
}

int32_t VKT_SectFile_newSect(VKT_SectFile* file, uint32_t flags, uint32_t* index) {
  if (file == nullptr || file->mode != VKT_SECTFILE_WRITE ||
      (flags & ~(VKT_SECT_NO_DIGEST | VKT_SECT_COMPRESSED | VKT_SECT_ENCIPHERED)) != 0) {
    QXUF_LOG(QXUF_LOG_ERROR, "invalid parameters");
    return VKT_STATUS_FAILED;
  }
  // After a seek the file position lies inside earlier sections; a section
  // started there would overwrite them.
  if (file->seeked) return VKT_STATUS_FAILED;
  // Sections exist but none is open: an earlier step failed; refuse rather
  // than start again at section 0 over them.
  if (file->openWriteSection == VKT_SECTFILE_NONE && file->sectionCount > 0) return VKT_STATUS_FAILED;
  if (file->sectionCount >= VKT_SECTFILE_NONE - 1) return VKT_STATUS_FAILED;
  uint32_t next = 0;
  if (file->openWriteSection != VKT_SECTFILE_NONE) {
    int32_t result = VKT_SectFile_endSect(file, true);
    if (result) return result;
    next = file->openWriteSection + 1;
  }
  int32_t result = reserveTable(file, uint64_t{next} + 1);
  if (result) return result;
  uint64_t position = 0;
  result = tell(file, &position);
  if (result) return result;
  file->openWriteSection = VKT_SECTFILE_NONE;
  file->table[next] = VKT_SectEntry{};
  file->table[next].flags = flags;
  file->table[next].offset = position;
  file->sectionCount = next + 1;
  file->currentSection = next;
  result = beginWriting(file, UINT64_MAX);
  if (result) return result;
  file->openWriteSection = next;
  if (index != nullptr) *index = next;
  return VKT_STATUS_OK;
}

int32_t VKT_SectFile_write(VKT_SectFile* file, const void* buffer, uint64_t length, uint64_t* written) {
  if (written != nullptr) *written = 0;
  if (file == nullptr || (buffer == nullptr && length > 0) || file->mode != VKT_SECTFILE_WRITE) {
    QXUF_LOG(QXUF_LOG_ERROR, "invalid parameters");
    return VKT_STATUS_FAILED;
  }
  if (file->sectionCount == 0) {
    int32_t result = VKT_SectFile_newSect(file, 0, nullptr);
    if (result) return result;
  }
  int32_t result = VKT_SectFile_writeData(file, static_cast<const uint8_t*>(buffer), length);
  if (result) return result;
  if (written != nullptr) *written = length;
  return VKT_STATUS_OK;
}

int32_t VKT_SectFile_readEx(VKT_SectFile* file, void* buffer, uint64_t length, uint64_t* read) {
  if (read != nullptr) *read = 0;
  if (file == nullptr || (buffer == nullptr && length > 0) || file->mode != VKT_SECTFILE_READ) {
    QXUF_LOG(QXUF_LOG_ERROR, "invalid parameters");
    return VKT_STATUS_FAILED;
  }
  if (!file->sectionReady) return VKT_STATUS_FAILED;
  uint64_t delivered = 0;
  int32_t result;
  if (currentEntry(file).flags & VKT_SECT_COMPRESSED) {
    result = readInflated(file, static_cast<uint8_t*>(buffer), length, &delivered);
  } else {
    result = readPlain(file, static_cast<uint8_t*>(buffer), length, &delivered);
  }
  if (read != nullptr) *read = delivered;
  return result;
}

int32_t VKT_SectFile_read(VKT_SectFile* file, void* buffer, uint64_t* length) {
  if (length == nullptr) {
    QXUF_LOG(QXUF_LOG_ERROR, "invalid parameters");
    return VKT_STATUS_FAILED;
  }
  uint64_t asked = *length;
  *length = 0;
  return VKT_SectFile_readEx(file, buffer, asked, length);
}

int32_t VKT_SectFile_seekSect(VKT_SectFile* file, uint32_t index) {
  if (file == nullptr || file->file == nullptr || index > file->sectionCount) {
    QXUF_LOG(QXUF_LOG_ERROR, "invalid parameters");
    return VKT_STATUS_FAILED;
  }
  if (file->currentSection < file->sectionCount) {
    int32_t result = VKT_SectFile_endSect(file, false);
    if (result) return result;
  }
  if (file->mode == VKT_SECTFILE_WRITE) {
    file->openWriteSection = VKT_SECTFILE_NONE;
    file->seeked = 1;
  }
  if (index >= file->sectionCount) {
    QXUF_LOG(QXUF_LOG_ERROR, "invalid parameters");
    return VKT_STATUS_FAILED;
  }
  return VKT_SectFile_openSect(file, index);
}

int32_t VKT_SectFile_getInfo(VKT_SectFile* file, VKT_SectFileInfo* info) {
  if (file == nullptr || info == nullptr) {
    QXUF_LOG(QXUF_LOG_ERROR, "invalid parameters");
    return VKT_STATUS_FAILED;
  }
  info->sectionCount = file->sectionCount;
  info->currentSection = file->currentSection;
  return VKT_STATUS_OK;
}

int32_t VKT_SectFile_close(VKT_SectFile** pointer) {
  if (pointer == nullptr || *pointer == nullptr) {
    QXUF_LOG(QXUF_LOG_ERROR, "invalid parameters");
    return VKT_STATUS_FAILED;
  }
  VKT_SectFile* file = *pointer;
  *pointer = nullptr;
  int32_t result = file->mode == VKT_SECTFILE_WRITE ? finishWritten(file) : VKT_STATUS_OK;
  // A written file not put in place is removed here with its temporary name.
  int32_t closed = releaseContext(file);
  return result ? result : closed;
}

int32_t VKT_SectFile_discard(VKT_SectFile** pointer) {
  if (pointer == nullptr || *pointer == nullptr) {
    QXUF_LOG(QXUF_LOG_ERROR, "invalid parameters");
    return VKT_STATUS_FAILED;
  }
  VKT_SectFile* file = *pointer;
  *pointer = nullptr;
  // A written file that is not committed is removed with its temporary name.
  releaseContext(file);
  return VKT_STATUS_OK;
}
