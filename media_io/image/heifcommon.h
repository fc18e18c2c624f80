// Steps shared by the two HEIF workers (not part of the public interface).
#pragma once

#include "media_io/image/imagecodec.h"

#include <libheif/heif.h>

#include <memory>
#include <string>

namespace velmor {
namespace heifcommon {

struct ContextFree
{
    void operator()(heif_context* c) const { heif_context_free(c); }
};
struct HandleRelease
{
    void operator()(heif_image_handle* h) const { heif_image_handle_release(h); }
};
struct ImageRelease
{
    void operator()(heif_image* i) const { heif_image_release(i); }
};
struct EncoderRelease
{
    void operator()(heif_encoder* e) const { heif_encoder_release(e); }
};
struct OptionsFree
{
    void operator()(heif_encoding_options* o) const { heif_encoding_options_free(o); }
};
using ContextPtr = std::unique_ptr<heif_context, ContextFree>;
using HandlePtr = std::unique_ptr<heif_image_handle, HandleRelease>;
using ImagePtr = std::unique_ptr<heif_image, ImageRelease>;
using EncoderPtr = std::unique_ptr<heif_encoder, EncoderRelease>;
using OptionsPtr = std::unique_ptr<heif_encoding_options, OptionsFree>;

// The header record of a primary image handle, with its EXIF, XMP and NCLX.
std::shared_ptr<ImageInfo> imageInfo(const heif_image_handle* handle, const std::string& path, const char* tag);

// AV1 for an ".avif" target, HEVC otherwise.
heif_compression_format getFormat(const std::string& path);

// Reads the file and gets its primary image handle; logs under tag/function
// unless quiet. A primary image larger than the decoders allow is refused.
bool openPrimary(const std::string& path, ContextPtr& context, HandlePtr& handle, const char* tag,
                 const char* function, bool quiet, const char* readText);

// The two workers' valid and parse: whether the file's primary image can be
// read, and its header record (null when it cannot), logged under tag.
bool validFile(const std::string& path, const char* tag);
std::shared_ptr<ImageInfo> parseFile(const std::string& path, const char* tag);

// Encodes the prepared image with the record's metadata and writes the file.
bool startEncode(ImagePtr image, const ImageInfo& info, int quality, const char* tag, const char* startText,
                 const char* successText);

} // namespace heifcommon
} // namespace velmor
