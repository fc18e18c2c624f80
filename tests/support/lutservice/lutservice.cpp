/*
 * Runs a small HTTP or HTTPS server on the loopback address in a thread of its own, and makes the
 * keys, ciphertexts and certificates that go with it. A request is collected until complete,
 * recorded under the service's mutex, matched to a route by path, and answered in the way the
 * route's mode asks for, including answers that never finish. The sockets belong to a worker
 * object on the service's thread, while callers set routes and read the records from outside
 * through the same mutex. The identity has to be in place before the server starts, as the
 * listening socket takes a copy of it.
 */
#include "lutservice/lutservice.h"

#include <QCryptographicHash>
#include <QDateTime>
#include <QHostAddress>
#include <QMetaObject>
#include <QPointer>
#include <QSslCertificate>
#include <QSslKey>
#include <QSslSocket>
#include <QTcpServer>
#include <QTcpSocket>
#include <QThread>
#include <QTimer>
#include <algorithm>
#include <memory>

#include <openssl/bio.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rsa.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

namespace vetest {

// A listening socket that wraps each connection in TLS when it has an identity.
class TlsServer : public QTcpServer {
public:
    TlsServer(QObject* parent, const TlsIdentity& identity)
        : QTcpServer(parent)
        , identity(identity)
    {
    }

protected:
    // Without a certificate the base class makes a plain socket. Otherwise the socket is queued by
    // hand, because nextPendingConnection() only returns what addPendingConnection() was given.
    // The handshake is still running when serve() gets the socket; readyRead then reports
    // decrypted bytes.
    void incomingConnection(qintptr handle) override
    {
        if (identity.certificatePem.isEmpty()) {
            QTcpServer::incomingConnection(handle);
            return;
        }
        auto* socket = new QSslSocket(this);
        if (!socket->setSocketDescriptor(handle)) {
            delete socket;
            return;
        }
        socket->setLocalCertificate(QSslCertificate(identity.certificatePem, QSsl::Pem));
        // The key is read as an EC key, which is what makeSelfSignedIdentity() produces; an RSA
        // key would not load here.
        socket->setPrivateKey(QSslKey(identity.privateKeyPem, QSsl::Ec, QSsl::Pem));
        socket->setPeerVerifyMode(QSslSocket::VerifyNone);
        addPendingConnection(socket);
        socket->startServerEncryption();
    }

private:
    TlsIdentity identity;
};

// Lives on the service's thread; owns the listening socket and the
// connections.
class LutServiceWorker : public QObject {
public:
    explicit LutServiceWorker(LutService* owner)
        : service(owner)
    {
    }

    // Has to run on the service's thread, since the server and its sockets belong to the thread
    // that creates them. Port 0 lets the system pick a free port, so several services can run side
    // by side.
    bool listen()
    {
        server = new TlsServer(this, service->tls);
        if (!server->listen(QHostAddress::LocalHost, 0))
            return false;
        QObject::connect(server, &QTcpServer::newConnection, this, [this] {
            // One signal may stand for several waiting connections, so the queue is emptied each
            // time.
            while (QTcpSocket* socket = server->nextPendingConnection())
                serve(socket);
        });
        return true;
    }

    quint16 port() const { return server ? server->serverPort() : 0; }

private:
    // Collects one request per connection. The buffer and the flag are shared pointers held by the
    // readyRead handler, so they last as long as that connection does.
    void serve(QTcpSocket* socket)
    {
        auto request = std::make_shared<QByteArray>();
        auto answered = std::make_shared<bool>(false);
        QObject::connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
        QObject::connect(socket, &QTcpSocket::readyRead, socket, [this, socket, request, answered] {
            // A connection gets a single answer; bytes that arrive after it was started are
            // ignored.
            if (*answered)
                return;
            *request += socket->readAll();
            // Limits what a request may hold in memory to 16 MiB, headers included; beyond that
            // the connection is dropped without an answer.
            if (request->size() > 16 * 1024 * 1024) {
                socket->abort();
                return;
            }
            const int end = request->indexOf("\r\n\r\n");
            if (end < 0)
                return;
            // Wait for the whole body a Content-Length announces.
            qint64 length = 0;
            for (const QByteArray& line : request->left(end).split('\n')) {
                const QByteArray l = line.trimmed();
                // The name with its colon is 15 characters, so "Content-Length: 12" leaves 12.
                // Without the header, or with text that is no number, the length stays or becomes
                // 0.
                if (l.toLower().startsWith("content-length:"))
                    length = l.mid(15).trimmed().toLongLong();
            }
            // The 4 is the blank-line separator: with the headers ending at 100 and a body of 12,
            // 116 bytes are needed.
            if (request->size() < end + 4 + length)
                return;
            *answered = true;
            answer(socket, *request);
        });
    }

    // For "GET /a?b=1 HTTP/1.1" the target is "/a?b=1" and the path "/a"; routes and hit counts
    // use the path, so the query doesn't affect the match.
    void answer(QTcpSocket* socket, const QByteArray& request)
    {
        const QList<QByteArray> lines = request.left(request.indexOf("\r\n\r\n")).split('\n');
        const QList<QByteArray> first = lines.value(0).trimmed().split(' ');
        const QString target = QString::fromLatin1(first.value(1));
        const QString path = target.section('?', 0, 0);
        HttpRoute route;
        bool known = false;
        {
            // The request is recorded before any reply is sent, so a caller that has its answer
            // also finds the request in the records. The route is copied out, which lets the lock
            // go before the socket is written.
            QMutexLocker lock(&service->mutex);
            service->seen.append(target);
            service->body = request.mid(request.indexOf("\r\n\r\n") + 4);
            service->allBodies[path].append(service->body);
            // Paths without a route are counted as well, before they are answered with 404.
            service->hitCount[path] += 1;
            service->headers.clear();
            for (int i = 1; i < lines.size(); ++i) {
                const QByteArray line = lines[i].trimmed();
                const int colon = line.indexOf(':');
                // Names are stored in lower case, and a repeated header keeps its last value.
                // Lines without a name before the colon are skipped.
                if (colon > 0)
                    service->headers.insert(line.left(colon).trimmed().toLower(), line.mid(colon + 1).trimmed());
            }
            known = service->routes.contains(path);
            if (known)
                route = service->routes.value(path);
        }
        if (!known) {
            route.status = 404;
            route.body = "not here";
        }
        if (route.delayMs > 0) {
            QPointer<QTcpSocket> guard(socket);
            // The socket is the timer's context, so a client that hangs up during the delay
            // cancels the reply. The route is captured by value because the local one is gone by
            // then.
            QTimer::singleShot(route.delayMs, socket, [this, guard, route] {
                if (guard)
                    reply(guard, route);
            });
            return;
        }
        reply(socket, route);
    }

    // The headers are chosen to fit how the body will be sent, so the announced length may
    // deliberately differ from what arrives.
    void reply(QTcpSocket* socket, const HttpRoute& route)
    {
        QByteArray head = "HTTP/1.1 " + QByteArray::number(route.status) + " X\r\nConnection: close\r\n";
        // Drip with an empty body announces 1000000000 bytes and feeds them one at a time, a
        // download that practically never ends. Endless announces no length, so the client has to
        // read until the connection closes.
        if (route.mode == HttpRoute::Mode::Drip)
            head += "Content-Length: " + QByteArray::number(route.body.isEmpty() ? 1000000000 : route.body.size())
                + "\r\n";
        else if (route.mode != HttpRoute::Mode::Endless)
            head += "Content-Length: " + QByteArray::number(route.body.size()) + "\r\n";
        head += "\r\n";
        socket->write(head);
        switch (route.mode) {
        case HttpRoute::Mode::Whole:
            socket->write(route.body);
            // disconnectFromHost() closes only after the pending bytes are written, so the body
            // isn't cut off.
            socket->disconnectFromHost();
            break;
        case HttpRoute::Mode::Stall:
            // Half the announced body is sent, 5 of 10 bytes for example, and the connection stays
            // open, leaving the client waiting for the rest.
            socket->write(route.body.left(route.body.size() / 2));
            socket->flush();
            break;
        case HttpRoute::Mode::Endless: {
            // The timer is a child of the socket and ends with it.
            auto* timer = new QTimer(socket);
            const QByteArray piece(64 * 1024, 'x');
            QPointer<QTcpSocket> guard(socket);
            QObject::connect(timer, &QTimer::timeout, socket, [guard, piece] {
                // New pieces are added only while less than 1 MiB waits to be sent, so a slow
                // reader doesn't make the buffer grow without bound.
                if (guard && guard->state() == QAbstractSocket::ConnectedState && guard->bytesToWrite() < 1024 * 1024)
                    guard->write(piece);
            });
            timer->start(1);
            break;
        }
        case HttpRoute::Mode::Drip: {
            auto* timer = new QTimer(socket);
            QPointer<QTcpSocket> guard(socket);
            auto sent = std::make_shared<int>(0);
            // The handler outlives this call, so it keeps its own copy of the body instead of the
            // route reference.
            const QByteArray body = route.body;
            QObject::connect(timer, &QTimer::timeout, socket, [guard, sent, body] {
                if (!guard || guard->state() != QAbstractSocket::ConnectedState)
                    return;
                if (body.isEmpty()) {
                    guard->write("x", 1);
                } else if (*sent < body.size()) {
                    // After the last byte the timer goes on without writing and the server leaves
                    // the connection open; the client knows the end from the Content-Length.
                    guard->write(body.constData() + *sent, 1);
                    ++*sent;
                }
            });
            // At least 1 ms, because a timer of 0 would fire on every pass of the event loop.
            timer->start(std::max(1, route.dripMs));
            break;
        }
        }
    }

    // Not owned. The service deletes this worker in its destructor, so the pointer stays valid for
    // the worker's whole life.
    LutService* service;
    QTcpServer* server = nullptr;
};

LutService::LutService()
    : thread(std::make_unique<QThread>())
{
}

// The worker is deleted on its own thread, since its sockets and timers may not be destroyed from
// another one. This must come before quit(): a blocking call to a thread whose event loop has
// ended would wait forever.
LutService::~LutService()
{
    if (worker)
        QMetaObject::invokeMethod(
            worker, [w = worker] { delete w; }, Qt::BlockingQueuedConnection);
    thread->quit();
    thread->wait();
}

bool LutService::startTls(const TlsIdentity& identity)
{
    tls = identity;
    return start();
}

// The worker has no parent, which moveToThread() requires. The blocking call makes it fine to
// capture the local ok by reference, but it would deadlock if start() were called on the service's
// own thread.
bool LutService::start()
{
    thread->start();
    worker = new LutServiceWorker(this);
    worker->moveToThread(thread.get());
    bool ok = false;
    QMetaObject::invokeMethod(
        worker, [this, &ok] { ok = worker->listen(); }, Qt::BlockingQueuedConnection);
    // Kept as a plain number, so port() and url() need not reach into the worker's socket; it is 0
    // when listening failed.
    listenPort = ok ? worker->port() : 0;
    return ok;
}

quint16 LutService::port() const
{
    return listenPort;
}

// The path is appended as it is and so needs its leading slash. The scheme follows the same
// certificate test that TlsServer uses.
QString LutService::url(const QString& path) const
{
    const QString scheme = tls.certificatePem.isEmpty() ? QStringLiteral("http") : QStringLiteral("https");
    return QStringLiteral("%1://127.0.0.1:%2%3").arg(scheme).arg(listenPort).arg(path);
}

// Replaces an earlier route of the same path and may be called while the server runs. A reply
// already begun or delayed keeps its old copy.
void LutService::setRoute(const QString& path, const HttpRoute& route)
{
    QMutexLocker lock(&mutex);
    routes.insert(path, route);
}

// Takes the path without a query; a path that was never requested gives 0.
int LutService::hits(const QString& path) const
{
    QMutexLocker lock(&mutex);
    return hitCount.value(path);
}

// Full targets with their queries, in the order in which the requests became complete.
QStringList LutService::targets() const
{
    QMutexLocker lock(&mutex);
    return seen;
}

QByteArray LutService::lastBody() const
{
    QMutexLocker lock(&mutex);
    return body;
}

QList<QByteArray> LutService::bodies(const QString& path) const
{
    QMutexLocker lock(&mutex);
    return allBodies.value(path);
}

QMap<QByteArray, QByteArray> LutService::lastHeaders() const
{
    QMutexLocker lock(&mutex);
    return headers;
}

// The private key is written in the traditional PKCS#1 form and the public key as
// SubjectPublicKeyInfo. When generation or writing fails, both texts stay empty.
RsaKeyPair makeRsaKeyPair(int bits)
{
    RsaKeyPair out;
    EVP_PKEY* key = EVP_RSA_gen(static_cast<unsigned>(bits));
    if (!key)
        return out;
    BIO* priv = BIO_new(BIO_s_mem());
    BIO* pub = BIO_new(BIO_s_mem());
    if (PEM_write_bio_PrivateKey_traditional(priv, key, nullptr, nullptr, 0, nullptr, nullptr) == 1
        && PEM_write_bio_PUBKEY(pub, key) == 1) {
        char* data = nullptr;
        long n = BIO_get_mem_data(priv, &data);
        // BIO_get_mem_data() only points into the BIO's memory, so the bytes are copied before the
        // BIO is freed.
        out.privatePem = QByteArray(data, static_cast<int>(n));
        n = BIO_get_mem_data(pub, &data);
        out.publicPem = QByteArray(data, static_cast<int>(n));
    }
    BIO_free(priv);
    BIO_free(pub);
    EVP_PKEY_free(key);
    return out;
}

// Encrypts with RSA-OAEP, using SHA-1 for both the digest and MGF1; the decrypting side must use
// the same pair. The padding takes 42 bytes, so a 2048-bit key can wrap at most 214. A failure
// gives an empty string.
QString wrapKeyBase64(const QByteArray& publicPem, const QByteArray& secret)
{
    BIO* bio = BIO_new_mem_buf(publicPem.constData(), publicPem.size());
    EVP_PKEY* key = PEM_read_bio_PUBKEY(bio, nullptr, nullptr, nullptr);
    BIO_free(bio);
    QByteArray out;
    EVP_PKEY_CTX* ctx = key ? EVP_PKEY_CTX_new(key, nullptr) : nullptr;
    size_t length = 0;
    const auto* in = reinterpret_cast<const unsigned char*>(secret.constData());
    // The call without an output buffer only asks for the size, 256 bytes for a 2048-bit key. The
    // second call does the encryption and sets the real length.
    if (ctx && EVP_PKEY_encrypt_init(ctx) > 0 && EVP_PKEY_CTX_set_rsa_padding(ctx, RSA_PKCS1_OAEP_PADDING) > 0
        && EVP_PKEY_CTX_set_rsa_oaep_md(ctx, EVP_sha1()) > 0 && EVP_PKEY_CTX_set_rsa_mgf1_md(ctx, EVP_sha1()) > 0
        && EVP_PKEY_encrypt(ctx, nullptr, &length, in, secret.size()) > 0) {
        out.resize(static_cast<int>(length));
        if (EVP_PKEY_encrypt(ctx, reinterpret_cast<unsigned char*>(out.data()), &length, in, secret.size()) > 0)
            out.truncate(static_cast<int>(length));
        else
            out.clear();
    }
    EVP_PKEY_CTX_free(ctx);
    EVP_PKEY_free(key);
    // Errors left in OpenSSL's per-thread queue could be taken for failures of a later, unrelated
    // call.
    ERR_clear_error();
    return QString::fromLatin1(out.toBase64());
}

// Returns IV, ciphertext and tag in one piece: 5 bytes of plain text give 12 + 5 + 16 = 33. The
// key must hold 16 bytes, because AES-128 reads that many whatever the array's size. An error
// gives an empty array, while an empty plain text gives 28 bytes.
QByteArray gcmEncrypt(const QByteArray& key16, const QByteArray& iv12, const QByteArray& plain)
{
    EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
    QByteArray cipher(plain.size() + 16, '\0');
    QByteArray tag(16, '\0');
    int n = 0;
    int total = 0;
    // The cipher is set first without key or IV, since the IV length must be known before the IV
    // itself is passed.
    bool ok = EVP_EncryptInit_ex(ctx, EVP_aes_128_gcm(), nullptr, nullptr, nullptr) == 1
        && EVP_CIPHER_CTX_ctrl(ctx, EVP_CTRL_GCM_SET_IVLEN, iv12.size(), nullptr) == 1
        && EVP_EncryptInit_ex(ctx, nullptr, nullptr, reinterpret_cast<const unsigned char*>(key16.constData()),
               reinterpret_cast<const unsigned char*>(iv12.constData()))
            == 1;
    if (ok && !plain.isEmpty()) {
        ok = EVP_EncryptUpdate(ctx, reinterpret_cast<unsigned char*>(cipher.data()), &n,
                 reinterpret_cast<const unsigned char*>(plain.constData()), plain.size())
            == 1;
        total = n;
    }
    // The tag exists only after the final step, so it is fetched last.
    ok = ok && EVP_EncryptFinal_ex(ctx, reinterpret_cast<unsigned char*>(cipher.data()) + total, &n) == 1
        && EVP_CIPHER_CTX_ctrl(ctx, EVP_CTRL_GCM_GET_TAG, 16, tag.data()) == 1;
    EVP_CIPHER_CTX_free(ctx);
    if (!ok)
        return QByteArray();
    cipher.truncate(total + n);
    return iv12 + cipher + tag;
}

QString md5Hex(const QByteArray& data)
{
    return QString::fromLatin1(QCryptographicHash::hash(data, QCryptographicHash::Md5).toHex());
}

// Makes a P-256 key and a certificate for it that is valid for a year and signed with that same
// key. The first host name becomes the common name, or localhost when the list is empty. A failure
// leaves both texts empty.
TlsIdentity makeSelfSignedIdentity(const QStringList& hostNames)
{
    TlsIdentity out;
    EVP_PKEY* key = EVP_EC_gen("P-256");
    X509* cert = X509_new();
    if (key == nullptr || cert == nullptr) {
        EVP_PKEY_free(key);
        X509_free(cert);
        return out;
    }
    // The field counts from zero, so 2 means X.509 v3, the version that allows extensions.
    X509_set_version(cert, 2);
    // The mask keeps the serial number within 31 bits and therefore not negative.
    ASN1_INTEGER_set(X509_get_serialNumber(cert), long(QDateTime::currentSecsSinceEpoch() & 0x7fffffff));
    // Starting a day back tolerates a client clock that runs somewhat behind.
    X509_gmtime_adj(X509_getm_notBefore(cert), -24 * 3600);
    X509_gmtime_adj(X509_getm_notAfter(cert), 365L * 24 * 3600);
    X509_set_pubkey(cert, key);
    X509_NAME* name = X509_get_subject_name(cert);
    const QByteArray common = hostNames.value(0, QStringLiteral("localhost")).toUtf8();
    X509_NAME_add_entry_by_txt(
        name, "CN", MBSTRING_UTF8, reinterpret_cast<const unsigned char*>(common.constData()), -1, -1, 0);
    // Issuer and subject are the same in a self-signed certificate, so this comes after the name
    // is filled in.
    X509_set_issuer_name(cert, name);
    QStringList alt;
    for (const QString& host : hostNames) {
        alt << QStringLiteral("DNS:") + host;
        if (!QHostAddress(host).isNull())
            alt << QStringLiteral("IP:") + host;
    }
    X509V3_CTX ctx;
    X509V3_set_ctx_nodb(&ctx);
    X509V3_set_ctx(&ctx, cert, cert, nullptr, nullptr, 0);
    // Held in a named variable because the list below keeps only a pointer to its characters.
    const QByteArray altText = alt.join(',').toLatin1();
    for (const auto& ext : { std::make_pair(NID_subject_alt_name, altText.constData()),
             std::make_pair(NID_basic_constraints, "critical,CA:TRUE"),
             std::make_pair(NID_key_usage, "critical,digitalSignature,keyCertSign") }) {
        X509_EXTENSION* e = X509V3_EXT_conf_nid(nullptr, &ctx, ext.first, ext.second);
        if (e != nullptr) {
            X509_add_ext(cert, e, -1);
            X509_EXTENSION_free(e);
        }
    }
    // Signing comes last because the signature covers the names, dates, key and extensions set
    // above.
    if (X509_sign(cert, key, EVP_sha256()) > 0) {
        BIO* certBio = BIO_new(BIO_s_mem());
        BIO* keyBio = BIO_new(BIO_s_mem());
        PEM_write_bio_X509(certBio, cert);
        PEM_write_bio_PrivateKey(keyBio, key, nullptr, nullptr, 0, nullptr, nullptr);
        char* data = nullptr;
        long n = BIO_get_mem_data(certBio, &data);
        out.certificatePem = QByteArray(data, int(n));
        n = BIO_get_mem_data(keyBio, &data);
        out.privateKeyPem = QByteArray(data, int(n));
        BIO_free(certBio);
        BIO_free(keyBio);
    }
    X509_free(cert);
    EVP_PKEY_free(key);
    return out;
}

} // namespace vetest
