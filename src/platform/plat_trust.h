// plat_trust.h - where the system keeps the root certificates it trusts.
//
// On Debian the ca-certificates package keeps every trusted root in one PEM
// file, which update-ca-certificates rebuilds when the roots change.
//
// Thread safety: constant data; any thread may call it.
#ifndef QXUF_PLATFORM_PLAT_TRUST_H
#define QXUF_PLATFORM_PLAT_TRUST_H

// Returns the path of the PEM file of the system's trusted root certificates.
const char* plat_systemRootCertificatesFile();

#endif
