// The crash report and user feedback dialogs driven with QTest against a
// local HTTP server: the endpoint file cases, the choice of the log by
// creation time, the multipart report (parts in order, the zip with one log
// and "pcconfig.txt"), a failed upload that keeps dialog, text and archive,
// one report per Send, closing while the archive is built, the forms and
// their texts, and the start-up and Help-menu entry points.
#include "app/feedback/crashfeedbackwidget.h"
#include "app/feedback/feedbackmanager.h"
#include "app/feedback/feedbackwidget.h"
#include "app/veapplication.h"
#include "app/vepublicfunc.h"
#include "external/qt_module/basewidget/button/pushbutton.h"
#include "external/qt_module/basewidget/titlebar/titlebar.h"
#include "external/qt_module/basewidget/veqssmanager.h"
#include "external/qt_module/basewidget/widget/windowmanager.h"
#include "support/lutservice/lutservice.h"
#include "support/pipeswap/pipeswap.h"
#include "tests/support/widgetkit/compositor.h"
#include "tests/support/widgetkit/widgetkit_fixtures.h"

#include <QApplication>
#include <QDateTime>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QRegularExpression>
#include <QSettings>
#include <QSslCertificate>
#include <QSslConfiguration>
#include <QStandardPaths>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QTest>
#include <QTextEdit>
#include <QThread>
#include <QTimer>
#include <fcntl.h>
#include <functional>
#include <future>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

const char* const kPath = "/log/v2/collect";
const char* const kDefaultUrl = "https://service.velmor.example/log/v2/collect";

// Polls done while handling events, for at most about ms milliseconds. The condition is asked once
// more at the end, so a change made in the last slice still counts.
bool waitFor(const std::function<bool()>& done, int ms = 10000)
{
    QElapsedTimer t;
    t.start();
    while (!done() && t.elapsed() < ms) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        // processEvents alone does not carry out deleteLater in a loop like this one. Without this
        // line a closed dialog would stay alive and waits for dialog.isNull() would time out.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
    return done();
}

QByteArray readFile(const QString& path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

void writeFile(const QString& path, const QByteArray& bytes)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(bytes);
}

// For a plain form field fileName stays empty.
struct Part {
    QString name;
    QString fileName;
    QByteArray body;
};

// The parts of a multipart/form-data body, in order.
QList<Part> parseMultipart(const QByteArray& contentType, const QByteArray& body)
{
    QList<Part> parts;
    // Without a boundary in the header the body cannot be split, and the result is an empty list.
    const int at = contentType.indexOf("boundary=");
    if (at < 0)
        return parts;
    QByteArray boundary = contentType.mid(at + 9).trimmed();
    // The boundary may stand in quotes, which are not part of it: for the four characters "ab" in
    // quotes, mid(1, 2) leaves ab.
    if (boundary.startsWith('"'))
        boundary = boundary.mid(1, boundary.size() - 2);
    const QByteArray marker = "--" + boundary;
    int pos = body.indexOf(marker);
    while (pos >= 0) {
        const int start = pos + marker.size();
        // The last marker is followed by two dashes in place of a line break and ends the body.
        if (body.mid(start, 2) == "--")
            break;
        const int next = body.indexOf(marker, start);
        if (next < 0)
            break;
        // With the boundary B, a body of --B, CRLF, H, a blank line, abc, CRLF and --B has start 3
        // and next 15. The chunk is the 10 bytes from 5 to 14. Less its last CRLF it is H, CRLF
        // CRLF, abc, so split is 1 and the content begins at 5.
        QByteArray chunk = body.mid(start + 2, next - start - 2); // after CRLF
        chunk.chop(2); // CRLF before the next marker
        // Only the first blank line separates headers from content. The bytes of a zip may contain
        // the same sequence and are left whole.
        const int split = chunk.indexOf("\r\n\r\n");
        const QByteArray headers = chunk.left(split);
        Part p;
        p.body = chunk.mid(split + 4);
        // The first match counts, so this relies on name= standing before filename= in the header,
        // as the end of filename= would match as well.
        const QRegularExpression name(QStringLiteral("name=\"([^\"]*)\""));
        const QRegularExpression file(QStringLiteral("filename=\"([^\"]*)\""));
        const QString h = QString::fromUtf8(headers);
        p.name = name.match(h).captured(1);
        p.fileName = file.match(h).captured(1);
        parts.append(p);
        pos = next;
    }
    return parts;
}

// A test starts with an empty data folder, a server that answers 200 and a user copy whose url
// leads to that server. The dialogs read their url from there, so no report goes to the default
// address unless a test changes the files.
class ReportDialogTest : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        static QTemporaryDir home;
        qputenv("XDG_DATA_HOME", (home.path() + "/data").toLocal8Bit());
        qputenv("XDG_CONFIG_HOME", (home.path() + "/config").toLocal8Bit());
        // The path has to be known before the switch, which loads the English texts that the tests
        // compare with.
        velmor::VeLanguageManager::instance()->setLanguagePath(QStringLiteral(":/language/language/orvane/"));
        velmor::VeLanguageManager::instance()->switchLanguage(velmor::VeLanguageManager::EM_LANGUAGE_ENGLISH);
    }
    void SetUp() override
    {
        ASSERT_TRUE(dir.isValid());
        data = QStandardPaths::writableLocation(QStandardPaths::AppDataLocation);
        // Removes the logs, archives and work folders of the test before. A leftover log would
        // change which one a dialog picks.
        QDir(data).removeRecursively();
        QDir().mkpath(data);
        ASSERT_TRUE(server.start());
        server.setRoute(kPath, { 200, "{\"code\":0}" });
        userConfig = dir.filePath("user/feedback.json");
        shippedConfig = dir.filePath("shipped/feedback.json");
        // Comes after the start, because the url contains the port the server listens on.
        pointAt(server.url(kPath));
    }
    // The paths are static and would outlast the test, while the folder they point into goes away
    // with the fixture.
    void TearDown() override { AbstractFeedbackWidget::setConfigFiles(QString(), QString()); }

    // Writes the user copy anew with nothing but the feedback entry, then hands both paths to the
    // dialogs built from now on.
    void pointAt(const QString& url)
    {
        writeFile(userConfig, QJsonDocument(QJsonObject { { "feedback", QJsonObject { { "url", url } } } }).toJson());
        AbstractFeedbackWidget::setConfigFiles(userConfig, shippedConfig);
    }
    // Log files created one after another (creation order = list order).
    QStringList makeLogs(const QStringList& relative, const QByteArray& content = "log line\n")
    {
        QStringList paths;
        for (const QString& r : relative) {
            const QString path = data + "/log/" + r;
            // The relative name is part of the content, so two logs never hold the same bytes and
            // a comparison tells which one was sent.
            writeFile(path, content + r.toUtf8() + "\n");
            paths << path;
            QThread::msleep(30); // apart in the file system's time stamps
        }
        return paths;
    }
    // The address goes in as key presses, while the text is set directly, as it may contain line
    // breaks.
    static void fill(AbstractFeedbackWidget* dialog, const QString& email, const QString& text)
    {
        QTest::keyClicks(dialog->findChild<QLineEdit*>("lineEdit"), email);
        dialog->findChild<QTextEdit*>("textEdit")->setPlainText(text);
    }
    // Sends real mouse events, so a disabled button ignores them. A test that needs the handler to
    // run all the same has to emit clicked itself.
    static void clickSend(AbstractFeedbackWidget* dialog)
    {
        QTest::mouseClick(dialog->findChild<QPushButton*>("btnSend"), Qt::LeftButton);
    }

    QTemporaryDir dir;
    vetest::SettingsSandbox settings;
    vetest::LutService server;
    QString data, userConfig, shippedConfig;
};

// Goes through the same choice as the usage manager, for the feedback entry. A shipped file that
// is no JSON counts as missing, and the default is written to the user copy. A user copy that is
// no JSON is kept and still keeps the shipped url from being used.
TEST_F(ReportDialogTest, EndpointFileCases)
{
    const QString local = server.url(kPath);
    struct Case {
        const char* name;
        QByteArray user; // empty: no user copy
        QByteArray shipped;
        QString url;
        bool userRewritten; // the user copy afterwards holds a feedback entry with the default
    } cases[] = {
        { "no files", {}, {}, kDefaultUrl, true },
        { "only the usage entry", R"({"buriedpoint":{"url":"https://b.example/t"}})", {}, kDefaultUrl, true },
        { "shipped file not JSON", {}, "{nope", kDefaultUrl, true },
        { "user copy not JSON: kept", "{nope", R"({"feedback":{"url":"https://s.example/c"}})", kDefaultUrl, false },
        { "url a number", R"({"feedback":{"url":7}})", {}, kDefaultUrl, false },
        { "plain HTTP elsewhere", R"({"feedback":{"url":"http://evil.example/c"}})", {}, kDefaultUrl, false },
        { "shipped url", {}, R"({"feedback":{"url":"https://s.example/c"}})", "https://s.example/c", false },
        { "user copy wins", QJsonDocument(QJsonObject { { "feedback", QJsonObject { { "url", local } } } }).toJson(),
            R"({"feedback":{"url":"https://s.example/c"}})", local, false },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Some cases leave a user copy behind, which would win over the next case's shipped file.
        QFile::remove(userConfig);
        QFile::remove(shippedConfig);
        if (!c.user.isEmpty())
            writeFile(userConfig, c.user);
        if (!c.shipped.isEmpty())
            writeFile(shippedConfig, c.shipped);
        AbstractFeedbackWidget::setConfigFiles(userConfig, shippedConfig);
        // Building the dialog is enough to choose the url and to write the default, so the files
        // and paths have to be in place before this.
        QPointer<FeedbackWidget> dialog = new FeedbackWidget;
        EXPECT_EQ(dialog->url(), c.url);
        delete dialog;
        const QJsonObject after = QJsonDocument::fromJson(readFile(userConfig)).object();
        if (c.userRewritten) {
            EXPECT_EQ(after.value("feedback").toObject().value("url").toString(), QString(kDefaultUrl));
            // The usage entry belongs to another part of the program and has to survive when the
            // feedback entry is added beside it.
            if (c.user.contains("buriedpoint")) {
                EXPECT_EQ(after.value("buriedpoint").toObject().value("url").toString(), "https://b.example/t");
            } else {
                EXPECT_EQ(after.keys(), QStringList { "feedback" });
            }
        } else if (!c.user.isEmpty()) {
            EXPECT_EQ(readFile(userConfig), c.user); // left as it was
        }
        if (!c.shipped.isEmpty()) {
            EXPECT_EQ(readFile(shippedConfig), c.shipped); // never written
        }
    }
    // the created user copy is read by the next dialog
    QFile::remove(userConfig);
    QFile::remove(shippedConfig);
    // Built and deleted for its effect on the disk alone: it leaves a user copy with the default
    // in it.
    delete new FeedbackWidget;
    ASSERT_TRUE(QFileInfo::exists(userConfig));
    FeedbackWidget again;
    EXPECT_EQ(again.url(), QString(kDefaultUrl));
}

TEST_F(ReportDialogTest, LogChoiceGoesByCreationTime)
{
    FeedbackWidget feedback;
    CrashFeedbackWidget crash;
    // There is no log folder yet. Both lookups have to cope with that and return nothing.
    EXPECT_TRUE(feedback.getFileInfoList(data + "/nowhere/").isEmpty());
    EXPECT_TRUE(feedback.getNewestFile(feedback.getLogFilePath()).isEmpty());
    EXPECT_TRUE(crash.privatePart().getLatestFile(feedback.getLogFilePath()).isEmpty());
    EXPECT_EQ(feedback.getLogFilePath(), data + "/log/");

    // one log: both send it
    const QStringList one = makeLogs({ "app/2026-12-16/Client-08-00-00.log" });
    // The crash report normally takes the log before the newest, as the newest belongs to the
    // current run. With a single log it falls back on that one.
    EXPECT_EQ(feedback.getNewestFile(feedback.getLogFilePath()), one[0]);
    EXPECT_EQ(crash.privatePart().getLatestFile(feedback.getLogFilePath()), one[0]);

    // created at "09:00", "10:00", "11:00" in that order, in three folders, with
    // names and modification times ordered the other way
    QDir(data + "/log").removeRecursively();
    const QStringList logs
        = makeLogs({ "app/2026-12-17/Client-z-09.log", "app/2026-12-16/Client-m-10.log", "other/Client-a-11.log" });
    const QDateTime base = QDateTime::currentDateTime().addDays(-1);
    for (int i = 0; i < 3; ++i) {
        QFile f(logs[i]);
        ASSERT_TRUE(f.open(QIODevice::ReadWrite));
        // For i of 0, 1 and 2 this gives base plus 7200, 3600 and 0 seconds, so the log created
        // first looks like the one changed last. A choice by modification time would pick the
        // wrong file.
        ASSERT_TRUE(f.setFileTime(base.addSecs(3600 * (2 - i)), QFileDevice::FileModificationTime));
    }
    writeFile(data + "/log/notes.txt", "not a log");
    QFile::link(QDir::tempPath(), data + "/log/linked.log"); // a link is never followed
    // The folder tree holds five entries by now. The text file and the link do not count, although
    // the link's name ends in .log.
    EXPECT_EQ(feedback.getFileInfoList(feedback.getLogFilePath()).size(), 3);
    EXPECT_EQ(feedback.getNewestFile(feedback.getLogFilePath()), logs[2]); // the current run's log
    EXPECT_EQ(crash.privatePart().getLatestFile(feedback.getLogFilePath()), logs[1]); // the run before
}

TEST_F(ReportDialogTest, FeedbackReportReachesTheServiceInOrder)
{
    const QStringList logs = makeLogs({ "app/Client-09-00-00.log", "app/Client-10-00-00.log" });
    QPointer<FeedbackWidget> dialog = new FeedbackWidget;
    bool accepted = false;
    // The signal has to be caught in a variable, because the dialog deletes itself after an
    // accepted report and cannot be asked any more.
    QObject::connect(dialog.data(), &AbstractFeedbackWidget::reportFinished, [&](bool ok) { accepted = ok; });
    dialog->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(dialog));
    // The umlauts and the line break have to arrive unchanged, which the last part is checked for.
    fill(dialog, "user@example.org", QString::fromUtf8("Stürzt ab beim Export\nzweite Zeile"));
    EXPECT_FALSE(vetest::saveScreenshot(dialog, "feedback_dialog").isEmpty());
    EXPECT_EQ(server.hits(kPath), 0); // nothing leaves before Send
    clickSend(dialog);
    // An accepted report closes the dialog, and closing deletes it, so the pointer becoming null
    // marks the end of the upload.
    ASSERT_TRUE(waitFor([&] { return dialog.isNull(); }));
    EXPECT_TRUE(accepted);
    ASSERT_EQ(server.hits(kPath), 1);

    const QList<Part> parts = parseMultipart(server.lastHeaders().value("content-type"), server.lastBody());
    QStringList names;
    for (const Part& p : parts)
        names << p.name;
    // The order is compared too, not just the set of names. The indexes used below depend on it.
    EXPECT_EQ(
        names, QStringList({ "title", "platform", "file", "version", "fault_type", "device", "user", "description" }));
    ASSERT_EQ(parts.size(), 8);
    EXPECT_EQ(parts[0].body, VePublicFunc::isQuindleProject() ? "Quindle Studio" : "StudioOV");
    EXPECT_EQ(parts[1].body, "Linux");
    // The archive is named after the log it holds, here the newer of the two.
    EXPECT_EQ(parts[2].fileName, "Client-10-00-00.zip");
    EXPECT_EQ(parts[3].body, "1.0.0.4");
    EXPECT_TRUE(parts[4].body.isEmpty());
    EXPECT_TRUE(parts[5].body.isEmpty());
    EXPECT_EQ(parts[6].body, "user@example.org");
    EXPECT_EQ(QString::fromUtf8(parts[7].body), QString::fromUtf8("Stürzt ab beim Export\nzweite Zeile"));

    // the zip holds the newest log and the machine description, nothing else
    const QString zip = dir.filePath("received.zip");
    writeFile(zip, parts[2].body);
    const QString out = dir.filePath("unpacked");
    QStringList files = VePublicFunc::extractDir(zip, out);
    for (QString& f : files)
        f = QFileInfo(f).fileName();
    // Sorted so that the check does not depend on the order in which the files were unpacked.
    files.sort();
    EXPECT_EQ(files, QStringList({ "Client-10-00-00.log", "pcconfig.txt" }));
    // This log is far below the size limit, so it is sent in full, byte for byte.
    EXPECT_EQ(readFile(out + "/Client-10-00-00.log"), readFile(logs[1]));
    QSettings pc(out + "/pcconfig.txt", QSettings::IniFormat);
    // The machine description is an ini file with one group. Its values differ from machine to
    // machine, so the test asks for the keys and for a CPU text that is not empty.
    EXPECT_EQ(pc.childGroups(), QStringList { "Config" });
    for (const char* key : { "operating_system", "CPU", "CPU_memory", "graphics_card" })
        EXPECT_TRUE(pc.contains(QStringLiteral("Config/") + key)) << key;
    EXPECT_FALSE(pc.value("Config/CPU").toString().isEmpty());

    // after the answer: no archive, no work folder, no loose machine description
    EXPECT_FALSE(QFileInfo::exists(data + "/Client-10-00-00.zip"));
    EXPECT_FALSE(QFileInfo::exists(data + "/Client-10-00-00"));
    EXPECT_FALSE(QFileInfo::exists(data + "/pcconfig.txt"));
}

TEST_F(ReportDialogTest, EmptyFieldsAndNoLogStillSend)
{
    // SetUp emptied the data folder, so there is no log to pack, and the report still has to go
    // out.
    QPointer<CrashFeedbackWidget> dialog = new CrashFeedbackWidget;
    dialog->show();
    clickSend(dialog);
    ASSERT_TRUE(waitFor([&] { return dialog.isNull(); }));
    const QList<Part> parts = parseMultipart(server.lastHeaders().value("content-type"), server.lastBody());
    QStringList names;
    for (const Part& p : parts)
        names << p.name;
    // no log: no archive, no file part; the rest in order, user and text empty
    EXPECT_EQ(names, QStringList({ "title", "platform", "version", "fault_type", "device", "user", "description" }));
    ASSERT_EQ(parts.size(), 7);
    // With the file part left out, the later parts move up by one: the user stands at 5 here and
    // at 6 in a report with an archive.
    EXPECT_TRUE(parts[5].body.isEmpty());
    EXPECT_TRUE(parts[6].body.isEmpty());
}

TEST_F(ReportDialogTest, FailedUploadKeepsDialogTextAndArchive)
{
    // Three logs, so that the one before the newest is neither the first nor the last in the list.
    makeLogs({ "Client-09-00-00.log", "Client-10-00-00.log", "Client-11-00-00.log" });
    // Listening once gives a port that was free a moment ago. After the close a connection to it
    // is refused, which stands for a service that is not running.
    QTcpServer closed;
    ASSERT_TRUE(closed.listen(QHostAddress::LocalHost));
    const quint16 deadPort = closed.serverPort();
    closed.close();
    struct Case {
        const char* name;
        QString url;
    } cases[] = { { "HTTP 500", server.url(kPath) },
        { "nobody listening", QStringLiteral("http://127.0.0.1:%1%2").arg(deadPort).arg(kPath) } };
    int screenshot = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Has to be set again for the test to start from a failing server. The second case never
        // gets this far, as its url leads to the dead port.
        server.setRoute(kPath, { 500, "busy" });
        pointAt(c.url);
        const int hitsBefore = server.hits(kPath);
        QPointer<CrashFeedbackWidget> dialog = new CrashFeedbackWidget;
        int answers = 0;
        // Starts as true so that the check for false proves that the signal delivered it.
        bool lastAccepted = true;
        QObject::connect(dialog.data(), &AbstractFeedbackWidget::reportFinished, [&](bool ok) {
            ++answers;
            lastAccepted = ok;
        });
        dialog->show();
        fill(dialog, "a@b.c", "what I did");
        clickSend(dialog);
        // Waits for the signal and not for the dialog to go, because after a failure the dialog
        // stays open.
        ASSERT_TRUE(waitFor([&] { return answers == 1; }));
        EXPECT_FALSE(lastAccepted);
        ASSERT_FALSE(dialog.isNull());
        EXPECT_TRUE(dialog->isVisible());
        EXPECT_EQ(dialog->findChild<QTextEdit*>("textEdit")->toPlainText(), "what I did");
        EXPECT_EQ(dialog->findChild<QLineEdit*>("lineEdit")->text(), "a@b.c");
        const QString archive = dialog->archivePath();
        EXPECT_EQ(archive, data + "/Client-10-00-00.zip"); // the run before the current one
        EXPECT_TRUE(QFileInfo::exists(archive));
        // The user has to be told that the upload failed, and Send has to work again for another
        // try.
        EXPECT_FALSE(dialog->findChild<QLabel*>("labStatus")->text().isEmpty());
        EXPECT_TRUE(dialog->findChild<QPushButton*>("btnSend")->isEnabled());
        if (screenshot++ == 0) {
            EXPECT_FALSE(vetest::saveScreenshot(dialog, "crash_feedback_dialog_failed").isEmpty());
        }

        // the service is back: Send again posts the same archive and closes
        server.setRoute(kPath, { 200, "{}" });
        pointAt(server.url(kPath)); // new dialogs only; this one keeps its url
        // Only this dialog has a url that leads to the server. The other one keeps the dead port,
        // even though the user copy now names the live one.
        if (QString(c.name) == "HTTP 500") {
            clickSend(dialog);
            ASSERT_TRUE(waitFor([&] { return dialog.isNull(); }));
            EXPECT_EQ(answers, 2);
            EXPECT_TRUE(lastAccepted);
            // One hit for the 500 and one for the 200: a failed upload is not repeated without a
            // click.
            EXPECT_EQ(server.hits(kPath), hitsBefore + 2);
            const QList<Part> parts = parseMultipart(server.lastHeaders().value("content-type"), server.lastBody());
            ASSERT_EQ(parts.size(), 8);
            EXPECT_EQ(parts[2].fileName, "Client-10-00-00.zip");
            // The archive is kept for another try and goes once the service has accepted it.
            EXPECT_FALSE(QFileInfo::exists(archive));
        } else {
            EXPECT_EQ(server.hits(kPath), hitsBefore);
            dialog->close(); // the user gives up: the archive goes with the dialog
            ASSERT_TRUE(waitFor([&] { return dialog.isNull(); }));
            EXPECT_FALSE(QFileInfo::exists(archive));
        }
    }
}

TEST_F(ReportDialogTest, HttpsServiceOnlyWithAVerifiedCertificate)
{
    // The certificate covers the address the url uses, so what decides between the two rounds is
    // whether its issuer is known.
    const vetest::TlsIdentity identity = vetest::makeSelfSignedIdentity({ "127.0.0.1", "localhost" });
    ASSERT_FALSE(identity.certificatePem.isEmpty());
    vetest::LutService tls;
    ASSERT_TRUE(tls.startTls(identity));
    tls.setRoute(kPath, { 200, "{}" });
    pointAt(tls.url(kPath));
    // The default configuration applies to the whole process, so it is kept here and put back at
    // the end for the tests that follow.
    const QSslConfiguration saved = QSslConfiguration::defaultConfiguration();
    // The order matters: the server's count runs on through both rounds and is expected to be 0
    // after the first and 1 after the second.
    for (bool trusted : { false, true }) {
        SCOPED_TRACE(trusted ? "trusted" : "not trusted");
        if (trusted) {
            QSslConfiguration conf = saved;
            conf.addCaCertificates(QSslCertificate::fromData(identity.certificatePem, QSsl::Pem));
            // Set before the dialog is built and sends, so that its connection uses the added
            // certificate.
            QSslConfiguration::setDefaultConfiguration(conf);
        }
        QPointer<FeedbackWidget> dialog = new FeedbackWidget;
        int answers = 0;
        bool accepted = false;
        QObject::connect(dialog.data(), &AbstractFeedbackWidget::reportFinished, [&](bool ok) {
            ++answers;
            accepted = ok;
        });
        dialog->show();
        clickSend(dialog);
        ASSERT_TRUE(waitFor([&] { return answers == 1; }));
        EXPECT_EQ(accepted, trusted);
        // With the unknown certificate no request arrives at all: the connection ends before any
        // part of the report is sent.
        EXPECT_EQ(tls.hits(kPath), trusted ? 1 : 0);
        EXPECT_EQ(dialog.isNull() || !dialog->isVisible(), trusted);
        // The refused round leaves the dialog open, so it is closed by hand before the next one
        // starts.
        if (!dialog.isNull())
            dialog->close();
        ASSERT_TRUE(waitFor([&] { return dialog.isNull(); }));
    }
    QSslConfiguration::setDefaultConfiguration(saved);
}

TEST_F(ReportDialogTest, OneReportPerSend)
{
    makeLogs({ "Client-09-00-00.log" });
    vetest::HttpRoute slow { 200, "{}" };
    // Keeps the first report on its way for 400 ms, while the further attempts below are made.
    slow.delayMs = 400;
    server.setRoute(kPath, slow);
    QPointer<FeedbackWidget> dialog = new FeedbackWidget;
    dialog->show();
    // Fetched ahead of the click, so that its state can be read while the dialog is busy.
    QPushButton* send = dialog->findChild<QPushButton*>("btnSend");
    clickSend(dialog);
    EXPECT_FALSE(send->isEnabled()); // busy while the report is built and sent
    clickSend(dialog);
    emit send->clicked(); // even a click that reaches the handler sends nothing more
    dialog->post("x", "y", QString()); // nor does a direct post while one is on its way
    ASSERT_TRUE(waitFor([&] { return dialog.isNull(); }));
    // Three more attempts by different ways were made: a mouse click that the disabled button
    // ignores, a signal emitted past the button and a direct call. The server has to see one
    // report.
    EXPECT_EQ(server.hits(kPath), 1);
}

TEST_F(ReportDialogTest, ClosingWhileTheArchiveIsBuiltLeavesNothing)
{
    // a large log (cut to its last 16 MiB in the report) keeps the pool task busy
    QByteArray big;
    big.reserve(24 * 1024 * 1024);
    // Adds lines until the log passes 24 MiB, which is 8 MiB more than a report takes. The
    // changing number keeps the lines different.
    for (int i = 0; big.size() < 24 * 1024 * 1024; ++i)
        big += QByteArray::number(qint64(i) * 7919) + " frame decoded in some milliseconds\n";
    makeLogs({ "Client-12-00-00.log" }, big);
    QPointer<FeedbackWidget> dialog = new FeedbackWidget;
    dialog->show();
    clickSend(dialog);
    // Comes right after the click, without a turn of the event loop in between, so the archive is
    // still being made.
    dialog->close();
    ASSERT_TRUE(waitFor([&] { return dialog.isNull(); }));
    // A report or file that turned up late would show within this time, before the checks below.
    QThread::msleep(100);
    QCoreApplication::processEvents();
    EXPECT_EQ(server.hits(kPath), 0);
    EXPECT_FALSE(QFileInfo::exists(data + "/Client-12-00-00.zip"));
    EXPECT_FALSE(QFileInfo::exists(data + "/Client-12-00-00"));

    // the cut: the copy holds the log's last 16 MiB
    const QString copy = dir.filePath("tail.log");
    ASSERT_TRUE(AbstractFeedbackWidget::copyLogTail(data + "/log/Client-12-00-00.log", copy));
    const QByteArray tail = readFile(copy);
    // Exactly the limit, not a little less: the copy is not trimmed to the start of a line. That
    // the log ends with these bytes shows it is the tail and not the head.
    EXPECT_EQ(tail.size(), AbstractFeedbackWidget::kMaxLogBytes);
    EXPECT_TRUE(readFile(data + "/log/Client-12-00-00.log").endsWith(tail));
}

// The dialog waits for its archive before it goes: a named pipe in the log's
// place is refused at once, never waited on.
TEST_F(ReportDialogTest, ANamedPipeInTheLogsPlaceIsNeverWaitedOn)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString pipe = dir.filePath("Client-13-00-00.log");
    const QString copy = dir.filePath("tail.log");
    // Opening a named pipe for reading normally waits until someone opens it for writing, which
    // nobody does here.
    ASSERT_EQ(::mkfifo(QFile::encodeName(pipe).constData(), 0600), 0);
    // Runs on another thread, so that this one can limit the wait to 10 seconds if the call
    // blocks.
    auto copied = std::async(std::launch::async, [&] { return AbstractFeedbackWidget::copyLogTail(pipe, copy); });
    if (copied.wait_for(std::chrono::seconds(10)) != std::future_status::ready) {
        // Lets the blocked open go, so that the test fails instead of hanging.
        const int writer = ::open(QFile::encodeName(pipe).constData(), O_WRONLY | O_NONBLOCK);
        // With O_NONBLOCK this open fails at once with a negative value when nobody is reading
        // from the pipe, so there may be nothing to close.
        if (writer >= 0)
            ::close(writer);
        ADD_FAILURE() << "the copy waited on the named pipe";
    }
    EXPECT_FALSE(copied.get());
    // A refused source must not leave an empty copy, which would look like a log.
    EXPECT_FALSE(QFileInfo::exists(copy));
}

// A named pipe renamed over the log right after its check: the copy is made
// of the log that was checked, and never waits on the pipe.
TEST_F(ReportDialogTest, ALogSwappedForAPipeAfterItsCheckIsCopiedFromTheFileChecked)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString log = dir.filePath("Client-14-00-00.log");
    const QString copy = dir.filePath("tail.log");
    const QByteArray lines("started\nexported\n");
    {
        QFile file(log);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        // The block around this closes the file, so both lines are on disk before the name is
        // swapped.
        ASSERT_EQ(file.write(lines), lines.size());
    }
    vetest::PipeSwap swap(QFile::encodeName(log).toStdString());
    ASSERT_TRUE(swap.ok());
    // Armed just before the call and disarmed right after it, so that setting up and checking the
    // files is not affected.
    swap.arm();
    bool copied = false;
    // The return value says whether the call ended within 10 seconds, while copied receives the
    // call's own result. The two are checked apart.
    const bool inTime = vetest::callWithWatchdog(
        [&] { return AbstractFeedbackWidget::copyLogTail(log, copy); }, swap.pipe(), copied, std::chrono::seconds(10));
    swap.disarm();
    EXPECT_TRUE(inTime) << "the copy waited on the named pipe";
    // Without at least one swap the copy would succeed in the ordinary way and the test would
    // prove nothing.
    EXPECT_GE(swap.swaps(), 1);
    EXPECT_TRUE(copied);
    // The name leads to the pipe by now, so these bytes can only come from the file that was
    // already open when it was checked. Looking up the name a second time would lose them.
    EXPECT_EQ(readFile(copy), lines);
}

TEST_F(ReportDialogTest, FormsAndTexts)
{
    // The geometry is given relative to widgetContainer, so it holds with and without a caption
    // above the form.
    struct Widget {
        const char* name;
        QRect geometry;
    };
    const QList<Widget> crashForm = { { "labTitle", { 20, 9, 460, 22 } }, { "labTips", { 20, 33, 460, 24 } },
        { "labEmails", { 20, 70, 460, 21 } }, { "lineEdit", { 20, 93, 460, 24 } },
        { "labDetails", { 20, 127, 460, 21 } }, { "textEdit", { 20, 150, 460, 98 } },
        { "btnSend", { 380, 274, 100, 24 } } };
    const QList<Widget> feedbackForm = { { "labQuestion", { 20, 10, 460, 22 } }, { "labEmail", { 20, 40, 460, 21 } },
        { "lineEdit", { 20, 63, 460, 24 } }, { "labSuggestion", { 20, 97, 460, 21 } },
        { "textEdit", { 20, 120, 460, 130 } }, { "btnSend", { 380, 276, 100, 24 } } };
    const QString product = VePublicFunc::isDremi360Project() ? "DREMI 360 Studio" : "Orvane Studio";
    // Puts both dialogs into one table, so that size, flags, widgets and texts go through the same
    // checks.
    struct Form {
        AbstractFeedbackWidget* dialog;
        QList<Widget> widgets;
        const char* headline;
        QString headlineText;
        QString placeholder;
        const char* screenshot;
    };
    CrashFeedbackWidget* crash = new CrashFeedbackWidget;
    FeedbackWidget* feedback = new FeedbackWidget;
    const QList<Form> forms = {
        { crash, crashForm, "labTitle", "There was a problem encountered when using " + product + ".",
            "Please describe the operations before software crashed.", "crash_feedback_dialog" },
        { feedback, feedbackForm, "labQuestion", "How can we improve " + product + "?",
            "Please enter your suggestions.", "feedback_dialog_form" },
    };
    for (const Form& f : forms) {
        SCOPED_TRACE(f.screenshot);
        f.dialog->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(f.dialog));
        // Here no window manager frames the crash report: its own caption sits above the form.
        const int caption = f.dialog == crash ? crash->titleBar()->height() : 0;
        // The caption adds to the height and takes nothing from the form: the window grows to 321
        // plus its height, and the container below stays at 500 by 321.
        EXPECT_EQ(f.dialog->size(), QSize(500, 321 + caption));
        EXPECT_EQ(f.dialog->findChild<QWidget*>("widgetContainer")->size(), QSize(500, 321));
        EXPECT_FALSE(f.dialog->windowFlags() & Qt::WindowMinimizeButtonHint);
        EXPECT_FALSE(f.dialog->windowFlags() & Qt::WindowMaximizeButtonHint);
        EXPECT_TRUE(f.dialog->testAttribute(Qt::WA_DeleteOnClose));
        EXPECT_EQ(f.dialog->windowTitle(), "Feedback");
        for (const Widget& w : f.widgets) {
            QWidget* child = f.dialog->findChild<QWidget*>(w.name);
            ASSERT_NE(child, nullptr) << w.name;
            EXPECT_EQ(child->geometry(), w.geometry) << w.name;
            // A widget placed directly on the dialog would not move down together with the form
            // when the caption is shown.
            EXPECT_EQ(child->parentWidget()->objectName(), "widgetContainer") << w.name;
        }
        EXPECT_EQ(f.dialog->findChild<QLabel*>(f.headline)->text(), f.headlineText);
        EXPECT_EQ(f.dialog->findChild<QTextEdit*>("textEdit")->placeholderText(), f.placeholder);
        EXPECT_EQ(f.dialog->findChild<QLineEdit*>("lineEdit")->placeholderText(), "Enter your email (optional)");
        QPushButton* send = f.dialog->findChild<QPushButton*>("btnSend");
        EXPECT_EQ(send->text(), "Send");
        EXPECT_EQ(send->property("type").toString(), "default");
        EXPECT_FALSE(f.dialog->styleSheet().isEmpty());
        EXPECT_FALSE(vetest::saveScreenshot(f.dialog, f.screenshot).isEmpty());
    }
    EXPECT_EQ(crash->findChild<QLabel*>("labTips")->text(),
        "Error report is generated. Please send us for diagnosis and solution.");
    EXPECT_EQ(crash->findChild<QLabel*>("labEmails")->text(), "Email:");
    EXPECT_EQ(feedback->findChild<QLabel*>("labSuggestion")->text(), "Suggestion:");

    // a language switch while the dialogs are open re-sets every text
    velmor::VeLanguageManager::instance()->switchLanguage(velmor::VeLanguageManager::EM_LANGUAGE_GERMAN);
    // The dialogs were built in English and are not rebuilt, so the new texts show that open
    // dialogs follow the switch.
    EXPECT_EQ(crash->findChild<QPushButton*>("btnSend")->text(), "Senden");
    EXPECT_EQ(feedback->findChild<QLabel*>("labEmail")->text(), "E-Mail:");
    EXPECT_EQ(feedback->findChild<QLabel*>("labQuestion")->text(), "Wie können wir " + product + " verbessern?");
    // The title reads the same in both languages, so it is unchanged and not forgotten.
    EXPECT_EQ(feedback->windowTitle(), "Feedback");
    EXPECT_FALSE(vetest::saveScreenshot(feedback, "feedback_dialog_german").isEmpty());
    // The language manager is shared by the whole process, and other tests compare English texts.
    velmor::VeLanguageManager::instance()->switchLanguage(velmor::VeLanguageManager::EM_LANGUAGE_ENGLISH);
    EXPECT_EQ(crash->findChild<QPushButton*>("btnSend")->text(), "Send");
    // Neither dialog was closed, so neither has deleted itself.
    delete crash;
    delete feedback;
}

// Without a window manager (as here) no frame offers a close: the crash
// report, run modally as at start-up, has its own caption whose close button
// ends it without sending, as Esc does. Where a window manager frames it, the
// caption stays hidden.
TEST_F(ReportDialogTest, CrashReportClosesByItsOwnButtonWithoutAWindowManager)
{
    // The first half of the test relies on this. With a window manager running, the caption would
    // be hidden and there would be no button to press.
    ASSERT_FALSE(velmor::isWindowManagerRunning());
    // The edition's common style sheet, as start-up sets it before it offers the report.
    const QString before = qApp->styleSheet();
    QString sheet;
    for (const QString& name : VeApplication::editionStyleSheets())
        sheet += velmor::VeQssManager::instance()->getQssByFileName(name);
    qApp->setStyleSheet(sheet);
    QPointer<CrashFeedbackWidget> dialog = new CrashFeedbackWidget;
    // Shows after exec that the checks in the timer's lambda ran. Without it a dialog that
    // returned early would pass unnoticed.
    bool checked = false;
    // exec does not return while the dialog is open, so the checks are queued beforehand and run
    // on the first turn of the dialog's own loop.
    QTimer::singleShot(0, [&] {
        checked = true;
        velmor::TitleBar* bar = dialog->titleBar();
        ASSERT_NE(bar, nullptr);
        EXPECT_TRUE(bar->isVisible());
        EXPECT_EQ(bar->findChild<QLabel*>("titleLabel")->text(), "Feedback");
        velmor::PushButton* close = bar->closeButton();
        ASSERT_NE(close, nullptr);
        EXPECT_TRUE(close->isVisible());
        // Translates the button's corner into the dialog's coordinates and requires the whole
        // button to lie inside, as a button that is visible but cut off could not be used
        // properly.
        EXPECT_TRUE(dialog->rect().contains(QRect(close->mapTo(dialog.data(), QPoint(0, 0)), close->size())));
        // The form keeps its size and places below the caption.
        QWidget* form = dialog->findChild<QWidget*>("widgetContainer");
        EXPECT_EQ(form->geometry(), QRect(0, bar->height(), 500, 321));
        EXPECT_EQ(dialog->size(), QSize(500, 321 + bar->height()));
        EXPECT_FALSE(vetest::saveScreenshot(dialog, "crash_feedback_own_caption").isEmpty());
        // Has to come last: the click ends exec, and the dialog is deleted after that.
        QTest::mouseClick(close, Qt::LeftButton);
    });
    dialog->exec();
    EXPECT_TRUE(checked);
    EXPECT_TRUE(waitFor([&] { return dialog.isNull(); })) << "closed, the report deletes itself";
    EXPECT_EQ(server.hits(kPath), 0); // nothing sent

    // Esc presses the caption's close button.
    dialog = new CrashFeedbackWidget;
    // Shown without exec this time, so the test goes on and can send the key itself.
    dialog->show();
    dialog->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(dialog));
    QTest::keyClick(dialog, Qt::Key_Escape);
    EXPECT_TRUE(waitFor([&] { return dialog.isNull(); }));

    vetest::WindowManagerStandIn manager;
    ASSERT_TRUE(manager.announced());
    dialog = new CrashFeedbackWidget;
    dialog->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(dialog));
    EXPECT_FALSE(dialog->titleBar()->isVisible());
    // With the caption hidden no room is kept for it, and the window is as high as the form.
    EXPECT_EQ(dialog->size(), QSize(500, 321));
    dialog->close();
    EXPECT_TRUE(waitFor([&] { return dialog.isNull(); }));
    // The style sheet belongs to the application, so later tests would otherwise run with the
    // edition's look.
    qApp->setStyleSheet(before);
}

TEST_F(ReportDialogTest, StartUpAndHelpMenuEntryPoints)
{
    // answers the modal dialog that opens: a screenshot, then closes it
    auto closeModal = [](const char* screenshot, QString* title, QWidget** parent) {
        // The entry points block until their dialog is closed, so this has to be started before
        // the call. The timer lives on the heap, as it outlasts the lambda that makes it, and
        // deletes itself once it has closed a dialog.
        auto* poll = new QTimer;
        QObject::connect(poll, &QTimer::timeout, [poll, screenshot, title, parent] {
            // Until a modal dialog is open a tick does nothing, and the next follows 50 ms later.
            QWidget* modal = QApplication::activeModalWidget();
            if (!modal)
                return;
            *title = modal->objectName();
            *parent = modal->parentWidget();
            vetest::saveScreenshot(modal, screenshot);
            modal->close();
            poll->deleteLater();
        });
        poll->start(50);
    };
    QString shown;
    // Starts as a value that is not null, so that the later check for null shows that a dialog
    // without a parent was really seen. It is never dereferenced.
    QWidget* parent = reinterpret_cast<QWidget*>(1);
    // Nothing is waiting to close a dialog here, so this has to return without opening one.
    EXPECT_FALSE(CrashFeedbackWidget::offerAfterUncleanExit(true)); // the last run ended cleanly
    if (VeApplication::editionOffersCrashFeedback()) {
        closeModal("crash_feedback_at_startup", &shown, &parent);
        EXPECT_TRUE(CrashFeedbackWidget::offerAfterUncleanExit(false));
        EXPECT_EQ(shown, "CrashFeedbackWidget");
        EXPECT_EQ(parent, nullptr);
    } else {
        // An edition without the offer returns false even after an unclean exit, again with
        // nothing there to close a dialog.
        EXPECT_FALSE(CrashFeedbackWidget::offerAfterUncleanExit(false));
    }

    QWidget mainWindow;
    mainWindow.show();
    FeedbackManager* usage = FeedbackManager::instance();
    // The manager is one instance for the whole process and may hold earlier clicks, so the test
    // looks for an increase of one.
    const int clicks = usage->getFeedbackClickedCount();
    // Otherwise the name seen at start-up could still be there if no dialog opened now.
    shown.clear();
    closeModal("feedback_from_help_menu", &shown, &parent);
    // Returns after the dialog has been closed by the timer, so its name and parent are known in
    // the lines below.
    FeedbackWidget::openFromHelpMenu(&mainWindow);
    EXPECT_EQ(shown, "FeedbackWidget");
    EXPECT_EQ(parent, &mainWindow);
    EXPECT_EQ(usage->getFeedbackClickedCount(), clicks + 1);
    EXPECT_EQ(server.hits(kPath), 0); // closing without Send sends nothing
}

} // namespace
