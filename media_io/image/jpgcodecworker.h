// JPEG files through libjpeg: header, 8-bit BGR decoding and baseline encoding.
#pragma once

#include "media_io/image/imagecodec.h"

namespace velmor {

class JpgCodecWorkerPrivate;

// decode returns 8-bit BGR whatever the file's colour space, while encode takes 8- or 16-bit grey,
// BGR or BGRA and drops the alpha.
class JpgCodecWorker : public ImageCodecWorker
{
public:
    JpgCodecWorker();
    ~JpgCodecWorker() override;
    static std::shared_ptr<JpgCodecWorker> instance();

    // Unlike parse, it logs no warning when the file is refused.
    bool valid(const std::string& path) const override;
    std::shared_ptr<ImageInfo> parse(const std::string& path) override;
    [[nodiscard]] bool encode(const cv::Mat& image, const ImageInfo& info) override;
    cv::Mat decode(const std::string& path) override;

private:
    friend class JpgCodecWorkerPrivate;
    std::shared_ptr<JpgCodecWorkerPrivate> d_ptr;
};

} // namespace velmor
