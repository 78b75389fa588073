// Options of the click-time, TLS, GUIDs, forwarding, keep-alive and category settings (IDs 28 to 43).
#include "qxufeng/qxuf_option_internal.h"

const QX_UF_OPTION_GROUP g_qxufOptionGroupContainer = {nullptr, 0};
