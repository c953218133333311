#pragma once

#include <QString>

// Why a TLS handshake with the broker failed, in the operator's words,
// found by a second handshake of our own with the same files: OpenSSL's
// "certificate verify failed" says neither which certificate nor why.
namespace TlsDiagnosis {

// "the broker's certificate is for broker.plant1.example, not 10.0.0.5",
// "the broker's certificate is not signed by an authority in ca.crt", ...
// Empty when the second handshake tells nothing more (or succeeds). Blocks
// for at most timeoutMs; meant for the moment the program gives up.
QString explain(const QString& host, int port, const QString& caFile, const QString& certFile,
                const QString& keyFile, bool checkHostName = true, int timeoutMs = 3000);

}  // namespace TlsDiagnosis
