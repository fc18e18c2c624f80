#pragma once
// Finishing of a rendered frame: colour-profile conversion of log and HLG
// recordings, the LUT, the colour adjustments, the display gamma of RAW
// previews, the user's logo, the GPS dashboard of exported frames and screenshots, and the
// copy into the output frame buffer. Render thread only, context current.

#include "app/project/data/colorpasses.h"

#include <QDateTime>
#include <QString>

#include <opencv2/core/mat.hpp>

#include <memory>
#include <string>

class QImage;
struct RenderJob;

namespace velmor {
class FrameBuffer;
class RingFrameBuffer;
struct ProjectionParams;
} // namespace velmor
class LogoOverlay;

// Whether the GPS dashboard shows: enabled as a whole and, with a track, any
// cell; without one, the logo, date or timer cell.
struct GpsVisibility {
    bool enabled = false;
    bool anyCell = false; // any of the ten cells
    bool anyTrackless = false; // logo, date or timer
};
bool gpsDashboardVisible(const GpsVisibility& v, bool trackEmpty);
// It is painted into reframed exports and screenshots only.
bool gpsDashboardPainted(bool equirectangularView, int jobType, const QString& screenshotPath);
// The pixels of a painted image as a matrix: ARGB32 forms as four 8-bit
// channels (sharing the image's pixels), Indexed8 as one, RGB888 as three in
// RGB order (copied); others are logged and give an empty matrix.
cv::Mat qImageToCvMat(const QImage& image);

class PostProcessor {
public:
    PostProcessor();
    ~PostProcessor();
    PostProcessor(const PostProcessor&) = delete;
    PostProcessor& operator=(const PostProcessor&) = delete;

    // Builds the engines' programs. False (logged) when one does not build.
    [[nodiscard]] bool init();
    // Runs the passes on the frame under tag 0 of `ring` and draws the result
    // into `output`. `rawPreview`: an undeveloped RAW frame shown in the
    // preview gets the display gamma.
    bool run(RenderJob& job, velmor::RingFrameBuffer& ring, velmor::FrameBuffer& output, bool rawPreview);
    // The view of the frames that follow (the projection of the output with
    // its view rotation), on which the logo is placed. Until set: the whole
    // sphere, equirectangular, unturned.
    void setOutputView(const velmor::ProjectionParams& view);
    const LogoOverlay& logo() const;

    // The LUT in use: loaded again when the path or the file's time or size
    // changed; a file that cannot be read leaves no LUT (logged).
    bool lutLoaded() const { return m_lutOk; }
    int lutLoads() const { return m_lutLoads; }

private:
    bool prepareLut(const QString& path, float strength);
    struct Engines;
    std::unique_ptr<Engines> m_e;
    QString m_lutPath;
    QDateTime m_lutTime;
    qint64 m_lutSize = -1;
    float m_lutStrength = -1.0f;
    bool m_lutOk = false;
    int m_lutLoads = 0;
};
