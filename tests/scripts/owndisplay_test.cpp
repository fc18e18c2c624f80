// The X server scripts/own-display.sh gives a widget test serves every client
// of the test for the whole run, whatever clients come and go: a studio the
// test starts the moment the display's last other client leaves reaches it
// (an X server that resets when its last client goes drops a client still
// setting up its connection then). Its log tells each client let in, with
// its process id, and each one gone. The case runs this program again under
// the script, where it is that display's only client.
#include <QByteArray>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QProcessEnvironment>
#include <QRegularExpression>
#include <QString>
#include <QStringList>
#include <QThread>
#include <gtest/gtest.h>

#include <X11/Xlib.h>
#include <cerrno>
#include <cstddef>
#include <cstring>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

namespace {

// How long a loaded machine may take to start an X server and answer.
constexpr int kLoadedMs = 120000;

const char kProbeEnv[] = "VE_OWN_DISPLAY_PROBE";

// A connection to the X server of display `number` that has not sent its
// set-up yet (as a client just started). -1 when none could be made.
int connectWithoutSetUp(int number)
{
    const QByteArray path = "/tmp/.X11-unix/X" + QByteArray::number(number);
    for (const bool abstract : { true, false }) {
        const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
        if (fd < 0) {
            return -1;
        }
        sockaddr_un address {};
        address.sun_family = AF_UNIX;
        const int offset = abstract ? 1 : 0; // an abstract name starts with a zero byte
        std::memcpy(address.sun_path + offset, path.constData(), size_t(path.size()));
        const socklen_t length = socklen_t(offsetof(sockaddr_un, sun_path) + offset + path.size());
        if (::connect(fd, reinterpret_cast<sockaddr*>(&address), length) == 0) {
            return fd;
        }
        ::close(fd);
    }
    return -1;
}

} // namespace

// Run under the script: another client holds the server while this one
// connects, then leaves as the display's last running client. The server
// answers this one's set-up (byte 1: success) instead of closing it.
TEST(OwnDisplay, ProbeAClientSettingUpAsTheLastOtherLeaves)
{
    if (qEnvironmentVariableIsEmpty(kProbeEnv)) {
        GTEST_SKIP() << "run on the display the script gives, by the case below";
    }
    if (qgetenv("VE_OWN_DISPLAY") != "1") {
        GTEST_SKIP() << "the script gave no X server of the test's own (is Xvfb installed?)";
    }
    const QByteArray name = qgetenv("DISPLAY");
    ASSERT_TRUE(name.startsWith(':')) << name.toStdString();
    const int number = name.mid(1).split('.').first().toInt();

    Display* other = XOpenDisplay(nullptr);
    ASSERT_NE(other, nullptr);
    // Held, the server reads no other client: this one's set-up waits.
    XGrabServer(other);
    XSync(other, False);
    const int fd = connectWithoutSetUp(number);
    ASSERT_GE(fd, 0) << std::strerror(errno);
    // The set-up request: little-endian, protocol 11.0, no authorisation.
    const unsigned char setUp[12] = { 'l', 0, 11, 0, 0, 0, 0, 0, 0, 0, 0, 0 };
    ASSERT_EQ(::write(fd, setUp, sizeof setUp), ssize_t(sizeof setUp));
    XCloseDisplay(other); // the last running client goes, and its hold with it

    pollfd answer { fd, POLLIN, 0 };
    ASSERT_EQ(::poll(&answer, 1, kLoadedMs), 1) << "no answer from the X server";
    unsigned char reply[8] = {};
    const ssize_t read = ::read(fd, reply, sizeof reply);
    ::close(fd);
    ASSERT_GT(read, 0) << "the X server closed the connection of a client setting it up";
    EXPECT_EQ(reply[0], 1) << "the set-up was refused";
}

// Run under the script: the server's log, named by VE_OWN_DISPLAY_LOG, tells
// this client let in, with its process id, and then gone, so that a test
// whose program cannot reach the display can show what the server did.
TEST(OwnDisplay, ProbeTheServersLogTellsAClientLetInAndGone)
{
    if (qEnvironmentVariableIsEmpty(kProbeEnv)) {
        GTEST_SKIP() << "run on the display the script gives, by the case below";
    }
    if (qgetenv("VE_OWN_DISPLAY") != "1") {
        GTEST_SKIP() << "the script gave no X server of the test's own (is Xvfb installed?)";
    }
    const QString log = qEnvironmentVariable("VE_OWN_DISPLAY_LOG");
    ASSERT_FALSE(log.isEmpty()) << "the script names no log of its X server";
    // The lines of the log that match `pattern`, once there are some.
    const auto waitForLines = [&](const QRegularExpression& pattern) {
        QStringList found;
        QElapsedTimer t;
        t.start();
        while (found.isEmpty() && t.elapsed() < kLoadedMs) {
            QFile f(log);
            if (f.open(QIODevice::ReadOnly)) {
                for (const QString& line : QString::fromLocal8Bit(f.readAll()).split('\n')) {
                    if (pattern.match(line).hasMatch()) {
                        found << line;
                    }
                }
            }
            if (found.isEmpty()) {
                QThread::msleep(50);
            }
        }
        return found;
    };
    Display* display = XOpenDisplay(nullptr);
    ASSERT_NE(display, nullptr);
    XSync(display, False);
    const QRegularExpression letIn(
        QStringLiteral("client (\\d+) connected from local host .*pid=%1 ").arg(QCoreApplication::applicationPid()));
    const QStringList mine = waitForLines(letIn);
    ASSERT_FALSE(mine.isEmpty()) << "the log does not tell this client let in";
    const QString client = letIn.match(mine.last()).captured(1);
    XCloseDisplay(display);
    EXPECT_FALSE(waitForLines(QRegularExpression(QStringLiteral("client %1 disconnected$").arg(client))).isEmpty())
        << "the log does not tell this client gone";
}

// This program again, under the script, for the probe above.
TEST(OwnDisplay, AClientSettingUpAsTheLastOtherLeavesReachesTheDisplay)
{
    if (!qEnvironmentVariableIsEmpty(kProbeEnv)) {
        GTEST_SKIP() << "the probe's own run";
    }
    QProcess probe;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(kProbeEnv, "1");
    probe.setProcessEnvironment(env);
    probe.setProcessChannelMode(QProcess::MergedChannels);
    probe.start(QStringLiteral(VE_OWN_DISPLAY_SCRIPT),
        { QCoreApplication::applicationFilePath(), QStringLiteral("--gtest_filter=OwnDisplay.Probe*") });
    ASSERT_TRUE(probe.waitForStarted(kLoadedMs));
    ASSERT_TRUE(probe.waitForFinished(kLoadedMs)) << "the probe hangs";
    const QString output = QString::fromUtf8(probe.readAll());
    if (output.contains("[  SKIPPED ]") && !output.contains("[  FAILED  ]")) {
        GTEST_SKIP() << "no X server of the test's own: " << output.toStdString();
    }
    EXPECT_EQ(probe.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(probe.exitCode(), 0) << output.toStdString();
    for (const char* probeCase :
        { "OwnDisplay.ProbeAClientSettingUpAsTheLastOtherLeaves", "OwnDisplay.ProbeTheServersLogTellsAClientLetInAndGone" }) {
        EXPECT_TRUE(output.contains(QStringLiteral("[       OK ] ") + probeCase)) << probeCase << "\n"
                                                                               << output.toStdString();
    }
}
