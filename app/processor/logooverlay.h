#pragma once
// The user's logo drawn into the panorama: a planar picture placed at the
// zenith or the nadir, turned about its own centre and spanning `logo_fov`
// degrees across its shorter side (a non-square logo spans correspondingly
// more across its longer one), blended over the frame by its own alpha.
// Render thread only, context current.

#include "app/processor/logopicture.h"

#include <opencv2/core/mat.hpp>

#include <QDateTime>

#include <memory>
#include <string>

namespace velmor {
class FrameBuffer;
struct ProjectionParams;
} // namespace velmor

// Where a logo of the given aspect (width / height) lands: its planar source
// projection. `top` puts it at the zenith, otherwise at the nadir;
// `rotationDegrees` turns it about its centre; `fovDegrees` is its span across
// the shorter side.
velmor::ProjectionParams logoSourceProjection(float aspect, bool top, float rotationDegrees, float fovDegrees);

// A logo picture as BGR or BGRA 8-bit pixels: ":/" paths from the program's
// resources, other paths as custom logos (readLogoPicture: scaled to the size
// a logo is drawn at). Empty (logged) when it cannot be read; `result` gets
// the verdict and the size the file's header claims.
cv::Mat loadLogoImage(const std::string& path, LogoPicture* result = nullptr);

class LogoOverlay {
public:
    LogoOverlay();
    ~LogoOverlay();
    LogoOverlay(const LogoOverlay&) = delete;
    LogoOverlay& operator=(const LogoOverlay&) = delete;

    // Builds the warper. False (logged) when it does not build.
    [[nodiscard]] bool init();
    // Makes `path` the logo in use: read again when the path, or the file's
    // time or size, changed. A logo that cannot be read leaves none (logged),
    // never the previous item's. An empty path means no logo.
    bool setLogo(const std::string& path);
    bool hasLogo() const;
    // Why the logo last read is not drawn (Fine when it is, or when there is
    // none), and the size its header claims.
    LogoPicture::Fault fault() const { return m_fault; }
    QSize claimedSize() const { return m_claimed; }
    // Draws the logo over `target`, whose view is `destination`. True when
    // there is no logo to draw.
    bool draw(velmor::FrameBuffer target, const velmor::ProjectionParams& destination, bool top, float rotationDegrees,
        float fovDegrees);
    int loads() const { return m_loads; }

private:
    struct Gpu;
    std::unique_ptr<Gpu> m_gpu;
    std::string m_path;
    QDateTime m_time;
    qint64 m_size = -1;
    int m_loads = 0;
    LogoPicture::Fault m_fault = LogoPicture::Fine;
    QSize m_claimed;
};
