/*
 * Assembles one byte string from constant XML fragments and a parameter map: a fixed 16-byte
 * prefix, the document, then padding. Stereo and crop elements are built first into one string,
 * and the projection type then decides whether a document is wrapped around them at all. Bad crop
 * numbers are logged and drop the crop element alone, so the caller gets a string in every such
 * case and no error value.
 */
#include "media_io/ffmpeg/sphericalxml.h"

#include "base/velog.h"

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <iostream>

namespace velmor {

namespace {

// These bytes have no terminating zero, so a string must be built from them with an explicit
// length. The char() casts are needed because codes above 0x7f would be a narrowing error in the
// braces where char is signed.
const char kUuid[16] = { char(0xff), char(0xcc), char(0x82), char(0x63), char(0xf8), char(0x55), char(0x4a), char(0x93),
    char(0x88), char(0x14), char(0x58), char(0x7a), char(0x02), char(0x52), char(0x1f), char(0xdd) };

const char kHeader[] = "<?xml version=\"1.0\"?><rdf:SphericalVideo\n"
                       "xmlns:rdf=\"http://www.w3.org/1999/02/22-rdf-syntax-ns#\"\n"
                       "xmlns:GSpherical=\"http://ns.google.com/videos/1.0/spherical/\">";

const char kSphericalStitched[] = "<GSpherical:Spherical>true</GSpherical:Spherical>"
                                  "<GSpherical:Stitched>true</GSpherical:Stitched>";
const char kSoftware[] = "<GSpherical:StitchingSoftware>Velmor Spherical Metadata Tool</GSpherical:StitchingSoftware>";

const char kCropFormat[] = "<GSpherical:CroppedAreaImageWidthPixels>%d</GSpherical:CroppedAreaImageWidthPixels>"
                           "<GSpherical:CroppedAreaImageHeightPixels>%d</GSpherical:CroppedAreaImageHeightPixels>"
                           "<GSpherical:FullPanoWidthPixels>%d</GSpherical:FullPanoWidthPixels>"
                           "<GSpherical:FullPanoHeightPixels>%d</GSpherical:FullPanoHeightPixels>"
                           "<GSpherical:CroppedAreaLeftPixels>%d</GSpherical:CroppedAreaLeftPixels>"
                           "<GSpherical:CroppedAreaTopPixels>%d</GSpherical:CroppedAreaTopPixels>";

const char kFooter[] = "</rdf:SphericalVideo>";

// The type goes into the XML unescaped. That holds because getSphericalString calls this only
// after comparing the type with its fixed list of names.
std::string projectionElement(const std::string& type)
{
    return "<GSpherical:ProjectionType>" + type + "</GSpherical:ProjectionType>";
}

// Leading-integer rule: blanks, sign, digits; anything unreadable is 0, out of range is clamped.
int leadingInt(const std::string& text)
{
    errno = 0;
    // strtoll saturates at the long long limits, so even a number of thirty digits reaches the
    // clamps below with the right sign. "12px" gives 12 and an empty string gives 0.
    const long long v = std::strtoll(text.c_str(), nullptr, 10);
    if (v > INT_MAX)
        return INT_MAX;
    if (v < INT_MIN)
        return INT_MIN;
    return int(v);
}

std::string value(const std::map<std::string, std::string>& params, const char* key)
{
    const auto it = params.find(key);
    return it == params.end() ? std::string() : it->second;
}

} // namespace

std::string getSphericalString(std::map<std::string, std::string> params, int length)
{
    const std::string stereo = value(params, "StereoMode");
    std::string elements;
    if (stereo == "top-bottom" || stereo == "left-right")
        elements = "<GSpherical:StereoMode>" + stereo + "</GSpherical:StereoMode>";
    else
        elements = "<GSpherical:StereoMode>mono</GSpherical:StereoMode>";

    // A missing key reads as an empty string and so as 0. For the four sizes that means no crop
    // element and no message; for the two offsets 0 is a valid position.
    const int cw = leadingInt(value(params, "CroppedAreaImageWidthPixels"));
    const int ch = leadingInt(value(params, "CroppedAreaImageHeightPixels"));
    const int fw = leadingInt(value(params, "FullPanoWidthPixels"));
    const int fh = leadingInt(value(params, "FullPanoHeightPixels"));
    const int left = leadingInt(value(params, "CroppedAreaLeftPixels"));
    const int top = leadingInt(value(params, "CroppedAreaTopPixels"));
    if (fw > 0 && fh > 0 && cw > 0 && ch > 0) {
        if (cw > fw || ch > fh) {
            std::cerr << "Error with crop params: cropped area dimensions are "
                      << "invalid: width = " << cw << " height = " << ch;
            logE("SphericalXml", __FUNCTION__, __LINE__,
                "cropped area %d x %d exceeds the panorama %d x %d; crop left out", cw, ch, fw, fh);
        } else if (left < 0 || top < 0 || (long long)left + cw > fw || (long long)top + ch > fh) {
            // The sums are widened to long long because two values near INT_MAX would overflow
            // int. A crop may touch the edge: width 2048 at left 2048 fits a panorama of 4096,
            // while left 2049 does not.
            std::cerr << "Error with crop params: cropped area offsets are "
                      << "invalid: left = " << left << " top = " << top
                      << " left+cropped width: " << (long long)left + cw
                      << "top+cropped height: " << (long long)top + ch;
            logE("SphericalXml", __FUNCTION__, __LINE__,
                "cropped area offsets %d, %d lie outside the panorama; crop left out", left, top);
        } else {
            // Room for 41 digits in all; longer numbers cut the element's tail.
            char buffer[sizeof(kCropFormat) - 1 + 30];
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-truncation"
            std::snprintf(buffer, sizeof(buffer), kCropFormat, cw, ch, fw, fh, left, top);
#pragma GCC diagnostic pop
            elements += buffer;
        }
    }

    // A rectangular projection gets no Spherical and Stitched flags; the two equirectangular ones
    // do. With another or a missing type the document stays empty, the elements built above are
    // dropped, and the result is the prefix plus padding.
    const std::string projection = value(params, "ProjectionType");
    std::string document;
    if (projection == "rectangular")
        document = std::string(kHeader) + kSoftware + projectionElement(projection) + elements + kFooter;
    else if (projection == "half_equirectangular" || projection == "equirectangular")
        document = std::string(kHeader) + kSphericalStitched + kSoftware + projectionElement(projection) + elements
            + kFooter;

    std::string content(kUuid, sizeof(kUuid));
    content += document;
    // The length counts the 16 prefix bytes too. It is tested for being positive before the cast,
    // since a negative value would turn into a huge size_t and a huge append.
    if (length > 0 && size_t(length) > content.size())
        content.append(size_t(length) - content.size(), ' ');
    return content;
}

} // namespace velmor
