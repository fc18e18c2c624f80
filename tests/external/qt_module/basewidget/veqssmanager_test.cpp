// Style-sheet manager: sheets by bare file name from a folder tree, the two
// ways of reading a file, hostile files, and the shipped edition sheets.
#include <gtest/gtest.h>

#include <QDir>
#include <QLabel>
#include <QWidget>

#include "external/qt_module/basewidget/veqssmanager.h"
#include "support/log_capture.h"
#include "widgetkit/widgetkit_fixtures.h"

using velmor::VeQssManager;

namespace {
// Returns the root to hand to the manager. The files live only as long as `dir`, so the caller
// keeps that object alive while the tree is in use.
QString makeTree(const QTemporaryDir& dir)
{
    const QString root = dir.path() + "/qss";
    // mkpath also creates the parents, so `orvane` itself exists for the files written straight
    // into it.
    for (const char* sub : { "orvane/shoutcut", "orvane/setting/page", "a", "b" })
        QDir().mkpath(root + '/' + sub);
    vetest::writeBytes(root + "/orvane/common_orvane.qss", "QWidget { color: red; }\n");
    vetest::writeBytes(root + "/orvane/shoutcut/shortcutdialog_orvane.qss", "A{\n}\n");
    vetest::writeBytes(root + "/orvane/setting/page/settinggpsitem.qss", "B{}");
    vetest::writeBytes(root + "/orvane/readme.txt", "not a sheet");
    vetest::writeBytes(root + "/a/dup.qss", "from a");
    vetest::writeBytes(root + "/b/dup.qss", "from b");
    return root;
}
} // namespace

TEST(QssManager, SheetsByBareFileName)
{
    QTemporaryDir dir;
    VeQssManager manager(makeTree(dir));
    const struct {
        const char* name;
        const char* text;
    } cases[] = {
        { "common_orvane.qss", "QWidget { color: red; }\n" },
        { "shortcutdialog_orvane.qss", "A{\n}\n" },
        { "settinggpsitem.qss", "B{}" },
        { "dup.qss", "from b" }, // one entry; the one read later
        { "shoutcut/shortcutdialog_orvane.qss", "" }, // a folder part finds nothing
        { "shortcutdialog_orvane", "" }, // nor does a name without extension
        { "readme.txt", "" },
        { "missing.qss", "" },
    };
    for (const auto& c : cases)
        EXPECT_EQ(manager.getQssByFileName(c.name), QString::fromUtf8(c.text)) << c.name;

    // A root that does not exist has to leave a usable manager whose lookups come back empty.
    VeQssManager empty(dir.path() + "/no-such-folder");
    EXPECT_TRUE(empty.getQssByFileName("common_orvane.qss").isEmpty());
}

// Ratios 2.0 and 3.0 give the sheet with its newlines dropped, while 1.0 and 1.5 give the text as
// stored; where between 1.5 and 2.0 the switch falls is not pinned here.
TEST(QssManager, ReadingFollowsThePixelRatio)
{
    QTemporaryDir dir;
    const QString path = dir.path() + "/two.qss";
    vetest::writeBytes(path, "A{\n}\n");
    EXPECT_EQ(VeQssManager::readQssFile(path, 2.0), "A{}");
    EXPECT_EQ(VeQssManager::readQssFile(path, 3.0), "A{}");
    EXPECT_EQ(VeQssManager::readQssFile(path, 1.0), "A{\n}\n");
    EXPECT_EQ(VeQssManager::readQssFile(path, 1.5), "A{\n}\n");
}

TEST(QssManager, HostileFilesGiveEmptyOrCutSheets)
{
    QTemporaryDir dir;
    LoggerCapture capture;
    // Drops what was captured so far, so the count below starts from zero.
    capture.take();
    const QString withNul = dir.path() + "/nul.qss";
    // The length is given because the one-argument constructor would stop at the NUL: 18 bytes of
    // sheet, the NUL and 7 of garbage make 26.
    vetest::writeBytes(withNul, QByteArray("QLabel{color:red;}\0garbage", 26));
    EXPECT_EQ(VeQssManager::readQssFile(withNul, 1.0), "QLabel{color:red;}");

    const QString huge = dir.path() + "/huge.qss";
    vetest::writeBytes(huge, QByteArray(VeQssManager::kMaxFileBytes + 10, 'x'));
    EXPECT_TRUE(VeQssManager::readQssFile(huge, 1.0).isEmpty());
    EXPECT_TRUE(VeQssManager::readQssFile(dir.path() + "/missing.qss", 1.0).isEmpty());
    int failures = 0;
    for (const auto& record : capture.take())
        if (record->text.find("load qss fomr file failed, file = ") != std::string::npos)
            ++failures;
    // The oversized and the missing file log one failure each; the sheet cut at its NUL logs none.
    EXPECT_EQ(failures, 2);

    // A sheet of rubbish applied to a widget is refused by Qt, not a crash.
    QLabel label("x");
    label.setStyleSheet(QString::fromLatin1(QByteArray(4096, '{')));
    // Rendering the label, which is never shown, makes Qt polish it and so work through the sheet.
    label.grab();
}

namespace {
// A Qt message handler is a plain function pointer and cannot carry state, so the texts are
// gathered in a global that is cleared for each sheet.
QStringList g_qtWarnings;
void collectWarnings(QtMsgType type, const QMessageLogContext&, const QString& text)
{
    if (type == QtWarningMsg || type == QtCriticalMsg)
        g_qtWarnings.append(text);
}
} // namespace

TEST(QssManager, ShippedEditionSheetsParse)
{
    VeQssManager manager;
    for (const char* name : { "common_orvane.qss", "common_quindle.qss", "common_dremi360.qss" }) {
        const QString sheet = manager.getQssByFileName(name);
        // Checked before the handler is installed: a failed ASSERT returns at once and would leave
        // the handler in place.
        ASSERT_FALSE(sheet.isEmpty()) << name;
        g_qtWarnings.clear();
        QtMessageHandler previous = qInstallMessageHandler(collectWarnings);
        QWidget widget;
        widget.setStyleSheet(sheet);
        auto* label = new QLabel("text", &widget);
        label->ensurePolished();
        widget.ensurePolished();
        qInstallMessageHandler(previous);
        // The filter is a case-sensitive substring match, so warnings without "parse" do not fail
        // the test but still show in the failure text.
        EXPECT_TRUE(g_qtWarnings.filter("parse").isEmpty()) << name << ": " << qPrintable(g_qtWarnings.join('\n'));
    }
}
