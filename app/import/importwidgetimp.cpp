/*
 * Turns one import task, a list of file groups that form one media item, into a RenderConfig in
 * the DataManager, or refuses it with an error code. importMediaList drives the work: classify
 * picks the media type from the first file's name and the size of the first group, checkFile reads
 * and judges the metadata, and configure has the source probed, fills in the defaults and adds the
 * item. One OrvaneMetadata passes from the checks into configure, so the checks have to come
 * first. Every path through importMediaList ends in one importFinished signal. The calibration
 * file provider is shared by all ImportWidgetImp objects under a mutex, while the owner guard and
 * the project saver belong to one object.
 */
#include "app/import/importwidgetimp.h"
#include "app/import/importwidgetimp_p.h"

#include "app/calibration/calibrationmanager.h"
#include "app/calibration/calibrationworker.h"
#include "app/feedback/feedbackmanager.h"
#include "app/project/data/datamanager.h"
#include "app/project/data/renderconfig.h"
#include "app/project/projectmanager.h"
#include "app/vepublicfunc.h"
#include "app/vesignaler.h"
#include "media_io/image/imagecodecmanager.h"
#include "media_io/image/imageparser.h"
#include "media_io/metadata/boxparser.h"
#include "media_io/metadata/videoinfo.h"
#include "ve_common/std_utils/filestream.h"
#include "ve_common/std_utils/pictureheader.h"
#include "ve_common/std_utils/regularfile.h"
#include "ve_cv_core/camera/rig.h"
#include "ve_cv_core/orvane/orvane_metadata.h"
#include "ve_cv_core/orvane/orvane_parser.h"
#include "ve_cv_core/raw_processor/dng_helper.h"
#include "ve_cv_core/utils/files.h"

#include <QDateTime>
#include <QDebug>
#include <QDir>
#include <QFileInfo>
#include <QMutex>
#include <QStandardPaths>

#include <opencv2/imgcodecs.hpp>

namespace {

// Guards provider(); hold it both to replace the function and to call it. It is not recursive, so
// a provider must not call setCalibrationFileProvider or construct an ImportWidgetImp.
QMutex& providerMutex()
{
    static QMutex m;
    return m;
}

// The one provider of the process, empty until the first ImportWidgetImp is constructed or a
// caller sets one. A local static, so it exists from its first use on, whatever the order in which
// other statics are built.
ImportWidgetImp::CalibrationFileProvider& provider()
{
    static ImportWidgetImp::CalibrationFileProvider p;
    return p;
}

std::string utf8(const QString& s)
{
    return s.toUtf8().toStdString();
}

// Compares the end of the name without regard to case, so "clip.mp4" and "CLIP.MP4" both count.
// checkFile relies on it to decide whether EXIF is read and which size test applies.
bool isVideoName(const QString& path)
{
    const QString upper = path.toUpper();
    return upper.endsWith(QLatin1String("MOV")) || upper.endsWith(QLatin1String("MP4"));
}

// Leading decimal digits of an EXIF value; 0 for an absent or empty key.
int leadingInt(const std::string& text)
{
    // Wider than the result, so that one more digit can be appended before the limit is tested:
    // the largest value kept is 1000000000, which times ten still fits here and itself fits an
    // int. "4000 px" gives 4000, "px" gives 0.
    long long value = 0;
    for (char c : text) {
        if (c < '0' || c > '9') {
            break;
        }
        value = value * 10 + (c - '0');
        if (value > 1000000000LL) {
            return 0; // no picture is that large: a damaged value
        }
    }
    return int(value);
}

// The EXIF user comment; empty when absent.
std::string userCommentOf(const velmor::ImageParser& parser)
{
    const std::string value = parser.exifValue("Exif.Photo.UserComment");
    // These two spellings, taken as they stand, count as no comment; otherwise they would be
    // handed to the metadata parser as if they were one.
    if (value == "Unknow" || value == "Unkown") {
        return std::string();
    }
    return value;
}

// Tries the key pairs in order until one gives both numbers. Width and height must be 0 on entry,
// or the loop ends before it has read anything.
void sizeFromExif(const velmor::ImageParser& parser, int& width, int& height)
{
    static const char* const keys[][2] = {
        { "Exif.Photo.ImageWidth", "Exif.Photo.ImageHeight" },
        { "Exif.Image.ImageWidth", "Exif.Image.ImageLength" },
        { "Exif.SubImage1.ImageWidth", "Exif.SubImage1.ImageLength" },
        { "Exif.Photo.PixelXDimension", "Exif.Photo.PixelYDimension" },
    };
    for (const auto& pair : keys) {
        if (width != 0 && height != 0) {
            break;
        }
        // Both numbers are replaced together, so a width from one pair is not combined with a
        // height from another. If the first pair gives 4000 and 0, the second pair overwrites
        // both.
        width = leadingInt(parser.exifValue(pair[0]));
        height = leadingInt(parser.exifValue(pair[1]));
    }
}

// Size from the codec header, then from a full decode; false when neither gives one.
bool sizeFromPixels(const QString& path, int& width, int& height)
{
    const std::string file = utf8(path);
    // The header is asked first because it spares the decode of a whole picture; the decode is for
    // files whose header yields no positive size.
    const std::shared_ptr<velmor::ImageInfo> info = velmor::ImageCodecManager::instance()->parse(file);
    if (info && info->width > 0 && info->height > 0) {
        width = info->width;
        height = info->height;
        return true;
    }
    // A header that claims more than a still may take is not decoded.
    const cv::Mat image = velmor::opencv::decodeImage(velmor::readImageToBuffer(file), cv::IMREAD_UNCHANGED, file);
    // width and height stay as the caller set them on failure, so a size already known from EXIF
    // survives.
    if (image.empty()) {
        return false;
    }
    width = image.cols;
    height = image.rows;
    return true;
}

QString nowStamp()
{
    return QDateTime::currentDateTime().toString(QStringLiteral("yyyy-MM-dd hh:mm:ss"));
}

// Adds the events of one import to a record: how it was started, that the source is unstitched,
// and its bit depth. All carry the same stamp, so they can be recognised as one import. An import
// type or a depth code without a case adds no event of its kind.
void recordImport(BuriedCounterRecord& record, const SourceInfo& info, int type)
{
    const QString stamp = nowStamp();
    switch (type) {
    case ImportWidgetImp::EM_IMPORT_TYPE_ICON:
        BuriedCounterRecord::addEvent(record.ImportMode_ICON_Click, stamp);
        break;
    case ImportWidgetImp::EM_IMPORT_TYPE_BUTTON:
        BuriedCounterRecord::addEvent(record.ImportMode_Button_Click, stamp);
        break;
    case ImportWidgetImp::EM_IMPORT_TYPE_DRAG:
        BuriedCounterRecord::addEvent(record.ImportMode_Drag_Click, stamp);
        break;
    default:
        break;
    }
    BuriedCounterRecord::addEvent(record.Import_Source_Mode_Unstitch_Click, stamp);
    // bit_depth is a code and not a number of bits: 0 stands for 8 bit, 1 for 10 bit and 4 for 16
    // bit.
    switch (info.bit_depth) {
    case 0:
        BuriedCounterRecord::addEvent(record.Import_Source_BitDepth_8Bit_Click, stamp);
        break;
    case 1:
        BuriedCounterRecord::addEvent(record.Import_Source_BitDepth_10Bit_Click, stamp);
        break;
    case 4:
        BuriedCounterRecord::addEvent(record.Import_Source_BitDepth_16Bit_Click, stamp);
        break;
    default:
        break;
    }
}

} // namespace

// ---------------------------------------------------------------------------
// ImportWidgetImpPrivate

ImportWidgetImpPrivate::ImportWidgetImpPrivate(ImportWidgetImp* owner)
    : q(owner)
{
}

// Runs the call if the panel that owns this import still exists, and tells whether it did. Without
// a guard there is no owner to ask, so the call runs at once. configure also passes an empty call,
// just to learn whether the owner is still there.
bool ImportWidgetImpPrivate::whileOwned(const std::function<void()>& call) const
{
    if (!ownerGuard) {
        call();
        return true;
    }
    return ownerGuard(call);
}

// Decides from names and counts alone and opens no file. Only the first file of the first group is
// looked at, and n is the size of that group, not of the whole list. An empty list gives the
// default classification.
ImportClassification ImportWidgetImpPrivate::classify(const QList<QStringList>& mediaList)
{
    ImportClassification c;
    if (mediaList.isEmpty() || mediaList.first().isEmpty()) {
        return c;
    }
    const QFileInfo first(mediaList.first().first());
    const QString suffix = first.suffix().toUpper();
    const QString base = first.baseName();
    const int n = mediaList.first().size();
    // all asks for a check of every file instead of just the first; memory asks for the memory
    // test that importMediaList makes for brackets.
    auto set = [&c](SourceInfo::MediaType type, bool all, bool memory) {
        c.type = type;
        c.checkAll = all;
        c.memoryRule = memory;
    };
    static const QStringList photoSuffixes = { "JPG", "JPEG", "PNG", "TIFF", "TIF", "HEIC", "AVIF", "JXL" };
    if (suffix == QLatin1String("MOV") || suffix == QLatin1String("MP4")) {
        set(SourceInfo::MEDIA_TYPE_VIDEO, true, false);
    } else if (suffix == QLatin1String("DNG")) {
        // The order of the tests matters. Three files named "Interval_1.DNG" and so on are an
        // interval, because that name is tested before n == 3; eight files that start with "AEB"
        // are a bracket, because that comes before n == 8. A single file is RAW whatever its name.
        if (n == 1) {
            set(SourceInfo::MEDIA_TYPE_RAW, true, false);
        } else if (n == 2 && base.startsWith(QLatin1String("T360"))) {
            set(SourceInfo::MEDIA_TYPE_RAW_PAIR, true, false);
        } else if (base.startsWith(QLatin1String("Interval"))) {
            set(SourceInfo::MEDIA_TYPE_RAW_INTERVAL, false, false);
        } else if (n == 3 || base.startsWith(QLatin1String("AEB"))) {
            set(SourceInfo::MEDIA_TYPE_RAW_BRACKET, true, true);
        } else if (base.startsWith(QLatin1String("DNG8")) || n == 8) {
            set(SourceInfo::MEDIA_TYPE_RAW_BURST, true, false);
        } else {
            set(SourceInfo::MEDIA_TYPE_RAW_INTERVAL, false, false);
        }
    } else if (photoSuffixes.contains(suffix)) {
        // The same ladder as for DNG but without a burst: eight JPGs with no known prefix fall
        // through to the interval type.
        if (n == 1) {
            set(SourceInfo::MEDIA_TYPE_IMAGE, true, false);
        } else if (n == 2 && base.startsWith(QLatin1String("T360"))) {
            set(SourceInfo::MEDIA_TYPE_IMAGE_PAIR, true, false);
        } else if (base.startsWith(QLatin1String("Interval"))) {
            set(SourceInfo::MEDIA_TYPE_INTERVAL, false, false);
        } else if (n == 3 || base.startsWith(QLatin1String("AEB"))) {
            set(SourceInfo::MEDIA_TYPE_IMAGE_BRACKET, true, true);
        } else {
            set(SourceInfo::MEDIA_TYPE_INTERVAL, false, false);
        }
    } else {
        set(SourceInfo::MEDIA_TYPE_NONE, true, false);
    }
    return c;
}

// True means that the parser could read the file, not that a size was found: width and height can
// still be 0. On false they are left untouched.
bool ImportWidgetImpPrivate::getPhotoResolution(const QString& path, int& width, int& height)
{
    velmor::ImageParser parser;
    if (!parser.parse(utf8(path))) {
        return false;
    }
    int w = 0;
    int h = 0;
    sizeFromExif(parser, w, h);
    // One missing number is enough to ask the pixels, which then replace both.
    if (w == 0 || h == 0) {
        sizeFromPixels(path, w, h);
    }
    width = w;
    height = h;
    return true;
}

// Compares the stored size with the expected one exactly, with no tolerance and no swap of width
// and height. A file whose header cannot be read does not match.
bool ImportWidgetImpPrivate::checkSize(const QString& path, const QSize& size)
{
    const QString lower = path.toLower();
    if (lower.endsWith(QLatin1String("mp4")) || lower.endsWith(QLatin1String("mov"))) {
        const velmor::VideoInfo info = velmor::BoxParser::getVideoInfo(utf8(path));
        return info.width == size.width() && info.height == size.height();
    }
    if (lower.endsWith(QLatin1String("dng"))) {
        velmor::DNGHelper helper;
        if (!helper.parseDNGInfo(utf8(path))) {
            return false;
        }
        return helper.getDNGInfo().width == size.width() && helper.getDNGInfo().height == size.height();
    }
    // The size from the studio's own header reader, never from a decoder's
    // size query (which may inflate every text chunk of a PNG first); other
    // formats from the codec's header.
    const std::string file = utf8(path);
    const std::vector<uint8_t> bytes = velmor::readImageToBuffer(file);
    const velmor::PictureHeader header = velmor::readPictureHeader(bytes.data(), bytes.size());
    // A format the reader knows is decided here: a header with a reported problem is refused and
    // not passed on to the codec for a second opinion.
    if (header.format != velmor::PictureHeader::Unknown) {
        return header.problem.empty() && header.width == size.width() && header.height == size.height();
    }
    const std::shared_ptr<velmor::ImageInfo> info = velmor::ImageCodecManager::instance()->parse(file);
    return info && info->width == size.width() && info->height == size.height();
}

// Judges one file and fills metadata on the way; on false, code says why. The steps build on each
// other: first the metadata, then the rig, then the tests that need both. metadata is shared by
// all files of a task, so a call may find values from the file checked before it.
bool ImportWidgetImpPrivate::checkFile(
    const QString& path, EM_IMPORT_ERROR_CODE& code, velmor::OrvaneMetadata& metadata)
{
    const bool video = isVideoName(path);
    const std::string file = utf8(path);
    std::string why;
    if (!velmor::isRegularFile(file, &why)) {
        // Nothing below opens it: the open of a named pipe waits for good.
        qWarning().noquote() << QStringLiteral("file:%1 refused: %2").arg(path, QString::fromStdString(why));
        code = EM_IMPORT_META_ERROR;
        return false;
    }
    std::string comment;
    velmor::ImageParser parser;
    bool exifRead = false;
    if (!video) {
        exifRead = parser.parse(file);
        if (exifRead) {
            comment = userCommentOf(parser);
        }
    }
    const QFileInfo fileInfo(path);
    // The side file has the same folder and base name: "/a/clip.mp4" goes with "/a/clip.vedat".
    // baseName() stops at the first dot, so "/a/clip.v2.mp4" goes with the same one.
    const QString side = QStringLiteral("%1/%2.vedat").arg(fileInfo.path(), fileInfo.baseName());
    const bool hasSide = QFileInfo(side).isFile();

    bool parsed = velmor::OrvaneParser::parseFile(file, metadata, comment);
    // The side file is a fallback and is not read when the media file itself could be parsed. It
    // gets no comment, since that text belongs to the picture.
    if (!parsed && hasSide) {
        parsed = velmor::OrvaneParser::parseFile(utf8(side), metadata, std::string());
    }
    if (!parsed) {
        // Without metadata the file can still be accepted as an already stitched panorama,
        // recognised by its shape.
        bool stitched = false;
        if (video) {
            velmor::VideoInfo info;
            velmor::BoxParser::getStreamIdxAndSize(file, info);
            // The division is an integer one: 5760x2880 gives 2 and counts as stitched, 3840x1080
            // gives 3 and does not. Testing the height first keeps a video without a readable size
            // from dividing by zero.
            stitched = info.height > 0 && info.width / info.height == 2;
        } else {
            int w = 0;
            int h = 0;
            if (exifRead) {
                sizeFromExif(parser, w, h);
            }
            // The pixels decide over an EXIF size that an editor may have left stale.
            int pw = 0;
            int ph = 0;
            if (sizeFromPixels(path, pw, ph)) {
                if ((w != 0 || h != 0) && (pw != w || ph != h)) {
                    qWarning().noquote() << "checkFile"
                                         << QStringLiteral("file:%1 EXIF size %2x%3 differs from the picture's %4x%5")
                                                .arg(path)
                                                .arg(w)
                                                .arg(h)
                                                .arg(pw)
                                                .arg(ph);
                }
                w = pw;
                h = ph;
            }
            // A photo must be exactly twice as wide as high: 8000x4000 passes, 8000x3999 does not.
            stitched = h > 0 && w == 2 * h;
        }
        if (!stitched) {
            qWarning().noquote() << QStringLiteral("file:%1 parseFile failed").arg(path);
            code = EM_IMPORT_META_ERROR;
            return false;
        }
        // Lets the file pass the rig test below, which a stitched picture could not meet.
        metadata.stitched = true;
    }

    // The media file's own rig comes first, the side file's second. The second result is dropped
    // on purpose: whether there is a rig is decided below, from metadata itself.
    if (!velmor::OrvaneParser::parseRigFromFile(file, metadata, video, comment) && hasSide) {
        (void)velmor::OrvaneParser::parseRigFromFile(utf8(side), metadata, video, comment);
    }

    // Looked for beside the real file, so a linked media file uses the refined.xml of the folder
    // the link leads to. It is loaded after the other rigs and therefore replaces them for every
    // media file in that folder; one that fails to load leaves them in place.
    const QFileInfo refined(QFileInfo(fileInfo.canonicalFilePath()).absolutePath() + QStringLiteral("/refined.xml"));
    if (refined.isFile()) {
        velmor::opencv::Rig rig;
        if (rig.load(utf8(refined.absoluteFilePath()))) {
            qDebug() << "load refined.xml success";
            metadata.hasRig = true;
            metadata.rig = rig;
        } else {
            qWarning().noquote() << "checkFile"
                                 << QStringLiteral("%1 is no rig; ignored").arg(refined.absoluteFilePath());
        }
    }

    // Stitching needs at least two cameras, so a rig with one counts as none. A stitched file may
    // do without a rig, but the layout EM_LAYOUT_OTHER is refused even then.
    const bool rigUsable = metadata.hasRig && metadata.rig.cams.size() >= 2;
    if ((!rigUsable && !metadata.stitched) || metadata.layoutKind == velmor::EM_LAYOUT_OTHER) {
        qWarning().noquote() << QStringLiteral("file:%1 no rig data").arg(path);
        code = EM_IMPORT_META_ERROR;
        return false;
    }
    if (metadata.layoutKind == velmor::EM_LAYOUT_STEREO_180) {
        qWarning().noquote() << QStringLiteral("file:%1 is 3D media").arg(path);
        code = EM_IMPORT_3D_MEDIA;
        return false;
    }
    // For this camera type the size has to be the camera's own: 3840x1080 for a video, 8000x3000
    // for a photo. Another size is refused as a metadata fault.
    if (metadata.type == velmor::ORVANE_TYPE_ZELKO) {
        const QSize expected = video ? QSize(3840, 1080) : QSize(8000, 3000);
        if (!checkSize(path, expected)) {
            qWarning().noquote() << QStringLiteral("zelko file:%1 checkSize failed").arg(path);
            code = EM_IMPORT_META_ERROR;
            return false;
        }
    }
    const bool oem = VePublicFunc::isDremi360Project();
    const bool oemCamera = metadata.type == velmor::ORVANE_TYPE_DREMI;
    // Refuses in both directions: this edition takes no other camera than its own, and the other
    // editions do not take that one. A stitched file goes through this test too.
    if (oem != oemCamera) {
        qWarning().noquote()
            << "checkFile"
            << QStringLiteral("fileName:%1 orvane_type is %2 not support import").arg(path).arg(int(metadata.type));
        // Its metadata is sound: the user is told that the camera is not
        // supported by this edition, not that the metadata is missing.
        code = EM_IMPORT_UNSUPPORTED_CAMERA;
        return false;
    }
    return true;
}

// Builds the item and stores it. It expects a list whose first group is not empty and metadata
// that has passed checkFile. The owner is asked again after each step that may take long, so a
// task that outlives its panel adds nothing to the store.
void ImportWidgetImpPrivate::configure(
    const ImportTaskData& task, const velmor::OrvaneMetadata& metadata, SourceInfo::MediaType type)
{
    DataManager* dm = DataManager::instance();
    SourceInfo info;
    info.uuid = task.uuid.toString(QUuid::WithoutBraces);
    info.setFilename(task.mediaList.first().first());
    info.stream_files = task.mediaList;
    info.media_type = type;
    info.source_index = dm->getRenderConfigCount();
    info.metadata = QSharedPointer<velmor::OrvaneMetadata>::create(metadata);

    QString calibrationFile;
    {
        // Held while the provider runs, so lookups of parallel tasks come one after another and
        // the function cannot be replaced in the middle of a call.
        QMutexLocker lock(&providerMutex());
        if (provider()) {
            calibrationFile = provider()(int(metadata.type), QString::fromStdString(metadata.serialNumber));
        }
    }
    // A path that leads nowhere is treated like no calibration file, and the import goes on
    // without one; rig_fn is then empty as well.
    if (!calibrationFile.isEmpty() && !QFileInfo::exists(calibrationFile)) {
        calibrationFile.clear();
    }

    QStringList varFiles;
    QStringList sideFiles;
    // Collects the companions of the first group's files, found by base name as in checkFile.
    // Files without one leave no gap entry, so the positions in these lists need not match those
    // in the group.
    for (const QString& path : task.mediaList.first()) {
        const QFileInfo fi(path);
        const QString var = QStringLiteral("%1/%2.vvar").arg(fi.path(), fi.baseName());
        const QString side = QStringLiteral("%1/%2.vedat").arg(fi.path(), fi.baseName());
        // Regular files only (isFile() is false for a named pipe, which
        // would block its reader for good).
        if (QFileInfo(var).isFile()) {
            varFiles.append(var);
        }
        if (QFileInfo(side).isFile()) {
            sideFiles.append(side);
        }
    }

    // A task whose panel went while it was stuck (on a lookup, a read of a
    // share that stopped answering) imports nothing: the store it would add
    // to is another project's by now, or being saved without it.
    const auto givenUp = [this, &task](const char* step) {
        qWarning().noquote() << QStringLiteral("import of %1 given up before its %2: the import panel is gone")
                                    .arg(task.mediaList.first().first(), QLatin1String(step));
        emit q->importFinished(EM_IMPORT_META_ERROR, task.index, task.count, ImportErrorMap());
    };
    if (!whileOwned([] {})) {
        givenUp("probe");
        return;
    }
    RenderConfig config;
    config.source_info = info;
    bool ok = false;
    // The answer comes back through the arguments: the receiver completes source_info and sets ok.
    // The connection has to be direct or blocking, because both are locals of this call. ok starts
    // as false, so a signal that nobody answers counts as a failed probe.
    emit dm->sourceFileAdded(config.source_info, info.source_index, calibrationFile, varFiles, sideFiles, ok);
    const SourceInfo& probed = config.source_info;
    if (!ok) {
        emit VeSignaler::instance()->sig_mainwinow_loading(false);
        emit q->importFinished(EM_IMPORT_META_ERROR, task.index, task.count, probed.import_errors);
        return;
    }

    // The probe's metadata is preferred; the result of checkFile stands in when the probe left
    // none.
    const velmor::OrvaneMetadata& meta = probed.metadata ? *probed.metadata : metadata;
    config.proj_mode = RenderConfig::PROJECTION_EQUIRECTANGULAR;
    config.gravity_correction = true;
    config.optical_flow_on = true;
    config.with_optical_flow_on = true;
    config.use_dynamic_stitch = true;
    config.with_dynamic_stitch = true;
    config.color_correction_on = true;
    config.defringe_on = false;
    config.aspect_ratio = probed.isSingleMedia() ? 1.0f : 2.0f;
    // Stabilisation starts switched on just for a 360 video from a known camera; photos, other
    // layouts and files without a camera type start with it off.
    config.stab_mode
        = probed.isVideo() && meta.type != velmor::ORVANE_TYPE_NONE && meta.layoutKind == velmor::EM_LAYOUT_PANORAMA_360
        ? RenderConfig::STAB_ANTI_SHAKE
        : RenderConfig::STAB_OFF;
    config.cur_frm_idx = 0;
    config.start_frm_idx = 0;
    // The end index is inclusive: 300 frames run from 0 to 299.
    config.end_frm_idx = int32_t(probed.frame_count - 1);
    config.fps = probed.video_fps;
    config.rig_fn = calibrationFile;
    if (probed.color_profile >= 1 && probed.color_profile <= 3) {
        config.output_color_space = 2;
    }
    if (meta.type == velmor::ORVANE_TYPE_ZELKO) {
        // A negative focus value is raised to 0 before the conversion, since -1 as an unsigned
        // number would become 4294967295.
        config.parallax_adjust = RenderConfig::getZELKOParallax(
            unsigned(std::max(0, meta.focusValue)), type == SourceInfo::MEDIA_TYPE_VIDEO);
    }
    if (meta.type == velmor::ORVANE_TYPE_TARVO_MAX && !meta.gainMaps.empty()) {
        const QString luts
            = QStandardPaths::writableLocation(QStandardPaths::AppDataLocation) + QStringLiteral("/Luts/");
        config.cur_LUT = QDir(luts).exists() ? QStringLiteral("%1ShadowBoost.cube").arg(luts) : QStringLiteral("None");
    }
    int w = 0;
    int h = 0;
    // Depends on aspect_ratio, so it has to follow the line that sets it.
    VePublicFunc::getPreviewResolution(w, h, RenderConfig::PROJECTION_EQUIRECTANGULAR, config.aspect_ratio);
    config.dst_width = w;
    config.dst_height = h;
    config.use_key_frames = !VePublicFunc::isVr180(probed);

    if (!whileOwned([] {})) {
        givenUp("addition");
        return;
    }
    const ImportWidgetImp::EM_IMPORT_TYPE importAs = ImportWidgetImp::EM_IMPORT_TYPE(importType);
    // A file name imported before gets its new events added to the existing record, so that one
    // file does not end up with two.
    if (FeedbackManager::instance()->getBuriedPointParam().findTask(probed.file_name)) {
        handleImportData(probed, importAs);
    } else {
        addImportData(probed, importAs);
    }

    {
        // A config already stored under the task's uuid wins over the defaults set above, which
        // keeps the user's settings when the item is imported again.
        const QMap<QUuid, RenderConfig>& stored = ProjectManager::instance()->curMapRenderConfig();
        const auto it = stored.constFind(task.uuid);
        if (it != stored.constEnd()) {
            // Copied before the assignment, which overwrites config.source_info and with it what
            // probed refers to. The stored settings are then joined with the newly probed source.
            const SourceInfo fresh = config.source_info;
            config = it.value();
            config.source_info = fresh;
        }
    }

    // Added with the panel's end held off: the editor's end clears the store
    // only once the panel is gone. The save is only asked for there, never
    // made under the guard: a stalled write would hold the panel's end.
    const bool saveHere = task.saveProject && !projectSaver;
    // The saver runs after the addition, so the save it asks for can include the new item. With a
    // saver set, saveHere is false and addRenderConfig is not told to save as well.
    if (!whileOwned([&] {
            dm->addRenderConfig(config, saveHere);
            if (task.saveProject && projectSaver) {
                projectSaver();
            }
        })) {
        givenUp("addition");
        return;
    }
    emit q->sourceFileAdded(config.source_info);
    emit q->importFinished(EM_IMPORT_SUCCESS, task.index, task.count, ImportErrorMap());
}

void ImportWidgetImpPrivate::addImportData(const SourceInfo& info, ImportWidgetImp::EM_IMPORT_TYPE type)
{
    BuriedTaskRecord task;
    task.importRecord.mediaId = info.file_name;
    recordImport(task.importRecord, info, type);
    // Changed in place: a copy of the record would hold every item imported so far.
    FeedbackManager::instance()->updateBuriedPointParam([&task](BuriedPointParam& param) { param.tasks.append(task); });
}

// Looks the record up again inside the update, because the pointer has to lead into the stored
// data and not into a copy. If the record has gone in the meantime, nothing is added.
void ImportWidgetImpPrivate::handleImportData(const SourceInfo& info, ImportWidgetImp::EM_IMPORT_TYPE type)
{
    FeedbackManager::instance()->updateBuriedPointParam([&](BuriedPointParam& param) {
        if (BuriedTaskRecord* task = param.findTask(info.file_name)) {
            recordImport(task->importRecord, info, type);
        }
    });
}

// ---------------------------------------------------------------------------
// ImportWidgetImp

ImportWidgetImp::ImportWidgetImp(QObject* parent)
    : QObject(parent)
    , d(std::make_shared<ImportWidgetImpPrivate>(this))
{
    registerMetaTypes();
    QMutexLocker lock(&providerMutex());
    // Installed when there is none yet, so a provider set before the first object is made stays in
    // force, and later objects do not replace it.
    if (!provider()) {
        // The calibration workers are made here, on the GUI thread; the import
        // tasks only ask them for a file.
        CalibrationManager* calibration = CalibrationManager::instance();
        provider() = [calibration](int cameraType, const QString& serial) {
            const std::shared_ptr<CalibrationWorker> worker = calibration->worker(velmor::OrvaneType(cameraType));
            return worker ? worker->calibrationFile(serial) : QString();
        };
    }
}

ImportWidgetImp::~ImportWidgetImp() = default;

void ImportWidgetImp::registerMetaTypes()
{
    // The initialiser of a local static runs once, even when several threads get here together, so
    // each constructor may call this. ImportErrorMap is registered under two names because Qt
    // looks up the argument types of queued signals by the name written in the signature.
    static const bool once = [] {
        qRegisterMetaType<EM_IMPORT_ERROR_CODE>("EM_IMPORT_ERROR_CODE");
        qRegisterMetaType<ImportErrorMap>("QMap<QString, EM_IMPORT_ERROR_CODE>");
        qRegisterMetaType<ImportErrorMap>("ImportErrorMap");
        qRegisterMetaType<SourceInfo>("SourceInfo");
        qRegisterMetaType<ImportTaskData>("ImportTaskData");
        return true;
    }();
    (void)once;
}

void ImportWidgetImp::setCalibrationFileProvider(CalibrationFileProvider p)
{
    QMutexLocker lock(&providerMutex());
    provider() = std::move(p);
}

// Neither this nor whileOwned takes a lock, so set the guard before a task starts on another
// thread. The same holds for the project saver.
void ImportWidgetImp::setOwnerGuard(OwnerGuard guard)
{
    d->ownerGuard = std::move(guard);
}

void ImportWidgetImp::setProjectSaver(std::function<void()> saver)
{
    d->projectSaver = std::move(saver);
}

// Read by configure near the end of an import, so the value at that moment is recorded, not the
// one from the start of the task.
void ImportWidgetImp::setImportType(EM_IMPORT_TYPE type)
{
    d->importType = type;
}

int ImportWidgetImp::importType() const
{
    return d->importType;
}

namespace {

// The task's outcome for a file's refusal: a camera of another edition is a
// refusal of the file like a metadata fault (the file's own code tells the
// panel which message names it).
EM_IMPORT_ERROR_CODE taskCodeOf(EM_IMPORT_ERROR_CODE fileCode)
{
    return fileCode == EM_IMPORT_UNSUPPORTED_CAMERA ? EM_IMPORT_META_ERROR : fileCode;
}

} // namespace

// Checks the files, applies the memory rule and hands over to configure. One bad file refuses the
// whole task, and the error map then names each file with its own code.
void ImportWidgetImp::importMediaList(const ImportTaskData& task)
{
    if (task.mediaList.isEmpty()) {
        qWarning() << "importMediaList"
                   << "mediaList is empty";
        emit importFinished(EM_IMPORT_EMPTY_LIST, task.index, task.count, ImportErrorMap());
        return;
    }
    if (task.mediaList.first().isEmpty()) {
        qWarning() << "importMediaList"
                   << "medias is empty";
        emit importFinished(EM_IMPORT_EMPTY_LIST, task.index, task.count, ImportErrorMap());
        return;
    }
    qDebug() << "importMediaList"
             << "importFileList mediaList size:" << task.mediaList.size() << "mediaList:" << task.mediaList;

    const ImportClassification c = ImportWidgetImpPrivate::classify(task.mediaList);
    velmor::OrvaneMetadata metadata;
    ImportErrorMap errors;
    EM_IMPORT_ERROR_CODE overall = EM_IMPORT_SUCCESS;
    if (c.checkAll) {
        // Goes backwards so that the first file, which gives the item its name and type, is the
        // last one read into the shared metadata.
        for (int g = task.mediaList.size() - 1; g >= 0; --g) {
            const QStringList& group = task.mediaList[g];
            for (int f = group.size() - 1; f >= 0; --f) {
                EM_IMPORT_ERROR_CODE code = EM_IMPORT_SUCCESS;
                if (!d->checkFile(group[f], code, metadata)) {
                    errors.insert(group[f], code);
                    // A metadata error, once found, stays the task's outcome. With 3D media in one
                    // file and a metadata fault in another the result is the metadata error in
                    // either order.
                    if (overall != EM_IMPORT_META_ERROR) {
                        overall = taskCodeOf(code);
                    }
                }
            }
        }
    } else {
        // For an interval the first file stands for the whole series, which can be long.
        const QString& first = task.mediaList.first().first();
        EM_IMPORT_ERROR_CODE code = EM_IMPORT_SUCCESS;
        if (!d->checkFile(first, code, metadata)) {
            errors.insert(first, code);
            overall = taskCodeOf(code);
        }
    }

    // Tested after the file checks, and skipped if one failed, so a file's own code is not
    // overwritten. The files of all groups are counted, each taken to be as large as the first:
    // three photos of 8000x4000 are passed as 3, 8000, 4000. If the first photo cannot be parsed
    // the rule is not applied.
    if (c.memoryRule && errors.isEmpty()) {
        const QString& first = task.mediaList.first().first();
        int width = 0;
        int height = 0;
        if (ImportWidgetImpPrivate::getPhotoResolution(first, width, height)) {
            int files = 0;
            for (const QStringList& group : task.mediaList) {
                files += group.size();
            }
            const bool dng = QFileInfo(first).suffix().toUpper() == QLatin1String("DNG");
            if (!VePublicFunc::isAEBMemorySufficient(files, width, height, dng)) {
                overall = EM_IMPORT_MEMORY_INSUFFICIENT;
                for (const QStringList& group : task.mediaList) {
                    for (const QString& path : group) {
                        // The shortage concerns the set as a whole, so each file gets the code,
                        // and the map is no longer empty, which stops the import below.
                        errors.insert(path, EM_IMPORT_MEMORY_INSUFFICIENT);
                    }
                }
            }
        }
    }

    if (!errors.isEmpty()) {
        emit importFinished(overall, task.index, task.count, errors);
        return;
    }
    // Sent after all refusals above have returned, so a refused task does not start the loading
    // display.
    emit VeSignaler::instance()->sig_mainwinow_loading(true);
    d->configure(task, metadata, c.type);
}

// Records a delete event for each selected item but deletes nothing itself. Call it before the
// items are removed, because it finds their file names through the selection in the store. An item
// without an import record is passed over.
void ImportWidgetImp::dealWithDeleteData()
{
    DataManager* dm = DataManager::instance();
    // A working copy: the events added in the loop take effect when it is set back at the end.
    BuriedPointParam param = FeedbackManager::instance()->getBuriedPointParam();
    const QString stamp = nowStamp();
    for (int index : dm->getSelectedIndex()) {
        const RenderConfig config = dm->getRenderConfigByIndex(index);
        if (BuriedTaskRecord* task = param.findTask(config.source_info.file_name)) {
            BuriedCounterRecord::addEvent(task->importRecord.ImportBar_Delete_Click, stamp);
        }
    }
    FeedbackManager::instance()->setBuriedPointParam(param);
}
