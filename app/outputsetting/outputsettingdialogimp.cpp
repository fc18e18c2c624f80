/*
 * Turns one selected item and a record of page answers into a queued render task. The page's
 * values are first copied into plain data, then a task id and a copy of the item's configuration
 * are fetched, one of two builders fills in size, folder, name, formats and rates, and the result
 * is handed to the task dialog. Steps that touch the task dialog's names or the project's slot are
 * sent to the thread that owns the builder object. The task dialog has to be set before a task is
 * added, or nothing is queued. Stamping the export choices into the usage record is a separate
 * path that reads the configurations afresh.
 */
#include "app/outputsetting/outputsettingdialogimp.h"

#include "app/feedback/feedbackmanager.h"
#include "app/outputsetting/abstractoutputsettingpage.h"
#include "app/outputsetting/outputdatatool.h"
#include "app/project/data/datamanager.h"
#include "app/project/data/outputinfo.h"
#include "app/project/data/projectdata.h"
#include "app/project/data/renderconfig.h"
#include "app/project/projectmanager.h"
#include "app/render/rendertaskdialog.h"
#include "app/renderdata.h"
#include "app/vepublicfunc.h"
#include "ve_cv_core/orvane/orvane_metadata.h"

#include <QDateTime>
#include <QDebug>
#include <QDir>
#include <QFileInfo>
#include <QMetaObject>
#include <QRegularExpression>
#include <QSize>
#include <QThread>
#include <QUuid>

#include <cmath>

namespace {

// Both interval types count as video, so they take the video branches below although such an item
// may consist of single files (see the frame count in addOrvane360Task).
bool isVideoType(int type)
{
    return type == SourceInfo::MEDIA_TYPE_VIDEO || type == SourceInfo::MEDIA_TYPE_INTERVAL
        || type == SourceInfo::MEDIA_TYPE_RAW_INTERVAL;
}

// Stills whose format comes from page.format or, for BMFF sources, from page.bmffFormat. A still
// type outside this list gets page.dngFormat in setFormats.
bool isPlainStill(int type)
{
    return type == SourceInfo::MEDIA_TYPE_IMAGE || type == SourceInfo::MEDIA_TYPE_IMAGE_BRACKET
        || type == SourceInfo::MEDIA_TYPE_IMAGE_PAIR;
}

// Defined by exclusion: a type that is neither NONE nor video is a still. A media type added to
// the enum later would land here and, unless isPlainStill lists it too, take the DNG branch of
// setFormats.
bool isStillType(int type)
{
    return type != SourceInfo::MEDIA_TYPE_NONE && !isVideoType(type);
}

// The project slot of the page a task of this item comes from.
OutputParamSlot& slotOf(OutputParams& params, const SourceInfo& source)
{
    // MEDIA_TYPE_NONE is no still and therefore maps to a video slot. The returned reference
    // points into params, so writing through it changes the caller's data itself.
    const bool still = isStillType(source.media_type);
    switch (source.media_kind) {
    case SourceInfo::ORVANE_MEDIA_QUINDLE_360:
    case SourceInfo::ORVANE_MEDIA_QUINDLE_VR180:
    case SourceInfo::ORVANE_MEDIA_QUINDLE_SINGLE:
        return still ? params.qndPhoto : params.qndVideo;
    case SourceInfo::ORVANE_MEDIA_ZELKO_STEREO:
        return still ? params.zelkoPhoto : params.zelkoVideo;
    // Kinds not listed above share the two cam slots, so they remember one common set of answers
    // for photos and one for videos.
    default:
        return still ? params.camPhoto : params.camVideo;
    }
}

// Items may come without metadata; they report ORVANE_TYPE_NONE, which spares the callers a null
// check before comparing camera types.
int cameraType(const SourceInfo& source)
{
    return source.metadata ? int(source.metadata->type) : int(velmor::ORVANE_TYPE_NONE);
}

bool hasGps(const SourceInfo& source)
{
    return source.metadata && !source.metadata->videoInfo.gpsRecords.empty();
}

int fileCount(const SourceInfo& source)
{
    return int(source.file_names_utf8.size());
}

// The export folder beside the item's first file. An item whose file is
// gone has no folder: the answer is then empty rather than a folder at the
// file-system root.
QString defaultOutputFolder(const SourceInfo& source)
{
    // canonicalFilePath resolves links and gives an empty string for a file that does not exist,
    // which is how a vanished source is noticed here.
    const QString file = QFileInfo(source.file_name).canonicalFilePath();
    const QString folder = file.isEmpty() ? QString() : QFileInfo(file).path();
    // A file lying directly in the root is refused as well: for /a.mp4 the folder is "/", and the
    // answer is empty instead of /VEOutput.
    if (folder.isEmpty() || QDir(folder).isRoot()) {
        qWarning() << "defaultOutputFolder" << "no folder beside the source:" << source.file_name;
        return QString();
    }
    // Example: /clips/a.mp4 gives /clips/VEOutput, or /clips/DROutput if the project check holds.
    // The folder is only named here; the builders create it.
    return folder + (VePublicFunc::isDremi360Project() ? QStringLiteral("/DROutput") : QStringLiteral("/VEOutput"));
}

// The typed name when it is a plain name, else the default name (a name
// that would leave the folder or hide the file is never used).
QString chosenFileName(const PageAnswers& page, const SourceInfo& source, bool aiDenoise)
{
    // Only stills with two or more files are named as merged. An interval item can have many files
    // too, but it counts as video and keeps the ordinary name.
    const bool merged = fileCount(source) >= 2 && isStillType(source.media_type);
    const QString byDefault = AbstractOutputSettingPage::exportName(source.file_name, merged, aiDenoise);
    if (page.fileNameDefault) {
        return byDefault;
    }
    // The cleaned form is tested as well because cleanFileName removes every blank: a name made of
    // blanks alone would otherwise be queued empty.
    if (!AbstractOutputSettingPage::isSafeFileName(page.fileName)
        || OutputSettingDialogImp::cleanFileName(page.fileName).isEmpty()) {
        qWarning() << "chosenFileName" << "typed name refused:" << page.fileName;
        return byDefault;
    }
    // Returned as typed; both builders pass the name through cleanFileName before they queue it.
    return page.fileName;
}

// Sets the output type and format of this task in info. Where a still has a format field of its
// own (HEIF or DNG), the choice also goes to slot, from which queueTask copies it into the
// project; the other branches leave slot untouched.
void setFormats(const PageAnswers& page, const SourceInfo& source, OutputInfo& info, OutputParamSlot& slot)
{
    const int type = source.media_type;
    if (isVideoType(type)) {
        // A video item can also be exported as single images; page.format is then taken as an
        // image format instead of a codec.
        if (page.outputVideo) {
            info.outputType = OutputInfo::OUTPUT_VIDEO;
            info.videoCodec = page.format;
        } else {
            info.outputType = OutputInfo::OUTPUT_IMAGE;
            info.imageFormat = page.format;
        }
    } else if (isPlainStill(type)) {
        info.outputType = OutputInfo::OUTPUT_IMAGE;
        if (source.isBmff()) {
            info.imageFormat = page.bmffFormat;
            slot.heifFormat = page.bmffFormat;
        } else {
            info.imageFormat = page.format;
        }
    } else {
        info.outputType = OutputInfo::OUTPUT_IMAGE;
        info.imageFormat = page.dngFormat;
        slot.dngFormat = page.dngFormat;
    }
}

} // namespace

PageAnswers PageAnswers::fromPage(AbstractOutputSettingPage* page, int selectedCount)
{
    PageAnswers a;
    a.selectedCount = selectedCount;
    // Without a page the defaults of PageAnswers stand, and only the selection count is a real
    // answer.
    if (!page) {
        return a;
    }
    a.useOriginResolution = page->useOriginResolution();
    a.resolutionWidth = page->getResolutionWidth();
    a.resolutionHeight = page->getResolutionHeight();
    a.format = page->getFormat();
    a.dngFormat = page->getDngFormat();
    a.bmffFormat = page->getBmffFormat();
    a.outputVideo = page->outputVideo();
    a.bitrate = page->getBitrate();
    a.bitrateType = page->getBitrateType();
    a.proRes = page->getProRes();
    a.youTubeMetaData = page->useYouTubeMetaData();
    a.ambisonics = page->useAmbisonics();
    a.mute = page->useMute();
    a.gpxFile = page->useGpxFile();
    a.fileNameDefault = page->fileNameDefault();
    a.fileName = page->getfileName();
    a.exportPathDefault = page->exportPathDefault();
    a.exportPath = page->getExportPath();
    a.unstitchedPano = page->unstitchedPano();
    return a;
}

OutputSettingDialogImpPrivate::OutputSettingDialogImpPrivate(OutputSettingDialogImp* owner)
    : q(owner)
{
}

// The direct call on the owner's own thread is required: a blocking queued call to the same thread
// would deadlock. From another thread the call returns only after the work has run, so the lambdas
// may capture locals by reference, but the owner's event loop has to keep running meanwhile.
void OutputSettingDialogImpPrivate::onOwnerThread(const std::function<void()>& work)
{
    if (QThread::currentThread() == q->thread()) {
        work();
    } else {
        QMetaObject::invokeMethod(q, work, Qt::BlockingQueuedConnection);
    }
}

// The layout of the two views decides the size. For a 3840 x 2160 frame, mono and half side by
// side give 3840 x 2160, top-bottom gives 3840 x 4320, and the default case, which doubles the
// width, gives 7680 x 2160.
QSize OutputSettingDialogImpPrivate::getOrvaneZelkoResolution(const RenderConfig& config)
{
    const SourceInfo& source = config.source_info;
    const int w = source.frame_width;
    const int h = source.frame_height;
    switch (config.stereo_mode) {
    case RenderConfig::STEREO_MODE_NONE:
    case RenderConfig::STEREO_MODE_MONO:
    case RenderConfig::STEREO_MODE_HALF_SIDE_BY_SIDE:
        return QSize(w, h);
    case RenderConfig::STEREO_MODE_TOP_BOTTOM:
        return QSize(w, 2 * h);
    case RenderConfig::STEREO_MODE_PARALLEL_VIEW:
        // Only MEDIA_TYPE_VIDEO keeps its frame size in parallel view; other types, intervals
        // included, get the fixed size.
        return source.media_type == SourceInfo::MEDIA_TYPE_VIDEO ? QSize(w, h) : QSize(5328, 2997);
    default:
        return QSize(2 * w, h);
    }
}

void OutputSettingDialogImpPrivate::queueTask(const RenderConfig& config, OutputInfo& info, const OutputParamSlot& formats)
{
    // One step on the GUI thread: the unique name, the project's slot and the
    // hand-over, so no other change of the queue comes in between.
    onOwnerThread([&] {
        // Has to come first: info is copied into data and into the slot below, and both copies
        // must carry the final name.
        renderTaskDialog->checkFileNameExist(info);
        RenderData data;
        data.renderConfig = config;
        data.outputInfo = info;
        const SourceInfo& source = config.source_info;
        const int type = source.media_type;
        OutputParamSlot& slot = slotOf(ProjectManager::instance()->getCurProjData().outputParams, source);
        slot.isSet = true;
        slot.output = info;
        // Only the format field that fits this item is copied. The builder's slot part holds
        // nothing but what setFormats filled in, so copying it whole would overwrite the project's
        // other stored format.
        if (isStillType(type) && !isPlainStill(type)) {
            slot.dngFormat = formats.dngFormat;
        } else if (isPlainStill(type) && source.isBmff()) {
            slot.heifFormat = formats.heifFormat;
        }
        renderTaskDialog->addOneRenderTask(data);
    });
}

bool OutputSettingDialogImpPrivate::startTask(const char* builder, int sourceIndex, RenderConfig& config, OutputInfo& info)
{
    if (!renderTaskDialog) {
        qWarning() << builder << "renderTaskDialog is nullptr";
        return false;
    }
    // config becomes the builder's working copy; the output size is later written into it and not
    // into the item's own configuration.
    config = DataManager::instance()->getRenderConfigByIndex(sourceIndex);
    info.sourceIndex = config.source_info.source_index;
    info.taskId = QUuid::createUuid().toString();
    return true;
}

// The order of the steps matters. setFormats has to run before the ProRes rounding, which needs
// the codec, and before the GPX and sequence steps, which need the output type. The name is
// cleaned near the end because the sequence step may replace it.
bool OutputSettingDialogImpPrivate::addOrvane360Task(const PageAnswers& page, int sourceIndex)
{
    OutputInfo info;
    RenderConfig config;
    if (!startTask("addOrvane360Task", sourceIndex, config, info)) {
        return false;
    }
    const SourceInfo& source = config.source_info;
    const QString uuid = info.taskId;
    const int type = source.media_type;

    // Output size.
    const auto [srcW, srcH] = source.getResolution();
    QSize size(page.resolutionWidth, page.resolutionHeight);
    // With this answer the page's width and height are ignored. The size comes from the
    // configuration's resolution class or, if it has none, from the list that fits the source
    // size.
    if (page.useOriginResolution) {
        const EM_RESOLUTION_TYPE cls = OutputDataTool::switchResolution(config);
        size = cls != RESOLUTION_NONE
            ? OutputDataTool::getMaxResolution(cls)
            : OutputDataTool::getMaxResolution(OutputDataTool::getResolutionList(QSize(srcW, srcH)));
        // Such items keep the size found above even when they are reframed. The width test is
        // strict, so exactly 3840 does not qualify, and intervals do qualify because only
        // MEDIA_TYPE_VIDEO is ruled out.
        const bool keepSecondBrandStill = srcW > 3840 && type != SourceInfo::MEDIA_TYPE_VIDEO
            && cameraType(source) == velmor::ORVANE_TYPE_QUINDLE;
        if (!config.isEquiMode() && !keepSecondBrandStill) {
            const EM_RATIO_TYPE ratio = OutputDataTool::switchRatio(config.aspect_ratio);
            // A reframed view takes its size from the aspect ratio: the largest one for these two
            // camera kinds, the smallest for the rest.
            const bool largest = cameraType(source) == velmor::ORVANE_TYPE_QUINDLE
                || source.media_kind == SourceInfo::ORVANE_MEDIA_TARVO_MAX_SINGLE;
            size = largest ? OutputDataTool::getMaxResolution(ratio) : OutputDataTool::getMinResolution(ratio);
        }
    }
    qDebug() << "addOrvane360Task"
             << QString("output file:%1 resolutionW:%2 resolutionH:%3 ratio:%4 projectionMode:%5")
                    .arg(source.file_name)
                    .arg(size.width())
                    .arg(size.height())
                    .arg(double(config.aspect_ratio))
                    .arg(config.proj_mode);
    config.dst_width = size.width();
    config.dst_height = size.height();

    // Folder and name.
    QString outputPath = page.exportPathDefault ? defaultOutputFolder(source) : page.exportPath;
    info.fileName = chosenFileName(page, source, config.ai_denoise);

    // Formats, bit rate, frame rate, audio.
    OutputParamSlot slotPart;
    setFormats(page, source, info, slotPart);
    // Only a size derived from the source is rounded; one chosen on the page stays as it is. A
    // width of 3840 is 80 x 48 and passes unchanged, while 1000 becomes 1008. The configuration is
    // written again so that it agrees with the size put into info below.
    if (isVideoType(type) && page.outputVideo && page.useOriginResolution && info.videoCodec == OutputInfo::CODEC_PRORES
        && size.width() % 48 != 0) {
        size = OutputSettingDialogImp::proResSize(size);
        config.dst_width = size.width();
        config.dst_height = size.height();
    }
    info.bitrateType = page.bitrateType;
    info.bitrate = page.bitrate;
    info.prores = page.proRes;
    info.width = size.width();
    info.height = size.height();
    // The page's wish counts only for stills in equi mode; for other items the flag is dropped
    // without a message.
    info.unstitchedPano = page.unstitchedPano && config.isEquiMode() && isStillType(type);
    // Type 11 stands for 3 frames per second and type 0 for the source's own rate; other types use
    // the rate held in the configuration.
    if (config.em_videoType == 11) {
        info.fps = 3.0;
    } else if (config.em_videoType == 0) {
        info.fps = source.video_fps;
    } else {
        info.fps = config.fps;
    }
    info.muteAudio = page.mute;
    info.ambisonicAudio = source.has_ambisonic && page.ambisonics && config.isEquiMode();
    // Needs the output type from setFormats: a video exported as images gets no GPX data, even if
    // the source has GPS records.
    info.useGpx = page.gpxFile && hasGps(source) && info.outputType == OutputInfo::OUTPUT_VIDEO;

    // Image sequence: a folder of its own, frames named after the source.
    if (info.outputType == OutputInfo::OUTPUT_IMAGE && isVideoType(type) && !outputPath.isEmpty()) {
        const QString wanted = outputPath + QLatin1Char('/') + OutputSettingDialogImp::sequenceStem(source.file_name);
        // Builds on several pool threads may ask for a folder at once; going through the owner's
        // thread lets them ask one after the other. The task id is passed along with the wanted
        // path.
        onOwnerThread([&] { outputPath = renderTaskDialog->sequenceFilePath(wanted, uuid); });
        // A video yields one image per frame. An interval yields one per file, counted in the
        // first stream if streams are listed and otherwise in the item's file names.
        const int frames = type == SourceInfo::MEDIA_TYPE_VIDEO
            ? int(source.frame_count)
            : (source.stream_files.isEmpty() ? fileCount(source) : source.stream_files.first().size());
        info.sequenceFiles
            = VePublicFunc::sequenceFiles(outputPath, source.file_name, info.suffix(), frames, config.ai_denoise);
        // The task is named after the first frame file, so a typed name is not used for a
        // sequence. completeBaseName cuts only the last suffix: a.b.jpg gives a.b. With an empty
        // list the name chosen earlier stays.
        if (!info.sequenceFiles.isEmpty()) {
            info.fileName = QFileInfo(info.sequenceFiles.first()).completeBaseName();
        }
    }
    info.outputFolder = outputPath;
    // An empty path, the answer for a vanished source, creates nothing. mkpath also makes missing
    // parent folders, which a sequence folder inside a new export folder needs.
    if (!outputPath.isEmpty() && !QFileInfo::exists(outputPath)) {
        QDir().mkpath(outputPath);
    }
    info.fileName = OutputSettingDialogImp::cleanFileName(info.fileName);

    queueTask(config, info, slotPart);
    return true;
}

// Takes the size from the frame and the stereo mode, so the page's resolution answers play no part
// here. The frame rate is the source's own, and no sequence folder is prepared.
bool OutputSettingDialogImpPrivate::addOrvaneZelkoTask(const PageAnswers& page, int sourceIndex)
{
    OutputInfo info;
    RenderConfig config;
    if (!startTask("addOrvaneZelkoTask", sourceIndex, config, info)) {
        return false;
    }
    const SourceInfo& source = config.source_info;
    const QString uuid = info.taskId;

    const QSize size = getOrvaneZelkoResolution(config);
    info.width = size.width();
    info.height = size.height();
    config.dst_width = size.width();
    config.dst_height = size.height();

    QString outputPath = page.exportPathDefault ? defaultOutputFolder(source) : page.exportPath;
    // Only the default folder is created here; one picked on the page is used as it stands. mkdir
    // makes a single level, which is enough because the parent already holds the source file.
    if (page.exportPathDefault && !outputPath.isEmpty() && !QFileInfo::exists(outputPath)) {
        QDir().mkdir(outputPath);
    }
    info.outputFolder = outputPath;
    info.fileName = OutputSettingDialogImp::cleanFileName(chosenFileName(page, source, config.ai_denoise));

    OutputParamSlot slotPart;
    setFormats(page, source, info, slotPart);
    // A single item takes the page's answer as given. With several items one answer covers them
    // all, so it is kept only for those whose stereo mode is one of the two side by side layouts.
    if (page.selectedCount == 1) {
        info.youtubeMetaData = page.youTubeMetaData;
    } else if (page.selectedCount >= 2) {
        info.youtubeMetaData = page.youTubeMetaData
            && (config.stereo_mode == RenderConfig::STEREO_MODE_SIDE_BY_SIDE
                || config.stereo_mode == RenderConfig::STEREO_MODE_HALF_SIDE_BY_SIDE);
    }
    info.bitrateType = page.bitrateType;
    info.bitrate = page.bitrate;
    info.fps = source.video_fps;

    queueTask(config, info, slotPart);
    return true;
}

namespace {

QString stampNow()
{
    return QDateTime::currentDateTime().toString(QStringLiteral("yyyy-MM-dd hh:mm:ss"));
}

// The time is passed in so that all events of one record carry the same stamp.
void stampCommon(const RenderConfig& config, BuriedCounterRecord& r, const QString& now)
{
    auto add = [&](QString& field) { BuriedCounterRecord::addEvent(field, now); };
    if (config.lens_cover_mode == 2) {
        add(r.Export_Stitch_Mode_Lens_Protectors_Click);
    } else if (config.lens_cover_mode == 1) {
        add(r.Export_Stitch_Mode_Dive_Click);
    } else {
        add(r.Export_Stitch_Mode_Normal_Click);
    }
    add(config.defringe_on ? r.Export_Defringe_Check_Click : r.Export_Defringe_Uncheck_Click);
    add(config.color_correction_on ? r.Export_ColorCorrection_Check_Click : r.Export_ColorCorrection_Uncheck_Click);
    add(config.optical_flow_on ? r.Export_SuperSteady_OpticalFlow_Check_Click
                               : r.Export_SuperSteady_OpticalFlow_unCheck_Click);
    // Other projections match neither branch and add no event.
    if (config.proj_mode == RenderConfig::PROJECTION_PLANAR || config.proj_mode == RenderConfig::PROJECTION_CYLINDRICAL) {
        add(r.Export_Reframe_Click);
    } else if (config.proj_mode == RenderConfig::PROJECTION_EQUIRECTANGULAR) {
        add(r.Export_Panorama_Click);
    }
}

void appendRecord(const RenderConfig& config, const BuriedCounterRecord& record)
{
    // The record is attached to the task found under the source's file name; if there is none, it
    // is dropped.
    FeedbackManager::instance()->updateBuriedPointParam([&](BuriedPointParam& param) {
        if (BuriedTaskRecord* task = param.findTask(config.source_info.file_name)) {
            task->exportRecords.append(record);
        }
    });
}

} // namespace

void OutputSettingDialogImpPrivate::handleImageData(const RenderConfig& config)
{
    BuriedCounterRecord record;
    const QString now = stampNow();
    stampCommon(config, record, now);
    // Gravity correction is stamped for stills only; the video handler records stabilisation and
    // frame rate in its place.
    BuriedCounterRecord::addEvent(config.gravity_correction ? record.Export_GravityCorrection_Check_Click
                                                            : record.Export_GravityCorrection_Uncheck_Click,
        now);
    appendRecord(config, record);
}

void OutputSettingDialogImpPrivate::handleVideoData(const RenderConfig& config)
{
    BuriedCounterRecord record;
    const QString now = stampNow();
    stampCommon(config, record, now);
    // stab_mode is the index, so the order is fixed: 0 off, 1 free view, 2 full view locked, 3
    // horizontal follow. Values outside 0 to 3 add no event.
    QString* stab[] = { &record.Export_SuperSteady_Off_Click, &record.Export_SuperSteady_FreeView_Click,
        &record.Export_SuperSteady_FullViewLocked_Click, &record.Export_SuperSteady_HorizontalFollow_Click };
    if (config.stab_mode >= 0 && config.stab_mode < 4) {
        BuriedCounterRecord::addEvent(*stab[config.stab_mode], now);
    }
    // Indexed by em_videoType from 0 to 10. Type 11, the 3 frames per second choice, has no
    // counter and is skipped by the test below, whose limit has to grow with this table.
    QString* rates[] = { &record.Export_FPS_Original_Click, &record.Export_FPS_23_976_Click,
        &record.Export_FPS_24_Click, &record.Export_FPS_25_Click, &record.Export_FPS_29_97_Click,
        &record.Export_FPS_30_Click, &record.Export_FPS_48_Click, &record.Export_FPS_50_Click,
        &record.Export_FPS_50_94_Click, &record.Export_FPS_60_Click, &record.Export_FPS_120_Click };
    if (config.em_videoType >= 0 && config.em_videoType <= 10) {
        BuriedCounterRecord::addEvent(*rates[config.em_videoType], now);
    }
    appendRecord(config, record);
}

OutputSettingDialogImp::OutputSettingDialogImp(QObject* parent)
    : QObject(parent)
    , d(std::make_shared<OutputSettingDialogImpPrivate>(this))
{
}

OutputSettingDialogImp::~OutputSettingDialogImp() = default;

void OutputSettingDialogImp::setTaskDialog(RenderTaskDialog* dialog)
{
    d->renderTaskDialog = dialog;
}

bool OutputSettingDialogImp::addTask(AbstractOutputSettingPage* page, int sourceIndex, bool is360)
{
    // Refused here because fromPage answers a null page with defaults, and a task built from those
    // would be queued.
    if (!page) {
        qWarning() << (is360 ? "addOrvane360Task" : "addOrvaneZelkoTask") << "page is nullptr";
        return false;
    }
    return addTask(PageAnswers::fromPage(page, DataManager::instance()->getSelectedIndex().size()), sourceIndex, is360);
}

bool OutputSettingDialogImp::addTask(const PageAnswers& page, int sourceIndex, bool is360)
{
    return is360 ? d->addOrvane360Task(page, sourceIndex) : d->addOrvaneZelkoTask(page, sourceIndex);
}

// Reads each configuration at the time of the call, so the stamps show the choices as they are
// then. Items of type NONE match neither branch and leave no record.
void OutputSettingDialogImp::handleExportData(const QList<int>& indexes)
{
    for (int index : indexes) {
        const RenderConfig config = DataManager::instance()->getRenderConfigByIndex(index);
        const int type = config.source_info.media_type;
        if (isVideoType(type)) {
            d->handleVideoData(config);
        } else if (isStillType(type)) {
            d->handleImageData(config);
        }
    }
}

// Example: 2000 x 1000 gives 2000 / 48 = 41.67, rounded to 42, so the width is 2016; the height is
// scaled to 1000 x 2016 / 2000 = 1008, which is already even.
QSize OutputSettingDialogImp::proResSize(const QSize& size)
{
    const int w = size.width();
    const int w48 = int(std::lround(double(w) / 48.0)) * 48;
    // A zero width would be the divisor in the height scaling below, so it is answered here with
    // the height unchanged.
    if (w == 0) {
        return QSize(0, size.height());
    }
    return QSize(w48, OutputDataTool::nearestEven(float(size.height()) * float(w48) / float(w)));
}

QString OutputSettingDialogImp::cleanFileName(const QString& name)
{
    // simplified also turns tabs and line breaks into spaces, so removing the spaces afterwards
    // clears them too: " my clip 1 " becomes "myclip1".
    QString cleaned = name.simplified();
    cleaned.remove(QLatin1Char(' '));
    return cleaned;
}

QString OutputSettingDialogImp::sequenceStem(const QString& firstFile)
{
    const QString fileName = QFileInfo(firstFile).fileName();
    const QString base = fileName.section(QLatin1Char('.'), 0, 0);
    // Example: A_B_C_D.x.mp4 is cut to A_B_C_D and gives A_B_C, while A_B.mp4 has two parts and
    // stays A_B. Empty parts count, so A__B_C gives A__B.
    const QStringList parts = base.split(QLatin1Char('_'), Qt::KeepEmptyParts);
    return parts.size() >= 3 ? QStringList(parts.mid(0, 3)).join(QLatin1Char('_')) : base;
}
