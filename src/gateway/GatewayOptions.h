#pragma once

#include "BrokerSetup.h"

#include <QHostAddress>
#include <QList>
#include <QPair>
#include <QString>
#include <QStringList>
#include <cstdint>

// The gateway's options. One gateway serves one or more lines; each line is
// polled on a thread of its own and published under flamedesk/SITE/LINE/.
class GatewayOptions {
 public:
  static constexpr int UsageExitCode = 2;
  static constexpr int DefaultPort = BrokerSetup::DefaultPort;
  static constexpr int DefaultTlsPort = BrokerSetup::DefaultTlsPort;
  static constexpr int DefaultQueue = 10000;
  static constexpr int DefaultJournalDays = 90;
  static constexpr int DefaultJournalMaxMb = 512;
  static constexpr int DefaultKeepaliveS = 30;
  static constexpr int DefaultReconnectMinS = 1;
  static constexpr int DefaultReconnectMaxS = 30;
  static constexpr int DefaultModbusPort = 502;
  static constexpr int DefaultModbusConnections = 32;
  static constexpr int DefaultModbusIdleS = 60;

  struct Line {
    QString name;      // topic level and folder name, by NameRule
    QString device;    // empty when simulated
    bool simulate = false;
    QString scenario;  // empty: the built-in single detector
  };

  struct Values {
    QList<Line> lines;
    QString dataDir;  // absolute
    QList<uint8_t> addresses;
    bool scan = false;
    int scanFirst = 1;
    int scanLast = 247;
    int rescanMinutes = 0;  // 0: the scan at start only
    QString brokerHost = QStringLiteral("localhost");
    int brokerPort = DefaultPort;
    QString site;
    QString clientId;  // empty: made from the site and the lines
    QString passwordFile;
    QString tlsCa;
    QString tlsCert;
    QString tlsKey;
    bool tlsInsecure = false;
    bool allowCommands = false;
    int queue = DefaultQueue;
    bool journal = false;  // DATA-DIR/journal.db, with the conditions
    int journalDays = DefaultJournalDays;
    int journalMaxMb = DefaultJournalMaxMb;
    bool allowAcks = false;
    int keepaliveS = DefaultKeepaliveS;
    int reconnectMinS = DefaultReconnectMinS;
    int reconnectMaxS = DefaultReconnectMaxS;
    // MQTT is used when --broker is given or nothing else is served.
    bool mqtt = true;
    bool modbusTcp = false;
    QString modbusHost = QStringLiteral("127.0.0.1");
    int modbusPort = DefaultModbusPort;
    int modbusMaxConnections = DefaultModbusConnections;
    int modbusIdleS = DefaultModbusIdleS;
    QList<QPair<QHostAddress, int>> modbusAllow;
    bool printRegisterMap = false;
  };

  enum class Action { Run, ShowHelp, ShowVersion, Fail };

  struct Result {
    Action action = Action::Run;
    Values values;
    QString error;  // for Fail, one line
  };

  // arguments as QCoreApplication::arguments() gives them, the program
  // first. defaultSite is used when --site is not given.
  static Result parse(const QStringList& arguments, const QString& defaultDataDir, const QString& defaultSite);

  // "1,5,10-12" into 1, 5, 10, 11, 12 (sorted, no repeats); nothing with
  // the reason in error when an item is not an address 1..247.
  static QList<uint8_t> parseAddressList(const QString& text, QString* error);

  // "ttyA=/dev/ttyUSB0", "demo=simulate", "demo=simulate:sim/scenarios/network.json".
  static bool parseLine(const QString& text, Line* line, QString* error);

  // "502", "0.0.0.0:1502", "[::1]:1502" into host and port (the host
  // 127.0.0.1 unless given); false with the reason in error.
  static bool parseListenAddress(const QString& text, QString* host, int* port, QString* error);

  // A site or line name by NameRule (src/app/NameRule.h): a topic level
  // that needs no escaping and a folder name that is not "." or "..".
  static bool isTopicLevel(const QString& text);

  // localhost, 127.0.0.0/8 or ::1: the broker is on this machine, and a
  // password sent to it without TLS does not cross a network.
  static bool isLoopbackHost(const QString& host);

  static QString helpText();
  static QString versionText();
};
