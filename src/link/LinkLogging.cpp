#include "LinkLogging.h"

Q_LOGGING_CATEGORY(lcLink, "flamedesk.link", QtInfoMsg)
Q_LOGGING_CATEGORY(lcFrames, "flamedesk.link.frames", QtInfoMsg)
