// Qt helper functions that need no GUI.
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QImage>
#include <QPixmap>
#include <QTcpServer>
#include <QTemporaryDir>
#include <sys/stat.h>
#include <unistd.h>

#include "external/qt_module/qt_utils/qtcommonfunction.h"
#include "qt_message_capture.h"

using velmor::QtCommonFunction;

namespace {

// Runs the helpers against real files, folders and a local TCP server, and compares results, file
// modes and logged messages. Tests that touch the disk work in a temporary folder of their own,
// filled through the small helpers here. Where a test checks the log, a QtMessageCapture is made
// just before the calls of interest, and each take() empties it for the next call. Refusals that
// rest on mode bits are checked only when the effective user is not root, since root passes such
// checks.
void writeFile(const QString& path, const QByteArray& data)
{
    QFile f(path);
    // A failed ASSERT leaves this function but not the calling test, which is marked as failed and
    // runs on.
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(data);
}

mode_t modeOf(const QString& path)
{
    struct stat st;
    ::stat(QFile::encodeName(path).constData(), &st);
    // Drops the file type bits, so a folder compares as 0755 and not as 040755.
    return st.st_mode & 07777;
}

} // namespace

TEST(QtCommonFunction, ExistsNeedsAVisibleEntry)
{
    QTemporaryDir dir;
    const QString base = dir.path();
    QDir(base).mkdir("empty");
    QDir(base).mkdir("full");
    writeFile(base + "/full/clip.mp4", "x");
    QDir(base).mkdir("hiddenonly");
    writeFile(base + "/hiddenonly/.secret", "x");
    // A folder counts by what it holds: this one is on the disk but empty, so the answer is false.
    EXPECT_FALSE(QtCommonFunction::exists(base + "/empty"));
    EXPECT_TRUE(QtCommonFunction::exists(base + "/full"));
    EXPECT_TRUE(QtCommonFunction::exists(base + "/full/clip.mp4"));
    EXPECT_FALSE(QtCommonFunction::exists(base + "/hiddenonly"));
    EXPECT_FALSE(QtCommonFunction::exists(base + "/hiddenonly/.secret")); // alone and hidden
    EXPECT_FALSE(QtCommonFunction::exists(base + "/missing"));
}

TEST(QtCommonFunction, IsWritableLeavesNothingBehind)
{
    QTemporaryDir dir;
    const QString base = dir.path();
    writeFile(base + "/file.txt", "content");
    EXPECT_TRUE(QtCommonFunction::isWritable(base + "/file.txt"));
    // Read back after the probe, because testing for write access must neither truncate the file
    // nor add to it.
    QFile f(base + "/file.txt");
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    EXPECT_EQ(f.readAll(), QByteArray("content"));
    EXPECT_TRUE(QtCommonFunction::isWritable(base));
    EXPECT_FALSE(QtCommonFunction::isWritable(base + "/missing"));
    QDir(base).mkdir("locked");
    ::chmod(QFile::encodeName(base + "/locked").constData(), 0500);
    // Root may write whatever the mode bits say, so both refusals can be expected from an ordinary
    // user only.
    if (::geteuid() != 0) {
        EXPECT_FALSE(QtCommonFunction::isWritable(base + "/locked"));
        ::chmod(QFile::encodeName(base + "/file.txt").constData(), 0400);
        EXPECT_FALSE(QtCommonFunction::isWritable(base + "/file.txt"));
    }
    ::chmod(QFile::encodeName(base + "/locked").constData(), 0700);
    // Hidden entries are listed too, so a probe file left in the folder would show up under
    // whatever name it had.
    EXPECT_EQ(QDir(base).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden),
        QStringList({ "file.txt", "locked" }));
    EXPECT_TRUE(QDir(base + "/locked").entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden).isEmpty());
}

TEST(QtCommonFunction, ModifyDirPermissionsOpensTheFolderButNotForWriting)
{
    QTemporaryDir dir;
    const QString folder = dir.path() + "/camera";
    QDir().mkpath(folder);
    writeFile(folder + "/clip.mp4", "x");
    ::chmod(QFile::encodeName(folder + "/clip.mp4").constData(), 0600);
    ::chmod(QFile::encodeName(folder).constData(), 0700);
    QtMessageCapture messages;
    QtCommonFunction::modifyDirPermissions(folder);
    // Group and others gain read and execute: 0700 | 0055 = 0755.
    EXPECT_EQ(modeOf(folder), 0755u);
    EXPECT_EQ(modeOf(folder + "/clip.mp4"), 0600u); // contents unchanged
    // Success logs two debug lines with empty texts; the quotes come from QDebug, which puts them
    // around a QString.
    EXPECT_EQ(messages.take(), QStringList({ "D error: \"\"", "D output: \"\"" }));
    // Permissions it already has are kept; it never adds write for others.
    ::chmod(QFile::encodeName(folder).constData(), 0770);
    QtCommonFunction::modifyDirPermissions(folder);
    // The group's write bit was there before and stays: 0770 | 0055 = 0775.
    EXPECT_EQ(modeOf(folder), 0775u);
    // This take() also empties the list, so the two messages counted below belong to the missing
    // folder alone.
    EXPECT_EQ(messages.take().size(), 2);
    QtCommonFunction::modifyDirPermissions(dir.path() + "/missing");
    const QStringList failed = messages.take();
    ASSERT_EQ(failed.size(), 2);
    EXPECT_TRUE(failed[0].startsWith("D error: \"No such file")) << failed[0].toStdString();
}

TEST(QtCommonFunction, NetworkNormalConnectsToTheEndpoint)
{
    QTcpServer server;
    // Port 0 lets the system choose a free port. The system completes connections to a listening
    // socket by itself, so the test need not accept them.
    ASSERT_TRUE(server.listen(QHostAddress::LocalHost, 0));
    const quint16 port = server.serverPort();
    QtMessageCapture messages;
    EXPECT_TRUE(QtCommonFunction::networkNormal("127.0.0.1", port, 5000));
    QStringList seen = messages.take();
    ASSERT_FALSE(seen.isEmpty());
    EXPECT_TRUE(seen[0].startsWith("D networkNormal \"connect result:")) << seen[0].toStdString();

    // The endpoint is static state: the calls without arguments below use it, and it would stay
    // set for later tests.
    QtCommonFunction::setServiceEndpoint("127.0.0.1", port, 5000);
    EXPECT_EQ(QtCommonFunction::serviceHost(), "127.0.0.1");
    EXPECT_TRUE(QtCommonFunction::networkNormal());
    server.close();
    // Nothing listens on the port after close(), so the answer comes from a refused connection and
    // not from the 5000 timeout.
    EXPECT_FALSE(QtCommonFunction::networkNormal()); // refused
    QtCommonFunction::setServiceEndpoint(QString());
    EXPECT_FALSE(QtCommonFunction::networkNormal());
}

TEST(QtCommonFunction, Md5OfTextsAndFiles)
{
    QTemporaryDir dir;
    const QString empty = "d41d8cd98f00b204e9800998ecf8427e";
    EXPECT_EQ(QtCommonFunction::getStringMd5(""), empty);
    EXPECT_EQ(QtCommonFunction::getStringMd5("abc"), "900150983cd24fb0d6963f7d28e17f72");
    writeFile(dir.path() + "/empty.bin", "");
    EXPECT_EQ(QtCommonFunction::getFileMd5(dir.path() + "/empty.bin"), empty);
    // 25,000 bytes: read as 10,240 + 10,240 + 4,520.
    QByteArray data(25000, '\0');
    // 13 is odd, so the low byte takes all 256 values before it repeats. The data therefore holds
    // zero bytes and bytes above 127, which text handling would spoil.
    for (int i = 0; i < data.size(); ++i)
        data[i] = static_cast<char>(i * 13);
    writeFile(dir.path() + "/data.bin", data);
    EXPECT_EQ(QtCommonFunction::getFileMd5(dir.path() + "/data.bin"),
        QString("5c8507544b8ee9bdf176e541dc6f1d6d")); // md5sum of the same bytes

    QtMessageCapture messages;
    const QString missing = QtCommonFunction::getFileMd5(dir.path() + "/missing.bin");
    // isNull() is stricter than isEmpty(): a failure gives a null string, not merely one without
    // characters.
    EXPECT_TRUE(missing.isNull());
    EXPECT_EQ(messages.take(), QStringList({ "W getFileMd5 \"file:" + dir.path() + "/missing.bin is not exists\"" }));
    // Mode 0 shuts out even the owner, but not root.
    if (::geteuid() != 0) {
        writeFile(dir.path() + "/locked.bin", "x");
        ::chmod(QFile::encodeName(dir.path() + "/locked.bin").constData(), 0);
        EXPECT_TRUE(QtCommonFunction::getFileMd5(dir.path() + "/locked.bin").isNull());
    }
}

TEST(QtCommonFunction, SvgRendersToAnImageOnAnyThreadButNoPixmapWithoutGui)
{
    QTemporaryDir dir;
    const QString svg = dir.path() + "/icon.svg";
    writeFile(svg,
        "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"16\" height=\"8\">"
        "<rect x=\"0\" y=\"0\" width=\"8\" height=\"8\" fill=\"#ff0000\"/></svg>");
    const QImage image = QtCommonFunction::getSvgImage(svg);
    ASSERT_EQ(image.size(), QSize(16, 8));
    // The red square covers x 0 to 7, so x 2 lies inside it and x 13 on the untouched, transparent
    // half.
    EXPECT_EQ(image.pixelColor(2, 4), QColor(255, 0, 0));
    EXPECT_EQ(image.pixelColor(13, 4).alpha(), 0);
    EXPECT_TRUE(QtCommonFunction::getSvgImage(dir.path() + "/missing.svg").isNull());
    writeFile(dir.path() + "/broken.svg", "<svg");
    EXPECT_TRUE(QtCommonFunction::getSvgImage(dir.path() + "/broken.svg").isNull());
    // Made after the image calls, so that only what the pixmap call logs is counted.
    QtMessageCapture messages;
    EXPECT_TRUE(QtCommonFunction::getSvgPixmap(svg).isNull()); // no GUI application here
    EXPECT_EQ(messages.take().size(), 1);
}
