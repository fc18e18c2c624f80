/*
 * Reads the key=value text of a camera photo into an OrvaneMetadata record. parseImage takes the
 * text it is given or joins the file's head and tail, then handles the rig and the change of
 * m.type that can follow from it. parseGyroImage must come after that, because the type selects
 * byte order, acceleration range and correction matrix. The remaining entries are looked up one by
 * one, and a missing one does not fail the photo. parseGainmap turns a binary or hexadecimal block
 * into a float image, or an empty one when the block does not fit.
 */
#include "ve_cv_core/orvane/orvane_parser.h"

#include "base/velog.h"
#include "ve_common/std_utils/filestream.h"
#include "ve_cv_core/orvane/orvane_imu.h"
#include "ve_cv_core/orvane/orvane_metadata.h"
#include "ve_cv_core/orvane/orvane_tags.h"
#include "ve_cv_core/utils/hex.h"

#include <opencv2/core.hpp>

#include <cstdlib>
#include <cstring>

namespace velmor {

namespace {

constexpr const char* kModule = "OrvaneParser";
constexpr int64_t kWindow = 100000;

// One character read as a decimal digit; anything else (or nothing) is 0.
int32_t digitAfter(const std::string& text, size_t at, size_t keyLength)
{
    // Only one character is read, so "COVER_MODE=12" yields 1; the bounds test covers a key that
    // ends the text.
    const size_t p = at + keyLength;
    return (p < text.size() && text[p] >= '0' && text[p] <= '9') ? text[p] - '0' : 0;
}

int16_t le16(const uint8_t* b)
{
    // The cast restores the sign: bytes FF FF combine to 65535 and become -1.
    return static_cast<int16_t>(b[0] | (b[1] << 8));
}
int16_t be16(const uint8_t* b)
{
    return static_cast<int16_t>((b[0] << 8) | b[1]);
}

// memcpy lets `at` be unaligned. There is no bounds check, so the caller must make sure that at +
// sizeof(T) lies within `bytes`.
template <typename T> T readLE(const std::string& bytes, size_t at)
{
    T v;
    std::memcpy(&v, bytes.data() + at, sizeof(T));
    return v;
}

} // namespace

// Takes one 12-byte record, three gyro values followed by three acceleration values of 16 bits
// each, and appends one sample to each list. The early false return leaves the record untouched.
bool OrvaneParser::parseGyroImage(const std::string& text, OrvaneMetadata& m)
{
    const int type = m.type;
    std::string record;
    const size_t hex = text.find("IMUHEX=");
    const size_t raw = text.find("IMU=");
    // 24 hexadecimal digits give the 12 bytes needed. "IMU=" cannot match inside "IMUHEX=", so the
    // raw form is tried only for a real raw entry, when the hexadecimal one is absent or cut
    // short.
    if (hex != std::string::npos && text.size() - (hex + 7) >= 24) {
        if (type == 1) {
            m.needLensShading = 1;
        }
        const std::vector<uint8_t> bytes = opencv::hexstring2bytes(text.substr(hex + 7, 24));
        record.assign(bytes.begin(), bytes.end());
    } else if (raw != std::string::npos && text.size() - (raw + 4) >= 12) {
        record = text.substr(raw + 4, 12);
    } else {
        return false;
    }
    const uint8_t* b = reinterpret_cast<const uint8_t*>(record.data());

    // The defaults are 4 and 2 times 9.80665. An A_RANGE entry overrides them: "A_RANGE=8 " gives
    // 8 * 9.80665 = 78.4532, since atoi stops at the space.
    float fullScale = (type == 3 || type == 7) ? 39.2266f : 19.6133f;
    const size_t range = text.find("A_RANGE=");
    if (range != std::string::npos) {
        fullScale = static_cast<float>(std::atoi(text.substr(range + 8, 2).c_str())) * 9.80665f;
    }
    Eigen::Vector3d g, a;
    for (int k = 0; k < 3; ++k) {
        // Gyro values are little-endian for every type, unlike the acceleration below. Bytes 00 40
        // read as 16384, half of 32768, and so give half of the full scale, 4.3633232.
        g[k] = static_cast<float>(le16(b + 2 * k)) * 8.7266464f / 32768.0f;
        // Types 4 and 8 store the acceleration big-endian; type 3 as well.
        const int16_t acc = (type == 4 || type == 8 || type == 3) ? be16(b + 6 + 2 * k) : le16(b + 6 + 2 * k);
        a[k] = static_cast<float>(acc) * fullScale / 32768.0f;
    }
    if (type == 5) {
        if (text.find("RECTIFY=1") != std::string::npos) {
            m.stbFlagAny = true;
        }
        const size_t focus = text.find("FOCUS_TARGET=");
        if (focus != std::string::npos) {
            m.focusValue = std::atoi(text.c_str() + focus + 13);
        }
    }
    const Eigen::Matrix3d C = OrvaneImu::findCorrectionMatrixByType(m);
    printf_output(__FILE__, "parseGyroImage", __LINE__, "parse gyro image orvane_type = %d\n", type);
    // The type's correction is applied first and the mount rotation second. Both sensors get the
    // same product, so they stay in one common frame.
    m.accel.push_back(m.mountRotation * C * a);
    m.gyro.push_back(m.mountRotation * C * g);
    m.hasImu = true;
    return true;
}

// Both forms carry width, height and three planes ahead of the samples. The test for 24 characters
// comes first, so the fixed header reads below stay inside the header.
cv::Mat OrvaneParser::parseGainmap(const std::string& text, const std::string& key)
{
    const size_t at = findAfterStart(text, key.c_str());
    if (at == std::string::npos || text.size() - (at + key.size()) < 24) {
        return cv::Mat();
    }
    const size_t start = at + key.size();
    const std::string header = text.substr(start, 24);
    // Four FF bytes cannot be hexadecimal digits, so they tell the binary form from the text form.
    // The fields follow at offsets 4, 6, 8, 12, 16 and 20, and the samples at 24.
    if (header.compare(0, 4, std::string(4, '\xFF')) == 0) {
        const uint16_t sampleSize = readLE<uint16_t>(header, 4);
        const uint16_t invert = readLE<uint16_t>(header, 6);
        const float scale = static_cast<float>(readLE<uint32_t>(header, 8));
        const uint32_t width = readLE<uint32_t>(header, 12), height = readLE<uint32_t>(header, 16),
                       planes = readLE<uint32_t>(header, 20);
        const uint64_t bytesPer = sampleSize == 2 ? 2 : 4;
        // In 64 bits, so a crafted size cannot wrap; the data must lie inside the text.
        const uint64_t need = uint64_t(width) * height * planes * bytesPer;
        // With three planes and sides of at most 32768, `need` reaches at most 32768 * 32768 * 3 *
        // 4 = 12,884,901,888, well within 64 bits when it is compared with the remaining text.
        if (planes != 3 || width < 1 || height < 1 || width > 1u << 15 || height > 1u << 15
            || need > text.size() - start - 24) {
            logE(kModule, __FUNCTION__, __LINE__, "gain map %s of %u x %u x %u does not fit its text\n", key.c_str(),
                width, height, planes);
            return cv::Mat();
        }
        const char* data = text.data() + start + 24;
        cv::Mat out(int(height), int(width), CV_32FC3);
        for (uint32_t y = 0; y < height; ++y) {
            cv::Vec3f* row = out.ptr<cv::Vec3f>(int(y));
            for (uint32_t x = 0; x < width; ++x) {
                float value[3];
                for (uint32_t k = 0; k < 3; ++k) {
                    // Samples are stored plane by plane. At width 4 and height 2, plane 1, row 1,
                    // column 2 has index (1 * 2 + 1) * 4 + 2 = 14.
                    const size_t index = (size_t(k) * height + y) * width + x;
                    float sample;
                    if (bytesPer == 2) {
                        int16_t s;
                        std::memcpy(&s, data + 2 * index, 2);
                        sample = s;
                    } else {
                        std::memcpy(&sample, data + 4 * index, 4);
                    }
                    // With scale 256, a sample of 512 gives 2.0, or 0.5 when the invert field is
                    // set.
                    value[k] = invert ? scale / sample : sample / scale;
                }
                // The plane order is reversed: plane 2 goes to channel 0 and plane 0 to channel 2.
                row[x] = cv::Vec3f(value[2], value[1], value[0]);
            }
        }
        return out;
    }
    // Hexadecimal form: 12-byte header (width, height, planes) and float planes.
    const std::vector<uint8_t> head = opencv::hexstring2bytes(header);
    uint32_t width, height, planes;
    std::memcpy(&width, head.data(), 4);
    std::memcpy(&height, head.data() + 4, 4);
    std::memcpy(&planes, head.data() + 8, 4);
    // Each float takes 8 digits and the 12-byte header 24, so a 2 x 2 map needs 24 + 8 * 2 * 2 * 3
    // = 120 digits.
    const uint64_t digits = 24 + 8ull * width * height * planes;
    if (planes != 3 || width < 1 || height < 1 || width > 1u << 15 || height > 1u << 15
        || digits > text.size() - start) {
        logE(kModule, __FUNCTION__, __LINE__, "gain map %s of %u x %u x %u does not fit its text\n", key.c_str(), width,
            height, planes);
        return cv::Mat();
    }
    // The block starts at the header again, so gainmapBlockToMat receives the sizes together with
    // the samples.
    const std::vector<uint8_t> block = opencv::hexstring2bytes(text.substr(start, size_t(digits)));
    cv::Mat out;
    OrvaneParser::gainmapBlockToMat(out, std::string(block.begin(), block.end()));
    return out;
}

bool OrvaneParser::parseImage(const std::string& path, OrvaneMetadata& m, const std::string& givenText)
{
    // Cleared before the file is opened, so an early return cannot leave flags from a previous use
    // of the record.
    m.hasRig = false;
    m.hasImu = false;
    const auto stream = FileStream::getInputFileStream(path);
    if (!stream) {
        logE(kModule, __FUNCTION__, __LINE__, "cannot open photo %s\n", path.c_str());
        return false;
    }
    std::string text = givenText;
    if (text.empty()) {
        const std::string tail = OrvaneParser::readFileWindow(*stream, kWindow, false);
        // Reading up to the end of the file can set the stream's end-of-file state, which would
        // make the head read fail if it were not cleared.
        stream->clear();
        const std::string head = OrvaneParser::readFileWindow(*stream, kWindow, true);
        text = head + tail;
    }
    if (text.empty()) {
        logE(kModule, __FUNCTION__, __LINE__, "photo %s holds no metadata text\n", path.c_str());
        return false;
    }

    printf_output(__FILE__, __FUNCTION__, __LINE__, "-------------------- parse rig --------------------\n");
    m.hasRig = OrvaneParser::parseRig(text, m);
    // Must run before parseGyroImage, which branches on m.type.
    if (m.rig.cams.size() == 2 && m.type == ORVANE_TYPE_ORVANE) {
        m.type = ORVANE_TYPE_UNNAMED;
    }
    printf_output(__FILE__, __FUNCTION__, __LINE__, "-------------------- parse gyro --------------------\n");
    parseGyroImage(text, m);

    if (m.type == ORVANE_TYPE_ZELKO) {
        // This type has its serial number at a fixed position instead of behind a key. The size
        // test keeps substr from throwing; a text that ends early gives fewer than 12 characters.
        if (text.size() > 488) {
            m.serialNumber = text.substr(488, 12);
        }
    } else if (const size_t sn = findAfterStart(text, "SN="); sn != std::string::npos) {
        m.serialNumber = valueInWindow(text, sn, 3);
    }
    if (const size_t fov = findAfterStart(text, "FOV="); fov != std::string::npos) {
        const int value = std::atoi(valueInWindow(text, fov, 4).c_str());
        if (value == 360) {
            m.layoutKind = EM_LAYOUT_PANORAMA_360;
        } else if (value == 180) {
            m.layoutKind = EM_LAYOUT_STEREO_180;
        }
    }
    if (const size_t cover = findAfterStart(text, "COVER_MODE="); cover != std::string::npos) {
        m.lensCoverMode = digitAfter(text, cover, 11);
    }
    // An explicit entry wins, even NEED_LSC=0, over the flag parseGyroImage may have set; the
    // type's default applies only without an entry.
    if (const size_t lsc = findAfterStart(text, "NEED_LSC="); lsc != std::string::npos) {
        m.needLensShading = digitAfter(text, lsc, 9);
    } else if (m.type == ORVANE_TYPE_TARVO_MAX) {
        m.needLensShading = 1;
    }
    // Empty maps are skipped, so a photo with only GAINMAP1 has that map at index 0 of gainMaps.
    for (const char* key : { "GAINMAP0=", "GAINMAP1=" }) {
        cv::Mat map = parseGainmap(text, key);
        if (!map.empty()) {
            m.gainMaps.push_back(map);
        }
    }
    if (text.size() >= 5 && findAfterStart(text, "HDR=1") != std::string::npos) {
        m.hdr = true;
    }
    if (text.size() >= 13) {
        if (const size_t mode = findAfterStart(text, "CAPTURE_MODE="); mode != std::string::npos) {
            const size_t end = text.find(' ', mode);
            const size_t begin = mode + 13;
            // The value runs to the next space, so "CAPTURE_MODE=NIGHT X" gives "NIGHT"; without a
            // space it runs to the end of the text.
            m.captureMode
                = text.substr(begin, end == std::string::npos || end < begin ? std::string::npos : end - begin);
        }
    }
    return m.hasRig && m.hasImu;
}

} // namespace velmor
