#pragma once
// A small HTTP/1.1 server on 127.0.0.1 standing in for the LUT service in
// tests, and the service's side of the LUT encryption (a throw-away RSA key
// pair, the OAEP-wrapped AES key and the AES-128-GCM download layout
// IV | ciphertext | tag).
#include <QByteArray>
#include <QList>
#include <QMap>
#include <QMutex>
#include <QString>
#include <QStringList>
#include <memory>

class QThread;

namespace vetest {

struct HttpRoute {
    enum class Mode {
        Whole, // headers and the whole body, then close
        Stall, // headers and the first half of the body, then nothing more
        Endless, // no length; body pieces until the client goes away
        Drip, // the body one byte every dripMs (no body: a huge length, bytes without end)
    };
    int status = 200;
    QByteArray body;
    Mode mode = Mode::Whole;
    // Time between the whole request and the answer.
    int delayMs = 0;
    // Pause between two bytes in the Drip mode.
    int dripMs = 200;
};

class LutServiceWorker;

// A server identity for the TLS mode: certificate and private key in PEM.
struct TlsIdentity {
    QByteArray certificatePem;
    QByteArray privateKeyPem;
};
// A fresh self-signed identity (EC P-256, valid from a day ago for a year)
// whose subject alternative names are the given host names; names that are
// IPv4 addresses are also listed as addresses.
TlsIdentity makeSelfSignedIdentity(const QStringList& hostNames);

class LutService {
public:
    LutService();
    ~LutService();
    LutService(const LutService&) = delete;
    LutService& operator=(const LutService&) = delete;

    // Listens on 127.0.0.1 on a free port, served from a thread of its own.
    bool start();
    // The same, speaking HTTPS with the given identity (url() gives https).
    bool startTls(const TlsIdentity& identity);
    quint16 port() const;
    // "http://127.0.0.1:<port>" + path ("https://" in the TLS mode).
    QString url(const QString& path) const;

    // Unknown paths answer 404.
    void setRoute(const QString& path, const HttpRoute& route);
    // Requests seen for a path (query ignored).
    int hits(const QString& path) const;
    // Every request target seen, query included, in order.
    QStringList targets() const;
    // Header values of the last request, by lower-case name.
    QMap<QByteArray, QByteArray> lastHeaders() const;
    // Body of the last request (as much as its Content-Length announced).
    QByteArray lastBody() const;
    // Bodies of every request to a path (query ignored), in order.
    QList<QByteArray> bodies(const QString& path) const;

private:
    friend class LutServiceWorker;
    mutable QMutex mutex;
    QMap<QString, HttpRoute> routes;
    QMap<QString, int> hitCount;
    QStringList seen;
    QMap<QByteArray, QByteArray> headers;
    QByteArray body;
    QMap<QString, QList<QByteArray>> allBodies;
    std::unique_ptr<QThread> thread;
    LutServiceWorker* worker = nullptr;
    quint16 listenPort = 0;
    TlsIdentity tls;
};

struct RsaKeyPair {
    QByteArray privatePem; // PKCS #1 "RSA PRIVATE KEY"
    QByteArray publicPem;
};
// A fresh key pair (2048 bits unless told otherwise).
RsaKeyPair makeRsaKeyPair(int bits = 2048);
// RSA-OAEP (SHA-1, MGF1) of `secret` under the public key, Base64 text.
QString wrapKeyBase64(const QByteArray& publicPem, const QByteArray& secret);
// IV (12 bytes) | AES-128-GCM ciphertext | 16-byte tag.
QByteArray gcmEncrypt(const QByteArray& key16, const QByteArray& iv12, const QByteArray& plain);
// Lower-case hexadecimal MD5.
QString md5Hex(const QByteArray& data);

} // namespace vetest
