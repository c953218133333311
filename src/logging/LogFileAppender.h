#pragma once

#include <QByteArray>
#include <QString>

// Appends to the log so that a reader never finds half a record: the file is
// opened for appending (created when missing), the whole block goes out in
// one write, and the file is closed again straight after, so nothing holds
// it between records and the viewer may read or delete it at any time. When
// the block does not go out whole (full disk, size limit, an error on
// close), whatever part of it reached the file is cut off again.
namespace LogFileAppender {

// True when the whole block is in the file and the file closed cleanly;
// otherwise false with the system's reason in error.
bool append(const QString& path, const QByteArray& block, QString* error = nullptr);

}  // namespace LogFileAppender
