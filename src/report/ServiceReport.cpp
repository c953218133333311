/*
 * Builds a detector service report and renders it as an A4 PDF. assemble and assembleFromJournal
 * gather the surveyed detectors, their address conflicts, confirmed BIT runs and status history
 * (from the status log bytes or from journal status entries) into one Data, giving each detector
 * the records whose address text matches its own. render draws that Data through PageWriter, which
 * keeps a vertical position in points and starts new pages with a numbered footer; the order is
 * header, detector table, overall timeline, then one section per detector. writePdf sets up the
 * PDF device and turns a failed render into an error text.
 */
#include "ServiceReport.h"

#include "LogRecords.h"
#include "commands/SetupCodec.h"
#include "common/Parameters.h"
#include "common/TextFile.h"
#include "logging/TimelinePainter.h"
#include "monitoring/EventTable.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QFontMetricsF>
#include <QPageLayout>
#include <QPagedPaintDevice>
#include <QPainter>
#include <QPdfWriter>
#include <algorithm>

namespace ServiceReport {

std::optional<Technician> loadTechnician(const QString& path) {
  const auto lines = TextFile::readLines(path);
  // The first line is the name and must not be blank; the second is the site, which may be blank.
  // A missing file or one with fewer than two lines gives nothing.
  if (!lines || lines->size() < 2 || lines->at(0).trimmed().isEmpty()) return std::nullopt;
  return Technician{lines->at(0).trimmed(), lines->at(1).trimmed()};
}

bool saveTechnician(const QString& path, const Technician& technician, QString* error) {
  // Name then site, one per line, the layout loadTechnician reads back.
  return TextFile::writeLines(path, {technician.name, technician.site}, error);
}

QString suggestedFileName(const QDateTime& made) {
  // Minute precision: a report made at 14:03 ends in -1403.pdf, so two reports made in the same
  // minute get the same suggested name.
  return QStringLiteral("service-report-%1.pdf").arg(made.toString(QStringLiteral("yyyy-MM-dd-HHmm")));
}

Data assemble(const QList<SurveyedDetector>& detectors, const QList<uint8_t>& conflicts, const QByteArray& logBytes,
              const QMap<uint8_t, BitRun>& bits, const QDateTime& made, const QString& port,
              const Technician& technician) {
  Data data;
  data.made = made;
  data.port = port;
  data.technician = technician;
  // The counts come from LogRecords, which keeps blank and address-less records, so they match the
  // file rather than the timeline.
  const LogRecords::Read log = LogRecords::read(logBytes);
  data.logRecords = int(log.records.size());
  data.logBlank = log.blank;
  data.logUnreadable = log.unreadable;
  QStringList addresses;
  for (const SurveyedDetector& s : detectors) {
    Detector d;
    d.surveyed = s;
    // A surveyed detector whose address is in conflicts is drawn as a conflict in both the table
    // and its section.
    d.conflict = conflicts.contains(s.address);
    if (bits.contains(s.address)) d.bit = bits.value(s.address);
    const QString address = QString::number(s.address);
    // Matched by the address as decimal text, so a record whose address stayed empty belongs to no
    // detector. Every record is scanned once per detector.
    for (const StatusTimeline::Record& r : log.records)
      if (r.address == address) d.records << r;
    addresses << address;
    data.detectors << d;
  }
  // The timeline draws the records that have a status to draw.
  data.timeline = StatusTimeline::build(StatusTimeline::parse(logBytes), addresses);
  return data;
}

Data assembleFromJournal(const QList<SurveyedDetector>& detectors, const QList<uint8_t>& conflicts,
                         const QList<Alarms::JournalEntry>& entries, const QMap<uint8_t, BitRun>& bits,
                         const QDateTime& made, const QString& port, const Technician& technician,
                         const QString& journalName) {
  Data data;
  data.made = made;
  data.port = port;
  data.technician = technician;
  // A non-empty historySource switches logSummary and detectorSection from the status log's
  // wording to the history's.
  data.historySource = QStringLiteral("journal ") + journalName;
  // A status change as the log would have recorded it: the address, the
  // time the poll saw it (in local time, as the log writes it), the status.
  QList<StatusTimeline::Record> records;
  for (const Alarms::JournalEntry& e : entries) {
    // Journal entries of any other kind are skipped.
    if (e.kind != QLatin1String("status")) continue;
    // A payload that is not a JSON object gives an empty object, and a missing status or serial
    // then reads as empty text.
    const QJsonObject o = QJsonDocument::fromJson(e.payload).object();
    StatusTimeline::Record r;
    r.address = QString::number(e.address);
    r.at = e.time.toLocalTime();
    r.status = o.value(QStringLiteral("status")).toString();
    r.serial = o.value(QStringLiteral("serial")).toString();
    records << r;
  }
  // Each status entry counts as one change. Blank and unreadable counts are left alone, since
  // logSummary shows neither for a journal history.
  data.logRecords = int(records.size());
  QStringList addresses;
  for (const SurveyedDetector& s : detectors) {
    Detector d;
    d.surveyed = s;
    d.conflict = conflicts.contains(s.address);
    if (bits.contains(s.address)) d.bit = bits.value(s.address);
    const QString address = QString::number(s.address);
    for (const StatusTimeline::Record& r : records)
      if (r.address == address) d.records << r;
    addresses << address;
    data.detectors << d;
  }
  // Unlike assemble, the timeline here is built from the same records the sections list.
  data.timeline = StatusTimeline::build(records, addresses);
  return data;
}

namespace {

// Lays text out down the page in points (1/72 inch), whatever the device's
// resolution, and starts a new page when the next piece does not fit.
class PageWriter {
 public:
  // The paint rect is taken in points and the painter is scaled by dpi/72, so every later
  // coordinate is in points. At the 72 dpi writePdf sets, the scale is 1. The first page's footer
  // is drawn here.
  PageWriter(QPainter& painter, QPagedPaintDevice& device) : painter_(painter), device_(device) {
    const QRectF area = device.pageLayout().paintRect(QPageLayout::Point);
    width_ = area.width();
    height_ = area.height();
    const double scale = device.logicalDpiX() / 72.0;
    painter_.scale(scale, scale);
    footer();
  }

  double width() const { return width_; }
  int pages() const { return pages_; }
  double y() const { return y_; }
  QPainter& painter() { return painter_; }

  // A piece that would reach into the footer band starts a new page. y goes back to the top, and
  // the new page gets its footer with the raised page number.
  void ensure(double height) {
    if (y_ + height <= bottom()) return;
    device_.newPage();
    ++pages_;
    y_ = 0;
    footer();
  }
  void gap(double h) { y_ += h; }
  void advance(double h) { y_ += h; }

  void text(const QString& text, const QFont& font, double indent = 0) {
    // The measuring box is 1e6 points tall so that only the width limits the wrap. The wrapped
    // height decides both the page break and how far y moves.
    const QFontMetricsF fm(font, painter_.device());
    const QRectF box(indent, 0, width_ - indent, 1e6);
    const QRectF need = fm.boundingRect(box, Qt::TextWordWrap | Qt::AlignLeft, text);
    ensure(need.height());
    painter_.setFont(font);
    painter_.setPen(Qt::black);
    painter_.drawText(QRectF(indent, y_, width_ - indent, need.height()), Qt::TextWordWrap | Qt::AlignLeft, text);
    y_ += need.height();
  }

  // One row of a table: each cell in its column, cut to fit.
  void row(const QStringList& cells, const QList<double>& columns, const QFont& font, bool shaded = false) {
    const QFontMetricsF fm(font, painter_.device());
    // Rows are a quarter taller than the font's line height: a line height of 10 gives a row of
    // 12.5.
    const double h = fm.height() * 1.25;
    ensure(h);
    if (shaded) painter_.fillRect(QRectF(0, y_, width_, h), QColor(230, 230, 230));
    painter_.setFont(font);
    painter_.setPen(Qt::black);
    double x = 0;
    // Cells beyond the number of columns are not drawn.
    for (int i = 0; i < cells.size() && i < columns.size(); ++i) {
      // Every column but the last takes its listed width, and the last takes whatever is left of
      // the page width. With {45, 75, 75, 40, 175, 0} on A4 with 15 mm margins (about 510 points
      // wide), the last column is about 100 points.
      const double w = (i + 1 < columns.size() ? columns[i] : width_ - x);
      // 2 points of padding on each side. Text that is too wide is cut with an ellipsis rather
      // than wrapped, so the row keeps its single height.
      const QString shown = fm.elidedText(cells[i], Qt::ElideRight, w - 4);
      painter_.drawText(QRectF(x + 2, y_, w - 4, h), Qt::AlignLeft | Qt::AlignVCenter, shown);
      x += w;
    }
    y_ += h;
  }

 private:
  static constexpr double FooterHeight = 16;
  // Content stops 16 points above the bottom of the paint area, where the footer sits.
  double bottom() const { return height_ - FooterHeight; }
  void footer() {
    QFont f(QStringLiteral("Liberation Sans"));
    f.setPixelSize(7);
    painter_.setFont(f);
    painter_.setPen(QColor(90, 90, 90));
    // Drawn right-aligned in grey, 4 points below the content's limit, with the page number as it
    // stands when the page begins.
    painter_.drawText(QRectF(0, height_ - FooterHeight + 4, width_, FooterHeight - 4),
                      Qt::AlignRight | Qt::AlignVCenter,
                      QStringLiteral("%1, page %2").arg(QLatin1String(Title)).arg(pages_));
  }

  QPainter& painter_;
  QPagedPaintDevice& device_;
  double width_ = 0, height_ = 0, y_ = 0;
  int pages_ = 1;
};

QFont font(double pixels, bool bold = false) {
  QFont f(QStringLiteral("Liberation Sans"));
  // Rounded to the nearest whole pixel and at least 1: 8.5 gives 9, and 0.2 gives 1. With the
  // writer at 72 dpi, a pixel is a point.
  f.setPixelSize(std::max(1, int(pixels + 0.5)));
  f.setBold(bold);
  return f;
}

QString yesNo(bool on) { return on ? QStringLiteral("yes") : QStringLiteral("no"); }

// "1 record", "3 records".
QString counted(qsizetype n, const char* noun) {
  // Only exactly 1 is singular, so 0 gives "0 records".
  return QStringLiteral("%1 %2%3").arg(n).arg(QLatin1String(noun)).arg(n == 1 ? "" : "s");
}

// What the status log holds, counted as the file holds it.
QString logSummary(const Data& data) {
  // A journal history gives only its count and source; the blank and unreadable notes belong to
  // the status log file alone.
  if (!data.historySource.isEmpty())
    return QStringLiteral("History: %1 in %2").arg(counted(data.logRecords, "status change"), data.historySource);
  QString text = QStringLiteral("Status log: %1 in %2")
                     .arg(counted(data.logRecords, "record"), QLatin1String(DataFiles::DetectorLog));
  // For example "Status log: 12 records in …, 2 of them blank; 1 line not readable as a record".
  if (data.logBlank > 0) text += QStringLiteral(", %1 of them blank").arg(data.logBlank);
  if (data.logUnreadable > 0)
    text += QStringLiteral("; %1 not readable as a record").arg(counted(data.logUnreadable, "line"));
  return text;
}

// The setup as the setup window shows it: its lists in words and the
// options whose boxes the window shows for this model.
QStringList setupInWords(const SurveyedDetector& d) {
  // Dereferences d.setup, so it is only called when the setup was read. The eight setup bytes
  // follow three zero bytes, the reply shape handed to SetupRecord::fromReply here.
  std::array<uint8_t, 8> data = *d.setup;
  uint8_t reply[3 + 8] = {};
  for (int i = 0; i < 8; ++i) reply[3 + i] = data[i];
  const SetupWindowState s =
      SetupCodec::FillSetupWindow(SetupRecord::fromReply(reply), d.modelCode, d.serialNo, {}, {}, {});
  QStringList lines;
  lines << QStringLiteral("Sensitivity %1, delay %2, heat mode %3, heat ON %4")
               .arg(s.sensitivityText, s.delay, s.heatMode.value_or(QStringLiteral("(none)")),
                    s.heatOn.value_or(QStringLiteral("(none)")));
  // The option lines follow in this fixed order, each one printed only when the window shows its
  // box for this model.
  const QList<std::pair<const char*, SetupCheck>> options{
      {"Enable Alarm Latch", s.alarmL},
      {"Activate Accessory Relay on Warning", s.accOnWarn},
      {"Enable Automatic BIT", s.autoBit},
      {"Activate Alarm on successfull manual BIT", s.alarmBit},
      {"Activate Accessory Relay on successful manual BIT", s.accBit},
      {"Accessory Relay as EOL", s.eol}};
  for (const auto& [caption, check] : options)
    if (check.visible) lines << QStringLiteral("%1: %2").arg(QLatin1String(caption), yesNo(check.checked));
  return lines;
}

QString describe(const QString& status) {
  // Any status beginning with D is named a disconnection, whatever the event table holds. Other
  // codes without an entry get an empty description.
  if (status.startsWith(QLatin1Char('D'))) return QStringLiteral("Disconnection");
  return EventTable::description(status).value_or(QString());
}

void drawTimeline(PageWriter& w, const StatusTimeline::Timeline& t) {
  const QFont f = font(8);
  // The height for this many bands at this font, plus 6 points. ensure moves the timeline to a new
  // page when it does not fit below the current position.
  const double h = TimelinePainter::heightFor(int(t.bands.size()), f, w.painter().device()) + 6;
  w.ensure(h);
  TimelinePainter::paint(w.painter(), QRectF(0, w.y(), w.width(), h), t, f);
  w.advance(h);
}

// The time of a reading: the clock time on the report's own day, with the
// date on any other.
QString timeOf(const QDateTime& at, const QDate& reportDay) {
  // A reading from the report's day shows as 14:03:12. One from any other day also carries its
  // date, so readings across midnight stay apart.
  return at.toString(at.date() == reportDay ? QStringLiteral("HH:mm:ss") : QStringLiteral("yyyy-MM-dd HH:mm:ss"));
}

QString readAt(const QDateTime& at, const QDate& reportDay) {
  return QStringLiteral(" (read at %1)").arg(timeOf(at, reportDay));
}

void detectorSection(PageWriter& w, const Detector& d, const Data& data) {
  const SurveyedDetector& s = d.surveyed;
  const QDate day = data.made.date();
  const QFont body = font(9);
  // With less than 80 points left, the section starts on a new page rather than leaving its
  // heading alone at the foot of this one.
  w.ensure(80);
  w.gap(10);
  // Conflict wins over a scan refusal, which wins over no answer. Only a detector that answered
  // gets its status, firmware, setup and BIT lines.
  if (d.conflict) {
    w.text(QStringLiteral("Address %1: address conflict").arg(s.address), font(12, true));
    w.text(QStringLiteral("Something answers at this address, but no reply passes its check: two or more detectors "
                          "share it. Give each its own address, one at a time."),
           font(9));
    if (s.foundByScan)
      w.text(QStringLiteral("Found by the line scan at %1.").arg(timeOf(s.foundByScan->answeredAt, day)), body, 8);
  } else if (s.foundByScan && s.foundByScan->kind == ScanEntry::Kind::Refusal) {
    w.text(QStringLiteral("Address %1: %2").arg(s.address).arg(s.foundByScan->description), font(12, true));
    w.text(QStringLiteral("Found by the line scan at %1.").arg(timeOf(s.foundByScan->answeredAt, day)), body, 8);
  } else if (!s.answered) {
    w.text(QStringLiteral("Address %1: no answer at %2").arg(s.address).arg(timeOf(s.at, day)), font(12, true));
    if (const auto& f = s.foundByScan)
      w.text(QStringLiteral("The line scan found %1, serial number %2, status %3 %4, at %5.")
                 .arg(f->model, f->serial, f->status, f->description, timeOf(f->answeredAt, day)),
             body, 8);
  } else {
    w.text(QStringLiteral("Address %1: %2, serial number %3").arg(s.address).arg(s.model, s.serial), font(12, true));
    // trimmed drops the trailing blank left when the description is empty.
    w.text(QStringLiteral("Status: %1 %2").arg(s.status, s.description).trimmed() + readAt(s.at, day), body, 8);
    w.text(QStringLiteral("Primary firmware: %1").arg(s.primaryVersion.trimmed()) + readAt(s.primaryAt, day), body, 8);
    w.text(QStringLiteral("Secondary firmware: %1").arg(s.secondaryVersion.trimmed()) + readAt(s.secondaryAt, day),
           body, 8);
    if (s.setup) {
      const QStringList setup = setupInWords(s);
      // The first setup line carries the read time; the option lines are indented further below
      // it.
      w.text(QStringLiteral("Setup: ") + setup.first() + readAt(s.setupAt, day), body, 8);
      for (int i = 1; i < setup.size(); ++i) w.text(setup[i], body, 20);
    } else {
      // setupTrouble holds the reason the setup could not be read.
      w.text(QStringLiteral("Setup: not read (%1)").arg(s.setupTrouble) + readAt(s.setupAt, day), body, 8);
    }
    w.text(d.bit ? d.bit->sentence() : QStringLiteral("BIT: none confirmed in this run"), body, 8);
  }

  w.gap(4);
  // With no records the section ends here, without a timeline or a table.
  if (d.records.isEmpty()) {
    w.text(data.historySource.isEmpty()
               ? QStringLiteral("No records of address %1 in the status log.").arg(s.address)
               : QStringLiteral("No status changes of address %1 in the %2.").arg(s.address).arg(data.historySource),
           font(9), 8);
    return;
  }
  // Blank records are the ones LogRecords kept with no status. They are listed in the table but
  // have no band to draw.
  const auto blank = std::count_if(d.records.begin(), d.records.end(),
                                   [](const StatusTimeline::Record& r) { return r.status.isEmpty(); });
  w.text(QStringLiteral("%1: %2%3")
             .arg(data.historySource.isEmpty() ? QStringLiteral("Status log") : QStringLiteral("History"))
             .arg(counted(d.records.size(), data.historySource.isEmpty() ? "record" : "status change"))
             .arg(blank > 0 ? QStringLiteral(" (%1 blank)").arg(blank) : QString()),
         font(9, true), 8);
  // A copy of the shared timeline with only this address's bands, so the detector's drawing keeps
  // everything else the shared one has.
  StatusTimeline::Timeline own = data.timeline;
  own.bands.clear();
  for (const StatusTimeline::Band& b : data.timeline.bands)
    if (b.address == QString::number(s.address)) own.bands << b;
  drawTimeline(w, own);
  w.row({QString(), QStringLiteral("Date"), QStringLiteral("Time"), QStringLiteral("Status"),
         QStringLiteral("Description"), QStringLiteral("Serial No.")},
        {8, 70, 55, 40, 230, 0}, font(8, true), true);
  for (const StatusTimeline::Record& r : d.records) {
    const bool noStatus = r.status.isEmpty();
    // ISO date and 24-hour time, whatever the system's regional formats.
    w.row({QString(), r.at.date().toString(Qt::ISODate), r.at.time().toString(QStringLiteral("HH:mm:ss")),
           noStatus ? QStringLiteral("(blank)") : r.status,
           noStatus ? QStringLiteral("written while the window showed no status") : describe(r.status), r.serial},
          {8, 70, 55, 40, 230, 0}, font(8));
  }
}

}  // namespace

int render(const Data& data, QPagedPaintDevice& device) {
  QPainter painter;
  // A page count of 0 tells writePdf that the device could not be painted on.
  if (!painter.begin(&device)) return 0;
  PageWriter w(painter, device);

  w.text(QLatin1String(Title), font(18, true));
  w.gap(6);
  const QFont body = font(10);
  w.text(QStringLiteral("Date: %1").arg(data.made.toString(QStringLiteral("yyyy-MM-dd HH:mm"))), body);
  w.text(QStringLiteral("Port: %1").arg(data.port), body);
  w.text(QStringLiteral("Technician: %1").arg(data.technician.name), body);
  w.text(QStringLiteral("Site: %1").arg(data.technician.site), body);
  w.text(logSummary(data), body);

  w.gap(10);
  w.text(QStringLiteral("Detectors"), font(12, true));
  // The last column: when the detector said it (the line scan's time for
  // what only the scan saw).
  const QList<double> columns{45, 75, 75, 40, 175, 0};
  w.row({QStringLiteral("Address"), QStringLiteral("Model"), QStringLiteral("Serial No."), QStringLiteral("Status"),
         QStringLiteral("Description"), QStringLiteral("Time")},
        columns, font(9, true), true);
  const QDate day = data.made.date();
  for (const Detector& d : data.detectors) {
    const SurveyedDetector& s = d.surveyed;
    const QString address = QString::number(s.address);
    const QString scanTime = s.foundByScan ? timeOf(s.foundByScan->answeredAt, day) : QString();
    // Same case order as detectorSection, so a table row and its section choose the same case for
    // a detector.
    if (d.conflict)
      w.row({address, QString(), QString(), QString(), QString::fromLatin1(LineScan::ConflictText), scanTime}, columns,
            font(9));
    else if (s.foundByScan && s.foundByScan->kind == ScanEntry::Kind::Refusal)
      w.row({address, QString(), QString(), QString(), s.foundByScan->description, scanTime}, columns, font(9));
    else if (!s.answered)
      w.row({address, QString(), QString(), QString(), QStringLiteral("no answer"), timeOf(s.at, day)}, columns,
            font(9));
    else
      w.row({address, s.model, s.serial, s.status, s.description, timeOf(s.at, day)}, columns, font(9));
  }

  w.gap(10);
  w.text(QStringLiteral("Status timeline"), font(12, true));
  w.gap(3);
  drawTimeline(w, data.timeline);

  // Sections follow in the same order as the table rows.
  for (const Detector& d : data.detectors) detectorSection(w, d, data);
  painter.end();
  // The page count, at least 1 once painting has begun.
  return w.pages();
}

bool writePdf(const Data& data, const QString& path, QString* error) {
  {
    QPdfWriter writer(path);
    writer.setTitle(QStringLiteral("%1, %2").arg(QLatin1String(Title), data.made.toString(Qt::ISODate)));
    writer.setCreator(QStringLiteral("FlameDesk"));
    // A4 portrait with 15 mm margins on every side.
    writer.setPageLayout(QPageLayout(QPageSize(QPageSize::A4), QPageLayout::Portrait, QMarginsF(15, 15, 15, 15),
                                     QPageLayout::Millimeter));
    // At 72 dpi one device unit is one point, so PageWriter's scale is 1.
    writer.setResolution(72);
    if (render(data, writer) > 0) return true;
  }
  // The message only tells a missing folder apart from any other failure to paint.
  if (error) {
    const QFileInfo info(path);
    *error = info.dir().exists() ? QStringLiteral("the file cannot be written")
                                 : QStringLiteral("the folder %1 does not exist").arg(info.absolutePath());
  }
  return false;
}

}  // namespace ServiceReport
