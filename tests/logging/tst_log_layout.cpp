// The log's fixed-column text, byte for byte.

#include "logging/LogLayout.h"

#include <QtTest>

// Qt Test runs each slot once per row that its _data slot adds with newRow, and QFETCH reads that
// row's columns by name.
class LogLayoutTest : public QObject {
  Q_OBJECT

 private slots:
  void header();
  void record_data();
  void record();
  void placeAt_data();
  void placeAt();
  void timeIsTwentyFourHour_data();
  void timeIsTwentyFourHour();
};

// The header is a blank line, the column titles and a dashed rule, each ending in CR LF. Splitting
// on LF leaves the CR at the end of every piece, so piece 0 is just the CR of the blank line, and
// the sizes checked below include the CR.
void LogLayoutTest::header() {
  const QByteArray header = LogLayout::headerBlock().toLatin1();
  QCOMPARE(header, QByteArray("\r\n"
                              "Addr. Date         Time      Status  Serial No.\r\n"
                              "------------------------------------------------\r\n"));
  const QList<QByteArray> lines = header.split('\n');
  QCOMPARE(lines.at(1).size(), 47 + 1);  // the titles and their CR
  QCOMPARE(lines.at(2).size(), 48 + 1);  // the rule and its CR
}

// Columns count from 1, and each field starts at its own column, padded with blanks as placeAt
// does. After the address "1" come five blanks to reach column 7, and the ten-character date ends
// at column 16, so three blanks lead to the time at column 20.
void LogLayoutTest::record_data() {
  QTest::addColumn<QString>("address");
  QTest::addColumn<QString>("date");
  QTest::addColumn<QString>("status");
  QTest::addColumn<QString>("serial");
  QTest::addColumn<QByteArray>("expected");

  // Columns: address 1, date 7, time 20, status 30, serial 38.
  QTest::newRow("address 1, N0, 12345") << "1"
                                        << "27/08/2018"
                                        << "N0"
                                        << "12345" << QByteArray("1     27/08/2018   09:05:07  N0      12345\r\n");
  // N255 fills columns 30 to 33, which still leaves four blanks before the serial number.
  QTest::newRow("status number 255: four characters, serial still at 38")
      << "1"
      << "27/08/2018"
      << "N255"
      << "12345" << QByteArray("1     27/08/2018   09:05:07  N255    12345\r\n");
  // The address ends at column 5, leaving exactly the one blank that must separate it from the
  // date.
  QTest::newRow("five-character address still fits")
      << "12345"
      << "27/08/2018"
      << "N0"
      << "12345" << QByteArray("12345 27/08/2018   09:05:07  N0      12345\r\n");
  // Ending at column 6, the address leaves no room for a separating blank, so the date moves to a
  // new line after CR LF and six blanks.
  QTest::newRow("six-character address pushes the date to column 7 of a new line")
      << "123456"
      << "27/08/2018"
      << "N0"
      << "12345" << QByteArray("123456\r\n      27/08/2018   09:05:07  N0      12345\r\n");
  QTest::newRow("empty address box") << ""
                                     << "27/08/2018"
                                     << "A7"
                                     << "4321" << QByteArray("      27/08/2018   09:05:07  A7      4321\r\n");
  QTest::newRow("short date") << "247"
                              << "8/27/18"
                              << "W12"
                              << "65535" << QByteArray("247   8/27/18      09:05:07  W12     65535\r\n");
  // Address, padding and date fill 20 characters, so no blank can precede column 20 and the time
  // starts a new line indented by 19 blanks.
  QTest::newRow("date reaching column 19 pushes the time")
      << "1"
      << "2018-08-27 Mon"
      << "N0"
      << "12345" << QByteArray("1     2018-08-27 Mon\r\n                   09:05:07  N0      12345\r\n");
  // An empty serial still pads the line: DD at columns 30 and 31 is followed by six blanks before
  // the CR LF.
  QTest::newRow("disconnected: no serial number, the line ends at column 37")
      << "1"
      << "27/08/2018"
      << "DD"
      << "" << QByteArray("1     27/08/2018   09:05:07  DD      \r\n");
}

// The time is fixed, so only the four fetched fields vary; comparing Latin-1 bytes checks every
// blank and line end exactly.
void LogLayoutTest::record() {
  QFETCH(QString, address);
  QFETCH(QString, date);
  QFETCH(QString, status);
  QFETCH(QString, serial);
  QFETCH(QByteArray, expected);
  const LogLayout::Record r{address, date, QStringLiteral("09:05:07"), status, serial};
  QCOMPARE(LogLayout::recordLine(r).toLatin1(), expected);
}

void LogLayoutTest::placeAt_data() {
  QTest::addColumn<QString>("before");
  QTest::addColumn<int>("column");
  QTest::addColumn<QString>("item");
  QTest::addColumn<QString>("after");

  QTest::newRow("first item of an empty line") << "" << 1 << "Addr."
                                               << "Addr.";
  QTest::newRow("blanks up to the column") << "ab" << 7 << "x"
                                           << "ab    x";
  QTest::newRow("one blank left before the column") << "abcde" << 7 << "x"
                                                    << "abcde x";
  QTest::newRow("line reaching the column before: next line") << "abcdef" << 7 << "x"
                                                              << "abcdef\r\n      x";
  QTest::newRow("line past the column: next line") << "abcdefghij" << 7 << "x"
                                                   << "abcdefghij\r\n      x";
  QTest::newRow("only the last line counts") << "abcdefghij\r\nab" << 7 << "x"
                                             << "abcdefghij\r\nab    x";
  QTest::newRow("empty item still moves to its column") << "ab" << 7 << ""
                                                        << "ab    ";
}

void LogLayoutTest::placeAt() {
  QFETCH(QString, before);
  QFETCH(int, column);
  QFETCH(QString, item);
  QFETCH(QString, after);
  QString text = before;
  LogLayout::placeAt(text, column, item);
  QCOMPARE(text, after);
}

void LogLayoutTest::timeIsTwentyFourHour_data() {
  QTest::addColumn<QTime>("time");
  QTest::addColumn<QString>("text");
  QTest::newRow("midnight") << QTime(0, 0, 0) << "00:00:00";
  QTest::newRow("morning") << QTime(9, 5, 7) << "09:05:07";
  QTest::newRow("afternoon") << QTime(13, 4, 59) << "13:04:59";
  QTest::newRow("last second") << QTime(23, 59, 59) << "23:59:59";
}

void LogLayoutTest::timeIsTwentyFourHour() {
  QFETCH(QTime, time);
  QFETCH(QString, text);
  QCOMPARE(LogLayout::timeText(time), text);
}

QTEST_GUILESS_MAIN(LogLayoutTest)
#include "tst_log_layout.moc"
