// DNS query messages and the checked reading of answers.
#include "qxufres/qxuf_dns_message.h"

#include <cstring>

#include "qxuflog/qxuf_log.h"
#include "qxufutils/qxuf_string.h"

namespace {

// A compression pointer's two top bits.
constexpr uint8_t kPointerBits = 0xC0;
// Pointer hops one name may take. Every hop already lands before the labels
// it ends, so chains cannot loop; the cap only bounds the work a crafted
// message can ask for.
constexpr uint32_t kMaxPointerHops = 128;

uint16_t readBE16(const uint8_t* bytes) { return static_cast<uint16_t>(bytes[0] << 8 | bytes[1]); }

uint32_t readBE32(const uint8_t* bytes) {
  return uint32_t(bytes[0]) << 24 | uint32_t(bytes[1]) << 16 | uint32_t(bytes[2]) << 8 | bytes[3];
}

void writeBE16(uint8_t* bytes, uint16_t value) {
  bytes[0] = static_cast<uint8_t>(value >> 8);
  bytes[1] = static_cast<uint8_t>(value);
}

// A name decoded from a message.
struct DecodedName {
  char text[QX_UF_RES_TEXT_SIZE];
  uint32_t length;  // characters before the terminator
  uint32_t next;    // offset after the name where it stands in the message
};

// Appends one label of `size` bytes to `name`. Returns false when it holds a
// NUL byte or the text would pass QX_UF_RES_NAME_TEXT_MAX characters.
bool appendLabel(DecodedName* name, const uint8_t* label, uint32_t size) {
  if (std::memchr(label, 0, size) != nullptr) return false;
  const uint32_t dot = name->length > 0 ? 1 : 0;
  if (name->length + dot + size > QX_UF_RES_NAME_TEXT_MAX) return false;
  if (dot) name->text[name->length++] = '.';
  std::memcpy(name->text + name->length, label, size);
  name->length += size;
  return true;
}

// Decodes the name at `offset` of `message` (`length` bytes), following
// compression pointers (RFC 1035 section 4.1.4). Returns false for a name
// that runs past the message, a length byte with top bits 01 or 10, a
// pointer that does not point before the labels it ends, or a label the
// text cannot take.
bool decodeName(const uint8_t* message, uint32_t length, uint32_t offset, DecodedName* name) {
  name->length = 0;
  name->next = 0;
  uint32_t position = offset;
  uint32_t segmentStart = offset;
  uint32_t hops = 0;
  for (;;) {
    if (position >= length) return false;
    const uint8_t head = message[position];
    if ((head & kPointerBits) == kPointerBits) {
      if (position + 1 >= length) return false;
      const uint32_t target = uint32_t(head & 0x3F) << 8 | message[position + 1];
      if (target >= segmentStart || ++hops > kMaxPointerHops) return false;
      if (name->next == 0) name->next = position + 2;
      position = segmentStart = target;
      continue;
    }
    if ((head & kPointerBits) != 0) return false;
    if (head == 0) break;
    if (position + 1 + head > length) return false;
    if (!appendLabel(name, message + position + 1, head)) return false;
    position += 1 + head;
  }
  if (name->next == 0) name->next = position + 1;
  name->text[name->length] = '\0';
  return true;
}

// Checks that `message` replies to `question` and finds where its question
// section ends. Returns true with *end set.
bool replyQuestionEnd(const uint8_t* message, uint32_t length, const QX_UF_DNS_QUESTION& question,
                      uint32_t* end) {
  QX_UF_DNS_HEADER header;
  if (question.name == nullptr || !qx_uf_dnsReadHeader(message, length, &header)) return false;
  if (!header.bResponse || header.u16ID != question.u16ID || header.u16QuestionCount != 1) return false;
  DecodedName name;
  if (!decodeName(message, length, QX_UF_DNS_HEADER_SIZE, &name)) return false;
  if (name.next + 4 > length) return false;
  const uint32_t asked = qx_uf_dnsNameKeyLength(question.name, question.nameLength);
  if (!qx_uf_dnsSameName(name.text, name.length, question.name, asked)) return false;
  if (readBE16(message + name.next) != question.u16Type ||
      readBE16(message + name.next + 2) != QX_UF_DNS_CLASS_IN) {
    return false;
  }
  *end = name.next + 4;
  return true;
}

// Reads the data of `record` (type already set) from `length` bytes at
// `data` of the message. Returns false (logged) when it breaks its type's rule.
bool readRecordData(const uint8_t* message, uint32_t messageLength, uint32_t data, uint16_t length,
                    QX_UF_RES_RECORD* record) {
  switch (record->u32Type) {
    case QX_UF_RES_TYPE_A:
    case QX_UF_RES_TYPE_AAAA: {
      const uint16_t size = record->u32Type == QX_UF_RES_TYPE_A ? 4 : 16;
      if (length != size) {
        QXUF_LOG(QXUF_LOG_ERROR, "The length of IPv%d data should be %d, but we get an incorrect value(%d)",
                 size == 4 ? 4 : 6, size, length);
        return false;
      }
      std::memcpy(record->rdata, message + data, size);
      return true;
    }
    case QX_UF_RES_TYPE_NS:
    case QX_UF_RES_TYPE_CNAME: {
      DecodedName name;
      if (!decodeName(message, messageLength, data, &name) || name.next > data + length) {
        QXUF_LOG(QXUF_LOG_ERROR, "decodeDomain failed!");
        return false;
      }
      std::memcpy(record->rdata, name.text, name.length + 1);
      return true;
    }
    default:
      if (length > QX_UF_RES_TEXT_SIZE) {
        QXUF_LOG(QXUF_LOG_ERROR,
                 "The size of RDATA of QXUFE is %d, but the RDLENGTH we get is an incorrect value(%d)",
                 static_cast<int>(QX_UF_RES_TEXT_SIZE), length);
        return false;
      }
      std::memcpy(record->rdata, message + data, length);
      return true;
  }
}

// The owner and fixed fields of one resource record.
struct RecordFrame {
  DecodedName owner;
  uint16_t type;
  uint32_t ttl;
  uint32_t data;  // offset of the record data
  uint16_t dataLength;
};

enum FrameResult { kFrameOk, kFrameBadOwner, kFrameFieldsCut, kFrameDataCut };

// Reads the owner and fixed fields of the record at `position`; the data
// must lie within the message too.
FrameResult readFrame(const uint8_t* message, uint32_t length, uint32_t position, RecordFrame* frame) {
  if (!decodeName(message, length, position, &frame->owner)) return kFrameBadOwner;
  const uint32_t fields = frame->owner.next;
  if (fields + 10 > length) return kFrameFieldsCut;
  frame->type = readBE16(message + fields);
  frame->ttl = readBE32(message + fields + 4);
  frame->dataLength = readBE16(message + fields + 8);
  frame->data = fields + 10;
  return frame->data + frame->dataLength > length ? kFrameDataCut : kFrameOk;
}

// Reads the answer record at *position into `record`. Returns false (logged)
// when it is malformed; *position moves past it.
bool readRecord(const uint8_t* message, uint32_t length, uint32_t* position, QX_UF_RES_RECORD* record) {
  RecordFrame frame;
  switch (readFrame(message, length, *position, &frame)) {
    case kFrameBadOwner:
      QXUF_LOG(QXUF_LOG_ERROR, "decodeDomain failed!");
      return false;
    case kFrameFieldsCut:
      QXUF_LOG(QXUF_LOG_ERROR, "DNS record at offset %u runs past the message (%u bytes)", frame.owner.next, length);
      return false;
    case kFrameDataCut:
      QXUF_LOG(QXUF_LOG_ERROR, "DNS record data of %u bytes at offset %u runs past the message (%u bytes)",
               frame.dataLength, frame.data, length);
      return false;
    case kFrameOk:
      break;
  }
  std::memcpy(record->szName, frame.owner.text, frame.owner.length + 1);
  record->u32Type = frame.type;
  // A TTL is a 31-bit count; one with the top bit set is read as 0 (RFC 2181 section 8).
  record->u32TTL = (frame.ttl & 0x80000000u) != 0 ? 0 : frame.ttl;
  record->u16RDLength = frame.dataLength;
  if (!readRecordData(message, length, frame.data, frame.dataLength, record)) return false;
  *position = frame.data + frame.dataLength;
  return true;
}

// Returns true when `name` (`length` bytes) is one of the chain's names
// from index `from` on.
bool onChain(const QX_UF_DNS_CHAIN& chain, uint32_t from, const char* name, uint32_t length) {
  for (uint32_t i = from; i < chain.u32Count; ++i) {
    if (qx_uf_dnsSameName(chain.names[i], static_cast<uint32_t>(std::strlen(chain.names[i])), name, length)) {
      return true;
    }
  }
  return false;
}

// Extends `chain` by the CNAME records among the `count` answer records
// from `position`: passes over them repeat while one added a link, so the
// records may come in any order. Stops at a record that cannot be read
// (the reading of the records refuses it, or never reaches it).
void extendChain(const uint8_t* message, uint32_t length, uint32_t position, uint32_t count, QX_UF_DNS_CHAIN* chain) {
  chain->u8End = QX_UF_DNS_CHAIN_OPEN;
  // Each pass but the last adds a link, and a chain holds at most QX_UF_DNS_CHAIN_LINKS_MAX.
  for (uint32_t pass = 0; pass <= QX_UF_DNS_CHAIN_LINKS_MAX; ++pass) {
    bool grew = false;
    uint32_t next = position;
    for (uint32_t i = 0; i < count; ++i) {
      RecordFrame frame;
      if (readFrame(message, length, next, &frame) != kFrameOk) return;
      next = frame.data + frame.dataLength;
      const char* end = qx_uf_dnsChainEnd(*chain);
      if (frame.type != QX_UF_RES_TYPE_CNAME ||
          !qx_uf_dnsSameName(frame.owner.text, frame.owner.length, end, static_cast<uint32_t>(std::strlen(end)))) {
        continue;
      }
      DecodedName target;
      if (!decodeName(message, length, frame.data, &target) || target.next > next) return;
      if (onChain(*chain, 0, target.text, target.length)) {
        chain->u8End = QX_UF_DNS_CHAIN_LOOP;
        return;
      }
      if (chain->u32Count > QX_UF_DNS_CHAIN_LINKS_MAX) {
        chain->u8End = QX_UF_DNS_CHAIN_TOO_LONG;
        return;
      }
      std::memcpy(chain->names[chain->u32Count++], target.text, target.length + 1);
      grew = true;
    }
    if (!grew) return;
  }
}

}  // namespace

bool qx_uf_dnsSameName(const char* a, uint32_t aLength, const char* b, uint32_t bLength) {
  if (aLength != bLength) return false;
  for (uint32_t i = 0; i < aLength; ++i) {
    if (qxuf_lowerAsciiByte(static_cast<unsigned char>(a[i])) !=
        qxuf_lowerAsciiByte(static_cast<unsigned char>(b[i]))) {
      return false;
    }
  }
  return true;
}

uint32_t qx_uf_dnsNameKeyLength(const char* name, uint32_t length) {
  return length > 0 && name != nullptr && name[length - 1] == '.' ? length - 1 : length;
}

int32_t qx_uf_dnsWriteQuery(const QX_UF_DNS_QUESTION& question, uint8_t* message) {
  const uint32_t length = qx_uf_dnsNameKeyLength(question.name, question.nameLength);
  if (question.name == nullptr || message == nullptr || length == 0 || length > QX_UF_DNS_NAME_MAX) {
    QXUF_LOG(QXUF_LOG_ERROR, "Fail to encode Domain field!");
    return QX_UF_RES_ERR_FAILED;
  }
  std::memset(message, 0, QX_UF_DNS_QUERY_MAX);
  message[0] = static_cast<uint8_t>(question.u16ID);
  message[1] = static_cast<uint8_t>(question.u16ID >> 8);
  message[2] = 0x01;  // RD
  writeBE16(message + 4, 1);
  uint32_t position = QX_UF_DNS_HEADER_SIZE;
  uint32_t labelStart = 0;
  for (uint32_t i = 0; i <= length; ++i) {
    if (i < length && question.name[i] != '.') {
      if (question.name[i] == '\0') break;
      continue;
    }
    const uint32_t size = i - labelStart;
    if (size == 0 || size > QX_UF_DNS_LABEL_MAX) break;
    message[position++] = static_cast<uint8_t>(size);
    std::memcpy(message + position, question.name + labelStart, size);
    position += size;
    labelStart = i + 1;
  }
  // Every label was written only when the loop ran past the end.
  if (labelStart != length + 1 || position + 1 - QX_UF_DNS_HEADER_SIZE > QX_UF_DNS_WIRE_NAME_MAX) {
    QXUF_LOG(QXUF_LOG_ERROR, "Fail to encode Domain field!");
    return QX_UF_RES_ERR_FAILED;
  }
  message[position++] = 0;
  writeBE16(message + position, question.u16Type);
  writeBE16(message + position + 2, QX_UF_DNS_CLASS_IN);
  return static_cast<int32_t>(position + 4);
}

bool qx_uf_dnsReadHeader(const uint8_t* message, uint32_t length, QX_UF_DNS_HEADER* header) {
  if (message == nullptr || length < QX_UF_DNS_HEADER_SIZE) return false;
  // The ID is kept in the byte order the query wrote it (low byte first).
  header->u16ID = static_cast<uint16_t>(message[0] | message[1] << 8);
  header->bResponse = (message[2] & 0x80) != 0;
  header->bAuthoritative = (message[2] & 0x04) != 0;
  header->u8RCode = message[3] & 0x0F;
  header->u16QuestionCount = readBE16(message + 4);
  header->u16AnswerCount = readBE16(message + 6);
  return true;
}

bool qx_uf_dnsRepliesTo(const uint8_t* message, uint32_t length, const QX_UF_DNS_QUESTION& question) {
  uint32_t end = 0;
  return replyQuestionEnd(message, length, question, &end);
}

bool qx_uf_dnsChainStart(QX_UF_DNS_CHAIN* chain, const char* name, uint32_t length) {
  chain->u32Count = 0;
  chain->u8End = QX_UF_DNS_CHAIN_OPEN;
  const uint32_t key = qx_uf_dnsNameKeyLength(name, length);
  if (name == nullptr || key >= QX_UF_RES_TEXT_SIZE) return false;
  std::memcpy(chain->names[0], name, key);
  chain->names[0][key] = '\0';
  chain->u32Count = 1;
  return true;
}

const char* qx_uf_dnsChainEnd(const QX_UF_DNS_CHAIN& chain) { return chain.names[chain.u32Count - 1]; }

int32_t qx_uf_dnsParseResponseOnChain(const uint8_t* message, uint32_t length, const QX_UF_DNS_QUESTION& question,
                                      QX_UF_DNS_CHAIN* chain, QX_UF_RES_QUERY_DATA* answer) {
  if (answer == nullptr || answer->u16Count > QX_UF_RES_MAX_RECORDS || chain == nullptr || chain->u32Count == 0 ||
      chain->u32Count > QX_UF_DNS_CHAIN_LINKS_MAX + 1) {
    return -1;
  }
  uint32_t position = 0;
  if (!replyQuestionEnd(message, length, question, &position)) return QX_UF_DNS_NOT_A_REPLY;
  const char* end = qx_uf_dnsChainEnd(*chain);
  if (!qx_uf_dnsSameName(end, static_cast<uint32_t>(std::strlen(end)), question.name,
                         qx_uf_dnsNameKeyLength(question.name, question.nameLength))) {
    return -1;
  }
  QX_UF_DNS_HEADER header;
  qx_uf_dnsReadHeader(message, length, &header);
  const uint32_t from = chain->u32Count - 1;
  const uint8_t endBefore = chain->u8End;
  extendChain(message, length, position, header.u16AnswerCount, chain);
  uint32_t count = answer->u16Count;
  for (uint32_t i = 0; i < header.u16AnswerCount && count < QX_UF_RES_MAX_RECORDS; ++i) {
    // Records are written past the count and counted only once all are read.
    QX_UF_RES_RECORD& record = answer->records[count];
    if (!readRecord(message, length, &position, &record)) {
      chain->u32Count = from + 1;
      chain->u8End = endBefore;
      return -1;
    }
    if (onChain(*chain, from, record.szName, static_cast<uint32_t>(std::strlen(record.szName)))) ++count;
  }
  answer->u16Count = static_cast<uint16_t>(count);
  return 0;
}

int32_t _parseResponse(const uint8_t* message, uint32_t length, const QX_UF_DNS_QUESTION& question,
                       QX_UF_RES_QUERY_DATA* answer) {
  if (answer == nullptr) return -1;
  QX_UF_DNS_CHAIN chain;
  // A name the chain cannot hold is longer than any name a message spells.
  if (!qx_uf_dnsChainStart(&chain, question.name, question.nameLength)) return QX_UF_DNS_NOT_A_REPLY;
  return qx_uf_dnsParseResponseOnChain(message, length, question, &chain, answer);
}
