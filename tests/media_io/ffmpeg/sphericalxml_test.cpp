/*
 * Checks the spherical video metadata string: a 16-byte identifier, an XML document chosen by the
 * parameters, then spaces up to the requested length. The constants are the pieces of the expected
 * document, which the tests join in order and compare byte for byte, so a changed blank or a
 * swapped element fails. The second argument is only a minimum length; 0 gives the bare content,
 * which makes exact comparison possible.
 */
#include "media_io/ffmpeg/sphericalxml.h"

#include <gtest/gtest.h>

#include <map>
#include <string>

namespace {

// These are raw bytes rather than text, so the length is given instead of being found from a
// terminator.
const std::string kUuid("\xff\xcc\x82\x63\xf8\x55\x4a\x93\x88\x14\x58\x7a\x02\x52\x1f\xdd", 16);
const std::string kXmlHeader = "<?xml version=\"1.0\"?><rdf:SphericalVideo\n"
                               "xmlns:rdf=\"http://www.w3.org/1999/02/22-rdf-syntax-ns#\"\n"
                               "xmlns:GSpherical=\"http://ns.google.com/videos/1.0/spherical/\">";
// Must stay above kEquiBody, which is built from it: globals in one source file are initialised
// from top to bottom.
const std::string kSoftware
    = "<GSpherical:StitchingSoftware>Velmor Spherical Metadata Tool</GSpherical:StitchingSoftware>";
const std::string kEquiBody
    = "<GSpherical:Spherical>true</GSpherical:Spherical><GSpherical:Stitched>true</GSpherical:Stitched>" + kSoftware
    + "<GSpherical:ProjectionType>equirectangular</GSpherical:ProjectionType>";
const std::string kMono = "<GSpherical:StereoMode>mono</GSpherical:StereoMode>";
const std::string kFooter = "</rdf:SphericalVideo>";

std::string crop(long long cw, long long ch, long long fw, long long fh, long long l, long long t)
{
    auto el = [](const char* n, long long v) {
        return "<GSpherical:" + std::string(n) + ">" + std::to_string(v) + "</GSpherical:" + n + ">";
    };
    return el("CroppedAreaImageWidthPixels", cw) + el("CroppedAreaImageHeightPixels", ch)
        + el("FullPanoWidthPixels", fw) + el("FullPanoHeightPixels", fh) + el("CroppedAreaLeftPixels", l)
        + el("CroppedAreaTopPixels", t);
}

// Takes its values in the same order as crop(), but as texts, so that a case can pass something
// unreadable. The map sorts its keys and puts the image height before the width, so the
// width-first order in the output cannot come from walking the map.
std::map<std::string, std::string> cropParams(
    const char* cw, const char* ch, const char* fw, const char* fh, const char* l, const char* t)
{
    return { { "ProjectionType", "equirectangular" }, { "CroppedAreaImageWidthPixels", cw },
        { "CroppedAreaImageHeightPixels", ch }, { "FullPanoWidthPixels", fw }, { "FullPanoHeightPixels", fh },
        { "CroppedAreaLeftPixels", l }, { "CroppedAreaTopPixels", t } };
}

} // namespace

TEST(SphericalXml, FixedTextsHaveTheirLengths)
{
    EXPECT_EQ(kXmlHeader.size(), 159u);
    EXPECT_EQ(kEquiBody.size(), 257u);
    // A rectangular projection still gets a document, but without the Spherical and Stitched
    // elements that open kEquiBody.
    const std::string s = velmor::getSphericalString({ { "ProjectionType", "rectangular" } }, 0);
    EXPECT_EQ(s,
        kUuid + kXmlHeader + kSoftware + "<GSpherical:ProjectionType>rectangular</GSpherical:ProjectionType>" + kMono
            + kFooter);
    EXPECT_EQ(s.size(), 16u + 159 + 157 + 51 + 21);
}

TEST(SphericalXml, DocumentByProjectionAndStereo)
{
    struct Case {
        std::map<std::string, std::string> params;
        std::string document;
    };
    const std::string half
        = "<GSpherical:Spherical>true</GSpherical:Spherical><GSpherical:Stitched>true</GSpherical:Stitched>" + kSoftware
        + "<GSpherical:ProjectionType>half_equirectangular</GSpherical:ProjectionType>";
    // Names are matched exactly, including case, and the two parameters fail differently. An
    // unknown stereo mode falls back to mono, while an unknown or absent projection drops the
    // whole document, even when the stereo mode is valid.
    const Case cases[] = {
        { { { "ProjectionType", "equirectangular" }, { "StereoMode", "left-right" } },
            kXmlHeader + kEquiBody + "<GSpherical:StereoMode>left-right</GSpherical:StereoMode>" + kFooter },
        { { { "ProjectionType", "half_equirectangular" }, { "StereoMode", "top-bottom" } },
            kXmlHeader + half + "<GSpherical:StereoMode>top-bottom</GSpherical:StereoMode>" + kFooter },
        { { { "ProjectionType", "equirectangular" } }, kXmlHeader + kEquiBody + kMono + kFooter },
        { { { "ProjectionType", "equirectangular" }, { "StereoMode", "LEFT-RIGHT" } },
            kXmlHeader + kEquiBody + kMono + kFooter },
        { { { "ProjectionType", "cubemap" }, { "StereoMode", "left-right" } }, "" },
        { { { "ProjectionType", "Equirectangular" } }, "" },
        { {}, "" },
    };
    for (const Case& c : cases) {
        const std::string s = velmor::getSphericalString(c.params, 1024);
        ASSERT_EQ(s.size(), 1024u);
        EXPECT_EQ(s.substr(0, 16), kUuid);
        EXPECT_EQ(s.substr(16, c.document.size()), c.document);
        // With no document the identifier is still written and the rest is blank: 1024 - 16 - 0 =
        // 1008 spaces.
        EXPECT_EQ(s.substr(16 + c.document.size()), std::string(1024 - 16 - c.document.size(), ' '));
    }
}

TEST(SphericalXml, CropElement)
{
    struct Case {
        std::map<std::string, std::string> params;
        std::string cropElement; // empty: none
    };
    // A crop may touch the panorama's edge but not pass it. In the second case 3840 + 3840 = 7680
    // equals the full width and is kept; with left at 100, 100 + 7680 = 7780 exceeds it and the
    // element is dropped.
    const Case cases[] = {
        { cropParams("7680", "3840", "7680", "3840", "0", "0"), crop(7680, 3840, 7680, 3840, 0, 0) },
        { cropParams("3840", "1920", "7680", "3840", "3840", "1920"), crop(3840, 1920, 7680, 3840, 3840, 1920) },
        { cropParams("7680", "0", "7680", "3840", "0", "0"), "" }, // a zero size leaves it out
        { cropParams("7680", "abc", "7680", "3840", "0", "0"), "" }, // unreadable reads as 0
        { cropParams("8000", "3840", "7680", "3840", "0", "0"), "" }, // wider than the panorama
        { cropParams("7680", "3840", "7680", "3840", "100", "0"), "" }, // left + width beyond
        { cropParams("7680", "3840", "7680", "3840", "-1", "0"), "" }, // negative offset
        { cropParams("7680", "3840", "7680", "3840", "0", "99999999999"), "" }, // huge value clamps, stays invalid
    };
    for (const Case& c : cases) {
        const std::string s = velmor::getSphericalString(c.params, 0);
        // Invalid crop values cost only the crop element: the file stays marked as spherical.
        EXPECT_EQ(s, kUuid + kXmlHeader + kEquiBody + kMono + c.cropElement + kFooter);
    }
}

TEST(SphericalXml, LongestContentFitsTheBoxAndLongNumbersAreCut)
{
    // The longest accepted names are combined with ten-digit numbers that still form a valid crop:
    // 1000000000 + 1000000000 just reaches 2000000000, so the element is written rather than left
    // out.
    auto p = cropParams("1000000000", "1000000000", "2000000000", "2000000000", "1000000000", "1000000000");
    p["ProjectionType"] = "half_equirectangular";
    p["StereoMode"] = "left-right";
    const std::string unpadded = velmor::getSphericalString(p, 0);
    const std::string full = crop(1000000000, 1000000000, 2000000000, 2000000000, 1000000000, 1000000000);
    ASSERT_GT(full.size(), 473u);
    // The crop follows the identifier (16), header (159), half_equirectangular body (262) and
    // left-right element (57), so it starts at 494. In full it would take 492 characters; it is
    // cut to 473 and the footer still follows, giving 494 + 473 + 21 = 988.
    const size_t cropAt = 16 + 159 + 262 + 57;
    EXPECT_EQ(unpadded.substr(cropAt, 473), full.substr(0, 473));
    EXPECT_EQ(unpadded.substr(cropAt + 473), kFooter);
    EXPECT_EQ(unpadded.size(), 988u);
    EXPECT_LE(unpadded.size(), 1016u);

    // A length shorter than the content never cuts the content.
    EXPECT_EQ(velmor::getSphericalString(p, 100), unpadded);
}
