/*
 * Enters the shared project records in Qt's meta-type table, from the source description and the
 * edit state with its nested parts up to the render job pointer and the whole project. A single
 * function does this through a local static, so the first call performs the registrations and
 * later calls find them done. The IMU types come first, through their own helper.
 */
#include "app/project/data/recordmetatypes.h"

#include "app/project/data/programconfig.h"
#include "app/project/data/projectdata.h"
#include "app/project/data/renderjob.h"
#include "ve_cv_core/orvane/imu_info.h"

#include <QMetaType>

#include <vector>

void registerRecordMetaTypes()
{
    // Initialising a local static is thread-safe and happens on first use, so this works even when
    // called from another file's static initialiser, before main() and whatever the order in which
    // files are initialised.
    static const bool registered = [] {
        velmor::registerImuInfoMetaTypes();
        qRegisterMetaType<SourceInfo>("SourceInfo");
        qRegisterMetaType<RenderConfig>("RenderConfig");
        qRegisterMetaType<RenderConfig::MainViewParams>("RenderConfig::MainViewParams");
        qRegisterMetaType<RenderConfig::KeyFrame>("RenderConfig::KeyFrame");
        qRegisterMetaType<RenderConfig::TrackingFrame>("RenderConfig::TrackingFrame");
        qRegisterMetaType<RenderConfig::TrackingSegment>("RenderConfig::TrackingSegment");
        qRegisterMetaType<RenderConfig::SpeedEffect>("RenderConfig::SpeedEffect");
        qRegisterMetaType<RenderConfig::VRDisplayParams>("RenderConfig::VRDisplayParams");
        qRegisterMetaType<RenderConfig::NormalDisplayParams>("RenderConfig::NormalDisplayParams");
        qRegisterMetaType<RenderConfig::GpsCellInfo>("RenderConfig::GpsCellInfo");
        qRegisterMetaType<RenderConfig::GpsSwitch>("RenderConfig::GpsSwitch");
        qRegisterMetaType<_DefringeInfo>("_DefringeInfo");
        // Undo records carry whole key-frame and segment lists.
        qRegisterMetaType<std::vector<RenderConfig::KeyFrame>>("std::vector<RenderConfig::KeyFrame>");
        qRegisterMetaType<std::vector<RenderConfig::TrackingSegment>>("std::vector<RenderConfig::TrackingSegment>");
        qRegisterMetaType<OutputInfo>("OutputInfo");
        qRegisterMetaType<RenderJob::JobType>("RenderJob::JobType");
        qRegisterMetaType<QSharedPointer<RenderJob>>("QSharedPointer<RenderJob>");
        // Registered by the short name, so a lookup of the text "pAVData" finds this shared
        // pointer type.
        qRegisterMetaType<std::shared_ptr<velmor::ffmpeg::AVData>>("pAVData");
        qRegisterMetaType<ProjectItemData>("ProjectItemData");
        qRegisterMetaType<ProjectData>("ProjectData");
        qRegisterMetaType<ProgramConfig>("ProgramConfig");
        return true;
    }();
    (void)registered;
}
