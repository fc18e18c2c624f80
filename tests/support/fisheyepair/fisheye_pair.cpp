/*
 * Renders a 2:1 equirectangular picture into the lens images of synthetic fisheye rigs and
 * measures how closely two images agree. The image paths share one route: a ray is made for each
 * output pixel, by lensRays for a lens or panoramaRays for an equirectangular frame, then
 * optionally turned, and sampleAlong looks the picture up along it. A near object, when there is
 * one, is painted afterwards along the same rays, and colour gains come last because they stand
 * for what the lens recorded. The rigs are built from fixed numbers and no state is kept between
 * calls, so equal inputs give equal images.
 */
#include "fisheyepair/fisheye_pair.h"

#include <algorithm>
#include <cmath>

#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include "ve_cv_core/camera_factory.h"
#include "ve_cv_core/projector.h"

namespace vetest {

namespace {

constexpr double kDeg = M_PI / 180.0;
// Columns added on each side of the picture so that the bicubic kernel wraps
// around the 360-degree seam.
constexpr int kWrap = 4;

// Builds a square camera whose focal length follows from its distortion, so lenses with different
// k still fill the same share of the image. The principal point offsets dcx and dcy are fractions
// of the size: 0.0071 at 640 pixels moves the centre by about 4.5 pixels.
velmor::opencv::Camera makeLens(
    int size, const cv::Vec4d& k, double dcx, double dcy, const cv::Matx33d& R, velmor::opencv::Camera::LensFlip flip)
{
    velmor::opencv::Camera c;
    c.width = size;
    c.height = size;
    c.fov = 200;
    c.lens_type = velmor::opencv::Camera::FTHETA;
    c.distortion_type = velmor::opencv::Camera::THETA_DISTORTION;
    // 100 degrees off the axis land at 0.47 of the image size from the centre.
    const double t = 100 * kDeg, t2 = t * t;
    // Solves r = f * t * (1 + k0 t^2 + k1 t^4 + k2 t^6 + k3 t^8) for f, with r = 0.47 * size at t
    // = 100 degrees. At size 640 that radius is 300.8 pixels, which leaves room inside the half
    // width of 320 for the shifted principal point.
    const double f
        = 0.47 * size / (t * (1 + k[0] * t2 + k[1] * t2 * t2 + k[2] * t2 * t2 * t2 + k[3] * t2 * t2 * t2 * t2));
    const cv::Matx33d K(f, 0, size / 2.0 + dcx * size, 0, f, size / 2.0 + dcy * size, 0, 0, 1);
    c.set_KD(K, k, cv::Vec4d::all(0));
    c.set_RT(R, cv::Vec3d(0, 0, 0));
    c.lens_flip = flip;
    return c;
}

std::shared_ptr<velmor::Projector> equirectangular(int width, int height)
{
    velmor::ObservationParameter o;
    o.set_observation_type(velmor::ObservationParameter::EQUIRECTANGULAR);
    o.mutable_equirectangular_parameter()->set_width(static_cast<float>(width));
    o.mutable_equirectangular_parameter()->set_height(static_cast<float>(height));
    return velmor::ProjectorFactory::makeProjector(o);
}

// Samples the picture bicubically along the rays of `rays` (CV_32FC3, one per
// output pixel), each first turned by `turn`.
cv::Mat sampleAlong(const cv::Mat& picture, const cv::Mat& rays, const cv::Matx33d& turn)
{
    // The projector must have the picture's own size, since the positions it returns are used
    // directly as picture coordinates.
    const auto pano = equirectangular(picture.cols, picture.rows);
    cv::Mat mapX(rays.size(), CV_32F), mapY(rays.size(), CV_32F);
    for (int y = 0; y < rays.rows; ++y)
        for (int x = 0; x < rays.cols; ++x) {
            const cv::Vec3f r = rays.at<cv::Vec3f>(y, x);
            const cv::Vec3d d = turn * cv::Vec3d(r[0], r[1], r[2]);
            // Starting values far outside the picture; the lookup clamps such a position to the
            // border instead of reading out of bounds.
            float u = -1e4f, v = -1e4f;
            if (pano->forward2Pixel(
                    static_cast<float>(d[0]), static_cast<float>(d[1]), static_cast<float>(d[2]), u, v)) {
                u -= static_cast<float>(pano->roi[0]);
                v -= static_cast<float>(pano->roi[1]);
            }
            // Moves the position into the padded picture, where picture column 0 is column 4. A
            // lookup at u = -0.3 becomes 3.7 and reads padded columns 2 to 5: the picture's last
            // two columns, then its first two.
            mapX.at<float>(y, x) = u + kWrap;
            mapY.at<float>(y, x) = v + kWrap;
        }
    cv::Mat padded, wrapped, out;
    // Left and right edges meet at the seam, so they wrap; the poles have no row beyond them, so
    // the top and bottom rows are repeated.
    cv::copyMakeBorder(picture, wrapped, 0, 0, kWrap, kWrap, cv::BORDER_WRAP);
    cv::copyMakeBorder(wrapped, padded, kWrap, kWrap, 0, 0, cv::BORDER_REPLICATE);
    cv::remap(padded, out, mapX, mapY, cv::INTER_CUBIC, cv::BORDER_REPLICATE);
    return out;
}

// The object's colour at a point on it (BGR in [0, 1]).
cv::Vec3d objectColour(const NearObject& object, const cv::Vec3d& point)
{
    // Rebuilds the same centre and in-plane axes as hitNearObject, so u runs along the seam and v
    // across it, in metres from the object's centre. The two must stay in step, or the texture
    // slides on the object.
    const double a = object.azimuthDeg * kDeg;
    const cv::Vec3d centre(std::sin(a) * object.distance, std::cos(a) * object.distance, 0);
    const cv::Vec3d t1(std::cos(a), -std::sin(a), 0), t2(0, 0, 1);
    const double u = (point - centre).dot(t1), v = (point - centre).dot(t2);
    // The amplitudes 0.28 and 0.12 keep base within 0.1 to 0.9, so each channel computed from it
    // stays inside [0, 1] and nothing clips before the gains. Because the pattern depends only on
    // the point hit, both lenses and the truth see the same texture.
    const double base = 0.5 + 0.28 * std::sin(2 * M_PI * u / 0.11) * std::cos(2 * M_PI * v / 0.09)
        + 0.12 * std::sin(2 * M_PI * (u + 0.7 * v) / 0.045);
    return cv::Vec3d(base * 0.8 + 0.1, base, 1.0 - base * 0.7);
}

// Paints the object over `image` where the rays (CV_32FC3, one per pixel) from
// `origin` meet it.
void paintObject(cv::Mat& image, const cv::Mat& rays, const cv::Vec3d& origin, const NearObject& object)
{
    // Colours are scaled to the image's own depth, 8 or 16 bits; a fourth channel keeps its value
    // because only the first three are written.
    const double peak = image.depth() == CV_16U ? 65535.0 : 255.0;
    for (int y = 0; y < rays.rows; ++y)
        for (int x = 0; x < rays.cols; ++x) {
            const cv::Vec3f r = rays.at<cv::Vec3f>(y, x);
            cv::Vec3d hit;
            if (!hitNearObject(object, origin, cv::Vec3d(r[0], r[1], r[2]), hit))
                continue;
            const cv::Vec3d c = objectColour(object, hit);
            for (int k = 0; k < 3; ++k) {
                const double v = c[k] * peak;
                if (image.depth() == CV_16U)
                    image.ptr<ushort>(y)[x * image.channels() + k] = cv::saturate_cast<ushort>(v);
                else
                    image.ptr<uchar>(y)[x * image.channels() + k] = cv::saturate_cast<uchar>(v);
            }
        }
}

void applyGains(cv::Mat& image, const cv::Vec3f& g)
{
    // Gains of exactly one leave the image untouched. The fourth factor of 1 preserves alpha, and
    // products above the depth's peak saturate as on a recording.
    if (g != cv::Vec3f(1, 1, 1))
        cv::multiply(image, cv::Scalar(g[0], g[1], g[2], 1), image);
}

} // namespace

cv::Mat lensRays(const velmor::opencv::Camera& cam, const cv::Vec3f& outside)
{
    const auto lens = velmor::ProjectorFactory::makeProjector(velmor::CameraFactory::makeObservation(cam, -1));
    cv::Mat rays(cam.height, cam.width, CV_32FC3);
    for (int y = 0; y < cam.height; ++y)
        for (int x = 0; x < cam.width; ++x) {
            // backward2Point(p) takes the lens position p + 1: the texel
            // centre x + 0.5 is asked for as x - 0.5.
            cv::Vec3f& r = rays.at<cv::Vec3f>(y, x);
            // The ray is overwritten when the mapping fails, so an unmapped texel holds `outside`
            // and not a leftover value. The default (0, 0, 1) lies in the near object's plane
            // direction, so hitNearObject rejects it and such texels are never painted.
            if (!lens->backward2Point(x - 0.5f, y - 0.5f, r[0], r[1], r[2]))
                r = outside;
        }
    return rays;
}

cv::Matx33d readoutSweep(double band)
{
    // Band 0 gives -5 degrees about y and 0 about x, band 39.5 gives 0 and -1, band 79 gives +5
    // and 0. The middle is therefore not the identity.
    const double s = band / 79.0;
    return rotY(-5.0 + 10.0 * s) * rotX(4.0 * (s - 0.5) * (s - 0.5) - 1.0);
}

std::function<cv::Matx33d(double readout)> readoutSweepTurn()
{
    // The clamp holds the last band's orientation for readouts above 79/80; in a 640-row image the
    // last row sits at 639.5 / 640 * 80 = 79.94 and gets band 79.
    return [](double readout) { return readoutSweep(std::min(79.0, std::max(0.0, readout * 80.0))); };
}

std::vector<Eigen::Matrix3f> readoutSweepRows(bool inverse)
{
    // Everything is taken relative to the middle orientation, which has its own tilt of -1 degree
    // about x. Position 39.5 falls between bands 39 and 40, so no row is exactly the identity.
    const cv::Matx33d centre = readoutSweep(39.5);
    std::vector<Eigen::Matrix3f> rows;
    for (int b = 0; b < 80; ++b) {
        const cv::Matx33d m = centre.t() * readoutSweep(b);
        Eigen::Matrix3f row;
        // The inverse of a rotation is its transpose, so swapping the indices is enough.
        for (int r = 0; r < 3; ++r)
            for (int c = 0; c < 3; ++c)
                row(r, c) = static_cast<float>(inverse ? m(c, r) : m(r, c));
        rows.push_back(row);
    }
    return rows;
}

std::array<ReadoutSweepCase, 3> readoutSweepCases(double rowsAtLeast)
{
    // The fields are name, correct, inverse, atLeast and below. The limit of 99 dB on the first
    // case excludes the 200 dB psnrInBand returns for identical images, while the other two set
    // ceilings of 24 and 20 dB.
    return { {
        { "rows turned back", true, false, rowsAtLeast, 99.0 },
        { "rows turned the other way", true, true, 0.0, 24.0 },
        { "no correction", false, false, 0.0, 20.0 },
    } };
}

cv::Mat turnRowsByReadout(const cv::Mat& rays, const std::function<cv::Matx33d(double readout)>& turn)
{
    cv::Mat turned(rays.size(), CV_32FC3);
    for (int y = 0; y < rays.rows; ++y) {
        // The turn is asked for once per row at the row's centre and applies to all its columns.
        // `turn` must hold a function, since calling an empty std::function throws.
        const cv::Matx33d t = turn((y + 0.5) / rays.rows);
        for (int x = 0; x < rays.cols; ++x) {
            const cv::Vec3f r = rays.at<cv::Vec3f>(y, x);
            const cv::Vec3d d = t * cv::Vec3d(r[0], r[1], r[2]);
            turned.at<cv::Vec3f>(y, x) = cv::Vec3f(float(d[0]), float(d[1]), float(d[2]));
        }
    }
    return turned;
}

cv::Mat panoramaRays(cv::Size size)
{
    const auto pano = equirectangular(size.width, size.height);
    cv::Mat rays(size, CV_32FC3);
    for (int y = 0; y < size.height; ++y)
        for (int x = 0; x < size.width; ++x) {
            // The roi offset added here is the one sampleAlong subtracts, so both directions use
            // the projector's own pixel frame.
            cv::Vec3f& r = rays.at<cv::Vec3f>(y, x);
            pano->backward2Point(
                static_cast<float>(x + pano->roi[0]), static_cast<float>(y + pano->roi[1]), r[0], r[1], r[2]);
        }
    return rays;
}

// Turns +y towards +z for a positive angle.
cv::Matx33d rotX(double deg)
{
    const double c = std::cos(deg * kDeg), s = std::sin(deg * kDeg);
    return cv::Matx33d(1, 0, 0, 0, c, -s, 0, s, c);
}
// Turns +z towards +x, so rotY(180) swaps the forward and backward directions.
cv::Matx33d rotY(double deg)
{
    const double c = std::cos(deg * kDeg), s = std::sin(deg * kDeg);
    return cv::Matx33d(c, 0, s, 0, 1, 0, -s, 0, c);
}
// Turns +x towards +y.
cv::Matx33d rotZ(double deg)
{
    const double c = std::cos(deg * kDeg), s = std::sin(deg * kDeg);
    return cv::Matx33d(c, -s, 0, s, c, 0, 0, 0, 1);
}

std::vector<cv::Mat> renderRigLenses(
    const cv::Mat& picture, const velmor::opencv::Rig& rig, const std::vector<cv::Vec3f>& gains)
{
    std::vector<cv::Mat> images;
    for (size_t k = 0; k < rig.cams.size(); ++k) {
        cv::Mat image = sampleAlong(picture, lensRays(rig.cams[k]), cv::Matx33d::eye());
        // A camera without an entry in `gains` keeps the picture's colours.
        if (k < gains.size())
            applyGains(image, gains[k]);
        images.push_back(image);
    }
    return images;
}

cv::Vec3d lensCentre(int lens, double baseline)
{
    return cv::Vec3d(0, 0, lens == 0 ? baseline / 2 : -baseline / 2);
}

// Intersects the ray with the object's plane, then tests the rectangle. `dir` need not be of unit
// length, and `point` is already written when the ray meets the plane but misses the rectangle, so
// use it only on true.
bool hitNearObject(const NearObject& object, const cv::Vec3d& origin, const cv::Vec3d& dir, cv::Vec3d& point)
{
    const double a = object.azimuthDeg * kDeg;
    const cv::Vec3d n(std::sin(a), std::cos(a), 0);
    const double along = dir.dot(n);
    // Rays parallel to the plane or heading away from it miss; this also avoids dividing by nearly
    // zero.
    if (along <= 1e-9)
        return false;
    // With distance 1.2, a ray along n from the rig centre hits the object's centre at s = 1.2.
    // The same ray from lens 0 at z = 0.015 hits 0.015 m further up z, and that difference is the
    // parallax.
    const double s = (object.distance - origin.dot(n)) / along;
    if (s <= 0)
        return false;
    point = origin + s * dir;
    const cv::Vec3d centre = n * object.distance;
    const cv::Vec3d t1(std::cos(a), -std::sin(a), 0), t2(0, 0, 1);
    return std::fabs((point - centre).dot(t1)) <= object.halfWidth
        && std::fabs((point - centre).dot(t2)) <= object.halfHeight;
}

// The picture as one lens of a rig sees it under the options' turn.
static cv::Mat lensImage(const cv::Mat& picture, const velmor::opencv::Camera& cam, const FisheyePairOptions& options)
{
    const cv::Mat rays = lensRays(cam);
    // A set readoutTurn is applied to the rays first and sampling then uses the identity, so the
    // world is not turned twice.
    return options.readoutTurn
        ? sampleAlong(picture, turnRowsByReadout(rays, options.readoutTurn), cv::Matx33d::eye())
        : sampleAlong(picture, rays, options.worldTurn);
}

FisheyePair renderParallaxPair(const cv::Mat& picture, const ParallaxOptions& options)
{
    // Supplies the rig, the picture and the field tables; its lens images are replaced below,
    // because the object has to be painted before the gains are applied.
    FisheyePair pair = renderFisheyePair(picture, options.pair);
    for (int k = 0; k < 2; ++k) {
        const cv::Mat rays = lensRays(pair.rig.cams[k]);
        cv::Mat image = sampleAlong(picture, rays, options.pair.worldTurn);
        // The rays are passed unturned, so the object stays fixed to the rig while worldTurn moves
        // only the picture behind it. The rig itself has both centres at the origin, so the lens
        // centre comes from lensCentre.
        paintObject(image, rays, lensCentre(k, options.baseline), options.object);
        applyGains(image, options.pair.recordedGains[k]);
        pair.lenses[k] = image;
    }
    return pair;
}

cv::Mat renderParallaxTruth(const cv::Mat& picture, const ParallaxOptions& options)
{
    // Takes the same steps as the lens images but from the origin and without gains, so it shows
    // the scene's own colours.
    const cv::Mat rays = panoramaRays(picture.size());
    cv::Mat truth = sampleAlong(picture, rays, options.pair.worldTurn);
    paintObject(truth, rays, cv::Vec3d(0, 0, 0), options.object);
    return truth;
}

velmor::opencv::Rig fisheyeRig(int lensSize)
{
    velmor::opencv::Rig rig;
    // Lens 0 looks along +z, lens 1 along -z (half a turn about y); both a
    // little off their ideal axes.
    const cv::Matx33d R0 = rotZ(1.2) * rotX(0.7) * rotY(-0.9);
    // The rightmost factor acts on a world direction first: rotY(180) brings -z to the front, and
    // the small turns then misalign the lens.
    const cv::Matx33d R1 = rotZ(-0.8) * rotX(-0.6) * rotY(0.5) * rotY(180);
    rig.cams.push_back(makeLens(
        lensSize, cv::Vec4d(0.021, -0.0052, 0.0007, -0.00004), 0.0071, -0.0043, R0, velmor::opencv::Camera::NO_FLIP));
    rig.cams.push_back(makeLens(
        lensSize, cv::Vec4d(-0.013, 0.0031, -0.0004, 0.00002), -0.0056, 0.0038, R1, velmor::opencv::Camera::BOTH_XY));
    rig.num_cams = 2;
    return rig;
}

velmor::opencv::Rig vr180Rig(int lensSize, double baseline)
{
    velmor::opencv::Rig rig;
    const cv::Matx33d R0 = rotZ(0.8) * rotX(-0.6) * rotY(1.1);
    const cv::Matx33d R1 = rotZ(-1.0) * rotX(0.9) * rotY(-0.7);
    const cv::Vec3d C0(-baseline / 2, 0, 0), C1(baseline / 2, 0, 0);
    rig.cams.push_back(makeLens(
        lensSize, cv::Vec4d(0.018, -0.0047, 0.0006, -0.00003), 0.0062, -0.0051, R0, velmor::opencv::Camera::NO_FLIP));
    rig.cams.push_back(makeLens(
        lensSize, cv::Vec4d(-0.011, 0.0029, -0.0003, 0.00002), -0.0048, 0.0044, R1, velmor::opencv::Camera::NO_FLIP));
    // Narrows only the stated field; the focal length from makeLens still places 100 degrees at
    // 0.47 of the image size.
    rig.cams[0].fov = 190;
    rig.cams[1].fov = 190;
    // The translation is -R * C, so the lens centre C itself maps to the camera's origin. It has
    // to use the same R as the lens.
    rig.cams[0].set_RT(R0, -(R0 * C0));
    rig.cams[1].set_RT(R1, -(R1 * C1));
    rig.num_cams = 2;
    return rig;
}

// Only the picture, the rig and the lens images are filled; lensFovs stays empty.
FisheyePair renderVr180Pair(const cv::Mat& picture, const FisheyePairOptions& options, double baseline)
{
    FisheyePair pair;
    pair.picture = picture;
    pair.rig = vr180Rig(options.lensSize, baseline);
    for (int k = 0; k < 2; ++k) {
        cv::Mat image = lensImage(picture, pair.rig.cams[k], options);
        applyGains(image, options.recordedGains[k]);
        pair.lenses[k] = image;
    }
    return pair;
}

FisheyePair renderFisheyePair(const cv::Mat& picture, const FisheyePairOptions& options)
{
    FisheyePair pair;
    pair.picture = picture;
    pair.rig = fisheyeRig(options.lensSize);
    for (int k = 0; k < 2; ++k) {
        cv::Mat image = lensImage(picture, pair.rig.cams[k], options);
        applyGains(image, options.recordedGains[k]);
        pair.lenses[k] = image;
    }
    // Usable half fields of view: a little inside the 100 degrees each lens
    // sees, varying with azimuth and differing between the lenses.
    pair.lensFovs.assign(2, std::vector<float>(360));
    for (int d = 0; d < 360; ++d) {
        // Lens 0 ranges from 96 to 98 degrees and lens 1 from 96.2 to 97.8. All values stay above
        // 90, so the two nearly opposite fields overlap around the seam.
        pair.lensFovs[0][d] = static_cast<float>(97.0 + 1.0 * std::sin(d * kDeg));
        pair.lensFovs[1][d] = static_cast<float>(97.0 - 0.8 * std::cos(d * kDeg));
    }
    return pair;
}

cv::Mat samplePicture(const cv::Mat& picture, const cv::Mat& rays)
{
    return sampleAlong(picture, rays, cv::Matx33d::eye());
}

cv::Mat turnEquirectangular(const cv::Mat& picture, const cv::Matx33d& turn)
{
    return sampleAlong(picture, panoramaRays(picture.size()), turn);
}

// Squared differences are averaged over the chosen pixels and colour channels. A difference of 1
// in every 8-bit sample gives a mean of 1 and about 48.1 dB. A non-empty mask must be 8-bit and of
// the images' size; its zero pixels are left out.
double psnrInBand(const cv::Mat& a, const cv::Mat& b, double polarFrom, double polarTo, const cv::Mat& mask)
{
    CV_Assert(a.size() == b.size() && a.type() == b.type());
    const double peak = a.depth() == CV_16U ? 65535.0 : 255.0;
    const int channels = std::min(3, a.channels());
    cv::Mat fa, fb;
    a.convertTo(fa, CV_64F);
    b.convertTo(fb, CV_64F);
    double sum = 0;
    long count = 0;
    for (int y = 0; y < a.rows; ++y) {
        // The row's centre decides, with both limits included: with 180 rows, the band 60 to 120
        // takes rows 60 to 119.
        const double polar = (y + 0.5) / a.rows * 180.0;
        if (polar < polarFrom || polar > polarTo)
            continue;
        const double* pa = fa.ptr<double>(y);
        const double* pb = fb.ptr<double>(y);
        for (int x = 0; x < a.cols; ++x) {
            if (!mask.empty() && mask.at<uchar>(y, x) == 0)
                continue;
            for (int c = 0; c < channels; ++c) {
                const double d = pa[x * a.channels() + c] - pb[x * a.channels() + c];
                sum += d * d;
            }
            // Counts pixels, not samples, which is why the mean below also divides by the number
            // of channels.
            ++count;
        }
    }
    // With no pixel selected the result is 0, the same as a very poor match.
    if (count == 0)
        return 0;
    const double mse = sum / (static_cast<double>(count) * channels);
    // Identical images would divide by zero, so they get a fixed 200 dB.
    return mse <= 0 ? 200.0 : 10.0 * std::log10(peak * peak / mse);
}

} // namespace vetest
