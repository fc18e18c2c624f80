/*
 * Holds an OpenCV image and converts it to a DatumProto and back, with one bytes element per row.
 * Assignment and set_mat share pixels through OpenCV's reference counting, while clone and
 * copyFrom copy them. Datums built from an image or a message enter their address in a
 * process-wide set under a mutex, and the destructor takes it out again. The two static converters
 * hold the format; loadFromProto and save2Proto apply them to mat.
 */
#include "ve_cv_core/datum.h"

#include "base/velog.h"

#include <opencv2/core.hpp>

#include <algorithm>
#include <cstring>
#include <mutex>

namespace velmor {
namespace {

struct InstanceSet {
    std::mutex mutex;
    std::unordered_set<const Datum*> set;
    InstanceSet() { set.max_load_factor(1.0f); }
};

InstanceSet& instances()
{
    // Built on first use. A static datum that registers itself completes the set inside its own
    // constructor, so the set is destroyed after it.
    static InstanceSet s;
    return s;
}

} // namespace

Datum::Datum() = default;

Datum::Datum(cv::Mat& image)
    : mat(image)
{
    registerInstance();
}

Datum::Datum(const DatumProto& proto)
{
    loadFromProto(proto);
    registerInstance();
}

// A copy shares the pixels, like assignment, and is not counted.
Datum::Datum(const Datum& other)
    : SerializableWithProto<DatumProto>()
    , mat(other.mat)
{
}

Datum::~Datum()
{
    // Default-built, copied and cloned datums are not registered, so the address may be absent;
    // erasing an absent key does nothing.
    InstanceSet& s = instances();
    std::lock_guard<std::mutex> lock(s.mutex);
    if (!s.set.empty())
        s.set.erase(this);
}

void Datum::registerInstance()
{
    InstanceSet& s = instances();
    std::lock_guard<std::mutex> lock(s.mutex);
    s.set.insert(this);
}

Datum& Datum::operator=(const Datum& other)
{
    mat = other.mat;
    return *this;
}

Datum& Datum::operator=(cv::Mat& image)
{
    mat = image;
    return *this;
}

void Datum::set_mat(cv::Mat& image, bool /*flag*/)
{
    mat = image;
}

void Datum::copyFrom(const Datum& source, const cv::Rect& rect)
{
    copyFrom(source.mat, rect);
}

void Datum::copyFrom(const cv::Mat& source, const cv::Rect& rect)
{
    if (rect.width > 0 && rect.height > 0) {
        cv::Mat dst = mat(rect);
        // With equal size and type, copyTo writes through dst into mat's own buffer. Otherwise it
        // would give dst a new buffer and leave mat as it was.
        CV_Assert(source.size() == rect.size() && source.type() == mat.type());
        source.copyTo(dst);
    } else {
        mat = source.clone();
    }
}

void Datum::copyTo(cv::Mat& out) const
{
    mat.copyTo(out);
}

void Datum::copyTo(cv::Mat& out, const cv::Mat& mask) const
{
    mat.copyTo(out, mask);
}

Datum Datum::clone() const
{
    Datum d;
    d.mat = mat.clone();
    return d;
}

void Datum::convertTo(Datum& out, int type) const
{
    mat.convertTo(out.mat, type, 1.0, 0.0);
}

void Datum::setTo(const cv::Scalar& value, const Datum& mask)
{
    mat.setTo(value, mask.mat);
}

void Datum::setTo(const cv::Scalar& value, const cv::Mat& mask)
{
    mat.setTo(value, mask.clone());
}

void Datum::create(const cv::Size& size, int type)
{
    mat.create(size, type);
}

void Datum::create(int rows, int cols, int type)
{
    mat.create(rows, cols, type);
}

std::unordered_set<const Datum*> Datum::getInstances()
{
    InstanceSet& s = instances();
    std::lock_guard<std::mutex> lock(s.mutex);
    return s.set;
}

int Datum::countInstance()
{
    InstanceSet& s = instances();
    std::lock_guard<std::mutex> lock(s.mutex);
    return static_cast<int>(s.set.size());
}

void Datum::cvtMat2DatumProto(const cv::Mat& image, DatumProto& proto)
{
    proto.set_width(image.cols);
    proto.set_height(image.rows);
    proto.set_channels(image.channels());
    proto.clear_data_bytes();
    if (image.cols <= 0 || image.rows <= 0)
        return;
    switch (image.depth()) {
    case CV_64F:
        proto.set_depth(DatumProto::DOUBLE_64);
        break;
    case CV_32F:
        proto.set_depth(DatumProto::FLOAT_32);
        break;
    case CV_8U:
        proto.set_depth(DatumProto::UCHAR_8);
        break;
    case CV_16S:
        proto.set_depth(DatumProto::INT_16);
        break;
    case CV_32S:
        proto.set_depth(DatumProto::INT_32);
        break;
    default:
        // 8-bit signed, 16-bit unsigned and half floats have no depth code:
        // the message keeps the size but no pixels, so say so.
        logE("velmor::Datum", __FUNCTION__, __LINE__, "image depth %d has no depth code, %dx%d image written without pixels",
            image.depth(), image.cols, image.rows);
        return;
    }
    // Rows are added one at a time, so the padding between rows of a submatrix stays out of the
    // message. A row of 640 pixels with three 8-bit channels gives 1920 bytes.
    const size_t rowBytes = static_cast<size_t>(image.cols) * image.elemSize();
    for (int r = 0; r < image.rows; ++r)
        proto.add_data_bytes(reinterpret_cast<const char*>(image.ptr(r)), rowBytes);
}

void Datum::cvtDatumProto2Mat(const DatumProto& proto, cv::Mat& image)
{
    if (proto.width() <= 0 || proto.height() <= 0) {
        image.release();
        return;
    }
    int depth;
    switch (proto.depth()) {
    case DatumProto::UCHAR_8:
        depth = CV_8U;
        break;
    case DatumProto::INT_16:
        depth = CV_16S;
        break;
    case DatumProto::INT_32:
        depth = CV_32S;
        break;
    case DatumProto::FLOAT_32:
        depth = CV_32F;
        break;
    case DatumProto::DOUBLE_64:
        depth = CV_64F;
        break;
    default:
        return;
    }
    // A message is outside input: refuse channel counts the image library
    // cannot hold and sizes no message can carry (a serialised message holds
    // less than 2 GiB), rather than allocating what a few header bytes ask for.
    const int channels = proto.channels();
    if (channels < 1 || channels > CV_CN_MAX) {
        image.release();
        return;
    }
    const size_t elem = CV_ELEM_SIZE(CV_MAKETYPE(depth, channels));
    const size_t rowBytes = static_cast<size_t>(proto.width()) * elem;
    // The limit is tested by division, which cannot overflow: rows of 65536 bytes allow 2^31 /
    // 65536 = 32768 rows, and 32769 are refused.
    constexpr size_t kMaxImageBytes = size_t(1) << 31;
    if (rowBytes / elem != static_cast<size_t>(proto.width())
        || static_cast<size_t>(proto.height()) > kMaxImageBytes / std::max<size_t>(rowBytes, 1)) {
        image.release();
        return;
    }
    const int type = CV_MAKETYPE(depth, channels);
    // Must be read before create(), which keeps a buffer that already fits. Rows missing from the
    // message then keep their former pixels instead of being zeroed.
    const bool reuse = !image.empty() && image.rows == proto.height() && image.cols == proto.width()
        && image.type() == type && image.dims == 2;
    image.create(proto.height(), proto.width(), type);
    // Rows the message does not fill must not expose stale heap memory.
    if (!reuse)
        image.setTo(cv::Scalar::all(0));
    // Short messages are accepted: missing rows are skipped, a short row fills its start, and
    // bytes beyond rowBytes are ignored.
    const int rows = std::min(proto.height(), proto.data_bytes_size());
    for (int r = 0; r < rows; ++r) {
        const std::string& row = proto.data_bytes(r);
        std::memcpy(image.ptr(r), row.data(), std::min(rowBytes, row.size()));
    }
}

void Datum::loadFromProto(const DatumProto& proto)
{
    // Decoding into a fresh matrix leaves pixels shared with other datums alone, and a refused
    // message ends with an empty mat.
    cv::Mat image;
    cvtDatumProto2Mat(proto, image);
    mat = image;
}

void Datum::save2Proto(DatumProto& proto)
{
    if (mat.empty())
        proto.Clear();
    else
        cvtMat2DatumProto(mat, proto);
}

} // namespace velmor
