// The GPX track writer: golden text of a small track, the frame window, the
// capture time from the maker box or an interval file name, empty tracks,
// files that cannot be created and writes that fail (a full disk). Files are
// read back with an XML reader.

#include "app/project/data/datamanager.h"
#include "media_io/metadata/tag.h"
#include "tests/support/log_capture.h"
#include "tests/support/smalldisk.h"
#include "ve_cv_core/orvane/orvane_metadata.h"

#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QXmlStreamReader>

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include <sys/stat.h>
#include <unistd.h>

namespace {

// One sample as the tests spell it, in the order time in milliseconds, latitude, longitude,
// elevation. The brace lists below rely on this field order; gpsItem copies the values unchanged
// into the item's GPS records.
struct Point {
    uint32_t ms;
    double lat;
    double lon;
    double ele;
};

// An item whose metadata holds the samples, frame times at `fps` and, when
// given, a capture-time tag inside the maker box.
SourceInfo gpsItem(const std::vector<Point>& points, int frames, double fps, const std::string& capture,
    const QString& fileName = "/media/VID_0001.mp4")
{
    // A default SourceInfo is expected to come with a metadata object, since it is dereferenced
    // below without a check. The "no metadata" case has to reset the pointer itself.
    SourceInfo info;
    info.setFilename(fileName);
    for (const Point& p : points) {
        velmor::GPS_STRUCT s;
        s.timeMs = p.ms;
        s.latitude = p.lat;
        s.longitude = p.lon;
        s.altitude = p.ele;
        info.metadata->videoInfo.gpsRecords.push_back(s);
    }
    // Frame i stands at i / fps seconds, so at 30 fps frame 300 is at 10.0 s and frame 599 at
    // 19.967 s. With `frames` 0 the list stays empty; the tests that pass 0 write with the window
    // -1, -1.
    for (int i = 0; i < frames; ++i) {
        info.metadata->videoInfo.ptsSeconds.push_back(i / fps);
    }
    // An empty `capture` leaves both the box and its tag map untouched, so the file name is the
    // one remaining source of a capture time.
    if (!capture.empty()) {
        // Tag data: the text, a NUL and padding, as the camera writes it.
        auto tag = std::make_shared<velmor::ve_common::Tag>("VIDEO_CAPTIME", "CHAR", 24, capture);
        velmor::Box& box = info.metadata->videoInfo.fixBox;
        box.index = 0;
        // The explicit length 4 keeps the NUL bytes; built from the bare literal, the string would
        // end after its first byte. CaptureTimeSources counts these 4 bytes ahead of the tag when
        // it cuts the box.
        box.content = std::string("\x02\x00\x00\x00", 4);
        box.content.append(reinterpret_cast<const char*>(tag->wholeTag()), tag->tagSize());
        // The tag is held twice: as raw bytes in the box content and as a parsed object in the
        // map. The cases below damage one of the two and leave the other as it was.
        box.tags["VIDEO_CAPTIME"] = tag;
    }
    return info;
}

// What readBack collects from a file. The defaults mean "not found", and numbers stay as the text
// of the file so that the tests can compare the exact digits.
struct ReadTrack {
    bool wellFormed = false;
    QString creator;
    QString version;
    QString ns;
    bool hasBounds = false;
    QStringList bounds; // minlat maxlat minlon maxlon
    QString trackName;
    int segments = 0;
    QStringList lats;
    QStringList eles;
    // Times of the track points alone. Points without a time add nothing here, so the list can be
    // shorter than `lats`.
    QStringList times;
    // The time in the metadata element, kept apart from the points' times because both elements
    // have the same name.
    QString fileTime;
};

// Reads the file as a stream and keeps the names of the open elements on a stack, whose top is the
// parent of the element being read. A file that cannot be opened gives the defaults, with
// `wellFormed` false.
ReadTrack readBack(const QString& path)
{
    ReadTrack t;
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        return t;
    }
    QXmlStreamReader xml(&file);
    QStringList stack;
    // atEnd() also turns true on a parse error, so a malformed file ends the loop instead of
    // spinning; the error is picked up after it.
    while (!xml.atEnd()) {
        xml.readNext();
        if (xml.isStartElement()) {
            const QString name = xml.name().toString();
            const QString parent = stack.isEmpty() ? QString() : stack.back();
            const auto a = xml.attributes();
            if (name == "gpx") {
                t.creator = a.value("creator").toString();
                t.version = a.value("version").toString();
                // The reader handles xmlns as a namespace declaration and does not list it among
                // the attributes, hence the question to the element itself.
                t.ns = xml.namespaceUri().toString();
            } else if (name == "bounds") {
                t.hasBounds = true;
                t.bounds = QStringList { a.value("minlat").toString(), a.value("maxlat").toString(),
                    a.value("minlon").toString(), a.value("maxlon").toString() };
            } else if (name == "trkseg") {
                ++t.segments;
            } else if (name == "trkpt") {
                t.lats << a.value("lat").toString();
            } else if (name == "ele") {
                // readElementText() moves on to the element's end tag, so the end branch below
                // never sees it. The `continue` skips the push to match; without it "ele" would
                // stay on the stack and every later parent would be wrong.
                t.eles << xml.readElementText();
                continue;
            } else if (name == "time") {
                const QString value = xml.readElementText();
                // A time below `metadata` is the moment the file was made; the other ones belong
                // to track points.
                if (parent == "metadata") {
                    t.fileTime = value;
                } else {
                    t.times << value;
                }
                continue;
            } else if (name == "name" && parent == "trk") {
                t.trackName = xml.readElementText();
                continue;
            }
            // Reached just by elements whose end tag the loop will still meet, which keeps pushes
            // and the removals below in balance.
            stack << name;
        } else if (xml.isEndElement()) {
            stack.removeLast();
        }
    }
    // A document that stops before its root element is closed counts as an error too, so a cut-off
    // track is reported as not well formed.
    t.wellFormed = !xml.hasError();
    return t;
}

// The file's text with the creation time (the computer's clock) checked for
// its form and replaced by "FILE".
std::string withFixedFileTime(const std::string& path)
{
    std::string text = readAll(path);
    // With the multiline option ^ and $ match at each line. Exactly four spaces must stand before
    // the tag, so the points' times, which are indented by eight, cannot match.
    const QRegularExpression clock(
        "^    <time>\\d{4}-\\d\\d-\\d\\dT\\d\\d:\\d\\d:\\d\\dZ</time>$", QRegularExpression::MultilineOption);
    const auto match = clock.match(QString::fromStdString(text));
    if (!match.hasMatch()) {
        // The text goes back unchanged when the form is wrong; a comparison with a golden text
        // that says FILE then fails and shows the line as it was written.
        return text;
    }
    // The first hit is the metadata's line, because the metadata is written ahead of the track.
    const size_t at = text.find("    <time>");
    // The 7 is the length of "</time>". The range runs from the indent through the closing tag: 4
    // + 6 + 20 + 7 = 37 characters become the 21 of the replacement, and the line break after them
    // stays.
    text.replace(at, text.find("</time>", at) + 7 - at, "    <time>FILE</time>");
    return text;
}

// Gives each test a temporary folder of its own, removed with the fixture, so file names can
// repeat between tests.
class GpxWriterTest : public ::testing::Test {
protected:
    // A fatal failure here keeps the test body from running, so no test writes to a path built
    // from an invalid folder.
    void SetUp() override { ASSERT_TRUE(dir.isValid()); }
    std::string path(const char* name) const { return dir.filePath(name).toStdString(); }
    QTemporaryDir dir;
};

TEST_F(GpxWriterTest, GoldenTextOfASmallTrack)
{
    // The extremes come from different points: the second has the highest latitude and the lowest
    // longitude, the third the lowest latitude and the highest longitude. Bounds taken from the
    // first or last point would therefore show. 2500 ms adds 2 whole seconds to 06:07:08, giving
    // 06:07:10.
    const SourceInfo info
        = gpsItem({ { 0, 0.1, 100.25, 12.5 }, { 1000, 0.3, -100.125, -3.0 }, { 2500, -0.2, 100.5, 0 } }, 0, 30.0,
            "2023-04-05 06:07:08");
    const std::string file = path("track.gpx");
    ASSERT_TRUE(DataManager::writeGPXFile(info, file, -1, -1));
    const std::string text = withFixedFileTime(file);
    // Compared byte for byte, indentation included. Numbers have up to 17 significant digits
    // without trailing zeros: 0.1 becomes 0.10000000000000001, while -3.0 becomes -3.
    const std::string golden
        = "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n"
          "<gpx xmlns=\"http://www.topografix.com/GPX/1/1\" version=\"1.1\" creator=\"Orvane Studio\">\n"
          "  <metadata>\n"
          "    <link href=\"https://www.orvane.com\">\n"
          "      <text>Orvane GPS Dashboard</text>\n"
          "    </link>\n"
          "    <time>FILE</time>\n"
          "    <bounds minlat=\"-0.20000000000000001\" maxlat=\"0.29999999999999999\" "
          "minlon=\"-100.125\" maxlon=\"100.5\"/>\n"
          "  </metadata>\n"
          "  <trk>\n"
          "    <name>Orvane GPS Data</name>\n"
          "    <trkseg>\n"
          "      <trkpt lat=\"0.10000000000000001\" lon=\"100.25\">\n"
          "        <ele>12.5</ele>\n"
          "        <time>2023-04-05T06:07:08Z</time>\n"
          "      </trkpt>\n"
          "      <trkpt lat=\"0.29999999999999999\" lon=\"-100.125\">\n"
          "        <ele>-3</ele>\n"
          "        <time>2023-04-05T06:07:09Z</time>\n"
          "      </trkpt>\n"
          "      <trkpt lat=\"-0.20000000000000001\" lon=\"100.5\">\n"
          "        <ele>0</ele>\n"
          "        <time>2023-04-05T06:07:10Z</time>\n"
          "      </trkpt>\n"
          "    </trkseg>\n"
          "  </trk>\n"
          "</gpx>\n";
    EXPECT_EQ(text, golden);

    const ReadTrack t = readBack(QString::fromStdString(file));
    ASSERT_TRUE(t.wellFormed);
    EXPECT_EQ(t.ns, QString("http://www.topografix.com/GPX/1/1"));
    EXPECT_EQ(t.version, QString("1.1"));
    EXPECT_EQ(t.creator, QString("Orvane Studio"));
    EXPECT_EQ(t.trackName, QString("Orvane GPS Data"));
    EXPECT_EQ(t.segments, 1);
    EXPECT_EQ(t.lats, (QStringList { "0.10000000000000001", "0.29999999999999999", "-0.20000000000000001" }));
    // Seventeen significant digits are enough to bring back the very same double, which is why an
    // exact comparison holds here.
    EXPECT_EQ(t.lats[0].toDouble(), 0.1);
    EXPECT_EQ(t.times, (QStringList { "2023-04-05T06:07:08Z", "2023-04-05T06:07:09Z", "2023-04-05T06:07:10Z" }));
}

TEST_F(GpxWriterTest, FrameWindowOfAnExport)
{
    // One sample a second, with 10999 ms counting as second 10 and 20000 ms
    // as 20; 600 frames at 30 fps put frames 300..599 at 10.0 .. 19.967 s.
    std::vector<Point> points;
    for (uint32_t ms : { 0u, 5000u, 9999u, 10999u, 12000u, 15000u, 19000u, 19999u, 20000u, 25000u }) {
        // The elevation repeats the milliseconds, so the elevations read back name the samples
        // that were written.
        points.push_back({ ms, ms / 1000.0, 1.0, double(ms) });
    }
    // Ten seconds before the new year: the sample of second 10 has to carry over seconds, day,
    // month and year at once.
    const SourceInfo info = gpsItem(points, 600, 30.0, "2024-12-31 23:59:50");
    // A window as handed to the writer and what it should let through. An empty `times` means that
    // the times are not compared.
    struct Case {
        int start;
        int end;
        QStringList eles;
        QStringList times;
    };
    // Samples are chosen by whole seconds. Frames 300..599 span seconds 10 to 19, so 9999 ms
    // (second 9) and 20000 ms (second 20) stay out while 10999 and 19999 are in. An end of -1 sets
    // no upper limit and keeps 25000 ms, past the last frame at 19.967 s; an end of 900 falls back
    // to that frame and stops at 19999.
    const std::vector<Case> cases = {
        { 300, 599, { "10999", "12000", "15000", "19000", "19999" },
            { "2025-01-01T00:00:00Z", "2025-01-01T00:00:02Z", "2025-01-01T00:00:05Z", "2025-01-01T00:00:09Z",
                "2025-01-01T00:00:09Z" } },
        { -1, -1, { "0", "5000", "9999", "10999", "12000", "15000", "19000", "19999", "20000", "25000" }, {} },
        // A start beyond the frames uses frame 0, an end beyond them the last frame.
        { 700, 900, { "0", "5000", "9999", "10999", "12000", "15000", "19000", "19999" }, {} },
        { 450, -1, { "15000", "19000", "19999", "20000", "25000" }, {} },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.start) + ".." + std::to_string(c.end));
        // The cases share one name, so each write also has to replace the track of the case before
        // it.
        const std::string file = path("window.GPX");
        ASSERT_TRUE(DataManager::writeGPXFile(info, file, c.start, c.end));
        const ReadTrack t = readBack(QString::fromStdString(file));
        ASSERT_TRUE(t.wellFormed);
        EXPECT_EQ(t.eles, c.eles);
        EXPECT_EQ(t.segments, 1);
        if (!c.times.isEmpty()) {
            EXPECT_EQ(t.times, c.times);
        }
    }

    // The export's window as text: 17 significant digits, bounds of the written points only.
    const std::string file = path("export.GPX");
    // Over the whole track the latitude would run from 0 to 25; the bounds expected here start at
    // 10.999 and stop at 19.999, the first and last samples of the window.
    ASSERT_TRUE(DataManager::writeGPXFile(info, file, 300, 599));
    const std::string golden
        = "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n"
          "<gpx xmlns=\"http://www.topografix.com/GPX/1/1\" version=\"1.1\" creator=\"Orvane Studio\">\n"
          "  <metadata>\n"
          "    <link href=\"https://www.orvane.com\">\n"
          "      <text>Orvane GPS Dashboard</text>\n"
          "    </link>\n"
          "    <time>FILE</time>\n"
          "    <bounds minlat=\"10.999000000000001\" maxlat=\"19.998999999999999\" minlon=\"1\" "
          "maxlon=\"1\"/>\n"
          "  </metadata>\n"
          "  <trk>\n"
          "    <name>Orvane GPS Data</name>\n"
          "    <trkseg>\n"
          "      <trkpt lat=\"10.999000000000001\" lon=\"1\">\n"
          "        <ele>10999</ele>\n"
          "        <time>2025-01-01T00:00:00Z</time>\n"
          "      </trkpt>\n"
          "      <trkpt lat=\"12\" lon=\"1\">\n"
          "        <ele>12000</ele>\n"
          "        <time>2025-01-01T00:00:02Z</time>\n"
          "      </trkpt>\n"
          "      <trkpt lat=\"15\" lon=\"1\">\n"
          "        <ele>15000</ele>\n"
          "        <time>2025-01-01T00:00:05Z</time>\n"
          "      </trkpt>\n"
          "      <trkpt lat=\"19\" lon=\"1\">\n"
          "        <ele>19000</ele>\n"
          "        <time>2025-01-01T00:00:09Z</time>\n"
          "      </trkpt>\n"
          "      <trkpt lat=\"19.998999999999999\" lon=\"1\">\n"
          "        <ele>19999</ele>\n"
          "        <time>2025-01-01T00:00:09Z</time>\n"
          "      </trkpt>\n"
          "    </trkseg>\n"
          "  </trk>\n"
          "</gpx>\n";
    EXPECT_EQ(withFixedFileTime(file), golden);
}

TEST_F(GpxWriterTest, CaptureTimeSources)
{
    // At 100 ms and 2600 ms the points add 0 and 2 whole seconds, so a capture time of 06:07:08
    // gives 06:07:08 and 06:07:10.
    const std::vector<Point> points { { 100, 1.0, 2.0, 3.0 }, { 2600, 1.5, 2.5, 3.5 } };
    struct Case {
        const char* name;
        SourceInfo info;
        QStringList times;
    };
    SourceInfo truncated = gpsItem(points, 0, 30.0, "2023-04-05 06:07:08");
    // The box ends inside the tag's value: the value is cut where the box ends.
    truncated.metadata->videoInfo.fixBox.content.resize(4 + 44 + 13);
    SourceInfo pastEnd = gpsItem(points, 0, 30.0, "2023-04-05 06:07:08", "/media/Interval_20230405_060708_000123.jpg");
    // The value would start beyond the box: the name is used instead.
    pastEnd.metadata->videoInfo.fixBox.content.resize(4 + 20);
    SourceInfo unparsed = gpsItem(points, 0, 30.0, "2023-04-05 06:07:08", "/media/Interval_20220101_235959_000001.jpg");
    // The text is in the box but no such tag was parsed from it.
    unparsed.metadata->videoInfo.fixBox.tags.clear();
    const std::vector<Case> cases = {
        { "tag in the maker box", gpsItem(points, 0, 30.0, "2023-04-05 06:07:08"),
            { "2023-04-05T06:07:08Z", "2023-04-05T06:07:10Z" } },
        { "interval file name", gpsItem(points, 0, 30.0, "", "/media/Interval_20230405_060708_000123.jpg"),
            { "2023-04-05T06:07:08Z", "2023-04-05T06:07:10Z" } },
        { "truncated tag value", truncated, {} },
        { "value beyond the box", pastEnd, { "2023-04-05T06:07:08Z", "2023-04-05T06:07:10Z" } },
        { "text without parsed tag", unparsed, { "2022-01-01T23:59:59Z", "2022-01-02T00:00:01Z" } },
        { "no capture time", gpsItem(points, 0, 30.0, "", "/media/Interval_2023.jpg"), {} },
        { "garbage capture time", gpsItem(points, 0, 30.0, "yesterday at noon"), {} },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string file = path("capture.gpx");
        ASSERT_TRUE(DataManager::writeGPXFile(c.info, file, -1, -1));
        const ReadTrack t = readBack(QString::fromStdString(file));
        ASSERT_TRUE(t.wellFormed);
        EXPECT_EQ(t.lats.size(), 2);
        // Without a capture time the points carry no time at all.
        EXPECT_EQ(t.times, c.times);
        // The file's own creation time does not depend on a capture time and is present in every
        // case.
        EXPECT_FALSE(t.fileTime.isEmpty());
    }
}

TEST_F(GpxWriterTest, EmptyTracksHaveNoSegmentAndNoBounds)
{
    struct Case {
        const char* name;
        SourceInfo info;
        int start;
        int end;
    };
    SourceInfo noMetadata;
    // The writer gets an item with a null metadata pointer and still has to produce a valid, empty
    // track.
    noMetadata.metadata.reset();
    // Frames 300 to 600 at 30 fps span 10.0 to 20.0 s, so the samples at 0 s and 60 s both fall
    // outside the window.
    const std::vector<Case> cases = {
        { "no samples", gpsItem({}, 300, 30.0, "2023-04-05 06:07:08"), -1, -1 },
        { "none in the window", gpsItem({ { 0, 1, 2, 3 }, { 60000, 1, 2, 3 } }, 900, 30.0, ""), 300, 600 },
        { "no metadata", noMetadata, -1, -1 },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string file = path("empty.gpx");
        ASSERT_TRUE(DataManager::writeGPXFile(c.info, file, c.start, c.end));
        const ReadTrack t = readBack(QString::fromStdString(file));
        ASSERT_TRUE(t.wellFormed);
        EXPECT_EQ(t.segments, 0);
        EXPECT_FALSE(t.hasBounds);
        EXPECT_TRUE(t.lats.isEmpty());
        EXPECT_EQ(t.trackName, QString("Orvane GPS Data"));
        // The largest double prints with the exponent e+308. Bounds that start from such extremes
        // and never meet a point would leave it in the text.
        EXPECT_EQ(readAll(file).find("e+308"), std::string::npos);
    }
}

TEST_F(GpxWriterTest, FileThatCannotBeCreated)
{
    LoggerCapture log;
    const SourceInfo info = gpsItem({ { 0, 1, 2, 3 } }, 0, 30.0, "");
    EXPECT_FALSE(DataManager::writeGPXFile(info, path("no/such/folder/track.gpx"), -1, -1));
    bool warned = false;
    for (const auto& record : log.take()) {
        // Other records may be logged as well, so one match among them is enough.
        warned = warned || record->text.find("file: open error GPX file create failed") != std::string::npos;
    }
    EXPECT_TRUE(warned);
    // The missing folders are not created on the way.
    EXPECT_FALSE(QFile::exists(dir.filePath("no/such/folder/track.gpx")));
}

// A track of `points` samples, some 150 bytes of GPX each.
SourceInfo longTrack(int points)
{
    std::vector<Point> track;
    for (int i = 0; i < points; ++i) {
        // Points lie one second apart and each differs from the next in every field. The cast
        // comes before the multiplication, which keeps the arithmetic unsigned; 2000 points end at
        // 1,999,000 ms.
        track.push_back({ uint32_t(i) * 1000u, 10.0 + i * 1e-5, 20.0 - i * 1e-5, 100.0 + i });
    }
    return gpsItem(track, 0, 30.0, "2023-04-05 06:07:08");
}

// A track is written beside its name and renamed over it, so what stands at
// the name is never written through: a link there (to a user's file, to
// nothing, to a device that refuses every write) is replaced by the track and
// what it named is left as it was; a device itself at the name is refused
// with its cause and left alone.
TEST_F(GpxWriterTest, ALinkAtTheNameIsReplacedAndADeviceRefused)
{
    struct stat before { };
    // Without the character device the test has nothing to work on. Its state is also kept in
    // `before`, to prove at the end that the same device is still there.
    if (::stat("/dev/full", &before) != 0 || !S_ISCHR(before.st_mode)) {
        GTEST_SKIP() << "no /dev/full here";
    }
    {
        LoggerCapture log;
        // Starts at 0, the value of a success, so EINVAL below must have been set by the writer.
        int error = 0;
        EXPECT_FALSE(DataManager::writeGPXFile(longTrack(3), "/dev/full", -1, -1, &error));
        EXPECT_EQ(error, EINVAL);
        const auto records = log.take();
        EXPECT_EQ(countLogLines(records, "DataManager", "not a regular file but a device"), 1u);
        EXPECT_EQ(countLogLines(records, "DataManager", "file: open error GPX file create failed"), 1u);
        EXPECT_EQ(countLogLines(records, "DataManager", "has been create succesfully"), 0u);
    }
    // The link targets get a folder of their own, where anything written through a link would show
    // up.
    ASSERT_TRUE(QDir().mkpath(dir.filePath("outside")));
    const std::string notes = path("outside/notes.txt");
    {
        // The inner scope closes the file, so the text is on disk before a link points at it.
        QFile file(QString::fromStdString(notes));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write("the user's notes");
    }
    const struct {
        const char* name;
        std::string linkTo;
    } links[] = {
        { "clip.GPX", notes },
        { "dangling.GPX", path("outside/made.gpx") },
        { "device.GPX", "/dev/full" },
    };
    for (const auto& l : links) {
        SCOPED_TRACE(l.name);
        const std::string at = path(l.name);
        ASSERT_EQ(::symlink(l.linkTo.c_str(), at.c_str()), 0);
        // Starts at -1, so the 0 expected afterwards shows that the writer also reports success.
        int error = -1;
        EXPECT_TRUE(DataManager::writeGPXFile(longTrack(3), at, -1, -1, &error));
        EXPECT_EQ(error, 0);
        struct stat written { };
        // lstat() looks at the name itself; stat() would follow a surviving link and describe its
        // target instead.
        ASSERT_EQ(::lstat(at.c_str(), &written), 0);
        EXPECT_TRUE(S_ISREG(written.st_mode)) << "the link is not replaced by the track";
        EXPECT_EQ(readBack(QString::fromStdString(at)).lats.size(), 3);
    }
    EXPECT_EQ(readAll(notes), "the user's notes");
    // Hidden entries are listed too, so a leftover with a leading dot would also be caught.
    EXPECT_EQ(QDir(dir.filePath("outside")).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
        QStringList { "notes.txt" })
        << "a dangling link's target was made";
    struct stat after { };
    ASSERT_EQ(::stat("/dev/full", &after), 0);
    EXPECT_TRUE(S_ISCHR(after.st_mode));
    // An equal device number shows that the node was not replaced by another one.
    EXPECT_EQ(after.st_rdev, before.st_rdev);
    // Four entries: the folder "outside" and the three tracks that replaced the links.
    EXPECT_EQ(QDir(dir.path()).entryList(QDir::Hidden | QDir::AllEntries | QDir::NoDotAndDotDot).size(), 4)
        << "something was left beside the tracks";
}

// On a file system that fills (a 64 KiB tmpfs of its own), the track that
// does not fit is reported with its cause, no cut-off track is left under its
// name and the earlier track of that name stays whole, nor is anything left
// beside it; one that fits is written whole.
TEST_F(GpxWriterTest, AFullDiskLeavesNoCutOffTrack)
{
    const QString folder = dir.filePath("small");
    ASSERT_TRUE(QDir().mkpath(folder));
    // The body runs in a child process, so what it does to captured variables does not come back.
    // The returned state is how its outcome reaches this test.
    const fixtures::SmallDiskRun run = fixtures::onSmallDisk(QFile::encodeName(folder).toStdString(), "size=64k", [&] {
        const std::string small = (folder + "/small.gpx").toStdString();
        int error = -1;
        // Twenty points make about 3 KB, which the 64 KiB hold easily.
        ASSERT_TRUE(DataManager::writeGPXFile(longTrack(20), small, -1, -1, &error));
        EXPECT_EQ(error, 0);
        EXPECT_EQ(readBack(QString::fromStdString(small)).lats.size(), 20);

        // An earlier track of the name, replaced by one of some 300 KB.
        const std::string big = (folder + "/track.gpx").toStdString();
        // Five points against the 2000 of the next write: a count of 5 read back afterwards can
        // come just from this earlier track.
        ASSERT_TRUE(DataManager::writeGPXFile(longTrack(5), big, -1, -1));
        EXPECT_FALSE(DataManager::writeGPXFile(longTrack(2000), big, -1, -1, &error));
        EXPECT_EQ(error, ENOSPC);
        EXPECT_EQ(readBack(QString::fromStdString(big)).lats.size(), 5) << "the earlier track is not whole";
        // Besides showing that nothing partial is left, the list relies on entryList() sorting by
        // name.
        EXPECT_EQ(QDir(folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
            (QStringList { "small.gpx", "track.gpx" }));
        EXPECT_EQ(readBack(QString::fromStdString(small)).lats.size(), 20) << "another track was touched";
    });
    if (run == fixtures::SmallDiskRun::NoSmallDisk) {
        GTEST_SKIP() << "a small tmpfs cannot be mounted here (see the reason above)";
    }
    // Assertions that failed inside the body are visible here just through this state.
    EXPECT_EQ(run, fixtures::SmallDiskRun::Passed) << "the case failed in the child, see above";
}

} // namespace
