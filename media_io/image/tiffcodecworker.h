// TIFF files through libtiff: uncompressed RGB(A) output, scan-line input.
#pragma once

#include "media_io/image/imagecodec.h"

namespace velmor {

class TiffCodecWorkerPrivate;

class TiffCodecWorker : public ImageCodecWorker
{
public:
    TiffCodecWorker();
    ~TiffCodecWorker() override;
    static std::shared_ptr<TiffCodecWorker> instance();

    bool valid(const std::string& path) const override;
    std::shared_ptr<ImageInfo> parse(const std::string& path) override;
    // Test the result: false may leave a partly written file behind. decode has no such flag and
    // reports a failure by an empty matrix, so its callers must check empty() before use.
    [[nodiscard]] bool encode(const cv::Mat& image, const ImageInfo& info) override;
    cv::Mat decode(const std::string& path) override;

private:
    friend class TiffCodecWorkerPrivate;
    std::shared_ptr<TiffCodecWorkerPrivate> d_ptr;
};

} // namespace velmor
