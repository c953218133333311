/*
 * Explains a failed broker connection by running a separate, blocking TLS handshake with the same
 * CA, certificate and key, and putting the first recognised error into words. The handshake's
 * result itself is not used. Only the errors recorded by the sslErrors handler and the peer
 * certificate matter, and the socket is aborted before either is read. Errors are checked in the
 * order reported, and the first that matches a case is returned.
 */
#include "TlsDiagnosis.h"

#include <QFile>
#include <QFileInfo>
#include <QSslCertificate>
#include <QSslConfiguration>
#include <QSslKey>
#include <QSslSocket>
#include <QStringList>

namespace TlsDiagnosis {

namespace {

// Alternative names are collected without duplicates, and the common name is used only when there
// are none. Empty strings are dropped, so a certificate with neither yields an empty list.
QStringList namesOf(const QSslCertificate& cert) {
  QStringList names;
  const auto alternatives = cert.subjectAlternativeNames();
  for (auto it = alternatives.cbegin(); it != alternatives.cend(); ++it)
    if (!names.contains(it.value())) names << it.value();
  // The common name counts only where there are no alternative names.
  if (names.isEmpty()) names << cert.subjectInfo(QSslCertificate::CommonName);
  names.removeAll(QString());
  return names;
}

}  // namespace

QString explain(const QString& host, int port, const QString& caFile, const QString& certFile, const QString& keyFile,
                bool checkHostName, int timeoutMs) {
  QSslSocket socket;
  QSslConfiguration config = QSslConfiguration::defaultConfiguration();
  // Without a CA file the default configuration's authorities stay in force, which the "this
  // system trusts" message reflects.
  if (!caFile.isEmpty()) config.setCaCertificates(QSslCertificate::fromPath(caFile));
  // A client certificate is set only when both paths are given, the certificate file holds at
  // least one certificate and the key opens. The key is parsed as EC first, then as RSA.
  if (!certFile.isEmpty() && !keyFile.isEmpty()) {
    const QList<QSslCertificate> own = QSslCertificate::fromPath(certFile);
    QFile key(keyFile);
    if (!own.isEmpty() && key.open(QIODevice::ReadOnly)) {
      const QByteArray pem = key.readAll();
      QSslKey parsed(pem, QSsl::Ec);
      if (parsed.isNull()) parsed = QSslKey(pem, QSsl::Rsa);
      config.setLocalCertificate(own.first());
      config.setPrivateKey(parsed);
    }
  }
  socket.setSslConfiguration(config);
  QList<QSslError> errors;
  // The handler only copies the list and ignores no error, so the errors are what the verification
  // found.
  QObject::connect(&socket, &QSslSocket::sslErrors, &socket, [&](const QList<QSslError>& e) { errors = e; });
  socket.connectToHostEncrypted(host, static_cast<quint16>(port));
  // The result is not checked. A timeout or a failure with no SSL error leaves errors empty, and
  // the function returns empty.
  socket.waitForEncrypted(timeoutMs);
  // Taken before abort, as the fallback for an error that carries no certificate.
  const QSslCertificate peer = socket.peerCertificate();
  socket.abort();

  const QString ca = QFileInfo(caFile).fileName();
  for (const QSslError& e : errors) {
    switch (e.error()) {
      case QSslError::HostNameMismatch: {
        // Not what failed when the operator turned the check off.
        if (!checkHostName) break;
        const QStringList names = namesOf(e.certificate().isNull() ? peer : e.certificate());
        if (names.isEmpty()) return QStringLiteral("the broker's certificate names no host, not %1").arg(host);
        return QStringLiteral("the broker's certificate is for %1, not %2").arg(names.join(QStringLiteral(", ")), host);
      }
      case QSslError::CertificateExpired:
        return QStringLiteral("the broker's certificate expired on %1")
            .arg(e.certificate().expiryDate().toUTC().toString(Qt::ISODate));
      case QSslError::CertificateNotYetValid:
        return QStringLiteral("the broker's certificate is valid only from %1")
            .arg(e.certificate().effectiveDate().toUTC().toString(Qt::ISODate));
      // All chain-trust failures share one message, which names the CA file without its directory.
      case QSslError::SelfSignedCertificate:
      case QSslError::SelfSignedCertificateInChain:
      case QSslError::UnableToGetLocalIssuerCertificate:
      case QSslError::UnableToGetIssuerCertificate:
      case QSslError::UnableToVerifyFirstCertificate:
      case QSslError::CertificateUntrusted:
        return ca.isEmpty() ? QStringLiteral("the broker's certificate is not signed by an authority this system trusts")
                            : QStringLiteral("the broker's certificate is not signed by an authority in %1").arg(ca);
      // Unrecognised errors are passed over. If none is recognised, the result is empty.
      default:
        break;
    }
  }
  return {};
}

}  // namespace TlsDiagnosis
