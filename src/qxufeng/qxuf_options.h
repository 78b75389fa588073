// qxuf_options.h - QX_UF_CONTEXT_OPTIONS, the options block of one container
// of the URL engine: every setting, and the machinery the settings drive
// (file-extension lists, the rating protocols' cipher modules, the own DNS
// resolver, the smart proxy, the dual-stack failover status, the TLS
// container, the background-forwarding queue and its cache, the heart beat
// and the lock that serialises option changes), with the handles of the
// loaded pattern databases and of the engine cache.
//
// A block is made with its defaults and freed by qxuf_context_options.h; the
// engine's default container owns one, every container of the context API
// another. The setter and reader of single options work on the fields below.
//
// Thread safety: the block's own locks guard the file-extension exclusion
// list (exclusionLock), the heart-beat fields (heartBeatLock) and whole
// option changes of a container (containerOptionLock); the no-cascading list
// has its own lock. Every other field is a plain field that option changes
// write while ratings read it: the host serialises engine-level changes with
// its own ratings.
#ifndef QXUF_QXUFENG_QXUF_OPTIONS_H
#define QXUF_QXUFENG_QXUF_OPTIONS_H

#include <cstdint>

#include "basalt_core/runtime/vkt_cipher.h"
#include "marzeldb/qxuf_marzel_handle.h"
#include "ptncache/qxuf_ptn_cache.h"
#include "qxuf.h"
#include "qxufhttp/qxuf_proxy.h"
#include "qxufhttp/qxuf_socket.h"
#include "qxufqueue/qxuf_queue.h"
#include "qxufres/qxuf_resolver.h"
#include "qxuftls/qxuf_tls_container.h"
#include "qxufutils/qxuf_match_list.h"
#include "qxufutils/qxuf_rwlock.h"

struct QX_UF_CACHE_HANDLE;  // the engine cache

// Bits of the rating type (option 3): which sources a rating asks.
enum : uint32_t {
  QX_UF_RATING_TYPE_LOCAL = 0x1,       // the local pattern database
  QX_UF_RATING_TYPE_CLOUD = 0x2,       // the engine cache and the rating service
  QX_UF_RATING_TYPE_MARZEL = 0x4,      // the Marzel database
  QX_UF_RATING_TYPE_DETAIL = 0x8,      // keep match details, consult the new-domain database
  QX_UF_RATING_TYPE_NO_CACHE = 0x100,  // skip the engine cache
  QX_UF_RATING_TYPE_LETTER_1 = 0x200,  // with 0x400: the request letter of the PQRS protocol
  QX_UF_RATING_TYPE_LETTER_2 = 0x400,
  QX_UF_RATING_TYPE_VALID = 0x70F,     // every bit a rating type may carry
};

// Rating protocols (option 9): HTTP, DNS, DNS then HTTP, HTTPS.
enum : uint32_t {
  QX_UF_RATING_PROTOCOL_HTTP = 1,
  QX_UF_RATING_PROTOCOL_DNS = 2,
  QX_UF_RATING_PROTOCOL_DNS_HTTP = 3,
  QX_UF_RATING_PROTOCOL_HTTPS = 4,
};

// Text sizes of the block (terminator included).
constexpr uint32_t QX_UF_KPX_ZONE_SIZE = 64;
constexpr uint32_t QX_UF_DNS_SERVER_TEXT_SIZE = 46;
constexpr uint32_t QX_UF_KVELP_LABEL_SIZE = 3;
constexpr uint32_t QX_UF_EXTRA_HEADER_TEXT_SIZE = 4096;
constexpr uint32_t QX_UF_IDENTIFIER_1_SIZE = 129;
constexpr uint32_t QX_UF_IDENTIFIER_2_SIZE = 65;
constexpr uint32_t QX_UF_GUID_TEXT_SIZE = 37;
constexpr uint32_t QX_UF_WORKING_FOLDER_SIZE = 4096;  // UTF-16 units
constexpr uint32_t QX_UF_CATEGORY_MAP_SIZE = 32;

struct QX_UF_CONTEXT_OPTIONS {
  QX_UF_HOST_INFO ratingServer;                  // option 1
  QX_UF_PROXY_INFO proxy;                        // option 2
  uint32_t u32RatingType;                        // option 3, QX_UF_RATING_TYPE_*
  uint32_t u32CacheSize;                         // option 4, bytes
  int32_t i32TransmitTimeout;                    // option 6, seconds; -1 disabled
  QX_UF_HOST_INFO backupServer;                  // option 7
  int32_t i32ConnectTimeout;                     // option 8, seconds; -1 disabled
  uint32_t u32RatingProtocol;                    // option 9, QX_UF_RATING_PROTOCOL_*
  char szKpxZone[QX_UF_KPX_ZONE_SIZE];           // option 10
  char szDnsServer[QX_UF_DNS_SERVER_TEXT_SIZE];  // option 12
  uint32_t u32DnsTimeout;                        // option 13, seconds
  uint8_t bSharedCache;                          // option 14, always 0
  QX_UF_MATCH_LIST* pNoCascadeList;              // option 15, with its own lock
  char szKvelpLabel[QX_UF_KVELP_LABEL_SIZE];     // option 16: one or two base-36 characters
  VKT_Cipher* pKvelpCipher;                      // option 16: DES-ECB, pad ' '
  VKT_Cipher* pTCipher;                          // the T protocol's AES-128-CBC
  uint32_t u32SocketFamily;                      // option 17, 0 to 4
  char szExtraHeader[QX_UF_EXTRA_HEADER_TEXT_SIZE];         // option 18, the joined pairs
  char szExtraHeaderLine[QX_UF_EXTRA_HEADER_TEXT_SIZE];     // option 18, as sent
  uint8_t bOnlineSwitch;                         // option 19
  uint8_t u8ResolverFlag;                        // option 20, 0 to 3
  uint8_t bKeepAlive;                            // option 21
  uint8_t bExtensionExclusion;                   // option 22
  uint32_t u32LocalCloudTTL;                     // option 23, seconds: the default TTL of results
  uint8_t bRetry;                                // option 24
  char szIdentifier1[QX_UF_IDENTIFIER_1_SIZE];   // host-supplied, carried in requests
  char szIdentifier2[QX_UF_IDENTIFIER_2_SIZE];
  char szJvqGuid[QX_UF_GUID_TEXT_SIZE];          // option 25; empty: not carried
  char szJvqPGuid[QX_UF_GUID_TEXT_SIZE];         // option 35; empty: not carried
  uint8_t bBackgroundProcess;                    // option 36
  uint32_t u32MaxQueueSize;                      // option 36
  QX_UF_QUEUE* pForwardQueue;                    // made when option 36 first turns forwarding on
  QX_UF_CACHE_HANDLE* pForwardCache;             // likewise
  QX_WCHAR wszWorkingFolder[QX_UF_WORKING_FOLDER_SIZE];  // option 101: full path ending in '/'
  QX_UF_PTN_VERINFO localPatternVersion;
  QX_UF_RES_HANDLE* pResolver;                   // null under QX_UF_INIT_NONETWORK
  PtnCacheHandle* pPtnHandle;                    // loaded objects: local pattern database,
  MarzelDBHandle* pMarzelHandle;                 // Marzel database,
  MarzelDBHandle* pNewDomainHandle;              // new-domain database,
  QX_UF_CACHE_HANDLE* pCache;                    // engine cache
  uint32_t u32BackupCacheVersion;
  uint8_t bTProtocol;                            // 1: T requests, 0: PQRS
  int64_t i64TProtocolRetryTime;                 // seconds; a cleared flag is set again after it
  int64_t i64HeartBeatNext;                      // seconds
  int64_t i64HeartBeatPeriod;                    // seconds
  QX_UF_RWLOCK* heartBeatLock;
  QX_UF_MATCH_LIST* pExclusionList;              // file extensions not scanned, no lock of its own
  uint32_t u32ExclusionListVersion;
  QX_UF_RWLOCK* exclusionLock;
  QX_UF_SMART_PROXY* pSmartProxy;
  uint32_t u32ConnectionVersion;                 // raised when kept connections must close
  uint32_t u32UrlNormalization;                  // option 26, 0 to 7
  uint8_t bLookupCacheFirst;                     // option 27
  QX_UF_DUAL_STACK_FAILOVER_STATUS* pFailoverStatus;
  QX_UF_CLICK_URL_INFO clickUrlInfo;             // option 28
  const char* pszClickSecretKey;                 // points at clickUrlInfo.szSecretKey once set
  uint32_t u32ClickSecretKeyLength;              // 40 once set
  uint8_t bUnpackQueryUrl;                       // option 29
  QX_UF_TLS_CONTAINER* pTLSContainer;            // made on first use
  QX_UF_TCP_KEEPALIVE tcpKeepAlive;              // option 37
  uint8_t bNoCacheCascadeMap;                    // option 38: 1 when any bit is set
  uint8_t au8NoCacheCascadeMap[QX_UF_CATEGORY_MAP_SIZE];
  uint8_t bNoteworthyCategory;                   // option 39
  QX_UF_RWLOCK* containerOptionLock;             // write-held around a container's option change
};

#endif
