// The still-image codec interface: the header record of a file, the decoder's
// working record, the abstract codec worker and the (empty) DNG worker.
#pragma once

#include "base/singledelegate.h"

#include <opencv2/core/mat.hpp>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace velmor {

// Largest image, in pixels, a decoder allocates for; a header claiming more is
// refused before any pixel memory is taken.
constexpr int64_t kMaxImagePixels = int64_t(1) << 28;
// Largest picture, in bytes, a decoder allocates for: the pixel bound at 8-bit
// RGBA, so deeper samples allow fewer pixels.
constexpr int64_t kMaxImageBytes = kMaxImagePixels * 4;

struct ImageInfo
{
    int32_t width = 0;
    int32_t height = 0;
    int32_t channels = 0;
    int32_t bitDepth = 0;
    int32_t rowBytes = 0;
    std::string path;
    std::vector<uint8_t> exif;
    std::vector<uint8_t> xmp;
    std::vector<uint8_t> nclx;
};

struct ImageCodecData
{
    int32_t width = 0;
    int32_t height = 0;
    int32_t channels = 0;
    int32_t bitDepth = 0;
    int32_t rowBytes = 0;
    std::vector<uint8_t> data;
};

class ImageCodecWorker;

class ImageCodecWorkerPrivate
{
public:
    explicit ImageCodecWorkerPrivate(ImageCodecWorker* q) : q_ptr(q) {}
    void init() {}

    int32_t quality = 100;
    ImageCodecWorker* q_ptr;
};

class ImageCodecWorker : public Singleton
{
public:
    ImageCodecWorker();
    ~ImageCodecWorker() override;

    virtual bool valid(const std::string& path) const = 0;
    virtual std::shared_ptr<ImageInfo> parse(const std::string& path) = 0;
    virtual void setQuality(int32_t quality);
    virtual int32_t getQuality() const;
    [[nodiscard]] virtual bool encode(const cv::Mat& image, const ImageInfo& info) = 0;
    virtual cv::Mat decode(const std::string& path) = 0;

    // A decoder's working record made from a header record; empty when given none.
    static std::shared_ptr<ImageCodecData> codecData(const std::shared_ptr<ImageInfo>& info);

private:
    std::shared_ptr<ImageCodecWorkerPrivate> d_ptr;
};

class DngCodecWorker;

class DngCodecWorkerPrivate
{
public:
    explicit DngCodecWorkerPrivate(DngCodecWorker* q) : q_ptr(q) {}
    void init() {}

private:
    DngCodecWorker* q_ptr;
};

// DNG files are read and written by the DNG layer, not through this interface:
// every operation fails quietly.
class DngCodecWorker : public ImageCodecWorker
{
public:
    DngCodecWorker();
    static std::shared_ptr<DngCodecWorker> instance();

    bool valid(const std::string& path) const override;
    std::shared_ptr<ImageInfo> parse(const std::string& path) override;
    [[nodiscard]] bool encode(const cv::Mat& image, const ImageInfo& info) override;
    cv::Mat decode(const std::string& path) override;

private:
    std::shared_ptr<DngCodecWorkerPrivate> d_ptr;
};

} // namespace velmor
