#pragma once

#include "common/Parameters.h"

#include <QString>
#include <QStringList>

class Communication;
class QWidget;

// The settings files the start-up road had to write and could not, in a
// read-only or full data folder: CommPortNo.txt, which the COM dialog writes
// as it opens, and CommTune.txt and NetFile.txt, which the load step creates
// when they are missing. The program goes on with its defaults; the operator
// is told once, after the main window is up, that these files will not
// remember anything.
namespace UnwrittenSettings {

inline constexpr const char* Title = "FlameDesk";

// The files not written, in the order above. portFileError: why the COM
// dialog could not write CommPortNo.txt (empty when it could). A file the
// load step creates that is still missing after it could not be created.
QStringList files(const Parameters& params, const QString& portFileError);

// What the operator reads: the folder, the files, the system's reason.
QString messageText(const QString& folder, const QStringList& files, const QString& reason);

// Shows the message when there is anything to tell (polling holds still
// while it is up). Returns the files named.
QStringList report(const Parameters& params, const QString& portFileError, Communication& comm, QWidget* parent);

}  // namespace UnwrittenSettings
