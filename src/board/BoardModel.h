#pragma once

#include <QByteArray>
#include <QDateTime>
#include <QHash>
#include <QJsonObject>
#include <QList>
#include <QMap>
#include <QString>
#include <deque>

// What the board knows of a site, from the messages the gateways publish
// on the site's broker and nothing else: the retained states and
// conditions, the latest events, and whether the site's gateway is online.
// It turns each message into the few lines of JSON the open pages need to
// redraw what changed; a page that opens gets the whole of it at once.
//
// A detector is shown as its gateway last published it while the gateway
// is online. Once the gateway's last will ("offline") arrives, nothing
// published before can be trusted to hold, so every detector of the site
// is shown as unknown (never as its last good state) until the gateway is
// back and says otherwise.
class BoardModel {
 public:
  static constexpr int EventsKept = 50;

  explicit BoardModel(const QString& site, bool allowAcks = false);

  // A message of the site as the broker delivered it, at time now (UTC).
  // Returns what the pages must be sent, one compact JSON text each
  // (nothing when the message changes nothing shown: another site, a
  // command, a request).
  QList<QByteArray> take(const QString& topic, const QByteArray& payload, const QDateTime& now);

  // Everything, for a page that opens: {"t":"snapshot","site","allowAcks",
  // "now","gateway","palette","detectors":[...],"conditions":[...],
  // "events":[...],"summary":{...}}.
  QJsonObject snapshot(const QDateTime& now) const;
  QByteArray snapshotText(const QDateTime& now) const;

  // {"alarm","fault","warning","commLost","unknown","unacked","bit",
  // "normal","detectors"}: detectors by the class shown, and the
  // conditions still waiting for an acknowledgement.
  QJsonObject summary() const;

  // "online", "offline", or "unknown" before the gateway said anything.
  QString gatewayWord() const;

  // The palette the page paints with, made from the program's own status
  // colours: {"alarm":{"bg":"#ff0000","fg":"#ffffff"},...}.
  static QJsonObject palette();

  // The class of a state payload as shown (the register image's class, or
  // "unknown" while the gateway is offline): "normal", "warning", "fault",
  // "alarm", "commLost", "bit", "unknown".
  QString classOf(const QString& line, int address) const;

  int detectorCount() const { return static_cast<int>(detectors_.size()); }
  bool hasCondition(const QString& line, int address, const QString& cls) const;

 private:
  struct Detector {
    QString line;
    int address = 0;
    QJsonObject state;      // as published
    QDateTime silentSince;  // the link went bad (state time); null while it answers
  };
  struct Gateway {
    enum class State { Unknown, Online, Offline };
    State state = State::Unknown;
    QDateTime since;
  };

  QJsonObject detectorView(const Detector& d) const;
  QJsonObject conditionView(const QString& key) const;
  QString classKey(const Detector& d) const;
  QByteArray detectorMessage(const Detector& d) const;

  QString site_;
  bool allowAcks_ = false;
  Gateway gateway_;
  QStringList lines_;                  // from the gateway's stats, and every line seen
  QMap<QString, Detector> detectors_;  // "LINE/ADDRESS", sorted for the page
  QMap<QString, QJsonObject> conditions_;  // "LINE/ADDRESS/CLASS"
  std::deque<QJsonObject> events_;     // newest last
};
