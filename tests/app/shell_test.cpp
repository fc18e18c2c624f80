// The signal hub's flag and queued records, the preview size and the
// application switches.

#include "app/veapplication.h"
#include "app/vepublicfunc.h"
#include "app/vesignaler.h"

#include <QCoreApplication>
#include <QThread>

#include <gtest/gtest.h>

namespace {

// The hub is one object shared by the whole process, so the flag's state carries over from call to
// call. It starts out true, which makes the first setMediaEmpty(true) silent; false is then heard
// once, its repeat is not, and the final true is heard. Four calls give two emissions, and the
// last one also puts the flag back as it was found.
TEST(VeSignalerTest, MediaEmptyFlagEmitsOnlyOnChange)
{
    VeSignaler* hub = VeSignaler::instance();
    EXPECT_EQ(hub, VeSignaler::instance());
    EXPECT_TRUE(hub->isMediaEmpty());
    std::vector<bool> heard;
    // Declared after `heard`, so it is destroyed first and takes the connection with it before the
    // vector goes away.
    QObject context;
    QObject::connect(hub, &VeSignaler::mediaEmpty, &context, [&](bool empty) { heard.push_back(empty); });
    hub->setMediaEmpty(true);
    hub->setMediaEmpty(false);
    hub->setMediaEmpty(false);
    hub->setMediaEmpty(true);
    EXPECT_EQ(heard, (std::vector<bool> { false, true }));
    EXPECT_TRUE(hub->isMediaEmpty());
}

TEST(VeSignalerTest, ViewAndSegmentRecordsCrossThreadsIntact)
{
    VeSignaler* hub = VeSignaler::instance();
    RenderConfig::MainViewParams received;
    int frame = -1;
    QObject context; // lives on this thread: the calls below are queued to it
    // A queued call keeps its own copy of the arguments until the receiver's event loop runs, so
    // MainViewParams has to be a type Qt can copy into an event. The sender's local `v` is gone by
    // the time the slot reads the values.
    QObject::connect(
        hub, &VeSignaler::sig_chageKeyFrameInfo, &context,
        [&](int f, const RenderConfig::MainViewParams& v) {
            frame = f;
            received = v;
        },
        Qt::QueuedConnection);
    QThread sender;
    // Connected without a context object, so the lambda runs on the new thread that emits
    // `started`, and the hub's signal really comes from there.
    QObject::connect(&sender, &QThread::started, [&] {
        RenderConfig::MainViewParams v;
        v.yaw = 33.0f;
        v.fov = 70.0f;
        emit hub->sig_chageKeyFrameInfo(12, v);
        sender.quit();
    });
    sender.start();
    // Waiting does not deliver queued events. It makes sure the call is already in the queue when
    // processEvents() runs below.
    ASSERT_TRUE(sender.wait(5000));
    QCoreApplication::processEvents();
    EXPECT_EQ(frame, 12);
    EXPECT_FLOAT_EQ(received.yaw, 33.0f);
    EXPECT_FLOAT_EQ(received.fov, 70.0f);
}

// Equirectangular sizes keep the width at 1920 whatever the ratio: 1920 / 0.5 gives a height of
// 3840. A planar ratio below 1 pins the height instead: 1920 * 0.7 gives a width of 1344.
TEST(VePublicFuncTest, PreviewResolution)
{
    struct Case {
        RenderConfig::ProjectionMode mode;
        float ratio;
        int width;
        int height;
    };
    for (const Case& c : { Case { RenderConfig::PROJECTION_EQUIRECTANGULAR, 2.0f, 1920, 960 },
             Case { RenderConfig::PROJECTION_EQUIRECTANGULAR, 0.5f, 1920, 3840 },
             Case { RenderConfig::PROJECTION_PLANAR, 16.0f / 9.0f, 1920, 1080 },
             Case { RenderConfig::PROJECTION_PLANAR, 9.0f / 16.0f, 1080, 1920 },
             Case { RenderConfig::PROJECTION_CYLINDRICAL, 1.0f, 1920, 1920 },
             Case { RenderConfig::PROJECTION_PLANAR, 4.0f / 3.0f, 1920, 1440 },
             Case { RenderConfig::PROJECTION_PLANAR, 0.7f, 1344, 1920 },
             // A missing or damaged ratio falls back to 16:9 instead of dividing by zero.
             Case { RenderConfig::PROJECTION_PLANAR, 0.0f, 1920, 1080 },
             Case { RenderConfig::PROJECTION_EQUIRECTANGULAR, -1.0f, 1920, 1080 } }) {
        int width = 0;
        int height = 0;
        VePublicFunc::getPreviewResolution(width, height, c.mode, c.ratio);
        EXPECT_EQ(width, c.width) << c.mode << " " << c.ratio;
        EXPECT_EQ(height, c.height) << c.mode << " " << c.ratio;
    }
}

TEST(VeApplicationTest, Vr180SwitchesAreSettable)
{
    EXPECT_FALSE(VeApplication::isVR180Enable());
    EXPECT_FALSE(VeApplication::isVR180Reversed());
    VeApplication::setVR180Enable(true);
    EXPECT_TRUE(VeApplication::isVR180Enable());
    EXPECT_FALSE(VeApplication::isVR180Reversed());
    VeApplication::setVR180Reversed(true);
    EXPECT_TRUE(VeApplication::isVR180Reversed());
    // The switches are static and outlive the test, so both are turned off again for whatever runs
    // next in this process.
    VeApplication::setVR180Enable(false);
    VeApplication::setVR180Reversed(false);
    EXPECT_FALSE(VeApplication::isVR180Enable());
}

} // namespace
