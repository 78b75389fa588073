/*
 * qxuf.h - exported interface of the URL rating engine (QX_UF_*).
 *
 * Usable from C99 and C++. All records are packed to 4 bytes.
 *
 * Thread safety: the log setters are plain stores that may be called at any
 * time, also before the engine is initialised; installing callbacks while other
 * threads log is the host's concern, as is the thread safety of its callbacks.
 */
#ifndef QXUF_H
#define QXUF_H

#include "qxuf_types.h"

QXUF_EXTERN_C_BEGIN

/* ---- Engine start ----------------------------------------------------- */

/* Init types of QX_UF_initEngEx. */
#define QX_UF_INIT_NORMAL 1u     /* ratings with the network */
#define QX_UF_INIT_NONETWORK 2u  /* ratings without the network: no resolver */
#define QX_UF_INIT_CONTEXT 3u    /* the context interface: containers and rating contexts */

QXUF_PACK_BEGIN
/* How QX_UF_initEngEx starts the engine (8 bytes). */
typedef struct QX_UF_INIT_EX {
  uint16_t u16SN;          /* 0: must be 0 */
  uint8_t au8Reserved[2];  /* 2: not examined */
  uint32_t u32InitType;    /* 4: QX_UF_INIT_* */
} QX_UF_INIT_EX;
QXUF_PACK_END

/* ---- Rating results --------------------------------------------------- */

/* Score byte of a result. Below QX_UF_SCORE_LOWEST_NOT_MALICIOUS counts as malicious. */
#define QX_UF_SCORE_NONE 255u                 /* no score yet */
#define QX_UF_SCORE_SAFE 81u                  /* default safe: not scanned or excluded */
#define QX_UF_SCORE_UNKNOWN 71u               /* no source knows the URL */
#define QX_UF_SCORE_LOWEST_NOT_MALICIOUS 51u
#define QX_UF_SCORE_DANGEROUS 49u

/* Category values of the engine's own making. */
#define QX_UF_CATEGORY_NONE 255u              /* an empty category slot */
#define QX_UF_CATEGORY_NEW_DOMAIN 93u
#define QX_UF_CATEGORY_NOTEWORTHY_NEW_DOMAIN 97u
#define QX_UF_MAX_CATEGORIES 4u

/* Result-code bits that the engine sets or tests; other bits come from the sources. */
#define QX_UF_RESULT_LOCAL_STORE 0x1u         /* found in a local store */
#define QX_UF_RESULT_EXTENSION_EXCLUDED 0x40u /* path extension on the exclusion list */
#define QX_UF_RESULT_DOMAIN_LEVEL 0x100u      /* matched at domain level */
#define QX_UF_RESULT_NOT_DOMAIN_LEVEL 0x200u  /* matched below domain level */
#define QX_UF_RESULT_CASCADE 0x1000u          /* applies to the URLs below its key */
#define QX_UF_RESULT_PHARMING 0x10000u        /* never stored in the engine cache */
#define QX_UF_RESULT_NEW_DOMAIN_ONLY 0x1101u  /* whole code of a new-domain-only result */

#define QX_UF_REAL_IP_TEXT_SIZE 40u
#define QX_UF_FACTOR_COUNT 32u

QXUF_PACK_BEGIN

/* The rating result every lookup fills (116 bytes, offsets are interface).
 * pszRealIP always points at szRealIP of the same record; whenever a record is
 * copied the pointer is set again to the copy's own text. */
typedef struct QX_UF_RATING_DATA_EX {
  uint32_t u32ResultCode;                     /* 0: bit set of the rating source */
  uint32_t u32CategoryCount;                  /* 4: valid categories, 0 to 4 */
  uint8_t au8Category[QX_UF_MAX_CATEGORIES];  /* 8: 255 marks an empty slot */
  uint32_t u32CredibilityLevel;               /* 12: 1, 2 or 3 */
  uint32_t u32RegisterTime;                   /* 16 */
  uint32_t u32MessageID;                      /* 20 */
  char* pszRealIP;                            /* 24: points at szRealIP */
  char szRealIP[QX_UF_REAL_IP_TEXT_SIZE];     /* 32: terminated, empty when unknown */
  uint8_t u8Score;                            /* 72: 0-254, 255 = none */
  int8_t ai8Factor[QX_UF_FACTOR_COUNT];       /* 73: signed factor values */
  uint8_t au8Reserved[3];                     /* 105 */
  void* pvAid;                                /* 108: null except in parseServerResponse's record */
} QX_UF_RATING_DATA_EX;

/* The classic result of QX_UF_rateURL: the first 72 bytes of QX_UF_RATING_DATA_EX. */
typedef struct QX_UF_RATING_DATA {
  uint32_t u32ResultCode;
  uint32_t u32CategoryCount;
  uint8_t au8Category[QX_UF_MAX_CATEGORIES];
  uint32_t u32CredibilityLevel;
  uint32_t u32RegisterTime;
  uint32_t u32MessageID;
  char* pszRealIP;
  char szRealIP[QX_UF_REAL_IP_TEXT_SIZE];
} QX_UF_RATING_DATA;

/* Click-time query service settings (option 28, 342 bytes). */
#define QX_UF_CLICK_HOST_SIZE 257u
#define QX_UF_CLICK_KEY_SIZE 41u  /* 40 hexadecimal characters and a terminator */
typedef struct QX_UF_CLICK_URL_INFO {
  char szHost[QX_UF_CLICK_HOST_SIZE];     /* 0: service host, fewer than 256 bytes */
  uint16_t u16Port;                       /* 258 */
  char szApiKey[QX_UF_CLICK_KEY_SIZE];    /* 260 */
  char szSecretKey[QX_UF_CLICK_KEY_SIZE]; /* 301 */
} QX_UF_CLICK_URL_INFO;

/* TCP keep-alive settings of every connection (option 37, 16 bytes). Idle
 * time and interval apply only when both are above 0. */
typedef struct QX_UF_TCP_KEEPALIVE {
  uint8_t u8Enabled;       /* 0: non-zero turns keep-alive probes on */
  uint8_t au8Reserved[3];  /* 1 */
  int32_t i32KeepIdle;     /* 4: seconds before the first probe */
  int32_t i32KeepIntvl;    /* 8: seconds between probes */
  int32_t i32KeepCnt;      /* 12: probe count */
} QX_UF_TCP_KEEPALIVE;

QXUF_PACK_END

/* ---- URL records of the classic rating calls --------------------------- */

QXUF_PACK_BEGIN
/* A URL given as parts (32 bytes). Also what a raw HTTP request is read into,
 * in which case both texts point into the request text. */
typedef struct QX_UF_URL_INFO {
  uint32_t u32Method;     /* 0: 0 GET, 1 POST */
  uint32_t u32Scheme;     /* 4: 0 HTTP, 1 HTTPS, 2 FTP, 3 FTPS */
  const char* pszDomain;  /* 8: not terminated */
  uint32_t u32DomainLen;  /* 16 */
  const char* pszPath;    /* 20: not terminated */
  uint32_t u32PathLen;    /* 28 */
} QX_UF_URL_INFO;

/* The raw text of an HTTP request as a proxy or filter saw it (16 bytes).
 * Only the request line and the Host header are read. */
typedef struct QX_UF_HTTPREQ_INFO {
  uint32_t u32Scheme;       /* 0: 0 HTTP, 1 HTTPS: used when the request line names no scheme */
  uint32_t u32RequestLen;   /* 4: bytes of the text; above INT32_MAX is refused */
  const char* pszRequest;   /* 8: need not be terminated */
} QX_UF_HTTPREQ_INFO;
QXUF_PACK_END

/* ---- URL normalization ------------------------------------------------ */

/* Bytes of the text of a NormalizedUrlParts record (at most 2317 and a NUL). */
#define QX_UF_NORMALIZED_URL_PARTS_TEXT_SIZE 2318

/* The URL normalizer's result as QX_UF_normalizeURL returns it (2392 bytes):
 * the normalized text "host:port/path?query", NUL-terminated, its length, and
 * pointer and length pairs of its parts. The pointers point into the record's
 * own text (a part the form does not produce is NULL with length 0), so a
 * copy made with memcpy points into the original: copy the text and rebase
 * each pointer by its offset from szNormalizedURL. The query part begins with
 * the '?' (or '#' when fragments are kept) that ended the path. */
QXUF_PACK_BEGIN
typedef struct NormalizedUrlParts {
  char szNormalizedURL[QX_UF_NORMALIZED_URL_PARTS_TEXT_SIZE];
  uint64_t ui64NormalizedURLLen;
  char* pszHost;
  uint64_t ui64HostLen;
  char* pszPort;
  uint64_t ui64PortLen;
  char* pszPath;
  uint64_t ui64PathLen;
  char* pszQuery;
  uint64_t ui64QueryLen;
} NormalizedUrlParts;
QXUF_PACK_END

/* ---- Marzel pattern import -------------------------------------------- */

/* The host's resource control of a Marzel pattern import: called with
 * ResCtrlCallbackParam after every CpuResCtrlInterval records written into a
 * store; it answers non-zero to let the import go on and 0 to stop it. */
typedef uint8_t (*QX_UF_RES_CTRL_CALLBACK)(void* param);

QXUF_PACK_BEGIN
/* 20 bytes, offsets are interface. */
typedef struct QX_UF_CPU_RES_CTRL_OPT {
  uint32_t CpuResCtrlInterval;             /* 0: records between two calls; 0 never calls */
  QX_UF_RES_CTRL_CALLBACK ResCtrlCallback; /* 4: may be null: never called */
  void* ResCtrlCallbackParam;              /* 12: handed to the callback as it stands */
} QX_UF_CPU_RES_CTRL_OPT;
QXUF_PACK_END

/* ---- Engine life cycle ------------------------------------------------ */

/* Starts the engine for classic ratings (init type 1) with the engine cache.
 * Both identifier texts are required; they are carried in the requests.
 * Returns 1; -105 when the engine runs already; else the failed step's code
 * (the engine is then not started). */
QXUF_API int32_t QX_UF_initEng(const char* identifier1, const char* identifier2);

/* Starts the engine with the init type of `initEx` (null: type 1). Types 1
 * and 2 then need QX_UF_allocEnv; type 3 is ready at once. Returns 1; -105
 * when the engine runs already; -1 for a record with SN not 0 or an unknown
 * type; else the failed step's code. */
QXUF_API int32_t QX_UF_initEngEx(const char* identifier1, const char* identifier2, const QX_UF_INIT_EX* initEx);

/* Makes the environment (the engine cache) of an engine started through
 * QX_UF_initEngEx. Returns 1; -106 not started; -114 started by
 * QX_UF_initEng; -115 allocated already (always for type 3), or the cache
 * not made. */
QXUF_API int32_t QX_UF_allocEnv(void);

/* Frees the environment. Returns 1; -106 not started; -114 started by
 * QX_UF_initEng; -116 freed already. */
QXUF_API int32_t QX_UF_freeEnv(void);

/* Stops an engine started by QX_UF_initEng. Returns 1; -106 not started;
 * -114 started by QX_UF_initEngEx. */
QXUF_API int32_t QX_UF_uninitEng(void);

/* Stops an engine started by QX_UF_initEngEx. Returns 1; -106 not started;
 * -114 started by QX_UF_initEng; -1 while the environment of type 1 or 2 is
 * allocated. */
QXUF_API int32_t QX_UF_uninitEngEx(void);

/* Writes the engine's version into each pointer given (the text stays valid
 * while the engine runs). Returns 1; -106 not started. */
QXUF_API int32_t QX_UF_getEngineVersion(uint32_t* major, uint32_t* minor, uint32_t* build, const char** text);

/* Writes the loaded local pattern's version into each pointer given (the
 * text stays valid until the engine stops). Returns 1; -106 not started or
 * environment not allocated; -117 init type 3. */
QXUF_API int32_t QX_UF_getPatternVersion(uint32_t* engine, uint32_t* minor, uint32_t* patch, uint32_t* number,
                                         const char** text);

/* ---- Options ---------------------------------------------------------- */

/* Option IDs of QX_UF_setOption and QX_UF_getOption (and of the container
 * options). */
#define QX_UF_OPTION_RS_INFO 1u
#define QX_UF_OPTION_PROXY 2u
#define QX_UF_OPTION_RATING_TYPE 3u
#define QX_UF_OPTION_CACHE_SIZE 4u
#define QX_UF_OPTION_CACHE_LIFE 5u
#define QX_UF_OPTION_TRANSMIT_TIMEOUT 6u
#define QX_UF_OPTION_BACKUP_RS_INFO 7u
#define QX_UF_OPTION_CONNECT_TIMEOUT 8u
#define QX_UF_OPTION_RATING_PROTOCOL 9u
#define QX_UF_OPTION_KPX_ZONE 10u
#define QX_UF_OPTION_DNS_SERVER 12u
#define QX_UF_OPTION_DNS_TIMEOUT 13u
#define QX_UF_OPTION_SHARED_CACHE 14u
#define QX_UF_OPTION_NO_CAS_FILE_EXT_LIST 15u
#define QX_UF_OPTION_KVELP_KEY 16u
#define QX_UF_OPTION_SOCKET_FAMILY 17u
#define QX_UF_OPTION_EXTRA_HEADER 18u
#define QX_UF_OPTION_LOCAL_DB_ONLINE 19u
#define QX_UF_OPTION_DNS_RESOLVER 20u
#define QX_UF_OPTION_KEEP_ALIVE 21u
#define QX_UF_OPTION_FILE_EXCLUSION 22u
#define QX_UF_OPTION_LOCAL_CLOUD_TTL 23u
#define QX_UF_OPTION_RETRY 24u
#define QX_UF_OPTION_JVQ_GUID 25u
#define QX_UF_OPTION_URL_NORMALIZATION 26u
#define QX_UF_OPTION_LOOKUP_CACHE_FIRST 27u
#define QX_UF_OPTION_CLICK_URL_INFO 28u
#define QX_UF_OPTION_UNPACK_QUERY_URL 29u
#define QX_UF_CONTAINER_OPT_SSL_MIN_VERSION 30u
#define QX_UF_CONTAINER_OPT_SSL_VERIFY_PEER 31u
#define QX_UF_CONTAINER_OPT_SSL_VERIFY_HOST 32u
#define QX_UF_CONTAINER_OPT_SSL_CIPHER_SUITE 33u
#define QX_UF_CONTAINER_OPT_SSL_CERTIFICATE 34u
#define QX_UF_OPTION_JVQ_PGUID 35u
#define QX_UF_OPTION_BKG_PROC 36u
#define QX_UF_OPTION_TCP_KEEPALIVE 37u
#define QX_UF_OPTION_NO_CACHE_CAS_CATEGORY_MAP 38u
#define QX_UF_OPTION_NOTEWORTHY_CATEGORY 39u
#define QX_UF_CONTAINER_OPT_SSL_IS_FIPS_ENABLED 41u
#define QX_UF_CONTAINER_OPT_SSL_CIPHER_LIST 42u
#define QX_UF_CONTAINER_OPT_SSL_TLS13_CIPHER_LIST 43u
#define QX_UF_OPTION_WORKING_FOLDER 101u

/* Proxy types of QX_UF_PROXY_SETTING. */
#define QX_UF_PROXY_TYPE_NONE 0u
#define QX_UF_PROXY_TYPE_HTTP 1u
#define QX_UF_PROXY_TYPE_SOCKS4 2u
#define QX_UF_PROXY_TYPE_SOCKS5 3u

/* Types of QX_UF_EXTRA_HEADER. */
#define QX_UF_EXTRA_HEADER_SET_CLEAN 0u
#define QX_UF_EXTRA_HEADER_SET_APPEND_PAIR 1u
#define QX_UF_EXTRA_HEADER_GET_ENCRYPT_ALL 20u

#define QX_UF_SERVER_HOST_SIZE 257u
#define QX_UF_SERVER_API_PREFIX_SIZE 65u
#define QX_UF_SERVER_INFO_SHORT_SIZE 260u  /* QX_UF_SERVER_INFO without its API prefix */

QXUF_PACK_BEGIN
/* A rating server (options 1 and 7): 324 bytes, or its first 260 without the
 * API prefix. */
typedef struct QX_UF_SERVER_INFO {
  uint16_t u16Port;                                /* 0 */
  char szHost[QX_UF_SERVER_HOST_SIZE];             /* 2 */
  char szApiPrefix[QX_UF_SERVER_API_PREFIX_SIZE];  /* 259: empty or beginning with '/' */
} QX_UF_SERVER_INFO;

/* The proxy (option 2), short form: 364 bytes. */
typedef struct QX_UF_PROXY_SETTING {
  uint32_t u32Type;                        /* 0: QX_UF_PROXY_TYPE_* */
  uint16_t u16Port;                        /* 4 */
  char szHost[QX_UF_SERVER_HOST_SIZE];     /* 6 */
  char szUser[33];                         /* 263 */
  char szPassword[65];                     /* 296 */
  uint8_t au8Unused[3];                    /* 361 */
} QX_UF_PROXY_SETTING;

/* The proxy (option 2), long form: 776 bytes. */
typedef struct QX_UF_PROXY_SETTING_LONG {
  uint32_t u32Type;                        /* 0: QX_UF_PROXY_TYPE_* */
  uint16_t u16Port;                        /* 4 */
  char szHost[QX_UF_SERVER_HOST_SIZE];     /* 6 */
  char szUser[256];                        /* 263 */
  char szPassword[256];                    /* 519 */
  uint8_t u8Unused;                        /* 775 */
} QX_UF_PROXY_SETTING_LONG;

/* The KVELP key (option 16): 10 bytes. */
typedef struct QX_UF_KVELP_KEY {
  uint16_t u16KeyID;    /* 0: 0 to 1331 */
  uint8_t au8Key[8];    /* 2: the DES key */
} QX_UF_KVELP_KEY;

/* An extra-header change or read (option 18): 20 bytes. */
typedef struct QX_UF_EXTRA_HEADER {
  uint32_t u32Type;     /* 0: QX_UF_EXTRA_HEADER_* */
  char* pszKey;         /* 4 */
  char* pszValue;       /* 12 */
} QX_UF_EXTRA_HEADER;

/* Background forwarding (option 36): 8 bytes. */
typedef struct QX_UF_BKG_PROC_SETTING {
  uint8_t u8Enable;       /* 0 */
  uint8_t au8Unused[3];   /* 1 */
  uint32_t u32MaxQueueSize;  /* 4: 1 to 0x80000 when enabled, 0 when not */
} QX_UF_BKG_PROC_SETTING;
QXUF_PACK_END

/* Sets option `id` of the default container (engine started with init type 1
 * or 2; IDs 1-10, 12-22, 24-27, 30-38 and 41-43) from `size` bytes at
 * `value`. Returns 1; -106 not started; -117 init type 3; -201 an ID not
 * accepted; else the option's code. */
QXUF_API int32_t QX_UF_setOption(int32_t id, const void* value, uint32_t size);

/* Reads option `id` of the default container into `buffer` of *size bytes
 * (some IDs write the needed size back). Returns as QX_UF_setOption. */
QXUF_API int32_t QX_UF_getOption(int32_t id, void* buffer, uint32_t* size);

/* ---- Patterns ---------------------------------------------------------- */

/* Imports the pattern folder `patternDir` into the engine's local pattern
 * database, with `cacheDir` as the folder of its cache file "UrlPtnCache.bin"
 * (both UTF-8): the cache file when it holds the newest version, else the
 * newest full pattern and its newest delta; a new cache file is written when
 * the loaded version changed. `reserved1` and `reserved2` are not used. With
 * `removeOldFiles` the pattern files the loaded version does not need are
 * deleted. Returns 1 after any import attempt (QX_UF_getPatternVersion tells
 * what is loaded); -106 not started; -117 init type 3; -1 a null folder; -3;
 * -11 a folder that is not UTF-8. */
QXUF_API int32_t QX_UF_importPatterns(const char* patternDir, const char* cacheDir, void* reserved1, void* reserved2,
                                      uint8_t removeOldFiles);

/* Builds the cache file of the pattern folder `patternDir` in `cacheDir`
 * (UTF-8) without touching the engine's database. Returns 1 (also when the
 * cache file is current); -106; -117; -1; -3; -11; -16 the pattern folder not
 * resolvable; else the failure of making the handle or writing the file. */
QXUF_API int32_t QX_UF_buildPatternCache(const char* patternDir, const char* cacheDir);

/* ---- Engine cache ----------------------------------------------------- */

/* Empties the engine cache. Returns 1; -106; -117 init type 3; -607. */
QXUF_API int32_t QX_UF_purgeCache(void);

/* Merges the cache file at the UTF-8 `path` into the engine cache (`merge`
 * is only logged: a load always merges). Returns 1; -1 null or empty path;
 * -106; -117; -11 a path that is not UTF-8; -606 a file refused. */
QXUF_API int32_t QX_UF_loadCacheFromFile(const char* path, int8_t merge);

/* Writes the engine cache to the cache file at the UTF-8 `path`. Returns as
 * QX_UF_loadCacheFromFile. */
QXUF_API int32_t QX_UF_flushCacheToFile(const char* path, int8_t merge);

/* Stores the host's rating of a URL given as parts (`ip` is for the log
 * only, may be null) for `cacheLife` minutes (below 1: 5 minutes). Returns
 * 1; -106; -114 started by QX_UF_initEng; -117 init type 3; -1 a null or
 * unusable rating; -313 a pharming rating; the URL processing codes. */
QXUF_API int32_t QX_UF_insertCacheRecord(const char* domain, uint32_t domainLength, uint16_t port, const char* path,
                                         uint32_t pathLength, const char* ip, uint32_t cacheLife,
                                         const QX_UF_RATING_DATA_EX* rating);

/* Does nothing. Returns 0. */
QXUF_API int32_t QX_UF_removeCacheRecord(void);

/* ---- Containers (init type QX_UF_INIT_CONTEXT) --------------------------- */

/* A container: one options block, into which objects are loaded and on
 * which rating contexts are made. Opaque to the host. */
typedef struct QX_UF_CONTAINER QX_UF_CONTAINER;

QXUF_PACK_BEGIN
/* What a container is made with (24 bytes). */
typedef struct QX_UF_CONTAINER_INFO {
  const QX_WCHAR* pcwszWorkingFolder; /* 0: UTF-16, terminated */
  const char* pcszIdentifier1;        /* 8: the first identifier the requests carry */
  const char* pcszIdentifier2;        /* 16: the second one */
} QX_UF_CONTAINER_INFO;
QXUF_PACK_END

/* Every call below first needs the engine ready after QX_UF_initEngEx with
 * QX_UF_INIT_CONTEXT: -106 not ready; -114 started by
 * QX_UF_initEng; -117 another init type. A handle with a wrong signature
 * gives -1. */

/* Makes a container with a fresh options block into *phCtner (cleared
 * first). Returns 1; -1 a null argument; -3 no memory; else the block's code. */
QXUF_API int32_t QX_UF_initContainer(QX_UF_CONTAINER** phCtner, const QX_UF_CONTAINER_INFO* pvParam);

/* Frees *phCtner and clears it; a null *phCtner returns 1. Returns 1; -1 a
 * null argument; -24 a rating context still made on it. The objects loaded
 * into it stay. */
QXUF_API int32_t QX_UF_uninitContainer(QX_UF_CONTAINER** phCtner);

/* Sets option `eOptID` (1-3, 6-9, 12, 13, 15-18, 20-39, 41-43) of the
 * container from `u32DataSize` bytes at `pvData`, under the container's
 * option lock. Returns 1; -1; -13 the lock failed; -201 an ID not
 * accepted; else the option's code. */
QXUF_API int32_t QX_UF_setContainerOpt(QX_UF_CONTAINER* hCtner, int32_t eOptID, const void* pvData,
                                       uint32_t u32DataSize);

/* Reads option `eOptID` of the container into `pvBuffer` of
 * *pu32BufferSize bytes (some IDs write the needed size back). Returns as
 * QX_UF_setContainerOpt, without the lock. */
QXUF_API int32_t QX_UF_getContainerOpt(QX_UF_CONTAINER* hCtner, int32_t eOptID, void* pvBuffer,
                                       uint32_t* pu32BufferSize);

/* ---- Objects (init type QX_UF_INIT_CONTEXT) ------------------------------ */

/* Object IDs: the store an object wraps. */
#define QX_UF_OBJECT_ID_CACHE 0u       /* the engine cache */
#define QX_UF_OBJECT_ID_PTN 1u         /* the local pattern database */
#define QX_UF_OBJECT_ID_MARZEL 2u      /* the Marzel database */
#define QX_UF_OBJECT_ID_NEW_DOMAIN 3u  /* the new-domain database */

/* Action IDs of QX_UF_manipulateObject, with the object ID each is for and
 * its parameter record. */
#define QX_UF_OBJ_ACT_CACHE_LOAD 0u          /* 0: QX_UF_OBJECT_INFO_CACHE_LOAD */
#define QX_UF_OBJ_ACT_CACHE_DUMP 1u          /* 0: QX_UF_OBJECT_INFO_CACHE_DUMP */
#define QX_UF_OBJ_ACT_CACHE_PURGE 2u         /* 0: none */
#define QX_UF_OBJ_ACT_CACHE_RESIZE 3u        /* 0: QX_UF_OBJECT_INFO_CACHE_RESIZE */
#define QX_UF_OBJ_ACT_PTN_IMPORT 10u         /* 1: QX_UF_OBJECT_INFO_PTN_IMPORT */
#define QX_UF_OBJ_ACT_PTN_PURGE 11u          /* 1: none */
#define QX_UF_OBJ_ACT_PTN_GETVER 12u         /* 1: QX_UF_OBJECT_INFO_PTN_GETVER */
#define QX_UF_OBJ_ACT_MARZEL_IMPORT 20u      /* 2: QX_UF_OBJECT_INFO_MARZEL_PTN_IMPORT */
#define QX_UF_OBJ_ACT_MARZEL_FORCE_IMPORT 21u
#define QX_UF_OBJ_ACT_MARZEL_GETVER 22u      /* 2: QX_UF_OBJECT_INFO_MARZEL_PTN_GETVER */
#define QX_UF_OBJ_ACT_INSERT_RECORD 23u      /* 2 or 3: QX_UF_OBJECT_INFO_MARZEL_PTN_INSERT */
#define QX_UF_OBJ_ACT_INSERT_RECORDS 24u     /* 2 or 3: QX_UF_OBJECT_INFO_MARZEL_PTN_INSERT */
#define QX_UF_OBJ_ACT_CONNECT 25u            /* 2 or 3: QX_UF_OBJECT_INFO_MARZEL_CONNECT */
#define QX_UF_OBJ_ACT_NEW_DOMAIN_IMPORT 30u  /* 3: QX_UF_OBJECT_INFO_MARZEL_PTN_IMPORT */
#define QX_UF_OBJ_ACT_NEW_DOMAIN_FORCE_IMPORT 31u
#define QX_UF_OBJ_ACT_NEW_DOMAIN_GETVER 32u  /* 3: QX_UF_OBJECT_INFO_MARZEL_PTN_GETVER */

/* Bytes of the version texts the version actions fill, terminator included. */
#define QX_UF_OBJECT_VERSION_TEXT_SIZE 128u

QXUF_PACK_BEGIN
/* An object: one store of the engine (16 bytes). */
typedef struct QX_UF_OBJECT {
  uint32_t u32Signature;  /* 0: 0x12345678 */
  uint32_t u32ObjectID;   /* 4: QX_UF_OBJECT_ID_* */
  void* pvHandle;         /* 8: the store */
} QX_UF_OBJECT;

/* Object 0's parameter (8 bytes). */
typedef struct QX_UF_OBJECT_INFO_CACHE_INIT {
  uint32_t u32CacheSize;   /* 0: bytes */
  uint8_t bShared;         /* 4: a shared cache is refused */
  uint8_t au8Reserved[3];  /* 5 */
} QX_UF_OBJECT_INFO_CACHE_INIT;

/* The parameter of objects 2 and 3 (12 bytes); sizes 0 take 4096 and 8192 KB,
 * at most 0x3FFFFF KB. */
typedef struct QX_UF_OBJECT_INFO_MARZEL_INIT {
  uint32_t u32WriteBufferSize;  /* 0: KB */
  uint32_t u32CacheSize;        /* 4: KB */
  uint8_t bReadChecksum;        /* 8 */
  uint8_t au8Reserved[3];       /* 9 */
} QX_UF_OBJECT_INFO_MARZEL_INIT;

/* Actions 0 and 1 (8 bytes each): the cache file. */
typedef struct QX_UF_OBJECT_INFO_CACHE_LOAD {
  const QX_WCHAR* pcwszPath;  /* 0: UTF-16, terminated */
} QX_UF_OBJECT_INFO_CACHE_LOAD;
typedef struct QX_UF_OBJECT_INFO_CACHE_DUMP {
  const QX_WCHAR* pcwszPath;  /* 0: UTF-16, terminated */
} QX_UF_OBJECT_INFO_CACHE_DUMP;

/* Action 3 (4 bytes): 0 turns the cache off, else 0x100000 to 0x20000000. */
typedef struct QX_UF_OBJECT_INFO_CACHE_RESIZE {
  uint32_t u32CacheSize;  /* 0: bytes */
} QX_UF_OBJECT_INFO_CACHE_RESIZE;

/* Action 10 (20 bytes). */
typedef struct QX_UF_OBJECT_INFO_PTN_IMPORT {
  const QX_WCHAR* pcwszPtnDir;   /* 0: the pattern folder */
  const QX_WCHAR* pcwszWorkDir;  /* 8: the folder of the pattern cache file */
  uint8_t bOnlineSwitch;         /* 16: lookups go on against the old database while loading */
  uint8_t bPurgeOldPattern;      /* 17: delete the pattern files the loaded version does not need */
  uint8_t au8Reserved[2];        /* 18 */
} QX_UF_OBJECT_INFO_PTN_IMPORT;

/* Action 12 (144 bytes), filled by the engine. */
typedef struct QX_UF_OBJECT_INFO_PTN_GETVER {
  uint32_t u32EngineVersion;                      /* 0 */
  uint32_t u32MinorVersion;                       /* 4 */
  uint32_t u32PatchVersion;                       /* 8 */
  uint32_t u32VersionNumber;                      /* 12 */
  char szVersion[QX_UF_OBJECT_VERSION_TEXT_SIZE]; /* 16: terminated */
} QX_UF_OBJECT_INFO_PTN_GETVER;

/* Actions 20, 21, 30 and 31 (36 bytes). */
typedef struct QX_UF_OBJECT_INFO_MARZEL_PTN_IMPORT {
  const QX_WCHAR* pcwszPtnDir;         /* 0: the pattern folder */
  const QX_WCHAR* pcwszWorkDir;        /* 8: the folder of the stores */
  QX_UF_CPU_RES_CTRL_OPT stCpuResCtrl; /* 16: the host's resource control */
} QX_UF_OBJECT_INFO_MARZEL_PTN_IMPORT;

/* Actions 22 and 32 (132 bytes), filled by the engine. */
typedef struct QX_UF_OBJECT_INFO_MARZEL_PTN_GETVER {
  uint32_t u32Version;                            /* 0 */
  char szVersion[QX_UF_OBJECT_VERSION_TEXT_SIZE]; /* 4: "%08u" */
} QX_UF_OBJECT_INFO_MARZEL_PTN_GETVER;

/* Actions 23 and 24 (any size from 8 bytes on: only the first field is
 * read): one JSON record object, or an array of them. */
typedef struct QX_UF_OBJECT_INFO_MARZEL_PTN_INSERT {
  const char* pcszContent;  /* 0: terminated JSON text */
} QX_UF_OBJECT_INFO_MARZEL_PTN_INSERT;

/* Action 25 (any size from 8 bytes on: only the first field is read). */
typedef struct QX_UF_OBJECT_INFO_MARZEL_CONNECT {
  const QX_WCHAR* pcwszWorkDir;  /* 0: the folder of the stores */
} QX_UF_OBJECT_INFO_MARZEL_CONNECT;
QXUF_PACK_END

/* Each call below guards as the container calls do. */

/* Makes an object of `u32ObjectID` with its parameter record (object 1
 * takes none) into *phObj (cleared first). Returns 1; -1 a null argument, an
 * unknown ID, a size other than the record's or a size out of range; -3;
 * else the store's code. */
QXUF_API int32_t QX_UF_initObject(QX_UF_OBJECT** phObj, uint32_t u32ObjectID, const void* pvParam,
                                  uint32_t u32ParamSize);

/* Runs action `u32ActionID` on the object with its parameter record.
 * Returns 1; -1 a null argument, an unknown action, an action of another
 * object or a size other than the record's; -602, -603 a cache size out of
 * range; -3731 (actions 20, 21) and -3751 (30, 31) a damaged store, -3701,
 * -3703, -3704, -6 and -16 from an import whose other failures return 1;
 * -23 no records and -402 a record not written from an insert (whose
 * version and lock failures return 1); else the store's code. */
QXUF_API int32_t QX_UF_manipulateObject(QX_UF_OBJECT* hObj, uint32_t u32ActionID, void* pvParam,
                                        uint32_t u32ParamSize);

/* Frees *phObj with its store and clears it; a null *phObj returns 1.
 * Returns 1; -1 a null argument; -24 the object still loaded into a
 * container. */
QXUF_API int32_t QX_UF_uninitObject(QX_UF_OBJECT** phObj);

/* Loads the object into the container's slot of its ID, in place of the one
 * there. Returns 1; -1 a null argument or an unknown ID. */
QXUF_API int32_t QX_UF_loadObject(QX_UF_CONTAINER* hCtner, QX_UF_OBJECT* hObj);
/* ---- Rating contexts (init type QX_UF_INIT_CONTEXT) ---------------------- */

/* A rating context: made on a container, used by one thread at a time to
 * rate URLs and read the results. Opaque to the host. */
typedef struct QX_UF_CTX2 QX_UF_CTX2;

/* Request types of QX_UF_rateURLCtx (QX_UF_CTX2_REQ_TYPE). */
#define QX_UF_CTX2_REQ_URL_INFO 0u       /* QX_UF_CTX2_URLREQ_INFO */
#define QX_UF_CTX2_REQ_RAW_URL 1u        /* QX_UF_CTX2_RAWURL_INFO */
#define QX_UF_CTX2_REQ_RAW_URL_LOCAL 2u  /* as 1, without asking the rating service */
#define QX_UF_CTX2_REQ_DNS_RESPONSE 3u   /* QX_UF_CTX2_DNSREQ_INFO */

QXUF_PACK_BEGIN
/* A URL given as parts (request type 0, 56 bytes). */
typedef struct QX_UF_CTX2_URLREQ_INFO {
  uint32_t u32Method;       /* 0: 0 GET, 1 POST */
  uint32_t u32Scheme;       /* 4: 0 HTTP, 1 HTTPS, 2 FTP, 3 FTPS */
  const char* pszDomain;    /* 8 */
  uint32_t u32DomainLen;    /* 16 */
  const char* pszPath;      /* 20 */
  uint32_t u32PathLen;      /* 28 */
  uint8_t au8Reserved[12];  /* 32: not read */
  const char* pszIP;        /* 44: resolved address text, terminated; may be NULL */
  uint16_t u16Port;         /* 52: 0 means 80 */
  uint8_t au8Unused[2];     /* 54 */
} QX_UF_CTX2_URLREQ_INFO;

/* A raw URL (request types 1 and 2, 36 bytes). */
typedef struct QX_UF_CTX2_RAWURL_INFO {
  uint32_t u32Method;       /* 0: 0 GET, 1 POST */
  const char* pszURL;       /* 4 */
  uint32_t u32URLLen;       /* 12 */
  const char* pszIP;        /* 16: resolved address text, terminated; may be NULL */
  uint8_t au8Reserved[12];  /* 24: not read */
} QX_UF_CTX2_RAWURL_INFO;

/* A host and the address a DNS answer gave for it (request type 3, 32 bytes). */
typedef struct QX_UF_CTX2_DNSREQ_INFO {
  uint32_t u32Method;     /* 0: 8, 9 or 10; 9 and 10 need the address */
  uint32_t u32Scheme;     /* 4: 4 or 5 */
  const char* pszHost;    /* 8 */
  uint32_t u32HostLen;    /* 16 */
  const char* pszIP;      /* 20 */
  uint32_t u32IPLen;      /* 28 */
} QX_UF_CTX2_DNSREQ_INFO;

/* A URL to pack into a click-time query URL: 24 bytes, or 32 with the click
 * time (sent as "&rct=<decimal>"). */
typedef struct QX_UF_CLICK_TIME_URL_INFO {
  const char* pszURL;     /* 0 */
  uint32_t u32URLLen;     /* 8 */
  const char* pszUMID;    /* 12: 36 bytes */
  uint32_t u32UMIDLen;    /* 20 */
  int64_t i64ClickTime;   /* 24: only in the 32-byte form */
} QX_UF_CLICK_TIME_URL_INFO;
QXUF_PACK_END

/* The size of QX_UF_CLICK_TIME_URL_INFO without the click time. */
#define QX_UF_CLICK_TIME_URL_INFO_SHORT_SIZE 24u

/* Result items of QX_UF_getResult (QX_UF_CTX2_RESULT_TYPE), with the exact
 * buffer size each needs. */
#define QX_UF_CTX2_RESULT_RATING_DATA_EX 0u             /* 116: QX_UF_RATING_DATA_EX */
#define QX_UF_CTX2_RESULT_KPX_SCORE 101u                /* 1 */
#define QX_UF_CTX2_RESULT_KPX_FACTOR 102u               /* 32 */
#define QX_UF_CTX2_RESULT_CATEGORY_NO 201u              /* 4 */
#define QX_UF_CTX2_RESULT_CATEGORIES 202u               /* 4 */
#define QX_UF_CTX2_RESULT_RATING_RESULT_CODE 301u       /* 4 */
#define QX_UF_CTX2_RESULT_RATING_MATCH_CAS 302u         /* 1: cascade level, -1 none */
#define QX_UF_CTX2_RESULT_RATING_MATCH_TTL32 303u       /* 4: seconds */
#define QX_UF_CTX2_RESULT_MISC_PROCESS_TIME 1001u       /* 8: microseconds */
#define QX_UF_CTX2_RESULT_SSL_VERIFICATION_STATUS 1002u /* 4: 1 or a -11xx code */
#define QX_UF_CTX2_RESULT_PEER_IP_ADDRESS 1003u         /* 46 or more: terminated text */

/* Pack types of QX_UF_packURLCtx2. */
#define QX_UF_CTX2_PACK_CLICK_TIME_URL 1u    /* data: QX_UF_CLICK_TIME_URL_INFO */
#define QX_UF_CTX2_UNPACK_CLICK_TIME_URL 2u  /* data: the packed URL text */
#define QX_UF_CTX2_PACK_CLICK_TIME_URL_2 3u  /* packs as type 1 does */

/* Makes a rating context on `hCtner` with its own connection to the rating
 * service into *phCtx (cleared first). Returns 1; -1 a null argument or a
 * wrong signature; -3 no memory; else the connection's code. */
QXUF_API int32_t QX_UF_initCtx2(QX_UF_CONTAINER* hCtner, QX_UF_CTX2** phCtx);

/* Destroys *phCtx and clears it; a null *phCtx returns 1. Returns 1; -1 a
 * null argument or a wrong signature. */
QXUF_API int32_t QX_UF_uninitCtx2(QX_UF_CTX2** phCtx);

/* Puts the context back into the state after making it, keeping its
 * connection, its context extra header and its buffers. Returns 1 or -1. */
QXUF_API int32_t QX_UF_cleanCtx2(QX_UF_CTX2* hCtx);

/* Rates the request `pvParam` (`ui32ParamSize` bytes, the record of request
 * type `eReqType`). Returns 1 (or another positive value) when rated, else a
 * negative code; the context keeps the value as its last status. */
QXUF_API int32_t QX_UF_rateURLCtx(QX_UF_CTX2* hCtx, uint32_t eReqType, const void* pvParam,
                                  uint32_t ui32ParamSize);

/* Writes result item `eResultType` into `pvParam` (`ui32ParamSize` bytes).
 * Without a successful last rating the items 0 to 303 describe a substitute
 * result: score 81 after -308, -310, -311 and -312, else 71. Returns the
 * context's last status (-3602 before any rating), or -1 when refused. */
QXUF_API int32_t QX_UF_getResult(QX_UF_CTX2* hCtx, uint32_t eResultType, void* pvParam, uint32_t ui32ParamSize);

/* Normalizes `pcvReqData` (`ui64ReqDataLen` bytes) of data type
 * `eReqDataType` (0 raw URL, 1 "host:port/path") under `ui32Flags` into
 * *pNormalizedUrl. Needs only a started engine, of any init type. Returns 1;
 * -106 not started; -1 bad arguments or type 2; -302 an unknown type or a
 * URL that does not normalize; -308, -311, -314, -315, -316 or -11 for the
 * refusals of the normalizer. */
QXUF_API int32_t QX_UF_normalizeURL(int32_t eReqDataType, const char* pcvReqData, uint64_t ui64ReqDataLen,
                                    uint32_t ui32Flags, NormalizedUrlParts* pNormalizedUrl);

/* Packs (types 1 and 3) a QX_UF_CLICK_TIME_URL_INFO into a click-time query
 * URL with the container's click-time settings (option 28), or unpacks
 * (type 2) such a URL, into `pvOut` of *pui32OutSize bytes; the size becomes
 * the length written (or needed, with -11). The result is not terminated.
 * Returns 1; -1; -3801 option 28 not set; else a packing code. */
QXUF_API int32_t QX_UF_packURLCtx2(QX_UF_CTX2* hCtx, uint32_t ePackType, const void* pcvData, uint32_t ui32DataSize,
                                   char* pvOut, uint32_t* pui32OutSize);

/* ---- Rating context headers and options (init type QX_UF_INIT_CONTEXT) -- */

/* Options of a rating context (QX_UF_setOptionCtx2, QX_UF_getOptionCtx2):
 * the user agent (at most 260 bytes), referer (at most 2318), image SHA-1 (40
 * hexadecimal digits, or none), private-IP list (at most 128 bytes of
 * hexadecimal digits and ":.,[]xX") that its requests carry; the rating type
 * in place of the container's option 3 (a u32); the JVQ GUID and PGUID in
 * place of the container's (36 characters, or size 0 for none). The four
 * texts are counted bytes without a terminator. */
#define QX_UF_CTX2_OPT_USER_AGENT 1
#define QX_UF_CTX2_OPT_REFERER 2
#define QX_UF_CTX2_OPT_IMAGE_SHA1 3
#define QX_UF_CTX2_OPT_PRIVATE_IP 4
#define QX_UF_CTX2_OPT_RATING_TYPE 5
#define QX_UF_CTX2_OPT_GUID 6
#define QX_UF_CTX2_OPT_PGUID 7

/* Sets (type 1, a non-empty key and value; the key must not begin with
 * "_QXUF_" in any case) or cleans (type 0) the context's one extra header.
 * The record is not copied: the host keeps it and its texts alive and
 * unchanged until it sets another one, cleans the header or destroys the
 * context; cleaning the context leaves it in place. Returns 1, or -1 for a
 * null or wrong handle or record, or another type. */
QXUF_API int32_t QX_UF_setExtraHeaderCtx2(QX_UF_CTX2* hCtx, const QX_UF_EXTRA_HEADER* pHdr);

/* Adds the encrypted extra header "_QXUF_ENC_<cszName in upper case>" whose
 * value is cszValue enciphered (AES-128-CBC, the IV taken from the SHA-1 of
 * cszColEncKey, zero bytes filling the last block) and URL-safe
 * Base64-encoded, at most 4095 characters. The context keeps at most 100 until
 * it is cleaned. Returns 1; -1 a null or wrong handle, a null text, an empty
 * name or value; -2 the cipher not made; -3 the 101st header, or no memory;
 * -19 a value whose text would pass 4095 characters. */
QXUF_API int32_t QX_UF_setEncryptedHeaderCtx2(QX_UF_CTX2* hCtx, const char* cszColEncKey, const char* cszName,
                                              const char* cszValue);

/* Sets option eOptID (QX_UF_CTX2_OPT_*) of the context from u32ParamSize bytes
 * at pcvParam (not null, also for size 0). Returns 1; -1 a null or wrong
 * handle or data, a bad value; -11 a text over its maximum; -201 another ID;
 * -202 a wrong size. A refusal leaves the option as it was. */
QXUF_API int32_t QX_UF_setOptionCtx2(QX_UF_CTX2* hCtx, int32_t eOptID, const void* pcvParam, uint32_t u32ParamSize);

/* Reads option eOptID of the context into pvParam of *pu32ParamSize bytes:
 * the texts' bytes with their count in *pu32ParamSize (-11 and the count
 * needed when they do not fit); the rating type (size 4), the container's
 * when the context has none of its own; a GUID's 36 characters (37 with the
 * terminator when the buffer holds it; -202 and 36 in *pu32ParamSize below
 * 36). Returns 1 or the code; -201 another ID. */
QXUF_API int32_t QX_UF_getOptionCtx2(QX_UF_CTX2* hCtx, int32_t eOptID, void* pvParam, uint32_t* pu32ParamSize);

/* ---- Logging ---------------------------------------------------------- */

/* Stores the enabled flag and both host callbacks of this engine's logger (each
 * may be null; messages reach the host only with both set). Returns 1. */
QXUF_API int32_t QX_UF_initLog(uint8_t enable, QX_UF_LOG_WRITE_FUNC write,
                                QX_UF_LOG_FILTER_FUNC filter);

/* Stores only the enabled flag of this engine's logger; callbacks stay. Returns 1. */
QXUF_API int32_t QX_UF_enableLog(uint8_t enable);

QXUF_EXTERN_C_END

#endif
