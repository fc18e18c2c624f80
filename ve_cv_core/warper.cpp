/*
 * Computes, for the pixels of a destination crop, the source positions they are sampled from, and
 * warps images through these tables with cv::remap. A build turns a destination pixel into a 3D
 * point with one projector and that point into a source pixel with the other. In the per-pixel
 * build, positions count from the source crop's corner, and -1, -1 with mask 0 marks a pixel
 * without a source. Tables may also come from setMaps, copyMapsFrom or a stored message, and
 * warping then needs no projectors.
 */
#include "ve_cv_core/warper.h"

#include "base/velog.h"
#include "ve_cv_core/projector.h"
#include "ve_cv_core/utils/hex.h"

#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include <cctype>
#include <cstdlib>

namespace velmor {
namespace {

constexpr const char* kModule = "velmor::Warper";
// 22 squared is 484, while 23 squared would be 529.
constexpr int kMaxSubPixel = 22; // k * k channels must fit the image library's 512

// The four roi entries are read as left, top, right and bottom, the last two exclusive: width is
// roi[2] - roi[0].
bool usable(const std::shared_ptr<Projector>& p)
{
    return p && p->roi.size() >= 4;
}

} // namespace

bool Warper::initFromObservations(const ObservationParameter& src, const ObservationParameter& dst)
{
    // Both descriptions are stored before the factory is asked, so after a false return they are
    // already replaced and either projector may be null.
    src_param.CopyFrom(src);
    dst_param.CopyFrom(dst);
    src_projector = ProjectorFactory::makeProjector(src_param);
    dst_projector = ProjectorFactory::makeProjector(dst_param);
    return src_projector && dst_projector;
}

bool Warper::initFromObservations(const std::string& src, const std::string& dst)
{
    ObservationParameter s, d;
    if (!s.ParseFromString(src) || !d.ParseFromString(dst)) {
        logE(kModule, __FUNCTION__, __LINE__, "projection descriptions do not parse");
        return false;
    }
    if (!initFromObservations(s, d))
        logW(kModule, __FUNCTION__, __LINE__, "no projector for one of the descriptions");
    // True says that both messages parsed, not that projectors exist; a later build checks for
    // those itself.
    return true;
}

bool Warper::setProjectors(const std::shared_ptr<Projector>& src, const std::shared_ptr<Projector>& dst)
{
    if (!src || !dst)
        return false;
    src_projector = src;
    dst_projector = dst;
    // Keeps the stored descriptions in step with the projectors, since save2Proto writes the
    // descriptions and loadFromProto makes projectors from them.
    src_param.CopyFrom(src->parameter);
    dst_param.CopyFrom(dst->parameter);
    return true;
}

void Warper::buildWarpingTable(Options opts)
{
    options = std::move(opts);
    const std::string& sp = options["sub_pixel"];
    if (!sp.empty()) {
        const long n = std::strtol(sp.c_str(), nullptr, 10);
        // An empty option keeps the present factor. "4" gives 4, while "1", "-3" or text that is
        // no number gives 1; large values stop at 1048576.
        sub_pixel = n >= 2 ? static_cast<int32_t>(std::min<long>(n, 1 << 20)) : 1;
    }
    check_src_roi = options["check_src_roi"] != "off";
    const bool wholeImage = options["build_map_gpu"] != "off" && gpu_build;
    if (!usable(src_projector) || !usable(dst_projector)) {
        logE(kModule, __FUNCTION__, __LINE__, "no initialised projectors to build a table from");
        return;
    }
    if (wholeImage) {
        buildSingleWarpingTable(src_projector, dst_projector);
    } else {
        // Fresh matrices, because create() reuses a buffer of matching size and type: building
        // straight into the members could overwrite tables that a copy of this warper still uses.
        cv::Mat x, y, m;
        buildSingleWarpingTable(src_projector, dst_projector, x, y, m);
        xmap.mat = x;
        ymap.mat = y;
        mask.mat = m;
    }
}

void Warper::buildWarpingTable(const std::string& serialisedOptions)
{
    OptionsProto p;
    Options opts;
    if (p.ParseFromString(serialisedOptions))
        opts.loadFromProto(p);
    else
        logW(kModule, __FUNCTION__, __LINE__, "options do not parse; building with defaults");
    buildWarpingTable(opts);
}

void Warper::buildSingleWarpingTable(const std::shared_ptr<Projector>& src, const std::shared_ptr<Projector>& dst,
    cv::Mat& x, cv::Mat& y, cv::Mat& m, bool parallel) const
{
    if (!usable(src) || !usable(dst))
        return;
    const std::vector<int32_t> d = dst->roi, s = src->roi;
    const int W = d[2] - d[0], H = d[3] - d[1];
    // An empty destination crop clears the outputs, whereas unusable projectors leave them as they
    // were.
    if (W <= 0 || H <= 0) {
        x.release();
        y.release();
        m.release();
        return;
    }
    x.create(H, W, CV_32FC1);
    y.create(H, W, CV_32FC1);
    m.create(H, W, CV_8UC1);
    const float sx0 = static_cast<float>(s[0]), sy0 = static_cast<float>(s[1]);
    const float sx1 = static_cast<float>(s[2]), sy1 = static_cast<float>(s[3]);
    const bool check = check_src_roi;
    const Projector& sp = *src;
    const Projector& dp = *dst;
    // Each row is written by one task only, so the rows can run in parallel without locks.
    auto rows = [&](const cv::Range& r) {
        for (int i = r.start; i < r.end; ++i) {
            float* ox = x.ptr<float>(i);
            float* oy = y.ptr<float>(i);
            uchar* om = m.ptr<uchar>(i);
            for (int j = 0; j < W; ++j) {
                float X, Y, Z, su, sv;
                // Entry (j, i) stands for pixel (d[0] + j, d[1] + i) of the full projection: with
                // a crop starting at 64, column 0 asks for pixel 64.
                bool ok = dp.backward2Point(static_cast<float>(d[0] + j), static_cast<float>(d[1] + i), X, Y, Z)
                    && sp.forward2Pixel(X, Y, Z, su, sv);
                // Half a pixel is allowed before the left and top edges, none at the right and
                // bottom. For a crop from 100 to 200, 99.5 passes and is stored as -0.5, 199.9 is
                // stored as 99.9, and 200 fails. With the check off, positions outside the crop
                // are stored too, and the border mode of remap decides what they show.
                if (ok && check)
                    ok = sv >= sy0 - 0.5f && sv < sy1 && su >= sx0 - 0.5f && su < sx1;
                if (ok) {
                    ox[j] = su - sx0;
                    oy[j] = sv - sy0;
                    om[j] = 1;
                } else {
                    ox[j] = -1;
                    oy[j] = -1;
                    om[j] = 0;
                }
            }
        }
    };
    if (parallel)
        cv::parallel_for_(cv::Range(0, H), rows);
    else
        rows(cv::Range(0, H));
}

void Warper::buildSingleWarpingTable(const std::shared_ptr<Projector>& src, const std::shared_ptr<Projector>& dst)
{
    if (!usable(src) || !usable(dst))
        return;
    // Into new memory: a copy of this warper may share the old tables.
    xmap.mat = cv::Mat();
    ymap.mat = cv::Mat();
    mask.mat = cv::Mat();
    Datum points;
    // This step has to come first: its points and mask are what the source projector works from.
    // check_src_roi is not passed on in this build.
    dst->backward2Point(mask, points);
    src->forward2Pixel(points, mask, xmap, ymap);
}

void Warper::buildSubpixelWarpingTable(const std::shared_ptr<Projector>& src, const std::shared_ptr<Projector>& dst,
    int factor, cv::Mat& x, cv::Mat& y, cv::Mat& m)
{
    if (factor <= 1) {
        // Here the result goes into the members xmap, ymap and mask, and x, y and m stay
        // untouched.
        buildSingleWarpingTable(src, dst);
        return;
    }
    if (!usable(src) || !usable(dst))
        return;
    if (factor > kMaxSubPixel) {
        logW(kModule, __FUNCTION__, __LINE__, "sub-pixel factor %d reduced to %d", factor, kMaxSubPixel);
        factor = kMaxSubPixel;
    }
    const std::vector<int32_t> d = dst->roi, s = src->roi;
    const int W = d[2] - d[0], H = d[3] - d[1];
    if (W <= 0 || H <= 0)
        return;
    const int k = factor, n = k * k;
    x.create(H, W, CV_32FC(n));
    y.create(H, W, CV_32FC(n));
    m.create(H, W, CV_8UC(n));
    // Samples start on the pixel's own coordinate: a factor of 4 gives offsets 0, 0.25, 0.5 and
    // 0.75, so neighbouring pixels share none.
    const float step = 1.f / static_cast<float>(k);
    const float sx0 = static_cast<float>(s[0]), sy0 = static_cast<float>(s[1]);
    const float sx1 = static_cast<float>(s[2]), sy1 = static_cast<float>(s[3]);
    const Projector& sp = *src;
    const Projector& dp = *dst;
    cv::parallel_for_(cv::Range(0, H), [&](const cv::Range& r) {
        for (int i = r.start; i < r.end; ++i) {
            float* ox = x.ptr<float>(i);
            float* oy = y.ptr<float>(i);
            uchar* om = m.ptr<uchar>(i);
            for (int j = 0; j < W; ++j)
                for (int b = 0; b < k; ++b)
                    for (int a = 0; a < k; ++a) {
                        // With k = 2, column 3, a = 0 and b = 1, c is 3 * 4 + 1 * 2 + 0 = 14, the
                        // sample half a pixel below the pixel's coordinate.
                        const size_t c = static_cast<size_t>(j) * n + b * k + a;
                        float X, Y, Z, su, sv;
                        // The source crop is checked here whatever check_src_roi says.
                        const bool ok = dp.backward2Point(d[0] + j + a * step, d[1] + i + b * step, X, Y, Z)
                            && sp.forward2Pixel(X, Y, Z, su, sv) && sv >= sy0 - 0.5f && sv < sy1 && su >= sx0 - 0.5f
                            && su < sx1;
                        ox[c] = ok ? su - sx0 : -1.f;
                        oy[c] = ok ? sv - sy0 : -1.f;
                        om[c] = ok ? 1 : 0;
                    }
        }
    });
}

void Warper::warpImage(const cv::Mat& src, cv::Mat& dst, int borderMode, int interpolation) const
{
    // Sub-pixel tables have several channels and are refused here. dst is left as it was after a
    // refusal.
    if (src.empty() || xmap.empty() || ymap.empty() || xmap.type() != CV_32FC1 || ymap.type() != CV_32FC1
        || xmap.size() != ymap.size()) {
        logE(kModule, __FUNCTION__, __LINE__, "nothing to warp or no usable tables");
        return;
    }
    // The result has the tables' size, not the image's. With BORDER_CONSTANT, an entry of -1, -1
    // lies outside the image and gives 0.
    cv::remap(src, dst, xmap.readonly_mat(), ymap.readonly_mat(), interpolation, borderMode, cv::Scalar::all(0));
}

void Warper::warpImage(const Datum& src, Datum& dst, int borderMode, int interpolation) const
{
    if (src.empty())
        return;
    auto it = options.entries.find("remap_gpu");
    if (it != options.entries.end() && it->second == "on")
        return;
    warpImage(src.readonly_mat(), dst.mutable_mat(), borderMode, interpolation);
}

std::string Warper::warpImage(const std::string& serialisedDatum) const
{
    DatumProto in;
    if (!in.ParseFromString(serialisedDatum)) {
        logE(kModule, __FUNCTION__, __LINE__, "image message does not parse");
        return std::string();
    }
    Datum src(in), dst;
    warpImage(src, dst, cv::BORDER_CONSTANT, cv::INTER_CUBIC);
    DatumProto out;
    dst.save2Proto(out);
    return bytes2hexstring(out.SerializeAsString());
}

// Narrows the mask to the pixels whose source pixel is set as well. The maps keep their positions
// until updateXYmaps is called.
void Warper::updateSourceMask(const Datum& sourceMask)
{
    if (sourceMask.empty() || mask.empty())
        return;
    cv::Mat warped;
    // Nearest neighbour, so that mask values are taken over whole and not blended at edges.
    warpImage(sourceMask.readonly_mat(), warped, cv::BORDER_CONSTANT, cv::INTER_NEAREST);
    if (warped.size() != mask.size() || warped.type() != mask.type()) {
        logE(kModule, __FUNCTION__, __LINE__, "source mask does not match the table");
        return;
    }
    cv::Mat combined;
    // A bitwise AND, not a logical one: a table value of 1 with a source value of 255 gives 1, but
    // with a source value of 2 gives 0.
    cv::bitwise_and(mask.readonly_mat(), warped, combined);
    mask.mat = combined;
}

// Carries the mask over into the maps: remap does not see the mask, so a pixel masked out later
// would otherwise still be sampled.
void Warper::updateXYmaps()
{
    if (mask.empty() || xmap.size() != mask.size() || ymap.size() != mask.size())
        return;
    // New tables rather than writes into the old ones, which copies may share.
    const cv::Mat invalid = mask.readonly_mat() == 0;
    cv::Mat x = xmap.readonly_mat().clone();
    cv::Mat y = ymap.readonly_mat().clone();
    x.setTo(-1, invalid);
    y.setTo(-1, invalid);
    xmap.mat = x;
    ymap.mat = y;
}

void Warper::setMaps(const Datum& x, const Datum& y, const Datum& m)
{
    xmap = x;
    ymap = y;
    if (!m.empty()) {
        mask = m;
        return;
    }
    // Invalid entries are marked -1; 0 is a valid first row or column.
    if (x.empty() || y.empty() || x.size() != y.size()) {
        mask.mat = cv::Mat();
        return;
    }
    // A pixel is valid when neither coordinate is -1. The comparisons give 255 where the table
    // build writes 1, so masks should be tested against 0.
    cv::Mat valid;
    cv::bitwise_and(x.readonly_mat() != -1, y.readonly_mat() != -1, valid);
    mask.mat = valid;
}

void Warper::copyMapsFrom(const Datum& x, const Datum& y, const Datum& m)
{
    copyMapsFrom(x.readonly_mat(), y.readonly_mat(), m.readonly_mat());
}

// Deep copies: later writes to the caller's matrices do not reach this warper. An empty m leaves
// the mask empty, and inited then derives it.
void Warper::copyMapsFrom(const cv::Mat& x, const cv::Mat& y, const cv::Mat& m)
{
    xmap.mat = x.clone();
    ymap.mat = y.clone();
    mask.mat = m.clone();
}

void Warper::getMaps(Datum& x, Datum& y) const
{
    x = xmap;
    y = ymap;
}

// The mask stays; inited gives false from here on because it looks at the maps first.
void Warper::releaseMaps()
{
    xmap.release();
    ymap.release();
}

bool Warper::inited()
{
    if (xmap.empty() || ymap.empty() || xmap.type() != ymap.type() || xmap.size() != ymap.size())
        return false;
    // A query that may also write: a missing mask is derived by the same rule as in setMaps.
    if (mask.empty()) {
        cv::Mat valid;
        cv::bitwise_and(xmap.readonly_mat() != -1, ymap.readonly_mat() != -1, valid);
        mask.mat = valid;
    }
    return true;
}

// Source to destination, against the direction of the tables. Both pixels are in full projection
// coordinates, and neither is tested against a crop.
bool Warper::forward(float u, float v, float& x, float& y) const
{
    if (!usable(src_projector) || !usable(dst_projector))
        return false;
    float X, Y, Z;
    return src_projector->backward2Point(u, v, X, Y, Z) && dst_projector->forward2Pixel(X, Y, Z, x, y);
}

bool Warper::backward(float u, float v, float& x, float& y) const
{
    if (!usable(src_projector) || !usable(dst_projector))
        return false;
    float X, Y, Z;
    return dst_projector->backward2Point(u, v, X, Y, Z) && src_projector->forward2Pixel(X, Y, Z, x, y);
}

bool Warper::forwardPixel(float x, float y, float& ox, float& oy) const
{
    if (!usable(src_projector) || !usable(dst_projector))
        return false;
    const auto& s = src_projector->roi;
    const auto& d = dst_projector->roi;
    float X, Y, Z;
    // Takes and gives positions relative to the crops: with a source crop starting at (100, 50),
    // the point (10, 20) is looked up as (110, 70). The result may be negative or beyond the
    // destination crop.
    if (!src_projector->backward2Point(s[0] + x, s[1] + y, X, Y, Z) || !dst_projector->forward2Pixel(X, Y, Z, ox, oy))
        return false;
    ox -= static_cast<float>(d[0]);
    oy -= static_cast<float>(d[1]);
    return true;
}

// For whole x and y this is the position that the per-pixel build computes for that table entry,
// before its source crop check.
bool Warper::backwardPixel(float x, float y, float& ox, float& oy) const
{
    if (!usable(src_projector) || !usable(dst_projector))
        return false;
    const auto& s = src_projector->roi;
    const auto& d = dst_projector->roi;
    float X, Y, Z;
    if (!dst_projector->backward2Point(d[0] + x, d[1] + y, X, Y, Z) || !src_projector->forward2Pixel(X, Y, Z, ox, oy))
        return false;
    ox -= static_cast<float>(s[0]);
    oy -= static_cast<float>(s[1]);
    return true;
}

// The options, sub_pixel, check_src_roi and gpu_build are not stored.
void Warper::save2Proto(WarperProto& msg)
{
    msg.mutable_src_param()->CopyFrom(src_param);
    msg.mutable_dst_param()->CopyFrom(dst_param);
    xmap.save2Proto(*msg.mutable_xmap());
    ymap.save2Proto(*msg.mutable_ymap());
    mask.save2Proto(*msg.mutable_mask());
}

void Warper::loadFromProto(const WarperProto& msg)
{
    xmap.loadFromProto(msg.xmap());
    ymap.loadFromProto(msg.ymap());
    mask.loadFromProto(msg.mask());
    // The result is not looked at: the tables are already restored, and warping works from them
    // even when no projector can be made.
    initFromObservations(msg.src_param(), msg.dst_param());
}

} // namespace velmor
