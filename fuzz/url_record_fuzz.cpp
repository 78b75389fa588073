// Fuzz harness of the processed-URL record (NormalizedURLData) and its
// wrappers. Input: u32 options, u8 form, then for form bit 0 the raw URL,
// else u16 port, u8 domain length, the domain and the path. A success must
// be a consistent record (parts, file name, directory level, IPv4 fields),
// and its copy must be the same record rebased onto the copy's text.
#include <cstring>

#include "qxufurl/qxuf_url_options.h"
#include "qxufurl/qxuf_url_process.h"
#include "support/fuzz_check.h"
#include "support/url_checks.h"

namespace {

// Returns the offset of `part` in `text`, or -1 for null.
long offsetIn(const char* part, const char* text) { return part ? static_cast<long>(part - text) : -1; }

void checkCopy(const NormalizedURLData& data) {
  NormalizedURLData copy;
  std::memset(&copy, 0xA5, sizeof copy);
  qxuf_copyUrlRecord(&copy, &data);
  FUZZ_CHECK(copy.ui32NormalizedURLLen == data.ui32NormalizedURLLen &&
                 std::memcmp(copy.szNormalizedURL, data.szNormalizedURL, data.ui32NormalizedURLLen + 1) == 0,
             "copied text differs");
  const char* a = data.szNormalizedURL;
  const char* b = copy.szNormalizedURL;
  FUZZ_CHECK(offsetIn(copy.pszHost, b) == offsetIn(data.pszHost, a) && copy.ui32HostLen == data.ui32HostLen &&
                 offsetIn(copy.pszPort, b) == offsetIn(data.pszPort, a) && copy.ui32PortLen == data.ui32PortLen &&
                 offsetIn(copy.pszPath, b) == offsetIn(data.pszPath, a) && copy.ui32PathLen == data.ui32PathLen &&
                 offsetIn(copy.pszFileName, b) == offsetIn(data.pszFileName, a) &&
                 copy.ui32FileNameLen == data.ui32FileNameLen &&
                 offsetIn(copy.pszQuery, b) == offsetIn(data.pszQuery, a) && copy.ui32QueryLen == data.ui32QueryLen,
             "copied parts are not rebased onto the copy");
  FUZZ_CHECK(copy.ui8DirLevel == data.ui8DirLevel && copy.bIPv4Format == data.bIPv4Format &&
                 std::memcmp(copy.aui8IPv4Addr, data.aui8IPv4Addr, 4) == 0,
             "copied fields differ");
}

}  // namespace

QXUF_FUZZ_TARGET(data, size) {
  qxuf_fuzz::Input in(data, size);
  const uint32_t options = in.u32();
  const bool raw = (in.u8() & 1) != 0;
  NormalizedURLData record;
  int32_t result;
  std::string input;
  if (raw) {
    input = in.rest();
    result = qx_uf_processURLEx_Raw(options, input.data(), static_cast<uint32_t>(input.size()), &record);
  } else {
    const uint16_t port = in.u16();
    const std::string domain = in.bytes(in.u8());
    const std::string path = in.rest();
    input = domain + ":" + std::to_string(port) + "/" + path;
    result = qx_uf_processURLEx(options, domain.data(), static_cast<uint32_t>(domain.size()), port,
                                path.data(), static_cast<uint32_t>(path.size()), &record);
    FUZZ_CHECK(result != QXUF_URL_ERR_INVALID || domain.size() + path.size() + 7 >= QX_UF_COMPOSED_URL_SIZE,
               "short parts refused as too long");
    if (result == QXUF_URL_ERR_INVALID) return;
  }
  FUZZ_CHECK(result == QX_UF_OK || result == -1 || result == QX_UF_ERR_URL_INVALID ||
                 result == QX_UF_ERR_URL_PRIVATE_HOST || result == QX_UF_ERR_URL_SHORT_HOST,
             "undocumented result " + std::to_string(result));
  if (result != QX_UF_OK) return;
  qxuf_fuzz::checkUrlData(record, input, qxuf_rawHostMask(options), (options & QXUF_URL_OPT_RAW_PATH) != 0);
  checkCopy(record);
}
