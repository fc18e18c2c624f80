// The LUT manager against a local stand-in of the LUT service: catalogue,
// downloads, verification, decryption, storage, and every hostile reply.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>
#include <QThreadPool>

#include <functional>
#include <iterator>

#include "app/lutmanager/lutmanager.h"
#include "external/qt_module/qt_utils/networkquit.h"
#include "external/qt_module/qt_utils/qt_message_capture.h"
#include "lut/lutfixtures.h"
#include "lutservice/lutservice.h"
#include "ve_cv_core/color/lutreader.h"

using vetest::HttpRoute;

namespace {

const QString kCataloguePath = QStringLiteral("/app/res/v1/list");

QByteArray readFile(const QString& path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

bool writeFile(const QString& path, const QByteArray& data)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile f(path);
    return f.open(QIODevice::WriteOnly) && f.write(data) == data.size();
}

const vetest::RsaKeyPair& serviceKeys()
{
    static const vetest::RsaKeyPair keys = vetest::makeRsaKeyPair();
    return keys;
}

const vetest::RsaKeyPair& otherKeys()
{
    static const vetest::RsaKeyPair keys = vetest::makeRsaKeyPair();
    return keys;
}

QByteArray cubeFile(int n, const std::string& title)
{
    return QByteArray::fromStdString(velmor::encodeCubeLUT(3, n, vetest::makeTestTable3D(n), title));
}

QByteArray binFile(int n)
{
    return QByteArray::fromStdString(velmor::encodeVelmorLUT(3, n, vetest::makeTestTable3D(n)));
}

// One catalogue entry as the service lists it.
struct Entry {
    QString title;
    QByteArray served; // bytes served at the entry's address
    QString aesId;
    QString url; // empty: the service's own /files/<title>
    int size = -1; // -1: size of `served`
    QString md5; // empty: MD5 of `served`
};

// Where the stand-in service serves an entry.
QString routeOf(const Entry& e)
{
    return QStringLiteral("/files/") + QString::number(qHash(e.title + e.served.toHex()));
}

// A plain entry, and an encrypted one: the content under a fresh AES key
// wrapped with the given public key.
Entry plainEntry(const QString& title, const QByteArray& content)
{
    return Entry { title, content, QString(), QString(), -1, QString() };
}

Entry encryptedEntry(const QString& title, const QByteArray& content, const QByteArray& publicPem,
    const QByteArray& aesKey = QByteArray("0123456789abcdef"))
{
    const QByteArray iv("iv-twelve-by");
    return Entry { title, vetest::gcmEncrypt(aesKey, iv, content), vetest::wrapKeyBase64(publicPem, aesKey), QString(),
        -1, QString() };
}

class LutManagerTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(data.isValid());
        ASSERT_TRUE(resources.isValid());
        previousXdg = qgetenv("XDG_DATA_HOME");
        qputenv("XDG_DATA_HOME", data.path().toLocal8Bit());
        ASSERT_TRUE(service.start());
        ASSERT_TRUE(writeFile(resources.filePath("lutkey.pem"), serviceKeys().privatePem));
        writeConfig(service.url(kCataloguePath), "lutkey.pem");
        manager.setConfigFile(resources.filePath("config.json"));
        manager.setTransferTimeouts(1500, 20000);
        QObject::connect(&manager, &LutManager::s_lutCheckComplete, [this] { ++completions; });
    }
    void TearDown() override { qputenv("XDG_DATA_HOME", previousXdg); }

    void writeConfig(const QString& url, const QString& keyFile)
    {
        QJsonObject luts { { "url", url } };
        if (!keyFile.isNull())
            luts.insert("key_file", keyFile);
        ASSERT_TRUE(
            writeFile(resources.filePath("config.json"), QJsonDocument(QJsonObject { { "luts", luts } }).toJson()));
    }

    // Serves the entries and a catalogue listing them; returns the catalogue body.
    QByteArray publish(const QList<Entry>& entries, int code = 0)
    {
        QJsonArray list;
        for (const Entry& e : entries) {
            const QString path = routeOf(e);
            HttpRoute route;
            route.body = e.served;
            service.setRoute(path, route);
            list.append(
                QJsonObject { { "title", e.title }, { "file_md5", e.md5.isEmpty() ? vetest::md5Hex(e.served) : e.md5 },
                    { "file_size", e.size < 0 ? e.served.size() : e.size },
                    { "file_url", e.url.isEmpty() ? service.url(path) + "?token=SECRET123" : e.url },
                    { "file_aes_id", e.aesId } });
        }
        const QByteArray body = QJsonDocument(
            QJsonObject { { "code", code }, { "msg", "ok" },
                { "data", list } }).toJson(QJsonDocument::Compact);
        HttpRoute route;
        route.body = body;
        service.setRoute(kCataloguePath, route);
        return body;
    }

    QString cloud() const { return QFileInfo(LutManager::getLocalJsonFile()).absolutePath(); }
    QString cloudFile(const QString& title) const { return cloud() + '/' + title; }
    QStringList cloudListing() const
    {
        return QDir(cloud()).entryList(QDir::Files | QDir::Hidden | QDir::NoDotAndDotDot, QDir::Name);
    }
    int fileHits() const
    {
        int n = 0;
        for (const QString& t : service.targets())
            n += t.startsWith("/files/") ? 1 : 0;
        return n;
    }

    QTemporaryDir data;
    QTemporaryDir resources;
    QByteArray previousXdg;
    vetest::LutService service;
    LutManager manager;
    int completions = 0;
};

TEST_F(LutManagerTest, PlainAndEncryptedEntriesLandByteForByteAndReadBack)
{
    const QByteArray cube = cubeFile(9, "plain");
    const QByteArray bin = binFile(5);
    const QByteArray look = QByteArray::fromStdString(velmor::encodeLookLUT(4, vetest::makeTestTable3D(4)));
    const QByteArray catalogue
        = publish({ plainEntry("Plain.cube", cube), encryptedEntry("Secret.bin", bin, serviceKeys().publicPem),
                      encryptedEntry("Mood.look", look, serviceKeys().publicPem, "fedcba9876543210") },
            7); // a "code" other than 0 is processed like any other

    EXPECT_TRUE(manager.request());
    EXPECT_EQ(manager.lastStatusCode(), 200);
    EXPECT_EQ(completions, 1);
    EXPECT_EQ(readFile(cloudFile("Plain.cube")), cube);
    EXPECT_EQ(readFile(cloudFile("Secret.bin")), bin);
    EXPECT_EQ(readFile(cloudFile("Mood.look")), look);
    EXPECT_EQ(readFile(LutManager::getLocalJsonFile()), catalogue);
    EXPECT_EQ(cloudListing(), QStringList({ "Mood.look", "Plain.cube", "Secret.bin", "info.json" }));

    struct Expect {
        const char* title;
        int n;
    };
    for (const Expect& e : { Expect { "Plain.cube", 9 }, Expect { "Secret.bin", 5 }, Expect { "Mood.look", 4 } }) {
        int type = 0, size = 0;
        std::vector<float> table;
        ASSERT_TRUE(velmor::parseLUT(cloudFile(e.title).toStdString(), type, size, table)) << e.title;
        EXPECT_EQ(type, 3) << e.title;
        EXPECT_EQ(size, e.n) << e.title;
        const std::vector<float> expected = vetest::makeTestTable3D(e.n);
        ASSERT_EQ(table.size(), expected.size()) << e.title;
        for (size_t i = 0; i < table.size(); ++i)
            ASSERT_NEAR(table[i], expected[i], 1e-5) << e.title << " at " << i;
    }

    // The request the service sees.
    const QStringList targets = service.targets();
    ASSERT_FALSE(targets.isEmpty());
    EXPECT_EQ(targets.first(),
        kCataloguePath + "?appname=StudioOV&osname=MAC%20OS&filetype=lut&version_code=1000004&lang=zh-cn");
    EXPECT_EQ(service.hits(kCataloguePath), 1);
    EXPECT_EQ(fileHits(), 3);
}

TEST_F(LutManagerTest, UnchangedEntriesStayDeletedAndChangedOnesComeAgain)
{
    const QByteArray a = cubeFile(3, "a");
    const QByteArray b = cubeFile(4, "b");
    publish({ plainEntry("A.cube", a), encryptedEntry("B.cube", b, serviceKeys().publicPem) });
    ASSERT_TRUE(manager.request());
    ASSERT_EQ(fileHits(), 2);

    // Same catalogue, files present: nothing fetched.
    ASSERT_TRUE(manager.request());
    EXPECT_EQ(fileHits(), 2);

    // A deleted file is fetched again, the other is not.
    ASSERT_TRUE(QFile::remove(cloudFile("A.cube")));
    ASSERT_TRUE(manager.request());
    EXPECT_EQ(fileHits(), 3);
    EXPECT_EQ(readFile(cloudFile("A.cube")), a);

    // A fresh manager (a new run) relies on the saved catalogue.
    {
        LutManager next;
        next.setConfigFile(manager.configFile());
        ASSERT_TRUE(next.request());
        EXPECT_EQ(fileHits(), 3);
    }

    // A changed entry replaces its file.
    const QByteArray a2 = cubeFile(5, "a2");
    publish({ plainEntry("A.cube", a2), encryptedEntry("B.cube", b, serviceKeys().publicPem) });
    ASSERT_TRUE(manager.request());
    EXPECT_EQ(readFile(cloudFile("A.cube")), a2);
    EXPECT_EQ(completions, 4);
}

TEST_F(LutManagerTest, CatalogueIsSavedOnlyOnStatus200)
{
    const QByteArray a = cubeFile(3, "a");
    const QByteArray saved = publish({ plainEntry("A.cube", a) });
    ASSERT_TRUE(manager.request());

    struct Case {
        const char* name;
        int status;
        HttpRoute::Mode mode;
    };
    for (const Case& c : { Case { "404", 404, HttpRoute::Mode::Whole }, Case { "500", 500, HttpRoute::Mode::Whole },
             Case { "redirect", 302, HttpRoute::Mode::Whole }, Case { "stalled", 200, HttpRoute::Mode::Stall },
             Case { "endless", 200, HttpRoute::Mode::Endless } }) {
        SCOPED_TRACE(c.name);
        HttpRoute route;
        route.status = c.status;
        route.mode = c.mode;
        route.body = R"({"code":0,"msg":"","data":[]})";
        service.setRoute(kCataloguePath, route);
        QtMessageCapture messages;
        const int before = completions;
        EXPECT_FALSE(manager.request());
        EXPECT_EQ(completions, before + 1);
        EXPECT_EQ(readFile(LutManager::getLocalJsonFile()), saved);
        EXPECT_EQ(readFile(cloudFile("A.cube")), a);
        EXPECT_EQ(cloudListing(), QStringList({ "A.cube", "info.json" }));
        const QStringList lines = messages.take();
        EXPECT_TRUE(lines.filter("W request").size() == 1) << lines.join('\n').toStdString();
    }

    // Nobody listening: the check still ends with the signal.
    writeConfig(QStringLiteral("http://127.0.0.1:1/app/res/v1/list"), "lutkey.pem");
    const int before = completions;
    EXPECT_FALSE(manager.request());
    EXPECT_EQ(manager.lastStatusCode(), 0);
    EXPECT_EQ(completions, before + 1);
    EXPECT_EQ(readFile(LutManager::getLocalJsonFile()), saved);
}

TEST_F(LutManagerTest, CataloguesOfWrongShapeFetchNothingAndAreStillSaved)
{
    const char* const bodies[] = {
        "not json at all",
        R"([1,2,3])",
        R"({"code":"0","msg":7,"data":{"title":"A.cube"}})",
        R"({"code":0,"data":[5,"x",null,{"title":3,"file_size":"12","file_url":true}]})",
        R"({"code":1,"data":[{"title":"A.txt","file_md5":"00","file_size":1.5,"file_url":"x"}]})",
    };
    for (const char* body : bodies) {
        SCOPED_TRACE(body);
        HttpRoute route;
        route.body = body;
        service.setRoute(kCataloguePath, route);
        EXPECT_TRUE(manager.request());
        EXPECT_EQ(readFile(LutManager::getLocalJsonFile()), QByteArray(body));
        EXPECT_EQ(cloudListing(), QStringList({ "info.json" }));
    }
    EXPECT_EQ(fileHits(), 0);
    EXPECT_EQ(completions, 5);
}

TEST(LutManagerParse, CatalogueFieldsTypesAndDuplicates)
{
    LutManager::ReqLutListRet out;
    ASSERT_TRUE(LutManager::analysisJson(R"({"code":3,"msg":"hi","data":[
        {"title":"A.cube","file_md5":"m1","file_size":10,"file_url":"u1","file_aes_id":""},
        {"title":"B.cube","file_md5":"m2","file_size":"20","file_url":"u2","file_aes_id":"k"},
        {"title":"A.cube","file_md5":"m3","file_size":30,"file_url":"u3"},
        {"title":"C.cube","file_size":2.5},
        7]})",
        out));
    EXPECT_EQ(out.code, 3);
    EXPECT_EQ(out.msg, "hi");
    ASSERT_EQ(out.lutList.size(), 4); // A, B, C and the empty title
    EXPECT_EQ(out.lutList["A.cube"].fileMd5, "m3"); // the later entry wins
    EXPECT_EQ(out.lutList["A.cube"].fileSize, 30);
    EXPECT_EQ(out.lutList["B.cube"].fileSize, 0); // a string is no number
    EXPECT_EQ(out.lutList["B.cube"].fileAesId, "k");
    EXPECT_EQ(out.lutList["C.cube"].fileSize, 0); // not a whole number
    EXPECT_TRUE(out.lutList.contains(QString()));

    // Adding to a list keeps what is not replaced.
    ASSERT_TRUE(LutManager::analysisJson(R"({"data":[{"title":"D.look"}]})", out));
    EXPECT_EQ(out.lutList.size(), 5);
    EXPECT_EQ(out.code, 0);
}

// A catalogue's sizes and code beyond an int's range (or no whole number)
// count as 0; the largest int is taken as it is.
TEST(LutManagerParse, NumbersOutOfRangeAreRefusedNotConverted)
{
    const struct {
        const char* text;
        int expected;
    } cases[] = {
        { "1e30", 0 },
        { "-1e30", 0 },
        { "2147483648", 0 },
        { "2147483647", 2147483647 },
        { "-2147483648", -2147483647 - 1 },
        { "-2147483649", 0 },
        { "1e10", 0 },
        { "12.5", 0 },
        { "4096", 4096 },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        LutManager::ReqLutListRet out;
        const QByteArray json = QByteArray(R"({"code":)") + c.text + R"(,"data":[{"title":"A.cube","file_size":)"
            + c.text + "}]}";
        ASSERT_TRUE(LutManager::analysisJson(json, out));
        EXPECT_EQ(out.code, c.expected);
        ASSERT_TRUE(out.lutList.contains("A.cube"));
        EXPECT_EQ(out.lutList["A.cube"].fileSize, c.expected);
    }
}

TEST(LutManagerParse, TitlesThatMayBecomeFileNames)
{
    struct Case {
        const char* title;
        bool ok;
    };
    const Case cases[] = {
        { "Warm.cube", true },
        { "film look 2.LOOK", true },
        { "x.bin", true },
        { "a.b.cube", true },
        { "", false },
        { ".", false },
        { "..", false },
        { "../x.cube", false },
        { "a/b.cube", false },
        { "a\\b.cube", false },
        { "/etc/x.cube", false },
        { ".hidden.cube", false },
        { ".cube", false },
        { "info.json", false },
        { "run.sh", false },
        { "x.cube.exe", false },
        { "noext", false },
        { "c:x.cube", false },
        { "tab\t.cube", false },
        { "nl\n.cube", false },
    };
    for (const Case& c : cases)
        EXPECT_EQ(LutManager::isAcceptableTitle(QString::fromUtf8(c.title)), c.ok) << c.title;
    EXPECT_FALSE(LutManager::isAcceptableTitle(QString(300, 'a') + ".cube"));
}

// Every hostile reply: a log line, nothing written, the existing file kept,
// and the check still ends with its signal.
TEST_F(LutManagerTest, HostileDownloadsWriteNothingAndKeepTheOldFile)
{
    const QByteArray old = cubeFile(3, "old");
    const QByteArray fresh = cubeFile(4, "fresh");
    const QByteArray& pub = serviceKeys().publicPem;

    enum class Serve { AsListed, Status404, Stall, Endless };
    struct Case {
        const char* name;
        bool encrypted; // the fresh content under the service's key
        std::function<void(Entry&)> change;
        Serve serve;
        const char* logged;
        bool fetched; // whether the address is asked for at all
    };
    const QString port = QString::number(service.port());
    const Case cases[] = {
        { "status 404", false, nullptr, Serve::Status404, "download error", true },
        { "stalled body", false, nullptr, Serve::Stall, "timed out", true },
        { "endless body", false, nullptr, Serve::Endless, "longer than its announced", true },
        { "body longer than announced", false, [](Entry& e) { e.size = e.served.size() - 1; }, Serve::AsListed,
            "longer than its announced", true },
        { "body shorter than announced", false, [](Entry& e) { e.size = e.served.size() + 1; }, Serve::AsListed,
            "bytes, ", true },
        { "last byte flipped", false,
            [](Entry& e) {
                e.md5 = vetest::md5Hex(e.served);
                e.served[e.served.size() - 1] = e.served.back() ^ 0x01;
            },
            Serve::AsListed, "MD5 mismatch", true },
        { "upper-case MD5", false, [](Entry& e) { e.md5 = vetest::md5Hex(e.served).toUpper(); }, Serve::AsListed,
            "MD5 mismatch", true },
        { "flipped GCM tag", true,
            [](Entry& e) { e.served[e.served.size() - 3] = e.served[e.served.size() - 3] ^ 0x40; }, Serve::AsListed,
            "does not decrypt", true },
        { "altered ciphertext", true, [](Entry& e) { e.served[20] = e.served[20] ^ 0x01; }, Serve::AsListed,
            "does not decrypt", true },
        { "encrypted body under 28 bytes", true, [](Entry& e) { e.served = e.served.left(27); }, Serve::AsListed,
            "too short", true },
        { "encrypted body of exactly 28 bytes", true, [&](Entry& e) { e = encryptedEntry(e.title, QByteArray(), pub); },
            Serve::AsListed, "does not decrypt", true },
        { "key wrapped for another key pair", true,
            [&](Entry& e) { e = encryptedEntry(e.title, fresh, otherKeys().publicPem); }, Serve::AsListed,
            "key cannot be unwrapped", true },
        { "unwrapped key not 16 bytes", true,
            [&](Entry& e) { e.aesId = vetest::wrapKeyBase64(pub, "0123456789abcdef0123456789abcdef"); },
            Serve::AsListed, "key cannot be unwrapped", true },
        { "key id not Base64 of a block", true, [](Entry& e) { e.aesId = "@@@"; }, Serve::AsListed,
            "key cannot be unwrapped", true },
        { "address on another host", false,
            [&](Entry& e) { e.url = "http://lut.example.invalid:" + port + "/files/x?token=SECRET123"; },
            Serve::AsListed, "not on the catalogue's own host", false },
        { "address on another port", false, [](Entry& e) { e.url = "http://127.0.0.1:1/files/x"; }, Serve::AsListed,
            "not on the catalogue's own host", false },
        { "https address for an http catalogue", false,
            [&](Entry& e) { e.url = "https://127.0.0.1:" + port + "/files/x"; }, Serve::AsListed,
            "not on the catalogue's own host", false },
        { "file address", false, [&](Entry& e) { e.url = "file://" + resources.filePath("lutkey.pem"); },
            Serve::AsListed, "not on the catalogue's own host", false },
        { "data address", false,
            [](Entry& e) { e.url = "data:text/plain;base64," + QString::fromLatin1(e.served.toBase64()); },
            Serve::AsListed, "not on the catalogue's own host", false },
        { "qrc address", false, [](Entry& e) { e.url = "qrc:/files/x.cube"; }, Serve::AsListed,
            "not on the catalogue's own host", false },
        { "size announced 0", false, [](Entry& e) { e.size = 0; }, Serve::AsListed, "out of range", false },
        { "size announced beyond 64 MiB", false, [](Entry& e) { e.size = 64 * 1024 * 1024 + 1; }, Serve::AsListed,
            "out of range", false },
    };

    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // An earlier check stored Keep.cube; the service now lists a changed one.
        const Entry before = plainEntry("Keep.cube", old);
        QDir(cloud()).removeRecursively();
        publish({ before });
        ASSERT_TRUE(manager.request());
        ASSERT_EQ(readFile(cloudFile("Keep.cube")), old);

        Entry e = c.encrypted ? encryptedEntry("Keep.cube", fresh, pub) : plainEntry("Keep.cube", fresh);
        if (c.change)
            c.change(e);
        publish({ e });
        if (c.serve != Serve::AsListed) {
            HttpRoute route;
            route.body = e.served;
            route.status = c.serve == Serve::Status404 ? 404 : 200;
            route.mode = c.serve == Serve::Stall ? HttpRoute::Mode::Stall
                : c.serve == Serve::Endless      ? HttpRoute::Mode::Endless
                                                 : HttpRoute::Mode::Whole;
            service.setRoute(routeOf(e), route);
        }
        const int hitsBefore = fileHits();
        const int signalsBefore = completions;
        QtMessageCapture messages;
        QElapsedTimer clock;
        clock.start();
        EXPECT_TRUE(manager.request());
        EXPECT_LT(clock.elapsed(), 10000);
        EXPECT_EQ(completions, signalsBefore + 1);
        EXPECT_EQ(fileHits() - hitsBefore, c.fetched ? 1 : 0);
        EXPECT_EQ(readFile(cloudFile("Keep.cube")), old);
        EXPECT_EQ(cloudListing(), QStringList({ "Keep.cube", "info.json" }));
        const QStringList lines = messages.take();
        EXPECT_EQ(lines.filter(c.logged).size(), 1) << lines.join('\n').toStdString();
        EXPECT_TRUE(lines.filter("SECRET123").isEmpty()) << lines.join('\n').toStdString();

        // The saved catalogue still describes the old file, so a check after
        // the service is mended fetches the new one.
        const Entry mended = plainEntry("Keep.cube", fresh);
        publish({ mended });
        EXPECT_TRUE(manager.request());
        EXPECT_EQ(readFile(cloudFile("Keep.cube")), fresh);
    }
}

TEST_F(LutManagerTest, AnUnwritableTargetSkipsOnlyItsEntry)
{
    const QByteArray a = cubeFile(3, "a");
    const QByteArray b = cubeFile(4, "b");
    publish({ plainEntry("A.cube", a), plainEntry("B.cube", b) });
    // A folder where the file should go: the file cannot be written.
    ASSERT_TRUE(QDir().mkpath(cloudFile("A.cube") + "/inside"));

    QtMessageCapture messages;
    EXPECT_TRUE(manager.request());
    EXPECT_TRUE(QFileInfo(cloudFile("A.cube")).isDir());
    EXPECT_EQ(readFile(cloudFile("B.cube")), b);
    EXPECT_EQ(cloudListing(), QStringList({ "B.cube", "info.json" }));
    const QStringList lines = messages.take();
    EXPECT_EQ(lines.filter("W download").filter("A.cube").size(), 1) << lines.join('\n').toStdString();
    EXPECT_EQ(completions, 1);

    // Once the way is clear the entry lands.
    ASSERT_TRUE(QDir(cloudFile("A.cube")).removeRecursively());
    EXPECT_TRUE(manager.request());
    EXPECT_EQ(readFile(cloudFile("A.cube")), a);
}

TEST_F(LutManagerTest, TitlesThatAreNoPlainLutNamesAreSkipped)
{
    const QByteArray lut = cubeFile(3, "t");
    const char* const titles[]
        = { "../escape.cube", "a/b.cube", "..", "", ".hidden.cube", "info.json", "run.sh", "/tmp/abs.cube" };
    QList<Entry> entries;
    for (const char* t : titles)
        entries.append(plainEntry(QString::fromUtf8(t), lut));
    entries.append(plainEntry("Good.cube", lut));
    publish(entries);

    QtMessageCapture messages;
    EXPECT_TRUE(manager.request());
    EXPECT_EQ(cloudListing(), QStringList({ "Good.cube", "info.json" }));
    EXPECT_FALSE(QFileInfo::exists(cloud() + "/../escape.cube"));
    EXPECT_FALSE(QFileInfo::exists(cloud() + "/a"));
    EXPECT_EQ(fileHits(), 1);
    EXPECT_EQ(messages.take().filter("not a plain LUT file name").size(), int(std::size(titles)));
    EXPECT_EQ(completions, 1);
}

TEST_F(LutManagerTest, EncryptedEntriesNeedTheKeyFile)
{
    const QByteArray plain = cubeFile(3, "p");
    const QByteArray secret = cubeFile(4, "s");
    publish({ plainEntry("Plain.cube", plain), encryptedEntry("Secret.cube", secret, serviceKeys().publicPem) });

    struct Case {
        const char* name;
        QString keyFile; // null: no key_file in the configuration
        QByteArray keyContent;
        const char* logged;
    };
    const Case cases[] = {
        { "no key configured", QString(), QByteArray(), "no LUT key is configured" },
        { "key file missing", "absent.pem", QByteArray(), "open failed" },
        { "key file not a key", "garbage.pem", "-----BEGIN RSA PRIVATE KEY-----\nAAAA\n-----END RSA PRIVATE KEY-----\n",
            "key cannot be unwrapped" },
        { "public key given", "public.pem", serviceKeys().publicPem, "key cannot be unwrapped" },
        { "key file too large", "huge.pem", QByteArray(100 * 1024, 'k'), "too large" },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QDir(cloud()).removeRecursively();
        if (!c.keyContent.isEmpty()) {
            ASSERT_TRUE(writeFile(resources.filePath(c.keyFile), c.keyContent));
        }
        writeConfig(service.url(kCataloguePath), c.keyFile);
        // A new manager: the key file of a configuration is only ever added,
        // never forgotten, within one manager.
        LutManager fresh;
        fresh.setConfigFile(resources.filePath("config.json"));
        QtMessageCapture messages;
        EXPECT_TRUE(fresh.request());
        EXPECT_EQ(readFile(cloudFile("Plain.cube")), plain);
        EXPECT_FALSE(QFileInfo::exists(cloudFile("Secret.cube")));
        EXPECT_EQ(cloudListing(), QStringList({ "Plain.cube", "info.json" }));
        const QStringList lines = messages.take();
        EXPECT_FALSE(lines.filter(c.logged).isEmpty()) << lines.join('\n').toStdString();
    }

    // With the key back, the skipped entry lands at the next check.
    writeConfig(service.url(kCataloguePath), "lutkey.pem");
    EXPECT_TRUE(manager.request());
    EXPECT_EQ(readFile(cloudFile("Secret.cube")), secret);
}

TEST_F(LutManagerTest, ConfigurationChangesTheEndpointOnlyWhenItNamesOne)
{
    publish({ plainEntry("A.cube", cubeFile(3, "a")) });
    ASSERT_TRUE(manager.request());
    const QString good = manager.endpoint();
    ASSERT_EQ(good, service.url(kCataloguePath));

    struct Case {
        const char* name;
        QByteArray content; // null: no file
        const char* logged; // nullptr: nothing logged by loadConfig
    };
    const Case cases[] = {
        { "missing", QByteArray(), "is not exists" },
        { "not json", "{luts: nope", "parse json failed" },
        { "empty url", R"({"luts":{"url":""}})", nullptr },
        { "url not text", R"({"luts":{"url":5}})", nullptr },
        { "luts not an object", R"({"luts":"http://elsewhere"})", nullptr },
        { "no luts", R"({"update":{"url":"http://elsewhere"}})", nullptr },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QFile::remove(resources.filePath("config.json"));
        if (!c.content.isNull()) {
            ASSERT_TRUE(writeFile(resources.filePath("config.json"), c.content));
        }
        QtMessageCapture messages;
        EXPECT_TRUE(manager.request());
        EXPECT_EQ(manager.endpoint(), good);
        const QStringList lines = messages.take().filter("W loadConfig");
        if (c.logged)
            EXPECT_EQ(lines.filter(c.logged).size(), 1) << lines.join('\n').toStdString();
        else
            EXPECT_TRUE(lines.isEmpty()) << lines.join('\n').toStdString();
    }
}

TEST_F(LutManagerTest, SignalArrivesOncePerCheckQueuedOnTheReceivingThread)
{
    publish({ plainEntry("A.cube", cubeFile(3, "a")) });
    LutManager* shared = LutManager::instance();
    EXPECT_EQ(shared, LutManager::instance());
    shared->setConfigFile(resources.filePath("config.json"));
    shared->setTransferTimeouts(1500, 20000);

    QObject receiver;
    QList<QThread*> threads;
    QObject::connect(
        shared, &LutManager::s_lutCheckComplete, &receiver, [&threads] { threads.append(QThread::currentThread()); });
    for (int round = 0; round < 2; ++round) {
        LutManager::startCheck();
        ASSERT_TRUE(QThreadPool::globalInstance()->waitForDone(20000));
        EXPECT_EQ(threads.size(), round); // not yet delivered: it waits in this thread's queue
        QCoreApplication::processEvents();
        ASSERT_EQ(threads.size(), round + 1);
        EXPECT_EQ(threads.last(), QThread::currentThread());
    }
    EXPECT_EQ(readFile(cloudFile("A.cube")), cubeFile(3, "a"));
    QObject::disconnect(shared, nullptr, &receiver, nullptr);
}

// Quitting the program while a check waits on the service ends the check at
// once, whatever the service does (late, dripping, or a download that
// drips), and a check asked for afterwards does not reach the service.
TEST_F(LutManagerTest, QuittingEndsTheCheckAtOnceWhateverTheServiceDoes)
{
    manager.setTransferTimeouts(10000, 60000); // far beyond what the test waits
    const QByteArray lut = cubeFile(3, "slow");
    HttpRoute late;
    late.delayMs = 30000;
    HttpRoute drip;
    drip.mode = HttpRoute::Mode::Drip;
    drip.dripMs = 100;
    struct Case {
        const char* name;
        HttpRoute catalogue; // status 0: the normal catalogue
        HttpRoute file; // the entry's download
        QString waitFor; // the path whose hit shows the check waiting
    };
    const Entry entry = plainEntry("Slow.cube", lut);
    const Case cases[] = {
        { "catalogue answers after 30 s", late, HttpRoute(), kCataloguePath },
        { "catalogue drips", drip, HttpRoute(), kCataloguePath },
        { "download drips", HttpRoute { 0 }, drip, routeOf(entry) },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const QByteArray listing = publish({ entry });
        if (c.catalogue.status != 0) {
            HttpRoute catalogue = c.catalogue;
            catalogue.body = listing; // announced with its true length
            service.setRoute(kCataloguePath, catalogue);
        } else {
            HttpRoute file = c.file;
            file.body = lut; // announced with its true length, then dripped
            service.setRoute(routeOf(entry), file);
        }
        const int hitsBefore = service.hits(c.waitFor);
        QtMessageCapture messages;
        QThreadPool pool;
        bool result = true;
        pool.start([&] { result = manager.request(); });
        ASSERT_TRUE(QTest::qWaitFor([&] { return service.hits(c.waitFor) > hitsBefore; }, 10000));
        QElapsedTimer sinceQuit;
        sinceQuit.start();
        velmor::NetworkQuit::quit();
        ASSERT_TRUE(pool.waitForDone(5000));
        EXPECT_LT(sinceQuit.elapsed(), 1000);
        const QStringList log = messages.take();
        EXPECT_TRUE(log.join('\n').contains("cancelled: the program quits")) << log.join('\n').toStdString();
        EXPECT_FALSE(QFileInfo::exists(cloudFile("Slow.cube")));

        const int allHits = service.targets().size();
        pool.start([&] { result = manager.request(); });
        ASSERT_TRUE(pool.waitForDone(2000));
        EXPECT_FALSE(result);
        EXPECT_EQ(service.targets().size(), allHits) << "nothing asked after the quit";
        velmor::NetworkQuit::resetForTest();
    }
    // Afterwards checks work again.
    publish({ entry });
    EXPECT_TRUE(manager.request());
    EXPECT_EQ(readFile(cloudFile("Slow.cube")), lut);
}

} // namespace
