#include "fisheyeclip/fisheye_clip.h"

#include "fisheyepair/fisheye_pair.h"
#include "media_io/ffmpeg/avdata.h"
#include "media_io/ffmpeg/ffmpegwritervideo.h"
#include "media_io/ffmpeg/outputstream.h"
#include "stills/stillfixtures.h"

#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <cmath>

namespace vetest {

namespace {

// Fine, seeded texture: a random field of `scale` pixels, in [-1, 1].
cv::Mat texture(int width, int height, double scale, unsigned seed)
{
    cv::RNG rng(seed);
    const int w = std::max(2, int(width / scale)), h = std::max(2, int(height / scale));
    cv::Mat coarse(h, w, CV_32F);
    rng.fill(coarse, cv::RNG::UNIFORM, -1.0, 1.0);
    cv::Mat fine;
    cv::resize(coarse, fine, cv::Size(width, height), 0, 0, cv::INTER_CUBIC);
    return fine;
}

// A BGR picture as 10-bit studio-range 4:2:0 planes, written as one frame.
bool writeTenBit(velmor::ffmpeg::FFmpegWriterVideo& writer, const cv::Mat& picture, bool bt2020)
{
    cv::Mat y10, u10, v10;
    if (bt2020) {
        // The BT.2020 matrix, studio range, chroma the mean of each 2 x 2.
        cv::Mat bgr;
        picture.convertTo(bgr, CV_32FC3, 1.0 / 255.0);
        cv::Mat c[3];
        cv::split(bgr, c);
        const cv::Mat y = 0.2627 * c[2] + 0.6780 * c[1] + 0.0593 * c[0];
        const cv::Mat cb = (c[0] - y) / 1.8814, cr = (c[2] - y) / 1.4746;
        cv::Mat cbHalf, crHalf;
        cv::resize(cb, cbHalf, cv::Size(picture.cols / 2, picture.rows / 2), 0, 0, cv::INTER_AREA);
        cv::resize(cr, crHalf, cv::Size(picture.cols / 2, picture.rows / 2), 0, 0, cv::INTER_AREA);
        y.convertTo(y10, CV_16U, 876.0, 64.0);
        cbHalf.convertTo(u10, CV_16U, 896.0, 512.0);
        crHalf.convertTo(v10, CV_16U, 896.0, 512.0);
        return writer.encode(y10, u10, v10, -1, -1.0, -1);
    }
    cv::Mat yuv;
    cv::cvtColor(picture, yuv, cv::COLOR_BGR2YUV_I420);
    const int h = picture.rows;
    const cv::Mat y = yuv.rowRange(0, h);
    const cv::Mat u = yuv.rowRange(h, h + h / 4).reshape(1, h / 2);
    const cv::Mat v = yuv.rowRange(h + h / 4, h + h / 2).reshape(1, h / 2);
    // Full-range codes to studio range, four codes a level.
    y.convertTo(y10, CV_16U, 4.0 * 219.0 / 255.0, 64.0);
    u.convertTo(u10, CV_16U, 4.0 * 224.0 / 255.0, 512.0 - 512.0 * 224.0 / 255.0);
    v.convertTo(v10, CV_16U, 4.0 * 224.0 / 255.0, 512.0 - 512.0 * 224.0 / 255.0);
    return writer.encode(y10, u10, v10, -1, -1.0, -1);
}

// The shells of fireworks alive at frame `index`, drawn over `scene` (a
// panorama): each lives kShellLife frames, bursts at a place of its own
// anywhere over the sky, its sparks flying apart, falling and fading.
constexpr int kShellLife = 40;
constexpr int kSparksPerShell = 48;

void drawFireworks(cv::Mat& scene, int index, int shells, unsigned seed)
{
    const double w = scene.cols, h = scene.rows;
    const int every = std::max(1, kShellLife / shells);
    for (int shell = std::max(0, (index - kShellLife) / every); shell * every <= index; ++shell) {
        const int age = index - shell * every;
        if (age >= kShellLife) {
            continue;
        }
        cv::RNG rng(uint64_t(seed) * 7877u + uint64_t(shell) * 131u + 5u);
        const cv::Point2d centre(rng.uniform(0.0, w), rng.uniform(0.05 * h, 0.95 * h));
        const cv::Scalar colour(rng.uniform(60, 255), rng.uniform(120, 255), rng.uniform(160, 255));
        const double speed = rng.uniform(0.002, 0.005) * w, fall = 0.00004 * h;
        const double fade = 1.0 - double(age) / kShellLife;
        const int radius = std::max(1, int(std::lround(w / 1200.0)));
        for (int k = 0; k < kSparksPerShell; ++k) {
            const double angle = 2.0 * M_PI * (k + rng.uniform(0.0, 0.5)) / kSparksPerShell;
            const double v = speed * rng.uniform(0.6, 1.0);
            auto at = [&](double t) {
                return cv::Point2d(
                    centre.x + std::cos(angle) * v * t, centre.y + std::sin(angle) * v * t + fall * t * t);
            };
            const cv::Point2d now = at(age), before = at(std::max(0, age - 2));
            cv::line(scene, cv::Point(int(before.x) % int(w), int(before.y)),
                cv::Point(int(now.x) % int(w), int(now.y)), colour * (0.5 * fade), radius, cv::LINE_AA);
            cv::circle(
                scene, cv::Point(int(now.x) % int(w), int(now.y)), radius, colour * fade, cv::FILLED, cv::LINE_AA);
        }
    }
}

} // namespace

cv::Mat landscapePanorama(int width, int height)
{
    cv::Mat picture = syntheticPanorama(width, height, CV_8U, 3), detail;
    // Grass, rock and bark: detail of a few pixels at a modest contrast.
    cv::Mat t = texture(width, height, 3.0, 11) * 14.0;
    cv::Mat planes[3] = { t, t * 0.8, t * 1.1 };
    cv::merge(planes, 3, detail);
    picture.convertTo(picture, CV_32FC3);
    picture += detail;
    picture.convertTo(picture, CV_8UC3);
    return picture;
}

cv::Mat calmPanorama(int width, int height)
{
    cv::Mat picture(height, width, CV_8UC3);
    for (int y = 0; y < height; ++y) {
        const double v = (y + 0.5) / height;
        for (int x = 0; x < width; ++x) {
            const double u = (x + 0.5) / width;
            cv::Vec3b& p = picture.at<cv::Vec3b>(y, x);
            if (v < 0.5) {
                // Sky: lighter towards the horizon.
                p = cv::Vec3b(uchar(235 - 70 * (0.5 - v)), uchar(190 - 60 * (0.5 - v)), uchar(140 - 80 * (0.5 - v)));
            } else {
                // Sea: a broad, faint swell.
                const double swell = 4.0 * std::sin(40.0 * u + 90.0 * v) * (v - 0.5);
                p = cv::Vec3b(uchar(150 - 60 * (v - 0.5) + swell), uchar(110 - 40 * (v - 0.5) + swell),
                    uchar(50 - 20 * (v - 0.5) + swell));
            }
        }
    }
    return picture;
}

cv::Mat busyPanorama(int width, int height)
{
    // Leaves of one to three pixels over larger blotches of light and shade.
    const cv::Mat leaves = texture(width, height, 1.5, 21), blotches = texture(width, height, 9.0, 22);
    const cv::Mat hue = texture(width, height, 2.5, 23);
    cv::Mat picture(height, width, CV_8UC3);
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            const double l = 110.0 + 75.0 * leaves.at<float>(y, x) + 45.0 * blotches.at<float>(y, x);
            const double h = hue.at<float>(y, x);
            picture.at<cv::Vec3b>(y, x) = cv::Vec3b(cv::saturate_cast<uchar>(0.45 * l - 20.0 * h),
                cv::saturate_cast<uchar>(l), cv::saturate_cast<uchar>(0.7 * l + 30.0 * h));
        }
    }
    return picture;
}

cv::Mat flatGraphicPanorama(int width, int height)
{
    cv::Mat picture(height, width, CV_8UC3, cv::Scalar(64, 48, 40));
    cv::RNG rng(31);
    const cv::Scalar panels[] = { { 245, 245, 245 }, { 230, 200, 150 }, { 90, 160, 235 }, { 60, 180, 90 } };
    // Panels on a grid of cells, each with a title bar, some with lines of
    // strokes a few pixels high (text as a screen shows it).
    const int cell = std::max(24, width / 5);
    for (int y = cell / 4; y + cell / 2 < height; y += cell) {
        for (int x = cell / 4; x + cell / 2 < width; x += cell) {
            const cv::Rect panel(x, y, cell - cell / 6, cell - cell / 6);
            const cv::Scalar colour = panels[rng.uniform(0, 4)];
            cv::rectangle(picture, panel, colour, cv::FILLED);
            cv::rectangle(
                picture, cv::Rect(x, y, panel.width, std::max(3, cell / 10)), cv::Scalar(120, 70, 30), cv::FILLED);
            // Text on one panel in four; the others flat.
            if (rng.uniform(0, 4) != 0) {
                continue;
            }
            const int stroke = std::max(2, cell / 60);
            for (int line = y + cell / 5; line + 3 * stroke < y + panel.height; line += 6 * stroke) {
                for (int at = x + 2 * stroke; at + 2 * stroke < x + panel.width;) {
                    const int word = rng.uniform(2, 7) * 2 * stroke;
                    const int end = std::min(at + word, x + panel.width - 2 * stroke);
                    for (int g = at; g + stroke <= end; g += 2 * stroke) {
                        const int tall = rng.uniform(0, 3) == 0 ? 3 * stroke : 2 * stroke;
                        cv::rectangle(picture, cv::Rect(g, line + 2 * stroke - tall, stroke, tall),
                            cv::Scalar(30, 30, 30), cv::FILLED);
                    }
                    at = end + 2 * stroke;
                }
            }
        }
    }
    return picture;
}

cv::Mat frontAndBack(const cv::Mat& front, const cv::Mat& back)
{
    CV_Assert(front.size() == back.size() && front.type() == back.type());
    // Lens 0 looks along the middle column: the middle half of the columns is
    // ahead of the camera.
    cv::Mat picture = back.clone();
    const int quarter = front.cols / 4;
    front.colRange(quarter, front.cols - quarter).copyTo(picture.colRange(quarter, front.cols - quarter));
    return picture;
}

velmor::opencv::Rig fisheyeClipRig(int lensSize)
{
    return fisheyeRig(lensSize);
}

FisheyeClipFrames::FisheyeClipFrames(const cv::Mat& panorama, const FisheyeClipSpec& spec)
    : m_panorama(panorama)
    , m_spec(spec)
{
    const int s = spec.lensSize;
    const velmor::opencv::Rig rig = fisheyeClipRig(s);
    m_mapX.create(s, 2 * s, CV_32F);
    m_mapY.create(s, 2 * s, CV_32F);
    m_inside = cv::Mat::zeros(s, 2 * s, CV_8U);
    const double W = panorama.cols, H = panorama.rows;
    for (int lens = 0; lens < 2; ++lens) {
        const cv::Mat rays = lensRays(rig.cams[size_t(lens)], cv::Vec3f(0, 0, 0));
        const velmor::opencv::Camera& cam = rig.cams[size_t(lens)];
        const double halfField = 0.5 * cam.fov * M_PI / 180.0;
        for (int y = 0; y < s; ++y) {
            for (int x = 0; x < s; ++x) {
                const cv::Vec3f r = rays.at<cv::Vec3f>(y, x);
                const int column = lens * s + x;
                const double norm = std::sqrt(double(r.dot(r)));
                // Beyond the lens's field the sensor is dark.
                const cv::Vec3d axis = cam.R.t() * cv::Vec3d(0, 0, 1);
                const bool seen = norm > 0.5
                    && std::acos(std::clamp(cv::Vec3d(r[0], r[1], r[2]).dot(axis) / norm, -1.0, 1.0)) <= halfField;
                // Pixel i of the panorama looks along longitude (i + 0.5) / W * 360 - 180
                // (0 along +z) and polar angle (j + 0.5) / H * 180 (0 along -y).
                const double lon = std::atan2(double(r[0]), double(r[2]));
                const double polar = std::acos(std::clamp(-double(r[1]) / std::max(norm, 1e-9), -1.0, 1.0));
                m_mapX.at<float>(y, column) = float((lon / (2.0 * M_PI) + 0.5) * W - 0.5);
                m_mapY.at<float>(y, column) = float(polar / M_PI * H - 0.5);
                m_inside.at<uchar>(y, column) = seen ? 255 : 0;
            }
        }
    }
    if (spec.handHeldDegrees > 0.0) {
        // The speeds of the turn and tilt wander, each frame by a random step;
        // the tilt is pulled back towards level and held within 6 degrees.
        cv::RNG rng(uint64_t(spec.seed) * 104729u + 11u);
        double turn = 0.0, tilt = 0.0, turnSpeed = 0.0, tiltSpeed = 0.0;
        for (int i = 0; i < spec.frames; ++i) {
            m_handHeld.emplace_back(turn, tilt);
            turnSpeed = 0.9 * turnSpeed + rng.gaussian(spec.handHeldDegrees);
            tiltSpeed = 0.8 * tiltSpeed + rng.gaussian(spec.handHeldDegrees) - 0.05 * tilt;
            turn += turnSpeed;
            tilt = std::clamp(tilt + tiltSpeed, -6.0, 6.0);
        }
    }
}

cv::Mat FisheyeClipFrames::frame(int index) const
{
    // A turn of the camera to the right moves the scene to the left.
    double turned = index * m_spec.panDegreesPerFrame + 0.5 * index * (index - 1) * m_spec.panSpeedUpDegrees;
    double tilted = 0.0;
    if (index >= 0 && size_t(index) < m_handHeld.size()) {
        turned += m_handHeld[size_t(index)].x;
        tilted = m_handHeld[size_t(index)].y;
    }
    const float shift = float(turned / 360.0 * m_panorama.cols);
    cv::Mat mapX = m_mapX + shift, mapY = m_mapY, picture;
    if (tilted != 0.0) {
        // A tilt moves the scene up or down (kept within the panorama).
        // `mapY` shares the lens map's rows, which the result is written
        // into: each frame's tilt moves the map on from where the frames
        // before left it (the frames are made in order), so the scene's
        // rise and fall add up the tilts and wander further than the tilt
        // itself, up to the panorama's edges. The recordings the size
        // tables are fitted to are made so.
        mapY = cv::max(cv::min(m_mapY + float(tilted / 180.0 * m_panorama.rows), float(m_panorama.rows - 1)), 0.f);
    }
    bool later = false;
    const int times = m_spec.laterPeriod > 0 ? std::max(1, m_spec.laterTimes) : 1;
    for (int k = 0; k < times && !later; ++k) {
        const int offset = k * m_spec.laterPeriod;
        later = index >= m_spec.laterFrom + offset && (m_spec.laterUntil < 0 || index < m_spec.laterUntil + offset);
    }
    cv::Mat scene = later && !m_spec.laterScene.empty() ? m_spec.laterScene : m_panorama;
    if (m_spec.fireworkShells > 0) {
        scene = scene.clone();
        drawFireworks(scene, index, m_spec.fireworkShells, m_spec.seed);
    }
    if (!m_spec.cornerScene.empty()) {
        // The corner's patch, drifting over the still scene.
        scene = scene.clone();
        const int w = scene.cols / 6, h = scene.rows / 4, x = scene.cols / 2 + scene.cols / 24, y = scene.rows / 2;
        const int drift = int(std::lround(index * m_spec.cornerDegreesPerFrame / 360.0 * scene.cols)) % scene.cols;
        cv::Mat source;
        cv::hconcat(m_spec.cornerScene, m_spec.cornerScene, source);
        source(cv::Rect(x + drift >= scene.cols ? x + drift - scene.cols : x + drift, y, w, h))
            .copyTo(scene(cv::Rect(x, y, w, h)));
    }
    cv::remap(scene, picture, mapX, mapY, cv::INTER_CUBIC, cv::BORDER_WRAP);
    if (m_spec.flashPeriod > 0 && index % m_spec.flashPeriod < m_spec.flashFrames) {
        picture.convertTo(picture, -1, m_spec.flashGain);
    }
    if (m_spec.fadeTo != 1.0 && m_spec.frames > 1) {
        const double t = std::clamp(double(index) / double(m_spec.frames - 1), 0.0, 1.0);
        picture.convertTo(picture, -1, 1.0 + t * (m_spec.fadeTo - 1.0));
    }
    const double sigma = m_spec.laterGrain >= 0.0 && later ? m_spec.laterGrain : m_spec.grain;
    if (sigma > 0.0) {
        cv::Mat grain(picture.size(), CV_16SC3), wide;
        cv::RNG rng(uint64_t(m_spec.seed) * 7919u + uint64_t(index) + 1u);
        rng.fill(grain, cv::RNG::NORMAL, 0.0, sigma);
        picture.convertTo(wide, CV_16SC3);
        wide += grain;
        wide.convertTo(picture, CV_8UC3);
    }
    cv::Mat dark = cv::Mat::zeros(picture.size(), picture.type());
    picture.copyTo(dark, m_inside);
    return dark;
}

bool writeFisheyeClip(const std::string& path, const cv::Mat& panorama, const FisheyeClipSpec& spec, std::string* error)
{
    using namespace velmor::ffmpeg;
    auto fail = [&](const char* why) {
        if (error) {
            *error = std::string(why) + ": " + path;
        }
        return false;
    };
    const FisheyeClipFrames frames(panorama, spec);
    const int width = 2 * spec.lensSize, height = spec.lensSize;
    FFmpegWriterVideo writer;
    WriterConfig config;
    // One encoding thread: with frame threads the encoder's rate control
    // sees the sizes of the frames still in flight as they happen to be
    // done, and a loaded machine records other bytes. A recording is the
    // same file every time it is made.
    config.threadCount = 1;
    if (!writer.open(path, config, "mp4")) {
        return fail("the clip could not be opened");
    }
    std::shared_ptr<OutputStream> video = writer.addVideoStream();
    if (!video) {
        return fail("no video stream");
    }
    const long long rate = (long long)(spec.bitsPerPixel * width * height * spec.fps);
    video->set(CODEC_NAME, spec.encoder);
    video->set(WIDTH, width);
    video->set(HEIGHT, height);
    video->set(FPS, spec.fps);
    video->set(PRESET, "veryfast");
    video->set(GOP_SIZE, spec.gop);
    video->set(BIT_RATE, rate);
    video->set(MAX_RATE, rate);
    video->set(BUFFER_SIZE, rate);
    const bool deep = spec.bitDepth > 8 || spec.hlg;
    video->set(HIGH_BIT_DEPTH, deep ? 1 : 0);
    if (spec.hlg) {
        video->set(COLOR_SPACE, COLOR_SPACE_BT2020);
        video->set(COLOR_TRANSFER, COLOR_TRC_HLG);
        video->set(COLOR_PRIMARIES, COLOR_PRIMARIES_BT2020);
    }
    if (writer.openOutputIO(false) < 1) {
        return fail("the clip's encoder did not open");
    }
    for (int i = 0; i < spec.frames; ++i) {
        const bool written = deep ? writeTenBit(writer, frames.frame(i), spec.hlg) : bool(writer << frames.frame(i));
        if (!written) {
            writer.release();
            return fail("a frame was not written");
        }
    }
    if (!writer.release()) {
        return fail("the clip was not finished");
    }
    return true;
}

} // namespace vetest
