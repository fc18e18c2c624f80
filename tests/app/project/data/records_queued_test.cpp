// Every shared record crosses a queued connection between two threads intact,
// connected by the signatures' names as later code connects them.
#include "app/project/data/recordmetatypes.h"
#include "media_io/ffmpeg/avdata.h"
#include "record_fixtures.h"
#include "ve_cv_core/orvane/imu_info.h"
#include "ve_cv_core/orvane/orvane_metadata.h"

#include <QObject>
#include <QSemaphore>
#include <QThread>
#include <QVariant>

#include <gtest/gtest.h>

#include <memory>

// Source end of the queued connections. It holds nothing but signals: the test emits them from its
// own thread, and each has one matching slot in RecordReceiver. A new signal also needs a slot, a
// row in the links table, an emit and a check, because the test waits for as many arrivals as the
// table has rows.
class RecordSender : public QObject {
    Q_OBJECT
signals:
    void sourceInfo(const SourceInfo& value);
    void renderConfig(const RenderConfig& value);
    void outputInfo(const OutputInfo& value);
    void job(QSharedPointer<RenderJob> value);
    void jobType(RenderJob::JobType value);
    void unit(std::shared_ptr<velmor::ffmpeg::AVData> value);
    void projectData(const ProjectData& value);
    void programConfig(const ProgramConfig& value);
    void imuInfo(const velmor::ImuInfo& value);
    void keyFrames(const std::vector<RenderConfig::KeyFrame>& value);
    void segments(const std::vector<RenderConfig::TrackingSegment>& value);
    void mainView(const RenderConfig::MainViewParams& value);
    void gpsCell(const RenderConfig::GpsCellInfo& value);
    void defringe(const _DefringeInfo& value);
};

// Keeps what arrives, with the thread it arrived on.
class RecordReceiver : public QObject {
    Q_OBJECT
public:
    // Counts finished deliveries, one permit per slot call. Waiting on it lets the test thread
    // know when the maps are complete, since the maps themselves have no lock.
    QSemaphore arrived;
    // Received values under a short key picked by each slot. The key is a plain label for the
    // lookup at the end of the test and need not match a registered type name.
    QMap<QString, QVariant> values;
    QMap<QString, QThread*> threads;

private:
    // Runs in the thread that executes the slot. The permit is released last, after both inserts,
    // so a thread that has acquired it sees the stored entries. Two slots using the same key would
    // still release two permits while one value replaced the other, so keys have to stay distinct.
    template <typename T> void keep(const char* name, const T& value)
    {
        values.insert(name, QVariant::fromValue(value));
        threads.insert(name, QThread::currentThread());
        arrived.release();
    }

public slots:
    // The slots are found by the text of their signature at run time, so a changed parameter type
    // still compiles and shows up as a failed connect in the test.
    void onSourceInfo(const SourceInfo& value) { keep("SourceInfo", value); }
    void onRenderConfig(const RenderConfig& value) { keep("RenderConfig", value); }
    void onOutputInfo(const OutputInfo& value) { keep("OutputInfo", value); }
    void onJob(QSharedPointer<RenderJob> value) { keep("RenderJob", value); }
    void onJobType(RenderJob::JobType value) { keep("JobType", value); }
    void onUnit(std::shared_ptr<velmor::ffmpeg::AVData> value) { keep("pAVData", value); }
    void onProjectData(const ProjectData& value) { keep("ProjectData", value); }
    void onProgramConfig(const ProgramConfig& value) { keep("ProgramConfig", value); }
    void onImuInfo(const velmor::ImuInfo& value) { keep("ImuInfo", value); }
    void onKeyFrames(const std::vector<RenderConfig::KeyFrame>& value) { keep("KeyFrames", value); }
    void onSegments(const std::vector<RenderConfig::TrackingSegment>& value) { keep("Segments", value); }
    void onMainView(const RenderConfig::MainViewParams& value) { keep("MainView", value); }
    void onGpsCell(const RenderConfig::GpsCellInfo& value) { keep("GpsCell", value); }
    void onDefringe(const _DefringeInfo& value) { keep("Defringe", value); }
};

TEST(RecordsQueued, EveryRecordCrossesThreadsIntact)
{
    // Has to come before the connects. A queued connection made from signature strings looks up
    // its argument types by name while connecting, and an unregistered name makes the connect
    // fail.
    registerRecordMetaTypes();
    RecordSender sender;
    RecordReceiver receiver;
    QThread worker;
    // Slots of a queued connection run in the thread the receiver lives in, so this move is what
    // sends the deliveries to the worker's event loop.
    receiver.moveToThread(&worker);
    worker.start();

    struct Link {
        const char* signal;
        const char* slot;
    };
    // SIGNAL and SLOT turn the signatures into strings. They are written in Qt's normalized form,
    // which drops const and the reference: a parameter declared as const SourceInfo& is matched as
    // SourceInfo.
    const Link links[] = {
        { SIGNAL(sourceInfo(SourceInfo)), SLOT(onSourceInfo(SourceInfo)) },
        { SIGNAL(renderConfig(RenderConfig)), SLOT(onRenderConfig(RenderConfig)) },
        { SIGNAL(outputInfo(OutputInfo)), SLOT(onOutputInfo(OutputInfo)) },
        { SIGNAL(job(QSharedPointer<RenderJob>)), SLOT(onJob(QSharedPointer<RenderJob>)) },
        { SIGNAL(jobType(RenderJob::JobType)), SLOT(onJobType(RenderJob::JobType)) },
        { SIGNAL(unit(std::shared_ptr<velmor::ffmpeg::AVData>)),
            SLOT(onUnit(std::shared_ptr<velmor::ffmpeg::AVData>)) },
        { SIGNAL(projectData(ProjectData)), SLOT(onProjectData(ProjectData)) },
        { SIGNAL(programConfig(ProgramConfig)), SLOT(onProgramConfig(ProgramConfig)) },
        { SIGNAL(imuInfo(velmor::ImuInfo)), SLOT(onImuInfo(velmor::ImuInfo)) },
        { SIGNAL(keyFrames(std::vector<RenderConfig::KeyFrame>)),
            SLOT(onKeyFrames(std::vector<RenderConfig::KeyFrame>)) },
        { SIGNAL(segments(std::vector<RenderConfig::TrackingSegment>)),
            SLOT(onSegments(std::vector<RenderConfig::TrackingSegment>)) },
        { SIGNAL(mainView(RenderConfig::MainViewParams)), SLOT(onMainView(RenderConfig::MainViewParams)) },
        { SIGNAL(gpsCell(RenderConfig::GpsCellInfo)), SLOT(onGpsCell(RenderConfig::GpsCellInfo)) },
        { SIGNAL(defringe(_DefringeInfo)), SLOT(onDefringe(_DefringeInfo)) },
    };
    for (const Link& link : links) {
        // Queued is requested explicitly, so arguments are copied at the emit whatever thread the
        // receiver is in. A failure prints the signal whose connection was refused.
        ASSERT_TRUE(QObject::connect(&sender, link.signal, &receiver, link.slot, Qt::QueuedConnection)) << link.signal;
    }

    const SourceInfo source = fixtures::filledSourceInfo();
    const RenderConfig config = fixtures::filledRenderConfig();
    const OutputInfo output = fixtures::filledOutputInfo();
    const QSharedPointer<RenderJob> job = RenderJob::makeRenderJob(config, output, 10, 20, RenderJob::JOB_EXPORT, true);
    // Left default-constructed because the check below compares the pointer and not the contents.
    const auto unit = std::make_shared<velmor::ffmpeg::AVData>();
    const ProjectData project = fixtures::filledProjectData();
    ProgramConfig program;
    program.sound = false;
    program.showGrid = true;
    program.colorFetch = true;
    // Distinct values for a vector, an integer and a matrix. The rotation by 0.4 radians differs
    // from identity, so a matrix reset on the way would be noticed.
    velmor::ImuInfo imu;
    imu.frame_times = { 0.1, 0.2 };
    imu.rs_search_index = 5;
    imu.gravity_rotation = Eigen::AngleAxisd(0.4, Eigen::Vector3d::UnitX()).toRotationMatrix();

    // Each emit posts an event holding copies of the arguments and returns at once. The worker may
    // already be handling the first while later ones are still being posted.
    emit sender.sourceInfo(source);
    emit sender.renderConfig(config);
    emit sender.outputInfo(output);
    emit sender.job(job);
    emit sender.jobType(RenderJob::JOB_END);
    emit sender.unit(unit);
    emit sender.projectData(project);
    emit sender.programConfig(program);
    emit sender.imuInfo(imu);
    // The last five signals send parts of the same config, so container and nested types are also
    // tested as arguments of their own.
    emit sender.keyFrames(config.keyframes_equi);
    emit sender.segments(config.track_segments);
    emit sender.mainView(config.mainview_params_reframe);
    emit sender.gpsCell(config.gps_switch.speedometer);
    emit sender.defringe(config.defringe_info);

    // One arrival is expected per link, 14 with the present table, so the count follows when rows
    // are added.
    const int expected = int(sizeof(links) / sizeof(links[0]));
    // Takes all the permits or none. After ten seconds without enough of them it fails and leaves
    // the count untouched, so available() tells how many records did arrive.
    ASSERT_TRUE(receiver.arrived.tryAcquire(expected, 10000)) << "arrived: " << receiver.arrived.available();
    // Quit comes only after everything has arrived, since an event loop told to stop earlier could
    // leave deliveries undone. After wait() the worker no longer touches the maps, and they are
    // read here without a lock.
    worker.quit();
    worker.wait();

    for (auto it = receiver.threads.cbegin(); it != receiver.threads.cend(); ++it) {
        // Shows that the slots ran in the worker. A direct call would have recorded the test's own
        // thread.
        EXPECT_EQ(it.value(), &worker) << it.key().toStdString();
    }
    // The const reference selects the QMap lookup that does not insert. A missing key yields an
    // invalid QVariant, whose value<T>() is a default T, so a lost record appears as a mismatch
    // with the filled one.
    const auto& v = receiver.values;
    fixtures::expectSameSourceInfo(v["SourceInfo"].value<SourceInfo>(), source);
    fixtures::expectSameRenderConfig(v["RenderConfig"].value<RenderConfig>(), config);
    fixtures::expectSameOutputInfo(v["OutputInfo"].value<OutputInfo>(), output);
    // A job travels as its pointer: the receiver holds the very same job.
    EXPECT_EQ(v["RenderJob"].value<QSharedPointer<RenderJob>>().data(), job.data());
    EXPECT_EQ(v["JobType"].value<RenderJob::JobType>(), RenderJob::JOB_END);
    // Equal shared pointers mean that sender and receiver refer to one object, with no copy of the
    // data.
    EXPECT_EQ(v["pAVData"].value<std::shared_ptr<velmor::ffmpeg::AVData>>(), unit);
    fixtures::expectSameProjectData(v["ProjectData"].value<ProjectData>(), project);
    const ProgramConfig gotProgram = v["ProgramConfig"].value<ProgramConfig>();
    EXPECT_FALSE(gotProgram.sound);
    // Not set above, so this expects the default of false to arrive unchanged next to the altered
    // members.
    EXPECT_FALSE(gotProgram.vrDisplay);
    EXPECT_TRUE(gotProgram.showGrid);
    EXPECT_TRUE(gotProgram.colorFetch);
    const velmor::ImuInfo gotImu = v["ImuInfo"].value<velmor::ImuInfo>();
    EXPECT_EQ(gotImu.frame_times, imu.frame_times);
    EXPECT_EQ(gotImu.rs_search_index, 5);
    // Approximate comparison, in contrast to the exact checks on the other two members.
    EXPECT_TRUE(gotImu.gravity_rotation.isApprox(imu.gravity_rotation));
    fixtures::expectSameKeyFrames(v["KeyFrames"].value<std::vector<RenderConfig::KeyFrame>>(), config.keyframes_equi);
    fixtures::expectSameSegments(
        v["Segments"].value<std::vector<RenderConfig::TrackingSegment>>(), config.track_segments);
    fixtures::expectSameMainView(v["MainView"].value<RenderConfig::MainViewParams>(), config.mainview_params_reframe);
    fixtures::expectSameGpsCell(v["GpsCell"].value<RenderConfig::GpsCellInfo>(), config.gps_switch.speedometer);
    EXPECT_EQ(v["Defringe"].value<_DefringeInfo>().colors, config.defringe_info.colors);
}

TEST(RecordsQueued, RecordsAreKnownByTheirNames)
{
    registerRecordMetaTypes();
    // Includes types that no signal above carries, such as VRDisplayParams and
    // NormalDisplayParams, and the short alias pAVData, which the connection test does not look
    // up.
    const char* names[] = { "SourceInfo", "RenderConfig", "RenderConfig::MainViewParams", "RenderConfig::KeyFrame",
        "RenderConfig::TrackingSegment", "RenderConfig::VRDisplayParams", "RenderConfig::NormalDisplayParams",
        "RenderConfig::GpsCellInfo", "_DefringeInfo", "std::vector<RenderConfig::KeyFrame>",
        "std::vector<RenderConfig::TrackingSegment>", "OutputInfo", "QSharedPointer<RenderJob>", "RenderJob::JobType",
        "pAVData", "ProjectData", "ProgramConfig", "velmor::ImuInfo" };
    for (const char* name : names) {
        const int id = QMetaType::type(name);
        // An unregistered name gives UnknownType, so a failure here names the missing
        // registration.
        EXPECT_NE(id, QMetaType::UnknownType) << name;
        // Default-constructible and copyable through the meta-type system.
        void* made = QMetaType::create(id);
        EXPECT_NE(made, nullptr) << name;
        // The object came from create(), so it must be released through the same type id, which
        // knows the destructor to run.
        QMetaType::destroy(id, made);
    }
}

#include "records_queued_test.moc"
