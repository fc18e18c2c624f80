/*
 * Turns HEIF-family files into header records and prepared libheif images into files, for the
 * workers that share these steps. Reading goes through openPrimary, which yields a context and a
 * primary image handle; validFile stops there, while parseFile lets imageInfo copy size, depth,
 * EXIF, XMP and NCLX into an ImageInfo. Writing goes through startEncode, where the order is
 * fixed: encode the image, attach metadata to the resulting handle, then write the context out.
 * The NCLX profile travels between the two directions as the raw bytes of the library's structure.
 */
#include "media_io/image/heifcommon.h"

#include "base/pbfile.h"
#include "base/pbstring.h"
#include "base/velog.h"
#include "media_io/image/codecutil.h"
#include "ve_common/std_utils/regularfile.h"

#include <cstring>
#include <vector>

namespace velmor {
namespace heifcommon {

// ImageInfo::nclx carries this structure byte for byte and startEncode accepts only exactly its
// size, so a libheif with another layout stops the build here.
static_assert(sizeof(heif_color_profile_nclx) == 52, "the NCLX record holds the library's 52-byte structure");

namespace {

// Returns the first metadata item of the given type. No such item, an empty one and a failed read
// all give an empty vector, so callers cannot tell them apart.
std::vector<uint8_t> metadataBlock(const heif_image_handle* handle, const char* type)
{
    heif_item_id id = 0;
    // The list has room for one ID, so further items of the same type are ignored.
    if (heif_image_handle_get_list_of_metadata_block_IDs(handle, type, &id, 1) < 1)
        return {};
    const size_t size = heif_image_handle_get_metadata_size(handle, id);
    std::vector<uint8_t> block(size);
    if (size == 0 || heif_image_handle_get_metadata(handle, id, block.data()).code != heif_error_Ok)
        return {};
    return block;
}

uint32_t be32(const uint8_t* p)
{
    // Each byte is widened to unsigned before the shift, so a top byte of 0x80 or more does not
    // shift into the sign bit of an int. Bytes 00 00 00 06 give 6.
    return (uint32_t(p[0]) << 24) | (uint32_t(p[1]) << 16) | (uint32_t(p[2]) << 8) | uint32_t(p[3]);
}

// Reads four bytes, which the caller must have checked to exist. Matches little-endian "II" 42 0
// or big-endian "MM" 0 42.
bool isTiffHeader(const uint8_t* p)
{
    return (p[0] == 'I' && p[1] == 'I' && p[2] == 42 && p[3] == 0) || (p[0] == 'M' && p[1] == 'M' && p[2] == 0 && p[3] == 42);
}

// A HEIF "Exif" item starts with the offset of its TIFF header; libheif adds
// that offset itself, so a block read from another HEIF file is handed over
// from its TIFF header on and does not end up with two offsets.
void exifPayload(const std::vector<uint8_t>& exif, const uint8_t** data, size_t* size)
{
    *data = exif.data();
    *size = exif.size();
    // A block that already starts with a TIFF header, or is under 8 bytes, is passed on whole. The
    // minimum of 8 also keeps the subtraction below from wrapping around.
    if (exif.size() >= 8 && !isTiffHeader(exif.data())) {
        const uint64_t offset = be32(exif.data());
        // The bound leaves four readable bytes at the candidate header. With offset 6, as when
        // "Exif\0\0" follows the offset field, the header is looked for at byte 4 + 6 = 10 and the
        // size drops by 10. If none is there, the block stays as it was.
        if (offset <= exif.size() - 8 && isTiffHeader(exif.data() + 4 + offset)) {
            *data = exif.data() + 4 + offset;
            *size = exif.size() - 4 - offset;
        }
    }
}

// Callback that libheif calls with the finished bytes; userdata is the stream writeToFile passed
// in. A short write becomes a libheif error, which heif_context_write hands back to writeToFile.
heif_error writeBlock(struct heif_context*, const void* data, size_t size, void* userdata)
{
    FILE* file = static_cast<FILE*>(userdata);
    if (std::fwrite(data, 1, size, file) != size)
        return {heif_error_Encoding_error, heif_suberror_Cannot_write_output_data, "write failed"};
    return {heif_error_Ok, heif_suberror_Unspecified, "Success"};
}

// The target is opened only here, after encoding and metadata have succeeded, so a failure in
// those steps leaves an existing file at the path untouched.
heif_error writeToFile(heif_context* context, const std::string& path)
{
    codecutil::FilePtr file = codecutil::openFile(path, "wb");
    if (!file)
        return {heif_error_Encoding_error, heif_suberror_Cannot_write_output_data, "cannot open the file"};
    heif_writer writer;
    writer.writer_api_version = 1;
    writer.write = writeBlock;
    heif_error err = heif_context_write(context, &writer, file.get());
    if (err.code != heif_error_Ok)
        return err;
    // Buffered bytes may reach the disk only on close, so a full disk can first show up here and
    // the result has to be checked. release() gives up ownership first, so the stream is not
    // closed twice.
    if (std::fclose(file.release()) != 0)
        return {heif_error_Encoding_error, heif_suberror_Cannot_write_output_data, "close failed"};
    return err;
}

} // namespace

std::shared_ptr<ImageInfo> imageInfo(const heif_image_handle* handle, const std::string& path, const char* tag)
{
    if (!handle) {
        logW(tag, "imageInfo", __LINE__, "handle is nullptr");
        return nullptr;
    }
    auto info = std::make_shared<ImageInfo>();
    info->path = path;
    info->width = heif_image_handle_get_width(handle);
    info->height = heif_image_handle_get_height(handle);
    // Depth is reduced to the two sample sizes used for pixels: 8 stays 8, and any other value,
    // such as 10 or 12, is recorded as 16.
    info->bitDepth = heif_image_handle_get_chroma_bits_per_pixel(handle) == 8 ? 8 : 16;
    info->channels = heif_image_handle_has_alpha_channel(handle) ? 4 : 3;
    info->rowBytes = 0;
    info->exif = metadataBlock(handle, "Exif");
    info->xmp = metadataBlock(handle, "mime");
    // Starts as null so that the free below gets a defined pointer when the image has no NCLX
    // profile; info->nclx then stays empty.
    heif_color_profile_nclx* nclx = nullptr;
    if (heif_image_handle_get_nclx_color_profile(handle, &nclx).code == heif_error_Ok && nclx) {
        info->nclx.resize(sizeof(heif_color_profile_nclx));
        std::memcpy(info->nclx.data(), nclx, sizeof(heif_color_profile_nclx));
    }
    heif_nclx_color_profile_free(nclx);
    return info;
}

heif_compression_format getFormat(const std::string& path)
{
    // Upper-casing makes the match ignore case: "a.avif" and "a.AVIF" both give AV1. A path
    // without a suffix falls to HEVC.
    const std::string suffix = PbString(PbFileInfo(path).suffix()).toUpper().toStdString();
    return suffix == "AVIF" ? heif_compression_AV1 : heif_compression_HEVC;
}

// On success both context and handle are set; on failure they may be partly filled and the caller
// should drop them. readText needs two %s, for the path and the reason, because two failure points
// use it. Callers declare the context before the handle, so the handle is released first.
bool openPrimary(const std::string& path, ContextPtr& context, HandlePtr& handle, const char* tag,
                 const char* function, bool quiet, const char* readText)
{
    // libheif opens by path, and a named pipe would block it for good: the
    // file is opened without waiting and checked as opened, and libheif
    // opens that very file through the descriptor (it keeps its own open).
    std::string why;
    const UniqueFd fd(openRegularFileForReading(path.c_str(), &why));
    if (!fd) {
        if (!quiet)
            logW(tag, function, __LINE__, readText, path.c_str(), why.c_str());
        return false;
    }
    context.reset(heif_context_alloc());
    if (!context)
        return false;
    heif_error err = heif_context_read_from_file(context.get(), fd.path().c_str(), nullptr);
    if (err.code != heif_error_Ok) {
        if (!quiet)
            logW(tag, function, __LINE__, readText, path.c_str(), err.message);
        return false;
    }
    heif_image_handle* h = nullptr;
    err = heif_context_get_primary_image_handle(context.get(), &h);
    // Ownership is taken before the error check, so the handle is also released when a later
    // check, such as the size limit, refuses the file.
    handle.reset(h);
    if (err.code != heif_error_Ok || !h) {
        if (!quiet)
            logW(tag, function, __LINE__, "heic file:%s context get primary image handle failed:%s", path.c_str(),
                 err.message);
        return false;
    }
    // The size comes from the header, so an oversized image is refused before any pixels are
    // decoded.
    if (!codecutil::sizeAcceptable(heif_image_handle_get_width(h), heif_image_handle_get_height(h))) {
        if (!quiet)
            logW(tag, function, __LINE__, "heic file:%s size %dx%d is too large", path.c_str(),
                 heif_image_handle_get_width(h), heif_image_handle_get_height(h));
        return false;
    }
    return true;
}

bool validFile(const std::string& path, const char* tag)
{
    ContextPtr context;
    HandlePtr handle;
    // Quiet, because a file of another format is an ordinary answer here; that is also why the
    // empty format text is never used.
    return openPrimary(path, context, handle, tag, "valid", true, "");
}

std::shared_ptr<ImageInfo> parseFile(const std::string& path, const char* tag)
{
    ContextPtr context;
    HandlePtr handle;
    if (!openPrimary(path, context, handle, tag, "parse", false, "heif context read from file:%s failed:%s"))
        return nullptr;
    // The record holds its own copies of the metadata, so it stays usable after the context and
    // handle are released on return.
    auto info = imageInfo(handle.get(), path, tag);
    if (info)
        logI(tag, "parse", __LINE__, "parse heic file:%s success", path.c_str());
    return info;
}

// Takes ownership of the image, which is released on every return path. startText and successText
// are log formats with one %s for the path.
bool startEncode(ImagePtr image, const ImageInfo& info, int quality, const char* tag, const char* startText,
                 const char* successText)
{
    const char* path = info.path.c_str();
    if (info.path.empty()) {
        logW(tag, "startEncode", __LINE__, "fileName is empty");
        return false;
    }
    logI(tag, "startEncode", __LINE__, startText, path);
    ContextPtr context(heif_context_alloc());
    heif_encoder* rawEncoder = nullptr;
    heif_error err = heif_context_get_encoder_for_format(context.get(), getFormat(info.path), &rawEncoder);
    EncoderPtr encoder(rawEncoder);
    if (err.code != heif_error_Ok || !encoder) {
        logW(tag, "startEncode", __LINE__, "heic file:%s context get encoder for format failed:%s", path,
             err.message);
        return false;
    }
    err = heif_encoder_set_lossy_quality(encoder.get(), quality);
    if (err.code != heif_error_Ok) {
        logW(tag, "startEncode", __LINE__, "heic file:%s encoder set lossy quality failed:%s", path, err.message);
        return false;
    }
    OptionsPtr options;
    // Declared outside the block below because the options keep a pointer to it; it has to live
    // until heif_context_encode_image has run.
    heif_color_profile_nclx nclx;
    // Without a stored profile the options stay null and libheif encodes with its defaults. A
    // profile of the wrong size is logged and dropped, and the encode goes on the same way.
    if (!info.nclx.empty()) {
        if (info.nclx.size() == sizeof(heif_color_profile_nclx)) {
            std::memcpy(&nclx, info.nclx.data(), sizeof(nclx));
            options.reset(heif_encoding_options_alloc());
            options->output_nclx_profile = &nclx;
            // Without this the library leaves the profile out of the colr box.
            options->macOS_compatibility_workaround_no_nclx_profile = 0;
            // The box is written from the image's own profile.
            heif_image_set_nclx_color_profile(image.get(), &nclx);
        } else {
            logW(tag, "startEncode", __LINE__, "heic file:%s nclx size:%zu is not %zu, ignored", path,
                 info.nclx.size(), sizeof(heif_color_profile_nclx));
        }
    }
    heif_image_handle* rawHandle = nullptr;
    err = heif_context_encode_image(context.get(), image.get(), encoder.get(), options.get(), &rawHandle);
    // The handle names the encoded image inside the context; the EXIF and XMP steps need it to
    // attach their items, so they cannot come before the encode.
    HandlePtr handle(rawHandle);
    // Nothing below uses the options, encoder or source image, so they are given up before the
    // file is assembled and written.
    options.reset();
    encoder.reset();
    image.reset();
    if (err.code != heif_error_Ok) {
        logW(tag, "startEncode", __LINE__, "heic file:%s encode image failed:%s", path, err.message);
        return false;
    }
    if (!info.exif.empty()) {
        const uint8_t* data = nullptr;
        size_t size = 0;
        exifPayload(info.exif, &data, &size);
        err = heif_context_add_exif_metadata(context.get(), handle.get(), data, static_cast<int>(size));
        if (err.code != heif_error_Ok) {
            logW(tag, "startEncode", __LINE__, "heic file:%s context add exif metadata failed:%s", path,
                 err.message);
            return false;
        }
    }
    // The XMP packet is handed over unchanged, with no offset to strip as there is for EXIF.
    // Either metadata step failing ends the encode before a file is written.
    if (!info.xmp.empty()) {
        err = heif_context_add_XMP_metadata(context.get(), handle.get(), info.xmp.data(),
                                            static_cast<int>(info.xmp.size()));
        if (err.code != heif_error_Ok) {
            logW(tag, "startEncode", __LINE__, "heic file:%s context add xmp metadata failed:%s", path, err.message);
            return false;
        }
    }
    // The library's own file writer does not report a file it could not
    // create, so the file is written through our stream.
    err = writeToFile(context.get(), path);
    if (err.code != heif_error_Ok) {
        logW(tag, "startEncode", __LINE__, "heic file:%s context write to file failed:%s", path, err.message);
        return false;
    }
    logI(tag, "startEncode", __LINE__, successText, path);
    return true;
}

} // namespace heifcommon
} // namespace velmor
