// The studio program itself under the test's X server: it starts on the
// project start page; a second start is refused with "run guard!" and exit
// code 0; a lock left by a killed instance blocks nothing, and the killed
// run is remembered as unclean.
#include <QDir>
#include <QDirIterator>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QProcessEnvironment>
#include <QSettings>
#include <QTemporaryDir>
#include <QTest>
#include <gtest/gtest.h>
#include <signal.h>

namespace {

class StudioProgram : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(home.isValid());
        QDir().mkpath(runtime());
        QFile::setPermissions(runtime(), QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
        env = QProcessEnvironment::systemEnvironment();
        env.insert("HOME", home.path());
        env.insert("XDG_CONFIG_HOME", home.path() + "/.config");
        env.insert("XDG_DATA_HOME", home.path() + "/.local/share");
        env.insert("XDG_CACHE_HOME", home.path() + "/.cache");
        env.insert("XDG_RUNTIME_DIR", runtime());
        env.insert("LIBGL_ALWAYS_SOFTWARE", "1");
        env.insert("QT_QPA_PLATFORM", "xcb");
    }
    void TearDown() override
    {
        for (QProcess* p : started) {
            if (p->state() != QProcess::NotRunning) {
                p->kill();
                p->waitForFinished(10000);
            }
            delete p;
        }
    }
    QString runtime() const { return home.path() + "/run"; }

    QProcess* start()
    {
        auto* p = new QProcess;
        started << p;
        p->setProcessEnvironment(env);
        p->setProcessChannelMode(QProcess::MergedChannels);
        p->start(QStringLiteral(VE_STUDIO_EXE), QStringList());
        return p;
    }
    // The log files of every start so far.
    QStringList logs() const
    {
        QStringList files;
        QDirIterator it(home.path(), { "Client-*.log" }, QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
        while (it.hasNext()) {
            files << it.next();
        }
        return files;
    }
    // Waits until some log file holds `text` `count` times in all.
    bool waitForLog(const QString& text, int count = 1, int ms = 60000)
    {
        QElapsedTimer t;
        t.start();
        while (t.elapsed() < ms) {
            int found = 0;
            for (const QString& file : logs()) {
                QFile f(file);
                if (f.open(QIODevice::ReadOnly)) {
                    found += QString::fromUtf8(f.readAll()).count(text);
                }
            }
            if (found >= count) {
                return true;
            }
            QTest::qWait(100);
        }
        return false;
    }
    QString workState() const
    {
        QSettings settings(home.path() + "/.config/Velmor/OrvaneStudio.conf", QSettings::IniFormat);
        return settings.value("Work").toString();
    }

    QTemporaryDir home;
    QProcessEnvironment env;
    QList<QProcess*> started;
};

TEST_F(StudioProgram, StartsOnTheStartPageOnceAndSurvivesAKilledInstance)
{
    QProcess* first = start();
    ASSERT_TRUE(first->waitForStarted(10000));
    ASSERT_TRUE(waitForLog("start page shown")) << first->readAll().toStdString();
    EXPECT_EQ(workState(), "Run");
    EXPECT_TRUE(QFile::exists(runtime() + "/app_file.lock"));

    // A second start is refused quietly.
    QProcess* second = start();
    ASSERT_TRUE(second->waitForFinished(30000));
    EXPECT_EQ(second->exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(second->exitCode(), 0);
    EXPECT_TRUE(second->readAll().contains("run guard!"));
    EXPECT_EQ(first->state(), QProcess::Running);

    // Killed: its lock file stays behind, the run counts as unclean.
    ::kill(first->processId(), SIGKILL);
    ASSERT_TRUE(first->waitForFinished(10000));
    EXPECT_TRUE(QFile::exists(runtime() + "/app_file.lock"));
    EXPECT_EQ(workState(), "Run");
    {
        // Acknowledge the crash so that the next start does not stop at the
        // crash report (that offer is checked in the start-up test).
        QSettings settings(home.path() + "/.config/Velmor/OrvaneStudio.conf", QSettings::IniFormat);
        settings.setValue("Work", "Quit");
    }
    QProcess* third = start();
    ASSERT_TRUE(third->waitForStarted(10000));
    EXPECT_TRUE(waitForLog("start page shown", 2)) << third->readAll().toStdString();
    EXPECT_EQ(third->state(), QProcess::Running);
}

} // namespace
