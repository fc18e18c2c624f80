/*
 * Keeps a local folder of LUT files in step with a catalogue fetched over HTTP. request() reads
 * the configuration and the private key, fetches the catalogue, compares its entries with the copy
 * saved last time, and downloads what is missing or changed. A download is checked for size and
 * MD5, decrypted where the entry carries a wrapped key, and stored; at the end the catalogue is
 * saved, with failed entries put back to their former state. A check holds checkMutex from start
 * to end, and s_lutCheckComplete is emitted whatever the outcome.
 */
#include "app/lutmanager/lutmanager.h"

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QSaveFile>
#include <QStandardPaths>
#include <QThreadPool>
#include <QTimer>
#include <QUrl>
#include <QUrlQuery>
#include <QtDebug>

#include <openssl/bio.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rsa.h>

#include <memory>

#include "app/lutmanager/lutmanager_p.h"
#include "external/qt_module/qt_utils/networkquit.h"
#include "ve_common/std_utils/wholenumber.h"

namespace {

const char* const kDefaultEndpoint = "https://api.orvane.invalid/app/res/v1/list";
// Set on a configured address too, in place of any query it has.
const char* const kCatalogueQuery = "appname=StudioOV&osname=MAC OS&filetype=lut&version_code=1000004&lang=zh-cn";
constexpr int kCatalogueStallMs = 3000;
constexpr int kDefaultStallMs = 15000;
constexpr qint64 kMaxKeyFileBytes = 64 * 1024;
// Layout of an encrypted file: 12 bytes IV, the ciphertext, 16 bytes tag.
constexpr int kGcmIvBytes = 12;
constexpr int kGcmTagBytes = 16;
constexpr int kAesKeyBytes = 16;

// Addresses as they may be logged: no user, query or fragment (signed
// addresses carry tokens in their query).
QString loggable(const QUrl& url)
{
    return url.toDisplayString(QUrl::RemoveUserInfo | QUrl::RemoveQuery | QUrl::RemoveFragment);
}

// Compares scheme, host and port, with a missing port counted as the scheme's default: https
// without a port equals https with 443, while http and https on one host differ. Other schemes and
// empty hosts never match.
bool sameOrigin(const QUrl& a, const QUrl& b)
{
    const QString scheme = a.scheme().toLower();
    if (scheme != QLatin1String("http") && scheme != QLatin1String("https"))
        return false;
    const int defaultPort = scheme == QLatin1String("https") ? 443 : 80;
    return scheme == b.scheme().toLower() && !a.host().isEmpty() && a.host().compare(b.host(), Qt::CaseInsensitive) == 0
        && a.port(defaultPort) == b.port(defaultPort);
}

// One GET, its body bounded and its time limited.
struct Fetch {
    int status = 0; // HTTP status; 0 when none came (no connection, time-out) or the body was too long
    QNetworkReply::NetworkError error = QNetworkReply::NoError;
    bool tooLong = false;
    bool timedOut = false;
    bool cancelled = false; // the program quits
    QByteArray body;
};

// Blocks the calling thread in an event loop of its own, so it works on a pool thread that has
// none. stallMs limits the time without any data, totalMs the whole transfer; a server that sends
// a byte now and then passes the first limit and runs into the second.
Fetch fetch(QNetworkRequest request, qint64 limit, int stallMs, int totalMs)
{
    Fetch out;
    if (velmor::NetworkQuit::quitting()) {
        out.cancelled = true;
        return out;
    }
    // Redirects are not followed: a 3xx comes back as its own status with no body, so a file
    // cannot be drawn from a host that download() has not compared.
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::ManualRedirectPolicy);
    request.setTransferTimeout(stallMs);
    QNetworkAccessManager manager;
    manager.setTransferTimeout(kDefaultStallMs);
    std::unique_ptr<QNetworkReply> reply(manager.get(request));
    QEventLoop loop;
    // Reads one byte more than still allowed, which is enough to notice an overlong body without
    // storing it. With a limit of 100 and 60 bytes held, at most 41 are read; if all come, 101 >
    // 100 sets tooLong and aborts. After an abort the reply is closed and must not be read.
    auto take = [&] {
        if (out.tooLong || !reply->isOpen())
            return;
        const QByteArray piece = reply->read(limit + 1 - out.body.size());
        out.body += piece;
        if (out.body.size() > limit || reply->bytesAvailable() > 0) {
            out.tooLong = true;
            reply->abort();
        }
    };
    // A declared length over the limit ends the transfer before the body comes; take() still
    // counts, because the header may be absent.
    QObject::connect(reply.get(), &QNetworkReply::metaDataChanged, &loop, [&] {
        const QVariant length = reply->header(QNetworkRequest::ContentLengthHeader);
        if (length.isValid() && length.toLongLong() > limit) {
            out.tooLong = true;
            reply->abort();
        }
    });
    QObject::connect(reply.get(), &QNetworkReply::readyRead, &loop, take);
    QObject::connect(reply.get(), &QNetworkReply::finished, &loop, &QEventLoop::quit);
    QTimer deadline;
    deadline.setSingleShot(true);
    QObject::connect(&deadline, &QTimer::timeout, &loop, [&] {
        out.timedOut = true;
        reply->abort();
    });
    deadline.start(totalMs);
    // Quitting the program ends the wait at once, whatever the server does.
    const velmor::NetworkQuit::Watch watch(&loop, [&] {
        out.cancelled = true;
        reply->abort();
    });
    // A quit() issued before exec() is lost, so the loop must not start if the reply has already
    // finished.
    if (!reply->isFinished() && !out.cancelled)
        loop.exec();
    deadline.stop();
    take();
    out.error = reply->error();
    if (out.error == QNetworkReply::OperationCanceledError && !out.tooLong && !out.cancelled)
        out.timedOut = true; // the transfer time-out cancels the reply
    // An HTTP status may have come before the cut, but it says nothing about the body, so it stays
    // 0.
    if (!out.tooLong && !out.timedOut && !out.cancelled)
        out.status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    if (out.status != 200 || out.error != QNetworkReply::NoError || out.cancelled)
        out.body.clear();
    return out;
}

struct EvpKeyFree {
    void operator()(EVP_PKEY* k) const { EVP_PKEY_free(k); }
};
struct EvpPkeyCtxFree {
    void operator()(EVP_PKEY_CTX* c) const { EVP_PKEY_CTX_free(c); }
};
struct EvpCipherCtxFree {
    void operator()(EVP_CIPHER_CTX* c) const { EVP_CIPHER_CTX_free(c); }
};
struct BioFree {
    void operator()(BIO* b) const { BIO_free(b); }
};

// Refuses a key protected by a passphrase instead of asking on a terminal.
int noPassphrase(char*, int, int, void*)
{
    return 0;
}

QJsonObject toJson(const LutManager::LutInfo& info)
{
    QJsonObject o;
    o.insert(QStringLiteral("title"), info.title);
    o.insert(QStringLiteral("file_md5"), info.fileMd5);
    o.insert(QStringLiteral("file_size"), info.fileSize);
    o.insert(QStringLiteral("file_url"), info.fileUrl);
    o.insert(QStringLiteral("file_aes_id"), info.fileAesId);
    return o;
}

int wholeNumber(const QJsonValue& v)
{
    int32_t n = 0;
    return v.isDouble() && velmor::wholeInt32(v.toDouble(), n) ? n : 0;
}

} // namespace

// ---------------------------------------------------------------------------
// LutManagerPrivate

LutManagerPrivate::LutManagerPrivate(LutManager* owner)
    : q(owner)
    , url(QString::fromLatin1(kDefaultEndpoint))
    , configPath(QCoreApplication::applicationDirPath() + QStringLiteral("/../Resources/config.json"))
    , stallMs(kDefaultStallMs)
    , catalogueStallMs(kCatalogueStallMs)
{
}

LutManagerPrivate::~LutManagerPrivate() = default;

// Values missing from the file leave url and keyFile as they were, so the built-in endpoint stays
// in force without a configuration. It has to run before loadPrivateKey(), which opens the keyFile
// found here.
void LutManagerPrivate::loadConfig()
{
    QFile file(configPath);
    if (!file.exists()) {
        qWarning() << "loadConfig" << QString("config file:%1 is not exists").arg(configPath);
        return;
    }
    if (!file.open(QIODevice::ReadOnly)) {
        qWarning() << "loadConfig" << QString("config file:%1 open failed").arg(configPath);
        return;
    }
    QJsonParseError error;
    const QJsonDocument doc = QJsonDocument::fromJson(file.read(LutManager::kMaxCatalogueBytes), &error);
    if (error.error != QJsonParseError::NoError) {
        qWarning() << "loadConfig"
                   << "parse json failed";
        return;
    }
    const QJsonObject luts = doc.object().value(QStringLiteral("luts")).toObject();
    const QString endpoint = luts.value(QStringLiteral("url")).toString();
    if (!endpoint.isEmpty())
        url = endpoint;
    // A relative path is taken from the configuration's folder: key.pem named in
    // /opt/app/config.json becomes /opt/app/key.pem.
    const QString key = luts.value(QStringLiteral("key_file")).toString();
    if (!key.isEmpty())
        keyFile = QFileInfo(key).isAbsolute() ? key : QFileInfo(configPath).absolutePath() + '/' + key;
}

// Cleared first, so that a key file that has gone or cannot be read leaves an empty key and not
// the former one; decode() and download() take empty as no key.
void LutManagerPrivate::loadPrivateKey()
{
    privateKey.clear();
    keyMissingLogged = false;
    if (keyFile.isEmpty())
        return;
    QFile file(keyFile);
    if (!file.open(QIODevice::ReadOnly)) {
        qWarning() << "loadPrivateKey" << QString("key file:%1 open failed").arg(keyFile);
        return;
    }
    if (file.size() > kMaxKeyFileBytes) {
        qWarning() << "loadPrivateKey" << QString("key file:%1 is too large").arg(keyFile);
        return;
    }
    privateKey = QString::fromUtf8(file.readAll());
}

bool LutManagerPrivate::RSADecryptByPrivateKey(const QByteArray& in, QByteArray& out, int padding) const
{
    const QByteArray pem = privateKey.toUtf8();
    if (pem.isEmpty())
        return false;
    // The BIO reads pem in place without a copy, so pem must outlive it.
    std::unique_ptr<BIO, BioFree> bio(BIO_new_mem_buf(pem.constData(), pem.size()));
    if (!bio)
        return false;
    std::unique_ptr<EVP_PKEY, EvpKeyFree> key(PEM_read_bio_PrivateKey(bio.get(), nullptr, &noPassphrase, nullptr));
    // The input must be exactly as long as the modulus, such as 256 bytes for a 2048-bit key.
    bool ok = key && EVP_PKEY_is_a(key.get(), "RSA") && in.size() == EVP_PKEY_get_size(key.get());
    std::unique_ptr<EVP_PKEY_CTX, EvpPkeyCtxFree> ctx(ok ? EVP_PKEY_CTX_new(key.get(), nullptr) : nullptr);
    ok = ok && ctx && EVP_PKEY_decrypt_init(ctx.get()) > 0 && EVP_PKEY_CTX_set_rsa_padding(ctx.get(), padding) > 0;
    // OAEP works only with the hashes used when wrapping; here both are SHA-1.
    if (ok && padding == RSA_PKCS1_OAEP_PADDING)
        ok = EVP_PKEY_CTX_set_rsa_oaep_md(ctx.get(), EVP_sha1()) > 0
            && EVP_PKEY_CTX_set_rsa_mgf1_md(ctx.get(), EVP_sha1()) > 0;
    size_t length = 0;
    const auto* input = reinterpret_cast<const unsigned char*>(in.constData());
    // The first call, without a buffer, gives the largest possible length; the second writes the
    // data and sets the real one. With a 2048-bit key the buffer starts at up to 256 bytes and is
    // cut to 16 for an AES key.
    ok = ok && EVP_PKEY_decrypt(ctx.get(), nullptr, &length, input, in.size()) > 0;
    QByteArray buffer(ok ? static_cast<int>(length) : 0, '\0');
    ok = ok
        && EVP_PKEY_decrypt(ctx.get(), reinterpret_cast<unsigned char*>(buffer.data()), &length, input, in.size()) > 0;
    if (!ok) {
        ERR_clear_error();
        return false;
    }
    buffer.truncate(static_cast<int>(length));
    out = buffer;
    return true;
}

// Returns the length of the plaintext or -1. Bytes are written to plaintext before the tag is
// checked at the end, so a caller must discard the buffer on -1. It needs room for ciphertextLen
// bytes, and key and tag are read as 16 bytes whatever the caller holds.
int LutManagerPrivate::gcm_decrypt(const unsigned char* ciphertext, int ciphertextLen, const unsigned char* aad,
    int aadLen, const unsigned char* tag, const unsigned char* key, const unsigned char* iv, int ivLen,
    unsigned char* plaintext)
{
    std::unique_ptr<EVP_CIPHER_CTX, EvpCipherCtxFree> ctx(EVP_CIPHER_CTX_new());
    int length = 0;
    int total = 0;
    // The cipher comes first, then the IV length, then key and IV, since the length has to be
    // known when the IV is read.
    bool ok = ctx && EVP_DecryptInit_ex(ctx.get(), EVP_aes_128_gcm(), nullptr, nullptr, nullptr) == 1
        && EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_IVLEN, ivLen, nullptr) == 1
        && EVP_DecryptInit_ex(ctx.get(), nullptr, nullptr, key, iv) == 1;
    if (ok && aad && aadLen > 0)
        ok = EVP_DecryptUpdate(ctx.get(), nullptr, &length, aad, aadLen) == 1;
    if (ok && ciphertextLen > 0) {
        ok = EVP_DecryptUpdate(ctx.get(), plaintext, &length, ciphertext, ciphertextLen) == 1;
        total = length;
    }
    // The tag is only read by the library.
    ok = ok && EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_TAG, kGcmTagBytes, const_cast<unsigned char*>(tag)) == 1
        && EVP_DecryptFinal_ex(ctx.get(), plaintext + total, &length) == 1;
    if (!ok) {
        ERR_clear_error();
        return -1;
    }
    return total + length;
}

bool LutManagerPrivate::AESDecrypt(
    const QByteArray& cipher, const QByteArray& key, const QByteArray& iv, const QByteArray& tag, QByteArray& out)
{
    // gcm_decrypt() gets bare pointers and cannot see the sizes, so they are checked here.
    if (key.size() != kAesKeyBytes || iv.isEmpty() || tag.size() != kGcmTagBytes)
        return false;
    // One spare byte so the final call always has somewhere to point.
    QByteArray buffer(cipher.size() + 1, '\0');
    const int n = gcm_decrypt(reinterpret_cast<const unsigned char*>(cipher.constData()), cipher.size(), nullptr, 0,
        reinterpret_cast<const unsigned char*>(tag.constData()),
        reinterpret_cast<const unsigned char*>(key.constData()), reinterpret_cast<const unsigned char*>(iv.constData()),
        iv.size(), reinterpret_cast<unsigned char*>(buffer.data()));
    // An empty plaintext counts as a failure too.
    if (n <= 0)
        return false;
    buffer.truncate(n);
    out = buffer;
    return true;
}

// ---------------------------------------------------------------------------
// LutManager

LutManager::LutManager(QObject* parent)
    : QObject(parent)
    , d(std::make_shared<LutManagerPrivate>(this))
{
}

LutManager::~LutManager() = default;

LutManager* LutManager::instance()
{
    static LutManager manager;
    return &manager;
}

// instance() is called here and not in the task, so the object is made on the calling thread, or
// exists already. The signal at the end of request() is emitted on the pool thread.
void LutManager::startCheck()
{
    LutManager* manager = instance();
    QThreadPool::globalInstance()->start([manager] { manager->request(); });
}

void LutManager::setConfigFile(const QString& path)
{
    std::lock_guard<std::mutex> lock(d->checkMutex);
    d->configPath = path;
}

QString LutManager::configFile() const
{
    return d->configPath;
}

QString LutManager::endpoint() const
{
    return d->url;
}

// At least 1, because Qt takes a transfer time-out of 0 as none. The catalogue keeps its own cap:
// a stallMs of 10000 gives 3000 for it, 500 gives 500.
void LutManager::setTransferTimeouts(int stallMs, int totalMs)
{
    std::lock_guard<std::mutex> lock(d->checkMutex);
    d->stallMs = qMax(1, stallMs);
    d->catalogueStallMs = qMin(kCatalogueStallMs, d->stallMs);
    d->totalMs = qMax(1, totalMs);
}

int LutManager::lastStatusCode() const
{
    return statusCode;
}

QString LutManager::getLocalJsonFile()
{
    return QStandardPaths::writableLocation(QStandardPaths::AppDataLocation) + QStringLiteral("/Luts/Cloud/info.json");
}

// The title becomes part of the path as it is, so it has to pass isAcceptableTitle() first, as
// request() sees to.
QString LutManager::getLocalLutFile(const LutInfo& info)
{
    return QStandardPaths::writableLocation(QStandardPaths::AppDataLocation) + QStringLiteral("/Luts/Cloud/")
        + info.title;
}

// Accepts a bare file name with a LUT suffix: Warm.cube passes; ../Warm.cube fails for its leading
// dot, a/b.cube for the slash, and info.json for its suffix, which keeps entries off the saved
// catalogue in the same folder.
bool LutManager::isAcceptableTitle(const QString& title)
{
    if (title.isEmpty() || title.size() > 200 || title.startsWith('.'))
        return false;
    for (const QChar c : title) {
        if (c == '/' || c == '\\' || c == ':' || c.unicode() < 0x20 || c.unicode() == 0x7f)
            return false;
    }
    const QString suffix = QFileInfo(title).suffix().toLower();
    return QFileInfo(title).completeBaseName().size() > 0
        && (suffix == QLatin1String("cube") || suffix == QLatin1String("look") || suffix == QLatin1String("bin"));
}

bool LutManager::makeSureDir(const QString& filePath)
{
    const QString folder = QFileInfo(filePath).absolutePath();
    return QDir().mkpath(folder);
}

bool LutManager::storeFile(const char* step, const QString& path, const QByteArray& bytes)
{
    if (!makeSureDir(path)) {
        qWarning() << step << QString("folder of %1 cannot be made").arg(path);
        return false;
    }
    // Written beside the target and renamed over it only when complete, so a
    // failed write leaves the previous file.
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly)) {
        qWarning() << step << QString("file:%1 open failed").arg(path);
        return false;
    }
    if (file.write(bytes) != bytes.size() || !file.commit()) {
        qWarning() << step << QString("file:%1 write failed").arg(path);
        return false;
    }
    return true;
}

// Adds to out without clearing it, so callers pass a fresh object. Text that is not JSON parses to
// an empty object and gives code 0 and no entries, and the return value is true on every path.
bool LutManager::analysisJson(const QByteArray& json, ReqLutListRet& out)
{
    const QJsonObject top = QJsonDocument::fromJson(json).object();
    out.code = wholeNumber(top.value(QStringLiteral("code")));
    out.msg = top.value(QStringLiteral("msg")).toString();
    const QJsonValue data = top.value(QStringLiteral("data"));
    if (!data.isArray())
        return true;
    for (const QJsonValue& element : data.toArray()) {
        const QJsonObject o = element.toObject();
        LutInfo info;
        info.title = o.value(QStringLiteral("title")).toString();
        info.fileMd5 = o.value(QStringLiteral("file_md5")).toString();
        info.fileSize = wholeNumber(o.value(QStringLiteral("file_size")));
        info.fileUrl = o.value(QStringLiteral("file_url")).toString();
        info.fileAesId = o.value(QStringLiteral("file_aes_id")).toString();
        out.lutList.insert(info.title, info);
    }
    return true;
}

// The saved file has the form of the service's reply, so the same parser reads it. When it is
// missing or too large, localList stays empty and checkLocal() asks for every entry.
bool LutManager::loadLocalJson()
{
    QFile file(getLocalJsonFile());
    if (!file.open(QIODevice::ReadOnly))
        return false;
    if (file.size() > kMaxCatalogueBytes) {
        qWarning() << "loadLocalJson" << QString("file:%1 is too large").arg(file.fileName());
        return false;
    }
    return analysisJson(file.readAll(), localList);
}

bool LutManager::saveLocalJson(const QStringList& failedTitles)
{
    QByteArray content = replyData;
    if (!failedTitles.isEmpty()) {
        // Entries that did not land keep what was saved for them before (or
        // are left out), so the next check tries them again.
        QJsonObject top = QJsonDocument::fromJson(replyData).object();
        // For a reply with A, B and C where B and C failed and just B was saved before, the file
        // gets the new A, the old B and no C; the next check then sees that B has changed and C is
        // unknown.
        QJsonArray kept;
        for (const QJsonValue& element : top.value(QStringLiteral("data")).toArray()) {
            const QString title = element.toObject().value(QStringLiteral("title")).toString();
            if (!failedTitles.contains(title))
                kept.append(element);
            else if (localList.lutList.contains(title))
                kept.append(toJson(localList.lutList.value(title)));
        }
        top.insert(QStringLiteral("data"), kept);
        content = QJsonDocument(top).toJson(QJsonDocument::Compact);
    }
    return storeFile("saveLocalJson", getLocalJsonFile(), content);
}

// True means the entry has to be downloaded. Size and MD5 are compared with the saved catalogue
// and not with the file, because they describe the bytes as sent, while the stored file may be
// decrypted.
bool LutManager::checkLocal(const LutInfo& info) const
{
    if (!QFileInfo::exists(getLocalLutFile(info)))
        return true;
    const auto local = localList.lutList.constFind(info.title);
    if (local == localList.lutList.constEnd())
        return true;
    if (local->fileSize != info.fileSize)
        return true;
    return local->fileMd5 != info.fileMd5;
}

bool LutManager::decode(const LutInfo& info, const QByteArray& data, QByteArray& plain)
{
    if (info.fileAesId.isEmpty()) {
        plain = data;
        return true;
    }
    if (d->privateKey.isEmpty()) {
        qWarning() << "decode" << QString("file:%1 is encrypted and no LUT key is configured").arg(info.title);
        return false;
    }
    const QByteArray wrapped = QByteArray::fromBase64(info.fileAesId.toUtf8());
    QByteArray aesKey;
    if (!d->RSADecryptByPrivateKey(wrapped, aesKey, RSA_PKCS1_OAEP_PADDING) || aesKey.size() != kAesKeyBytes) {
        qWarning() << "decode" << QString("file:%1 key cannot be unwrapped").arg(info.title);
        return false;
    }
    // 28 bytes are the least that IV and tag need; exactly 28 leave no ciphertext, which
    // AESDecrypt() refuses.
    if (data.size() < kGcmIvBytes + kGcmTagBytes) {
        qWarning() << "decode"
                   << QString("file:%1 is too short to be encrypted (%2 bytes)").arg(info.title).arg(data.size());
        return false;
    }
    // A file of 1000 bytes splits into the IV at 0 to 11, the ciphertext of 972 bytes from 12, and
    // the tag at 984 to 999.
    const QByteArray iv = data.left(kGcmIvBytes);
    const QByteArray tag = data.right(kGcmTagBytes);
    const QByteArray cipher = data.mid(kGcmIvBytes, data.size() - kGcmIvBytes - kGcmTagBytes);
    if (!LutManagerPrivate::AESDecrypt(cipher, aesKey, iv, tag, plain)) {
        qWarning() << "decode" << QString("file:%1 does not decrypt (tag mismatch or empty)").arg(info.title);
        return false;
    }
    return true;
}

// What can be refused without the network comes first: a foreign host, a size out of range, a
// missing key. The file is stored as the last step, so a failure before that leaves the previous
// one in place.
bool LutManager::download(const LutInfo& info)
{
    const QUrl source(info.fileUrl);
    const QUrl endpoint(d->url);
    if (!source.isValid() || !sameOrigin(source, endpoint)) {
        qWarning() << "download" << QString("file:%1 refused: not on the catalogue's own host").arg(loggable(source));
        return false;
    }
    if (info.fileSize <= 0 || info.fileSize > kMaxDownloadBytes) {
        qWarning() << "download"
                   << QString("file:%1 refused: size %2 out of range").arg(loggable(source)).arg(info.fileSize);
        return false;
    }
    if (info.fileAesId.isEmpty() == false && d->privateKey.isEmpty()) {
        qWarning() << "download" << QString("file:%1 skipped: encrypted and no LUT key is configured").arg(info.title);
        return false;
    }

    const Fetch got = fetch(QNetworkRequest(source), info.fileSize, d->stallMs, d->totalMs);
    if (got.tooLong) {
        qWarning() << "download"
                   << QString("file:%1 is longer than its announced %2 bytes").arg(loggable(source)).arg(info.fileSize);
        return false;
    }
    if (got.cancelled) {
        qWarning() << "download" << QString("file:%1 cancelled: the program quits").arg(loggable(source));
        return false;
    }
    if (got.timedOut) {
        qWarning() << "download" << QString("file:%1 timed out").arg(loggable(source));
        return false;
    }
    if (got.error != QNetworkReply::NoError || got.status != 200) {
        qWarning() << "download"
                   << QString("file:%1 download error code:%2 status:%3")
                          .arg(loggable(source))
                          .arg(static_cast<int>(got.error))
                          .arg(got.status);
        return false;
    }
    qInfo() << "download" << QString("file:%1 download finished").arg(loggable(source));
    if (got.body.size() != info.fileSize) {
        qWarning()
            << "download"
            << QString("file:%1 has %2 bytes, %3 announced").arg(info.title).arg(got.body.size()).arg(info.fileSize);
        return false;
    }
    // Taken over the bytes as received, before decryption. toHex() gives lower-case digits and the
    // comparison minds case, so the catalogue's value has to be lower case.
    const QString md5 = QString::fromLatin1(QCryptographicHash::hash(got.body, QCryptographicHash::Md5).toHex());
    if (md5 != info.fileMd5) {
        qWarning() << "download" << QString("file:%1 MD5 mismatch").arg(info.title);
        return false;
    }
    QByteArray plain;
    if (!decode(info, got.body, plain) || plain.isEmpty())
        return false;

    return storeFile("download", getLocalLutFile(info), plain);
}

// Runs one whole check on the calling thread and holds the mutex throughout, downloads included.
// The return value speaks of the catalogue alone; failed downloads show in the log and in the
// saved file.
bool LutManager::request()
{
    std::lock_guard<std::mutex> lock(d->checkMutex);
    d->loadConfig();
    d->loadPrivateKey();

    QUrl url(d->url);
    url.setQuery(QString::fromLatin1(kCatalogueQuery));
    qDebug() << "request"
             << "get LUT list url:" << loggable(url);
    QNetworkRequest request(url);
    request.setHeader(QNetworkRequest::ContentTypeHeader, QStringLiteral("X-WWW-FORM-URLENCODED"));
    const QString scheme = url.scheme().toLower();
    Fetch got;
    // For another scheme got stays at its defaults, so the code below sees status 0 and takes the
    // failure branch. The catalogue has at most 60 seconds, even if totalMs is longer.
    if (scheme == QLatin1String("http") || scheme == QLatin1String("https"))
        got = fetch(request, kMaxCatalogueBytes, d->catalogueStallMs, qMin(d->totalMs, 60 * 1000));
    else
        qWarning() << "request" << QString("endpoint:%1 is not an http(s) address").arg(loggable(url));
    statusCode = got.status;

    if (statusCode == 200 && got.error == QNetworkReply::NoError && !got.cancelled) {
        // Each check starts from what the service and the disk say now, so
        // an entry the service has dropped is not fetched again.
        replyData = got.body;
        serverList = ReqLutListRet();
        localList = ReqLutListRet();
        analysisJson(replyData, serverList);
        loadLocalJson();
        QStringList failed;
        for (auto it = serverList.lutList.cbegin(); it != serverList.lutList.cend(); ++it) {
            const LutInfo& info = it.value();
            if (!isAcceptableTitle(info.title)) {
                qWarning() << "request" << QString("entry title:%1 refused: not a plain LUT file name").arg(info.title);
                continue;
            }
            // Once the program quits, fetch() returns at once, so the remaining entries that need
            // a download fail quickly and keep their former record.
            if (checkLocal(info) && !download(info))
                failed.append(info.title);
        }
        saveLocalJson(failed);
    } else if (got.cancelled) {
        qWarning() << "request"
                   << "catalogue request cancelled: the program quits";
    } else if (got.tooLong) {
        qWarning() << "request" << QString("catalogue larger than %1 bytes").arg(kMaxCatalogueBytes);
    } else if (got.timedOut) {
        qWarning() << "request"
                   << "catalogue request timed out";
    } else {
        qWarning() << "request"
                   << QString("catalogue request failed: status %1 error code:%2")
                          .arg(got.status)
                          .arg(static_cast<int>(got.error));
    }
    // Emitted with the mutex still held: a slot connected directly must not call a setter that
    // locks it, or it would wait for itself.
    emit s_lutCheckComplete();
    return statusCode == 200 && got.error == QNetworkReply::NoError;
}
