/*
 * Edits EXIF and XMP through Exiv2 and puts both, with an ICC profile, into images. The static
 * helpers catch what Exiv2 throws for a bad key or a failed encoding and log it, so callers look
 * at the returned value instead. The writer is filled through its setters first; its in-memory
 * writeMetadata then does the real work, and the path overload wraps that with reading the file,
 * opening the one beside it and committing. The XMP toolkit has to be set up before use, which the
 * writer's constructor and the XMP helpers see to.
 */
#include "media_io/image/metadatahelper.h"

#include "base/velog.h"
#include "ve_common/std_utils/exivmemory.h"
#include "ve_common/std_utils/filestream.h"

#include <exiv2/exiv2.hpp>

#include <mutex>

namespace velmor {

namespace {

const char* const kHelperTag = "velmor::MetadataHelper";
const char* const kWriterTag = "velmor::ImageWriter";

void exiv2Message(int level, const char* text)
{
    // Warnings and errors sit at or above LogMsg::warn; debug and info fall below it. The text is
    // passed as an argument to "%s", so a percent sign in it is not read as a format.
    if (level >= Exiv2::LogMsg::warn)
        logW("Exiv2", "message", __LINE__, "%s", text ? text : "");
    else
        logD("Exiv2", "message", __LINE__, "%s", text ? text : "");
}

} // namespace

void MetadataHelper::initExiv2()
{
    static std::once_flag once;
    // Threads that arrive while the first call is still running wait here, so none gets past this
    // point with a half-initialized toolkit. The handler set below applies to the whole process.
    std::call_once(once, [] {
        Exiv2::XmpParser::initialize();
        Exiv2::LogMsg::setHandler(exiv2Message);
    });
}

bool MetadataHelper::hasExif(const Exiv2::ExifData& data, const std::string& key)
{
    // ExifKey throws on a malformed key. That gives false just as an absent tag does; the two
    // differ in the log alone, as error and warning.
    try {
        if (data.findKey(Exiv2::ExifKey(key)) == data.end()) {
            logW(kHelperTag, "hasExif", __LINE__, "can not find the tag:%s", key.c_str());
            return false;
        }
        return true;
    } catch (const std::exception& e) {
        logE(kHelperTag, "hasExif", __LINE__, "exif tag:%s is inValid:%s", key.c_str(), e.what());
        return false;
    }
}

Exiv2::ExifData MetadataHelper::exifData(Exiv2::ExifData data, const std::vector<std::string>& keys)
{
    // `data` came in by value, so the caller's set keeps its tags.
    removeExif(data, keys);
    return data;
}

void MetadataHelper::removeExif(Exiv2::ExifData& data, const std::vector<std::string>& keys)
{
    if (data.empty()) {
        logW(kHelperTag, "removeExif", __LINE__, "exifData is empty");
        return;
    }
    // Each key is handled on its own: one that is missing or malformed is logged and the rest are
    // still removed.
    for (const std::string& key : keys)
        removeExif(data, key);
}

void MetadataHelper::removeExif(Exiv2::ExifData& data, const std::string& key)
{
    if (data.empty()) {
        logW(kHelperTag, "removeExif", __LINE__, "exifData is empty");
        return;
    }
    try {
        auto it = data.findKey(Exiv2::ExifKey(key));
        if (it == data.end()) {
            logW(kHelperTag, "removeExif", __LINE__, "can not find the tag:%s", key.c_str());
            return;
        }
        logI(kHelperTag, "removeExif", __LINE__, "remove the tag:%s", key.c_str());
        // Erasing invalidates the iterator, so it is not used again. A second datum with the same
        // key stays.
        data.erase(it);
    } catch (const std::exception& e) {
        logE(kHelperTag, "removeExif", __LINE__, "remove tag:%s error:%s", key.c_str(), e.what());
    }
}

std::vector<uint8_t> MetadataHelper::exifContent(Exiv2::ExifData data, const std::vector<std::string>& keys)
{
    removeExif(data, keys);
    return exifContent(data);
}

std::vector<uint8_t> MetadataHelper::exifContent(const Exiv2::ExifData& data)
{
    Exiv2::Blob blob;
    try {
        // With no original block to patch (nullptr, 0), Exiv2 builds the whole TIFF structure from
        // `data`.
        Exiv2::ExifParser::encode(blob, nullptr, 0, Exiv2::littleEndian, data);
    } catch (const std::exception& e) {
        logE(kHelperTag, "exifContent", __LINE__, "exif encode error:%s", e.what());
        return {};
    }
    return std::vector<uint8_t>(blob.begin(), blob.end());
}

Exiv2::XmpData MetadataHelper::xmpData(const std::vector<std::pair<std::string, std::string>>& pairs)
{
    initExiv2();
    Exiv2::XmpData data;
    for (const auto& pair : pairs) {
        try {
            // A key with an unknown prefix throws and is left out, while the other pairs are kept.
            // operator[] looks for an existing datum first, so a repeated key does not add a
            // second one.
            data[pair.first] = pair.second;
        } catch (const std::exception& e) {
            logE(kHelperTag, "xmpData", __LINE__, "xmp key:%s it inValid:%s", pair.first.c_str(), e.what());
        }
    }
    return data;
}

std::vector<uint8_t> MetadataHelper::xmpContent(const std::vector<std::pair<std::string, std::string>>& pairs)
{
    return xmpContent(xmpData(pairs));
}

std::vector<uint8_t> MetadataHelper::xmpContent(const Exiv2::XmpData& data)
{
    if (data.empty())
        return {};
    initExiv2();
    std::string packet;
    try {
        // Failure can come back as a nonzero code or as an exception; both end in an empty vector,
        // the same result as for empty data.
        if (Exiv2::XmpParser::encode(packet, data, Exiv2::XmpParser::useCompactFormat, 0) != 0) {
            logE(kHelperTag, "xmpContent", __LINE__, "xmp encode failed");
            return {};
        }
    } catch (const std::exception& e) {
        logE(kHelperTag, "xmpContent", __LINE__, "xmp encode error:%s", e.what());
        return {};
    }
    return std::vector<uint8_t>(packet.begin(), packet.end());
}

// Holds what the next writeMetadata puts into an image. ImageWriter keeps it in a shared_ptr, so a
// copied writer shares this state with the first.
class ImageWriterPrivate
{
public:
    explicit ImageWriterPrivate(ImageWriter* q) : q_ptr(q) {}
    void init() {}

    Exiv2::ExifData m_exifData;
    Exiv2::XmpData m_xmpData;
    Exiv2::DataBuf m_iccProfData;
    ImageWriter* q_ptr;
};

ImageWriter::ImageWriter() : d_ptr(std::make_shared<ImageWriterPrivate>(this))
{
    MetadataHelper::initExiv2();
    d_ptr->init();
}

ImageWriter::~ImageWriter() = default;

void ImageWriter::setExifData(const Exiv2::ExifData& data)
{
    d_ptr->m_exifData = data;
}

void ImageWriter::setXmpData(const Exiv2::XmpData& data)
{
    d_ptr->m_xmpData = data;
}

void ImageWriter::setIccProfData(Exiv2::DataBuf& data)
{
    // DataBuf assignment moves ownership rather than duplicating bytes, which is why the parameter
    // is a non-const reference.
    d_ptr->m_iccProfData = data;
}

namespace {

// The first component of the key's value as an integer; -1 when absent.
long resolutionOf(const Exiv2::ExifData& data, const char* key)
{
    auto it = data.findKey(Exiv2::ExifKey(key));
    if (it == data.end() || it->count() == 0)
        return -1;
    // A rational is reduced to a whole number: 72/1 gives 72.
    return it->toLong(0);
}

// Whether the kind of image in `bytes` can hold EXIF data Exiv2 writes; an
// image of no kind Exiv2 knows is left for Exiv2 to refuse.
bool holdsExif(const std::vector<uint8_t>& bytes)
{
    try {
        const int type = Exiv2::ImageFactory::getType(bytes.data(), long(bytes.size()));
        if (type == Exiv2::ImageType::none)
            return true;
        const Exiv2::AccessMode mode = Exiv2::ImageFactory::checkMode(type, Exiv2::mdExif);
        return mode == Exiv2::amWrite || mode == Exiv2::amReadWrite;
    } catch (const std::exception&) {
        // True sends the bytes on to the Exiv2 rewrite, where a real problem is reported with its
        // reason.
        return true;
    }
}

} // namespace

bool ImageWriter::writeMetadata(std::vector<uint8_t>& encoded, FileBeside& file, const std::string& name)
{
    std::string why;
    bool written = false;
    if (!holdsExif(encoded)) {
        // A kind that holds no metadata (BMP) is written without: no failure.
        logI(kWriterTag, "writeMetadata", __LINE__, "file:%s holds no metadata: written without", name.c_str());
        written = file.writeWhole(encoded.data(), encoded.size(), &why) == 0;
    } else {
        written = rewriteMetadataInto(file, encoded,
            [&](Exiv2::Image& image) {
                // Exports carry 96 dpi unless the source says 72 in either direction.
                Exiv2::ExifData& exif = d_ptr->m_exifData;
                // Absent tags read as -1, so an image without resolution gets 96 x 96, and so does
                // one with 300 x 300. With 72 in one direction and nothing in the other, both stay
                // as they are. `exif` refers to the writer's own data, so the change lasts beyond
                // this call.
                const long x = resolutionOf(exif, "Exif.Image.XResolution");
                const long y = resolutionOf(exif, "Exif.Image.YResolution");
                if (x != 72 && y != 72) {
                    exif["Exif.Image.XResolution"] = Exiv2::URational(96, 1);
                    exif["Exif.Image.YResolution"] = Exiv2::URational(96, 1);
                }
                image.setExifData(exif);
                image.setXmpData(d_ptr->m_xmpData);
                // Without a profile to set, setIccProfile is not called at all.
                if (d_ptr->m_iccProfData.size_ > 0) {
                    // The profile is used up here, whether or not Exiv2 takes it over.
                    Exiv2::DataBuf profile(d_ptr->m_iccProfData);
                    d_ptr->m_iccProfData.reset();
                    image.setIccProfile(profile, true);
                }
            },
            why);
    }
    // Both branches report through `written` and `why`. No commit is made here; that is left to
    // the owner of `file`, as in the path overload.
    if (!written) {
        logE(kWriterTag, "writeMetadata", __LINE__, "file:%s writeMetadata error:%s", name.c_str(), why.c_str());
        return false;
    }
    logI(kWriterTag, "writeMetadata", __LINE__, "file:%s writeMetadata success", name.c_str());
    return true;
}

bool ImageWriter::writeMetadata(const std::string& path)
{
    // Read through a descriptor checked as opened, rewritten in memory and
    // written anew beside the name: nothing is rewritten through a link.
    std::vector<uint8_t> bytes = readImageToBuffer(path);
    if (bytes.empty()) {
        logW(kWriterTag, "writeMetadata", __LINE__, "file:%s exiv open error:%s", path.c_str(), "not read");
        return false;
    }
    FileBeside file(path);
    std::string why;
    if (file.open(&why) != 0) {
        logE(kWriterTag, "writeMetadata", __LINE__, "file:%s writeMetadata error:%s", path.c_str(), why.c_str());
        return false;
    }
    if (!writeMetadata(bytes, file, path))
        return false;
    // Reached only once the new content is written in full, so a failed rewrite is never put in
    // place of the original.
    if (file.commit(&why) != 0) {
        logE(kWriterTag, "writeMetadata", __LINE__, "file:%s writeMetadata error:%s", path.c_str(), why.c_str());
        return false;
    }
    return true;
}

} // namespace velmor
