// Probing a newly added item into a complete SourceInfo: streams, start-time
// alignment of dual-file videos, camera metadata, kind and lens count, rig,
// gain maps and IMU results.

#include "app/sourcereader/sourcereader.h"

#include "app/sourcereader/resourcetables.h"
#include "app/sourcereader/sequencereader.h"
#include "app/veapplication.h"
#include "app/vepublicfunc.h"
#include "base/velog.h"
#include "media_io/metadata/boxparser.h"
#include "media_io/metadata/tag.h"
#include "ve_common/std_utils/filestream.h"
#include "ve_cv_core/camera_factory.h"
#include "ve_cv_core/orvane/camera_processor.h"
#include "ve_cv_core/orvane/gainmap_processor.h"
#include "ve_cv_core/orvane/imu_info.h"
#include "ve_cv_core/orvane/imu_processor.h"
#include "ve_cv_core/orvane/orvane_metadata.h"
#include "ve_cv_core/orvane/orvane_parser.h"

#include <QDebug>
#include <QDir>
#include <QFileInfo>
#include <QMutexLocker>

#include <opencv2/core.hpp>

#include <algorithm>
#include <cmath>
#include <limits>

namespace {

const char* const kModule = "SourceReader";

// Halves go away from zero whatever the rounding mode: 2.5 gives 3 and -2.5 gives -3.
int64_t roundAway(double value)
{
    return int64_t(std::llround(value));
}

// A missing name, a null entry and an entry without data all give an empty string, so callers need
// only one test.
std::string tagText(const velmor::TagMap& tags, const std::string& name)
{
    const auto it = tags.find(name);
    if (it == tags.end() || !it->second || !it->second->data()) {
        return std::string();
    }
    const auto* data = reinterpret_cast<const char*>(it->second->data());
    std::string text(data, it->second->dataSize());
    // The payload may carry a terminator or padding; the text ends at its first NUL, so the bytes
    // "abc\0\0" give "abc" and compare equal to a literal.
    const size_t end = text.find('\0');
    return end == std::string::npos ? text : text.substr(0, end);
}

// Removes lens `index` when the rig holds it.
void removeLens(velmor::opencv::Rig& rig, int index)
{
    if (index < 0 || size_t(index) >= rig.cams.size()) {
        return;
    }
    rig.cams.erase(rig.cams.begin() + index);
    // Rs and Ts hold no entry for lens 0, so lens i has its entry at i - 1: removing lens 2 erases
    // element 1 of each.
    if (index >= 1 && size_t(index - 1) < rig.Rs.size()) {
        rig.Rs.erase(rig.Rs.begin() + (index - 1));
    }
    if (index >= 1 && size_t(index - 1) < rig.Ts.size()) {
        rig.Ts.erase(rig.Ts.begin() + (index - 1));
    }
    // The lens that moves up becomes lens 0, which has no entry in these lists: a two-lens rig
    // that loses lens 0 keeps one camera and empty Rs and Ts.
    if (index == 0) {
        rig.Rs.clear();
        rig.Ts.clear();
    }
    // The count is stored apart from the vector and has to follow each removal.
    rig.num_cams = int32_t(rig.cams.size());
}

// Works on the rig in place and in the pixels of its own size, so it has to run before the rig is
// scaled to the lens size of the media.
void adjustLenses(velmor::opencv::Rig& rig, int cameraType, double cameraFps)
{
    // The tolerance of 0.5 lets rates such as 119.88 count as 120.
    if (cameraType == velmor::ORVANE_TYPE_ORVANE
        && (std::fabs(cameraFps - 100.0) < 0.5 || std::fabs(cameraFps - 120.0) < 0.5)) {
        // One row per lens, its columns added to fx, fy, cx and cy in that order: lens 0 gets fx -
        // 8 and cy + 4. The loop stops early for a rig with fewer than two cameras.
        const double shifts[2][4] = { { -8, -8, 0, 4 }, { 4, 4, -8, 2 } };
        for (size_t i = 0; i < 2 && i < rig.cams.size(); ++i) {
            velmor::opencv::Camera& c = rig.cams[i];
            c.set_Intrinsics(c.fx + shifts[i][0], c.fy + shifts[i][1], c.cx + shifts[i][2], c.cy + shifts[i][3]);
        }
    }
    if (cameraType == velmor::ORVANE_TYPE_ZELKO) {
        return;
    }
    for (velmor::opencv::Camera& c : rig.cams) {
        if (c.height > 0 && c.width >= 2 * c.height) {
            // One half of a side-by-side frame.
            c.width /= 2;
            // The width is already halved here, so a centre beyond it lies in the right half and
            // is moved into that half's own coordinates: in a 5760x2880 camera a cx of 4320
            // becomes 1440, while a cx of 1440 stays.
            if (c.width < c.cx) {
                c.set_Intrinsics(c.fx, c.fy, c.cx - c.width, c.cy);
            }
        }
    }
}

// Restores the visual-bias lists of an earlier estimate ("StabEnhance" result
// cache under the item's uuid); an unreadable entry is logged and ignored.
void restoreVisualBias(velmor::OrvaneMetadata& meta, const QString& uuid)
{
    // The uuid is the cache key; an item without one has nothing to look up.
    if (uuid.isEmpty()) {
        return;
    }
    eChacheErrorCode error = CacheSuccess;
    const QByteArray data = VePublicFunc::readCache(uuid, StabEnhance, error);
    // No data is the ordinary case of an item never estimated before, so it is not logged.
    if (data.isEmpty()) {
        return;
    }
    if (!meta.deserializeFromBinaryString(data.toStdString())) {
        logW(kModule, __FUNCTION__, __LINE__, "the visual gyro-bias cache of %s is unreadable\n",
            uuid.toUtf8().constData());
    }
}

} // namespace

// Reads the decimal number after the key in the text of a tag block. Zero stands for "no start
// time", and the alignment in onSourceFileAdded counts on that; a missing key is silent, a
// malformed number is logged.
uint64_t SourceReader::parseStartPts(const std::string& text)
{
    static const std::string key = "V_S_PTS=";
    const size_t at = text.find(key);
    if (at == std::string::npos) {
        return 0;
    }
    uint64_t value = 0;
    size_t i = at + key.size();
    bool digits = false;
    // A space, a NUL or the end of the text closes the number. Any other character refuses the
    // whole value: "V_S_PTS=1234 x" gives 1234, but "V_S_PTS=12a" gives 0 rather than 12.
    for (; i < text.size() && text[i] != ' ' && text[i] != '\0'; ++i) {
        const char c = text[i];
        // The last test refuses a digit before it would overflow: at 1844674407370955161 a further
        // 5 still fits in 64 bits and a 6 does not. It comes after the digit tests, so the
        // subtraction sees digits only.
        if (c < '0' || c > '9' || value > (std::numeric_limits<uint64_t>::max() - uint64_t(c - '0')) / 10) {
            logE(kModule, "onSourceFileAdded", __LINE__, "unreadable start time after V_S_PTS=\n");
            return 0;
        }
        value = value * 10 + uint64_t(c - '0');
        digits = true;
    }
    // The key was there but nothing followed it, as in "V_S_PTS= 5", where the space ends the
    // number at once.
    if (!digits) {
        logE(kModule, "onSourceFileAdded", __LINE__, "unreadable start time after V_S_PTS=\n");
    }
    return digits ? value : 0;
}

// Fills info in steps that build on each other: the streams are aligned before they are joined,
// the rig is settled before the gain maps and the field of view use it, and the IMU processing
// follows the bias restore. ok turns false only for an empty file list or a stream that cannot be
// probed; later failures are at most logged, and the item goes on with what was found.
void SourceReader::onSourceFileAdded(
    SourceInfo& info, int sourceIndex, QString rigPath, QStringList varFiles, QStringList sidecarFiles, bool& ok)
{
    qDebug() << "onSourceFileAdded" << info.stream_files;
    ok = true;
    if (info.stream_files.isEmpty()) {
        ok = false;
        return;
    }
    // Shares ownership of the readers, so the steps after the lock is released do not depend on
    // m_readers keeping them.
    QList<QSharedPointer<SequenceReader>> streams;
    {
        QMutexLocker lock(&m_readersMutex);
        m_readers.clear();
        m_openedFiles.clear();
        for (int j = 0; j < info.stream_files.size(); ++j) {
            QSharedPointer<SequenceReader> reader = prepareReader(j);
            m_readers.append(reader);
            streams.append(reader);
            // A failed stream does not end the loop; the remaining files are probed too before the
            // item is given up.
            if (!reader->getSourceInfo(info.stream_files[j], sourceIndex, info.media_type, info.import_errors)) {
                ok = false;
            }
        }
    }
    if (!ok) {
        logW(kModule, __FUNCTION__, __LINE__, "item %d cannot be probed\n", sourceIndex);
        return;
    }

    // Start-time alignment of the lens files of a dual-file video.
    if (info.media_type == SourceInfo::MEDIA_TYPE_VIDEO && streams.size() >= 2) {
        // One entry per stream at the stream's index; a file that cannot be opened or has no such
        // box leaves a 0.
        std::vector<uint64_t> pts;
        for (int j = 0; j < streams.size(); ++j) {
            const std::string file = streams[j]->m_sourceInfo.file_name_utf8;
            uint64_t start = 0;
            if (const auto stream = velmor::FileStream::getInputFileStream(file)) {
                velmor::Box box = velmor::BoxParser::seekBox(stream, "vvar", 0, 999);
                box.path = file; // names the file in the log lines
                if (box.found()) {
                    // A lens file cut short (a battery that died) keeps the
                    // start time its block holds before the cut.
                    bool cut = false;
                    std::string block = velmor::BoxParser::getTagBlockContent(
                        stream, box, velmor::BoxParser::kMaxTagBlockBytes, nullptr, &cut);
                    if (cut) {
                        velmor::BoxParser::keepWholeTags(block);
                    }
                    start = parseStartPts(block);
                }
            }
            qDebug() << "Video Start PTS: " << j << ":" << start;
            pts.push_back(start);
        }
        // Without the start time of every lens the offset is unknown: no shift
        // is better than one measured against a missing time.
        if (std::count(pts.begin(), pts.end(), uint64_t(0)) > 0) {
            // Warned about only when some lens does have a start time; a video in which none has
            // one is simply left unaligned.
            if (*std::max_element(pts.begin(), pts.end()) > 0) {
                logW(kModule, __FUNCTION__, __LINE__, "a lens file has no start time; lenses not aligned\n");
            }
            std::fill(pts.begin(), pts.end(), uint64_t(0));
        }
        // The latest start is the common start, and each stream that began earlier skips the
        // difference. With starts of 5000 and 5100 ms at 30 fps, stream 0 gets a delay of 0.1 s
        // and loses 3 frames, and stream 1 gets 0.
        const uint64_t maxPts = *std::max_element(pts.begin(), pts.end());
        const double fps0 = streams[0]->m_sourceInfo.video_fps;
        // The delays go into the record of stream 0 because that record becomes the item's own in
        // the join below.
        SourceInfo& first = streams[0]->m_sourceInfo;
        first.stream_delays.clear();
        for (int j = 0; j < streams.size(); ++j) {
            SourceInfo& s = streams[j]->m_sourceInfo;
            const double tsfps = s.timestamp_fps > 0 ? s.timestamp_fps : fps0;
            // The difference is divided by 1000 to give seconds, then scaled by timestamp rate
            // over video rate, which is 1 when both agree. Without a video rate there is no shift
            // and no division by zero.
            float delay = fps0 > 0 ? float(double(maxPts - pts[size_t(j)]) / 1000.0 * tsfps / fps0) : 0.f;
            // A delay longer than the clip is damage, not a start offset.
            if (delay > s.duration) {
                logW(kModule, __FUNCTION__, __LINE__, "start delay %.3f s of stream %d beyond its %.3f s; clamped\n",
                    double(delay), j, s.duration);
                // The inner maximum keeps a negative duration from turning into a negative delay.
                delay = float(std::max(0.0, s.duration));
            }
            streams[j]->m_streamDelay = delay;
            // Frames are counted at the timestamp rate, the same one the delay was scaled with.
            // Count and duration both stop at zero.
            s.frame_count = std::max<int64_t>(0, s.frame_count - roundAway(tsfps * delay));
            s.duration = std::max(0.0, s.duration - delay);
            first.stream_delays.push_back(delay);
        }
        // The same shift expressed in whole frames of stream 0: 0.1 s at 30 fps gives 3.
        first.imu_frame_offset = int32_t(roundAway(fps0 * first.stream_delays.front()));
        qDebug() << "first_cam_delay: " << first.imu_frame_offset;
    }

    // Join the streams into the item's record.
    const QMap<QString, EM_IMPORT_ERROR_CODE> importErrors = info.import_errors;
    const QStringList companions = info.companion_files;
    streams[0]->m_sourceInfo.uuid = info.uuid;
    info = streams[0]->m_sourceInfo;
    info.import_errors = importErrors;
    info.companion_files = companions;
    // The copied record brings the file list of stream 0, and the loop adds that stream again;
    // without the clear its files would be listed twice.
    info.stream_files.clear();
    for (const auto& stream : streams) {
        info.stream_files.append(stream->m_sourceInfo.stream_files);
        // The shortest stream limits the item: 300 and 297 frames give 297, so each frame index
        // exists in each stream.
        info.frame_count = std::min(info.frame_count, stream->m_sourceInfo.frame_count);
        info.duration = std::min(info.duration, stream->m_sourceInfo.duration);
    }
    // The probe fills records of its own and hands them back in info: the
    // records an item comes with are shared by its store entry and every copy
    // of it (the render thread copies them each frame), so they are never
    // written here; the caller puts the new ones into the item under the
    // store's lock.
    info.metadata = QSharedPointer<velmor::OrvaneMetadata>::create();
    info.imu_info = QSharedPointer<velmor::ImuInfo>::create();
    // An alias of the new record: what is written through meta below is what the caller gets in
    // info.metadata.
    velmor::OrvaneMetadata& meta = *info.metadata;

    std::vector<std::string> metadataFiles;
    for (const QString& file : sidecarFiles) {
        metadataFiles.push_back(file.toUtf8().toStdString());
    }
    // Sidecar files take the place of the media files as the source of metadata; they are not read
    // in addition.
    if (metadataFiles.empty()) {
        metadataFiles = info.file_names_utf8;
    }
    std::vector<std::string> variableFiles;
    for (const QString& file : varFiles) {
        variableFiles.push_back(file.toUtf8().toStdString());
    }
    const auto comment = info.exif_values.find("Exif.Photo.UserComment");
    const std::string userComment = comment == info.exif_values.end() ? std::string() : comment->second;
    // A frame twice as wide as high whose metadata cannot be parsed is taken for a finished
    // panorama. The height test comes before the division it protects.
    if (!metadataFiles.empty() && !velmor::OrvaneParser::parseFile(metadataFiles.front(), meta, userComment)
        && info.frame_height > 0 && info.frame_width / info.frame_height == 2) {
        meta.stitched = true;
    }
    if (VeApplication::isVR180Enable() && VeApplication::isVR180Reversed()) {
        // The diagonal (-1, 1, -1) is a half turn about the y axis.
        meta.mountRotation = Eigen::Vector3d(-1, 1, -1).asDiagonal();
    }
    // Taken once, after the first parse; the choices below use this value even if a later parse
    // writes meta.type again.
    const int type = int(meta.type);
    if (info.isVideo2()) {
        const double fps = info.video_fps;
        if (type == velmor::ORVANE_TYPE_BRESK) {
            meta.fps = 29.97;
        } else if (type == velmor::ORVANE_TYPE_TARVO) {
            if (std::fabs(fps - 30) < 0.5) {
                // The nearer nominal rate decides: a video at 29.97 takes the second value and one
                // at 30 the first. Rates not near 30 or 60 leave meta.fps as parsed.
                meta.fps = std::fabs(fps - 30) < std::fabs(fps - 29.97) ? 30.01919937133789 : 29.969263076782227;
            } else if (std::fabs(fps - 60) < 0.5) {
                meta.fps = std::fabs(fps - 60) < std::fabs(fps - 59.94) ? 60.03839874267578 : 59.939388275146484;
            }
        }
    }

    // Probing is over: the readers are opened again for reading.
    {
        QMutexLocker lock(&m_readersMutex);
        // Together with the clear of streams below, this drops the references to the readers taken
        // for the probe.
        m_readers.clear();
    }
    streams.clear();
    meta.resetRigAndImu();

    if (info.isVideo2()) {
        // A failed parse does not end the probe; hasRig and hasImu tell the later steps what there
        // is.
        if (metadataFiles.empty() || !velmor::OrvaneParser::parseVideos(metadataFiles, meta, true, true)) {
            qDebug() << "Orvane parse video failed";
        }
    } else if (!metadataFiles.empty()) {
        const std::string key = type == velmor::ORVANE_TYPE_KESTRA || type == velmor::ORVANE_TYPE_DREMI
            ? std::string()
            : userComment;
        if (!velmor::OrvaneParser::parseImage(metadataFiles.front(), meta, key)) {
            qDebug() << "Orvane parse image failed";
        }
    }
    qDebug() << "imu ready = " << (meta.hasImu ? "true" : "false");
    qDebug() << "rig ready = " << (meta.hasRig ? "true" : "false");

    std::string captureMode = tagText(meta.videoInfo.fixBox.tags, "CAPTURE_MODE");
    // The container's tag goes first, and the parsed capture mode serves only when that tag is
    // missing or empty.
    if (captureMode.empty()) {
        captureMode = meta.captureMode;
    }
    if (captureMode == "timelapse-video" || captureMode == "timelapse_video") {
        info.is_timelapse = true;
    }
    if (info.isInterval() || info.is_timelapse) {
        if (variableFiles.empty()) {
            // Without variable files an interval item gives up its IMU data, while a timelapse
            // keeps it.
            if (info.isInterval()) {
                meta.hasImu = false;
            }
        } else {
            (void)velmor::OrvaneParser::parseVideos(variableFiles, meta, false, true);
            meta.frameCount = int64_t(meta.frameTimes.size());
            if (meta.frameTimes.size() > 1) {
                const double span = meta.frameTimes.rbegin()->second - meta.frameTimes.begin()->second;
                if (span > 0) {
                    // n times enclose n - 1 intervals: 301 times spanning 10 s give 30. The checks
                    // above rule out a single time and a zero span.
                    info.timestamp_fps = double(meta.frameTimes.size() - 1) / span;
                }
            }
        }
    }
    if ((type == velmor::ORVANE_TYPE_TARVO || type == velmor::ORVANE_TYPE_TARVO_MAX) && info.isVideo2()
        && !info.is_timelapse && !meta.stitched && meta.videoInfo.audioChannels == 4) {
        info.has_ambisonic = true;
    }
    // A stitched frame is one picture, so the lens size used for scaling the rig below is the
    // whole frame.
    if (meta.stitched) {
        info.source_layout = SourceInfo::SOURCE_LAYOUT_SINGLE;
        info.lens_width = info.frame_width;
        info.lens_height = info.frame_height;
    }

    // Camera kind and lens count.
    const bool single = meta.layoutKind == velmor::EM_LAYOUT_SINGLE_180;
    // A layout of 0 keeps the one the metadata gave; kind and lens count are always written.
    auto set = [&](int layout, SourceInfo::OrvaneMedia kind, int lenses) {
        if (layout > 0) {
            meta.layoutKind = layout;
        }
        info.media_kind = kind;
        info.lens_count = lenses;
    };
    switch (type) {
    case velmor::ORVANE_TYPE_ORVANE:
        set(0,
            meta.layoutKind == velmor::EM_LAYOUT_STEREO_180 ? SourceInfo::ORVANE_MEDIA_ORVANE_VR180
                                                            : SourceInfo::ORVANE_MEDIA_ORVANE_360,
            2);
        break;
    case velmor::ORVANE_TYPE_KESTRA:
        set(1, SourceInfo::ORVANE_MEDIA_KESTRA_360, 2);
        break;
    case velmor::ORVANE_TYPE_UNNAMED:
        info.lens_count = 2;
        break;
    case velmor::ORVANE_TYPE_BRESK:
        set(1, SourceInfo::ORVANE_MEDIA_BRESK_360, 2);
        break;
    case velmor::ORVANE_TYPE_TARVO:
        single ? set(0, SourceInfo::ORVANE_MEDIA_TARVO_SINGLE, 1) : set(1, SourceInfo::ORVANE_MEDIA_TARVO_360, 2);
        break;
    case velmor::ORVANE_TYPE_ZELKO:
        set(0, SourceInfo::ORVANE_MEDIA_ZELKO_STEREO, 2);
        break;
    case velmor::ORVANE_TYPE_QUINDLE:
        // The order decides: a single layout from the metadata goes before the file name, and
        // "N180" before the stereo test. When no branch fits, kind and lens count stay as they
        // were.
        if (single) {
            set(0, SourceInfo::ORVANE_MEDIA_QUINDLE_SINGLE, 1);
        } else if (info.file_name.contains("N180")) {
            set(3, SourceInfo::ORVANE_MEDIA_QUINDLE_SINGLE, 1);
        } else if (meta.layoutKind == velmor::EM_LAYOUT_STEREO_180 || info.file_name.contains("B180")) {
            set(2, SourceInfo::ORVANE_MEDIA_QUINDLE_VR180, 2);
        } else if (meta.layoutKind == velmor::EM_LAYOUT_PANORAMA_360) {
            set(0, SourceInfo::ORVANE_MEDIA_QUINDLE_360, 2);
        }
        break;
    case velmor::ORVANE_TYPE_TARVO_MAX:
        single ? set(0, SourceInfo::ORVANE_MEDIA_TARVO_MAX_SINGLE, 1)
               : set(1, SourceInfo::ORVANE_MEDIA_TARVO_MAX_360, 2);
        break;
    case velmor::ORVANE_TYPE_DREMI:
        single ? set(0, SourceInfo::ORVANE_MEDIA_DREMI_SINGLE, 1) : set(1, SourceInfo::ORVANE_MEDIA_DREMI_360, 2);
        break;
    default:
        info.lens_count = 2;
        break;
    }
    // This type also passes through the default branch, so it ends with two lenses and the
    // panorama layout.
    if (type == velmor::ORVANE_TYPE_NONE) {
        meta.layoutKind = velmor::EM_LAYOUT_PANORAMA_360;
    }

    // Rig: a chosen rig file, then a refined rig beside the media.
    QString rigUsed = meta.hasRig ? QStringLiteral("camera metadata") : QStringLiteral("none");
    bool rigFileLoaded = false;
    if (!rigPath.isEmpty() && QFileInfo(rigPath).isFile()) {
        // Loaded into a local rig, so a failed read leaves the rig from the metadata untouched.
        velmor::opencv::Rig rig;
        const std::string path = rigPath.toUtf8().toStdString();
        const QString suffix = QFileInfo(rigPath).suffix();
        // The suffix is compared with its case; anything but "xml" or "txt" loads nothing.
        const bool loaded = suffix == QLatin1String("xml") ? rig.load(path)
            : suffix == QLatin1String("txt")               ? rig.loadTxt(path)
                                                           : false;
        if (loaded) {
            qDebug() << "Load camera rig success:" << rigPath;
            meta.hasRig = true;
            meta.rig = rig;
            rigFileLoaded = true;
            rigUsed = rigPath;
        }
    }
    const QString folder = QFileInfo(info.file_name).canonicalPath();
    const QString refined = folder + QStringLiteral("/refined.xml");
    // Read after the chosen rig file and therefore replaces it. canonicalPath is empty for a
    // folder that does not exist, and without that test the path would point at the root folder.
    if (!folder.isEmpty() && QFileInfo(refined).isFile()) {
        velmor::opencv::Rig rig;
        if (rig.load(refined.toUtf8().toStdString())) {
            qDebug() << "load refined.xml success";
            meta.hasRig = true;
            meta.rig = rig;
            rigUsed = refined;
        }
    }
    logI(kModule, __FUNCTION__, __LINE__, "item %d uses the rig of %s\n", sourceIndex, rigUsed.toUtf8().constData());

    adjustLenses(meta.rig, type, meta.fps);
    // Copied after the lens corrections but before the scaling: info.rig stays in the rig's own
    // pixel size, while meta.rig goes on to the lens size of the media.
    info.rig = meta.rig;
    if (type != velmor::ORVANE_TYPE_ZELKO && !meta.rig.cams.empty() && info.lens_width > 0) {
        velmor::CameraFactory::scaleRigBySize(meta.rig, info.lens_width, info.lens_height, true);
    }

    // Lens selection.
    if (type == velmor::ORVANE_TYPE_QUINDLE && !meta.stitched) {
        // Both copies lose the same lenses, so that an index means the same lens in each. Of
        // lenses 0, 1 and 2, the 360 kind keeps 0 and 1, VR180 keeps 0 and 2, and single keeps 0.
        for (velmor::opencv::Rig* rig : { &meta.rig, &info.rig }) {
            if (info.media_kind == SourceInfo::ORVANE_MEDIA_QUINDLE_360) {
                removeLens(*rig, 2);
            } else if (info.media_kind == SourceInfo::ORVANE_MEDIA_QUINDLE_VR180) {
                removeLens(*rig, 1);
            } else if (info.media_kind == SourceInfo::ORVANE_MEDIA_QUINDLE_SINGLE) {
                // The higher index goes first: with lens 1 removed first, lens 2 would move to
                // index 1 and the call for index 2 would find nothing.
                removeLens(*rig, 2);
                removeLens(*rig, 1);
            }
        }
    } else if (info.isSingleMedia()) {
        // Any lensIndex other than 1 keeps lens 0; the call below removes the other lens and does
        // nothing when the rig has no such lens.
        const int keep = meta.lensIndex == 1 ? 1 : 0;
        removeLens(meta.rig, 1 - keep);
        removeLens(info.rig, 1 - keep);
    }

    // Gain maps.
    cv::Mat shading, gamma, inverseGamma;
    loadResourceTables(shading, gamma, inverseGamma, type, info.bit_depth == 1 || meta.hdr);
    if (!meta.gainMaps.empty()) {
        if (type == velmor::ORVANE_TYPE_DREMI && !shading.empty()) {
            // The table replaces the parsed maps. Each lens needs its own clone, because copies of
            // a cv::Mat share their pixels.
            meta.gainMaps = { shading.clone(), shading.clone() };
            for (size_t j = 0; j < 2; ++j) {
                if (j < meta.rig.cams.size() && meta.rig.cams[j].width > 0 && meta.rig.cams[j].height > 0) {
                    const velmor::opencv::Camera& c = meta.rig.cams[j];
                    // The optical centre is passed as a fraction of the image, independent of
                    // resolution: a cx of 1440 in a width of 2880 gives 0.5.
                    meta.gainMaps[j] = velmor::GainmapProcessor::processGainmapEdgeMelvarin(
                        meta.gainMaps[j], float(c.cx / c.width), float(c.cy / c.height));
                }
            }
        } else if (type == velmor::ORVANE_TYPE_TARVO_MAX) {
            for (cv::Mat& map : meta.gainMaps) {
                map = velmor::GainmapProcessor::processGainmapEdge(map, 1.08f);
            }
        }
    }
    // RAW stills: the lens gain map of the development, one per lens joined as the lenses lie in the frame.
    if (SourceInfo::isMediaRaw(info.media_type) && info.dng_info.gainmap.empty()) {
        info.dng_info.gainmap = rawGainMap(meta.gainMaps, type, info.bit_depth == 1, int(info.source_layout));
    }
    if (meta.stitched) {
        meta.needLensShading = 0;
    }

    // VR180 use of the top model.
    if (VeApplication::isVR180Enable() && info.media_kind == SourceInfo::ORVANE_MEDIA_TARVO_MAX_360) {
        info.media_kind = SourceInfo::ORVANE_MEDIA_TARVO_MAX_VR180;
        meta.layoutKind = velmor::EM_LAYOUT_STEREO_180;
        // With any rigPath given, even one that did not load, the poses stay as they are.
        if (!rigFileLoaded && rigPath.isEmpty() && meta.rig.cams.size() >= 2) {
            meta.rig.cams[1].R = meta.rig.cams[0].R;
            if (VeApplication::isVR180Reversed()) {
                // Swapped before the positions are set: the positions belong to the slots, so slot
                // 0 is at the origin and slot 1 at 6.5 along x whichever lens fills them. T is the
                // negative of C.
                std::swap(meta.rig.cams[0], meta.rig.cams[1]);
            }
            meta.rig.cams[0].T = cv::Vec3d(0, 0, 0);
            meta.rig.cams[0].C = cv::Vec3d(0, 0, 0);
            meta.rig.cams[1].T = cv::Vec3d(-6.5, 0, 0);
            meta.rig.cams[1].C = cv::Vec3d(6.5, 0, 0);
        }
    }

    // A visual gyroscope-bias estimate made before comes back from the result
    // cache (the samples stay as parsed; the IMU processing below applies it).
    restoreVisualBias(meta, info.uuid);

    if (type != velmor::ORVANE_TYPE_ZELKO) {
        // A failure is worth a warning only when the metadata did have IMU data.
        if (!velmor::prepareImuAndRollingShutter(meta, *info.imu_info) && meta.hasImu) {
            logW(kModule, __FUNCTION__, __LINE__, "IMU processing of item %d failed\n", sourceIndex);
        }
    }
    // Comes after scaling, lens removal and the VR180 poses, because it reads the rig as those
    // steps left it.
    velmor::prepareCameraFov(info.camera_info, meta.rig, type);
    qDebug() << "fileOpenFinished";
}
