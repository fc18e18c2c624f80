/*
 * Draws repeatable test pictures, writes JPEG and HEIF files through libjpeg and libheif directly,
 * and compares pictures. The grey and the fringed picture both start from syntheticPanorama and
 * scatter shapes over it with a seeded generator, so the order of the random draws is part of the
 * result: one draw more or less changes what follows. The JPEG writers throw when the file cannot
 * be opened, while the HEIF writer returns false.
 */
#include "stills/stillfixtures.h"

#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <stdexcept>

#include <jpeglib.h>
#include <libheif/heif.h>

namespace vetest {

cv::Mat texturedPanorama(int width, int height, unsigned seed)
{
    cv::Mat colour = syntheticPanorama(width, height);
    cv::Mat grey;
    cv::cvtColor(colour, grey, cv::COLOR_BGR2GRAY);
    cv::RNG rng(seed);
    // One block per 2,500 pixels: a 2000 x 1000 picture gets 800, each 12 to 36 pixels wide and
    // high, as uniform excludes its upper bound.
    const int blocks = width * height / 2500;
    for (int i = 0; i < blocks; ++i) {
        const int w = rng.uniform(width / 200 + 2, width / 60 + 4);
        const int h = rng.uniform(height / 100 + 2, height / 30 + 4);
        const int x = rng.uniform(0, width - w);
        // Leaves the top and bottom twelfth, the pole regions of an equirectangular picture,
        // without blocks.
        const int y = rng.uniform(height / 12, height - height / 12 - h);
        cv::rectangle(grey, cv::Rect(x, y, w, h), cv::Scalar(rng.uniform(0, 256)), cv::FILLED);
    }
    cv::GaussianBlur(grey, grey, cv::Size(3, 3), 0.7);
    return grey;
}

cv::Mat syntheticPanorama(int width, int height, int depth, int channels)
{
    // Drawn as four float channels whatever was asked for; depth and channel count are applied at
    // the end, so the variants share one drawing.
    cv::Mat base(height, width, CV_32FC4);
    for (int y = 0; y < height; ++y) {
        const float v = float(y) / float(std::max(1, height - 1));
        for (int x = 0; x < width; ++x) {
            const float u = float(x) / float(std::max(1, width - 1));
            float sky = v < 0.5f ? 1.f : 0.f;
            float b = 0.35f + 0.55f * sky * (1.f - v) + 0.1f * std::sin(6.2831853f * u);
            float g = 0.25f + 0.5f * v * (1.f - sky) + 0.2f * u;
            float r = 0.2f + 0.6f * (1.f - sky) * u + 0.15f * std::cos(12.566f * v);
            if (((x / 8) % 2) == 0 && y > height * 3 / 4)
                r = g = b = 0.9f; // stripes on the ground
            cv::Vec4f px(std::min(1.f, std::max(0.f, b)), std::min(1.f, std::max(0.f, g)),
                         std::min(1.f, std::max(0.f, r)), 0.25f + 0.75f * u);
            base.at<cv::Vec4f>(y, x) = px;
        }
    }
    cv::circle(base, cv::Point(width / 4, height / 4), std::max(1, height / 10), cv::Scalar(1, 1, 1, 1), -1);
    cv::circle(base, cv::Point(3 * width / 4, height / 3), std::max(1, height / 12), cv::Scalar(0, 0.2, 1, 1), -1);
    // Soft edges, as a real (demosaiced, resampled) panorama has.
    cv::GaussianBlur(base, base, cv::Size(3, 3), 0.8);
    cv::Mat out;
    if (depth == CV_32F) {
        base.copyTo(out);
        if (width > 2 && height > 2) {
            // Written after the blur, which would otherwise dilute these values and spread them to
            // their neighbours.
            out.at<cv::Vec4f>(0, 0) = cv::Vec4f(2.5f, -0.5f, 10.f, 1.f);
            out.at<cv::Vec4f>(1, 1) = cv::Vec4f(-1.f, 100.f, 0.001f, 1.f);
        }
    } else if (depth == CV_16U) {
        base.convertTo(out, CV_16U, 65535.0);
    } else {
        base.convertTo(out, CV_8U, 255.0);
    }
    if (channels == 4)
        return out;
    std::vector<cv::Mat> planes;
    cv::split(out, planes);
    // Keeps the leading planes in B, G, R order: three drop the alpha, one leaves the blue plane
    // alone, not a grey.
    planes.resize(channels);
    cv::Mat merged;
    cv::merge(planes, merged);
    return merged;
}

cv::Mat fringedPicture(int width, int height, int depth, unsigned seed)
{
    cv::Mat base;
    syntheticPanorama(width, height, CV_32F, 3).copyTo(base);
    base = cv::max(cv::min(base, 1.0), 0.0); // the float panorama marks two pixels out of range
    cv::RNG rng(seed);
    const int side = std::max(8, std::min(width, height));
    const int highlights = std::max(4, width * height / (96 * 96));
    const cv::Scalar purple(0.85, 0.2, 0.65); // B, G, R
    for (int i = 0; i < highlights; ++i) {
        const cv::Point c(rng.uniform(0, width), rng.uniform(0, height));
        const int r = rng.uniform(2, std::max(3, side / 40));
        const int fringe = rng.uniform(1, 4);
        const cv::Point shift(fringe, fringe);
        if (rng.uniform(0, 2) == 0) {
            // Purple goes first and the white shape over it, so only the shifted rim stays
            // visible; drawn the other way round, the purple would cover most of the highlight.
            cv::circle(base, c + shift, r, purple, cv::FILLED, cv::LINE_8);
            cv::circle(base, c, r, cv::Scalar::all(1.0), cv::FILLED, cv::LINE_8);
        } else {
            const cv::Rect bar(c.x, c.y, r * 3, std::max(1, r / 2));
            cv::rectangle(base, bar + shift, purple, cv::FILLED);
            cv::rectangle(base, bar, cv::Scalar::all(1.0), cv::FILLED);
        }
    }
    cv::GaussianBlur(base, base, cv::Size(3, 3), 0.6);
    cv::Mat noise(base.size(), base.type());
    // Added after the blur, so the grain stays per pixel; a deviation of 0.004 is about one level
    // in 8 bits. convertTo saturates what the noise pushes past 0 or 1.
    rng.fill(noise, cv::RNG::NORMAL, 0.0, 0.004);
    base += noise;
    cv::Mat out;
    base.convertTo(out, depth == CV_16U ? CV_16U : CV_8U, depth == CV_16U ? 65535.0 : 255.0);
    return out;
}

TempDir::TempDir()
{
    std::string templ = (std::filesystem::temp_directory_path() / "ve_stills_XXXXXX").string();
    // mkdtemp replaces the six X in place, so it needs a writable, zero-terminated copy.
    std::vector<char> buf(templ.begin(), templ.end());
    buf.push_back('\0');
    if (!mkdtemp(buf.data()))
        throw std::runtime_error("mkdtemp failed");
    root_ = buf.data();
}

TempDir::~TempDir()
{
    // The error_code overload keeps a failed removal from throwing out of the destructor; what
    // could not be removed stays behind.
    std::error_code ec;
    std::filesystem::remove_all(root_, ec);
}

std::string TempDir::path(const std::string& name) const
{
    return root_ + "/" + name;
}

// A file that cannot be opened gives an empty vector, the same as an empty file.
std::vector<uint8_t> readBytes(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::vector<uint8_t>((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

void writeBytes(const std::string& path, const std::vector<uint8_t>& bytes)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

namespace {

void writeJpeg(const std::string& path, const cv::Mat& pixels, J_COLOR_SPACE space, bool adobe)
{
    FILE* f = std::fopen(path.c_str(), "wb");
    if (!f)
        throw std::runtime_error("cannot write " + path);
    jpeg_compress_struct c;
    jpeg_error_mgr err;
    c.err = jpeg_std_error(&err);
    jpeg_create_compress(&c);
    jpeg_stdio_dest(&c, f);
    c.image_width = pixels.cols;
    c.image_height = pixels.rows;
    c.input_components = pixels.channels();
    // Has to be set before jpeg_set_defaults, which derives the file's colour space and markers
    // from it. The Adobe marker is overridden afterwards, since the defaults switch it on for
    // CMYK.
    c.in_color_space = space;
    jpeg_set_defaults(&c);
    jpeg_set_quality(&c, 98, TRUE);
    c.write_Adobe_marker = adobe ? TRUE : FALSE;
    jpeg_start_compress(&c, TRUE);
    while (c.next_scanline < c.image_height) {
        JSAMPROW row = const_cast<uint8_t*>(pixels.ptr<uint8_t>(c.next_scanline));
        jpeg_write_scanlines(&c, &row, 1);
    }
    jpeg_finish_compress(&c);
    jpeg_destroy_compress(&c);
    std::fclose(f);
}

} // namespace

void writeCmykJpeg(const std::string& path, const cv::Mat& cmyk, bool adobeInverted)
{
    // In the inverted form an ink value of 200 is stored as 55, and the Adobe marker goes with it.
    // The subtraction makes a new matrix, so the caller's image is unchanged.
    cv::Mat stored = adobeInverted ? cv::Mat(cv::Scalar::all(255) - cmyk) : cmyk;
    writeJpeg(path, stored, JCS_CMYK, adobeInverted);
}

void writeGreyJpeg(const std::string& path, const cv::Mat& grey)
{
    writeJpeg(path, grey, JCS_GRAYSCALE, false);
}

bool writeDeepHeif(const std::string& path, const cv::Mat& bgr16, int bitDepth)
{
    heif_image* image = nullptr;
    if (heif_image_create(bgr16.cols, bgr16.rows, heif_colorspace_RGB, heif_chroma_interleaved_RRGGBB_LE, &image)
            .code != heif_error_Ok)
        return false;
    // A failure from here on only clears ok, so the function still reaches the releases at its
    // end.
    bool ok = heif_image_add_plane(image, heif_channel_interleaved, bgr16.cols, bgr16.rows, bitDepth).code ==
              heif_error_Ok;
    int stride = 0;
    uint8_t* plane = ok ? heif_image_get_plane(image, heif_channel_interleaved, &stride) : nullptr;
    for (int y = 0; plane && y < bgr16.rows; ++y) {
        // The stride is in bytes and may exceed the pixels' width, so each row start is computed
        // from it. Samples go out in host order, which matches the LE layout on a little-endian
        // machine.
        uint16_t* dst = reinterpret_cast<uint16_t*>(plane + size_t(y) * stride);
        const cv::Vec3w* src = bgr16.ptr<cv::Vec3w>(y);
        for (int x = 0; x < bgr16.cols; ++x) {
            dst[3 * x] = src[x][2];
            dst[3 * x + 1] = src[x][1];
            dst[3 * x + 2] = src[x][0];
        }
    }
    heif_context* ctx = heif_context_alloc();
    heif_encoder* encoder = nullptr;
    ok = ok && heif_context_get_encoder_for_format(ctx, heif_compression_HEVC, &encoder).code == heif_error_Ok;
    if (ok) {
        heif_encoder_set_lossy_quality(encoder, 95);
        ok = heif_context_encode_image(ctx, image, encoder, nullptr, nullptr).code == heif_error_Ok &&
             heif_context_write_to_file(ctx, path.c_str()).code == heif_error_Ok;
    }
    if (encoder)
        heif_encoder_release(encoder);
    heif_context_free(ctx);
    heif_image_release(image);
    return ok;
}

// Averages the channel means, so differences of 3, 0 and 0 in a single pixel give 1. The result is
// in units of the pixel type, and cv::Scalar limits the input to four channels.
double meanAbsDiff(const cv::Mat& a, const cv::Mat& b)
{
    cv::Mat diff;
    cv::absdiff(a, b, diff);
    const cv::Scalar s = cv::mean(diff);
    double sum = 0;
    for (int i = 0; i < a.channels(); ++i)
        sum += s[i];
    return sum / a.channels();
}

} // namespace vetest
