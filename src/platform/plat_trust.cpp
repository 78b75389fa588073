// The system's trusted roots on Debian: the ca-certificates bundle.
#include "platform/plat_trust.h"

const char* plat_systemRootCertificatesFile() { return "/etc/ssl/certs/ca-certificates.crt"; }
