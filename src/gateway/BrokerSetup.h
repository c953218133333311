#pragma once

#include "MosquittoPublisher.h"

#include <QString>

// What every program that speaks to the site's broker (the gateway, the
// board) takes from its command line and checks before it connects: where
// the broker is, the password file and the TLS files. One implementation,
// so that both programs take the same options with the same words.
namespace BrokerSetup {

inline constexpr int DefaultPort = 1883;
inline constexpr int DefaultTlsPort = 8883;

struct Options {
  QString host = QStringLiteral("localhost");
  int port = DefaultPort;
  QString passwordFile;  // absolute; empty: no user
  QString tlsCa;         // absolute; empty: no TLS
  QString tlsCert;
  QString tlsKey;
  bool tlsInsecure = false;
};

// "--tls-cert and --tls-key go together." and the like for a wrong
// combination of TLS options; empty when they fit.
QString tlsProblem(const Options& options);

// "host", "host:1884", "[::1]:1884" into options->host and ->port (the port
// left as it is when none is given); false with the message (naming
// --broker) in error.
bool parseBroker(const QString& text, Options* options, QString* error);

// localhost, 127.0.0.0/8 or ::1: the broker is on this machine, and a
// password sent to it without TLS does not cross a network.
bool isLoopbackHost(const QString& host);

// Reads the password file into settings (user, password), names each TLS
// file that is missing or unreadable, and fills host, port and the TLS
// fields. Warnings (a group-readable password file, a password sent in the
// clear to another machine, --tls-insecure) are printed on standard error
// after "PROGRAM: warning: ". False with the message in error when the
// program cannot run.
bool fill(const char* program, const Options& options, MosquittoPublisher::Settings* settings, QString* error);

}  // namespace BrokerSetup
