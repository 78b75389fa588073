// Options of the servers, proxy, rating and cache settings (IDs 1 to 10).
#include "qxufeng/qxuf_option_internal.h"

const QX_UF_OPTION_GROUP g_qxufOptionGroupServer = {nullptr, 0};
