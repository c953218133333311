/*
 * Finds the settings files the program could not write and warns the operator in a message box.
 * files() gathers the names: the port file when saving it gave an error, and the tune and net
 * files when they do not exist. report() then probes the data folder for the system's reason,
 * falls back to the port file's error, and shows the warning while a CommandScope on the link is
 * held. It returns the names, or an empty list without any box.
 */
#include "UnwrittenSettings.h"

#include "common/FileExists.h"
#include "link/CommandScope.h"
#include "link/Communication.h"

#include <QDir>
#include <QMessageBox>
#include <QTemporaryFile>

namespace UnwrittenSettings {

namespace {

// The system's own words for why nothing can be created in the folder.
QString folderReason(const QString& folder) {
  QTemporaryFile probe(QDir(folder).filePath(QStringLiteral("flamedesk-probe-XXXXXX")));
  // The probe that opens is removed when it leaves scope; an empty reason means the folder accepts
  // new files.
  if (probe.open()) return {};
  return probe.errorString();
}

}  // namespace

QStringList files(const Parameters& params, const QString& portFileError) {
  QStringList out;
  if (!portFileError.isEmpty()) out << QString::fromLatin1(DataFiles::CommPortNo);
  for (const char* name : {DataFiles::CommTune, DataFiles::NetFile})
    if (!FileExists(params.filePath(name))) out << QString::fromLatin1(name);
  return out;
}

QString messageText(const QString& folder, const QStringList& files, const QString& reason) {
  QString text = QStringLiteral("These settings files could not be written in %1:\n\n%2\n\n")
                     .arg(QDir::toNativeSeparators(folder), files.join('\n'));
  if (!reason.isEmpty()) text += QStringLiteral("(%1)\n\n").arg(reason);
  return text + QStringLiteral("The program goes on with its default settings, but will not remember them.");
}

QStringList report(const Parameters& params, const QString& portFileError, Communication& comm, QWidget* parent) {
  const QStringList unwritten = files(params, portFileError);
  if (unwritten.isEmpty()) return unwritten;
  const QString folder = params.dataDir.isEmpty() ? QDir::currentPath() : params.dataDir;
  QString reason = folderReason(folder);
  // When the folder takes files, the port file's own error is the only reason left to show.
  if (reason.isEmpty()) reason = portFileError;
  const CommandScope scope(comm);
  QMessageBox box(QMessageBox::Warning, QString::fromLatin1(Title), messageText(folder, unwritten, reason),
                  QMessageBox::Ok, parent);
  box.setObjectName(QStringLiteral("msgSettingsNotWritten"));
  box.exec();
  return unwritten;
}

}  // namespace UnwrittenSettings
