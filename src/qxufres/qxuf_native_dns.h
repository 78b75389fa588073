// qxuf_native_dns.h - the system's DNS servers, read from the resolver
// configuration file ("nameserver" lines of /etc/resolv.conf, or the file
// the setting names), in the file's order.
//
// Each "nameserver" address that is IPv4 (the inet_aton forms, as the
// system resolver reads them) or IPv6 text is one server, written as
// canonical text; other entries (names, scoped IPv6 addresses) and the
// three site-local placeholders fec0:0:0:ffff::1 to ::3 are skipped. The
// file is read anew at every detection, at most its first 64 KiB.
//
// Thread safety: any thread may detect; the path setting is guarded by a
// mutex and may change at any time (a detection uses the path it read).
#ifndef QXUF_QXUFRES_QXUF_NATIVE_DNS_H
#define QXUF_QXUFRES_QXUF_NATIVE_DNS_H

#include <cstdint>

// The configuration file read unless the setting names another.
constexpr const char* QX_UF_RESOLV_CONF_DEFAULT = "/etc/resolv.conf";

// Writes the `position`-th system DNS server (0 is taken as 1) into `output`
// (46 bytes). Returns `position` when there is such a server; 1 with the
// first server when there are fewer; 0 (output emptied) when there is none;
// -1 for a null output; -3 without memory; -4 (output emptied) when the file
// cannot be read.
int32_t qx_uf_detectNativeDNS(char* output, uint32_t position);

// Names the resolver configuration file that detections read (null or empty
// restores QX_UF_RESOLV_CONF_DEFAULT). Paths of 4096 bytes or more are refused.
// Returns true when the path was stored.
bool qx_uf_setResolvConfPath(const char* path);

#endif
