#pragma once

#include "gateway/BrokerSetup.h"

#include <QString>
#include <QStringList>

// flamedesk-board's command line: the broker as the gateway takes it (the
// same options, checked by the same code), the site, and where and to whom
// the page is served.
namespace BoardOptions {

inline constexpr int UsageExitCode = 2;
inline constexpr int DefaultHttpPort = 8080;

struct Values {
  BrokerSetup::Options broker;
  QString site;
  QString clientId;  // default flamedesk-board-SITE-PID
  QString httpHost = QStringLiteral("127.0.0.1");
  int httpPort = DefaultHttpPort;
  QString httpUsers;  // absolute; empty: no password asked (loopback only)
  QString httpTlsCert;
  QString httpTlsKey;
  bool allowAcks = false;
};

enum class Action { Run, ShowHelp, ShowVersion, Fail };

struct Result {
  Action action = Action::Run;
  Values values;
  QString error;
};

Result parse(const QStringList& arguments, const QString& defaultSite);
QString helpText();
QString versionText();

}  // namespace BoardOptions
