#pragma once
// The stabilised export against a known motion, measured from the pictures
// alone: a camera clip of the known panorama whose two lenses are read out
// row by row (the studio's row model: the stored lens image top row first,
// over the camera type's readout time) or all at once, while the camera pans,
// sways and shakes; its gyroscope and accelerometer samples go into the
// camera's file as the camera writes them. Each exported frame is fitted with
// the turn that best maps it onto the panorama; what the turn leaves is the
// wobble inside the frame.
#include "app/project/data/sourceinfo.h"
#include "camera_pipeline.h"

#include <Eigen/Core>
#include <opencv2/core/mat.hpp>
#include <opencv2/core/matx.hpp>

#include <QString>

#include <string>
#include <vector>

namespace pipelinetest {

// The scene of the clips (kOutW x kOutH): fine detail edge to edge, for the
// points the measurement follows.
const cv::Mat& shutterPanorama();

struct ShutterClipSpec {
    int frames = 60; // at 30 fps
    double imuRate = 1000.0; // samples per second
    bool rollingShutter = true; // false: every row at the frame's time
    Eigen::Vector3d gyroBias = Eigen::Vector3d::Zero(); // rad/s
    // Samples averaged over the period that ends at their stamp (see
    // imuRecordBox), rather than read at it.
    bool averagedSamples = false;
};

struct ShutterClip {
    SourceInfo info; // imported by the reader's probe
    double readoutTime = 0.0; // the camera type's, s
};

// Writes the clip into `folder` and imports it.
ShutterClip makeShutterClip(const ShutterClipSpec& spec, const std::string& folder);

// The turn S of an equirectangular frame against `panorama` (same size): the
// frame's pixel of ray d shows the panorama at S d. Found from `start` by
// tracking a grid of points between the panorama turned by the estimate and
// the frame, then the best rotation of the matched rays (robust to the few
// bad matches). `residuals`: per kept point, degrees between its two rays
// after the fit.
struct FrameTurn {
    bool ok = false;
    cv::Matx33d turn = cv::Matx33d::eye();
    std::vector<double> residuals;
};
FrameTurn fitFrameTurn(const cv::Mat& frame, const cv::Mat& panorama, const cv::Matx33d& start);

struct ExportFigures {
    int frames = 0; // frames measured
    // Turn of each frame against the first one's, degrees.
    double lockMedian = 0.0, lockMax = 0.0;
    // Angle of each frame's down axis from the panorama's, degrees.
    double uprightMedian = 0.0, uprightMax = 0.0;
    // Residuals of all frames after their own turn, degrees.
    double wobbleMedian = 0.0, wobbleP95 = 0.0, wobbleP99 = 0.0;
};
// Decodes every frame of `video` (into `folder`) and measures them.
ExportFigures measureExport(const std::string& video, const QString& folder);

// Exports frames 0 .. frames - 1 of the item in `mode` into folder/name.mp4
// (exportItem, `tweak` last) and measures the export; nothing measured
// (0 frames) when the export failed.
ExportFigures exportAndMeasure(const SourceInfo& info, int frames, int mode, const QString& folder,
    const QString& name, const Tweak& tweak = {});

// One line of figures on stdout.
void printFigures(const char* what, const ExportFigures& figures);

} // namespace pipelinetest
