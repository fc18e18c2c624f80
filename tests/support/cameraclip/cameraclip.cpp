/*
 * Renders a panorama through the lenses of a rig, joins the first two views side by side and
 * encodes that one picture over and over as an H.264 video. The same rig supplies both the picture
 * and the text of the RIG tag, so the two agree. The tag box is added to the path only after the
 * writer has been released without error. The event-loop wait is independent of the clip code.
 */
#include "cameraclip/cameraclip.h"

#include "camerafile/camerafile.h"
#include "camerafile/camerafile_video.h"
#include "fisheyepair/fisheye_pair.h"
#include "media_io/ffmpeg/ffmpegwritervideo.h"
#include "media_io/ffmpeg/outputstream.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QThread>

#include <opencv2/core.hpp>

namespace vetest {

bool writePanoramaCameraClip(const std::string& path, const cv::Mat& panorama, int lensSize, int frames)
{
    return writePanoramaCameraClip(path, panorama, fisheyeRig(lensSize), frames);
}

bool writePanoramaCameraClip(
    const std::string& path, const cv::Mat& panorama, const velmor::opencv::Rig& rig, int frames)
{
    namespace cf = camerafile;
    using namespace velmor::ffmpeg;
    const std::vector<cv::Mat> lenses = renderRigLenses(panorama, rig);
    cv::Mat pair;
    cv::hconcat(lenses[0], lenses[1], pair);
    FFmpegWriterVideo writer;
    if (!writer.open(path, WriterConfig(), "")) {
        return false;
    }
    auto video = writer.addVideoStream();
    video->set(CODEC_NAME, "libx264");
    video->set(WIDTH, pair.cols);
    video->set(HEIGHT, pair.rows);
    video->set(FPS, 30.0);
    video->set(CRF, 12);
    if (writer.openOutputIO(false) < 0) {
        return false;
    }
    bool ok = true;
    for (int i = 0; i < frames; ++i) {
        // The write stands left of &&, so later frames are still submitted after one fails, while
        // the failure stays in ok; release() below follows the same pattern.
        ok = (writer << pair) && ok;
    }
    ok = writer.release() && ok;
    std::string rigText;
    for (size_t i = 0; i < rig.cams.size(); ++i) {
        rigText += rig.cams[i].toString(int8_t(i), false) + " ";
    }
    // The && also guards the file: after a failed encode no box is appended.
    return ok
        && cf::appendBoxes(path,
            cf::box("vfix", cf::tagBlock({ cf::textTag("PRODUCT", "Orvane+Tarvo"), cf::textTag("RIG", rigText) })));
}

bool waitForEvents(const std::function<bool()>& done, int ms)
{
    QElapsedTimer t;
    t.start();
    // The condition is tested before the clock, so one that already holds returns without
    // processing events. The short sleep keeps the loop from spinning.
    while (!done() && t.elapsed() < ms) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        QThread::msleep(2);
    }
    // Asked once more, so a condition that became true in the last pass counts even when the time
    // is up; done must therefore bear repeated calls.
    return done();
}

} // namespace vetest
