/*
 * Writes EXIF, XMP and ICC data into small pictures with ImageWriter and reads them back with
 * ImageParser, with Exiv2 itself and its command-line tool as outside witnesses. The writer
 * collects its data through setters and applies it in writeMetadata; the parser fills itself in
 * parse and then answers lookups. MetadataHelper builds the blocks that the HEIC and JPEG XL
 * encoders take directly. Later tests give the parser damaged or oversized metadata, which it has
 * to refuse within a bound and with a reason in the log. Parsers and writers are reused on purpose
 * in places, to show what is kept between files and what is not.
 */
#include "media_io/image/heiccodecworker.h"
#include "media_io/image/imageparser.h"
#include "media_io/image/jpgcodecworker.h"
#include "media_io/image/jxlcodecworker.h"
#include "media_io/image/metadatahelper.h"
#include "stills/stillfixtures.h"
#include "support/log_capture.h"
#include "support/pictures/picturebombs.h"

#include <gtest/gtest.h>
#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>

#include <exiv2/exiv2.hpp>

#include <array>
#include <cstdio>
#include <memory>

#include <sys/stat.h>
#include <unistd.h>

using namespace velmor;

namespace {

// Holds the awkward forms next to the plain pairs: a double space, a word without an equals sign,
// a pair with two of them and one with an empty value. The numbers expected from userComment()
// depend on this exact text.
const std::string kComment = "PRODUCT=X SW_VER=1.2.3  STITCHED=1 note FOV=360 B=2=3 C=";

std::string writeJpeg(const vetest::TempDir& dir, const std::string& name)
{
    ImageInfo info;
    info.path = dir.path(name);
    auto worker = JpgCodecWorker::instance();
    worker->setQuality(80);
    // EXPECT rather than ASSERT, because a fatal assertion returns without a value and cannot be
    // used in a function that returns a string. After a failure the path is still returned.
    EXPECT_TRUE(worker->encode(vetest::syntheticPanorama(64, 32), info));
    return info.path;
}

Exiv2::ExifData cameraExif()
{
    Exiv2::ExifData exif;
    exif["Exif.Image.Make"] = "Cam";
    exif["Exif.Image.Model"] = "Model 1";
    // Exiv2 takes the charset prefix off the text and stores it as an eight-byte character code in
    // front of the comment.
    exif["Exif.Photo.UserComment"] = "charset=Ascii " + kComment;
    exif["Exif.Image.XResolution"] = Exiv2::URational(300, 1);
    exif["Exif.Image.YResolution"] = Exiv2::URational(300, 1);
    // The same width as the pictures from writeJpeg.
    exif["Exif.Photo.PixelXDimension"] = uint32_t(64);
    return exif;
}

// A minimal ICC profile whose header is consistent (size, signature).
Exiv2::DataBuf iccProfile()
{
    // 132 bytes are the fixed 128-byte profile header and a tag count of zero. The size field
    // comes first, high byte first, so 132 goes into byte 3; the signature belongs at offset 36.
    // The buffer is cleared first because DataBuf does not clear its memory.
    Exiv2::DataBuf buf(132);
    std::memset(buf.pData_, 0, 132);
    buf.pData_[3] = 132;
    std::memcpy(buf.pData_ + 36, "acsp", 4);
    return buf;
}

// Returns what the exiv2 tool prints on standard output, or an empty string if no pipe could be
// opened. The arguments go through the shell, so callers must quote paths themselves.
std::string runTool(const std::string& args)
{
    std::string out;
    // The pipe is closed by pclose on leaving the function; unique_ptr does not call it for a null
    // pointer.
    std::unique_ptr<FILE, int (*)(FILE*)> pipe(popen(("exiv2 " + args + " 2>/dev/null").c_str(), "r"), pclose);
    if (!pipe)
        return out;
    std::array<char, 256> buf;
    // A line longer than 255 characters arrives in several pieces, which are simply joined again.
    while (fgets(buf.data(), buf.size(), pipe.get()))
        out += buf.data();
    return out;
}

bool haveTool()
{
    // If the tool is missing the shell prints nothing to standard output, so the search fails and
    // the answer is false.
    return runTool("--version").find("exiv2") != std::string::npos;
}

} // namespace

TEST(ImageWriter, WrittenMetadataReadsBackInStudioAndExiv2)
{
    vetest::TempDir dir;
    const std::string path = writeJpeg(dir, "meta.jpg");
    ImageWriter writer;
    writer.setExifData(cameraExif());
    writer.setXmpData(MetadataHelper::xmpData({{"Xmp.dc.title", "Pano"}, {"Xmp.xmp.Rating", "5"}}));
    Exiv2::DataBuf icc = iccProfile();
    writer.setIccProfData(icc);
    EXPECT_EQ(icc.size_, 0); // taken over
    ASSERT_TRUE(writer.writeMetadata(path));

    ImageParser parser;
    ASSERT_TRUE(parser.parse(path));
    // An EXIF text is returned with its closing NUL, so "Cam" has four bytes. The expected string
    // needs an explicit length, since it would otherwise end before the NUL.
    EXPECT_EQ(parser.exifValue("Exif.Image.Make"), std::string("Cam\0", 4));
    // Two different answers, both compared letter by letter: "Unknow" is for a well-formed key
    // that the file lacks, "Unkown" for a name that is no key. The second also comes back when the
    // last parse failed.
    EXPECT_EQ(parser.exifValue("Exif.Image.Artist"), "Unknow");
    EXPECT_EQ(parser.exifValue("NotAKey"), "Unkown");
    // The 300 set in cameraExif has been replaced by the writer; the next test pins that rule
    // down.
    EXPECT_EQ(parser.exifValue("Exif.Image.XResolution"), "96/1");
    EXPECT_EQ(parser.exifValue().at("Exif.Photo.PixelXDimension"), "64");
    // A title in XMP is a set of language versions, so its text comes with the language in front.
    EXPECT_EQ(parser.xmpValue("Xmp.dc.title"), "lang=\"x-default\" Pano");
    EXPECT_EQ(parser.xmpValue("Xmp.dc.creator"), "Unknow");
    EXPECT_EQ(parser.xmpValue().count("Xmp.xmp.Rating"), 1u);
    EXPECT_EQ(parser.iccProfData().size_, 132);
    // Fatal on purpose: the next check builds an iterator four bytes in, which needs at least that
    // many. Those bytes are the little-endian TIFF mark, so the content starts without an "Exif"
    // prefix.
    ASSERT_GE(parser.exifContent().size(), 4u);
    EXPECT_EQ(std::vector<uint8_t>(parser.exifContent().begin(), parser.exifContent().begin() + 4),
              (std::vector<uint8_t>{0x49, 0x49, 0x2A, 0x00}));
    EXPECT_FALSE(parser.xmpContent().empty());

    // The comment's pairs; the first key carries the character-code header.
    EXPECT_EQ(parser.userComment("SW_VER"), "1.2.3");
    EXPECT_EQ(parser.userComment("STITCHED"), "1");
    EXPECT_EQ(parser.userComment("FOV"), "360");
    EXPECT_EQ(parser.userComment("PRODUCT"), "");
    EXPECT_EQ(parser.userComment("B"), "");
    EXPECT_EQ(parser.userComment("C"), "");
    // The four entries are the first pair under its prefixed key, SW_VER, STITCHED and FOV. The
    // lone word, the pair with two equals signs and the one without a value add none.
    EXPECT_EQ(parser.userComment().size(), 4u);

    // Skipping leaves the test at once, so the checks that need the tool stand last and the ones
    // above have already run.
    if (!haveTool())
        GTEST_SKIP() << "the exiv2 tool is not installed";
    const std::string tool = runTool("-pa '" + path + "'");
    EXPECT_NE(tool.find("Exif.Image.Make"), std::string::npos) << tool;
    EXPECT_NE(tool.find("Cam"), std::string::npos);
    EXPECT_NE(tool.find("Xmp.dc.title"), std::string::npos);
    EXPECT_NE(tool.find("SW_VER=1.2.3"), std::string::npos);
    EXPECT_NE(runTool("-pS '" + path + "'").find("ICC_PROFILE"), std::string::npos);
}

TEST(ImageWriter, ResolutionRuleAndOnlyGivenMetadataRemain)
{
    vetest::TempDir dir;
    // One input and its expected result. A zero is not written as a resolution: the setter is
    // skipped and the key stays absent.
    struct Case
    {
        long x, y; // 0: key absent
        const char* expectX;
        const char* expectY;
    };
    // 300 in both directions becomes 96, and so does a missing pair. With 72 across, the values
    // stay as given: 300 down is kept, and a missing vertical value is not filled in, which the
    // parser reports as "Unknow".
    const Case cases[] = {{300, 300, "96/1", "96/1"}, {72, 300, "72/1", "300/1"}, {0, 0, "96/1", "96/1"},
                          {72, 0, "72/1", "Unknow"}};
    for (const Case& c : cases) {
        // The picture is encoded anew for each case, so nothing written for the previous one is
        // left under the shared name.
        const std::string path = writeJpeg(dir, "res.jpg");
        {
            // Metadata the file had before: a comment and IPTC data.
            auto image = Exiv2::ImageFactory::open(path);
            image->readMetadata();
            image->setComment("old comment");
            Exiv2::IptcData iptc;
            iptc["Iptc.Application2.Caption"] = "old caption";
            image->setIptcData(iptc);
            image->writeMetadata();
        }
        Exiv2::ExifData exif;
        exif["Exif.Image.Make"] = "Cam";
        if (c.x)
            exif["Exif.Image.XResolution"] = Exiv2::URational(c.x, 1);
        if (c.y)
            exif["Exif.Image.YResolution"] = Exiv2::URational(c.y, 1);
        ImageWriter writer;
        writer.setExifData(exif);
        ASSERT_TRUE(writer.writeMetadata(path));
        ImageParser parser;
        ASSERT_TRUE(parser.parse(path));
        EXPECT_EQ(parser.exifValue("Exif.Image.XResolution"), c.expectX) << c.x << "," << c.y;
        EXPECT_EQ(parser.exifValue("Exif.Image.YResolution"), c.expectY) << c.x << "," << c.y;
        // Opened with Exiv2 directly to look at the comment and the IPTC data. Neither was given
        // to the writer, so both must be gone: the file's metadata is replaced, not merged.
        auto image = Exiv2::ImageFactory::open(path);
        image->readMetadata();
        EXPECT_TRUE(image->comment().empty());
        EXPECT_TRUE(image->iptcData().empty());
    }
}

TEST(ImageWriter, IccProfileIsUsedOnceAndFailuresAreReported)
{
    vetest::TempDir dir;
    ImageWriter writer;
    writer.setExifData(cameraExif());
    Exiv2::DataBuf icc = iccProfile();
    writer.setIccProfData(icc);
    const std::string first = writeJpeg(dir, "a.jpg");
    const std::string second = writeJpeg(dir, "b.jpg");
    ASSERT_TRUE(writer.writeMetadata(first));
    // The same writer is used again without setting the profile a second time.
    ASSERT_TRUE(writer.writeMetadata(second));
    ImageParser parser;
    ASSERT_TRUE(parser.parse(first));
    EXPECT_EQ(parser.iccProfData().size_, 132);
    // This parse succeeds only if the EXIF data was written again, since a JPEG without EXIF is
    // refused. So the writer keeps its EXIF data but gives the profile to the first file alone.
    ASSERT_TRUE(parser.parse(second));
    EXPECT_EQ(parser.iccProfData().size_, 0);

    // An inconsistent profile, a missing file and a non-image are refused.
    Exiv2::DataBuf bad(40);
    // With ones throughout, the size field reads 0x01010101, or 16843009, instead of 40, and the
    // signature is not "acsp". The buffer is just long enough to contain the signature's place,
    // bytes 36 to 39.
    std::memset(bad.pData_, 1, 40);
    writer.setIccProfData(bad);
    EXPECT_FALSE(writer.writeMetadata(writeJpeg(dir, "c.jpg")));
    // The writer changes existing pictures; it neither creates a missing file nor accepts one
    // whose content is not an image.
    EXPECT_FALSE(writer.writeMetadata(dir.path("missing.jpg")));
    vetest::writeBytes(dir.path("text.jpg"), {'t', 'e', 'x', 't'});
    EXPECT_FALSE(writer.writeMetadata(dir.path("text.jpg")));
}

// The file is rewritten in memory and written anew beside its name: a link
// at the name is replaced by the rewritten photo and the photo it named stays
// to the byte; a rewrite that fails leaves the file as it was.
TEST(ImageWriter, ALinkAtThePathIsReplacedNeverRewrittenThrough)
{
    vetest::TempDir dir;
    const std::string outside = writeJpeg(dir, "users.jpg");
    const std::vector<uint8_t> before = vetest::readBytes(outside);
    const std::string link = dir.path("export.jpg");
    ASSERT_EQ(::symlink(outside.c_str(), link.c_str()), 0);
    ImageWriter writer;
    writer.setExifData(cameraExif());
    ASSERT_TRUE(writer.writeMetadata(link));
    EXPECT_EQ(vetest::readBytes(outside), before) << "the photo behind the link was rewritten";
    struct stat st { };
    // lstat looks at the name itself. stat would follow a link and report a regular file even if
    // the link were still there.
    ASSERT_EQ(::lstat(link.c_str(), &st), 0);
    EXPECT_TRUE(S_ISREG(st.st_mode));
    ImageParser parser;
    ASSERT_TRUE(parser.parse(link));
    EXPECT_EQ(parser.userComment("SW_VER"), "1.2.3");

    const std::string kept = writeJpeg(dir, "kept.jpg");
    const std::vector<uint8_t> keptBytes = vetest::readBytes(kept);
    Exiv2::DataBuf bad(40);
    std::memset(bad.pData_, 1, 40);
    // The inconsistent profile makes the rewrite fail, and the comparison below shows that no byte
    // of the file changed on the way.
    writer.setIccProfData(bad);
    EXPECT_FALSE(writer.writeMetadata(kept));
    EXPECT_EQ(vetest::readBytes(kept), keptBytes);
}

TEST(MetadataHelper, KeysBlocksAndPackets)
{
    Exiv2::ExifData exif = cameraExif();
    EXPECT_TRUE(MetadataHelper::hasExif(exif, "Exif.Image.Make"));
    EXPECT_FALSE(MetadataHelper::hasExif(exif, "Exif.Image.Artist"));
    // A name that is no valid key counts as absent; the exception Exiv2 raises for it must not
    // reach the caller.
    EXPECT_FALSE(MetadataHelper::hasExif(exif, "NotAKey"));

    // One of the two keys to leave out is present and the other is not. The absent one has no
    // effect, so the count falls by exactly one, from 6 to 5.
    const Exiv2::ExifData filtered =
        MetadataHelper::exifData(exif, {"Exif.Photo.UserComment", "Exif.Image.ImageWidth"});
    EXPECT_FALSE(MetadataHelper::hasExif(filtered, "Exif.Photo.UserComment"));
    EXPECT_TRUE(MetadataHelper::hasExif(exif, "Exif.Photo.UserComment")); // caller's copy unchanged
    EXPECT_EQ(filtered.count(), exif.count() - 1);

    // ExifData may hold the same key twice when entries are added with add(). removeExif takes out
    // one entry per call, so one of the two remains.
    Exiv2::ExifData twice;
    twice.add(Exiv2::ExifKey("Exif.Image.Make"), Exiv2::Value::create(Exiv2::asciiString).get());
    twice.add(Exiv2::ExifKey("Exif.Image.Make"), Exiv2::Value::create(Exiv2::asciiString).get());
    MetadataHelper::removeExif(twice, "Exif.Image.Make");
    EXPECT_EQ(twice.count(), 1);
    // A malformed key is ignored and leaves the data as it was.
    MetadataHelper::removeExif(twice, "Not.A.Key.At.All");
    EXPECT_EQ(twice.count(), 1);
    Exiv2::ExifData empty;
    MetadataHelper::removeExif(empty, std::vector<std::string>{"Exif.Image.Make"});
    EXPECT_TRUE(empty.empty());

    Exiv2::ExifData makeOnly;
    makeOnly["Exif.Image.Make"] = "Cam";
    const std::vector<uint8_t> block = MetadataHelper::exifContent(makeOnly);
    // Eight bytes are the length of a TIFF header, the least that a block with content can have.
    ASSERT_GE(block.size(), 8u);
    EXPECT_EQ(std::vector<uint8_t>(block.begin(), block.begin() + 4), (std::vector<uint8_t>{0x49, 0x49, 0x2A, 0x00}));
    EXPECT_LT(MetadataHelper::exifContent(exif, {"Exif.Photo.UserComment"}).size(),
              MetadataHelper::exifContent(exif).size());

    const Exiv2::XmpData xmp = MetadataHelper::xmpData(
        {{"Xmp.dc.title", "A"}, {"Xmp.nosuchprefix.x", "B"}, {"Xmp.xmp.Rating", "1"}, {"Xmp.xmp.Rating", "4"}});
    // Four pairs give two entries: the unknown prefix is dropped without losing the others, and of
    // the two ratings the later one, 4, replaces the earlier.
    EXPECT_EQ(xmp.count(), 2);
    EXPECT_EQ(xmp.findKey(Exiv2::XmpKey("Xmp.xmp.Rating"))->toString(), "4");
    const std::vector<uint8_t> packet = MetadataHelper::xmpContent({{"Xmp.dc.title", "A"}});
    const std::string text(packet.begin(), packet.end());
    EXPECT_NE(text.find("<x:xmpmeta"), std::string::npos);
    // The packet is plain text whose length is that of the vector, so no closing NUL may be
    // counted in.
    EXPECT_EQ(text.find('\0'), std::string::npos);
    EXPECT_NE(text.find(">A<"), std::string::npos);
    // No pairs give no packet at all, not an empty XMP frame.
    EXPECT_TRUE(MetadataHelper::xmpContent(std::vector<std::pair<std::string, std::string>>{}).empty());
}

TEST(ImageParser, ThumbnailIsFoundBehindAJfifSegment)
{
    vetest::TempDir dir;
    const std::string thumbPath = writeJpeg(dir, "thumb.jpg");
    const std::vector<uint8_t> thumb = vetest::readBytes(thumbPath);
    const std::string path = writeJpeg(dir, "with.jpg");
    // Our encoder writes a JFIF segment first, so the EXIF segment is not at byte 2.
    const std::vector<uint8_t> head = vetest::readBytes(path);
    // Checks the premise of the test: FF D8 is followed by FF E0, the JFIF segment. If the encoder
    // stopped writing it, a search at a fixed place could pass unnoticed.
    ASSERT_EQ(head[3], 0xE0);

    Exiv2::ExifData exif = cameraExif();
    // ExifThumb adds the thumbnail's entries to exif itself, so this has to come before the data
    // is handed to the writer.
    Exiv2::ExifThumb(exif).setJpegThumbnail(thumb.data(), static_cast<long>(thumb.size()));
    ImageWriter writer;
    writer.setExifData(exif);
    ASSERT_TRUE(writer.writeMetadata(path));
    ImageParser parser;
    ASSERT_TRUE(parser.parse(path));
    EXPECT_EQ(parser.thumbnail(), thumb);

    // A file whose EXIF has no thumbnail.
    const std::string plain = writeJpeg(dir, "plain.jpg");
    ImageWriter plainWriter;
    plainWriter.setExifData(cameraExif());
    ASSERT_TRUE(plainWriter.writeMetadata(plain));
    ASSERT_TRUE(parser.parse(plain));
    // The parser is the one that just returned a thumbnail, so this also shows that the old one is
    // not kept.
    EXPECT_TRUE(parser.thumbnail().empty());
}

TEST(ImageParser, HostileThumbnailFieldsAreBoundedByTheFile)
{
    // SOI, APP1 "Exif" with a TIFF whose IFD1 claims a thumbnail far past the end.
    std::vector<uint8_t> tiff = {'I', 'I', 42, 0, 8, 0, 0, 0,
                                 // IFD0: one entry (Make, ASCII, 4, "Cam"), next IFD at 26
                                 1, 0, 0x0F, 0x01, 2, 0, 4, 0, 0, 0, 'C', 'a', 'm', 0, 26, 0, 0, 0,
                                 // IFD1: offset 60, length 0x7FFFFFF0
                                 2, 0, 0x01, 0x02, 4, 0, 1, 0, 0, 0, 60, 0, 0, 0, 0x02, 0x02, 4, 0, 1, 0, 0, 0, 0xF0,
                                 0xFF, 0xFF, 0x7F, 0, 0, 0, 0};
    std::vector<uint8_t> file = {0xFF, 0xD8, 0xFF, 0xE1};
    // The segment length counts its own two bytes, the six of "Exif" with its two NULs and the 56
    // of the TIFF block, 64 in total, but not the marker. It is stored high byte first, unlike the
    // little-endian numbers inside the block.
    const size_t segLen = 2 + 6 + tiff.size();
    file.push_back(uint8_t(segLen >> 8));
    file.push_back(uint8_t(segLen & 0xff));
    file.insert(file.end(), {'E', 'x', 'i', 'f', 0, 0});
    file.insert(file.end(), tiff.begin(), tiff.end());
    // The end marker follows at once; there is no picture, as reading metadata does not need one.
    // The file has 70 bytes. Offset 60 counts from the TIFF header at byte 12 and so points to
    // byte 72, already behind the end.
    file.insert(file.end(), {0xFF, 0xD9});
    vetest::TempDir dir;
    vetest::writeBytes(dir.path("hostile.jpg"), file);
    ImageParser parser;
    ASSERT_TRUE(parser.parse(dir.path("hostile.jpg")));
    EXPECT_EQ(parser.exifValue("Exif.Image.Make"), std::string("Cam\0", 4));
    // The claimed length, 0x7FFFFFF0, is passed on as a plain value. It is thumbnail() that must
    // compare it with the data and return nothing.
    EXPECT_EQ(parser.exifValue("Exif.Thumbnail.JPEGInterchangeFormatLength"), "2147483632");
    EXPECT_TRUE(parser.thumbnail().empty());
}

TEST(ImageParser, FailuresAndReuse)
{
    vetest::TempDir dir;
    ImageParser parser;
    EXPECT_FALSE(parser.parse(dir.path("missing.jpg")));
    EXPECT_TRUE(parser.thumbnail().empty());

    // A JPEG without EXIF.
    const std::string bare = writeJpeg(dir, "bare.jpg");
    // The file is a good JPEG, but parse counts missing EXIF as failure. Lookups then give
    // "Unkown" even for well-formed keys, because nothing has been read.
    EXPECT_FALSE(parser.parse(bare));
    EXPECT_EQ(parser.exifValue("Exif.Image.Make"), "Unkown");
    EXPECT_EQ(parser.xmpValue("Xmp.dc.title"), "Unkown");
    EXPECT_TRUE(parser.thumbnail().empty());

    // A first file with a comment and XMP, then a second without: nothing of the first remains.
    const std::string first = writeJpeg(dir, "first.jpg");
    ImageWriter writer;
    writer.setExifData(cameraExif());
    writer.setXmpData(MetadataHelper::xmpData({{"Xmp.dc.title", "One"}}));
    ASSERT_TRUE(writer.writeMetadata(first));
    ASSERT_TRUE(parser.parse(first));
    EXPECT_EQ(parser.userComment("FOV"), "360");
    const std::string second = writeJpeg(dir, "second.jpg");
    Exiv2::ExifData other;
    other["Exif.Image.Model"] = "Other";
    ImageWriter otherWriter;
    otherWriter.setExifData(other);
    ASSERT_TRUE(otherWriter.writeMetadata(second));
    ASSERT_TRUE(parser.parse(second));
    // A missing comment key gives an empty string, not one of the two words used for EXIF and XMP.
    EXPECT_EQ(parser.userComment("FOV"), "");
    EXPECT_EQ(parser.exifValue().count("Exif.Image.Make"), 0u);
    EXPECT_TRUE(parser.xmpValue().empty());
    EXPECT_TRUE(parser.xmpContent().empty());
    EXPECT_EQ(parser.exifValue("Exif.Image.Model"), std::string("Other\0", 6));

    // Truncated file: an error, not a crash.
    std::vector<uint8_t> cut = vetest::readBytes(first);
    // 40 bytes keep the start of the file but cut off the metadata behind it.
    cut.resize(40);
    vetest::writeBytes(dir.path("cut.jpg"), cut);
    EXPECT_FALSE(parser.parse(dir.path("cut.jpg")));
}

// The metadata reader joins the pieces of a colour profile (APP2) and of a
// Photoshop block (APP13) one copy at a time: 946 full-size pieces took it
// over 20 s. A photo whose pieces in front of the picture hold more than
// 8 MiB of either kind, or whose first 32 MiB hold no picture, has its
// metadata refused with the reason in the log; up to the bound, and with any
// number of other segments, it is read.
TEST(ImageParser, MetadataOfAJpegOfManyPiecesIsReadWithinABoundOrRefused)
{
    vetest::TempDir dir;
    const std::string base = writeJpeg(dir, "base.jpg");
    ImageWriter writer;
    writer.setExifData(cameraExif());
    ASSERT_TRUE(writer.writeMetadata(base));
    const fixtures::Bytes photo = vetest::readBytes(base);
    // Builds the content of one segment: the signature, then filler up to the wanted size.
    const auto piece = [](const std::string& signature, size_t size) {
        fixtures::Bytes content(signature.begin(), signature.end());
        content.resize(size, 'p');
        return content;
    };
    // 65533 is the most a segment can hold, as its 16-bit length also counts its own two bytes.
    // The signature contains a NUL and therefore needs its explicit length of 14; its last two
    // bytes say piece 1 of 255.
    const fixtures::Bytes profile = piece(std::string("ICC_PROFILE\0\1\xff", 14), 65533); // never the last piece
    const fixtures::Bytes photoshop = piece(std::string("Photoshop 3.0\0", 14), 65533);
    struct Case {
        const char* what;
        int marker;
        int count;
        fixtures::Bytes content;
        std::string refusal; // empty: read
    };
    // 128 full pieces hold 8388224 bytes, 384 below the bound of 8388608, and one more makes
    // 8453757. The 100000 empty segments take just 400000 bytes, so their number alone must not
    // cause a refusal. 520 full comments, at 65537 bytes with marker and length, make 34079240
    // bytes and push the picture past the first 33554432.
    const Case cases[] = {
        { "colour profile at the bound", 0xE2, 128, profile, "" },
        { "colour profile past it", 0xE2, 129, profile,
            "its APP2 (colour profile) segments hold more than 8388608 bytes (129 pieces in front of the picture)" },
        { "Photoshop block at the bound", 0xED, 128, photoshop, "" },
        { "Photoshop block past it", 0xED, 129, photoshop,
            "its APP13 (Photoshop) segments hold more than 8388608 bytes (129 pieces in front of the picture)" },
        { "many empty pieces", 0xE2, 100000, {}, "" },
        { "many empty comments", 0xFE, 100000, {}, "" },
        { "full-size comments past the measured start", 0xFE, 520, piece("", 65533),
            "no picture within its first 33554432 bytes" },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string path = dir.path("pieces.jpg");
        vetest::writeBytes(path, fixtures::withSegmentsHolding(photo, c.marker, c.count, c.content));
        // The capture has to exist before parse runs, since its records are what the refusal is
        // checked against.
        LoggerCapture log;
        ImageParser parser;
        const bool read = parser.parse(path);
        const auto records = log.take();
        EXPECT_EQ(read, c.refusal.empty());
        if (c.refusal.empty()) {
            EXPECT_EQ(parser.exifValue("Exif.Image.Make"), std::string("Cam\0", 4));
            EXPECT_EQ(countLogLines(records, "velmor::ImageParser", "metadata not read"), 0u);
        } else {
            // A refusal leaves no values behind, and the exact reason must be logged once, with
            // the path of the file.
            EXPECT_TRUE(parser.exifValue().empty());
            EXPECT_EQ(
                countLogLines(records, "velmor::ImageParser", "file:" + path + " metadata not read: " + c.refusal), 1u)
                << c.refusal;
        }
    }
}

// The metadata reader inflates every compressed text chunk of a PNG: 10,000
// of them in 1 MB of file took it 3.6 s. A PNG of more than 64 text chunks
// has its metadata refused with the reason in the log; one of 64 is read.
TEST(ImageParser, MetadataOfAPngOfManyTextChunksIsReadWithinABoundOrRefused)
{
    vetest::TempDir dir;
    // The writer's own chunk counts too: 63 and one more make 64, which is read, while 64 and one
    // more make 65, which is refused.
    for (const int bombs : { 63, 64 }) { // and the Exif chunk the writer adds
        SCOPED_TRACE(bombs);
        const std::string path = dir.path("texts.png");
        vetest::writeBytes(path, fixtures::pngWithTextBombs(16, 16, bombs, 64 << 10));
        ImageWriter writer;
        writer.setExifData(cameraExif());
        // Writing must succeed in both rounds; the bound under test is the parser's.
        ASSERT_TRUE(writer.writeMetadata(path));
        LoggerCapture log;
        ImageParser parser;
        const bool read = parser.parse(path);
        const size_t refusals = countLogLines(log.take(), "velmor::ImageParser",
            "file:" + path + " metadata not read: it holds more than 64 text chunks");
        EXPECT_EQ(read, bombs == 63);
        EXPECT_EQ(refusals, bombs == 63 ? 0u : 1u);
        if (read) {
            EXPECT_EQ(parser.exifValue("Exif.Image.Make"), std::string("Cam\0", 4));
        }
    }
}

TEST(ImageParser, ReadsExifOfHeifAndJpegXlFiles)
{
    vetest::TempDir dir;
    Exiv2::ExifData exif;
    exif["Exif.Image.Make"] = "Cam";
    ImageInfo info;
    info.path = dir.path("meta.heic");
    // For HEIC the block is passed as it is, starting with the TIFF header.
    info.exif = MetadataHelper::exifContent(exif);
    info.xmp = MetadataHelper::xmpContent({{"Xmp.dc.title", "Heif"}});
    ASSERT_TRUE(HeicCodecWorker::instance()->encode(vetest::syntheticPanorama(32, 32), info));
    ImageParser parser;
    ASSERT_TRUE(parser.parse(info.path));
    EXPECT_EQ(parser.exifValue("Exif.Image.Make"), std::string("Cam\0", 4));
    EXPECT_EQ(parser.xmpValue("Xmp.dc.title"), "lang=\"x-default\" Heif");

    // JPEG XL keeps the block behind a 4-byte offset in its "Exif" box.
    ImageInfo jxl;
    jxl.path = dir.path("meta.jxl");
    // An offset of 0 says that the TIFF header follows directly after these four bytes. The rest
    // is the same block as in the HEIC file, so both formats must give the same values.
    jxl.exif = {0, 0, 0, 0};
    jxl.exif.insert(jxl.exif.end(), info.exif.begin(), info.exif.end());
    jxl.xmp = info.xmp;
    ASSERT_TRUE(JxlCodecWorker::instance()->encode(vetest::syntheticPanorama(32, 32), jxl));
    ASSERT_TRUE(parser.parse(jxl.path));
    EXPECT_EQ(parser.exifValue("Exif.Image.Make"), std::string("Cam\0", 4));
    EXPECT_EQ(parser.xmpValue("Xmp.dc.title"), "lang=\"x-default\" Heif");
}
