// JPEG XL files through libjxl, with the "Exif" and "xml " boxes.
#pragma once

#include "media_io/image/imagecodec.h"

namespace velmor {

class JxlCodecWorkerPrivate;

class JxlCodecWorker : public ImageCodecWorker
{
public:
    JxlCodecWorker();
    ~JxlCodecWorker() override;
    static std::shared_ptr<JxlCodecWorker> instance();

    bool valid(const std::string& path) const override;
    std::shared_ptr<ImageInfo> parse(const std::string& path) override;
    [[nodiscard]] bool encode(const cv::Mat& image, const ImageInfo& info) override;
    cv::Mat decode(const std::string& path) override;

private:
    friend class JxlCodecWorkerPrivate;
    std::shared_ptr<JxlCodecWorkerPrivate> d_ptr;
};

// The frame distance libjxl is given for a quality of 0 to 100 (libjxl 0.7
// lacks its own mapping).
float jxlDistanceFromQuality(float quality);

} // namespace velmor
