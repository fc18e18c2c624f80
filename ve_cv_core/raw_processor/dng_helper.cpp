/*
 * Reads DNG files into 16-bit images and writes such images back as DNG, with libtiff for the
 * container, LibRaw for lossless JPEG and Exiv2 for metadata. A read first runs parse, which fills
 * the raw tag values in parsed_ and the caller's record in info_; readImage then reopens the file
 * and decodes from what parsed_ holds, so it must follow a successful parse. Writing a mosaic or
 * colour image parses a template DNG the same way and copies its camera metadata, while the linear
 * writer fills in its own. Files hold RGB, and images handed out by loadDNG are BGR. Headerless
 * sample files take a separate path without parsed_.
 */
#include "ve_cv_core/raw_processor/dng_helper.h"

#include "base/pbstring.h"
#include "base/velog.h"
#include "ve_common/std_utils/exivmemory.h"
#include "ve_common/std_utils/filestream.h"
#include "ve_common/std_utils/regularfile.h"
#include "ve_cv_core/raw_processor/dng_tiff.h"
#include "ve_cv_core/raw_processor/raw_processor.h"

#include <exiv2/exiv2.hpp>
#include <libraw/libraw.h>
#include <opencv2/core.hpp>
#include <opencv2/core/utility.hpp>
#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <atomic>
#include <climits>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <mutex>
#include <unistd.h>

namespace velmor {

namespace {

constexpr const char* kModule = "DNGHelper";
// The writer picks between these two by channel count: one channel is stored as a colour filter
// mosaic, three channels as linear raw.
constexpr uint32_t kPhotometricCfa = 32803;
constexpr uint32_t kPhotometricLinearRaw = 34892;
constexpr uint32_t kTagProfileName = 50936;
// The chain of directories comes from the file and could be endless or loop, so both levels are
// capped. parse looks at no more than 64 + 64 x 16 = 1088 directories.
constexpr int kMaxDirectories = 64;
constexpr int kMaxSubIfds = 16;
// Largest image the reader accepts: 2^29 samples (1 GiB of 16-bit data).
constexpr uint64_t kMaxSamples = uint64_t(1) << 29;
// Most stage-2 tables (one per place in the black repeat and plane, 128 KiB
// each) the reader builds; more places take the general path.
constexpr size_t kMaxStageTables = 16;
// A DNG the studio wrote is read back whole for its metadata, as Exiv2 reads
// one it rewrites; larger ones are BigTIFF files, which Exiv2 does not read.
constexpr int64_t kMaxDngBytes = int64_t(4) << 30;

// This URI identifies the GPano properties inside an XMP packet, so it has to match the published
// namespace exactly. It is an identifier and is not fetched.
const char* kGPanoNs = "http://ns.google.com/photos/1.0/panorama/";

// Where a directory sits: an index in the main chain or a SubIFD offset.
struct DirRef {
    bool sub = false;
    tdir_t index = 0;
    uint64_t offset = 0;
};

// libtiff answers tag queries for the current directory, so this has to succeed before tags or
// pixels of the directory are read. On false the handle must not be used as if it stood at ref.
bool selectDir(TIFF* tif, const DirRef& ref)
{
    return ref.sub ? TIFFSetSubDirectory(tif, ref.offset) != 0 : TIFFSetDirectory(tif, ref.index) != 0;
}

// Takes the first value of the tag, which is enough for per-channel tags: BitsPerSample 16, 16, 16
// reads as 16. An absent tag gives the fallback, and a fraction is cut off.
uint32_t u32Field(TIFF* tif, uint32_t tag, uint32_t fallback)
{
    const std::vector<double> v = dngtiff::numbers(tif, tag);
    // A value no 32-bit count can hold (negative, too large, not a number) reads as absent.
    return v.empty() || !(v[0] >= 0 && v[0] <= double(UINT32_MAX)) ? fallback : uint32_t(v[0]);
}

// Black and white levels go into the record as 32-bit integers: each must be
// a number in [0, INT32_MAX].
bool levelsInRange(const std::vector<double>& levels)
{
    // The test is written as a negated range so that a NaN, for which each comparison is false, is
    // refused too. An empty list passes, and parseInfo and readImage then use their defaults.
    for (double v : levels)
        if (!(v >= 0 && v <= double(INT32_MAX)))
            return false;
    return true;
}

std::string toPath(const std::string& path)
{
    return PbString::is_utf8_string(path) ? PbString::stringToWstring(path) : path;
}

void registerGPano()
{
    // Exiv2's XMP set-up changes process-wide state, so it runs once however many helpers are
    // constructed, on whatever threads. The exception is caught inside the call, which therefore
    // counts as done: a failed registration is logged and not tried again.
    static std::once_flag once;
    std::call_once(once, [] {
        try {
            Exiv2::XmpParser::initialize();
            Exiv2::XmpProperties::registerNs(kGPanoNs, "GPano");
        } catch (const std::exception& e) {
            logE(kModule, "registerGPano", __LINE__, "cannot register the GPano namespace: %s", e.what());
        }
    });
}

// An exception out of a read (a damaged file, an allocation) is a refusal:
// logged, and false. The caller drops what the file had filled in.
bool refuseThrown(const std::string& path, const char* function, const char* what)
{
    printf_output(__FILE__, function, __LINE__, "[ERROR] dng_error_bad_format\n");
    logE(kModule, function, __LINE__, "%s: %s", path.c_str(), what);
    return false;
}

// The stored mosaic of a lossless-JPEG DNG through LibRaw, into `stored`
// (rows x columns of the raw directory, which LibRaw must agree on).
bool decodeLosslessJpeg(const std::string& path, cv::Mat& stored)
{
    // LibRaw opens by path, and a named pipe would block it for good: the
    // file is opened without waiting and checked as opened, and LibRaw
    // opens that very file through the descriptor, kept open meanwhile.
    std::string why;
    const velmor::UniqueFd fd(velmor::openRegularFileForReading(path.c_str(), &why));
    if (!fd) {
        logE(kModule, "readDNG", __LINE__, "%s: %s", path.c_str(), why.c_str());
        return false;
    }
    // A LibRaw object is large, so it lives on the heap rather than on the stack of the calling
    // thread.
    auto raw = std::make_unique<LibRaw>();
    raw->imgdata.params.use_camera_wb = 0;
    int rc = raw->open_file(fd.path().c_str());
    if (rc == LIBRAW_SUCCESS)
        rc = raw->unpack();
    if (rc != LIBRAW_SUCCESS) {
        logE(kModule, "readDNG", __LINE__, "%s: LibRaw: %s", path.c_str(), libraw_strerror(rc));
        return false;
    }
    const auto& sizes = raw->imgdata.sizes;
    const ushort* image = raw->imgdata.rawdata.raw_image;
    // raw_image is null when LibRaw did not unpack a one-channel mosaic. The size test keeps the
    // copy below inside both buffers, and the pitch test makes sure that a LibRaw row holds at
    // least raw_width 16-bit samples.
    if (!image || sizes.raw_width != unsigned(stored.cols) || sizes.raw_height != unsigned(stored.rows)
        || sizes.raw_pitch < sizes.raw_width * 2) {
        logE(kModule, "readDNG", __LINE__, "%s: LibRaw gives %ux%u, the directory says %dx%d", path.c_str(),
            sizes.raw_width, sizes.raw_height, stored.cols, stored.rows);
        return false;
    }
    // The copy goes row by row because raw_pitch counts bytes and may exceed the width: with 4000
    // columns and a pitch of 8064, each row carries 8000 bytes of samples and 64 of padding.
    for (int r = 0; r < stored.rows; ++r)
        std::memcpy(stored.ptr<uint16_t>(r), reinterpret_cast<const uint8_t*>(image) + size_t(r) * sizes.raw_pitch,
            size_t(stored.cols) * 2);
    return true;
}

} // namespace

// Tag values as the file states them, kept between parse and the steps that need them: parseInfo,
// readImage and, for a template, writeFile. An empty vector is treated as an absent tag. The
// object is built aside and moved into parsed_ after the checks on the image directory have
// passed.
struct DNGHelper::Parsed {
    std::string path;
    int64_t fileSize = 0;
    // IFD 0: camera profile and shot metadata
    std::vector<double> colorMatrix1, colorMatrix2, asShotNeutral, noiseProfile;
    // Kept apart from the value so that writeFile can tell a template with an exposure of 0 from
    // one without the tag, and then leaves the tag out.
    bool hasBaselineExposure = false;
    double baselineExposure = 0;
    uint32_t illuminant1 = 0, illuminant2 = 0;
    std::string uniqueModel, make, model;
    // the image directory
    DirRef dir;
    // True when the chosen directory is the enhanced image. Such data is already past black
    // subtraction per site and demosaicing, so readImage ignores the active area and opcode lists
    // for it and scales it in a branch of its own.
    bool enhanced = false;
    uint32_t width = 0, height = 0, spp = 1, bps = 16, compression = 1, photometric = 0, sampleFormat = 1;
    std::vector<double> cfaDim, cfa, blackDim, black, deltaH, deltaV, white, linearization, activeArea;
    std::vector<uint8_t> opcodes1, opcodes2, opcodes3;
};

DNGHelper::DNGHelper()
{
    registerGPano();
}

DNGHelper::~DNGHelper() = default;

// Hands out the live record, not a copy: the next parse, load or linear write resets it in place,
// and a caller that needs the values longer must copy them.
DNGInfo& DNGHelper::getDNGInfo()
{
    return info_;
}

// Reads metadata and the gain map of opcode list 3, but decodes no pixels. An exception resets
// both the record and parsed_, so no half-filled state is left behind.
bool DNGHelper::parseDNGInfo(const std::string& path)
{
    try {
        return parse(path, true);
    } catch (const std::exception& e) {
        info_ = DNGInfo();
        parsed_.reset();
        return refuseThrown(path, "parseDNGInfo", e.what());
    }
}

// Collects the tags into a fresh Parsed, picks the image directory, refuses what readImage could
// not decode, and fills info_ last. With readOpcodes false the opcode lists stay empty; writeDNG
// uses that for its template, whose gain corrections are not carried over into the new file.
bool DNGHelper::parse(const std::string& path, bool readOpcodes)
{
    // Every parse starts from the initial record: nothing of an earlier file survives.
    info_ = DNGInfo();
    parsed_.reset();
    // Logs the reason and returns false, nothing more. It does not reset any state, so the
    // refusals that come after parsed_ has been set must clear info_ and parsed_ themselves before
    // calling it.
    auto bad = [&](const char* why) {
        printf_output(__FILE__, "parseDNGInfoFromFileStream", __LINE__, "[ERROR] dng_error_bad_format\n");
        logE(kModule, "parseDNGInfoFromFileStream", __LINE__, "%s: %s", path.c_str(), why);
        return false;
    };
    const std::string file = toPath(path);
    FILE* probe = nullptr;
    fopenrb(&probe, file);
    if (!probe)
        return bad("cannot open");
    std::fseek(probe, 0, SEEK_END);
    // The size is used below as the bound on how many pixels the file can hold. ftell gives -1 on
    // failure; that is later raised to 0, and the image is refused.
    const int64_t fileSize = std::ftell(probe);
    std::fclose(probe);

    // The m in the mode turns off libtiff's memory mapping, so the file is read through ordinary
    // reads.
    TIFF* tif = dngtiff::open(file, "rm");
    if (!tif)
        return bad("not a TIFF file");
    std::unique_ptr<TIFF, void (*)(TIFF*)> guard(tif, TIFFClose);
    auto p = std::make_unique<Parsed>();
    p->path = file;
    p->fileSize = fileSize;
    // DNGVersion is four bytes in the first directory. Requiring it here turns away ordinary TIFF
    // files before anything else is interpreted.
    if (dngtiff::numbers(tif, TIFFTAG_DNGVERSION).size() != 4)
        return bad("no DNGVersion");
    p->colorMatrix1 = dngtiff::numbers(tif, TIFFTAG_COLORMATRIX1);
    p->colorMatrix2 = dngtiff::numbers(tif, TIFFTAG_COLORMATRIX2);
    p->asShotNeutral = dngtiff::numbers(tif, TIFFTAG_ASSHOTNEUTRAL);
    p->noiseProfile = dngtiff::numbers(tif, dngtiff::kTagNoiseProfile);
    const std::vector<double> be = dngtiff::numbers(tif, TIFFTAG_BASELINEEXPOSURE);
    p->hasBaselineExposure = !be.empty();
    p->baselineExposure = be.empty() ? 0.0 : be[0];
    p->illuminant1 = u32Field(tif, TIFFTAG_CALIBRATIONILLUMINANT1, 0);
    p->illuminant2 = u32Field(tif, TIFFTAG_CALIBRATIONILLUMINANT2, 0);
    p->uniqueModel = dngtiff::text(tif, TIFFTAG_UNIQUECAMERAMODEL);
    p->make = dngtiff::text(tif, TIFFTAG_MAKE);
    p->model = dngtiff::text(tif, TIFFTAG_MODEL);

    // The directories in file order: each main directory, then its SubIFDs.
    std::vector<DirRef> dirs;
    // The first directory is already current after opening, so reading on starts with the second.
    // This pass only gathers positions: the offsets array belongs to libtiff and is good only
    // while its directory is current, and jumping into a SubIFD here would lose the place from
    // which TIFFReadDirectory continues.
    for (tdir_t i = 0; i < kMaxDirectories; ++i) {
        if (i > 0 && !TIFFReadDirectory(tif))
            break;
        DirRef main;
        main.index = i;
        dirs.push_back(main);
        uint16_t n = 0;
        uint64_t* offsets = nullptr;
        if (TIFFGetField(tif, TIFFTAG_SUBIFD, &n, &offsets) && offsets)
            for (uint16_t k = 0; k < n && k < kMaxSubIfds; ++k) {
                DirRef sub;
                sub.sub = true;
                sub.offset = offsets[k];
                dirs.push_back(sub);
            }
    }
    bool haveRaw = false, haveEnhanced = false;
    DirRef raw, enhanced;
    // Second pass, now free to jump around. The first directory of each kind is kept, and one that
    // cannot be selected is passed over. A missing NewSubfileType counts as 0, the full-resolution
    // image, while previews carry another value and are skipped.
    for (const DirRef& d : dirs) {
        if (!selectDir(tif, d))
            continue;
        const uint32_t type = u32Field(tif, TIFFTAG_SUBFILETYPE, 0);
        if (type == 0 && !haveRaw) {
            raw = d;
            haveRaw = true;
        } else if (type == kDngEnhancedSubFileType && !haveEnhanced) {
            enhanced = d;
            haveEnhanced = true;
        }
    }
    if (!haveRaw && !haveEnhanced)
        return bad("no raw image directory");
    // An enhanced image is preferred to the raw one when both are there, wherever they stand in
    // the file.
    p->enhanced = haveEnhanced;
    p->dir = haveEnhanced ? enhanced : raw;
    if (!selectDir(tif, p->dir))
        return bad("raw image directory unreadable");
    p->width = u32Field(tif, TIFFTAG_IMAGEWIDTH, 0);
    p->height = u32Field(tif, TIFFTAG_IMAGELENGTH, 0);
    p->spp = u32Field(tif, TIFFTAG_SAMPLESPERPIXEL, 1);
    // The fallback is TIFF's own default of one bit, so a directory without the tag is refused by
    // the bit-depth test below rather than read as 16-bit.
    p->bps = u32Field(tif, TIFFTAG_BITSPERSAMPLE, 1);
    p->compression = u32Field(tif, TIFFTAG_COMPRESSION, 1);
    p->photometric = u32Field(tif, TIFFTAG_PHOTOMETRIC, 0);
    p->sampleFormat = u32Field(tif, TIFFTAG_SAMPLEFORMAT, 1);
    p->cfaDim = dngtiff::numbers(tif, TIFFTAG_CFAREPEATPATTERNDIM);
    p->cfa = dngtiff::numbers(tif, TIFFTAG_CFAPATTERN);
    p->blackDim = dngtiff::numbers(tif, TIFFTAG_BLACKLEVELREPEATDIM);
    p->black = dngtiff::numbers(tif, TIFFTAG_BLACKLEVEL);
    p->deltaH = dngtiff::numbers(tif, TIFFTAG_BLACKLEVELDELTAH);
    p->deltaV = dngtiff::numbers(tif, TIFFTAG_BLACKLEVELDELTAV);
    p->white = dngtiff::numbers(tif, TIFFTAG_WHITELEVEL);
    p->linearization = dngtiff::numbers(tif, TIFFTAG_LINEARIZATIONTABLE);
    p->activeArea = dngtiff::numbers(tif, TIFFTAG_ACTIVEAREA);
    if (readOpcodes) {
        p->opcodes1 = dngtiff::bytes(tif, dngtiff::kTagOpcodeList1);
        p->opcodes2 = dngtiff::bytes(tif, dngtiff::kTagOpcodeList2);
        p->opcodes3 = dngtiff::bytes(tif, dngtiff::kTagOpcodeList3);
    }

    // What the reader can read, in memory the file can justify.
    if (p->width == 0 || p->height == 0)
        return bad("image without size");
    if (p->spp != 1 && p->spp != 3)
        return bad("neither a mosaic nor a three-channel image");
    if (p->bps != 8 && p->bps != 16)
        return bad("samples other than 8 or 16 bits");
    if (p->sampleFormat != 1)
        return bad("samples other than unsigned integers");
    const uint64_t samples = uint64_t(p->width) * p->height * p->spp;
    if (samples > kMaxSamples)
        return bad("image larger than the reader accepts");
    const uint64_t storedBytes = samples * (p->bps / 8);
    // Bounds the decoded size by the file size, so that a tiny file cannot announce a huge image
    // and make the reader allocate it. An uncompressed image of 4000 x 3000 16-bit samples needs
    // 24,000,000 bytes and must come from a file at least that long; with deflate, about 21,819
    // bytes would do.
    uint64_t ratio = 0;
    if (p->compression == COMPRESSION_NONE)
        ratio = 1;
    else if (p->compression == COMPRESSION_ADOBE_DEFLATE || p->compression == COMPRESSION_DEFLATE)
        ratio = 1100; // deflate cannot compress beyond about 1032:1
    else if (p->compression == COMPRESSION_JPEG && p->spp == 1 && p->bps == 16 && !p->enhanced)
        ratio = 32; // lossless JPEG spends at least one bit per sample
    else
        return bad("compression this reader does not decode");
    if (storedBytes > uint64_t(std::max<int64_t>(fileSize, 0)) * ratio)
        return bad("image size the file cannot hold");
    // The four values are top, left, bottom, right, with bottom and right exclusive. Since the
    // area must be non-empty and inside the image, readImage can use the differences as sizes
    // without further checks.
    if (!p->activeArea.empty()) {
        const auto& a = p->activeArea;
        // Written so that a value that is not a number fails too.
        if (a.size() != 4 || !(a[0] >= 0 && a[1] >= 0 && a[2] > a[0] && a[3] > a[1] && a[2] <= p->height
                && a[3] <= p->width))
            return bad("active area outside the image");
    }
    if (!levelsInRange(p->black) || !levelsInRange(p->white))
        return bad("black or white level out of range");
    if (!p->linearization.empty() && p->linearization.size() > 65536)
        return bad("linearisation table too long");
    // From here on a refusal has to clear parsed_ again. The TIFF handle can be closed because
    // parseInfo and the gain map step work from the values just stored.
    parsed_ = std::move(p);
    guard.reset();
    parseInfo();
    if (readOpcodes && !parsed_->opcodes3.empty() && info_.gainmap.empty()) {
        std::vector<DngOpcode> ops;
        std::string error;
        if (!parseDngOpcodeList(parsed_->opcodes3, ops, error)) {
            logE(kModule, "loadGainmap", __LINE__, "%s: opcode list 3: %s", path.c_str(), error.c_str());
            info_ = DNGInfo();
            parsed_.reset();
            return bad("broken opcode list 3");
        }
        // The first GainMap of the list is the one kept; the loop ends there, and other opcodes
        // are passed over. The map is only stored in the record here, whereas gain maps of list 2
        // are applied to the pixels by readImage.
        for (const DngOpcode& op : ops) {
            if (op.id != kDngOpcodeGainMap)
                continue;
            DngGainMapOpcode map;
            if (!parseDngGainMap(op.data, op.size, map, error)) {
                logE(kModule, "loadGainmap", __LINE__, "%s: %s", path.c_str(), error.c_str());
                info_ = DNGInfo();
                parsed_.reset();
                return bad("broken GainMap in opcode list 3");
            }
            const int rows = int(map.pointsV), cols = int(map.pointsH);
            if (map.mapPlanes >= 3) {
                info_.gainmap.create(rows, cols, CV_32FC3);
                for (int r = 0; r < rows; ++r)
                    for (int c = 0; c < cols; ++c) {
                        // Gains are interleaved by plane, row after row: in a map 5 points wide
                        // with 3 planes, point (1, 2) is number 7 and its gains start at index 21.
                        // The planes come in red, green, blue order and are turned round to match
                        // the BGR images of this code.
                        const float* g = &map.gains[(size_t(r) * cols + c) * map.mapPlanes];
                        info_.gainmap.at<cv::Vec3f>(r, c) = cv::Vec3f(g[2], g[1], g[0]);
                    }
            } else {
                // One plane, or two: the first plane serves every colour.
                info_.gainmap.create(rows, cols, CV_32FC1);
                for (int r = 0; r < rows; ++r)
                    for (int c = 0; c < cols; ++c)
                        info_.gainmap.at<float>(r, c) = map.gains[(size_t(r) * cols + c) * map.mapPlanes];
            }
            break;
        }
    }
    return true;
}

// Translates parsed_ into the public record. It needs parsed_ to be set and starts from a record
// that parse has just reset, so a value that is absent or invalid leaves the initial one in place.
void DNGHelper::parseInfo()
{
    const Parsed& p = *parsed_;
    // The neutral is the camera's response to white in R, G, B order. The reciprocals of the red
    // and blue entries are what the preview uses as white balance gains.
    if (p.asShotNeutral.size() >= 3) {
        info_.cameraNeutralR = float(p.asShotNeutral[0]);
        info_.cameraNeutralB = float(p.asShotNeutral[2]);
    }
    info_.baselineExposure = float(p.baselineExposure);
    info_.colorMatrix1 = p.colorMatrix1;
    info_.colorMatrix2 = p.colorMatrix2;
    // Valid profile: (scale, offset) pairs, one or one per plane, scale > 0, offset >= 0.
    if ((p.noiseProfile.size() == 2 || p.noiseProfile.size() == 2 * p.spp) && p.noiseProfile[0] > 0
        && p.noiseProfile[1] >= 0) {
        info_.noiseScale = float(p.noiseProfile[0]);
        info_.noiseOffset = float(p.noiseProfile[1]);
    }
    info_.width = int32_t(p.width);
    info_.height = int32_t(p.height);
    // The record has room for one black and one white level, so it takes the first of each;
    // readImage works with the full lists. Without a white level the largest sample value serves:
    // 255 for 8 bits, 65535 for 16.
    info_.blackLevel = p.black.empty() ? 0 : int32_t(p.black[0]);
    info_.whiteLevel = p.white.empty() ? int32_t((1u << p.bps) - 1) : int32_t(p.white[0]);
    // An enhanced image has a full colour at each pixel, so there is no filter pattern to look up.
    if (p.enhanced) {
        info_.bayerPattern = BAYER_NONE;
        return;
    }
    // The four cells stay at 255 for a three-channel image. For a mosaic they are replaced by the
    // file's colour codes, or by -1 where the pattern does not reach.
    int32_t cell[2][2] = { { 255, 255 }, { 255, 255 } };
    if (p.spp == 1) {
        const int rows = p.cfaDim.size() == 2 ? int(p.cfaDim[0]) : 0;
        const int cols = p.cfaDim.size() == 2 ? int(p.cfaDim[1]) : 0;
        for (int r = 0; r < 2; ++r)
            for (int c = 0; c < 2; ++c) {
                // The pattern is stored row by row with its own width: in a 4 x 4 pattern, site
                // (1, 1) is entry 1 x 4 + 1 = 5. Only the top left 2 x 2 cells are looked at.
                const size_t i = size_t(r) * cols + c;
                cell[r][c] = r < rows && c < cols && i < p.cfa.size() ? int32_t(p.cfa[i]) : -1;
            }
    }
    // A pattern that is not recognised is reported but does not fail the parse, so the metadata
    // remains available.
    if (!applyCfaPattern(info_, cell))
        printf_output(__FILE__, "parseInfo", __LINE__, "[ERROR] Illegal bayer type! Unable to demosaic\n");
}

// Works on a local image and assigns the caller's only at the end, so a refused or interrupted
// read leaves the caller's image as it was.
bool DNGHelper::loadDNG(const std::string& path, cv::Mat& image, DNGConfig config)
{
    const int64_t start = cv::getTickCount();
    cv::Mat out;
    try {
        if (!parse(path, true))
            return false;
        if (!readImage(out, config))
            return false;
    } catch (const std::exception& e) {
        info_ = DNGInfo();
        parsed_.reset();
        return refuseThrown(path, "loadDNG", e.what());
    }
    image = out;
    logD(kModule, "loadDNGFromFileStream", __LINE__, "loadDNGFromFileStream: load dng: %f",
        float(cv::getTickCount() - start) / cv::getTickFrequency() * 1000.0);
    return true;
}

// Decodes the directory chosen by parse and scales it to 0..65535 in one of three ways: through
// lookup tables while decoding, as an enhanced image, or sample by sample in floating point. The
// first writes straight into the result; the other two need the stored image whole first. Channel
// order and optional development come last and are common to the three.
bool DNGHelper::readImage(cv::Mat& image, const DNGConfig& config)
{
    const Parsed& p = *parsed_;
    auto fail = [&](const char* why) {
        logE(kModule, "readDNG", __LINE__, "%s: %s", p.path.c_str(), why);
        return false;
    };
    TIFF* tif = dngtiff::open(p.path, "rm");
    if (!tif)
        return fail("cannot reopen");
    std::unique_ptr<TIFF, void (*)(TIFF*)> guard(tif, TIFFClose);
    if (!selectDir(tif, p.dir))
        return fail("image directory unreadable");
    // The code below finds channel k of a pixel right beside channel 0, which holds only for
    // interleaved samples.
    if (u32Field(tif, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG) != PLANARCONFIG_CONTIG)
        return fail("planar sample layout");
    const int W = int(p.width), H = int(p.height), C = int(p.spp);
    const int bytesPer = int(p.bps / 8);

    // Stage 2 maps the active area: black at 0 and white at 65535.
    int top = 0, left = 0, bottom = H, right = W;
    if (!p.enhanced && p.activeArea.size() == 4) {
        top = int(p.activeArea[0]);
        left = int(p.activeArea[1]);
        bottom = int(p.activeArea[2]);
        right = int(p.activeArea[3]);
    }
    const int aw = right - left, ah = bottom - top;
    int bRows = 1, bCols = 1;
    if (p.blackDim.size() == 2 && p.blackDim[0] >= 1 && p.blackDim[1] >= 1) {
        bRows = int(p.blackDim[0]);
        bCols = int(p.blackDim[1]);
    }
    std::vector<double> black = p.black;
    if (black.empty())
        black.assign(1, 0.0);
    // The black list is used per site only if it has exactly one entry for each place and channel,
    // such as 4 for a 2 x 2 repeat of a mosaic. With another count the first level serves the
    // whole image.
    const bool blackPerSite = black.size() == size_t(bRows) * bCols * C;
    // Horizontal deltas go one per active column and vertical ones one per active row. The area is
    // never empty, so an absent list cannot match by having length 0.
    const bool useDeltaH = p.deltaH.size() == size_t(aw), useDeltaV = p.deltaV.size() == size_t(ah);
    std::vector<double> white = p.white;
    if (white.empty())
        white.assign(1, double((1u << p.bps) - 1));
    const bool linearised = p.compression == COMPRESSION_JPEG; // LibRaw applies the table itself
    static const std::vector<double> kNone;
    const std::vector<double>& lin = linearised ? kNone : p.linearization;

    // Without black deltas and list-2 opcodes a sample's stage-2 value depends
    // only on its stored value and its place in the black repeat: one table per
    // place maps the decoded strips and tiles straight into the result, with
    // the same double-precision arithmetic and rounding as the general path.
    const int siteRows = blackPerSite ? bRows : 1, siteCols = blackPerSite ? bCols : 1;
    // A 2 x 2 mosaic needs 4 tables, 512 KiB in all, and the cap of 16 keeps them within 2 MiB.
    // Only list-2 opcodes rule the tables out, because list 1 is never applied and can be checked
    // afterwards.
    const bool byTable = !p.enhanced && !useDeltaH && !useDeltaV && p.opcodes2.empty()
        && size_t(siteRows) * siteCols * C <= kMaxStageTables;
    cv::Mat result, stored;
    std::vector<uint16_t> tables;
    if (byTable) {
        tables.resize(size_t(siteRows) * siteCols * C * 65536);
        for (int sr = 0; sr < siteRows; ++sr)
            for (int sc = 0; sc < siteCols; ++sc)
                for (int k = 0; k < C; ++k) {
                    // Tables are ordered by repeat row, repeat column, then channel, the same
                    // order as the black levels, so one index serves both. For a 2 x 2 mosaic,
                    // place (1, 0) is number 2 and its table starts at entry 131072.
                    const size_t site = (size_t(sr) * siteCols + sc) * C + k;
                    const double b = blackPerSite ? black[site] : black[0];
                    const double w = white[std::min<size_t>(k, white.size() - 1)];
                    // Only places that occur in the active area can fail the read.
                    if (sr < ah && sc < aw && !(w > b))
                        return fail("white level not above black level");
                    uint16_t* t = &tables[site * 65536];
                    for (int v = 0; v < 65536; ++v) {
                        // A stored value beyond the end of the linearisation table takes the
                        // table's last entry.
                        const double x = lin.empty() ? double(v) : lin[std::min<size_t>(size_t(v), lin.size() - 1)];
                        // With black 1000 and white 5000, a sample of 2000 gives 0.25 x 65535 =
                        // 16383.75 and is stored as 16384. A sample of 500 comes out negative and
                        // becomes 0, and 6000 lands above the range and becomes 65535.
                        t[v] = cv::saturate_cast<uint16_t>(float((x - b) / (w - b) * 65535.0));
                    }
                }
        result.create(ah, aw, CV_16UC(C));
    } else {
        stored.create(H, W, CV_16UC(C));
    }

    // Hands one decoded row segment (stored row `row`, columns [col, col +
    // count), samples of `bytesPer` bytes) to the result or the stored image.
    auto take = [&](const uint8_t* src, int row, int col, int count) {
        if (!byTable) {
            uint16_t* dst = stored.ptr<uint16_t>(row) + size_t(col) * C;
            const size_t n = size_t(count) * C;
            if (bytesPer == 2)
                std::memcpy(dst, src, n * 2);
            else
                for (size_t i = 0; i < n; ++i)
                    dst[i] = src[i];
            return;
        }
        if (row < top || row >= bottom)
            return;
        // Cuts the segment to the active columns. A tile may lie across the border of the active
        // area or wholly outside it, and then nothing is written.
        const int c0 = std::max(col, left), c1 = std::min(col + count, right);
        if (c0 >= c1)
            return;
        const int r = row - top;
        // The black repeat is counted from the top left corner of the active area, not of the
        // stored image, which is why r is taken after subtracting top.
        const uint16_t* rowTables = &tables[size_t(r % siteRows) * siteCols * C * 65536];
        uint16_t* dst = result.ptr<uint16_t>(r) + size_t(c0 - left) * C;
        const size_t first = size_t(c0 - col) * C;
        const size_t n = size_t(c1 - c0) * C;
        const size_t period = size_t(siteCols) * C; // samples per repeat of the row's tables
        // The segment may start in the middle of a repeat. With 2 repeat columns and 3 channels
        // the period is 6; a segment starting at active column 3 begins in repeat column 1, so at
        // phase 3.
        size_t phase = (size_t(c0 - left) % size_t(siteCols)) * C;
        if (bytesPer == 2) {
            const uint16_t* s = reinterpret_cast<const uint16_t*>(src) + first;
            // With a single table for the row there is no phase to follow, and the loop reduces to
            // a plain lookup.
            if (period == 1) {
                for (size_t i = 0; i < n; ++i)
                    dst[i] = rowTables[s[i]];
            } else {
                for (size_t i = 0; i < n; ++i) {
                    dst[i] = rowTables[phase * 65536 + s[i]];
                    if (++phase == period)
                        phase = 0;
                }
            }
        } else {
            // 8-bit samples use the same tables and reach only the first 256 entries of each.
            const uint8_t* s = src + first;
            for (size_t i = 0; i < n; ++i) {
                dst[i] = rowTables[phase * 65536 + s[i]];
                if (++phase == period)
                    phase = 0;
            }
        }
    };

    if (p.compression == COMPRESSION_JPEG) {
        // Lossless JPEG: LibRaw decodes the raw directory; it also applies the
        // linearisation table, so stage 2 must not apply it a second time.
        guard.reset();
        // parse admits JPEG compression only for one channel of 16 bits, so the buffer LibRaw's
        // samples are copied into matches the layout that take expects.
        cv::Mat jpeg(H, W, CV_16UC(C));
        if (!decodeLosslessJpeg(p.path, jpeg))
            return fail("lossless JPEG data not decodable");
        if (byTable)
            cv::parallel_for_(cv::Range(0, H), [&](const cv::Range& rows) {
                for (int r = rows.start; r < rows.end; ++r)
                    take(jpeg.ptr<uint8_t>(r), r, 0, W);
            });
        else
            stored = jpeg;
    } else {
        // Strips or tiles, decoded in parallel: each stripe of them through a
        // libtiff handle of its own, into a buffer of one strip or tile.
        const bool tiled = TIFFIsTiled(tif) != 0;
        uint32_t tw = uint32_t(W), th = 1;
        if (tiled) {
            tw = u32Field(tif, TIFFTAG_TILEWIDTH, 0);
            th = u32Field(tif, TIFFTAG_TILELENGTH, 0);
            // The tile size comes from the file and decides the size of each thread's buffer, so
            // zero and anything above 1 GiB are refused before it is used.
            if (tw == 0 || th == 0 || uint64_t(tw) * th * C * bytesPer > (uint64_t(1) << 30))
                return fail("bad tile size");
        } else {
            // RowsPerStrip may be absent or far larger than the image, both meaning a single
            // strip, so it is held to the image height.
            th = std::max<uint32_t>(1, std::min(u32Field(tif, TIFFTAG_ROWSPERSTRIP, p.height), p.height));
        }
        guard.reset();
        // Rounds up so that a partial tile at the edge is counted: 4000 columns in tiles of 256
        // give 16 across, the last of which has 160 columns of image. Strips are treated as tiles
        // of full width, so across is 1 for them.
        const int across = int((p.width + tw - 1) / tw), down = int((p.height + th - 1) / th);
        const int chunks = across * down;
        // Shared by the worker threads. Once one of them sets it, the others stop before their
        // next strip or tile, and the reason is reported after the loop has been joined.
        std::atomic<int> failure { 0 }; // 1: a handle, 2: a strip, 3: a tile
        auto decode = [&](const cv::Range& range) {
            try {
                // A TIFF handle keeps a current directory, file position and decoder state, so it
                // cannot be shared between threads. The new handle starts at the first directory
                // and has to be moved to the image directory again.
                TIFF* own = dngtiff::open(p.path, "rm");
                std::unique_ptr<TIFF, void (*)(TIFF*)> ownGuard(own, TIFFClose);
                if (!own || !selectDir(own, p.dir)) {
                    failure = 1;
                    return;
                }
                const size_t rowBytes = size_t(tw) * C * bytesPer;
                std::vector<uint8_t> buf(rowBytes * th);
                for (int i = range.start; i < range.end && failure == 0; ++i) {
                    const uint32_t x = uint32_t(i % across) * tw, y = uint32_t(i / across) * th;
                    const uint32_t rows = std::min(th, p.height - y);
                    const int cols = int(std::min(tw, p.width - x));
                    if (tiled) {
                        // A tile is decoded at its full size even at the edge, where the rest is
                        // padding; rows and cols limit what is passed on.
                        if (TIFFReadEncodedTile(own, TIFFComputeTile(own, x, y, 0, 0), buf.data(),
                                tmsize_t(buf.size()))
                            < 0) {
                            failure = 3;
                            return;
                        }
                    } else {
                        // The last strip may have fewer rows, so the expected size follows the
                        // rows that are left. A strip that decodes to less is a failure, since the
                        // buffer would still hold rows of an earlier strip.
                        const tmsize_t want = tmsize_t(size_t(rows) * rowBytes);
                        if (TIFFReadEncodedStrip(own, TIFFComputeStrip(own, y, 0), buf.data(), want) != want) {
                            failure = 2;
                            return;
                        }
                    }
                    for (uint32_t r = 0; r < rows; ++r)
                        take(buf.data() + size_t(r) * rowBytes, int(y + r), int(x), cols);
                }
            } catch (const std::bad_alloc&) {
                failure = 1;
            }
        };
        // The stripe count limits how often the file is opened and how many buffers exist: with 8
        // threads and 300 strips there are at most 16 handles instead of 300.
        cv::parallel_for_(cv::Range(0, chunks), decode, std::min(double(chunks), 2.0 * cv::getNumThreads()));
        if (failure == 1)
            return fail("cannot reopen");
        if (failure == 2)
            return fail("strip unreadable or short");
        if (failure == 3)
            return fail("tile unreadable");
    }

    // Checks both lists and applies the gain maps of list 2 to linear in the order they are
    // stored. The table path passes null: it is taken only when list 2 is empty, so there is
    // nothing to apply. Bit 0 of an opcode's flags marks it as optional, and such an opcode is
    // skipped with a warning.
    auto opcodeLists = [&](cv::Mat* linear) {
        // Opcode list 1 works on the stored data before linearisation: none of
        // its opcodes is supported, so a mandatory one fails the read.
        for (int list : { 1, 2 }) {
            const std::vector<uint8_t>& bytes = list == 1 ? p.opcodes1 : p.opcodes2;
            if (bytes.empty())
                continue;
            std::vector<DngOpcode> ops;
            std::string error;
            if (!parseDngOpcodeList(bytes, ops, error)) {
                logE(kModule, "readDNG", __LINE__, "%s: opcode list %d: %s", p.path.c_str(), list, error.c_str());
                return false;
            }
            for (const DngOpcode& op : ops) {
                if (list == 2 && op.id == kDngOpcodeGainMap && linear) {
                    DngGainMapOpcode map;
                    if (!parseDngGainMap(op.data, op.size, map, error)) {
                        logE(kModule, "readDNG", __LINE__, "%s: %s", p.path.c_str(), error.c_str());
                        return false;
                    }
                    applyDngGainMap(*linear, map);
                } else if (op.flags & 1) {
                    logW(kModule, "readDNG", __LINE__, "%s: optional opcode %u of list %d skipped", p.path.c_str(),
                        op.id, list);
                } else {
                    logE(kModule, "readDNG", __LINE__, "%s: mandatory opcode %u of list %d not supported",
                        p.path.c_str(), op.id, list);
                    return false;
                }
            }
        }
        return true;
    };

    if (!p.enhanced && (!blackPerSite && black.size() != 1))
        logW(kModule, "readDNG", __LINE__, "%s: %zu black levels for a %dx%dx%d repeat: using the first",
            p.path.c_str(), black.size(), bRows, bCols, C);
    if (!p.enhanced && ((!p.deltaH.empty() && !useDeltaH) || (!p.deltaV.empty() && !useDeltaV)))
        logW(kModule, "readDNG", __LINE__, "%s: black deltas of the wrong length ignored", p.path.c_str());

    if (byTable) {
        if (!opcodeLists(nullptr))
            return false;
    } else if (p.enhanced) {
        // Stage-3 data: black at 0, each plane's white at 65535, truncated.
        if (C != 3)
            return fail("enhanced image without three channels");
        // One black level serves the three planes, while each plane has its own white; if the list
        // is shorter than three, its last entry is repeated.
        const float B = p.black.empty() ? 0.f : float(p.black[0]);
        float Wc[3];
        for (int c = 0; c < 3; ++c) {
            Wc[c] = p.white.empty() ? 65535.f : float(p.white[std::min<size_t>(c, p.white.size() - 1)]);
            if (!(Wc[c] > B))
                return fail("enhanced white level not above black");
        }
        result.create(H, W, CV_16UC3);
        for (int r = 0; r < H; ++r) {
            const uint16_t* s = stored.ptr<uint16_t>(r);
            uint16_t* d = result.ptr<uint16_t>(r);
            for (int i = 0; i < W * 3; ++i) {
                // Values below black are raised to 0 before scaling, and i % 3 picks the plane's
                // white level. The conversion drops the fraction, so 16383.75 becomes 16383 here,
                // where the mosaic paths round it to 16384.
                const float v = std::max(0.f, float(s[i]) - B) / (Wc[i % 3] - B) * 65535.f;
                d[i] = uint16_t(std::min(65535.f, v));
            }
        }
    } else {
        // The general stage 2, sample by sample: black deltas, list-2 opcodes.
        cv::Mat linear(ah, aw, CV_32FC(C));
        for (int r = 0; r < ah; ++r) {
            const uint16_t* s = stored.ptr<uint16_t>(r + top) + size_t(left) * C;
            float* d = linear.ptr<float>(r);
            const double dv = useDeltaV ? p.deltaV[r] : 0.0;
            for (int c = 0; c < aw; ++c) {
                const double dh = useDeltaH ? p.deltaH[c] : 0.0;
                for (int k = 0; k < C; ++k) {
                    double x = s[size_t(c) * C + k];
                    if (!lin.empty())
                        x = lin[std::min<size_t>(size_t(x), lin.size() - 1)];
                    // The effective black is the level of the repeat place plus the row's and the
                    // column's delta, so it can differ from sample to sample. That is why white is
                    // compared with it inside the loop and not once beforehand.
                    const double b
                        = (blackPerSite ? black[(size_t(r % bRows) * bCols + c % bCols) * C + k] : black[0]) + dv + dh;
                    const double w = white[std::min<size_t>(k, white.size() - 1)];
                    if (!(w > b))
                        return fail("white level not above black level");
                    d[size_t(c) * C + k] = float((x - b) / (w - b) * 65535.0);
                }
            }
        }
        if (!opcodeLists(&linear))
            return false;
        // This conversion rounds to the nearest integer and limits the result to 0..65535.
        linear.convertTo(result, CV_16UC(C));
    }
    // The file stores red first, while the rest of the code and OpenCV expect blue first.
    if (C == 3)
        cv::cvtColor(result, result, cv::COLOR_RGB2BGR);
    if (config.preProcess) {
        cv::Mat developed;
        // Development takes white balance and similar data from info_, so the record must still
        // belong to this file. An empty result means that it declined, and the caller's image is
        // then not assigned.
        RawProcessor::applyPreProcess(result, developed, info_, config);
        if (developed.empty())
            return fail("development refused the image");
        image = developed;
    } else {
        image = result;
    }
    return true;
}

// ---------------------------------------------------------------- writing

void DNGHelper::setGPanoXMP(std::vector<std::pair<std::string, std::string>> properties)
{
    gpano_ = std::move(properties);
}

// cv::Mat assignment shares the pixels, so changes the caller makes to them before writing also
// reach the file. The map is kept twice because parse resets the record while the map to write has
// to survive it.
void DNGHelper::setGainMap(cv::Mat gainmap)
{
    gainmapToWrite_ = gainmap;
    info_.gainmap = gainmap;
}

void DNGHelper::setImageDescription(std::string text)
{
    description_ = std::move(text);
}

void DNGHelper::setImageUserComment(std::string text)
{
    userComment_ = std::move(text);
}

void DNGHelper::setGainMapList(int list)
{
    // Anything but 2 selects list 3.
    gainMapList_ = list == 2 ? 2 : 3;
}

// Makes an 8-bit RGB thumbnail whose longer side is longSide, using the neutral, colour matrix and
// pattern in info_, which must be filled beforehand. An empty result tells the caller that no
// preview could be made. The input image itself is not altered.
cv::Mat DNGHelper::generatePreviewMat(cv::Mat& image, int longSide, bool normalize, bool whiteBalanced)
{
    if (image.empty() || longSide <= 0)
        return {};
    // For 4000 x 3000 and a long side of 1920 the factor is 2.083, giving 1920 x 1440. An image
    // smaller than that is enlarged.
    const float s = float(std::max(image.cols, image.rows)) / float(longSide);
    const cv::Size size(int(std::lround(image.cols / s)), int(std::lround(image.rows / s)));
    cv::Mat out;
    // A neutral of 0.5 means that the camera records red at half of green, so red is doubled. A
    // neutral that is not positive leaves the channel as it is.
    const float gr = info_.cameraNeutralR > 0 ? 1.f / info_.cameraNeutralR : 1.f;
    const float gb = info_.cameraNeutralB > 0 ? 1.f / info_.cameraNeutralB : 1.f;
    if (image.channels() > 1) {
        cv::resize(image, out, size, 0, 0, cv::INTER_LINEAR);
        if (!whiteBalanced)
            RawProcessor::applyRBGain(out, out, BAYER_NONE, gr, gb, false);
        if (normalize) {
            // Dividing by the smaller neutral raises the brightness again: with 0.5 and 0.625 the
            // image is multiplied by 2, and values beyond the range saturate.
            const float m = std::min(info_.cameraNeutralR, info_.cameraNeutralB);
            if (m > 0)
                out.convertTo(out, -1, 1.0 / m);
        }
        RawProcessor::applyColorCorrection(out, out, info_.colorMatrix2, true);
    } else {
        // A mosaic is balanced before demosaicing, at full size, because resizing it first would
        // mix the colours of neighbouring sites. The gains go into a copy.
        cv::Mat balanced(image.size(), CV_16UC1);
        image.convertTo(balanced, CV_16U);
        RawProcessor::applyRBGain(balanced, balanced, info_.bayerPattern, gr, gb, false);
        cv::Mat rgb;
        RawProcessor::bilinearDemosaic(balanced, rgb, info_.bayerPattern);
        if (rgb.empty())
            return {};
        cv::resize(rgb, out, size, 0, 0, cv::INTER_LINEAR);
        RawProcessor::applyColorCorrection(out, out, info_.colorMatrix2, true);
    }
    // Dividing by 256 brings 16-bit values to 8 bits. It has to come after the colour correction,
    // which thus works at full depth.
    if (out.depth() == CV_16U)
        out.convertTo(out, CV_8U, 1.0 / 256.0);
    out = RawProcessor::applyGamma(out, 2.2f);
    cv::cvtColor(out, out, cv::COLOR_BGR2RGB);
    return out;
}

namespace {

// Metadata of the file being written.
struct WriteMeta {
    std::vector<double> colorMatrix1, colorMatrix2, neutral, noiseProfile;
    double baselineExposure = 0;
    bool hasBaselineExposure = false;
    uint32_t illuminant1 = 0, illuminant2 = 0;
    std::string uniqueModel, make, model, profileName, description;
    // Colour codes are 0 red, 1 green, 2 blue, by row and column of the 2 x 2 cell. The initial
    // value is red, green over green, blue; writeFile replaces it by the template's pattern.
    int32_t cfa[2][2] = { { 0, 1 }, { 1, 2 } };
    std::vector<uint8_t> opcodes2, opcodes3;
};

// Belongs in the first directory of the file, where parse looks for these tags: the preview's
// directory if there is one, otherwise the raw one. Optional tags are left out when they have no
// value, so that no invented zeros are read back.
void setDngTags(TIFF* tif, const WriteMeta& m)
{
    TIFFSetField(tif, TIFFTAG_DNGVERSION, "\x01\x04\x00\x00");
    TIFFSetField(tif, TIFFTAG_DNGBACKWARDVERSION, "\x01\x03\x00\x00");
    TIFFSetField(tif, TIFFTAG_UNIQUECAMERAMODEL, m.uniqueModel.empty() ? "Orvane" : m.uniqueModel.c_str());
    if (!m.make.empty())
        TIFFSetField(tif, TIFFTAG_MAKE, m.make.c_str());
    if (!m.model.empty())
        TIFFSetField(tif, TIFFTAG_MODEL, m.model.c_str());
    TIFFSetField(tif, TIFFTAG_IMAGEDESCRIPTION, m.description.c_str());
    if (!m.colorMatrix1.empty())
        dngtiff::setNumbers(tif, TIFFTAG_COLORMATRIX1, m.colorMatrix1);
    if (!m.colorMatrix2.empty())
        dngtiff::setNumbers(tif, TIFFTAG_COLORMATRIX2, m.colorMatrix2);
    if (m.illuminant1)
        dngtiff::setNumbers(tif, TIFFTAG_CALIBRATIONILLUMINANT1, { double(m.illuminant1) });
    if (m.illuminant2)
        dngtiff::setNumbers(tif, TIFFTAG_CALIBRATIONILLUMINANT2, { double(m.illuminant2) });
    // Only a neutral of exactly three entries is written.
    if (m.neutral.size() == 3)
        dngtiff::setNumbers(tif, TIFFTAG_ASSHOTNEUTRAL, m.neutral);
    if (m.hasBaselineExposure)
        dngtiff::setNumbers(tif, TIFFTAG_BASELINEEXPOSURE, { m.baselineExposure });
    if (!m.noiseProfile.empty())
        dngtiff::setNumbers(tif, dngtiff::kTagNoiseProfile, m.noiseProfile);
    if (!m.profileName.empty())
        TIFFSetField(tif, kTagProfileName, m.profileName.c_str());
}

// Writes the raw (or linear) image directory's tags and pixels.
bool writeRawDirectory(TIFF* tif, const cv::Mat& raw, const WriteMeta& m, bool compress, bool withPreview)
{
    const int W = raw.cols, H = raw.rows, C = raw.channels();
    TIFFSetField(tif, TIFFTAG_SUBFILETYPE, 0);
    TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, uint32_t(W));
    TIFFSetField(tif, TIFFTAG_IMAGELENGTH, uint32_t(H));
    TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, 16);
    TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, C);
    TIFFSetField(tif, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
    TIFFSetField(tif, TIFFTAG_COMPRESSION, compress ? COMPRESSION_ADOBE_DEFLATE : COMPRESSION_NONE);
    TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, C == 1 ? kPhotometricCfa : kPhotometricLinearRaw);
    // Strips of 64 rows let a reader decode in parallel. A 3000-row image gets 47 strips, the last
    // with 56 rows.
    const uint32_t rps = uint32_t(std::max(1, std::min(H, 64)));
    TIFFSetField(tif, TIFFTAG_ROWSPERSTRIP, rps);
    if (!withPreview)
        setDngTags(tif, m);
    if (C == 1) {
        dngtiff::setNumbers(tif, TIFFTAG_CFAREPEATPATTERNDIM, { 2, 2 });
        dngtiff::setNumbers(tif, TIFFTAG_CFAPATTERN,
            { double(m.cfa[0][0]), double(m.cfa[0][1]), double(m.cfa[1][0]), double(m.cfa[1][1]) });
        dngtiff::setNumbers(tif, TIFFTAG_CFAPLANECOLOR, { 0, 1, 2 });
        dngtiff::setNumbers(tif, TIFFTAG_CFALAYOUT, { 1 });
    }
    // The pixels are already scaled to the full range, so black is 0 and white 65535, whatever the
    // template's levels were. Reading such a file back maps each sample to itself.
    dngtiff::setNumbers(tif, TIFFTAG_BLACKLEVELREPEATDIM, { 1, 1 });
    dngtiff::setNumbers(tif, TIFFTAG_BLACKLEVEL, std::vector<double>(size_t(C), 0.0));
    dngtiff::setNumbers(tif, TIFFTAG_WHITELEVEL, std::vector<double>(size_t(C), 65535.0));
    dngtiff::setNumbers(tif, TIFFTAG_DEFAULTCROPORIGIN, { 0, 0 });
    dngtiff::setNumbers(tif, TIFFTAG_DEFAULTCROPSIZE, { double(W), double(H) });
    dngtiff::setNumbers(tif, TIFFTAG_ACTIVEAREA, { 0, 0, double(H), double(W) });
    dngtiff::setNumbers(tif, dngtiff::kTagOriginalDefaultFinalSize, { double(W), double(H) });
    dngtiff::setNumbers(tif, dngtiff::kTagOriginalBestQualityFinalSize, { double(W), double(H) });
    if (!m.opcodes2.empty())
        dngtiff::setBytes(tif, dngtiff::kTagOpcodeList2, m.opcodes2);
    if (!m.opcodes3.empty())
        dngtiff::setBytes(tif, dngtiff::kTagOpcodeList3, m.opcodes3);
    for (int y = 0; y < H; y += int(rps)) {
        const int rows = std::min(int(rps), H - y);
        const tstrip_t s = TIFFComputeStrip(tif, uint32_t(y), 0);
        // libtiff wants the strip as one unbroken run of bytes. A matrix with padding between its
        // rows, such as a region of a larger image, is therefore copied.
        cv::Mat block = raw.rowRange(y, y + rows);
        if (!block.isContinuous())
            block = block.clone();
        if (TIFFWriteEncodedStrip(tif, s, block.data, tmsize_t(block.total() * block.elemSize())) < 0)
            return false;
    }
    return TIFFWriteDirectory(tif) != 0;
}

// Adds the EXIF user comment and the GPano XMP properties with Exiv2, to the
// DNG as written (read back whole) and before it takes its name; the file
// then holds the rewritten DNG.
bool writeExivMetadata(
    FileBeside& file, const std::string& comment, const std::vector<std::pair<std::string, std::string>>& gpano)
{
    std::vector<uint8_t> bytes = readImageToBuffer(file.path(), kMaxDngBytes);
    std::string why = "not read back";
    const bool rewritten = !bytes.empty()
        && rewriteMetadataInto(file, bytes,
            [&](Exiv2::Image& image) {
                image.readMetadata();
                // The prefix is Exiv2's notation for the character set of a user comment; it is
                // turned into the tag's character code and is not part of the text.
                image.exifData()["Exif.Photo.UserComment"] = "charset=Ascii " + comment;
                // These keys resolve only if the GPano prefix is known to Exiv2, which the
                // constructor of DNGHelper sees to.
                for (const auto& kv : gpano)
                    image.xmpData()["Xmp.GPano." + kv.first] = kv.second;
            },
            why);
    if (!rewritten) {
        logE(kModule, "writeDNG", __LINE__, "metadata of %s not written: %s", file.path().c_str(), why.c_str());
        return false;
    }
    return true;
}

} // namespace

// Writes one DNG: an optional preview directory, then the raw image. With linear false it reads
// parsed_ and info_, so a template must have been parsed; with linear true it uses fixed colour
// data and the neutral from info_, and adds neither user comment nor GPano properties.
bool DNGHelper::writeFile(
    const std::string& path, const cv::Mat& raw, const cv::Mat& preview, bool compress, bool linear)
{
    WriteMeta m;
    if (linear) {
        m.colorMatrix1 = { 1.2788, -0.6805, 0.0241, -0.4247, 1.2819, 0.545, -0.0521, 0.1828, 0.6668 };
        m.colorMatrix2 = { 0.725, -0.2105, -0.0511, -0.3976, 1.1944, 0.1684, -0.0648, 0.1808, 0.4831 };
        m.illuminant1 = 17;
        m.illuminant2 = 21;
        m.neutral = { double(info_.cameraNeutralR), 1.0, double(info_.cameraNeutralB) };
        // The exposure keeps its initial 0 but is marked present, so the tag is written
        // explicitly.
        m.hasBaselineExposure = true;
        m.uniqueModel = "Orvane";
        m.profileName = "Velmor";
    } else {
        const Parsed& t = *parsed_;
        m.colorMatrix1 = t.colorMatrix1;
        m.colorMatrix2 = t.colorMatrix2;
        m.neutral = t.asShotNeutral;
        m.noiseProfile = t.noiseProfile;
        m.baselineExposure = t.baselineExposure;
        m.hasBaselineExposure = t.hasBaselineExposure;
        m.illuminant1 = t.illuminant1;
        m.illuminant2 = t.illuminant2;
        m.uniqueModel = t.uniqueModel;
        m.make = t.make;
        m.model = t.model;
        // Copies 16 bytes, so info_.cfaColors must have the same layout as m.cfa: four 32-bit
        // codes, row by row.
        std::memcpy(m.cfa, info_.cfaColors, sizeof m.cfa);
        m.description = description_;
    }
    if (!gainmapToWrite_.empty()) {
        const cv::Mat& g = gainmapToWrite_;
        DngGainMapOpcode base;
        base.pointsV = uint32_t(g.rows);
        base.pointsH = uint32_t(g.cols);
        // Positions in a gain map run from 0 to 1 over the image, so 5 rows of points are 0.25
        // apart. There have to be at least two points each way, which writeDNG checks beforehand.
        base.spacingV = 1.0 / (g.rows - 1);
        base.spacingH = 1.0 / (g.cols - 1);
        base.bottom = uint32_t(raw.rows);
        base.right = uint32_t(raw.cols);
        // List 3 takes effect after demosaicing, where each pixel has three colours, so a single
        // map with three planes is enough. Three-channel images take this form whatever list was
        // asked for, as they have no mosaic sites.
        if (gainMapList_ == 3 || raw.channels() == 3) {
            base.planes = 3;
            base.mapPlanes = 3;
            for (int r = 0; r < g.rows; ++r)
                for (int c = 0; c < g.cols; ++c) {
                    const cv::Vec3f v = g.at<cv::Vec3f>(r, c);
                    // The map is held in BGR order and written red first, the reverse of what
                    // parse does when it loads one.
                    base.gains.insert(base.gains.end(), { v[2], v[1], v[0] });
                }
            m.opcodes3 = encodeDngGainMapList({ base });
        } else {
            std::vector<DngGainMapOpcode> sites;
            // List 2 works on the mosaic, so each site of the 2 x 2 cell gets a map of its own
            // that touches every second row and column. For k = 2 it starts at row 1, column 0.
            for (int k = 0; k < 4; ++k) {
                DngGainMapOpcode s = base;
                s.top = uint32_t(k / 2);
                s.left = uint32_t(k % 2);
                s.rowPitch = s.colPitch = 2;
                const int code = m.cfa[k / 2][k % 2];
                // Turns a colour code into a BGR channel: red (0) is channel 2, green (1) stays 1
                // and blue (2) is channel 0.
                const int ch = code == 0 ? 2 : code == 1 ? 1 : 0;
                for (int r = 0; r < g.rows; ++r)
                    for (int c = 0; c < g.cols; ++c)
                        s.gains.push_back(g.at<cv::Vec3f>(r, c)[ch]);
                sites.push_back(std::move(s));
            }
            m.opcodes2 = encodeDngGainMapList(sites);
        }
    }

    // Written whole beside its name and renamed over it: a link at the name
    // is replaced, never written through.
    FileBeside file(path);
    std::string why;
    if (file.open(&why) != 0) {
        logE(kModule, "writeDNG", __LINE__, "%s cannot be created: %s", path.c_str(), why.c_str());
        return false;
    }
    const uint64_t bytes = uint64_t(raw.total()) * raw.elemSize() + preview.total() * preview.elemSize();
    // Offsets in a classic TIFF have 32 bits and end at 4 GiB. Above 3 GiB of pixels the file is
    // written as BigTIFF, which leaves room for tags and tables below the limit.
    TIFF* tif = dngtiff::open(file.path(), bytes > (uint64_t(3) << 30) ? "w8" : "w");
    if (!tif)
        return false;
    bool ok = true;
    if (!preview.empty()) {
        TIFFSetField(tif, TIFFTAG_SUBFILETYPE, FILETYPE_REDUCEDIMAGE);
        TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, uint32_t(preview.cols));
        TIFFSetField(tif, TIFFTAG_IMAGELENGTH, uint32_t(preview.rows));
        TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, 8);
        TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, 3);
        TIFFSetField(tif, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
        TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_RGB);
        TIFFSetField(tif, TIFFTAG_COMPRESSION, COMPRESSION_NONE);
        TIFFSetField(tif, TIFFTAG_ROWSPERSTRIP, uint32_t(preview.rows));
        setDngTags(tif, m);
        // Announcing one SubIFD makes libtiff place the next directory written under this one and
        // fill in its offset. The raw directory must therefore follow directly after the preview.
        uint64_t subOffsets[1] = { 0 };
        TIFFSetField(tif, TIFFTAG_SUBIFD, 1, subOffsets);
        cv::Mat pv = preview.isContinuous() ? preview : preview.clone();
        ok = TIFFWriteEncodedStrip(tif, 0, pv.data, tmsize_t(pv.total() * pv.elemSize())) >= 0
            && TIFFWriteDirectory(tif) != 0;
    }
    ok = ok && writeRawDirectory(tif, raw, m, compress, !preview.empty());
    // Closing completes the file on disk. It has to come before the metadata step, which reads the
    // file back by path, and before the rename.
    TIFFClose(tif);
    if (ok && !linear)
        ok = writeExivMetadata(file, userComment_, gpano_);
    // The file takes its final name only if each earlier step succeeded, so a failed write does
    // not replace a file already there.
    if (ok && file.commit(&why) != 0) {
        logE(kModule, "writeDNG", __LINE__, "%s could not take its name: %s", path.c_str(), why.c_str());
        ok = false;
    }
    return ok;
}

bool DNGHelper::writeDNG(
    const std::string& templatePath, const std::string& outputPath, cv::Mat& image, DNGConfig config)
{
    auto failed = [&](const char* why) {
        logE(kModule, "writeDNG", __LINE__, "writeDNG failed! %s", why);
        return false;
    };
    try {
        if (image.empty() || image.depth() != CV_16U || (image.channels() != 1 && image.channels() != 3))
            return failed("the image is not 16-bit with one or three channels");
        if (!gainmapToWrite_.empty()
            && (gainmapToWrite_.type() != CV_32FC3 || gainmapToWrite_.rows < 2 || gainmapToWrite_.cols < 2))
            return failed("the gain map needs three float channels and at least 2 x 2 points");
        // parse resets the record, and with it the gain map that setGainMap placed there, so the
        // map is held here and put back afterwards.
        const cv::Mat keepGainmap = gainmapToWrite_;
        if (!parse(toPath(templatePath), false)) {
            logE(kModule, "writeDNGToFileStream", __LINE__, "[ERROR] dng_error_bad_format\n");
            return false;
        }
        info_.gainmap = keepGainmap;
        // Made from the image as delivered, before the white balance is taken out below;
        // enableRBGain tells the preview that the gains are already in.
        const cv::Mat preview = generatePreviewMat(image, 1920, config.normalizeRBGain, config.enableRBGain);
        if (preview.empty())
            return failed("no preview");
        cv::Mat raw;
        if (image.channels() == 3) {
            // The delivered image is white-balanced: undo it on a copy, the caller's image stays.
            cv::Mat camera = image.clone();
            // The neutrals themselves serve as gains here: a red channel that was doubled for a
            // neutral of 0.5 is multiplied by 0.5 again.
            if (config.enableRBGain)
                RawProcessor::applyRBGain(
                    camera, camera, BAYER_NONE, info_.cameraNeutralR, info_.cameraNeutralB, config.normalizeRBGain);
            cv::cvtColor(camera, raw, cv::COLOR_BGR2RGB);
        } else {
            raw = image;
        }
        if (!writeFile(toPath(outputPath), raw, preview, false, false))
            return failed("the file could not be written");
        return true;
    } catch (const std::exception& e) {
        return failed(e.what());
    }
}

bool DNGHelper::writeLinearDNG(cv::Mat image, float neutralR, float neutralB, const std::string& outputPath)
{
    try {
        if (image.empty() || image.type() != CV_16UC3) {
            logE(kModule, "writeLinearDNG", __LINE__, "writeLinearDNG: the image is not 16-bit RGB");
            return false;
        }
        // There is no template, so nothing of an earlier file may remain: the record is reset and
        // then holds just the two neutrals that writeFile needs.
        parsed_.reset();
        info_ = DNGInfo();
        info_.cameraNeutralR = neutralR;
        info_.cameraNeutralB = neutralB;
        const int64_t start = cv::getTickCount();
        // Channels are stored in the order they come in, without the BGR to RGB swap of writeDNG,
        // so the image must already be RGB. The empty matrix means that no preview is written.
        const bool ok = writeFile(outputPath, image, cv::Mat(), false, true);
        logD(kModule, "writeLinearDNG", __LINE__, "writeLinearDNG: writeDng costs: %lf ms",
            double(cv::getTickCount() - start) / cv::getTickFrequency() * 1000.0);
        if (!ok)
            logE(kModule, "writeLinearDNG", __LINE__, "writeLinearDNG failed: %s", outputPath.c_str());
        return ok;
    } catch (const std::exception& e) {
        logE(kModule, "writeLinearDNG", __LINE__, "writeLinearDNG failed: %s", e.what());
        return false;
    }
}

// ---------------------------------------------------------------- headerless mosaics

bool DNGHelper::loadRaw(const std::string& path, int width, int height, cv::Mat& image, bool develop, int black,
    int white, float neutralR, float neutralB, BayerPatternType pattern)
{
    // The size comes from the caller because the file has no header to state it. The product is
    // formed in 64 bits, as two large ints would overflow.
    if (width <= 0 || height <= 0 || uint64_t(width) * height > kMaxSamples) {
        logE(kModule, "loadRaw", __LINE__, "loadRaw: bad size %dx%d", width, height);
        return false;
    }
    cv::Mat raw(height, width, CV_16UC1);
    void* data = raw.data;
    // The samples are read straight into the matrix, in the byte order of the file. The number of
    // bytes must match the given size exactly, which catches a wrong width or height in most
    // cases.
    const int64_t got = openBinary(path, &data, false, int64_t(raw.total() * 2));
    if (got != int64_t(raw.total() * 2)) {
        logE(kModule, "loadRaw", __LINE__, "loadRaw: %s holds %lld bytes, not %dx%d samples", path.c_str(),
            static_cast<long long>(got), width, height);
        return false;
    }
    // Without development the samples go out as stored, and the levels, neutrals and pattern are
    // not looked at.
    if (!develop) {
        image = raw.clone();
        return true;
    }
    if (white <= black) {
        logE(kModule, "loadRaw", __LINE__, "loadRaw: white %d not above black %d", white, black);
        return false;
    }
    for (int r = 0; r < height; ++r) {
        // Scales in place with black at 0 and white at 65535, dropping the fraction: for levels
        // 1000 and 5000, a sample of 2000 becomes 16383. Samples outside the levels are held to
        // the ends of the range.
        uint16_t* p = raw.ptr<uint16_t>(r);
        for (int c = 0; c < width; ++c)
            p[c] = uint16_t(std::min(65535.f, std::max(0.f, float(p[c]) - black) / float(white - black) * 65535.f));
    }
    cv::Mat balanced(raw.size(), CV_16UC1);
    // The gains go onto the mosaic before demosaicing, so that the interpolation compares colours
    // that are already balanced. They are reciprocals of the neutrals, which must not be 0.
    RawProcessor::applyRBGain(raw, balanced, pattern, 1.f / neutralR, 1.f / neutralB, false);
    cv::Mat out;
    RawProcessor::amazeDemosaic(balanced, out, pattern, 65535.f);
    if (out.empty())
        return false;
    image = out;
    return true;
}

// Applies fixed gains to the first and third channels and then a power curve. The source needs
// three channels, since the loop steps through the rows in threes.
void processRaw(cv::Mat src, cv::Mat& dst)
{
    cv::Mat f;
    src.convertTo(f, CV_32FC3);
    for (int r = 0; r < f.rows; ++r) {
        cv::Vec3f* p = f.ptr<cv::Vec3f>(r);
        for (int c = 0; c < f.cols; ++c) {
            // The cap comes before the curve, so these two channels reach at most 65535 to the
            // power of 0.42, about 105. The middle channel has no gain and is not capped.
            p[c][0] = std::min(65535.f, p[c][0] * 148.f / 80.f);
            p[c][2] = std::min(65535.f, p[c][2] * 148.f / 64.f);
        }
    }
    // The result stays in float and is not scaled back to a 16-bit range.
    cv::pow(f, 0.42, dst);
}

} // namespace velmor
