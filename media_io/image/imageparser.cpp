#include "media_io/image/imageparser.h"

#include "base/pbstring.h"
#include "base/velog.h"
#include "media_io/image/codecutil.h"
#include "media_io/image/heiccodecworker.h"
#include "media_io/image/jxlcodecworker.h"
#include "media_io/image/metadatahelper.h"
#include "ve_common/std_utils/pictureheader.h"

#include <exiv2/exiv2.hpp>

#include <cstring>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>

namespace velmor {

namespace {

const char* const kTag = "velmor::ImageParser";
const char* const kUnknownKey = "Unknow";
const char* const kNoData = "Unkown";

bool byteCopiedType(Exiv2::TypeId type)
{
    return type == Exiv2::unsignedByte || type == Exiv2::asciiString || type == Exiv2::signedByte ||
           type == Exiv2::undefined;
}

template <class Key, class Data>
std::string valueOf(const Data& data, const std::string& key, const char* emptyText)
{
    if (data.empty()) {
        logW(kTag, std::is_same<Key, Exiv2::ExifKey>::value ? "exifValue" : "xmpValue", __LINE__, "%s", emptyText);
        return kNoData;
    }
    try {
        auto it = data.findKey(Key(key));
        if (it == data.end())
            return kUnknownKey;
        if (byteCopiedType(it->typeId())) {
            const long size = it->size();
            if (size <= 0)
                return std::string();
            std::string bytes(static_cast<size_t>(size), '\0');
            it->copy(reinterpret_cast<Exiv2::byte*>(&bytes[0]), Exiv2::bigEndian);
            return bytes;
        }
        return it->toString();
    } catch (const std::exception& e) {
        logW(kTag, std::is_same<Key, Exiv2::ExifKey>::value ? "exifValue" : "xmpValue", __LINE__,
             "tag:%s to value error:%s", key.c_str(), e.what());
        return kNoData;
    }
}

// Exiv2 joins the pieces of a JPEG's colour profile (APP2) and of its
// Photoshop block (APP13) one at a time, each piece copying all before it:
// 946 full-size pieces (62 MB) took it 24-27 s and twice their size. A
// profile or a block a camera or editor writes takes a few hundred kB, the
// largest profiles a few MB; past this many bytes of either kind a photo's
// metadata is not read (128 full-size pieces cost it some 50 ms and 25 MB).
constexpr uint64_t kMaxJoinedMetadataBytes = uint64_t(8) << 20;
// The segments in front of the picture's data that are measured: a camera's
// metadata, an extended XMP packet with a depth map among it, takes a few MB.
constexpr size_t kMaxMeasuredJpegBytes = size_t(32) << 20;

// Why the JPEG open at `fd` is not to be handed to Exiv2; empty when it may
// be. Its segments are walked as Exiv2 walks them,
// from marker to marker up to the first scan or the end of the image, over
// a picture's frame and tables whether or not a decoder would take them
// (the picture's own header reader stops where its decoder would), in the
// start of the file, read through the descriptor.
std::string jpegMetadataProblem(const UniqueFd& fd, const struct stat& status)
{
    // Read as far as the walk goes: the segments of a photo take the first
    // few kilobytes, so the read grows from 64 kB as it needs.
    const size_t limit = std::min(size_t(status.st_size), kMaxMeasuredJpegBytes);
    std::vector<uint8_t> bytes;
    bytes.reserve(limit); // never moved: only what is read is touched
    size_t held = 0;
    const auto has = [&](size_t index) {
        if (index >= held && held < limit && held == bytes.size()) {
            const size_t grown = std::min(limit, std::max({ index + 1, held * 2, size_t(64) << 10 }));
            bytes.resize(grown);
            while (held < grown) {
                const ssize_t got = ::pread(fd.get(), bytes.data() + held, grown - held, off_t(held));
                if (got <= 0)
                    break;
                held += size_t(got);
            }
        }
        return index < held;
    };
    struct Kind {
        const char* what;
        uint64_t bytes = 0;
        int64_t count = 0;
    } profile { "APP2 (colour profile)" }, photoshop { "APP13 (Photoshop)" };
    size_t at = 2;
    for (;;) {
        while (has(at) && bytes[at] != 0xFF)
            ++at;
        while (has(at) && bytes[at] == 0xFF)
            ++at;
        if (!has(at))
            break;
        const int marker = bytes[at++];
        if (marker == 0xDA || marker == 0xD9)
            return std::string(); // the picture's data, or its end: Exiv2 reads no further
        if (marker == 0x01 || (marker >= 0xD0 && marker <= 0xD8))
            continue;
        if (!has(at + 1))
            break;
        const size_t length = size_t(bytes[at]) << 8 | bytes[at + 1];
        Kind* kind = marker == 0xE2 ? &profile : marker == 0xED ? &photoshop : nullptr;
        if (kind && length > 2) {
            kind->bytes += length - 2;
            ++kind->count;
            if (kind->bytes > kMaxJoinedMetadataBytes)
                return std::string("its ") + kind->what + " segments hold more than "
                    + std::to_string(kMaxJoinedMetadataBytes) + " bytes (" + std::to_string(kind->count)
                    + " pieces in front of the picture)";
        }
        at += std::max<size_t>(length, 2);
    }
    if (held == kMaxMeasuredJpegBytes && held < size_t(status.st_size))
        return "no picture within its first " + std::to_string(held) + " bytes";
    return std::string();
}

// Exiv2 inflates every compressed text chunk of a PNG (up to some 128 kB
// each): 10,000 of them, 1 MB of file, took it 3.6 s. A PNG holds a few (its
// Exif and XMP among them); past this many its metadata is not read.
constexpr int kMaxPngTextChunks = 64;
// Exiv2 reads a PNG chunk by chunk to its end: past this many chunks (a
// picture of gigabytes in the usual 8 kB pieces) its metadata is not read.
constexpr int64_t kMaxPngChunks = 1000000;

// Why the PNG open at `fd` is not to be handed to Exiv2; empty when it may
// be. Its chunks are walked from header to header, as Exiv2 walks them, to
// the end of the image; Exiv2 reads an eXIf chunk whole, so one past what any
// reader of the studio takes is refused as the decoders refuse it.
std::string pngMetadataProblem(const UniqueFd& fd)
{
    const PngFileChunks chunks = readPngFileChunks(fd.get(), kMaxPngChunks);
    if (chunks.chunks > kMaxPngChunks)
        return "it holds more than " + std::to_string(kMaxPngChunks) + " chunks";
    if (chunks.textChunks > kMaxPngTextChunks)
        return "it holds more than " + std::to_string(kMaxPngTextChunks) + " text chunks";
    return chunks.problem;
}

// Why the image open at `fd` is not to be handed to Exiv2 (a JPEG or a PNG
// whose metadata would cost it far more than its size); empty when it may be.
std::string metadataProblem(const UniqueFd& fd)
{
    struct stat status { };
    uint8_t start[8] = {};
    if (::fstat(fd.get(), &status) != 0 || ::pread(fd.get(), start, sizeof start, 0) != ssize_t(sizeof start))
        return std::string();
    if (start[0] == 0xFF && start[1] == 0xD8)
        return jpegMetadataProblem(fd, status);
    if (std::memcmp(start, "\x89PNG\r\n\x1a\n", 8) == 0)
        return pngMetadataProblem(fd);
    return std::string();
}

uint16_t be16(const uint8_t* p)
{
    return static_cast<uint16_t>((p[0] << 8) | p[1]);
}

// File position of the TIFF header the EXIF offsets count from: inside the
// "Exif" APP1 segment of a JPEG (wherever it sits among the segments), or the
// start of a TIFF file; -1 for anything else.
int64_t tiffHeaderPosition(FILE* file, int64_t fileSize)
{
    uint8_t head[4] = {};
    if (std::fseek(file, 0, SEEK_SET) != 0 || std::fread(head, 1, 4, file) != 4)
        return -1;
    if ((head[0] == 'I' && head[1] == 'I' && head[2] == 42 && head[3] == 0) ||
        (head[0] == 'M' && head[1] == 'M' && head[2] == 0 && head[3] == 42))
        return 0;
    if (head[0] != 0xFF || head[1] != 0xD8)
        return -1;
    int64_t pos = 2;
    while (pos + 4 <= fileSize) {
        uint8_t seg[10] = {};
        if (std::fseek(file, static_cast<long>(pos), SEEK_SET) != 0 || std::fread(seg, 1, 4, file) != 4)
            return -1;
        if (seg[0] != 0xFF)
            return -1;
        const uint8_t marker = seg[1];
        if (marker == 0xFF) { // fill byte
            pos += 1;
            continue;
        }
        if (marker == 0xD9 || marker == 0xDA) // end of image, start of scan
            return -1;
        if (marker == 0x01 || (marker >= 0xD0 && marker <= 0xD7)) {
            pos += 2;
            continue;
        }
        const uint16_t length = be16(seg + 2);
        if (length < 2 || pos + 2 + length > fileSize)
            return -1;
        if (marker == 0xE1 && length >= 8) {
            if (std::fread(seg + 4, 1, 6, file) != 6)
                return -1;
            if (std::memcmp(seg + 4, "Exif\0\0", 6) == 0)
                return pos + 10;
        }
        pos += 2 + length;
    }
    return -1;
}

// Exiv2 0.27's ISO-BMFF reader does not find the EXIF and XMP items of the
// HEIF files libheif writes (nor always the boxes of JPEG XL files): take
// them from the codec's own metadata blocks instead.
void containerBlocks(const std::string& path, Exiv2::ExifData& exif, Exiv2::XmpData& xmp)
{
    std::shared_ptr<ImageInfo> info;
    if (HeicCodecWorker::instance()->valid(path))
        info = HeicCodecWorker::instance()->parse(path);
    else if (JxlCodecWorker::instance()->valid(path))
        info = JxlCodecWorker::instance()->parse(path);
    if (!info)
        return;
    // Both containers put the offset of the TIFF header in front of it.
    const std::vector<uint8_t>& block = info->exif;
    if (block.size() >= 8) {
        const uint64_t offset = (uint64_t(block[0]) << 24) | (block[1] << 16) | (block[2] << 8) | block[3];
        if (offset <= block.size() - 8) {
            const uint8_t* tiff = block.data() + 4 + offset;
            Exiv2::ExifParser::decode(exif, tiff, static_cast<uint32_t>(block.size() - 4 - offset));
        }
    }
    if (xmp.empty() && !info->xmp.empty()) {
        const std::string packet(info->xmp.begin(), info->xmp.end());
        if (Exiv2::XmpParser::decode(xmp, packet) != 0)
            xmp.clear();
    }
}

} // namespace

class ImageParserPrivate
{
public:
    explicit ImageParserPrivate(ImageParser* q) : q_ptr(q) {}
    void init() { Exiv2::enableBMFF(true); }

    void resetData()
    {
        m_path.clear();
        m_exifData.clear();
        m_exifContent.clear();
        m_xmpData.clear();
        m_xmpData.setPacket(std::string());
        m_xmpData.usePacket(false);
        m_xmpContent.clear();
        m_userComment.clear();
        m_exifValue.clear();
        m_xmpValue.clear();
        // A profile left from the previous file must not travel with the next one.
        m_iccProfData.reset();
    }

    void parseUserComment(const std::string& text)
    {
        if (text.empty()) {
            logW(kTag, "parseUserComment", __LINE__, "userComment is empty");
            return;
        }
        for (const PbString& piece : PbString(text).split(" ")) {
            if (!piece.contains("="))
                continue;
            const std::vector<PbString> parts = piece.split("=");
            if (parts.size() == 2)
                m_userComment[parts[0].toStdString()] = parts[1].toStdString();
        }
    }

    std::string m_path;
    Exiv2::ExifData m_exifData;
    Exiv2::XmpData m_xmpData;
    Exiv2::DataBuf m_iccProfData;
    std::map<std::string, std::string> m_userComment;
    std::map<std::string, std::string> m_exifValue;
    std::map<std::string, std::string> m_xmpValue;
    std::vector<uint8_t> m_exifContent;
    std::vector<uint8_t> m_xmpContent;
    ImageParser* q_ptr;
};

ImageParser::ImageParser() : d_ptr(std::make_shared<ImageParserPrivate>(this))
{
    MetadataHelper::initExiv2();
    Exiv2::enableBMFF(true);
    d_ptr->init();
}

ImageParser::~ImageParser() = default;

bool ImageParser::parse(const std::string& path)
{
    ImageParserPrivate& d = *d_ptr;
    d.resetData();
    d.m_path = path;
    // Exiv2 opens by path (more than once), and a named pipe would block it
    // for good: the file is opened without waiting and checked as opened,
    // and Exiv2 opens that very file through the descriptor, kept open
    // while Exiv2 reads.
    std::string why;
    const UniqueFd fd(openRegularFileForReading(path.c_str(), &why));
    if (!fd) {
        logW(kTag, "parse", __LINE__, "file:%s cannot be read: %s", path.c_str(), why.c_str());
        return false;
    }
    const std::string refused = metadataProblem(fd);
    if (!refused.empty()) {
        logW(kTag, "parse", __LINE__, "file:%s metadata not read: %s", path.c_str(), refused.c_str());
        return false;
    }
    try {
        Exiv2::Image::AutoPtr image = Exiv2::ImageFactory::open(fd.path());
        if (!image.get())
            throw Exiv2::Error(Exiv2::kerFileOpenFailed, path, "open", "no image");
        image->readMetadata();
        d.m_exifData = image->exifData();
        d.m_xmpData = image->xmpData();
        if (d.m_exifData.empty() && image->imageType() == Exiv2::ImageType::bmff)
            containerBlocks(path, d.m_exifData, d.m_xmpData);
        if (d.m_exifData.empty()) {
            d.m_xmpData.clear();
            logW(kTag, "parse", __LINE__, "m_exifData is nullptr");
            return false;
        }
        d.m_exifContent = MetadataHelper::exifContent(d.m_exifData);
        d.m_xmpContent = MetadataHelper::xmpContent(d.m_xmpData);
        d.m_iccProfData = *image->iccProfile();
    } catch (const std::exception& e) {
        logW(kTag, "parse", __LINE__, "file:%s exiv2 open error:%s", path.c_str(), e.what());
        return false;
    }
    d.parseUserComment(exifValue("Exif.Photo.UserComment"));
    for (const Exiv2::Exifdatum& datum : d.m_exifData)
        d.m_exifValue[datum.key()] = datum.toString();
    for (const Exiv2::Xmpdatum& datum : d.m_xmpData)
        d.m_xmpValue[datum.key()] = datum.toString();
    return true;
}

std::string ImageParser::exifValue(const std::string& key) const
{
    return valueOf<Exiv2::ExifKey>(d_ptr->m_exifData, key, "m_exifData is nullptr");
}

std::map<std::string, std::string> ImageParser::exifValue() const
{
    return d_ptr->m_exifValue;
}

std::string ImageParser::xmpValue(const std::string& key) const
{
    return valueOf<Exiv2::XmpKey>(d_ptr->m_xmpData, key, "m_xmpData is nullptr");
}

std::map<std::string, std::string> ImageParser::xmpValue() const
{
    return d_ptr->m_xmpValue;
}

const Exiv2::ExifData& ImageParser::exifData() const
{
    return d_ptr->m_exifData;
}

const std::vector<uint8_t>& ImageParser::exifContent() const
{
    return d_ptr->m_exifContent;
}

const Exiv2::XmpData& ImageParser::xmpData() const
{
    return d_ptr->m_xmpData;
}

const std::vector<uint8_t>& ImageParser::xmpContent() const
{
    return d_ptr->m_xmpContent;
}

Exiv2::DataBuf& ImageParser::iccProfData()
{
    return d_ptr->m_iccProfData;
}

std::string ImageParser::userComment(const std::string& key) const
{
    for (const auto& entry : d_ptr->m_userComment) {
        if (entry.first.size() == key.size() && entry.first == key)
            return entry.second;
    }
    return std::string();
}

std::map<std::string, std::string> ImageParser::userComment() const
{
    return d_ptr->m_userComment;
}

std::vector<uint8_t> ImageParser::thumbnail() const
{
    const ImageParserPrivate& d = *d_ptr;
    if (d.m_exifData.empty()) {
        logW(kTag, "thumbnail", __LINE__, "m_exifData is nullptr");
        return {};
    }
    long long offset = 0;
    long long length = 0;
    try {
        offset = std::stoll(exifValue("Exif.Thumbnail.JPEGInterchangeFormat"));
        length = std::stoll(exifValue("Exif.Thumbnail.JPEGInterchangeFormatLength"));
    } catch (const std::exception& e) {
        logE(kTag, "thumbnail", __LINE__, "get offset length failed because std::atoi failed what:%s", e.what());
        return {};
    }
    codecutil::FilePtr file = codecutil::openFile(d.m_path, "rb");
    if (!file) {
        logW(kTag, "thumbnail", __LINE__, "file:%s open failed", d.m_path.c_str());
        return {};
    }
    if (length <= 0)
        return {};
    if (std::fseek(file.get(), 0, SEEK_END) != 0)
        return {};
    const int64_t fileSize = std::ftell(file.get());
    const int64_t base = tiffHeaderPosition(file.get(), fileSize);
    if (base < 0) {
        // Not a JPEG or TIFF layout (HEIF, PNG ...): Exiv2 has the bytes.
        Exiv2::ExifThumbC thumb(d.m_exifData);
        Exiv2::DataBuf buf = thumb.copy();
        if (buf.size_ <= 0)
            return {};
        return std::vector<uint8_t>(buf.pData_, buf.pData_ + buf.size_);
    }
    // Offset and length come from the file: the thumbnail must lie inside it.
    if (offset < 0 || base + offset > fileSize || length > fileSize - base - offset) {
        logW(kTag, "thumbnail", __LINE__, "file:%s thumbnail offset:%lld length:%lld is outside the file",
             d.m_path.c_str(), offset, length);
        return {};
    }
    std::vector<uint8_t> bytes(static_cast<size_t>(length));
    if (std::fseek(file.get(), static_cast<long>(base + offset), SEEK_SET) != 0 ||
        std::fread(bytes.data(), 1, bytes.size(), file.get()) != bytes.size()) {
        logW(kTag, "thumbnail", __LINE__, "file:%s read failed", d.m_path.c_str());
        return {};
    }
    return bytes;
}

} // namespace velmor
