// The observer hub: attachment order, the media-empty filter of frames and
// job types, queued and direct deliveries, the AI-tracking defaults, and
// observers destroyed before the hub is cleared.
#include "app/mainwindow/observer/datamanagerobserver.h"
#include "app/mainwindow/observer/datamanagersubject.h"
#include "app/project/data/datamanager.h"
#include "app/vesignaler.h"
#include "tests/external/qt_module/qt_utils/qt_message_capture.h"

#include <QCoreApplication>
#include <QSignalSpy>
#include <QStringList>
#include <functional>
#include <gtest/gtest.h>
#include <memory>

namespace {

// Every call an observer receives, as "<name>:<event>" in one shared log.
QStringList& eventLog()
{
    static QStringList log;
    return log;
}

class FakeObserver : public DataManagerObserver {
public:
    explicit FakeObserver(const QString& name, QWidget* parent = nullptr)
        : DataManagerObserver(parent)
        , m_name(name)
    {
    }
    void curJobTypeChange(RenderJob::JobType jobType) override
    {
        eventLog() << QStringLiteral("%1:type%2").arg(m_name).arg(int(jobType));
    }
    void stitchFrameFinished(QSharedPointer<RenderJob> job) override
    {
        lastJob = job;
        eventLog() << m_name + QStringLiteral(":frame");
        if (onFrame) {
            onFrame();
        }
    }
    void mediaEmpty(bool empty) override { eventLog() << m_name + (empty ? ":empty" : ":loaded"); }

    QSharedPointer<RenderJob> lastJob;
    std::function<void()> onFrame;

private:
    QString m_name;
};

// Replaces the AI-tracking defaults, as the import and preview panels do.
class TrackingObserver : public FakeObserver {
public:
    using FakeObserver::FakeObserver;
    void enterAITrackStage() override { eventLog() << QStringLiteral("tracking:enter"); }
    void leaveAITrackStage() override { eventLog() << QStringLiteral("tracking:leave"); }
};

void setMediaLoaded(bool loaded)
{
    VeSignaler::instance()->setMediaEmpty(!loaded);
    QCoreApplication::processEvents();
}

class ObserverHub : public ::testing::Test {
protected:
    void SetUp() override
    {
        hub = DataManagerSubject::instance();
        hub->clear();
        setMediaLoaded(false);
        eventLog().clear();
    }
    void TearDown() override
    {
        hub->clear();
        setMediaLoaded(false);
    }
    DataManagerSubject* hub = nullptr;
    DataManager* store = DataManager::instance();
};

} // namespace

TEST_F(ObserverHub, AttachKeepsOrderAndOneEntryPerObserver)
{
    FakeObserver a(QStringLiteral("a")), b(QStringLiteral("b")), c(QStringLiteral("c"));
    hub->attach(&b);
    hub->attach(&a);
    hub->attach(&b);
    hub->attach(&c);
    hub->attach(nullptr);
    ASSERT_EQ(hub->observers(), (QList<DataManagerObserver*> { &b, &a, &c }));

    setMediaLoaded(true);
    EXPECT_EQ(eventLog(), (QStringList { "b:loaded", "a:loaded", "c:loaded" }));
    eventLog().clear();

    auto job = QSharedPointer<RenderJob>::create();
    QSignalSpy loading(VeSignaler::instance(), &VeSignaler::sig_mainwinow_loading);
    emit store->stitchFrameFinished(job);
    // Direct: delivered inside the emission, every observer shares the job.
    EXPECT_EQ(eventLog(), (QStringList { "b:frame", "a:frame", "c:frame" }));
    EXPECT_EQ(a.lastJob.data(), job.data());
    EXPECT_EQ(c.lastJob.data(), job.data());
    ASSERT_EQ(loading.count(), 1);
    EXPECT_FALSE(loading.at(0).at(0).toBool());
    eventLog().clear();

    // Queued: nothing until the GUI thread's event loop runs.
    emit store->curJobTypeChange(RenderJob::JOB_EXPORT);
    EXPECT_TRUE(eventLog().isEmpty());
    QCoreApplication::processEvents();
    const QString type = QString::number(int(RenderJob::JOB_EXPORT));
    EXPECT_EQ(eventLog(), (QStringList { "b:type" + type, "a:type" + type, "c:type" + type }));
}

TEST_F(ObserverHub, FramesAndJobTypesAreDroppedWhileMediaIsEmpty)
{
    FakeObserver a(QStringLiteral("a"));
    TrackingObserver t(QStringLiteral("t"));
    hub->attach(&a);
    hub->attach(&t);
    ASSERT_TRUE(VeSignaler::instance()->isMediaEmpty());

    QtMessageCapture messages;
    QSignalSpy loading(VeSignaler::instance(), &VeSignaler::sig_mainwinow_loading);
    emit store->stitchFrameFinished(QSharedPointer<RenderJob>::create());
    emit store->curJobTypeChange(RenderJob::JOB_PREVIEW);
    QCoreApplication::processEvents();
    EXPECT_TRUE(eventLog().isEmpty()) << eventLog().join(',').toStdString();
    // The loading spinner is hidden even though the frame reaches nobody.
    ASSERT_EQ(loading.count(), 1);
    EXPECT_FALSE(loading.at(0).at(0).toBool());
    const QStringList lines = messages.take();
    EXPECT_TRUE(lines.contains("W onStitchFrameFinished media is empty dont need to handle stitch frame finished"))
        << lines.join('\n').toStdString();
    EXPECT_TRUE(lines.contains("W onCurJobTypeChange media is empty dont need to handle job type change"))
        << lines.join('\n').toStdString();

    // The AI-tracking stages pass whatever the media state.
    emit store->enterAITrackStage();
    emit store->leaveAITrackStage();
    EXPECT_EQ(eventLog(), (QStringList { "tracking:enter", "tracking:leave" }));
}

TEST_F(ObserverHub, FirstFrameCanArriveBeforeTheQueuedMediaEvent)
{
    FakeObserver a(QStringLiteral("a"));
    hub->attach(&a);
    // The flag is read at delivery; its own event is still queued.
    VeSignaler::instance()->setMediaEmpty(false);
    emit store->stitchFrameFinished(QSharedPointer<RenderJob>::create());
    QCoreApplication::processEvents();
    EXPECT_EQ(eventLog(), (QStringList { "a:frame", "a:loaded" }));
}

TEST_F(ObserverHub, DefaultTrackingStagesDisableAndEnableThePanel)
{
    FakeObserver a(QStringLiteral("a"));
    TrackingObserver t(QStringLiteral("t"));
    hub->attach(&a);
    hub->attach(&t);
    emit store->enterAITrackStage();
    EXPECT_FALSE(a.isEnabled());
    EXPECT_TRUE(t.isEnabled());
    emit store->leaveAITrackStage();
    EXPECT_TRUE(a.isEnabled());
}

TEST_F(ObserverHub, DestroyedObserversAreNeverCalled)
{
    setMediaLoaded(true);
    auto a = std::make_unique<FakeObserver>(QStringLiteral("a"));
    auto b = std::make_unique<FakeObserver>(QStringLiteral("b"));
    auto c = std::make_unique<FakeObserver>(QStringLiteral("c"));
    hub->attach(a.get());
    hub->attach(b.get());
    hub->attach(c.get());

    // Gone before the editor window clears the hub.
    b.reset();
    EXPECT_EQ(hub->observers().size(), 2);
    emit store->stitchFrameFinished(QSharedPointer<RenderJob>::create());
    EXPECT_EQ(eventLog(), (QStringList { "a:frame", "c:frame" }));
    eventLog().clear();

    // Gone while a queued job-type event waits.
    emit store->curJobTypeChange(RenderJob::JOB_PREVIEW);
    c.reset();
    QCoreApplication::processEvents();
    EXPECT_EQ(eventLog(), (QStringList { QStringLiteral("a:type%1").arg(int(RenderJob::JOB_PREVIEW)) }));
    eventLog().clear();

    // Destroyed by an earlier observer during a delivery.
    auto d = std::make_unique<FakeObserver>(QStringLiteral("d"));
    hub->attach(d.get());
    a->onFrame = [&d] { d.reset(); };
    emit store->stitchFrameFinished(QSharedPointer<RenderJob>::create());
    EXPECT_EQ(eventLog(), (QStringList { "a:frame" }));
    EXPECT_EQ(hub->observers(), (QList<DataManagerObserver*> { a.get() }));
}

TEST_F(ObserverHub, ANewEditorWindowsPanelsAreCalledOnce)
{
    setMediaLoaded(true);
    {
        // First editor window: panels are children of the window.
        QWidget window;
        auto* a = new FakeObserver(QStringLiteral("old"), &window);
        hub->attach(a);
        hub->clear();
    }
    QWidget window;
    auto* a = new FakeObserver(QStringLiteral("new"), &window);
    hub->attach(a);
    emit store->stitchFrameFinished(QSharedPointer<RenderJob>::create());
    EXPECT_EQ(eventLog(), (QStringList { "new:frame" }));
    // Events between two windows reach nobody and are not reported.
    hub->clear();
    eventLog().clear();
    emit store->stitchFrameFinished(QSharedPointer<RenderJob>::create());
    EXPECT_TRUE(eventLog().isEmpty());
}
