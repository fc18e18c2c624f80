// Reads a photo's EXIF, XMP and ICC metadata through Exiv2, with text maps of
// every value, the camera's key=value user comment and the EXIF thumbnail.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace Exiv2 {
class ExifData;
class XmpData;
class DataBuf;
} // namespace Exiv2

namespace velmor {

class ImageParserPrivate;

class ImageParser
{
public:
    ImageParser();
    virtual ~ImageParser();

    // True when the file opened, its metadata was read and it has EXIF data.
    bool parse(const std::string& path);

    // "Unknow" when the key is absent; "Unkown" without EXIF data or on error.
    std::string exifValue(const std::string& key) const;
    std::map<std::string, std::string> exifValue() const;
    std::string xmpValue(const std::string& key) const;
    std::map<std::string, std::string> xmpValue() const;

    const Exiv2::ExifData& exifData() const;
    const std::vector<uint8_t>& exifContent() const;
    const Exiv2::XmpData& xmpData() const;
    const std::vector<uint8_t>& xmpContent() const;
    // Assigning it to another buffer takes the bytes over.
    Exiv2::DataBuf& iccProfData();

    // The embedded JPEG thumbnail; empty when there is none.
    std::vector<uint8_t> thumbnail() const;

    std::string userComment(const std::string& key) const;
    std::map<std::string, std::string> userComment() const;

private:
    std::shared_ptr<ImageParserPrivate> d_ptr;
};

} // namespace velmor
