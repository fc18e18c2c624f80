// EXIF/XMP helpers around Exiv2 (MetadataHelper) and the writer that puts
// EXIF, XMP and an ICC profile into an existing image file (ImageWriter).
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace Exiv2 {
class ExifData;
class XmpData;
class DataBuf;
} // namespace Exiv2

namespace velmor {

class FileBeside;

class MetadataHelper
{
public:
    // Sets up Exiv2 once per process before any thread uses it: the XMP
    // toolkit, and Exiv2's own messages routed into the studio's log.
    static void initExiv2();

    MetadataHelper() {}
    ~MetadataHelper() {}

    static bool hasExif(const Exiv2::ExifData& data, const std::string& key);
    // A copy of data without the listed keys.
    static Exiv2::ExifData exifData(Exiv2::ExifData data, const std::vector<std::string>& keys);
    static void removeExif(Exiv2::ExifData& data, const std::vector<std::string>& keys);
    // Removes the first datum with the key.
    static void removeExif(Exiv2::ExifData& data, const std::string& key);
    // The EXIF block (a little-endian TIFF structure, no "Exif" prefix).
    static std::vector<uint8_t> exifContent(Exiv2::ExifData data, const std::vector<std::string>& keys);
    static std::vector<uint8_t> exifContent(const Exiv2::ExifData& data);
    static Exiv2::XmpData xmpData(const std::vector<std::pair<std::string, std::string>>& pairs);
    // The compact XMP packet, no padding, no terminating zero.
    static std::vector<uint8_t> xmpContent(const std::vector<std::pair<std::string, std::string>>& pairs);
    static std::vector<uint8_t> xmpContent(const Exiv2::XmpData& data);
};

class ImageWriter;
class ImageWriterPrivate;

class ImageWriter
{
public:
    ImageWriter();
    ~ImageWriter();

    void setExifData(const Exiv2::ExifData& data);
    void setXmpData(const Exiv2::XmpData& data);
    // Takes the bytes over: the given buffer is empty afterwards.
    void setIccProfData(Exiv2::DataBuf& data);
    // Writes the image in `encoded` (a whole file in memory) into `file`
    // with its metadata replaced by the EXIF, XMP and ICC data held here
    // (as it is, for a kind that holds none; `encoded` may be changed on the
    // way); `name` is for the log. The ICC profile is used up by the first
    // call that writes it.
    [[nodiscard]] bool writeMetadata(std::vector<uint8_t>& encoded, FileBeside& file, const std::string& name);
    // The same for the file at `path`, which is read, rewritten in memory and
    // written anew beside its name and renamed over it.
    [[nodiscard]] bool writeMetadata(const std::string& path);

private:
    std::shared_ptr<ImageWriterPrivate> d_ptr;
};

} // namespace velmor
