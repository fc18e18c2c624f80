/*
 * Holds the base worker's quality setting, the step that copies a header record into a decoder's
 * working record, and a DNG worker whose operations all report failure.
 */
#include "media_io/image/imagecodec.h"

#include "base/velog.h"

namespace velmor {

ImageCodecWorker::ImageCodecWorker() : d_ptr(std::make_shared<ImageCodecWorkerPrivate>(this))
{
    d_ptr->init();
}

ImageCodecWorker::~ImageCodecWorker() = default;

void ImageCodecWorker::setQuality(int32_t quality)
{
    // Stored as given, with no range check; it starts at 100.
    d_ptr->quality = quality;
}

int32_t ImageCodecWorker::getQuality() const
{
    return d_ptr->quality;
}

std::shared_ptr<ImageCodecData> ImageCodecWorker::codecData(const std::shared_ptr<ImageInfo>& info)
{
    if (!info) {
        logW("velmor::ImageCodecWorker", "codecData", __LINE__, "imageInfo is nullptr");
        return nullptr;
    }
    // Only the geometry fields are copied. The pixel buffer stays empty for the decoder to fill,
    // and path and metadata remain in the ImageInfo.
    auto data = std::make_shared<ImageCodecData>();
    data->width = info->width;
    data->height = info->height;
    data->channels = info->channels;
    data->bitDepth = info->bitDepth;
    data->rowBytes = info->rowBytes;
    return data;
}

DngCodecWorker::DngCodecWorker() : d_ptr(std::make_shared<DngCodecWorkerPrivate>(this))
{
    d_ptr->init();
}

std::shared_ptr<DngCodecWorker> DngCodecWorker::instance()
{
    return SingleDelegate::instance()->getOrCreate<DngCodecWorker>("velmor::DngCodecWorker");
}

bool DngCodecWorker::valid(const std::string&) const
{
    // Failure takes each method's own form: false, a null record or an empty Mat, without logging.
    return false;
}

std::shared_ptr<ImageInfo> DngCodecWorker::parse(const std::string&)
{
    return nullptr;
}

bool DngCodecWorker::encode(const cv::Mat&, const ImageInfo&)
{
    return false;
}

cv::Mat DngCodecWorker::decode(const std::string&)
{
    return {};
}

} // namespace velmor
