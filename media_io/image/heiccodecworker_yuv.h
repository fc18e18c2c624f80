// HEIC, HEIF and AVIF files through libheif with our own BT.709 full-range conversion to and from planar 4:2:0.
#pragma once

#include "media_io/image/imagecodec.h"

namespace velmor {

class HeicCodecWorker_YUVPrivate;

class HeicCodecWorker_YUV : public ImageCodecWorker
{
public:
    HeicCodecWorker_YUV();
    ~HeicCodecWorker_YUV() override;
    static std::shared_ptr<HeicCodecWorker_YUV> instance();

    bool valid(const std::string& path) const override;
    std::shared_ptr<ImageInfo> parse(const std::string& path) override;
    [[nodiscard]] bool encode(const cv::Mat& image, const ImageInfo& info) override;
    cv::Mat decode(const std::string& path) override;

private:
    friend class HeicCodecWorker_YUVPrivate;
    std::shared_ptr<HeicCodecWorker_YUVPrivate> d_ptr;
};

} // namespace velmor
