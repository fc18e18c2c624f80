// The application object itself: this program makes a VeApplication its
// QApplication (its own main), then checks the members, the bundle
// configuration, the flags, the hardware hand-over and the hand-back of the
// keys when a dialog closes.

#include "app/veapplication.h"
#include "app/vepublicfunc.h"
#include "app/vesignaler.h"
#include "external/qt_module/basewidget/widget/activationhandback.h"
#include "tests/support/test_tempdir.h"
#include "tests/support/test_exit.h"
#include "tests/support/widgetkit/widgetkit_fixtures.h"

#include <QDialog>
#include <QElapsedTimer>
#include <QMouseEvent>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>
#include <QTimer>
#include <QWidget>

#include <gtest/gtest.h>

namespace {

QStringList g_messages;

void keepMessage(QtMsgType, const QMessageLogContext&, const QString& text)
{
    g_messages << text;
}

TEST(VeApplicationTest, MembersBeforeStartUp)
{
    VeApplication* app = VeApplication::instance();
    ASSERT_NE(app, nullptr);
    EXPECT_EQ(app, qobject_cast<VeApplication*>(qApp));
    EXPECT_TRUE(app->m_dataPath.isEmpty());
    EXPECT_TRUE(app->m_hideFov);
    EXPECT_FALSE(app->m_pageSwitching);
    EXPECT_EQ(app->m_mouseButtons, Qt::NoButton);
    EXPECT_EQ(app->m_cacheMinVersion, (std::array<int, 4> { { 0, 0, 0, 0 } }));
    EXPECT_FALSE(app->m_gpsRouteAllPoint);
    EXPECT_EQ(app->m_gpsRouteDrawPoint, 0);
    EXPECT_FALSE(app->m_stabEnhancing);
    EXPECT_TRUE(app->m_uuid.isEmpty());
    EXPECT_EQ(app->getMainWindow(), nullptr);
    EXPECT_TRUE(VeApplication::configFilePath().endsWith("/../Resources/config.json"));
}

// The application object installs the hand-back before any window opens:
// without a window manager (as here) a dialog closed by Esc gives the keys
// back to the window beneath it.
TEST(VeApplicationTest, AClosedDialogGivesTheKeysBack)
{
    EXPECT_TRUE(velmor::isActivationHandBackInstalled());
    const auto becomesActive
        = [](QWidget* w) { return QTest::qWaitFor([w] { return QApplication::activeWindow() == w; }, 10000); };
    QWidget window;
    window.resize(300, 200);
    window.show();
    window.activateWindow();
    ASSERT_TRUE(becomesActive(&window));
    QDialog dialog(&window);
    bool dialogActive = false;
    QTimer::singleShot(0, &dialog, [&] {
        dialogActive = becomesActive(&dialog);
        QTest::keyClick(&dialog, Qt::Key_Escape);
    });
    dialog.exec();
    EXPECT_TRUE(dialogActive);
    EXPECT_TRUE(becomesActive(&window));
}

TEST(VeApplicationTest, LoadConfigIntoTheMembers)
{
    VeApplication* app = VeApplication::instance();
    QTemporaryDir dir;
    const QString path = dir.filePath("config.json");
    ASSERT_TRUE(vetest::writeBytes(path,
        R"({"vr180": true, "vr180_reversed": true, "cacheMinVersion": {"stab_enhance": 1000004},
            "gpsRoute": {"allPoint": true, "drawPoint": 3}, "track": {"url": "ignored"}})"));
    EXPECT_TRUE(app->loadConfig(path));
    EXPECT_TRUE(VeApplication::isVR180Enable());
    EXPECT_TRUE(VeApplication::isVR180Reversed());
    EXPECT_EQ(app->m_cacheMinVersion, (std::array<int, 4> { { 0, 0, 1000004, 0 } }));
    EXPECT_TRUE(app->m_gpsRouteAllPoint);
    EXPECT_EQ(app->m_gpsRouteDrawPoint, 3);

    // A missing file: one warning naming the path, every value kept.
    g_messages.clear();
    const QtMessageHandler previous = qInstallMessageHandler(keepMessage);
    const bool loaded = app->loadConfig(dir.filePath("missing.json"));
    qInstallMessageHandler(previous);
    EXPECT_FALSE(loaded);
    ASSERT_EQ(g_messages.size(), 1);
    EXPECT_EQ(g_messages.first(), "loadConfig config file:" + dir.filePath("missing.json") + " is not exists");
    EXPECT_TRUE(VeApplication::isVR180Enable());
    EXPECT_EQ(app->m_gpsRouteDrawPoint, 3);

    // Not JSON: "parse json failed", values kept.
    ASSERT_TRUE(vetest::writeBytes(path, "{\"vr180\": fal"));
    g_messages.clear();
    qInstallMessageHandler(keepMessage);
    EXPECT_FALSE(app->loadConfig(path));
    qInstallMessageHandler(previous);
    EXPECT_EQ(g_messages, QStringList { "loadConfig parse json failed" });
    EXPECT_TRUE(VeApplication::isVR180Reversed());

    VeApplication::setVR180Enable(false);
    VeApplication::setVR180Reversed(false);
    // As before the start-up, for the cases that follow (and a repeated run).
    app->m_cacheMinVersion = { { 0, 0, 0, 0 } };
    app->m_gpsRouteAllPoint = false;
    app->m_gpsRouteDrawPoint = 0;
}

TEST(VeApplicationTest, FlagsAndMainThread)
{
    VeApplication* app = VeApplication::instance();
    std::vector<bool> heard;
    QObject ctx;
    QObject::connect(
        VeSignaler::instance(), &VeSignaler::sig_stabEnhancing, &ctx, [&](bool on) { heard.push_back(on); });
    app->setStabEnhancing(true);
    EXPECT_TRUE(app->m_stabEnhancing);
    app->setStabEnhancing(false);
    EXPECT_EQ(heard, (std::vector<bool> { true, false }));

    app->m_hideFov = false;
    VePublicFunc::hideFov();
    EXPECT_TRUE(app->m_hideFov);

    app->m_mainThreadId = QThread::currentThreadId();
    EXPECT_TRUE(VePublicFunc::isMainThread());
    bool onOther = true;
    QThread* t = QThread::create([&] { onOther = VePublicFunc::isMainThread(); });
    t->start();
    t->wait();
    delete t;
    EXPECT_FALSE(onOther);
}

TEST(VeApplicationTest, HardwareTextsArriveTogetherOnTheApplicationThread)
{
    VeApplication* app = VeApplication::instance();
    VePublicFunc::setGpuModel("test renderer");
    app->collectHardwareInfo();
    QElapsedTimer clock;
    clock.start();
    while (app->m_uuid.isEmpty() && clock.elapsed() < 10000) {
        VePublicFunc::noBlockDelay(10);
    }
    EXPECT_EQ(app->m_uuid, VePublicFunc::buildUuid(VePublicFunc::getHardwareId()));
    EXPECT_EQ(app->m_cpuModel, VePublicFunc::getCpuModel());
    EXPECT_EQ(app->m_cpuId, VePublicFunc::getCpuId());
    EXPECT_EQ(app->m_gpuModel, "test renderer");
    EXPECT_EQ(app->m_diskId, VePublicFunc::getDiskId());
    EXPECT_EQ(app->m_motherboardId, VePublicFunc::getMotherboardId());
    // As before the start-up: a repeated run waits for its own hand-over.
    app->m_uuid.clear();
}

// The minimum versions of the bundle configuration retire older cache files.
TEST(VeApplicationTest, CacheMinimumVersionRetiresOlderFiles)
{
    VeApplication* app = VeApplication::instance();
    QTemporaryDir dir;
    const QString folder = dir.path();
    VePublicFunc::setCacheProjectFolderProvider([folder]() { return folder; });
    ASSERT_TRUE(VePublicFunc::writeCache("payload", "item", Dng2Jpg, false));
    eChacheErrorCode error = CacheBusy;
    const std::vector<std::pair<int, QByteArray>> cases = {
        { 1000005, QByteArray() },
        { 1000004, "payload" },
        { 0, "payload" },
        { -1, "payload" },
    };
    for (const auto& c : cases) {
        app->m_cacheMinVersion[0] = c.first;
        EXPECT_EQ(VePublicFunc::readCache("item", Dng2Jpg, error), c.second) << c.first;
        EXPECT_EQ(error, CacheSuccess);
    }
    app->m_cacheMinVersion[3] = 1000005; // another kind's minimum does not apply
    app->m_cacheMinVersion[0] = 0;
    EXPECT_EQ(VePublicFunc::readCache("item", Dng2Jpg, error), QByteArray("payload"));
    app->m_cacheMinVersion = { { 0, 0, 0, 0 } };
    VePublicFunc::setCacheProjectFolderProvider({});
}

// While an editor window exists, presses, releases and moves are copied to it
// in its coordinates with the held buttons; a press inside the floating
// panorama window is not copied and not counted as held.
TEST(VeApplicationTest, MouseCopiesGoToTheEditorWindow)
{
    VeApplication* app = VeApplication::instance();
    QWidget window;
    window.setGeometry(100, 100, 400, 300);
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    const QRect fov(window.mapToGlobal(QPoint(300, 200)), QSize(50, 50));
    struct Copy {
        QEvent::Type type;
        QPoint pos;
        Qt::MouseButton button;
        Qt::MouseButtons held;
    };
    QList<Copy> copies;
    app->setMainWindow(&window);
    app->setMainWindowMouseHooks([fov] { return fov; },
        [&](QMouseEvent* e) {
            copies.append({ e->type(), e->pos(), e->button(), e->buttons() });
        });
    auto send = [&](QEvent::Type type, const QPoint& local, Qt::MouseButton button, Qt::MouseButtons buttons) {
        QMouseEvent event(type, local, window.mapToGlobal(local), button, buttons, Qt::NoModifier);
        QApplication::sendEvent(&window, &event);
    };
    send(QEvent::MouseButtonPress, { 10, 20 }, Qt::LeftButton, Qt::LeftButton);
    send(QEvent::MouseMove, { 15, 25 }, Qt::NoButton, Qt::LeftButton);
    send(QEvent::MouseButtonRelease, { 15, 25 }, Qt::LeftButton, Qt::NoButton);
    send(QEvent::MouseButtonPress, { 310, 210 }, Qt::RightButton, Qt::RightButton); // inside the panorama window
    EXPECT_EQ(app->m_mouseButtons, Qt::NoButton);
    send(QEvent::MouseButtonRelease, { 310, 210 }, Qt::RightButton, Qt::NoButton);
    send(QEvent::MouseButtonDblClick, { 10, 20 }, Qt::LeftButton, Qt::LeftButton); // not looked at
    ASSERT_EQ(copies.size(), 4);
    EXPECT_EQ(copies[0].type, QEvent::MouseButtonPress);
    EXPECT_EQ(copies[0].pos, QPoint(10, 20));
    EXPECT_EQ(copies[0].held, Qt::LeftButton);
    EXPECT_EQ(copies[1].type, QEvent::MouseMove);
    EXPECT_EQ(copies[1].held, Qt::LeftButton); // the move carries the held button
    EXPECT_EQ(copies[2].type, QEvent::MouseButtonRelease);
    EXPECT_EQ(copies[2].held, Qt::NoButton);
    EXPECT_EQ(copies[3].type, QEvent::MouseButtonRelease); // the release after the panorama press
    EXPECT_EQ(copies[3].button, Qt::RightButton);

    // Without an editor window nothing is copied.
    app->setMainWindow(nullptr);
    send(QEvent::MouseButtonPress, { 10, 20 }, Qt::LeftButton, Qt::LeftButton);
    EXPECT_EQ(copies.size(), 4);
    app->setMainWindowMouseHooks({}, {});
    app->m_mouseButtons = Qt::NoButton;
}

} // namespace

// The application object of this program is the studio's own.
int main(int argc, char** argv)
{
    VeApplication app(argc, argv);
    // As at the studio's own end, work a teardown left behind is not waited for.
    vetest::endWithoutWorkLeftBehind();
    const auto tempDir = vetest::makeTestTempDir();
    ::testing::InitGoogleTest(&argc, argv);
    return vetest::testResult(RUN_ALL_TESTS());
}
