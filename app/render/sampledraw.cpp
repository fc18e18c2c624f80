#include "app/render/sampledraw.h"

#include "app/project/data/exportrates.h"
#include "app/project/data/outputinfo.h"
#include "app/project/data/renderconfig.h"
#include "app/render/estimatemoments.h"
#include "app/render/samplecolour.h"
#include "ve_cv_core/camera/rig.h"
#include "ve_cv_core/camera_factory.h"
#include "ve_cv_core/orvane/orvane_metadata.h"
#include "ve_cv_core/projector.h"

#include <opencv2/core/utility.hpp>
#include <opencv2/imgproc.hpp>

extern "C" {
#include <libavutil/frame.h>
#include <libavutil/pixdesc.h>
#include <libswscale/swscale.h>
}

#include <algorithm>
#include <cmath>
#include <memory>

namespace exportestimate {

namespace {

struct ScalerCloser {
    void operator()(SwsContext* s) const { sws_freeContext(s); }
};

// The sample: windows of the export's own picture, at its own pixel density,
// spread over all of it (every part of both lenses), drawn as the renderer
// draws them (at the moments of estimatemoments.h).
constexpr int kWindow = 128; // a side, in the export's pixels, at least ...
constexpr int kWindowsAcross = 20; // ... and this share of the export's width
constexpr int kWindowWidth = 384; // a window's width, in the export's pixels, at least
constexpr int kWindowColumns = 6;
constexpr int kWindowRows = 3;
// The renderer works out its mipmap level from the lens width as if the lens
// saw this many degrees across it.
constexpr double kRendererLensDegrees = 220.0;

// Where the renderer reads a pixel of the export: in which source picture (a
// lens image), where in it (texel edges at whole numbers), at which level of
// its mipmap (0 the picture itself, 1 its half size, ...).
struct Lookup {
    int image = 0;
    double x = 0.0, y = 0.0;
    double level = 0.0;
};

// The mipmap level the renderer reads at for output pixels `step` radians
// apart, from lens images `lensWidth` wide.
double rendererLevel(double step, int lensWidth)
{
    const double zoom = step / (M_PI / double(lensWidth) * kRendererLensDegrees / 180.0);
    return zoom > 0.0 ? std::max(0.0, std::log2(zoom) - 0.5) : 0.0;
}

class PictureGeometry {
public:
    virtual ~PictureGeometry() = default;
    // At the export's position (x, y), in its pixels with edges at whole numbers.
    virtual Lookup at(double x, double y) const = 0;
    // What at() gives at every position of a grid (`xs` across, `ys` down),
    // row by row into `out`; made on every core.
    virtual void grid(const std::vector<double>& xs, const std::vector<double>& ys, std::vector<Lookup>& out) const
    {
        out.assign(xs.size() * ys.size(), Lookup());
        cv::parallel_for_(cv::Range(0, int(ys.size())), [&](const cv::Range& rows) {
            for (int y = rows.start; y < rows.end; ++y) {
                for (size_t x = 0; x < xs.size(); ++x) {
                    out[size_t(y) * xs.size() + x] = at(xs[x], ys[size_t(y)]);
                }
            }
        });
    }
};

// Two fisheye lenses stitched into a 360 x 180 degree equirectangular frame.
class StitchedGeometry : public PictureGeometry {
public:
    StitchedGeometry(const velmor::opencv::Rig& rig, int lensWidth, int lensHeight, int width, int height)
        : m_lensWidth(lensWidth)
        , m_width(width)
        , m_height(height)
    {
        for (int k = 0; k < 2; ++k) {
            const velmor::opencv::Camera& cam = rig.cams[size_t(k)];
            m_lenses[size_t(k)]
                = velmor::ProjectorFactory::makeProjector(velmor::CameraFactory::makeObservation(cam, -1));
            m_axes[size_t(k)] = cam.R.t() * cv::Vec3d(0, 0, 1);
            m_scale[size_t(k)] = cv::Vec2d(double(lensWidth) / cam.width, double(lensHeight) / cam.height);
        }
    }

    bool valid() const { return m_lenses[0] && m_lenses[1]; }

    Lookup at(double x, double y) const override { return lookupOf(rayAt(x, y), rayAt(x + 1.0, y)); }

    // The same as at(), each column's and each row's angles worked out once.
    void grid(const std::vector<double>& xs, const std::vector<double>& ys, std::vector<Lookup>& out) const override
    {
        std::vector<Angle> lons(xs.size()), nextLons(xs.size());
        for (size_t x = 0; x < xs.size(); ++x) {
            lons[x] = Angle(longitude(xs[x]));
            nextLons[x] = Angle(longitude(xs[x] + 1.0));
        }
        out.assign(xs.size() * ys.size(), Lookup());
        cv::parallel_for_(cv::Range(0, int(ys.size())), [&](const cv::Range& rows) {
            for (int y = rows.start; y < rows.end; ++y) {
                const Angle polar(polarAngle(ys[size_t(y)]));
                for (size_t x = 0; x < xs.size(); ++x) {
                    out[size_t(y) * xs.size() + x] = lookupOf(ray(lons[x], polar), ray(nextLons[x], polar));
                }
            }
        });
    }

private:
    struct Angle {
        Angle() = default;
        explicit Angle(double a)
            : sin(std::sin(a))
            , cos(std::cos(a))
        {
        }
        double sin = 0.0, cos = 1.0;
    };

    // The lookup of the ray at a pixel, `next` that at the pixel to its right.
    Lookup lookupOf(const cv::Vec3d& ray, const cv::Vec3d& next) const
    {
        // The lens that looks nearest the ray draws it.
        const int k = ray.dot(m_axes[0]) >= ray.dot(m_axes[1]) ? 0 : 1;
        Lookup l;
        l.image = k;
        float u = 0.f, v = 0.f;
        if (m_lenses[size_t(k)]->forward2Pixel(float(ray[0]), float(ray[1]), float(ray[2]), u, v)) {
            // The lens position p shows the texel edge coordinate p + 1.
            l.x = (double(u) + 1.0) * m_scale[size_t(k)][0];
            l.y = (double(v) + 1.0) * m_scale[size_t(k)][1];
        }
        l.level = rendererLevel(cv::norm(next - ray), m_lensWidth);
        return l;
    }

    // Longitude 0 (the middle column) looks along +z, polar angle 0 (the top) along -y.
    double longitude(double x) const { return (x / m_width - 0.5) * 2.0 * M_PI; }
    double polarAngle(double y) const { return y / m_height * M_PI; }
    static cv::Vec3d ray(const Angle& lon, const Angle& polar)
    {
        return cv::Vec3d(lon.sin * polar.sin, -polar.cos, lon.cos * polar.sin);
    }
    cv::Vec3d rayAt(double x, double y) const { return ray(Angle(longitude(x)), Angle(polarAngle(y))); }

    std::array<std::shared_ptr<velmor::Projector>, 2> m_lenses;
    std::array<cv::Vec3d, 2> m_axes;
    std::array<cv::Vec2d, 2> m_scale;
    int m_lensWidth;
    double m_width, m_height;
};

// The source pictures side by side, drawn onto the whole export.
class ScaledGeometry : public PictureGeometry {
public:
    ScaledGeometry(int images, int imageWidth, int imageHeight, int width, int height)
        : m_images(images)
        , m_imageWidth(imageWidth)
        , m_sx(double(images) * imageWidth / width)
        , m_sy(double(imageHeight) / height)
        , m_level(std::max(0.0, std::log2(std::max(m_sx, m_sy)) - 0.5))
    {
    }

    Lookup at(double x, double y) const override
    {
        Lookup l;
        const double sx = x * m_sx;
        l.image = std::clamp(int(sx / m_imageWidth), 0, m_images - 1);
        l.x = sx - double(l.image) * m_imageWidth;
        l.y = y * m_sy;
        l.level = m_level;
        return l;
    }

private:
    int m_images;
    double m_imageWidth, m_sx, m_sy, m_level;
};

// A usable lens: a focal length and an image of pixels.
bool usableLens(const velmor::opencv::Camera& cam)
{
    return std::isfinite(cam.fx) && cam.fx > 0.0 && cam.width > 0 && cam.height > 0 && std::isfinite(cam.cx)
        && std::isfinite(cam.cy);
}

// Two ideal lenses of 200 degrees, back to back, for a source without a rig.
velmor::opencv::Rig idealRig(int lensWidth, int lensHeight)
{
    velmor::opencv::Rig rig;
    rig.num_cams = 2;
    rig.cams.resize(2);
    const double halfField = 100.0 * M_PI / 180.0;
    for (int k = 0; k < 2; ++k) {
        velmor::opencv::Camera& c = rig.cams[size_t(k)];
        c.width = lensWidth;
        c.height = lensHeight;
        c.fov = 200;
        const double f = 0.47 * std::min(lensWidth, lensHeight) / halfField;
        c.set_KD(
            cv::Matx33d(f, 0, lensWidth / 2.0, 0, f, lensHeight / 2.0, 0, 0, 1), cv::Vec4d::all(0), cv::Vec4d::all(0));
        c.set_RT(k == 0 ? cv::Matx33d::eye() : cv::Matx33d(-1, 0, 0, 0, 1, 0, 0, 0, -1), cv::Vec3d::all(0));
    }
    return rig;
}

// The renderer's drawing of the export as a geometry: two lenses stitched
// into an equirectangular export, or the source pictures scaled onto it.
std::unique_ptr<PictureGeometry> geometryFor(
    const OutputInfo& output, const RenderConfig& config, const SourceLayout& layout, cv::Size lens)
{
    const SourceInfo& source = config.source_info;
    const bool twoLenses
        = (layout.splitFrame || layout.streams == 2) && !source.isVR180Media() && !source.isSingleMedia();
    if (twoLenses && config.isEquiMode() && lens.width > 0 && lens.height > 0) {
        velmor::opencv::Rig rig = source.metadata && source.metadata->hasRig ? source.metadata->rig : source.rig;
        if (rig.cams.size() < 2 || !usableLens(rig.cams[0]) || !usableLens(rig.cams[1])) {
            rig = idealRig(lens.width, lens.height);
        }
        auto stitched = std::make_unique<StitchedGeometry>(rig, lens.width, lens.height, output.width, output.height);
        if (stitched->valid()) {
            return stitched;
        }
    }
    const int images = layout.splitFrame ? 2 : layout.streams;
    return std::make_unique<ScaledGeometry>(images, lens.width, lens.height, output.width, output.height);
}

// A read is drawn in parts of this many columns and rows of its plane.
constexpr int kDrawStrip = 64;
constexpr int kDrawBand = 128;

// A read's positions and weights over one band of a window's rows, while the
// band is planned.
struct BandMaps {
    cv::Mat mapX, mapY, weight; // the band's size, CV_32F
    bool used = false;
};

// The texels of a read's level that a window's pixels read.
struct TexelBounds {
    bool any = false;
    float minX = 0.0f, maxX = 0.0f, minY = 0.0f, maxY = 0.0f;
};

// Where within a band (`x0`, `y0`: its place in the plane) a read draws: the
// parts of it that its weights reach, each strip of columns where the read
// weighs in it (a lens seen at both sides of a whole picture is not drawn
// across the middle, where the other lens is), each with its positions in
// the remap's fixed point and its weights, kept in the read; the band's
// positions widen `bounds` (`level`: the read's level's size). A position
// that is no number may read any texel.
void keepParts(Read& read, const BandMaps& band, int x0, int y0, cv::Size level, TexelBounds& bounds)
{
    const int width = band.weight.cols, height = band.weight.rows;
    for (int from = 0; from < width; from += kDrawStrip) {
        const int to = std::min(width, from + kDrawStrip);
        int top = height, bottom = -1, first = to, last = -1;
        for (int y = 0; y < height; ++y) {
            const float* w = band.weight.ptr<float>(y);
            const float* mx = band.mapX.ptr<float>(y);
            const float* my = band.mapY.ptr<float>(y);
            for (int x = from; x < to; ++x) {
                if (!(w[x] > 0.0f)) {
                    continue;
                }
                top = std::min(top, y);
                bottom = y;
                first = std::min(first, x);
                last = std::max(last, x);
                const bool known = std::isfinite(mx[x]) && std::isfinite(my[x]);
                if (!bounds.any) {
                    bounds = { true, float(level.width), 0.0f, float(level.height), 0.0f };
                }
                bounds.minX = known ? std::min(bounds.minX, std::max(mx[x], 0.0f)) : 0.0f;
                bounds.maxX = known ? std::max(bounds.maxX, std::min(mx[x], float(level.width))) : float(level.width);
                bounds.minY = known ? std::min(bounds.minY, std::max(my[x], 0.0f)) : 0.0f;
                bounds.maxY = known ? std::max(bounds.maxY, std::min(my[x], float(level.height))) : float(level.height);
            }
        }
        if (bottom < 0) {
            continue;
        }
        const cv::Rect part(first, top, last - first + 1, bottom - top + 1);
        std::pair<cv::Mat, cv::Mat> maps;
        cv::convertMaps(band.mapX(part), band.mapY(part), maps.first, maps.second, CV_16SC2);
        read.drawn.emplace_back(x0 + part.x, y0 + part.y, part.width, part.height);
        read.fixed.push_back(std::move(maps));
        read.weights.push_back(band.weight(part).clone());
    }
}

// A plane of `step` of the export's pixels across and down to each of its
// pixels (1 x 1 luma; 2 x 2 chroma of 4:2:0, 2 x 1 of 4:2:2), each the middle
// of those, read from source planes of a `sourceStep`-th of the source
// picture's size (`lens`: that plane's size). Each window is planned a band
// of rows at a time: a read keeps only the parts it draws.
PlanePlan planPlane(const PictureGeometry& geometry, const std::vector<cv::Rect>& windows, cv::Size size, cv::Size step,
    int sourceStep, int images, cv::Size lens)
{
    PlanePlan plan;
    plan.size = cv::Size(size.width / step.width, size.height / step.height);
    const int maxLevel = std::max(0, int(std::floor(std::log2(std::max(1, std::min(lens.width, lens.height))))) - 1);
    std::map<std::pair<int, int>, Read> reads;
    std::map<std::pair<int, int>, BandMaps> bands;
    // Each read's band by picture and level once found (no level is as deep
    // as 64).
    std::vector<BandMaps*> known(size_t(images) * 64, nullptr);
    auto levelSize
        = [&](int level) { return cv::Size(std::max(1, lens.width >> level), std::max(1, lens.height >> level)); };
    int left = 0;
    std::vector<Lookup> lookups;
    for (const cv::Rect& window : windows) {
        const int width = window.width / step.width, height = window.height / step.height;
        std::map<std::pair<int, int>, TexelBounds> bounds;
        std::vector<double> xs(size_t(std::max(0, width)));
        for (int x = 0; x < width; ++x) {
            xs[size_t(x)] = window.x + step.width * (x + 0.5);
        }
        for (int y0 = 0; y0 < height; y0 += kDrawBand) {
            const int rows = std::min(kDrawBand, height - y0);
            // Each pixel's lookup stands alone: they are made on every core,
            // row by row, and taken in turn below.
            std::vector<double> ys(static_cast<size_t>(rows));
            for (int y = 0; y < rows; ++y) {
                ys[size_t(y)] = window.y + step.height * (y0 + y + 0.5);
            }
            geometry.grid(xs, ys, lookups);
            for (BandMaps* b : known) {
                if (b) {
                    b->mapX.setTo(-1);
                    b->mapY.setTo(-1);
                    b->weight.setTo(0);
                    b->used = false;
                }
            }
            auto bandAt = [&](int image, int level) -> BandMaps& {
                BandMaps*& b = known[size_t(image) * 64 + size_t(level)];
                if (!b) {
                    b = &bands[{ image, level }];
                }
                if (b->weight.size() != cv::Size(width, rows)) {
                    b->mapX = cv::Mat(rows, width, CV_32F, cv::Scalar(-1));
                    b->mapY = cv::Mat(rows, width, CV_32F, cv::Scalar(-1));
                    b->weight = cv::Mat::zeros(rows, width, CV_32F);
                }
                b->used = true;
                return *b;
            };
            for (int y = 0; y < rows; ++y) {
                for (int x = 0; x < width; ++x) {
                    const Lookup& l = lookups[size_t(y) * size_t(width) + size_t(x)];
                    if (l.image < 0 || l.image >= images) {
                        continue;
                    }
                    const double level = std::min(l.level, double(maxLevel));
                    const int base = int(std::floor(level));
                    const double fraction = level - base;
                    for (int k = 0; k < 2; ++k) {
                        const double w = k == 0 ? 1.0 - fraction : fraction;
                        if (w <= 0.0) {
                            continue;
                        }
                        BandMaps& b = bandAt(l.image, base + k);
                        const double scale = double(sourceStep) * double(1 << (base + k));
                        b.mapX.at<float>(y, x) = float(l.x / scale - 0.5);
                        b.mapY.at<float>(y, x) = float(l.y / scale - 0.5);
                        b.weight.at<float>(y, x) = float(w);
                    }
                }
            }
            for (auto& entry : bands) {
                if (!entry.second.used) {
                    continue;
                }
                const auto [image, level] = entry.first;
                Read& r = reads[entry.first];
                r.image = image;
                r.level = level;
                keepParts(r, entry.second, left / step.width, y0, levelSize(level), bounds[entry.first]);
            }
        }
        // A bilinear read takes the texel at and after its position, and two
        // more on each side cover the rounding of positions to the remap's
        // grid.
        for (const auto& entry : bounds) {
            const TexelBounds& t = entry.second;
            if (!t.any || entry.first.second == 0) {
                continue;
            }
            const int level = entry.first.second;
            const cv::Rect levelRect(cv::Point(0, 0), levelSize(level));
            const int tx = int(std::floor(t.minX)) - 2, ty = int(std::floor(t.minY)) - 2;
            plan.texels[entry.first].push_back(
                cv::Rect(tx, ty, int(std::floor(t.maxX)) + 4 - tx, int(std::floor(t.maxY)) + 4 - ty) & levelRect);
        }
        left += window.width;
    }
    plan.source = lens;
    int deepest = 0;
    for (auto& entry : reads) {
        deepest = std::max(deepest, entry.second.level);
        plan.reads.push_back(std::move(entry.second));
    }
    // A texel of a level is the mean of the 2 x 2 beneath it: each level
    // takes twice its own texels of the level above.
    for (int level = deepest; level > 1; --level) {
        for (int image = 0; image < images; ++image) {
            const auto below = plan.texels.find({ image, level });
            if (below == plan.texels.end()) {
                continue;
            }
            std::vector<cv::Rect>& above = plan.texels[{ image, level - 1 }];
            for (const cv::Rect& t : below->second) {
                above.emplace_back(2 * t.x, 2 * t.y, 2 * t.width, 2 * t.height);
            }
        }
    }
    return plan;
}

// Each window is drawn and coded with rows above and below it.
SamplePlan makePlan(const PictureGeometry& geometry, int width, int height, int images, cv::Size lens,
    bool chroma422 = false, bool whole = false)
{
    SamplePlan plan;
    std::vector<cv::Rect> windows;
    // A window grows with the export: a camera's motion moves its picture by
    // as many of the export's pixels as the export is wide, and a window
    // codes what moves in across its edges from scratch, which the whole
    // picture takes from its neighbours.
    // Three bands high, with a band above and one below; a band is whole
    // rows of the encoders' largest blocks.
    const int band = 64 * std::max(1, int(std::lround(std::max(kWindow, (width / kWindowsAcross) & ~15) / 192.0)));
    const int side = 3 * band, margin = band;
    // A window's left and right edges are coded from scratch where a camera's
    // motion moves the picture across them (the whole picture takes it from
    // its neighbours): a window is at least kWindowWidth wide.
    const int wide = std::max(side, kWindowWidth);
    const int budget = kWindowColumns * kWindowRows * kWindow * kWindow;
    if (whole || double(width) * height <= 1.5 * budget || width < kWindowColumns * wide
        || height < kWindowRows * (side + 2 * margin)) {
        // A small export is sampled whole.
        windows.emplace_back(0, 0, width & ~1, height & ~1);
        plan.size = cv::Size(width & ~1, height & ~1);
    } else {
        // One row of windows holds every window: the sample is a strip of them.
        for (int r = 0; r < kWindowRows; ++r) {
            for (int c = 0; c < kWindowColumns; ++c) {
                const int x = int((c + 0.5) * width / kWindowColumns) - wide / 2;
                const int y = std::clamp(
                    int((r + 0.5) * height / kWindowRows) - side / 2 - margin, 0, height - side - 2 * margin);
                windows.emplace_back(x & ~1, y & ~1, wide, side + 2 * margin);
            }
        }
        plan.size = cv::Size(wide * int(windows.size()), side + 2 * margin);
        plan.windowed = true;
        plan.margin = margin;
    }
    if (plan.size.width < 16 || plan.size.height < 16) {
        return SamplePlan();
    }
    plan.luma = planPlane(geometry, windows, plan.size, cv::Size(1, 1), 1, images, lens);
    // The source's chroma is 4:2:0 (as its pictures are drawn); the export's
    // is 4:2:0, or 4:2:2 for ProRes.
    plan.chroma = planPlane(geometry, windows, plan.size, cv::Size(2, chroma422 ? 1 : 2), 2, images,
        cv::Size(lens.width / 2, lens.height / 2));
    return plan;
}

// sum += texels x weight, pixel by pixel (the texels as floats; the product
// rounded before the sum, as a product of planes is).
template <typename T> void addWeighted(const cv::Mat& texels, const cv::Mat& weight, cv::Mat& sum)
{
    for (int y = 0; y < sum.rows; ++y) {
        const T* t = texels.ptr<T>(y);
        const float* w = weight.ptr<float>(y);
        float* s = sum.ptr<float>(y);
        for (int x = 0; x < sum.cols; ++x) {
            s[x] += float(t[x]) * w[x];
        }
    }
}

// Draws one plane of the sample from the source pictures' planes (one per
// picture, all of one depth) as the plan says: a mipmap of each picture as
// deep as the plan reads, each read bilinear, the levels blended. A level
// half the size of the one above is made only where the plan reads it (its
// texels are the means of 2 x 2 beneath them, wherever they lie), and each
// read is drawn only where it weighs: the sum is the same as drawn whole.
const cv::Mat& drawPlane(const std::vector<cv::Mat>& pictures, const PlanePlan& plan, PlaneBuffers& buffers)
{
    cv::Mat& sum = buffers.sum;
    sum.create(plan.size, CV_32F);
    sum.setTo(0);
    std::vector<std::vector<cv::Mat>> levels(pictures.size());
    for (const Read& read : plan.reads) {
        std::vector<cv::Mat>& mip = levels[size_t(read.image)];
        const cv::Mat& picture = pictures[size_t(read.image)];
        if (mip.empty()) {
            mip.push_back(picture);
        }
        while (int(mip.size()) <= read.level) {
            const int level = int(mip.size());
            const cv::Mat& above = mip.back();
            const cv::Size size(std::max(1, above.cols / 2), std::max(1, above.rows / 2));
            cv::Mat& half = buffers.levels[{ read.image, level }];
            if (half.size() != size || half.type() != above.type()) {
                half = cv::Mat::zeros(size, above.type());
            }
            const auto texels = plan.texels.find({ read.image, level });
            if (picture.size() == plan.source && above.cols == 2 * size.width && above.rows == 2 * size.height
                && texels != plan.texels.end()) {
                const cv::Rect bounds(0, 0, size.width, size.height);
                for (const cv::Rect& t : texels->second) {
                    const cv::Rect r = t & bounds;
                    if (r.empty()) {
                        continue;
                    }
                    cv::Mat part = half(r);
                    cv::resize(above(cv::Rect(2 * r.x, 2 * r.y, 2 * r.width, 2 * r.height)), part, r.size(), 0, 0,
                        cv::INTER_AREA);
                }
            } else {
                cv::resize(above, half, size, 0, 0, cv::INTER_AREA);
            }
            mip.push_back(half);
        }
        const cv::Mat& texels = mip[size_t(read.level)];
        for (size_t k = 0; k < read.drawn.size(); ++k) {
            const cv::Rect& part = read.drawn[k];
            cv::remap(texels, buffers.drawn, read.fixed[k].first, read.fixed[k].second, cv::INTER_LINEAR,
                cv::BORDER_REPLICATE);
            cv::Mat into = sum(part);
            if (buffers.drawn.depth() == CV_8U) {
                addWeighted<uint8_t>(buffers.drawn, read.weights[k], into);
            } else {
                addWeighted<uint16_t>(buffers.drawn, read.weights[k], into);
            }
        }
    }
    return sum;
}

// Samples of the source's `bits` (full or studio range) as the export's
// `outBits` studio-range codes.
cv::Mat toExportCodes(const cv::Mat& sum, int bits, bool fullRange, bool luma, int outBits)
{
    const double unit = double(1 << (bits - 8));
    double gain = 1.0, offset = 0.0;
    if (fullRange) {
        // Full-range codes into the studio range the read-back writes.
        gain = luma ? 219.0 / 255.0 : 224.0 / 255.0;
        offset = luma ? 16.0 * unit : 128.0 * unit * (1.0 - gain);
    }
    const double toOut = double(1 << outBits) / double(1 << bits);
    cv::Mat out;
    sum.convertTo(out, outBits > 8 ? CV_16U : CV_8U, gain * toOut, offset * toOut);
    if (outBits > 8 && outBits < 16) {
        out = cv::min(out, double((1 << outBits) - 1));
    }
    return out;
}

// The source pictures of one decoded frame per stream (lens images cut from
// a frame that holds both).
std::vector<std::array<cv::Mat, 3>> picturesOf(const std::vector<Planes>& frames, const SourceLayout& layout)
{
    std::vector<std::array<cv::Mat, 3>> pictures;
    if (layout.splitFrame && !frames.empty()) {
        const std::array<cv::Mat, 3>& p = frames.front().planes;
        for (int k = 0; k < 2; ++k) {
            std::array<cv::Mat, 3> lens;
            for (int i = 0; i < 3; ++i) {
                const int half = p[size_t(i)].cols / 2;
                lens[size_t(i)] = p[size_t(i)].colRange(k * half, (k + 1) * half);
            }
            pictures.push_back(lens);
        }
        return pictures;
    }
    for (const Planes& frame : frames) {
        pictures.push_back(frame.planes);
    }
    return pictures;
}

} // namespace

Planes planesOf(const AVFrame& picture)
{
    Planes out;
    const AVPixelFormat format = AVPixelFormat(picture.format);
    const AVPixFmtDescriptor* desc = av_pix_fmt_desc_get(format);
    if (!desc || picture.width < 2 || picture.height < 2) {
        return out;
    }
    out.fullRange = picture.color_range == AVCOL_RANGE_JPEG || format == AV_PIX_FMT_YUVJ420P
        || format == AV_PIX_FMT_YUVJ422P || format == AV_PIX_FMT_YUVJ444P;
    // The matrix the render thread reads the frame into RGB with.
    if (picture.colorspace == AVCOL_SPC_BT2020_NCL || picture.colorspace == AVCOL_SPC_BT2020_CL) {
        out.matrix = 1;
    } else if (picture.colorspace == AVCOL_SPC_BT470BG || picture.colorspace == AVCOL_SPC_SMPTE170M) {
        out.matrix = 2;
    }
    const int w = picture.width, h = picture.height, cw = (w + 1) / 2, ch = (h + 1) / 2;
    const bool deep = desc->comp[0].depth > 8;
    out.bits = deep ? 10 : 8;
    const AVPixelFormat wanted = deep ? AV_PIX_FMT_YUV420P10LE : AV_PIX_FMT_YUV420P;
    const int type = deep ? CV_16UC1 : CV_8UC1;
    if (format == wanted || (!deep && format == AV_PIX_FMT_YUVJ420P)) {
        out.planes[0] = cv::Mat(h, w, type, picture.data[0], size_t(picture.linesize[0]));
        out.planes[1] = cv::Mat(ch, cw, type, picture.data[1], size_t(picture.linesize[1]));
        out.planes[2] = cv::Mat(ch, cw, type, picture.data[2], size_t(picture.linesize[2]));
        return out;
    }
    std::unique_ptr<SwsContext, ScalerCloser> converter(
        sws_getContext(w, h, format, w, h, wanted, SWS_POINT, nullptr, nullptr, nullptr));
    if (!converter) {
        return Planes();
    }
    for (int i = 0; i < 3; ++i) {
        out.planes[size_t(i)].create(i == 0 ? h : ch, i == 0 ? w : cw, type);
    }
    uint8_t* data[4] = { out.planes[0].data, out.planes[1].data, out.planes[2].data, nullptr };
    const int strides[4] = { int(out.planes[0].step[0]), int(out.planes[1].step[0]), int(out.planes[2].step[0]), 0 };
    if (sws_scale(converter.get(), picture.data, picture.linesize, 0, h, data, strides) != h) {
        return Planes();
    }
    return out;
}

SourceLayout layoutOf(const SourceInfo& source)
{
    SourceLayout l;
    l.streams = std::max(1, int(streamFilesOf(source).size()));
    l.splitFrame
        = l.streams == 1 && source.source_layout == SourceInfo::SOURCE_LAYOUT_SIDE_BY_SIDE && source.lens_count == 2;
    return l;
}

SamplePlan planSample(const OutputInfo& output, const RenderConfig& config, const SourceLayout& layout, cv::Size lens,
    bool chroma422, bool whole)
{
    const std::unique_ptr<PictureGeometry> geometry = geometryFor(output, config, layout, lens);
    return makePlan(
        *geometry, output.width, output.height, layout.splitFrame ? 2 : layout.streams, lens, chroma422, whole);
}

int exportBits(const RenderConfig& config)
{
    const SourceInfo& source = config.source_info;
    return exportrates::tenBitVideo(
               config.output_color_space, SourceInfo::isMediaImage(source.media_type), source.bit_depth)
        ? 10
        : 8;
}

// The export's planes of the sample from one frame of each stream, through
// the export's colour passes; empty when the frames do not fit the plan.
std::array<cv::Mat, 3> drawSample(const std::vector<Planes>& frames, const SourceLayout& layout, const SamplePlan& plan,
    const RenderConfig& config, int outBits, std::array<PlaneBuffers, 2>& buffers)
{
    std::array<cv::Mat, 3> out;
    const std::vector<std::array<cv::Mat, 3>> pictures = picturesOf(frames, layout);
    if (pictures.empty()) {
        return out;
    }
    for (const Planes& f : frames) {
        if (f.planes[0].empty() || f.planes[0].depth() != frames.front().planes[0].depth()) {
            return out;
        }
    }
    const Planes& first = frames.front();
    const std::shared_ptr<const SampleColour> colour
        = SampleColour::forExport(config, first.matrix, first.fullRange, first.bits, outBits);
    std::array<cv::Mat, 3> sums;
    for (int i = 0; i < 3; ++i) {
        std::vector<cv::Mat> planes;
        for (const auto& picture : pictures) {
            planes.push_back(picture[size_t(i)]);
        }
        // The chroma planes are drawn in turn into one plane's buffers.
        const cv::Mat& sum = drawPlane(planes, i == 0 ? plan.luma : plan.chroma, buffers[i == 0 ? 0 : 1]);
        if (colour) {
            sums[size_t(i)] = i == 1 ? sum.clone() : sum;
        } else {
            out[size_t(i)] = toExportCodes(sum, first.bits, first.fullRange, i == 0, outBits);
        }
    }
    return colour ? colour->apply(sums[0], sums[1], sums[2]) : out;
}

} // namespace exportestimate
