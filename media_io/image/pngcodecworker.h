// PNG files through libpng.
#pragma once

#include "media_io/image/imagecodec.h"

namespace velmor {

// Declared only, so users of this header need nothing of the private class; a shared_ptr may hold
// an incomplete type, because its deleter is fixed where the object is made.
class PngCodecWorkerPrivate;

class PngCodecWorker : public ImageCodecWorker
{
public:
    PngCodecWorker();
    ~PngCodecWorker() override;
    static std::shared_ptr<PngCodecWorker> instance();

    bool valid(const std::string& path) const override;
    std::shared_ptr<ImageInfo> parse(const std::string& path) override;
    [[nodiscard]] bool encode(const cv::Mat& image, const ImageInfo& info) override;
    cv::Mat decode(const std::string& path) override;

private:
    friend class PngCodecWorkerPrivate;
    std::shared_ptr<PngCodecWorkerPrivate> d_ptr;
};

} // namespace velmor
