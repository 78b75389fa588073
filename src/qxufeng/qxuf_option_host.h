// qxuf_option_host.h - the setters and readers of the options that name a
// host: the rating server (option 1), the proxy (option 2) and the backup
// rating server (option 7). Their texts go into connects, request lines and
// "Host:" lines, so a host holding a control byte is refused here, at the
// option, rather than by every request later. The host records may come
// with unterminated fields: every field is read within its own bytes.
//
// Proxy credentials never reach a log line; the lines only tell whether
// each is set.
//
// Thread safety: as qxuf_option.h.
#ifndef QXUF_QXUFENG_QXUF_OPTION_HOST_H
#define QXUF_QXUFENG_QXUF_OPTION_HOST_H

#include <cstdint>

#include "qxufeng/qxuf_options.h"

// Option 1 from a QX_UF_SERVER_INFO of 260 or 324 bytes; raises the
// connection version unless the server is reached through an HTTP proxy
// over HTTP, and turns T requests on. Returns 1, -202, -205, or the API
// prefix's code.
int32_t qx_uf_setRatingServerOption(QX_UF_CONTEXT_OPTIONS* block, const void* data, uint32_t size);

// Option 7, as option 1 on the backup server, without the version or the
// T-request flag.
int32_t qx_uf_setBackupServerOption(QX_UF_CONTEXT_OPTIONS* block, const void* data, uint32_t size);

// Reads option 1 or 7 into a QX_UF_SERVER_INFO of *size (260 or 324) bytes.
// Returns 1; -202 another size, -23 a 260-byte buffer when a prefix is set
// (both with 324 written to *size).
int32_t qx_uf_getRatingServerOption(QX_UF_CONTEXT_OPTIONS* block, void* buffer, uint32_t* size);
int32_t qx_uf_getBackupServerOption(QX_UF_CONTEXT_OPTIONS* block, void* buffer, uint32_t* size);

// Option 2 from a QX_UF_PROXY_SETTING (364 bytes) or QX_UF_PROXY_SETTING_LONG
// (776 bytes); forgets the smart proxy's state and raises the connection
// version. Returns 1, -202 or -204.
int32_t qx_uf_setProxyOption(QX_UF_CONTEXT_OPTIONS* block, const void* data, uint32_t size);

// Reads option 2 in the form *size names (the short form cuts the user to 32
// and the password to 64 characters). Returns 1; -202 with 776 in *size.
int32_t qx_uf_getProxyOption(QX_UF_CONTEXT_OPTIONS* block, void* buffer, uint32_t* size);

#endif
