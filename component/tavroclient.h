// Moved: the driver's C interface is "tavroclient.h" (installed as include/tavro/tavroclient.h).
// This forwarding header is kept for one release; include "tavroclient.h" instead.
#pragma once

#include <tavroclient.h>  // angle brackets: the include path, never this file again
