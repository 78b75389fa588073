// Options of the resolver, lists, keys, extra header and flags (IDs 12 to 27).
#include "qxufeng/qxuf_option_internal.h"

const QX_UF_OPTION_GROUP g_qxufOptionGroupTransport = {nullptr, 0};
