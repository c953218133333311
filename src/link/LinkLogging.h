#pragma once

#include <QLoggingCategory>

// Link events (port opened, lost, RTS not switchable) and a hex dump of every
// frame. The dump is off by default; switch it on with
//   QT_LOGGING_RULES="flamedesk.link.frames.debug=true"
Q_DECLARE_LOGGING_CATEGORY(lcLink)
Q_DECLARE_LOGGING_CATEGORY(lcFrames)
