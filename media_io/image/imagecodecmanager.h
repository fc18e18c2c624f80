// Front end of the still-image codecs: picks a codec worker by the file's
// suffix, and tells a file's family by its content.
#pragma once

#include "base/singledelegate.h"
#include "media_io/image/imagecodec.h"

#include <cstdint>
#include <memory>
#include <string>

namespace velmor {

class ImageCodecManager;

class ImageCodecManagerPrivate
{
public:
    explicit ImageCodecManagerPrivate(ImageCodecManager* q) : q_ptr(q) {}
    void init() {}

    std::shared_ptr<ImageCodecWorker> imageCodecWorker(const std::string& path) const;
    std::shared_ptr<ImageCodecWorker> imageCodecWorker(const uint8_t* data, unsigned size) const;

    bool codecType = false;
    int32_t quality = 100;
    ImageCodecManager* q_ptr;
};

class ImageCodecManager : public Singleton
{
public:
    ImageCodecManager();
    ~ImageCodecManager() override;
    // The process-wide manager "velmor::ImageCodecManager" of the registry.
    static std::shared_ptr<ImageCodecManager> instance();

    std::shared_ptr<ImageInfo> parse(const std::string& path);
    cv::Mat decode(const std::string& path);
    // Decoding from memory is not offered: always an empty image.
    cv::Mat decode(const uint8_t* data, unsigned size);
    [[nodiscard]] bool encode(const cv::Mat& image, const ImageInfo& info);
    void setQuality(int32_t quality);
    int32_t getQuality() const;
    void setCodecType(bool yuv);
    bool getCodecType() const;
    // "JPG", "PNG", "TIFF", "HEIC", "AVIF", "DNG", "JXL" or "UNKNOWN", by content.
    std::string format(const std::string& path);

    // The zlib level a PNG is written with at a quality: 9 - clamp(q / 10, 0, 9).
    // PNG is lossless, so quality only trades speed for size; 100 stores the
    // rows uncompressed (the fastest write).
    static int pngCompressionLevel(int32_t quality);

private:
    std::shared_ptr<ImageCodecManagerPrivate> d_ptr;
};

} // namespace velmor
