/*
 * Settles which picture a still job is rendered from, before any drawing happens. Both functions
 * read the unit list, write the job's main picture and then empty the list, so a second call on
 * the same job finds too few units and returns false. A false result leaves the job untouched.
 */
#include "app/processor/jobunits.h"

#include "app/project/data/renderjob.h"
#include "media_io/ffmpeg/avdata.h"

namespace {
// The job's main unit, made when the job has none.
velmor::ffmpeg::AVData& mainUnit(RenderJob& job)
{
    if (!job.avData) {
        job.avData = std::make_shared<velmor::ffmpeg::AVData>();
    }
    return *job.avData;
}
} // namespace

bool composeStillPair(RenderJob& job)
{
    const SourceInfo& info = job.renderConfig.source_info;
    if ((info.media_type != SourceInfo::MEDIA_TYPE_IMAGE_PAIR && info.media_type != SourceInfo::MEDIA_TYPE_RAW_PAIR)
        || job.avDatas.size() < 2 || !job.avDatas[0] || !job.avDatas[1]) {
        return false;
    }
    const cv::Mat first = job.avDatas[0]->image;
    const cv::Mat second = job.avDatas[1]->image;
    // A fresh picture: the main unit may share its pixels with the first unit.
    cv::Mat out = cv::Mat::zeros(first.size(), first.type());
    const bool sameShape = !first.empty() && second.size() == first.size() && second.type() == first.type();
    if (sameShape && info.source_layout == SourceInfo::SOURCE_LAYOUT_TOP_BOTTOM) {
        // An odd count gives the extra row to the second unit: 5 rows make half 2, so rows 0 and 1
        // come from the first picture and rows 2 to 4 from the second.
        const int half = first.rows / 2;
        first.rowRange(0, half).copyTo(out.rowRange(0, half));
        second.rowRange(half, first.rows).copyTo(out.rowRange(half, first.rows));
    } else if (sameShape && info.source_layout == SourceInfo::SOURCE_LAYOUT_SIDE_BY_SIDE) {
        const int half = first.cols / 2;
        first.colRange(0, half).copyTo(out.colRange(0, half));
        second.colRange(half, first.cols).copyTo(out.colRange(half, first.cols));
    }
    mainUnit(job).image = out;
    job.avDatas.clear();
    return true;
}

bool takeFirstUnit(RenderJob& job)
{
    if (job.jobType == RenderJob::JOB_EXPORT || !job.renderConfig.source_info.isImage() || job.avDatas.empty()
        || !job.avDatas[0]) {
        return false;
    }
    if (job.avData) {
        job.avData->image = job.avDatas[0]->image;
    } else {
        // The main unit and the list entry are one object here, kept alive by this pointer after
        // the clear.
        job.avData = job.avDatas[0];
    }
    job.avDatas.clear();
    return true;
}
