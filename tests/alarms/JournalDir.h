#pragma once

#include <QDir>
#include <QTemporaryDir>

// A folder for a test's journals. Every commit of a journal is synced to
// its disk, a few milliseconds each on a real one; in memory (tmpfs) the
// same files and the same SQLite cost next to nothing, so the tests use it
// where the machine has it.
inline QString journalDirTemplate() {
  return QDir(QStringLiteral("/dev/shm")).exists() ? QStringLiteral("/dev/shm/flamedesk-journal-XXXXXX") : QString();
}

class JournalDir : public QTemporaryDir {
 public:
  JournalDir() : QTemporaryDir(journalDirTemplate()) {}
};
