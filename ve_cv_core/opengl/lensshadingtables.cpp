/*
 * Loads the shading tables of a camera type from binary files, checks tables before use and makes
 * the defaults. loadLensShadingTables picks file names and layouts, and the readers above it turn
 * data of an exact size into one-row tables or three-channel maps. A file that is missing or has
 * the wrong size yields an empty matrix while the others still load, and the engine later replaces
 * an empty matrix with its default.
 */
#include "ve_cv_core/opengl/lensshadingtables.h"

#include <cmath>
#include <cstdint>
#include <cstring>

#include <QByteArray>
#include <QFile>
#include <QString>

#include "base/velog.h"

namespace velmor {

// The leading colon makes Qt read from its resource system instead of the disk.
const char* const kLensShadingResourceFolder = ":/Resources/Resources/";

namespace {

const char* const kModule = "LensShadingEngine";

// The whole file, or an empty array (and a log line) when it cannot be read.
QByteArray readResource(const std::string& folder, const char* file)
{
    std::string path = folder;
    // The folder may come with or without its final slash; an empty one leaves the bare file name.
    if (!path.empty() && path.back() != '/')
        path += '/';
    path += file;
    QFile f(QString::fromStdString(path));
    if (!f.open(QIODevice::ReadOnly)) {
        logW(kModule, "loadLensShadingTables", __LINE__, "table %s cannot be read; the engine's default is used",
            path.c_str());
        return QByteArray();
    }
    // Every table is far below this; a bigger file is not one of them.
    constexpr qint64 kMaxBytes = 1 << 20;
    // Checked before readAll so that a huge file is not loaded; the largest table here, 200 x 200
    // cells of 6 bytes, takes 240000 bytes.
    if (f.size() > kMaxBytes) {
        logE(kModule, "loadLensShadingTables", __LINE__, "table %s has %lld bytes; the engine's default is used",
            path.c_str(), static_cast<long long>(f.size()));
        return QByteArray();
    }
    return f.readAll();
}

bool expectSize(const QByteArray& data, qint64 bytes, const char* file)
{
    // No message here, because readResource has already logged a file it could not open or found
    // too big.
    if (data.isEmpty())
        return false;
    if (data.size() != bytes) {
        logE(kModule, "loadLensShadingTables", __LINE__,
            "table %s has %lld bytes instead of %lld; the engine's default is used", file,
            static_cast<long long>(data.size()), static_cast<long long>(bytes));
        return false;
    }
    return true;
}

uint16_t u16(const char* p)
{
    // Low byte first: 0x00 0x10 gives 4096. The casts to uint8_t matter because a signed char
    // above 0x7F would spread its sign over the high byte.
    return static_cast<uint16_t>(static_cast<uint8_t>(p[0]) | (static_cast<uint8_t>(p[1]) << 8));
}

float f32(const char* p)
{
    // Built from the low byte up, so the result does not depend on the host's byte order; bytes 00
    // 00 80 3F give 1.0.
    const uint32_t bits = uint32_t(uint8_t(p[0])) | (uint32_t(uint8_t(p[1])) << 8) | (uint32_t(uint8_t(p[2])) << 16)
        | (uint32_t(uint8_t(p[3])) << 24);
    float v;
    std::memcpy(&v, &bits, sizeof v);
    return v;
}

cv::Mat fixedPointMap(const std::string& folder, const char* file, int cols, int rows)
{
    const QByteArray data = readResource(folder, file);
    if (!expectSize(data, qint64(cols) * rows * 6, file))
        return cv::Mat();
    cv::Mat map(rows, cols, CV_32FC3);
    const char* p = data.constData();
    // One index can run over all rows because a newly allocated matrix has no gaps. A stored 4096
    // becomes a gain of 1.0, and the largest value, 65535, just under 16.
    for (int i = 0; i < rows * cols * 3; ++i)
        map.ptr<float>()[i] = float(u16(p + 2 * i)) / 4096.0f;
    return map;
}

cv::Mat floatMap(const std::string& folder, const char* file, int cols, int rows)
{
    const QByteArray data = readResource(folder, file);
    if (!expectSize(data, qint64(cols) * rows * 12, file))
        return cv::Mat();
    cv::Mat map(rows, cols, CV_32FC3);
    for (int i = 0; i < rows * cols * 3; ++i)
        map.ptr<float>()[i] = f32(data.constData() + 4 * i);
    return map;
}

cv::Mat floatTable(const std::string& folder, const char* file, int entries)
{
    const QByteArray data = readResource(folder, file);
    if (!expectSize(data, qint64(entries) * 4, file))
        return cv::Mat();
    cv::Mat table(1, entries, CV_32FC1);
    for (int i = 0; i < entries; ++i)
        table.at<float>(0, i) = f32(data.constData() + 4 * i);
    return table;
}

cv::Mat fixedPointTable(const std::string& folder, const char* file, int entries)
{
    const QByteArray data = readResource(folder, file);
    if (!expectSize(data, qint64(entries) * 2, file))
        return cv::Mat();
    cv::Mat table(1, entries, CV_32FC1);
    for (int i = 0; i < entries; ++i)
        table.at<float>(0, i) = float(u16(data.constData() + 2 * i)) / 4096.0f;
    return table;
}

// 8-bit table stored raw or compressed (zlib with a 4-byte big-endian length in front).
cv::Mat byteTable(const std::string& folder, const char* file, int entries)
{
    QByteArray data = readResource(folder, file);
    if (data.isEmpty())
        return cv::Mat();
    // A file of exactly the table's size is taken as raw, without a look at its first bytes. For
    // 4096 entries, a compressed one starts with 00 00 10 00.
    if (data.size() != entries && data.size() > 4) {
        const uint32_t declared = (uint32_t(uint8_t(data[0])) << 24) | (uint32_t(uint8_t(data[1])) << 16)
            | (uint32_t(uint8_t(data[2])) << 8) | uint32_t(uint8_t(data[3]));
        // Only a length equal to the table's is inflated: a hostile length allocates nothing.
        if (declared == uint32_t(entries))
            data = qUncompress(data);
    }
    // Also catches a damaged stream, for which qUncompress returns an empty array.
    if (!expectSize(data, entries, file))
        return cv::Mat();
    cv::Mat table(1, entries, CV_8UC1);
    std::memcpy(table.data, data.constData(), size_t(entries));
    return table;
}

// Returns false so that a check can record its reason and leave in one statement; why may be null.
bool fail(std::string* why, const std::string& text)
{
    if (why)
        *why = text;
    return false;
}

} // namespace

LensShadingTables loadLensShadingTables(OrvaneType cameraType, bool tenBit, const std::string& folder)
{
    LensShadingTables t;
    // A type not listed gets three empty matrices. tenBit matters for one type alone; the other
    // two have a single set of files.
    switch (cameraType) {
    case ORVANE_TYPE_KESTRA:
        t.gainMap = fixedPointMap(folder, "Lens_shading_map.bin", 200, 200);
        t.inverseGamma = fixedPointTable(folder, "Gamma_Inv_Default.bin", 256);
        t.gamma = byteTable(folder, "Gamma_Default.bin", 4096);
        break;
    case ORVANE_TYPE_TARVO_MAX:
        t.gainMap = floatMap(folder, "Lens_shading_map_brisel.bin", 17, 13);
        t.inverseGamma = floatTable(folder, tenBit ? "invgamma_brisel_10bit.bin" : "invgamma_brisel_8bit.bin", 257);
        t.gamma = floatTable(folder, tenBit ? "gamma_brisel_10bit.bin" : "gamma_brisel_8bit.bin", 257);
        break;
    case ORVANE_TYPE_DREMI:
        t.gainMap = floatMap(folder, "Lens_shading_map_dremi360.bin", 65, 49);
        t.inverseGamma = floatTable(folder, "invgamma_dremi360.bin", 256);
        t.gamma = floatTable(folder, "gamma_dremi360.bin", 256);
        break;
    default:
        break;
    }
    return t;
}

cv::Mat selectLensGainMap(const std::vector<cv::Mat>& cameraMaps, int lens, const cv::Mat& resourceMap)
{
    // With two maps, lens 1 gets the second and lens 2 falls back to the resource map; a single
    // camera map is ignored for every lens.
    if (cameraMaps.size() >= 2 && lens >= 0 && lens < int(cameraMaps.size()))
        return cameraMaps[size_t(lens)];
    return resourceMap;
}

bool isValidGainMap(const cv::Mat& map, std::string* why)
{
    // The type must be settled before the loop reads cells as floats; an empty matrix fails here
    // as well.
    if (map.type() != CV_32FC3 || map.dims != 2)
        return fail(why,
            "gain map of type " + std::to_string(map.type()) + " and " + std::to_string(map.channels())
                + " channels instead of three float channels");
    if (map.rows < 1 || map.cols < 1 || map.rows > kMaxGainMapSide || map.cols > kMaxGainMapSide)
        return fail(why, "gain map of " + std::to_string(map.cols) + " x " + std::to_string(map.rows) + " cells");
    for (int y = 0; y < map.rows; ++y) {
        const float* row = map.ptr<float>(y);
        // The range test is negated so that NaN, which fails any comparison, is refused along with
        // zero and negative gains.
        for (int i = 0; i < map.cols * 3; ++i)
            if (!(row[i] > 0.0f && row[i] <= kMaxGain))
                return fail(why, "gain map with the gain " + std::to_string(row[i]));
    }
    return true;
}

bool isValidShadingTable(const cv::Mat& table, bool allow8Bit, std::string* why)
{
    const bool is8Bit = table.type() == CV_8UC1;
    if (table.type() != CV_32FC1 && !(allow8Bit && is8Bit))
        return fail(why, "table of type " + std::to_string(table.type()));
    if (table.rows != 1 || table.cols < 2 || table.cols > kMaxTableEntries)
        return fail(why, "table of " + std::to_string(table.cols) + " x " + std::to_string(table.rows) + " entries");
    // 8-bit entries cannot be NaN or out of range, so they skip the loop. Float entries may be
    // zero or negative within the limit.
    if (!is8Bit)
        for (int i = 0; i < table.cols; ++i) {
            const float v = table.at<float>(0, i);
            if (!(std::fabs(v) <= kMaxGain))
                return fail(why, "table with the entry " + std::to_string(v));
        }
    return true;
}

cv::Mat defaultGainMap()
{
    // Gains of 1 leave colours unchanged wherever the map is sampled.
    return cv::Mat(20, 20, CV_32FC3, cv::Scalar::all(1.0));
}

cv::Mat defaultGammaTable()
{
    cv::Mat t(1, 256, CV_32FC1);
    // The exponent is 1/2.2, the inverse of defaultInverseGammaTable, so decoding and encoding
    // cancel out apart from interpolation error.
    for (int i = 0; i < 256; ++i)
        t.at<float>(0, i) = std::pow(float(i) / 255.0f, 0.45454544f);
    return t;
}

cv::Mat defaultInverseGammaTable()
{
    cv::Mat t(1, 256, CV_32FC1);
    // Entry 128 holds about 0.22, and the ends hold 0 and 1.
    for (int i = 0; i < 256; ++i)
        t.at<float>(0, i) = std::pow(float(i) / 255.0f, 2.2f);
    return t;
}

} // namespace velmor
