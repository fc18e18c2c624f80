#pragma once
// The unit of work of the pipeline: a snapshot of the item's edit state, the
// task's export settings, the job type and frame indices, the decoded units,
// the rendered frame and the images read back from it. Always handled as
// QSharedPointer<RenderJob>; only the stage holding the pointer writes to it.

#include "app/project/data/calibrationticket.h"
#include "app/project/data/outputinfo.h"
#include "app/project/data/renderconfig.h"
#include "base/worksession.h"
#include "ve_cv_core/opengl-objects/framebuffer.h"

#include <QMetaType>
#include <QSharedPointer>
#include <QString>

#include <opencv2/core/mat.hpp>

#include <cstdint>
#include <memory>
#include <vector>

namespace velmor {
namespace ffmpeg {
class AVData;
} // namespace ffmpeg
} // namespace velmor

struct RenderJob {
    enum JobType : int32_t {
        JOB_PREVIEW = 0, // decode one frame and render it
        JOB_REFRESH = 1, // re-render the current frame without decoding
        JOB_PLAY = 2, // continuous or range preview
        JOB_UNUSED = 3,
        JOB_EXPORT = 4, // export frame
        JOB_END = 5, // end of stream, or cancel marker
    };

    // A new job for a request, in the session of the work on the calling
    // thread. Frame indices are truncated to 32 bits.
    static QSharedPointer<RenderJob> makeRenderJob(
        const RenderConfig& config, const OutputInfo& output, long first, long last, JobType type, bool canDrop);
    // One job per decoded unit of a request: the configuration, export
    // settings, type, indices, drop flag and session of `job`, the unit, and defaults
    // for everything else (no frame buffer, images, unit list, request strings).
    // An empty pointer, logged, when `job` is empty.
    static QSharedPointer<RenderJob> makeRenderJob(
        QSharedPointer<RenderJob> job, std::shared_ptr<velmor::ffmpeg::AVData> unit);

    RenderJob() = default;
    // Copy-constructs the snapshot in place (no throw-away default item records).
    RenderJob(const RenderConfig& config, const OutputInfo& output);

    RenderConfig renderConfig;
    OutputInfo outputInfo;
    velmor::FrameBuffer frameBuffer; // the rendered frame; copies share the GL objects
    cv::Mat image; // rendered frame read back for the writer
    JobType jobType = JOB_PREVIEW;
    int32_t start_idx = 0;
    int32_t cur_idx = 0;
    int32_t end_idx = 0;
    std::vector<std::shared_ptr<velmor::ffmpeg::AVData>> avDatas; // units of all input streams
    std::shared_ptr<velmor::ffmpeg::AVData> avData; // the job's own unit
    cv::Mat lensImage0; // unstitched lens images
    cv::Mat lensImage1;
    cv::Mat colorFetchImage; // 8-bit image for colour picking
    bool canDrop = false; // a waiting job may be skipped while another waits behind it
    bool seek = true;
    bool rawTip = false;
    bool itemOpened = false;
    QString screenshotPath = QString("");
    QString calibrationFolder = QString("");
    // The calibration request's answer, for the worker that asked only.
    std::shared_ptr<CalibrationTicket::Promise> calibration;
    // The session the job was made in: what its work writes lands only there.
    velmor::worksession::Id session = 0;
};

Q_DECLARE_METATYPE(RenderJob::JobType)
Q_DECLARE_METATYPE(QSharedPointer<RenderJob>)
Q_DECLARE_METATYPE(std::shared_ptr<velmor::ffmpeg::AVData>)
