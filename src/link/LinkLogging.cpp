/*
 * Keeps the program's one frame describer behind a mutex, since the program sets it while each
 * line's thread reads it. dump() returns unless the frames category is at debug, copies the
 * describer under the lock, calls it outside the lock and appends its words after a bar.
 */
#include "LinkLogging.h"

#include <QMutex>

Q_LOGGING_CATEGORY(lcLink, "flamedesk.link", QtInfoMsg)
Q_LOGGING_CATEGORY(lcFrames, "flamedesk.link.frames", QtInfoMsg)

namespace LinkLogging {

namespace {

// Set once at start by the program, read by every line's thread.
QMutex describerMutex;
FrameDescriber describer;

}  // namespace

void setFrameDescriber(FrameDescriber newDescriber) {
  QMutexLocker lock(&describerMutex);
  describer = std::move(newDescriber);
}

bool hasFrameDescriber() {
  QMutexLocker lock(&describerMutex);
  return bool(describer);
}

void dump(const QString& line, const DumpedFrame& frame) {
  if (!lcFrames().isDebugEnabled()) return;
  FrameDescriber current;
  {
    QMutexLocker lock(&describerMutex);
    current = describer;
  }
  const QString meaning = current ? current(frame) : QString();
  qCDebug(lcFrames).noquote() << (meaning.isEmpty() ? line : line + QStringLiteral("  | ") + meaning);
}

}  // namespace LinkLogging
