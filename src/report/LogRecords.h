#pragma once

#include "logging/StatusTimeline.h"

#include <QByteArray>
#include <QList>

// The status log as the report counts it: every record line the file
// holds. The timeline leaves out the records it cannot draw (a record
// written while the window showed no status, or with the address box
// empty); the report shows them, so that its counts are the file's.
namespace LogRecords {

struct Read {
  // In file order; a blank status or address stays empty.
  QList<StatusTimeline::Record> records;
  int blank = 0;       // records with no status
  int unreadable = 0;  // lines that are no header, rule or part of a record
};

Read read(const QByteArray& logBytes);

}  // namespace LogRecords
