// The board's own logic without a broker or a browser: what it keeps from
// the gateway's topics, the JSON it pushes to the pages, the requests it
// publishes for them, and who it lets in.
#include "board/BoardAccess.h"
#include "board/BoardModel.h"
#include "board/BoardOptions.h"
#include "board/ConditionRequest.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>
#include <QtTest>

namespace {

// The site the model is built for; topics under any other site are ignored, as the summary and
// pushed rows check.
const QString Site = QStringLiteral("plant1");
// Passed as "now" to take and snapshot; it shows up as the "received" time of a pushed event.
const QDateTime T0 = QDateTime(QDate(2026, 12, 13), QTime(11, 21, 0), Qt::UTC);

// Two users as mosquitto_passwd -b wrote them: operator / fire-watch and
// second / p@ss:word.
const QByteArray UsersFile =
    "operator:$7$101$q3S2l+INHsgop07n$G7mTdBVhZAbsBr1Eo9PPUHrb2xOcNIzlrgv4KUM+NkxE4QC60tbV4XBVfO8HC7RQmRTat++tyNaoDBh8S9kSMQ==\n"
    "second:$7$101$mEnE7G57czNN2tIL$r/pPzAL/LvcKTGoNoWwuCZBcFlTDqui83ZB/Tz0Bvc1RiwTRzxK88bM1/2vFRR5i4OIedJ1hhxN4vzChSKQloA==\n";

// A state payload for detector 5, shaped like the gateway's. Letter and number are split from raw:
// "A1" gives "A" and 1. Status is given separately, so a case can publish raw G7 with status T7.
QByteArray state(const char* raw, const char* status, const char* description, const char* link = "good") {
  QJsonObject o;
  o["address"] = 5;
  o["model"] = "QF VB-4";
  o["serial"] = "67305985";
  o["status"] = QString::fromLatin1(status);
  o["raw"] = QString::fromLatin1(raw);
  o["letter"] = QString::fromLatin1(raw).left(1);
  o["number"] = QString::fromLatin1(raw).mid(1).toInt();
  o["description"] = QString::fromLatin1(description);
  o["link"] = QString::fromLatin1(link);
  o["time"] = "2026-12-13T11:21:35.457Z";
  return QJsonDocument(o).toJson(QJsonDocument::Compact);
}

// The state of a detector whose link is lost: link "bad", raw and number null, status "D".
QByteArray disconnected() {
  return R"({"address":5,"description":"Disconnection","letter":"D","link":"bad","model":"QF VB-4","number":null,"raw":null,"serial":"67305985","status":"D","time":"2026-12-13T11:20:00.000Z"})";
}

// Only the condition's state varies; the summary's unacked count is driven by that field.
QByteArray condition(const char* st) {
  return QByteArray(R"({"line":"A","address":5,"class":"alarm","state":")") + st +
         R"(","active":true,"activeSince":"2026-12-13T11:21:35.457Z","returnedAt":null,"acked":false,"ackedBy":null,"ackComment":null,"ackTime":null,"shelvedUntil":null,"shelvedBy":null,"shelveComment":null,"severity":1000,"status":"A1","sourceTime":"2026-12-13T11:21:35.457Z","receiveTime":"2026-12-13T11:21:35.460Z","quality":"good","sequence":3})";
}

QString topic(const QString& rest) { return QStringLiteral("flamedesk/plant1/") + rest; }

// Returns an empty object unless exactly one message was pushed, so a check on its "t" also fails
// when take pushed none or several.
QJsonObject only(const QList<QByteArray>& pushed) {
  if (pushed.size() != 1) return {};
  return QJsonDocument::fromJson(pushed.first()).object();
}

// The detector is looked up by line and address in a full snapshot; an empty object means the
// board holds no such detector.
QJsonObject detectorOf(const BoardModel& m, const QString& line, int address) {
  for (const QJsonValue& v : m.snapshot(T0).value("detectors").toArray())
    if (v["line"].toString() == line && v["address"].toInt() == address) return v.toObject();
  return {};
}

// "topic payload" pairs, one a string, fed in order.
using Feed = QList<QPair<QString, QByteArray>>;

}  // namespace

class TestBoardParts : public QObject {
  Q_OBJECT

 private slots:
  // The class, words and colours a detector is shown with, from its
  // retained state and the gateway's flag.
  void detectorShown_data() {
    QTest::addColumn<Feed>("feed");
    QTest::addColumn<QString>("cls");
    QTest::addColumn<QJsonValue>("status");
    QTest::addColumn<QString>("description");
    QTest::addColumn<QString>("link");
    QTest::addColumn<QString>("bg");
    QTest::addColumn<QString>("fg");
    QTest::addColumn<bool>("silent");

    // The gateway flag is a plain-text payload on the site's gateway topic, not JSON.
    const auto online = qMakePair(topic("gateway"), QByteArray("online"));
    const auto offline = qMakePair(topic("gateway"), QByteArray("offline"));
    const QString st = topic("A/5/state");
    QTest::newRow("normal") << Feed{online, {st, state("N0", "N0", "Normal")}} << "normal" << QJsonValue("N0")
                            << "Normal" << "good" << "#ffffff" << "#000000" << false;
    QTest::newRow("warning yellow") << Feed{online, {st, state("W9", "W9", "Warning")}} << "warning" << QJsonValue("W9")
                                    << "Warning" << "good" << "#ffff00" << "#000000" << false;
    QTest::newRow("alarm white on red") << Feed{online, {st, state("A1", "A1", "Flame alarm")}} << "alarm"
                                        << QJsonValue("A1") << "Flame alarm" << "good" << "#ff0000" << "#ffffff" << false;
    QTest::newRow("fault") << Feed{online, {st, state("F3", "F3", "Fault")}} << "fault" << QJsonValue("F3") << "Fault"
                           << "good" << "#ffffff" << "#000000" << false;
    // The board shows the published status T7, not raw G7. It is classed as a warning but keeps
    // the white look.
    QTest::newRow("gradient G7 shown as T7, a warning")
        << Feed{online, {st, state("G7", "T7", "Temperature")}} << "warning" << QJsonValue("T7") << "Temperature"
        << "good" << "#ffffff" << "#000000" << false;
    QTest::newRow("detector's own test") << Feed{online, {st, state("M0", "M0", "Manual BIT")}} << "bit"
                                         << QJsonValue("M0") << "Manual BIT" << "good" << "#ffffff" << "#000000" << false;
    // A lost link is its own class and starts the silence time.
    QTest::newRow("link lost") << Feed{online, {st, disconnected()}} << "commLost" << QJsonValue("D") << "Disconnection"
                               << "bad" << "#ffffff" << "#000000" << true;
    // Until the gateway flag arrives, a state is shown as published.
    QTest::newRow("no gateway flag yet: as published")
        << Feed{{st, state("A1", "A1", "Flame alarm")}} << "alarm" << QJsonValue("A1") << "Flame alarm" << "good"
        << "#ff0000" << "#ffffff" << false;
    // Once the gateway goes offline, its detectors show unknown with a null status, in grey and
    // silent, whatever they showed before.
    QTest::newRow("gateway offline after an alarm: unknown, not the alarm")
        << Feed{online, {st, state("A1", "A1", "Flame alarm")}, offline} << "unknown" << QJsonValue()
        << "Unknown: gateway offline" << "unknown" << "#c0c0c0" << "#000000" << true;
    // A retained state arriving after the gateway's offline flag does not bring the detector back:
    // it stays unknown.
    QTest::newRow("retained state after the will: still unknown")
        << Feed{offline, {st, state("N0", "N0", "Normal")}} << "unknown" << QJsonValue() << "Unknown: gateway offline"
        << "unknown" << "#c0c0c0" << "#000000" << true;
    // When the gateway comes back online, the last state it published shows again.
    QTest::newRow("gateway back") << Feed{online, {st, state("A1", "A1", "Flame alarm")}, offline, online} << "alarm"
                                  << QJsonValue("A1") << "Flame alarm" << "good" << "#ff0000" << "#ffffff" << false;
    // A later good state replaces the lost link, and the silence time is cleared.
    QTest::newRow("back to good after a loss") << Feed{online, {st, disconnected()}, {st, state("N0", "N0", "Normal")}}
                                               << "normal" << QJsonValue("N0") << "Normal" << "good" << "#ffffff"
                                               << "#000000" << false;
  }
  void detectorShown() {
    QFETCH(Feed, feed);
    BoardModel model(Site);
    // Messages are fed in order, each with T0 as its receive time.
    for (const auto& [t, p] : feed) model.take(t, p, T0);
    const QJsonObject d = detectorOf(model, "A", 5);
    QFETCH(QString, cls);
    QFETCH(QJsonValue, status);
    QFETCH(QString, description);
    QFETCH(QString, link);
    QFETCH(QString, bg);
    QFETCH(QString, fg);
    QFETCH(bool, silent);
    QCOMPARE(d["class"].toString(), cls);
    QCOMPARE(d["status"], status);
    QCOMPARE(d["description"].toString(), description);
    QCOMPARE(d["link"].toString(), link);
    QCOMPARE(d["look"]["bg"].toString(), bg);
    QCOMPARE(d["look"]["fg"].toString(), fg);
    // silentSince is a string in the lost-link and unknown cases of these rows, and null in all
    // others.
    QCOMPARE(d["silentSince"].isString(), silent);
    // Model and serial stay even when the detector shows unknown.
    QCOMPARE(d["model"].toString(), "QF VB-4");
    QCOMPARE(d["serial"].toString(), "67305985");
  }

  // The summary bar's counts after a sequence of messages.
  void summary_data() {
    QTest::addColumn<Feed>("feed");
    // Normal detectors have no entry in this list; detectors is the total.
    QTest::addColumn<QList<int>>("counts");  // alarm fault warning commLost unknown unacked detectors

    const auto online = qMakePair(topic("gateway"), QByteArray("online"));
    const auto offline = qMakePair(topic("gateway"), QByteArray("offline"));
    // Five detectors, one in each shown class plus a normal one.
    const Feed site{online,
                    {topic("A/1/state"), state("A1", "A1", "Flame alarm")},
                    {topic("A/2/state"), state("F3", "F3", "Fault")},
                    {topic("B/1/state"), state("W9", "W9", "Warning")},
                    {topic("B/2/state"), disconnected()},
                    {topic("B/3/state"), state("N0", "N0", "Normal")}};
    QTest::newRow("one of each") << site << QList<int>{1, 1, 1, 1, 0, 0, 5};
    QTest::newRow("the alarm returns") << (site + Feed{{topic("A/1/state"), state("N0", "N0", "Normal")}})
                                       << QList<int>{0, 1, 1, 1, 0, 0, 5};
    // Conditions in unacked and rtn-unacked count, giving 2; acked and shelved add nothing. The
    // detector counts are unchanged.
    QTest::newRow("unacked and rtn-unacked count, acked and shelved do not")
        << (site + Feed{{topic("A/1/condition/alarm"), condition("unacked")},
                        {topic("A/2/condition/fault"), condition("rtn-unacked")},
                        {topic("B/1/condition/warning"), condition("acked")},
                        {topic("B/2/condition/communication"), condition("shelved")}})
        << QList<int>{1, 1, 1, 1, 0, 2, 5};
    // A later payload on the same condition topic replaces the earlier one.
    QTest::newRow("the acknowledgement arrives")
        << (site + Feed{{topic("A/1/condition/alarm"), condition("unacked")},
                        {topic("A/1/condition/alarm"), condition("acked")}})
        << QList<int>{1, 1, 1, 1, 0, 0, 5};
    // An empty payload clears the retained condition.
    QTest::newRow("a cleared condition leaves the count")
        << (site + Feed{{topic("A/1/condition/alarm"), condition("unacked")}, {topic("A/1/condition/alarm"), {}}})
        << QList<int>{1, 1, 1, 1, 0, 0, 5};
    // With the gateway offline, all five are unknown and every other class drops to 0; the total
    // stays 5.
    QTest::newRow("gateway lost: every detector unknown") << (site + Feed{offline}) << QList<int>{0, 0, 0, 0, 5, 0, 5};
    // An empty state payload removes the detector, so the total falls to 4.
    QTest::newRow("a cleared state removes the detector") << (site + Feed{{topic("B/3/state"), {}}})
                                                          << QList<int>{1, 1, 1, 1, 0, 0, 4};
    // Another site, command, result and request topics, an address written "01", address 248 and a
    // payload that is not JSON all leave the counts as they were.
    QTest::newRow("other sites and topics change nothing")
        << (site + Feed{{"flamedesk/plant2/A/1/state", state("N0", "N0", "Normal")},
                        {topic("A/1/command"), "bit"},
                        {topic("A/1/result"), R"({"ok":true})"},
                        {topic("A/1/condition/alarm/ack"), R"({"user":"x"})"},
                        {topic("A/01/state"), state("N0", "N0", "Normal")},
                        {topic("A/248/state"), state("N0", "N0", "Normal")},
                        {topic("A/1/state"), "not json"}})
        << QList<int>{1, 1, 1, 1, 0, 0, 5};
  }
  void summary() {
    QFETCH(Feed, feed);
    QFETCH(QList<int>, counts);
    BoardModel model(Site);
    for (const auto& [t, p] : feed) model.take(t, p, T0);
    const QJsonObject s = model.summary();
    const QList<int> got{s["alarm"].toInt(),    s["fault"].toInt(),   s["warning"].toInt(),  s["commLost"].toInt(),
                         s["unknown"].toInt(),  s["unacked"].toInt(), s["detectors"].toInt()};
    QCOMPARE(got, counts);
  }

  // What one message makes the board push to the pages.
  void pushed_data() {
    QTest::addColumn<QString>("topic");
    QTest::addColumn<QByteArray>("payload");
    // A fresh model is used for each row, so the result depends on that one message alone.
    QTest::addColumn<QString>("type");  // empty: nothing pushed

    QTest::newRow("state") << topic("A/5/state") << state("W9", "W9", "Warning") << "detector";
    QTest::newRow("event") << topic("A/5/event")
                           << QByteArray(R"({"address":5,"description":"Warning","previous":"N0","raw":"W9","sequence":2,"status":"W9","time":"2026-12-13T11:21:35.457Z"})")
                           << "event";
    QTest::newRow("condition") << topic("A/5/condition/alarm") << condition("unacked") << "condition";
    // Going offline changes every detector, so a whole snapshot is pushed instead of one detector.
    QTest::newRow("gateway offline: everything again") << topic("gateway") << QByteArray("offline") << "snapshot";
    // In a fresh model every line named in the stats is new, and a snapshot is pushed.
    QTest::newRow("stats naming a new line") << topic("gateway/stats") << QByteArray(R"({"lines":["A","B"]})")
                                             << "snapshot";
    QTest::newRow("a request is not shown") << topic("A/5/condition/alarm/ack") << QByteArray(R"({"user":"x"})")
                                            << "";
    QTest::newRow("a command is not shown") << topic("A/5/command") << QByteArray("bit") << "";
    QTest::newRow("another site") << "flamedesk/plant2/A/5/state" << state("W9", "W9", "Warning") << "";
    // A condition payload with no state is ignored and pushes nothing.
    QTest::newRow("a condition without a state") << topic("A/5/condition/alarm") << QByteArray("{}") << "";
    // Clearing a state the board never had pushes nothing.
    QTest::newRow("clearing what was never there") << topic("A/9/state") << QByteArray() << "";
  }
  void pushed() {
    QFETCH(QString, topic);
    QFETCH(QByteArray, payload);
    QFETCH(QString, type);
    BoardModel model(Site);
    // take returns the messages to push to the pages.
    const QList<QByteArray> out = model.take(topic, payload, T0);
    if (type.isEmpty()) {
      QCOMPARE(out.size(), 0);
      return;
    }
    // "t" names the kind of message pushed.
    QCOMPARE(only(out)["t"].toString(), type);
  }

  // The exact bytes a page gets for a state and for an event: the page
  // reads these names.
  void pushedBytes() {
    BoardModel model(Site);
    model.take(topic("gateway"), "online", T0);
    // The detector push carries the whole summary alongside the detector, including the bit and
    // normal counts. QJsonObject writes keys in sorted order, so the bytes are fixed.
    QCOMPARE(model.take(topic("A/5/state"), state("W9", "W9", "Warning"), T0).value(0),
             QByteArray(R"({"detector":{"address":5,"class":"warning","description":"Warning","line":"A","link":"good",)"
                        R"("look":{"bg":"#ffff00","fg":"#000000"},"model":"QF VB-4","serial":"67305985","silentSince":null,)"
                        R"("status":"W9","time":"2026-12-13T11:21:35.457Z"},"summary":{"alarm":0,"bit":0,"commLost":0,)"
                        R"("detectors":1,"fault":0,"normal":0,"unacked":0,"unknown":0,"warning":1},"t":"detector"})"));
    // The pushed event gains line from the topic, look from its status and "received" from T0, and
    // loses raw.
    QCOMPARE(model.take(topic("A/5/event"),
                        R"({"address":5,"description":"Flame alarm","previous":"W9","raw":"A1","sequence":3,"status":"A1","time":"2026-12-13T11:21:40.000Z"})",
                        T0)
                 .value(0),
             QByteArray(R"({"event":{"address":5,"description":"Flame alarm","line":"A","look":{"bg":"#ff0000","fg":"#ffffff"},)"
                        R"("previous":"W9","received":"2026-12-13T11:21:00.000Z","sequence":3,"status":"A1",)"
                        R"("time":"2026-12-13T11:21:40.000Z"},"t":"event"})"));
    // Kept for the pages that open later, the latest 50 only.
    for (int i = 0; i < 60; ++i)
      model.take(topic("A/5/event"), QByteArray(R"({"status":"N0","sequence":)") + QByteArray::number(i) + "}", T0);
    // Of 60 events only EventsKept stay, and the newest is last.
    const QJsonArray events = model.snapshot(T0)["events"].toArray();
    QCOMPARE(events.size(), BoardModel::EventsKept);
    QCOMPARE(events.last()["sequence"].toInt(), 59);
    // The lines come from the topics seen; only line A was used.
    QCOMPARE(model.snapshot(T0)["lines"].toArray(), QJsonArray({"A"}));
  }

  // The palette is the program's status colours.
  void palette() {
    // The palette is static, so no model is needed.
    const QJsonObject p = BoardModel::palette();
    QCOMPARE(p["alarm"]["bg"].toString(), "#ff0000");
    QCOMPARE(p["alarm"]["fg"].toString(), "#ffffff");
    QCOMPARE(p["warning"]["bg"].toString(), "#ffff00");
    QCOMPARE(p["unknown"]["bg"].toString(), "#c0c0c0");
  }

  // A page's acknowledgement or shelve into the gateway's request topic
  // and payload, or refused.
  void conditionRequest_data() {
    QTest::addColumn<QByteArray>("request");
    QTest::addColumn<QString>("topic");
    QTest::addColumn<QByteArray>("payload");
    QTest::addColumn<QString>("error");

    // The user name is trimmed, " Ann " becoming "Ann". The topic is
    // site/line/address/condition/class/action, and the payload keys come out sorted.
    QTest::newRow("ack") << QByteArray(R"({"t":"ack","line":"A","address":5,"class":"alarm","user":" Ann ","comment":"seen"})")
                         << "flamedesk/plant1/A/5/condition/alarm/ack" << QByteArray(R"({"comment":"seen","user":"Ann"})")
                         << "";
    // A shelve carries its minutes; a missing comment becomes an empty string.
    QTest::newRow("shelve") << QByteArray(R"({"t":"shelve","line":"B","address":12,"class":"fault","user":"Ann","minutes":60})")
                            << "flamedesk/plant1/B/12/condition/fault/shelve"
                            << QByteArray(R"({"comment":"","minutes":60,"user":"Ann"})") << "";
    // Unshelve carries the same fields as a shelve, without minutes.
    QTest::newRow("unshelve") << QByteArray(R"({"t":"unshelve","line":"B","address":12,"class":"fault","user":"Ann"})")
                              << "flamedesk/plant1/B/12/condition/fault/unshelve"
                              << QByteArray(R"({"comment":"","user":"Ann"})") << "";
    // A name of only spaces counts as no name.
    QTest::newRow("no operator") << QByteArray(R"({"t":"ack","line":"A","address":5,"class":"alarm","user":"  "})") << ""
                                 << QByteArray() << "enter the operator's name first";
    // "+" is an MQTT wildcard, so it is refused as a line.
    QTest::newRow("wildcard line") << QByteArray(R"({"t":"ack","line":"+","address":5,"class":"alarm","user":"Ann"})")
                                   << "" << QByteArray() << "no such line";
    // A slash in the class would add a topic level, so it is refused.
    QTest::newRow("class with a slash") << QByteArray(R"({"t":"ack","line":"A","address":5,"class":"alarm/x","user":"Ann"})")
                                        << "" << QByteArray() << "no such condition class";
    // Address 0 and a fractional address are both refused.
    QTest::newRow("address 0") << QByteArray(R"({"t":"ack","line":"A","address":0,"class":"alarm","user":"Ann"})") << ""
                               << QByteArray() << "no such address";
    QTest::newRow("address 5.5") << QByteArray(R"({"t":"ack","line":"A","address":5.5,"class":"alarm","user":"Ann"})")
                                 << "" << QByteArray() << "no such address";
    // Minutes must lie in 1..10080, so 0 and 10081 are refused with the same message.
    QTest::newRow("shelve for 0 minutes") << QByteArray(R"({"t":"shelve","line":"A","address":5,"class":"alarm","user":"Ann","minutes":0})")
                                          << "" << QByteArray() << "shelve for 1 to 10080 minutes";
    QTest::newRow("shelve for over a week") << QByteArray(R"({"t":"shelve","line":"A","address":5,"class":"alarm","user":"Ann","minutes":10081})")
                                            << "" << QByteArray() << "shelve for 1 to 10080 minutes";
    // Only ack, shelve and unshelve are requests.
    QTest::newRow("another kind") << QByteArray(R"({"t":"command","line":"A","address":5,"class":"alarm","user":"Ann"})")
                                  << "" << QByteArray() << "not a request: command";
    // 65 characters is one more than the 64 allowed.
    QTest::newRow("long name") << QByteArray(R"({"t":"ack","line":"A","address":5,"class":"alarm","user":")") +
                                      QByteArray(65, 'n') + "\"}"
                               << "" << QByteArray() << "the operator's name is longer than 64 characters";
  }
  void conditionRequest() {
    QFETCH(QByteArray, request);
    QFETCH(QString, error);
    QString why;
    // make gives no value when it refuses a request and sets why; why stays empty when a request
    // is made.
    const auto out = ConditionRequest::make(Site, QJsonDocument::fromJson(request).object(), &why);
    QCOMPARE(why, error);
    QCOMPARE(out.has_value(), error.isEmpty());
    if (!out) return;
    QFETCH(QString, topic);
    QFETCH(QByteArray, payload);
    QCOMPARE(out->topic, topic);
    QCOMPARE(out->payload, payload);
  }

  // Who gets in, by the Authorization header.
  void access_data() {
    QTest::addColumn<bool>("withUsers");
    QTest::addColumn<QByteArray>("authorization");
    QTest::addColumn<bool>("allowed");
    QTest::addColumn<QString>("user");

    // Builds the header value: "Basic " and then the base64 of user:password.
    const auto basic = [](const QByteArray& s) { return "Basic " + s.toBase64(); };
    // With no user list, anyone gets in and no user name is reported.
    QTest::newRow("no users: anyone") << false << QByteArray() << true << "";
    QTest::newRow("right password") << true << basic("operator:fire-watch") << true << "operator";
    // Only the first colon separates user from password, so a colon inside the password is
    // allowed.
    QTest::newRow("a password with a colon") << true << basic("second:p@ss:word") << true << "second";
    QTest::newRow("wrong password") << true << basic("operator:fire-watch2") << false << "";
    // The password is checked against the named user's own hash only.
    QTest::newRow("another user's password") << true << basic("second:fire-watch") << false << "";
    QTest::newRow("unknown user") << true << basic("nobody:fire-watch") << false << "";
    QTest::newRow("no header") << true << QByteArray() << false << "";
    QTest::newRow("not Basic") << true << QByteArray("Bearer abc") << false << "";
    // The credentials must be valid base64.
    QTest::newRow("not base64") << true << QByteArray("Basic ***") << false << "";
    QTest::newRow("no colon") << true << basic("operator") << false << "";
    // A header without a colon, or with an empty user, is refused.
    QTest::newRow("empty user") << true << basic(":fire-watch") << false << "";
  }
  void access() {
    QFETCH(bool, withUsers);
    QString error;
    // The text is parsed from memory; "users" is the name used in messages. Both entries must
    // parse.
    const auto users = BoardUsers::parse(UsersFile, "users", &error);
    QVERIFY2(users, qPrintable(error));
    QCOMPARE(users->count(), 2);
    QFETCH(QByteArray, authorization);
    QFETCH(bool, allowed);
    QFETCH(QString, user);
    QString let;
    // A null pointer stands for no user list. let gets the user name only when access is allowed.
    const auto decision = BoardAccess::decide(withUsers ? &*users : nullptr, authorization, &let);
    QCOMPARE(decision == BoardAccess::Decision::Allow, allowed);
    QCOMPARE(let, user);
  }

  // The users file: its lines and its permissions.
  void usersFile_data() {
    QTest::addColumn<QByteArray>("text");
    QTest::addColumn<int>("permissions");
    // The expected error is what follows "users file " and the path.
    QTest::addColumn<QString>("error");  // after "users file PATH"

    const int owner = QFileDevice::ReadOwner | QFileDevice::WriteOwner;
    QTest::newRow("as mosquitto_passwd wrote it") << UsersFile << owner << "";
    // The group may read the file, but any access for others or write access for the group is
    // refused.
    QTest::newRow("group may read") << UsersFile << (owner | QFileDevice::ReadGroup) << "";
    QTest::newRow("others may read") << UsersFile << (owner | QFileDevice::ReadOther)
                                     << ": others may read or change it; make it readable by its owner only (chmod 600)";
    QTest::newRow("group may change") << UsersFile << (owner | QFileDevice::WriteGroup)
                                      << ": its group may change it; make it readable by its owner only (chmod 600)";
    // Only $7$ PBKDF2-SHA512 hashes are taken; a plain password or a $6$ hash is refused at its
    // line.
    QTest::newRow("plain password") << QByteArray("operator:fire-watch\n") << owner
                                    << ", line 1: not a PBKDF2-SHA512 hash ($7$...) of mosquitto_passwd";
    QTest::newRow("old $6$ hash") << QByteArray("operator:$6$abc$def\n") << owner
                                  << ", line 1: not a PBKDF2-SHA512 hash ($7$...) of mosquitto_passwd";
    QTest::newRow("user twice") << (UsersFile + UsersFile.left(UsersFile.indexOf('\n') + 1)) << owner
                                << ", line 3: the user operator is given twice";
    // Comments and blank lines only: no user, so the file is refused.
    QTest::newRow("empty") << QByteArray("# nobody\n\n") << owner << ": no user in it";
  }
  void usersFile() {
    QFETCH(QByteArray, text);
    QFETCH(int, permissions);
    QFETCH(QString, error);
    QTemporaryDir dir;
    const QString path = dir.filePath("users");
    QFile f(path);
    QVERIFY(f.open(QIODevice::WriteOnly));
    f.write(text);
    f.close();
    // Permissions are set after the file is written and closed, and read checks them before the
    // content.
    QVERIFY(f.setPermissions(QFileDevice::Permissions(permissions)));
    QString why;
    const auto users = BoardUsers::read(path, &why);
    QCOMPARE(users.has_value(), error.isEmpty());
    if (!error.isEmpty()) QCOMPARE(why, QStringLiteral("users file ") + path + error);
  }

  // The command line: what the board refuses to start with, and what it
  // takes from the gateway's broker options.
  void options_data() {
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<QString>("error");

    // Serving on loopback needs neither TLS nor users.
    QTest::newRow("loopback, read-only") << QStringList{"--broker", "127.0.0.1:1884", "--http", "8081"} << "";
    // IPv6 loopback is given in brackets and counts as loopback.
    QTest::newRow("IPv6 loopback") << QStringList{"--http", "[::1]:8081"} << "";
    // Serving off loopback without TLS is refused.
    QTest::newRow("network without TLS")
        << QStringList{"--http", "0.0.0.0:8081", "--http-users", "u"}
        << "--http 0.0.0.0: without --http-tls-cert and --http-tls-key the board is served on loopback only "
           "(127.0.0.1 or ::1): a password and the plant's states would cross the network in the clear.";
    // With TLS, serving off loopback still needs a users file.
    QTest::newRow("network with TLS, no users")
        << QStringList{"--http", "0.0.0.0:8443", "--http-tls-cert", "c", "--http-tls-key", "k"}
        << "--http 0.0.0.0: a board reachable from the network needs --http-users FILE.";
    QTest::newRow("network with TLS and users")
        << QStringList{"--http", "0.0.0.0:8443", "--http-tls-cert", "c", "--http-tls-key", "k", "--http-users", "u"}
        << "";
    // --allow-acks needs users even on loopback.
    QTest::newRow("acks without users") << QStringList{"--allow-acks"}
                                        << "--allow-acks needs --http-users FILE: an acknowledgement is made by a known user.";
    QTest::newRow("acks with users on loopback") << QStringList{"--allow-acks", "--http-users", "u"} << "";
    // The board's certificate and key must be given together.
    QTest::newRow("cert without key") << QStringList{"--http-tls-cert", "c"}
                                      << "--http-tls-cert and --http-tls-key go together.";
    // Broker TLS follows the gateway's rule: a client certificate or key needs a CA.
    QTest::newRow("broker TLS as the gateway") << QStringList{"--tls-cert", "c", "--tls-key", "k"}
                                               << "--tls-cert, --tls-key and --tls-insecure need --tls-ca.";
    // A port of 0 is outside 1..65535.
    QTest::newRow("broker port") << QStringList{"--broker", "h:0"} << "--broker: the port must be 1..65535.";
    // The message continues after the colon, so only its start is fixed.
    QTest::newRow("site with a wildcard") << QStringList{"--site", "a+b"} << "--site: the site name is not one: ";
    // 70000 is above 65535.
    QTest::newRow("http port") << QStringList{"--http", "70000"} << "--http: give [HOST:]PORT with a port 1..65535.";
  }
  void options() {
    QFETCH(QStringList, arguments);
    QFETCH(QString, error);
    // The program name stands first, as argv[0] would; the second argument is the site used when
    // --site is absent.
    const auto r = BoardOptions::parse(QStringList{"flamedesk-board"} + arguments, "site");
    if (error.isEmpty()) {
      QCOMPARE(r.error, QString());
      QCOMPARE(r.action, BoardOptions::Action::Run);
    } else {
      QCOMPARE(r.action, BoardOptions::Action::Fail);
      // Only the start of the message is checked, so its tail can name details.
      QVERIFY2(r.error.startsWith(error), qPrintable(r.error));
    }
  }
  void optionValues() {
    const auto r = BoardOptions::parse({"flamedesk-board", "--broker", "[::1]:1884", "--site", "plant1", "--http",
                                        "127.0.0.2:9000", "--tls-ca", "/etc/ca.crt"},
                                       "site");
    // Brackets are stripped from the IPv6 host, and the port is split off.
    QCOMPARE(r.values.broker.host, "::1");
    QCOMPARE(r.values.broker.port, 1884);
    QCOMPARE(r.values.broker.tlsCa, "/etc/ca.crt");
    QCOMPARE(r.values.site, "plant1");
    QCOMPARE(r.values.httpHost, "127.0.0.2");
    QCOMPARE(r.values.httpPort, 9000);
    const auto d = BoardOptions::parse({"flamedesk-board", "--tls-ca", "/etc/ca.crt"}, "here");
    QCOMPARE(d.values.broker.host, "localhost");
    QCOMPARE(d.values.broker.port, 8883);
    QCOMPARE(d.values.site, "here");
    QCOMPARE(d.values.httpHost, "127.0.0.1");
    QCOMPARE(d.values.httpPort, 8080);
  }
};

// Runs without a GUI application; the moc include is needed for the Q_OBJECT class defined here.
QTEST_GUILESS_MAIN(TestBoardParts)
#include "tst_board_parts.moc"
