// The service report on the simulated line and the virtual clock: what is
// asked of each detector, what the PDF says (read back with poppler's
// pdftotext and pdfinfo), the technician kept for the next report, the
// print offered, and the timeline's colours where the log says they belong.

#include "commands/DetectorSurvey.h"
#include "commands/LineScan.h"
#include "logging/LogLayout.h"
#include "logging/ui/TimelineView.h"
#include "report/ServiceReport.h"
#include "alarms/Journal.h"
#include "detector/DetectorLine.h"
#include "shell/LineWork.h"
#include "tests/commands/FakeMainWindow.h"
#include "tests/commissioning/ScanLine.h"
#include "tests/support/VirtualTime.h"

#include <QFile>
#include <QImage>
#include <QPainter>
#include <QPrinter>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QtTest>

namespace {

// Every record in the log is stamped with this date, so the PDF lines the tests expect begin with
// 2024-05-17.
const QDate Day(2024, 5, 17);

// One status-log line built by LogLayout from the address, Day's date, the time, the status and
// the serial. An empty status or serial gives the blank records that recordCountsAreTheLogFiles
// counts.
QString record(const QString& address, const QTime& time, const QString& status, const QString& serial) {
  return LogLayout::recordLine({address, LogLayout::dateText(Day), LogLayout::timeText(time), status, serial});
}

// An hour of the line in the status log: 3 steady, 17 flapping.
QByteArray hourOfLog() {
  // Address 3 has three records here (N0, A7, N0) and 17 has six, which gives pdfOfASmallLine's "3
  // records" and "6 records". 17's changes at 10:12, 10:20, 10:40 and 10:41:30 set the run widths
  // that timelineColoursWhereTheLogSays measures.
  QString log = LogLayout::headerBlock();
  log += record("3", QTime(10, 0, 0), "N0", "1203");
  log += record("17", QTime(10, 0, 0), "N0", "67305985");
  log += record("17", QTime(10, 12, 0), "W9", "67305985");
  log += record("17", QTime(10, 20, 0), "N0", "67305985");
  log += record("17", QTime(10, 40, 0), "F41", "67305985");
  log += record("17", QTime(10, 41, 30), "N0", "67305985");
  log += record("3", QTime(10, 45, 0), "A7", "1203");
  log += record("3", QTime(10, 46, 0), "N0", "1203");
  // The disconnection has no serial and is the last record of the hour, so on the timeline it is
  // only a sliver at the band's end.
  log += record("17", QTime(11, 0, 0), "DD", "");
  return log.toUtf8();
}

// Returns the program's standard output. If the program does not finish within 30 s or exits
// non-zero, it returns "(program failed)" instead, so the text checks that follow fail rather than
// match on empty output.
QString run(const QString& program, const QStringList& args) {
  QProcess p;
  p.start(program, args);
  if (!p.waitForFinished(30000) || p.exitCode() != 0) return QStringLiteral("(%1 failed)").arg(program);
  return QString::fromUtf8(p.readAllStandardOutput());
}

// Reads the count from pdfinfo's "Pages:" line. When nothing matches, the empty capture turns into
// 0.
int pagesOf(const QString& pdf) {
  const QRegularExpression pages(QStringLiteral("Pages:\\s+(\\d+)"));
  return pages.match(run(QStringLiteral("pdfinfo"), {pdf})).captured(1).toInt();
}

// The text of the PDF with its runs of blanks folded, line by line.
QStringList textOf(const QString& pdf) {
  // pdftotext -layout pads columns with spaces. Folding each line lets a table row be compared
  // whole, as in "3 QF VA-3 1203 N0 Normal".
  QStringList lines;
  for (const QString& l :
       run(QStringLiteral("pdftotext"), {QStringLiteral("-layout"), pdf, QStringLiteral("-")}).split(QLatin1Char('\n')))
    lines << l.simplified();
  return lines;
}

// Members are initialised in declaration order, so dir, line, params, view and main must stay
// above detectors and work, which are built from them.
struct Rig {
  QTemporaryDir dir;
  ScanLine line;
  Parameters params;
  FakeMainWindow view;
  QWidget main;
  DetectorLine detectors{QStringLiteral("desktop"), params, line.comm};
  LineWork work{params, line.comm, detectors, view, &main};
  // How many times LineWork asked for the technician.
  int asked = 0;
  // Where the print hook writes its PDF. It is empty unless a test sets it before choosing to
  // print.
  QString printedTo;
  // Every frame the communication layer reports sending, in order. Tests clear it before the step
  // whose requests they check.
  QList<QByteArray> sent;

  Rig() {
    // Points the data directory at the temporary folder, so the status log and
    // ServiceTechnician.txt live there and vanish with the test.
    params.dataDir = dir.path();
    // The PDF's setup lines for address 3 in pdfOfASmallLine come from these bytes.
    line.add(3, 144, 1203, false, 80, 2, 0, "VA 2.14 11/2019")->setSetupBytes({0x45, 0x20, 0, 0, 0, 1, 0, 10});
    // Two detectors share address 9, so the scan reports an address conflict there instead of a
    // detector.
    line.add(9, 144, 2001);
    line.add(9, 144, 2002);
    line.add(17, 145, 67305985, true, 80, 3, 42, "VB 3.02 05/2020 R2")->setSetupBytes({0xA0, 0x40, 0, 0, 0, 0, 0, 0});
    // The log exists before any report is made. recordCountsAreTheLogFiles truncates it and writes
    // its own.
    QFile log(params.filePath(DataFiles::DetectorLog));
    log.open(QIODevice::WriteOnly);
    log.write(hourOfLog());
    log.close();
    // This hook always answers with the same name and site and never cancels, so every writeReport
    // goes on to the line.
    work.setAskTechnician([this] {
      ++asked;
      return std::optional<ServiceReport::Technician>({"Jane Roe", "Plant 4, line B"});
    });
    // Every report lands in report.pdf in the temporary folder until a test replaces this hook.
    work.setChooseReportFile([this](const QString&) { return dir.filePath("report.pdf"); });
    // Stands in for the print dialog: it accepts and sends the printer's output to the PDF file
    // printedTo.
    work.setPrintDialog([this](QPrinter& printer) {
      printer.setOutputFormat(QPrinter::PdfFormat);
      printer.setOutputFileName(printedTo);
      return true;
    });
    // Frames are counted as soon as the communication object emits them, before any reply.
    QObject::connect(&line.comm, &Communication::frameSent, &line.comm, [this](const QByteArray& f) { sent << f; });
  }

  // Scans addresses 1 to 20, then clears sent so that only the report's own requests are checked
  // afterwards.
  QList<ScanEntry> scanLine() {
    LineScan& scan = work.scan();
    scan.setRange(1, 20);
    scan.run();
    sent.clear();
    return scan.found();
  }
};

}  // namespace

class ServiceReportTest : public QObject {
  Q_OBJECT

 private slots:
  void surveyAsksStatusVersionsAndSetup();
  void pdfOfASmallLine();
  void technicianIsKeptAndPrintIsOffered();
  void aReportThatCannotBeWrittenIsTold();
  void recordCountsAreTheLogFiles_data();
  void recordCountsAreTheLogFiles();
  void timelineColoursWhereTheLogSays();
  void historyFromAGatewaysJournal();
  void aJournalThatCannotBeReadIsTold();
};

void ServiceReportTest::surveyAsksStatusVersionsAndSetup() {
  Rig r;
  DetectorSurvey survey(r.line.comm);
  // A single survey sends exactly four frames, in this order: status, version, secondary version,
  // registers.
  const SurveyedDetector d = survey.survey(3);
  QCOMPARE(r.sent,
           (QList<QByteArray>{ScanLine::status(3), ScanLine::version(3),
                              Frames::commandFrame(3, Frames::CmdSecondaryVersion), Frames::readRegistersFrame(3)}));
  QVERIFY(d.answered);
  QCOMPARE(d.model, QString("QF VA-3"));
  QCOMPARE(d.serial, QString("1203"));
  QCOMPARE(d.status, QString("N0"));
  QCOMPARE(d.description, QString("Normal"));
  QCOMPARE(d.primaryVersion.trimmed(), QString("VA 2.14 11/2019"));
  QCOMPARE(d.secondaryVersion.trimmed(), QString("S1.07 02-03-2019"));
  QVERIFY(d.setup);
  QCOMPARE(*d.setup, (std::array<uint8_t, 8>{0x45, 0x20, 0, 0, 0, 1, 0, 10}));

  // A detector the scan found is asked everything again: the report tells
  // the line as it is when the report is made.
  r.sent.clear();
  // Found entries come in address order here (3, then the conflict at 9, then 17), so found[2] is
  // detector 17.
  const QList<ScanEntry> found = r.scanLine();
  const SurveyedDetector c = survey.complete(found[2]);
  QCOMPARE(r.sent,
           (QList<QByteArray>{ScanLine::status(17), ScanLine::version(17),
                              Frames::commandFrame(17, Frames::CmdSecondaryVersion), Frames::readRegistersFrame(17)}));
  QCOMPARE(c.primaryVersion.trimmed(), QString("VB 3.02 05/2020 R2"));
  QCOMPARE(c.secondaryVersion.trimmed(), QString("S1.07 02-03-2019"));
  // The detector answered when re-asked, so the result does not fall back on what the scan saw.
  QVERIFY(!c.foundByScan);
  // An address conflict is what the scan saw; nothing is asked.
  r.sent.clear();
  // found[1] is the conflict at address 9. There is no single detector to ask, so no frame is
  // sent.
  const SurveyedDetector conflict = survey.complete(found[1]);
  QVERIFY(r.sent.isEmpty());
  QVERIFY(!conflict.answered);
  QCOMPARE(conflict.foundByScan->kind, ScanEntry::Kind::Conflict);

  // Nobody there: one request, its full time-out, nothing more.
  r.sent.clear();
  const auto start = TimeSource::current().now();
  const SurveyedDetector none = survey.survey(30);
  QVERIFY(!none.answered);
  QCOMPARE(r.sent, (QList<QByteArray>{ScanLine::status(30)}));
  // The virtual clock makes the elapsed time exact, so it is compared for equality. A second try
  // would add both a frame and time.
  QCOMPARE(VirtualTime::msBetween(start, TimeSource::current().now()), 5 + 17 + 900.0);
}

void ServiceReportTest::pdfOfASmallLine() {
  Rig r;
  const QList<ScanEntry> found = r.scanLine();
  // Any answer other than AnswerYes declines printing, so only the saved PDF is made.
  r.view.answer = CommandView::AnswerYes + 1;  // No to printing
  QSignalSpy written(&r.work, &LineWork::reportWritten);
  // reportWritten fires once with the saved path.
  r.work.writeLineReport(found);
  QCOMPARE(written.count(), 1);
  const QString pdf = r.dir.filePath("report.pdf");
  QCOMPARE(written[0][0].toString(), pdf);

  const QStringList text = textOf(pdf);
  const QString all = text.join('\n');
  // Each entry passes either as a whole folded line or as a substring of the joined text. This
  // allows for entries that pdftotext puts on one line with other words.
  for (const char* line : {"Service Report",
                           "Port: simulated detector line",
                           "Technician: Jane Roe",
                           "Site: Plant 4, line B",
                           "Detectors",
                           "3 QF VA-3 1203 N0 Normal",
                           "9 address conflict",
                           "17 QF VB-4 67305985 N0 Normal",
                           "Status timeline",
                           "normal warning fault alarm disconnected",
                           "Address 3: QF VA-3, serial number 1203",
                           "Primary firmware: VA 2.14 11/2019",
                           "Secondary firmware: S1.07 02-03-2019",
                           "Status: N0 Normal",
                           "Setup: Sensitivity 45, delay 3, heat mode AUTO, heat ON 10",
                           "Enable Alarm Latch: yes",
                           "Activate Accessory Relay on Warning: no",
                           "Enable Automatic BIT: yes",
                           "Activate Alarm on successfull manual BIT: no",
                           "BIT: none confirmed in this run",
                           "Status log: 3 records",
                           "2024-05-17 10:45:00 A7 Alarm 1203",
                           "Address 9: address conflict",
                           "Address 17: QF VB-4, serial number 67305985",
                           "Primary firmware: VB 3.02 05/2020 R2",
                           "Setup: Sensitivity 15, delay 10, heat mode OFF, heat ON 0",
                           "Accessory Relay as EOL: yes",
                           "Status log: 6 records",
                           "2024-05-17 10:12:00 W9",
                           "2024-05-17 10:40:00 F41 Constant UV tube pulse 67305985",
                           "2024-05-17 11:00:00 DD Disconnection"})
    QVERIFY2(text.contains(QString::fromUtf8(line)) || all.contains(QString::fromUtf8(line)), line);
  // The VA-3 has no accessory relay: its boxes are not in the window, nor
  // in the report.
  const qsizetype va = all.indexOf("Address 3: QF VA-3");
  const qsizetype vb = all.indexOf("Address 17: QF VB-4");
  QVERIFY(!all.mid(va, vb - va).contains("Accessory Relay as EOL"));
  QCOMPARE(pagesOf(pdf), 2);
}

void ServiceReportTest::technicianIsKeptAndPrintIsOffered() {
  Rig r;
  r.view.address = "3";
  r.printedTo = r.dir.filePath("printed.pdf");
  // Yes to printing, so the print hook runs and writes printedTo.
  r.view.answer = CommandView::AnswerYes;
  r.work.writeReport();
  QCOMPARE(r.asked, 1);
  QFile remembered(r.params.filePath("ServiceTechnician.txt"));
  QVERIFY(remembered.open(QIODevice::ReadOnly));
  // Name and site are kept one per line, each ended by CR LF.
  QCOMPARE(remembered.readAll(), QByteArray("Jane Roe\r\nPlant 4, line B\r\n"));
  QCOMPARE(r.view.messages.size(), 1);
  QCOMPARE(r.view.messages[0].title, QString("Service Report"));
  QCOMPARE(r.view.messages[0].text, "The report is saved in " + r.dir.filePath("report.pdf") + ".\rPrint it now?");
  QCOMPARE(r.view.messages[0].style, LineWork::MsgYesNoQuestion);
  // Printed: the same pages on the printer.
  QCOMPARE(pagesOf(r.printedTo), pagesOf(r.dir.filePath("report.pdf")));
  QVERIFY(textOf(r.printedTo).contains("Address 3: QF VA-3, serial number 1203"));

  // F7 of one detector: its four requests.
  QCOMPARE(r.sent,
           (QList<QByteArray>{ScanLine::status(3), ScanLine::version(3),
                              Frames::commandFrame(3, Frames::CmdSecondaryVersion), Frames::readRegistersFrame(3)}));

  // The next report asks again (the report dialog offers the last
  // answer), and a BIT confirmed meanwhile is in it.
  r.work.bitConfirmed("3");
  const QDateTime bit = r.work.bitTimes().value(3);
  r.view.answer = CommandView::AnswerYes + 1;
  r.work.writeReport();
  QCOMPARE(r.asked, 2);
  const QStringList text = textOf(r.dir.filePath("report.pdf"));
  // Confirmed, but the detector still shows "N" 0: its test has not shown.
  QVERIFY(text.contains("BIT started at " + bit.toString("yyyy-MM-dd HH:mm:ss") + ", result start not yet seen"));
  QVERIFY(text.contains("Technician: Jane Roe"));
}

void ServiceReportTest::aReportThatCannotBeWrittenIsTold() {
  Rig r;
  r.view.address = "3";
  // The folder "missing" is never created, so writing must fail before any file exists.
  const QString path = r.dir.filePath("missing/report.pdf");
  r.work.setChooseReportFile([&](const QString&) { return path; });
  r.work.writeReport();
  QCOMPARE(r.view.messages.size(), 1);
  QCOMPARE(r.view.messages[0].text, "The report could not be written to " + path + ": the folder " +
                                        r.dir.filePath("missing") + " does not exist.");
  QCOMPARE(r.view.messages[0].style, int(CommandView::MsgCritical));
  QVERIFY(!QFile::exists(path));

  // Cancelled: nothing asked of the line, nothing written.
  r.sent.clear();
  // An empty path from the chooser is a cancel. Nothing is sent and no second message appears, so
  // the count stays at 1.
  r.work.setChooseReportFile([](const QString&) { return QString(); });
  r.work.writeReport();
  QVERIFY(r.sent.isEmpty());
  QCOMPARE(r.view.messages.size(), 1);
}

void ServiceReportTest::recordCountsAreTheLogFiles_data() {
  QTest::addColumn<QByteArray>("log");
  QTest::addColumn<QStringList>("expected");  // lines of the PDF
  // A record written while the window showed no status (logging started
  // before the first reply, or just after the address changed): the status
  // and serial columns are empty.
  const QString blank3 = record("3", QTime(10, 0, 0), "", "");
  const QString header = LogLayout::headerBlock();
  // Two summary lines are expected: the file's count with its blanks, and address 3's count.
  QTest::newRow("a blank first record") << (header + blank3 + record("3", QTime(10, 5, 0), "N0", "1203") +
                                            record("3", QTime(10, 9, 0), "A7", "1203"))
                                               .toUtf8()
                                        << QStringList{
                                               "Status log: 3 records in FlameDetectorLog.txt, 1 of them blank",
                                               "Status log: 3 records (1 blank)",
                                               "2024-05-17 10:00:00 (blank) written while the window showed no status",
                                               "2024-05-17 10:09:00 A7 Alarm 1203"};
  // The header appears twice, starting a second session. The file holds four records, two of them
  // blank; address 3 has three, because 17's record belongs to another address.
  QTest::newRow("a blank record in each of two sessions")
      << (header + blank3 + record("3", QTime(10, 5, 0), "N0", "1203") + header +
          record("3", QTime(11, 0, 0), "", "1203") + record("17", QTime(11, 0, 0), "N0", "67305985"))
             .toUtf8()
      << QStringList{"Status log: 4 records in FlameDetectorLog.txt, 2 of them blank",
                     "Status log: 3 records (2 blank)",
                     "2024-05-17 11:00:00 (blank) written while the window showed no status 1203"};
  // Both odd records count toward the file's three, but neither counts for address 3, which is
  // left with one.
  QTest::newRow("records of the emptied address box and of an address too long for its column")
      << (header + record("", QTime(10, 0, 0), "N0", "1203") + record("3", QTime(10, 5, 0), "N0", "1203") +
          record("123456", QTime(10, 6, 0), "N0", "1203"))
             .toUtf8()
      << QStringList{"Status log: 3 records in FlameDetectorLog.txt", "Status log: 1 record"};
  // The trailing text line is counted as unreadable, not as a record.
  QTest::newRow("a line that is no record")
      << (header + record("3", QTime(10, 5, 0), "N0", "1203") + "(copied from the old laptop)\r\n").toUtf8()
      << QStringList{"Status log: 1 record in FlameDetectorLog.txt; 1 line not readable as a record"};
  // An empty file has no header either, and the report then says that address 3 has no records.
  QTest::newRow("no log") << QByteArray()
                          << QStringList{"Status log: 0 records in FlameDetectorLog.txt",
                                         "No records of address 3 in the status log."};
}

void ServiceReportTest::recordCountsAreTheLogFiles() {
  QFETCH(QByteArray, log);
  QFETCH(QStringList, expected);
  Rig r;
  QFile file(r.params.filePath(DataFiles::DetectorLog));
  // Truncate replaces the hour of log that Rig wrote.
  QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
  file.write(log);
  file.close();
  r.view.address = "3";
  r.view.answer = CommandView::AnswerYes + 1;
  r.work.writeReport();
  const QStringList text = textOf(r.dir.filePath("report.pdf"));
  for (const QString& line : expected) QVERIFY2(text.contains(line), qPrintable(line + "\n" + text.join('\n')));
}

void ServiceReportTest::timelineColoursWhereTheLogSays() {
  // The timeline is built only for address 17, whose record changes make up the band.
  const StatusTimeline::Timeline t = StatusTimeline::build(StatusTimeline::parse(hourOfLog()), {"17"});
  QImage image(900, 160, QImage::Format_RGB32);
  image.fill(Qt::white);
  QFont font(QStringLiteral("Liberation Sans"));
  font.setPixelSize(12);
  {
    QPainter p(&image);
    TimelinePainter::paint(p, QRectF(0, 0, 900, 160), t, font);
  }
  // The row through the band: its first green pixel below the legend's
  // line (the band starts 1.6 lines down).
  const QColor green = TimelinePainter::colorOf(StatusTimeline::Kind::Normal);
  int row = -1, first = -1;
  // Starting at y = 20 skips the legend, which also holds green. Three rows below the band's first
  // green pixel sits inside the band rather than on its edge.
  for (int y = 20; y < 160 && row < 0; ++y)
    for (int x = 0; x < 900; ++x)
      if (image.pixelColor(x, y) == green) {
        row = y + 3;
        first = x;
        break;
      }
  QVERIFY(row > 0);
  // The colour runs along the band and their widths: the hour from 10:00
  // to 11:00 is the width from the first green pixel to the band's end.
  QList<std::pair<QString, int>> runs;
  const QStringList names{"normal", "warning", "fault", "alarm", "disconnected"};
  // The walk stops at the first pixel that is none of the five kinds' colours, which is the band's
  // end. Neighbouring pixels of one kind add to one run.
  for (int x = first; x < 900; ++x) {
    QString kind;
    for (int k = 0; k < 5; ++k)
      if (image.pixelColor(x, row) == TimelinePainter::colorOf(static_cast<StatusTimeline::Kind>(k))) kind = names[k];
    if (kind.isEmpty()) break;
    if (!runs.isEmpty() && runs.last().first == kind)
      ++runs.last().second;
    else
      runs.append({kind, 1});
  }
  QStringList order;
  int total = 0;
  for (const auto& [kind, width] : runs) {
    order << kind;
    total += width;
  }
  // 17's records in time order: N0 at 10:00, W9 at 10:12, N0 at 10:20, F41 at 10:40, N0 at
  // 10:41:30, DD at 11:00.
  QCOMPARE(order, (QStringList{"normal", "warning", "normal", "fault", "normal", "disconnected"}));
  // 12, 8, 20, 1.5 and 18.5 minutes of the hour; the disconnection is the
  // last record, a hair at the end.
  const QList<double> minutes{12, 8, 20, 1.5, 18.5};
  // Each run is checked against its share of the hour, leaving out the final sliver. For a 600 px
  // hour, the 8-minute warning should be 8 / 60 × 600 = 80 px, within 2 px.
  for (int i = 0; i < minutes.size(); ++i)
    QVERIFY2(qAbs(runs[i].second - minutes[i] / 60 * (total - runs.last().second)) <= 2,
             qPrintable(QString("%1: %2 px of %3").arg(order[i]).arg(runs[i].second).arg(total)));
}

namespace {

// A gateway's journal with status changes of two lines.
void writeJournal(const QString& path) {
  QString message;
  // The journal must be a file on disk, not an in-memory fallback, so the report can open it by
  // path.
  const auto journal = Alarms::Journal::open(path, {}, &message);
  QVERIFY2(journal && !journal->inMemory(), qPrintable(message));
  const auto change = [&](const QString& line, int address, const QDateTime& at, const QString& previous,
                          const QString& status) {
    Alarms::JournalEntry e;
    e.line = line;
    e.address = address;
    e.kind = QStringLiteral("status");
    e.time = at;
    e.receiveTime = at;
    e.topic = QStringLiteral("flamedesk/p/%1/%2/event").arg(line).arg(address);
    // append hands the callback the sequence number it assigns, and the payload records it.
    QVERIFY(journal->append(e, [&](quint64 sequence) {
      return QStringLiteral(R"({"address":%1,"previous":"%2","status":"%3","sequence":%4})")
          .arg(address)
          .arg(previous, status)
          .arg(sequence)
          .toUtf8();
    }));
  };
  const QDateTime t(QDate(2024, 5, 17), QTime(9, 0), Qt::LocalTime);
  // Line A has three changes (two at address 3, one at 17), which gives "3 status changes … line
  // A". Address 3 on line A has two. Line B's F41 at the same address must not appear.
  change("A", 3, t, "N0", "A7");
  change("A", 3, t.addSecs(90), "A7", "N0");
  change("B", 3, t.addSecs(30), "N0", "F41");
  change("A", 17, t.addSecs(60), "N0", "W9");
}

}  // namespace

// Taken from a gateway's journal, a detector's history is its status
// changes on the line named, at the times the polls saw them, and the report
// says where they come from; the status log is not read.
void ServiceReportTest::historyFromAGatewaysJournal() {
  Rig r;
  const QString journal = r.dir.filePath("journal.db");
  writeJournal(journal);
  // The third and fourth fields name the journal and its line. With a journal given, the status
  // log is not read.
  r.work.setAskTechnician([&] {
    return std::optional<ServiceReport::Technician>({"Jane Roe", "Plant 4", journal, "A"});
  });
  r.view.address = "3";
  r.view.answer = CommandView::AnswerYes + 1;  // No to printing
  r.work.writeReport();
  const QStringList text = textOf(r.dir.filePath("report.pdf"));
  const QString all = text.join('\n');
  for (const char* line : {"History: 3 status changes in journal journal.db, line A", "History: 2 status changes",
                           "2024-05-17 09:00:00 A7 Alarm", "2024-05-17 09:01:30 N0 Normal"})
    QVERIFY2(text.contains(QString::fromLatin1(line)), qPrintable(line + QStringLiteral("\n---\n") + all));
  // Line B's change at the same address, and the status log, are not this
  // detector's history here.
  QVERIFY2(!all.contains("F41"), qPrintable(all));
  QVERIFY2(!all.contains("Status log"), qPrintable(all));
}

void ServiceReportTest::aJournalThatCannotBeReadIsTold() {
  Rig r;
  const QString journal = r.dir.filePath("not-a-journal.db");
  QFile f(journal);
  QVERIFY(f.open(QIODevice::WriteOnly));
  // Any bytes that are not a database give the same "cannot be read" message.
  f.write("this is no database, only text that claims to be one");
  f.close();
  r.work.setAskTechnician([&] { return std::optional<ServiceReport::Technician>({"Jane Roe", "Plant 4", journal, ""}); });
  r.view.address = "3";
  // The journal is checked before the line is asked. The failure leaves one critical message, no
  // frames and no PDF.
  r.work.writeReport();
  QCOMPARE(r.view.messages.size(), 1);
  QVERIFY2(r.view.messages[0].text.startsWith("The journal " + journal + " cannot be read: "),
           qPrintable(r.view.messages[0].text));
  QCOMPARE(r.view.messages[0].style, int(CommandView::MsgCritical));
  // Nothing asked of the line, no report made.
  QVERIFY(r.sent.isEmpty());
  QVERIFY(!QFile::exists(r.dir.filePath("report.pdf")));
}

// A Q_OBJECT class defined in a .cpp needs its generated .moc file included after it, as the next
// line does.
FLAMEDESK_VIRTUAL_TEST_MAIN(ServiceReportTest)
#include "tst_service_report.moc"
