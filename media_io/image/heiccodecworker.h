// HEIC, HEIF and AVIF files through libheif, handing the library interleaved RGB(A) samples; carries EXIF, XMP and the NCLX colour profile.
#pragma once

#include "media_io/image/imagecodec.h"

namespace velmor {

class HeicCodecWorkerPrivate;

class HeicCodecWorker : public ImageCodecWorker
{
public:
    HeicCodecWorker();
    ~HeicCodecWorker() override;
    static std::shared_ptr<HeicCodecWorker> instance();

    bool valid(const std::string& path) const override;
    std::shared_ptr<ImageInfo> parse(const std::string& path) override;
    [[nodiscard]] bool encode(const cv::Mat& image, const ImageInfo& info) override;
    cv::Mat decode(const std::string& path) override;

private:
    friend class HeicCodecWorkerPrivate;
    std::shared_ptr<HeicCodecWorkerPrivate> d_ptr;
};

} // namespace velmor
