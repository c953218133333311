#include "TrafficText.h"

#include "TrafficRing.h"

#include <QDateTime>
#include <QSaveFile>
#include <vector>

namespace TrafficText {

namespace {
constexpr int ProgressEvery = 2000;
}

QString heading(const QDateTime& startedAt, const QString& lineDescription, const AddressFilter& filter) {
  QString text = QStringLiteral("Traffic on %1, recorded from %2")
                     .arg(lineDescription, startedAt.toString(QStringLiteral("yyyy-MM-dd HH:mm:ss")));
  if (filter) text += QStringLiteral(", address %1 only").arg(*filter);
  return text + QStringLiteral("\r\n") +
         QStringLiteral("%1  dir  adr  bytes | meaning\r\n").arg(QStringLiteral("time ms"), 12);
}

QString line(const TrafficFrame& frame) {
  QString text = QStringLiteral("%1  %2  %3  ")
                     .arg(frame.timeMs(), 12, 'f', 3)
                     .arg(frame.directionText(), -3)
                     .arg(frame.address, 3);
  if (!frame.bytes.isEmpty()) text += frame.hex() + QLatin1Char(' ');
  return text + QStringLiteral("| ") + frame.meaning() + QStringLiteral("\r\n");
}

bool save(const TrafficRing& ring, const AddressFilter& filter, const QString& path, const QString& headingText,
          QString* error, const Progress& progress, int* written) {
  QSaveFile file(path);
  if (!file.open(QIODevice::WriteOnly)) {
    if (error) *error = file.errorString();
    return false;
  }
  file.write(headingText.toUtf8());
  // The frames as they are now. The progress lets events run, polling goes
  // on meanwhile, and a full ring drops its oldest frame for each new one:
  // read by position, the file would lose frames and end with later ones.
  // The copies share their bytes with the ring.
  std::vector<TrafficFrame> frames;
  frames.reserve(static_cast<size_t>(ring.size()));
  for (int i = 0; i < ring.size(); ++i)
    if (!filter || ring.at(i).address == *filter) frames.push_back(ring.at(i));
  const int total = static_cast<int>(frames.size());
  for (int i = 0; i < total; ++i) {
    if (progress && i % ProgressEvery == 0 && !progress(i, total)) {
      file.cancelWriting();
      if (error) *error = QStringLiteral("stopped");
      return false;
    }
    file.write(line(frames[static_cast<size_t>(i)]).toUtf8());
  }
  if (progress) progress(total, total);
  if (!file.commit()) {
    if (error) *error = file.errorString();
    return false;
  }
  if (written) *written = total;
  return true;
}

}  // namespace TrafficText
