// Moved: the message text encodings are "messagetext/MessageText.h". This forwarding header is
// kept for one release; include "messagetext/MessageText.h" instead.
#pragma once

#include "messagetext/MessageText.h"
