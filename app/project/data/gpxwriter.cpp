// DataManager::writeGPXFile: the GPS track of a camera video as a GPX 1.1 file.

#include "app/project/data/datamanager.h"

#include "base/pbdatetime.h"
#include "base/velog.h"
#include "media_io/metadata/tag.h"
#include "media_io/metadata/videoinfo.h"
#include "ve_common/std_utils/filestream.h"
#include "ve_cv_core/orvane/orvane_metadata.h"

#include <QFileInfo>
#include <QRegularExpression>

#include <boost/property_tree/ptree.hpp>
#include <boost/property_tree/xml_parser.hpp>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <limits>
#include <sstream>

#ifndef VE_GPX_LINK_HREF
// The three texts are guarded, so a build can define its own; the values here apply only where
// none was given.
#define VE_GPX_LINK_HREF "https://www.orvane.com"
#endif
#ifndef VE_GPX_LINK_TEXT
#define VE_GPX_LINK_TEXT "Orvane GPS Dashboard"
#endif
#ifndef VE_GPX_TRACK_NAME
#define VE_GPX_TRACK_NAME "Orvane GPS Data"
#endif

namespace {

const char* const kModule = "DataManager";
const char* const kCaptureTag = "VIDEO_CAPTIME";

// The capture time "YYYY-MM-DD HH:MM:SS" from the maker box's tag, else from
// an interval-shooting file name; empty when neither has one.
std::string captureTime(const SourceInfo& info)
{
    if (info.metadata) {
        const velmor::Box& box = info.metadata->videoInfo.fixBox;
        // Bytes the box already holds come first; a box that was found but holds none is read
        // through BoxParser. With neither, the content stays empty and the search below finds
        // nothing.
        const std::string content = !box.content.empty() ? box.content
            : box.found()                                ? velmor::BoxParser::getBoxContent(box)
                                                         : std::string();
        const size_t p = content.find(kCaptureTag);
        const auto tag = box.tags.find(kCaptureTag);
        if (p != std::string::npos && tag != box.tags.end() && tag->second) {
            // The value is taken as the last dataSize() bytes of the tag that begins at p: with p
            // 100, a tag of 40 bytes and 19 of data, it starts at 121. The sum is unsigned, so a
            // dataSize() larger than p plus the tag wraps to a huge number and fails the check
            // below.
            const uint64_t start = uint64_t(p) + tag->second->tagSize() - tag->second->dataSize();
            if (start < content.size()) {
                const size_t length = std::min<uint64_t>(tag->second->dataSize(), content.size() - start);
                std::string value = content.substr(size_t(start), length);
                // A std::string keeps zero bytes, so a padded field is cut at the first one before
                // the date is parsed.
                const size_t nul = value.find('\0');
                return nul == std::string::npos ? value : value.substr(0, nul);
            }
        }
    }
    const QString name = QFileInfo(info.file_name).fileName();
    // The fixed digit counts are what make the offsets below hold: the date lies at 9 to 16, the
    // time at 18 to 23. Interval_20240131_142530_000001.mp4 gives 2024-01-31 14:25:30.
    static const QRegularExpression interval("^Interval_[0-9]{8}_[0-9]{6}_[0-9]{6}.[a-zA-Z0-9]*$");
    if (interval.match(name).hasMatch()) {
        const std::string n = name.toStdString();
        const std::string date = n.substr(9, 8);
        const std::string time = n.substr(18, 6);
        return date.substr(0, 4) + "-" + date.substr(4, 2) + "-" + date.substr(6, 2) + " " + time.substr(0, 2) + ":"
            + time.substr(2, 2) + ":" + time.substr(4, 2);
    }
    return std::string();
}

std::string formatTime(const velmor::PbDateTime& t)
{
    char text[40];
    std::snprintf(text, sizeof(text), "%04d-%02d-%02dT%02d:%02d:%02dZ", t.date().year(), t.date().month(),
        t.date().day(), t.time().hour(), t.time().minute(), t.time().second());
    return text;
}

// The computer's local clock; the "Z" is kept as the files have always had it.
std::string fileTime()
{
    const std::time_t now = std::time(nullptr);
    std::tm local {};
    localtime_r(&now, &local);
    char text[40];
    std::strftime(text, sizeof(text), "%Y-%m-%dT%H:%M:%SZ", &local);
    return text;
}

uint32_t wholeSeconds(double seconds)
{
    // Written as a negation so that NaN, which fails every ordered comparison, gives 0 just like
    // zero and negative input.
    if (!(seconds > 0.0)) {
        return 0;
    }
    // Converting a double outside the range of uint32_t is undefined, so large values stop at its
    // maximum. The rest lose their fraction: 12.9 becomes 12.
    if (seconds >= 4294967295.0) {
        return 4294967295u;
    }
    return static_cast<uint32_t>(seconds);
}

} // namespace

// Picks the samples between two frames, builds the XML tree in memory and only then touches the
// disk. A negative frame leaves its side of the range open, and error may be null. A video without
// metadata or samples still gives a file, with a named track that has no segment.
bool DataManager::writeGPXFile(
    const SourceInfo& info, const std::string& path, int startFrame, int endFrame, int* error)
{
    namespace pt = boost::property_tree;
    if (error) {
        *error = 0;
    }
    const velmor::PbDateTime capture = velmor::PbDateTime::fromString(captureTime(info));
    // These give the references below something to bind to when there is no metadata, so the code
    // after them needs no separate path.
    static const std::vector<velmor::GPS_STRUCT> noSamples;
    static const std::vector<double> noFrames;
    const auto& samples = info.metadata ? info.metadata->videoInfo.gpsRecords : noSamples;
    const auto& frames = info.metadata ? info.metadata->videoInfo.ptsSeconds : noFrames;

    uint32_t lower = 0;
    uint32_t upper = 4294967295u;
    if (!frames.empty()) {
        const int n = static_cast<int>(frames.size());
        // An index past the last frame falls back to the outer end of its side: with 300 frames, a
        // start of 500 means frame 0 and an end of 500 means frame 299.
        if (startFrame >= 0) {
            lower = wholeSeconds(frames[size_t(startFrame < n ? startFrame : 0)]);
        }
        if (endFrame >= 0) {
            upper = wholeSeconds(frames[size_t(endFrame < n ? endFrame : n - 1)]);
        }
    }

    // Each bound starts at the opposite extreme, so the first kept sample replaces all four. The
    // maxima use -max() because min() of a double is its smallest positive normal value.
    double minLat = std::numeric_limits<double>::max();
    double minLon = std::numeric_limits<double>::max();
    double maxLat = -std::numeric_limits<double>::max();
    double maxLon = -std::numeric_limits<double>::max();
    pt::ptree trk;
    trk.put("name", VE_GPX_TRACK_NAME);
    pt::ptree segment;
    bool anyPoint = false;
    for (const velmor::GPS_STRUCT& sample : samples) {
        // Samples are compared in whole seconds, like the limits, and both ends are included: with
        // an end at 12.2 s the limit is 12, and a sample at 12900 ms is still kept.
        const uint32_t s = sample.timeMs / 1000u;
        if (s < lower) {
            continue;
        }
        if (s > upper) {
            // Stopping here, rather than skipping, relies on the samples being in ascending time.
            break;
        }
        // The record is packed: its fields are read by value, never bound to a
        // reference (a double there need not be aligned).
        const double latitude = sample.latitude;
        const double longitude = sample.longitude;
        const double altitude = sample.altitude;
        pt::ptree point;
        point.put("<xmlattr>.lat", latitude);
        point.put("<xmlattr>.lon", longitude);
        point.put("ele", altitude);
        // Without a capture time the points carry no time rather than a made-up one.
        if (capture.isValid()) {
            // Counted from the first recorded sample, not the first one kept, so a trimmed export
            // keeps its real times: with a first sample at 500 ms, one at 12700 ms gets the
            // capture time plus 12 s. Both values become double first, as an unsigned difference
            // could wrap.
            const double offset = (double(sample.timeMs) - double(samples.front().timeMs)) * 0.001;
            point.put("time", formatTime(capture.addSecs(static_cast<int>(offset))));
        }
        minLat = std::min(minLat, latitude);
        maxLat = std::max(maxLat, latitude);
        minLon = std::min(minLon, longitude);
        maxLon = std::max(maxLon, longitude);
        // add_child appends even when the key exists, which gives one trkpt per sample; put_child
        // would replace the previous one.
        segment.add_child("trkpt", point);
        anyPoint = true;
    }
    if (anyPoint) {
        trk.add_child("trkseg", segment);
    }

    pt::ptree metadata;
    // Children are written in the order they are added, and GPX 1.1 prescribes link, time, bounds
    // within metadata.
    metadata.put("link.<xmlattr>.href", VE_GPX_LINK_HREF);
    metadata.put("link.text", VE_GPX_LINK_TEXT);
    metadata.put("time", fileTime());
    // An empty track has no bounds to state.
    if (anyPoint) {
        pt::ptree bounds;
        bounds.put("<xmlattr>.minlat", minLat);
        bounds.put("<xmlattr>.maxlat", maxLat);
        bounds.put("<xmlattr>.minlon", minLon);
        bounds.put("<xmlattr>.maxlon", maxLon);
        metadata.add_child("bounds", bounds);
    }

    pt::ptree gpx;
    gpx.put("<xmlattr>.xmlns", "http://www.topografix.com/GPX/1/1");
    gpx.put("<xmlattr>.version", "1.1");
    gpx.put("<xmlattr>.creator", "Orvane Studio");
    gpx.add_child("metadata", metadata);
    gpx.add_child("trk", trk);
    pt::ptree document;
    document.add_child("gpx", gpx);
    // The document is made whole before the file is opened (and truncated).
    std::ostringstream text;
    try {
        pt::write_xml(text, document, pt::xml_writer_make_settings<std::string>(' ', 2, std::string("utf-8")));
    } catch (const std::exception& e) {
        logE(kModule, __FUNCTION__, __LINE__, "GPX file %s not written: %s\n", path.c_str(), e.what());
        if (error) {
            *error = ENOMEM;
        }
        return false;
    }

    // Written whole beside its name and renamed over it: a link at the name
    // is replaced, never written through, and a cut-off track never stands
    // under the name.
    std::string why;
    velmor::FileBeside file(path);
    if (const int cause = file.open(&why)) {
        logW(kModule, __FUNCTION__, __LINE__, "file: open error GPX file create failed\n");
        logW(kModule, __FUNCTION__, __LINE__, "GPX file %s: %s\n", path.c_str(), why.c_str());
        if (error) {
            *error = cause;
        }
        return false;
    }
    const std::string content = text.str();
    int cause = file.writeWhole(content.data(), content.size(), &why);
    // The rename happens only after a complete write, and cause keeps the first failure of the two
    // calls.
    if (cause == 0) {
        cause = file.commit(&why);
    }
    if (cause != 0) {
        logE(kModule, __FUNCTION__, __LINE__, "GPX file %s could not be written: %s\n", path.c_str(), why.c_str());
        if (error) {
            *error = cause;
        }
        return false;
    }
    logI(kModule, __FUNCTION__, __LINE__, "GPX file:%s has been create succesfully\n", path.c_str());
    return true;
}
