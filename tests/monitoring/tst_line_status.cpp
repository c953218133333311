// The status line's sentences: one for each way a poll or the port can go
// wrong, the F12 outcomes, when the line clears, and when it suggests F12.
// On the virtual clock, so the times shown and the news time-out are exact.

#include "monitoring/LineStatus.h"
#include "tests/support/VirtualTime.h"

#include <QSignalSpy>
#include <QTest>

namespace {

// Sets only the outcome, address and exception code; the rest keep ExchangeResult's defaults, so
// tests set byteCount themselves where it matters.
ExchangeResult result(ExchangeOutcome outcome, uint8_t address, uint8_t code = 0) {
  ExchangeResult r;
  r.outcome = outcome;
  r.address = address;
  r.exceptionCode = code;
  return r;
}

// An accepted reply from address 5, used as the good poll throughout.
const ExchangeResult Good = result(ExchangeOutcome::Accepted, 5);

// The text starts with "HH:mm:ss" and two spaces, ten characters in all, so mid(10) leaves the
// sentence; an empty text gives an empty sentence.
QString sentence(const LineStatus& status) { return status.text().mid(10); }

}  // namespace

class LineStatusTest : public QObject {
  Q_OBJECT

 private slots:
  // Each row is a space-separated list of name:arg events, played in order, and the sentence
  // expected after the last one.
  void eachCauseHasItsSentence_data() {
    QTest::addColumn<QString>("events");
    QTest::addColumn<QString>("expected");
    QTest::newRow("time-out") << "timeout:5"
                              << "No reply from 5 (time-out)";
    QTest::newRow("one bad check") << "badcheck:3"
                                   << "Reply from 3 failed its check (bad CRC)";
    // Two bad checks in a row from 3 turn the single-failure sentence into the conflict one; the
    // next row shows that a good reply between them resets that count.
    QTest::newRow("bad checks again and again: a conflict")
        << "badcheck:3 badcheck:3"
        << "Replies from 3 fail their check (two detectors on one address?)";
    QTest::newRow("bad check after a good reply is not yet a conflict") << "badcheck:3 good badcheck:3"
                                                                        << "Reply from 3 failed its check (bad CRC)";
    QTest::newRow("exception") << "exception:7"
                               << "Detector 7 answered with exception 4";
    QTest::newRow("flooded") << "toolong:2"
                             << "Too many bytes after the request to 2 (noise on the line?)";
    QTest::newRow("port lost") << "lost"
                               << "Port /dev/ttyUSB0 lost, reopening...";
    // Once the port is lost, closed lines and time-outs leave its sentence in place.
    QTest::newRow("port lost: failed polls say no more") << "lost closed:5 timeout:5"
                                                         << "Port /dev/ttyUSB0 lost, reopening...";
    // wait:1200 runs the virtual clock for 1200 ms, which is shown as 1.2 s.
    QTest::newRow("port back") << "lost wait:1200 back"
                               << "Port back after 1.2 s";
    QTest::newRow("tuning found") << "tune saved:1040"
                                  << "Line tuned: 1040 µs per character, saved";
    QTest::newRow("tuning gave up") << "tune gaveup:23"
                                    << "Tuning gave up after 23 polls";
    QTest::newRow("command trouble") << "command"
                                     << "Setup read: no reply";
    QTest::newRow("good again clears a problem") << "timeout:5 good"
                                                 << "";
    QTest::newRow("news is not pushed away by the next failure") << "tune gaveup:23 timeout:1"
                                                                 << "Tuning gave up after 23 polls";
    QTest::newRow("a command's trouble outlives the good polls after it") << "command good good"
                                                                          << "Setup read: no reply";
    QTest::newRow("a command that took the poll's reply is no problem") << "commandtook"
                                                                        << "";
  }

  void eachCauseHasItsSentence() {
    QFETCH(QString, events);
    QFETCH(QString, expected);
    LineStatus status;
    // A token without a colon gives an empty arg, which toInt turns into 0; names that match none
    // of the branches below do nothing.
    for (const QString& event : events.split(' ')) {
      const QString name = event.section(':', 0, 0);
      const int arg = event.section(':', 1, 1).toInt();
      if (name == "timeout") status.pollFinished(false, result(ExchangeOutcome::TimeOut, uint8_t(arg)));
      if (name == "badcheck") status.pollFinished(false, result(ExchangeOutcome::BadCheck, uint8_t(arg)));
      if (name == "exception") status.pollFinished(false, result(ExchangeOutcome::Exception, uint8_t(arg), 4));
      if (name == "toolong") status.pollFinished(false, result(ExchangeOutcome::TooLong, uint8_t(arg)));
      if (name == "closed") status.pollFinished(false, result(ExchangeOutcome::LineClosed, uint8_t(arg)));
      if (name == "good") status.pollFinished(true, Good);
      // Not a success for the poller, yet the exchange itself was accepted, as when a command took
      // the poll's reply.
      if (name == "commandtook") status.pollFinished(false, Good);
      if (name == "lost") status.portLost("/dev/ttyUSB0");
      if (name == "back") status.portBack("/dev/ttyUSB0");
      // Advances only the virtual clock, so the elapsed time portBack reports is exact.
      if (name == "wait") VirtualTime::run(arg);
      if (name == "tune") status.tuningStarted();
      if (name == "saved") status.tuningSaved(arg);
      if (name == "gaveup") status.tuningGaveUp(arg);
      if (name == "command") status.commandTrouble("Setup read: no reply");
    }
    QCOMPARE(sentence(status), expected);
    // An empty line has no time prefix, so only a shown sentence is checked for one.
    if (!expected.isEmpty()) {
      // The time it happened, as the clock showed it.
      const QString time = TimeSource::current().currentDateTime().time().toString("HH:mm:ss");
      QCOMPARE(status.text().left(10), time + "  ");
    }
  }

  // tuningSaved starts news that holds for NewsMs: at NewsMs - 1 ms it is still up, one
  // millisecond later it is gone, and changed fired twice in all, the last time with the empty
  // text.
  void newsStaysAWhileThenClears() {
    LineStatus status;
    QSignalSpy changed(&status, &LineStatus::changed);
    status.tuningSaved(1040);
    VirtualTime::run(LineStatus::NewsMs - 1);
    QCOMPARE(sentence(status), QString("Line tuned: 1040 µs per character, saved"));
    // Good polls do not take news away early.
    status.pollFinished(true, Good);
    QVERIFY(!status.text().isEmpty());
    VirtualTime::run(1);
    QCOMPARE(status.text(), QString());
    QCOMPARE(changed.count(), 2);
    QCOMPARE(changed.last().first().toString(), QString());
  }

  // The same sentence is shown twice, 2000 ms apart, and the text must differ; only its HH:mm:ss
  // prefix can differ, so the time is taken from the second failure.
  void problemTimeFollowsTheLatestFailure() {
    LineStatus status;
    status.pollFinished(false, result(ExchangeOutcome::TimeOut, 5));
    const QString first = status.text();
    VirtualTime::run(2000);
    status.pollFinished(false, result(ExchangeOutcome::TimeOut, 5));
    QVERIFY(status.text() != first);
    QCOMPARE(sentence(status), QString("No reply from 5 (time-out)"));
  }

  // S a good poll, F a failed one (time-out); hint: whether F12 is
  // suggested after the last poll.
  void tuneHint_data() {
    // The rows show that the hint needs three failures among the recent polls, at least one good
    // reply, and a good last poll. Three losses in a row count the same as scattered ones, and
    // twenty good polls push old losses out.
    QTest::addColumn<QString>("polls");
    QTest::addColumn<bool>("hint");
    QTest::newRow("clean line") << QString(20, 'S') << false;
    QTest::newRow("two losses") << "SSFSSSFSS" << false;
    QTest::newRow("three losses between good replies") << "SFSSFSSFS" << true;
    QTest::newRow("three losses in a row, then good") << "SSFFFS" << true;
    QTest::newRow("a dead detector is not a tuning case") << "FFFFF" << false;
    QTest::newRow("losses long ago left the window") << "FSFSF" + QString(20, 'S') << false;
    QTest::newRow("the last poll failed: its own sentence shows") << "SFSFSF" << false;
  }

  void tuneHint() {
    QFETCH(QString, polls);
    QFETCH(bool, hint);
    LineStatus status;
    // Each 'S' is a good poll; any other letter is a time-out from 5.
    for (QChar c : polls) status.pollFinished(c == 'S', c == 'S' ? Good : result(ExchangeOutcome::TimeOut, 5));
    QCOMPARE(status.text().contains("press F12 to tune the line"), hint);
  }

  // One letter a poll: S a good reply of 13 bytes, T a time-out, C a reply
  // cut to 6 bytes, W a whole reply of 13 bytes and X one of 16 bytes that
  // fail their check, E an exception reply; a number makes the polls after
  // it go to that address (5 at the start). expected: the line after the
  // last poll.
  void hintFitsTheFailures_data() {
    QTest::addColumn<QString>("polls");
    QTest::addColumn<QString>("expected");
    // %1 counts the lost replies and %2 the polls so far: nine polls with three losses give "3 of
    // the last 9".
    const QString f12 = "Replies lost now and then (%1 of the last %2 polls): press F12 to tune the line";
    const QString noise = "Replies from %1 arrive whole but fail their check: look for noise, wiring or termination";
    // T (a time-out) and C (a six-byte cut) count as lost replies; W and X, whole 13- or 16-byte
    // replies that fail their check, point to noise instead.
    QTest::newRow("time-outs now and then: tuning may help") << "STSSTSSTS" << f12.arg(3).arg(9);
    QTest::newRow("cut replies now and then: tuning may help") << "SCSSCSSCS" << f12.arg(3).arg(9);
    QTest::newRow("whole replies failing now and then: the line") << "SWSSWSSWS" << noise.arg(5);
    QTest::newRow("longer replies failing now and then: the line") << "SXSSWSSXS" << noise.arg(5);
    // Three W with three T still give the noise sentence, while the next row's single W among
    // three T leaves the F12 one.
    QTest::newRow("whole failures outnumbering lost ones: tuning would not end them")
        << "STSWSTSWSTSWS" << noise.arg(5);
    QTest::newRow("lost replies, and whole failures too few to name") << "STSWSTSTS" << f12.arg(3).arg(9);
    QTest::newRow("refusals are no line fault") << "SESSESSES"
                                                << "";
    // Cut replies before any good one count as lost too: three of five polls.
    QTest::newRow("before any good reply a failing one may be cut") << "CCCSS" << f12.arg(3).arg(5);
    // After a conflict at 10 the operator types 3: the replies garbled at
    // 10 say nothing of 3.
    QTest::newRow("another address starts afresh") << "10 WWWWWWWWWWWWWWW 3 S"
                                                   << "";
    QTest::newRow("another address starts afresh, also for a second look") << "10 WWWWWWWWWWWWWWW 3 SSSSS"
                                                                           << "";
    // Each switch of address starts the count afresh, so the final good poll at 10 has no failures
    // behind it.
    QTest::newRow("losses at 10 and a good poll at 3 are no hint") << "10 STSTS 3 ST 10 S"
                                                                   << "";
    QTest::newRow("the hint names the address it belongs to") << "3 S 12 SWSWSWS" << noise.arg(12);
  }

  void hintFitsTheFailures() {
    QFETCH(QString, polls);
    QFETCH(QString, expected);
    LineStatus status;
    uint8_t address = 5;
    for (const QString& group : polls.split(' ')) {
      bool isNumber = false;
      const int n = group.toInt(&isNumber);
      if (isNumber) {
        address = uint8_t(n);
        continue;
      }
      for (QChar c : group) {
        // BadCheck is the default, so C, W and X differ only in byteCount below; T reports 0 bytes
        // and every other letter 13.
        ExchangeResult r = result(ExchangeOutcome::BadCheck, address);
        if (c == 'S') r = result(ExchangeOutcome::Accepted, address);
        if (c == 'T') r = result(ExchangeOutcome::TimeOut, address);
        if (c == 'E') r = result(ExchangeOutcome::Exception, address, 4);
        r.byteCount = c == 'C' ? 6 : c == 'X' ? 16 : c == 'T' ? 0 : 13;
        status.pollFinished(c == 'S', r);
      }
    }
    QCOMPARE(sentence(status), expected);
  }

  // F12 ends at its first good poll; whole replies that fail their check
  // go on, and the F12 hint must not come back for them.
  void tuningDoesNotComeBackForWholeFailures() {
    // Three rounds of a saved tuning, each followed by twelve polls in which every fourth one (i %
    // 4 == 1) is a whole 13-byte reply that fails its check, three in twelve. Every changed
    // emission is checked, so even a briefly shown F12 hint fails the test.
    LineStatus status;
    QSignalSpy changed(&status, &LineStatus::changed);
    ExchangeResult good = result(ExchangeOutcome::Accepted, 10);
    good.byteCount = 13;
    ExchangeResult garbled = result(ExchangeOutcome::BadCheck, 10);
    garbled.byteCount = 13;
    for (int round = 0; round < 3; ++round) {
      status.tuningStarted();
      status.tuningSaved(1000 + 10 * round);
      for (int i = 0; i < 12; ++i) status.pollFinished(i % 4 != 1, i % 4 == 1 ? garbled : good);
    }
    for (const QList<QVariant>& c : changed) QVERIFY2(!c[0].toString().contains("F12"), qPrintable(c[0].toString()));
  }

  // Seven polls with three time-outs bring the F12 hint. tuningStarted clears the text, and a good
  // poll afterwards must not count those earlier losses again.
  void tuningStartTakesTheHintAway() {
    LineStatus status;
    for (QChar c : QString("SFSFSFS"))
      status.pollFinished(c == 'S', c == 'S' ? Good : result(ExchangeOutcome::TimeOut, 5));
    QVERIFY(status.text().contains("F12"));
    status.tuningStarted();
    QCOMPARE(status.text(), QString());
    // The losses before the search do not bring the hint back.
    status.pollFinished(true, Good);
    QCOMPARE(status.text(), QString());
  }
};

FLAMEDESK_VIRTUAL_TEST_GUILESS_MAIN(LineStatusTest)
#include "tst_line_status.moc"
