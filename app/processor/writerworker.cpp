#include "app/processor/writerworker.h"

#include "app/processor/writerrules.h"
#include "app/project/data/datamanager.h"
#include "app/project/data/exportfailure.h"
#include "app/project/data/exportrates.h"
#include "app/project/data/renderjob.h"
#include "base/callgate.h"
#include "base/velog.h"
#include "media_io/ffmpeg/avdata.h"
#include "media_io/ffmpeg/ffmpegmuxer.h"
#include "media_io/ffmpeg/ffmpegwritervideo.h"
#include "media_io/ffmpeg/sphericalxml.h"
#include "media_io/image/exrhelper.h"
#include "media_io/image/imagecodecmanager.h"
#include "media_io/image/imageparser.h"
#include "media_io/image/metadatahelper.h"
#include "media_io/metadata/boxparser.h"
#include "ve_common/std_utils/filestream.h"
#include "ve_common/std_utils/regularfile.h"
#include "ve_cv_core/orvane/orvane_metadata.h"
#include "ve_cv_core/orvane/orvane_parser.h"
#include "ve_cv_core/raw_processor/dng_helper.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QDebug>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QMetaObject>
#include <QStorageInfo>

#include <exiv2/exiv2.hpp>
#include <opencv2/imgcodecs.hpp>

extern "C" {
#include <libavutil/frame.h>
#include <libavutil/pixfmt.h>
}

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <mutex>
#include <stdexcept>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

namespace {
const char* kModule = "WriterWorker";

// Below this many free bytes on the output's volume a failed write counts as
// the disk being full (the encoder's last buffered write may not have fitted).
constexpr qint64 kNearlyFullBytes = 1 << 20;
// A working file that no process holds is left alone for this long after its
// last change all the same (a studio writing over a network folder whose locks
// do not reach this machine).
constexpr qint64 kStaleWorkingFileSecs = 120;
// How often the output folder, and the free space of its volume, are looked
// at while a video is written.
constexpr qint64 kFolderCheckMs = 2000;
// The free space is looked at on every frame once what was free at the last
// look, less what the file took since, is under this many times what the
// next frames need.
constexpr qint64 kSpaceLookAheadFactor = 4;
// Frames beyond those the encoder holds back that must still fit when a
// frame is written: the stretch until the next look, with room for the
// encoder's rate to swing.
constexpr qint64 kSpaceStretchFrames = 8;
// The file's index: the movie box's fixed part with our additions (blank
// uuid, reserved camera box, spatial sound), and an entry per packet in the
// sample tables (size, time, offset, sync and reordering entries).
constexpr qint64 kIndexBaseBytes = 64 << 10;
constexpr qint64 kIndexBytesPerPacket = 48;
// The file's write buffer, packets queued for interleaving, and the file
// system's own rounding to blocks.
constexpr qint64 kSpaceSlackBytes = 256 << 10;

// An exclusive lock on `path` for the caller, taken without waiting: a
// descriptor >= 0 holding it, or -1 when the file cannot be opened, is no
// regular file (a named pipe at the working name would block a plain open
// for good) or another open file holds the lock (*held then tells which).
int lockFile(const QString& path, int flags, bool* held = nullptr)
{
    if (held) {
        *held = false;
    }
    const QByteArray name = QFile::encodeName(path);
    const int fd = (flags & O_ACCMODE) == O_RDONLY ? velmor::openRegularFileForReading(name.constData())
                                                   : velmor::openFileForWriting(name.constData(), flags, nullptr, false);
    if (fd < 0) {
        return -1;
    }
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        if (held) {
            *held = errno == EWOULDBLOCK;
        }
        ::close(fd);
        return -1;
    }
    return fd;
}

// A movie whose index was written: a finished export (a working file left by
// an export killed midway has none).
bool holdsFinishedMovie(const QString& path)
{
    return velmor::BoxParser::seekBox(QFile::encodeName(path).toStdString(), "moov", 0, 0).found();
}

// Removes a working file no process holds and that holds no finished movie;
// true when it is gone (or was not there).
bool removeLeftover(const QString& path)
{
    if (!QFileInfo::exists(path)) {
        return true;
    }
    bool held = false;
    const int fd = lockFile(path, O_RDONLY, &held);
    if (fd < 0) {
        if (held) {
            logI(kModule, "prepareOutput", __LINE__, "%s is being written by another export: kept\n",
                path.toUtf8().constData());
        }
        return false;
    }
    bool removed = false;
    if (holdsFinishedMovie(path)) {
        logW(kModule, "prepareOutput", __LINE__, "%s is a finished export that could not take its name: kept\n",
            path.toUtf8().constData());
    } else {
        removed = QFile::remove(path);
    }
    ::close(fd);
    return removed;
}

// The first free name of `finalPath`'s folder and suffix made of its base
// name and `tag`: the plain one when `plainFirst` and it is free, else the
// first numbered one ("(1)", "(2)", ...).
QString firstFreePath(const QString& finalPath, const QString& tag, bool plainFirst)
{
    const QFileInfo info(finalPath);
    const QString stem = info.path() + "/" + info.completeBaseName() + tag;
    const QString suffix = info.suffix().isEmpty() ? QString() : "." + info.suffix();
    if (plainFirst && !QFileInfo::exists(stem + suffix)) {
        return stem + suffix;
    }
    for (int n = 1;; ++n) {
        const QString path = QStringLiteral("%1(%2)%3").arg(stem).arg(n).arg(suffix);
        if (!QFileInfo::exists(path)) {
            return path;
        }
    }
}

// Renames `from` to `to` unless something stands at `to`: false with errno
// EEXIST then, and nothing is replaced.
bool renameNoReplace(const QString& from, const QString& to)
{
    const QByteArray f = QFile::encodeName(from), t = QFile::encodeName(to);
    if (::renameat2(AT_FDCWD, f.constData(), AT_FDCWD, t.constData(), RENAME_NOREPLACE) == 0) {
        return true;
    }
    if (errno != EINVAL && errno != ENOSYS && errno != ENOTSUP) {
        return false;
    }
    // A file system that cannot rename without replacing: a second link to
    // the file refuses an existing name as well; where no link can be made,
    // the name is looked at just before.
    if (::link(f.constData(), t.constData()) == 0) {
        ::unlink(f.constData());
        return true;
    }
    if (errno == EEXIST) {
        return false;
    }
    struct stat st { };
    if (::lstat(t.constData(), &st) == 0) {
        errno = EEXIST;
        return false;
    }
    return std::rename(f.constData(), t.constData()) == 0;
}

std::mutex& writeFaultMutex()
{
    static std::mutex mutex;
    return mutex;
}

WriterWorker::BeforeFinalName& beforeFinalName()
{
    static WriterWorker::BeforeFinalName hold;
    return hold;
}

void holdBeforeFinalName(const QString& finalPath)
{
    WriterWorker::BeforeFinalName hold;
    {
        std::lock_guard<std::mutex> lock(writeFaultMutex());
        hold = beforeFinalName();
    }
    if (hold) {
        hold(finalPath);
    }
}

WriterWorker::WriteFault& writeFault()
{
    static WriterWorker::WriteFault fault;
    return fault;
}

int injectedWriteFault(int frameIndex)
{
    WriterWorker::WriteFault fault;
    {
        std::lock_guard<std::mutex> lock(writeFaultMutex());
        fault = writeFault();
    }
    return fault ? fault(frameIndex) : 0;
}

int cameraTypeOf(const RenderConfig& config)
{
    return config.source_info.metadata ? int(config.source_info.metadata->type) : -1;
}

std::string productOf(const RenderConfig& config)
{
    const int type = cameraTypeOf(config);
    return type < 0 ? std::string() : velmor::OrvaneParser::orvaneTypeToStr(type);
}

QString firstFileOf(const SourceInfo& info)
{
    if (!info.stream_files.isEmpty() && !info.stream_files.first().isEmpty()) {
        return info.stream_files.first().first();
    }
    return info.file_name;
}

// Encodes the image by the path's extension and writes the bytes.
bool writeImageFile(const std::string& path, const cv::Mat& image)
{
    const size_t dot = path.rfind('.');
    if (image.empty() || dot == std::string::npos) {
        logE(kModule, __FUNCTION__, __LINE__, "imencode failed!\n");
        return false;
    }
    std::vector<uchar> bytes;
    try {
        if (!cv::imencode(path.substr(dot), image, bytes)) {
            logE(kModule, __FUNCTION__, __LINE__, "imencode failed!\n");
            return false;
        }
    } catch (const cv::Exception& e) {
        logE(kModule, __FUNCTION__, __LINE__, "imencode failed! %s\n", e.what());
        return false;
    }
    // Opened without waiting and checked as opened: a named pipe in the
    // file's place would block the open for good.
    return velmor::writeBytesToFile(path, bytes.data(), bytes.size(), false);
}

// An AVFrame around a copy of a packed picture of `rowBytes` per row.
AVFrame* packedFrame(const cv::Mat& image, int width, int height, int format)
{
    AVFrame* frame = av_frame_alloc();
    if (!frame) {
        return nullptr;
    }
    const int rowBytes = int(image.cols * image.elemSize());
    frame->width = width;
    frame->height = height;
    frame->format = format;
    frame->buf[0] = av_buffer_alloc(size_t(rowBytes) * size_t(image.rows));
    if (!frame->buf[0]) {
        av_frame_free(&frame);
        return nullptr;
    }
    frame->data[0] = frame->buf[0]->data;
    frame->linesize[0] = rowBytes;
    for (int r = 0; r < image.rows; ++r) {
        std::memcpy(frame->data[0] + size_t(r) * size_t(rowBytes), image.ptr(r), size_t(rowBytes));
    }
    return frame;
}
} // namespace

WriterWorker::WriterWorker()
    : m_storeReports(std::make_shared<CallGate>())
    , m_image_parser(std::make_unique<velmor::ImageParser>())
    , m_image_writer(std::make_unique<velmor::ImageWriter>())
{
}

WriterWorker::~WriterWorker()
{
    logW(kModule, "~WriterWorker", __LINE__, "WriterWorker destroy\n");
    releaseWorkingLock();
    m_image_writer.reset();
    m_image_parser.reset();
    m_job_queue.clear();
    m_cur_job.reset();
    m_ffmpeg_writer.reset();
}

void WriterWorker::leaveBehind()
{
    m_storeReports->shut();
}

void WriterWorker::appendJob(QSharedPointer<RenderJob> job)
{
    if (m_stopped.load() || !job) {
        return;
    }
    {
        QMutexLocker lock(&m_job_queue_mutex);
        if (job->outputInfo.taskId != m_accepted_task) {
            logW(kModule, __FUNCTION__, __LINE__, "a job of export %s reached the writer of %s: dropped\n",
                job->outputInfo.taskId.toUtf8().constData(), m_accepted_task.toUtf8().constData());
            return;
        }
        m_job_queue.append(job);
    }
    QMetaObject::invokeMethod(this, "process", Qt::AutoConnection);
}

int WriterWorker::getVideoJobCountInQueue()
{
    QMutexLocker lock(&m_job_queue_mutex);
    int n = 0;
    for (const auto& job : m_job_queue) {
        if (job && job->avData && job->avData->mediaType == 0) {
            ++n;
        }
    }
    return n;
}

void WriterWorker::clearCurrentJob()
{
    QMutexLocker lock(&m_cur_job_mutex);
    m_cur_job.reset();
}

void WriterWorker::clearJobQueue()
{
    QMutexLocker lock(&m_job_queue_mutex);
    m_job_queue.clear();
}

void WriterWorker::mkpath(QString path)
{
    QDir dir(path);
    if (!dir.exists()) {
        dir.mkpath(QStringLiteral("."));
    }
}

std::vector<std::string> WriterWorker::getFilters(const QString& suffix) const
{
    return writerrules::exifFilters(suffix);
}

std::vector<std::pair<std::string, std::string>> WriterWorker::getImageMeta(RenderConfig& config, bool prefixed)
{
    return writerrules::panoramaMeta(config, prefixed, m_output_info.width, m_output_info.height);
}

velmor::ImageInfo WriterWorker::imageInfo(const cv::Mat& image, const std::string& path,
    const std::vector<unsigned char>& exif, const std::vector<unsigned char>& xmp) const
{
    return writerrules::codecRecord(image, path, exif, xmp);
}

void WriterWorker::getCurrentJobFromQueue()
{
    if (m_cur_job && m_cur_job->jobType == RenderJob::JOB_EXPORT) {
        return;
    }
    QMutexLocker lock(&m_job_queue_mutex);
    while (!m_job_queue.isEmpty()) {
        m_cur_job = m_job_queue.takeFirst();
        if (m_cur_job && (m_cur_job->jobType == RenderJob::JOB_EXPORT || m_cur_job->jobType == RenderJob::JOB_END)) {
            return;
        }
        m_cur_job.reset();
    }
}

void WriterWorker::resetProcess(const char* reason)
{
    logE(kModule, "process", __LINE__, "writing failed: %s\n", reason);
    // Nothing more of this export is accepted; the coordinator's cancel ends it as failed.
    m_failed.store(true);
    m_stopped.store(true);
    emit writeFrameFailed();
    m_cur_job.reset();
    m_cur_job_mutex.unlock();
    QMutexLocker lock(&m_job_queue_mutex);
    m_job_queue.clear();
}

void WriterWorker::process()
{
    m_cur_job_mutex.lock();
    getCurrentJobFromQueue();
    if (!m_cur_job) {
        m_cur_job_mutex.unlock();
        QThread::msleep(10);
        return;
    }
    QSharedPointer<RenderJob> job = m_cur_job;
    const bool video = m_output_info.outputType == OutputInfo::OUTPUT_VIDEO;
    if (job->jobType == RenderJob::JOB_END && video) {
        if (m_end_job_count++ == 0) {
            m_cur_job.reset();
            m_cur_job_mutex.unlock();
            return;
        }
        qDebug() << "WriterWorker END_STITCH";
        m_cur_job.reset();
        m_cur_job_mutex.unlock();
        cancelStitching(false);
        return;
    }
    if (!video && job->image.empty()) {
        qDebug() << "WriterWorker END_STITCH";
        m_cur_job.reset();
        m_cur_job_mutex.unlock();
        cancelStitching(false);
        return;
    }
    if (video && !folderStillTakesTheFile()) {
        resetProcess("the output folder takes no more files");
        return;
    }
    if (job->avData && job->avData->mediaType == 1) {
        // Sound of a video export.
        // The unit goes to this file's sound stream whatever the reader numbered it.
        job->avData->streamIndex = m_audio_index;
        if (!m_ffmpeg_writer || m_audio_index < 0 || !m_ffmpeg_writer->encode(job->avData)) {
            noteFailure(causeOfWriteFailure(0));
            resetProcess("Audio Encode failed");
            return;
        }
    } else if (video) {
        m_cur_frm_idx = job->cur_idx;
        if (!roomForTheNextFrames(*job)) {
            resetProcess("the disk is nearly full");
            return;
        }
        const int fault = injectedWriteFault(job->cur_idx);
        if (fault != 0 || !writeVideoFrame(*job)) {
            qDebug() << "Video Encode failed";
            noteFailure(causeOfWriteFailure(fault));
            resetProcess("Video Encode failed");
            return;
        }
        ++m_frames_written;
        const long step = std::lround(m_output_info.fps);
        const int done = job->cur_idx - job->start_idx;
        if (step != 0 && done % step == 0) {
            logD(kModule, "process", __LINE__, "===[Writer Engine]=== Job finished: %d,  Encode job queue size: %d\n",
                done, getVideoJobCountInQueue());
        }
    } else if (!writePhoto(job)) {
        noteFailure(causeOfWriteFailure(0));
        resetProcess("writeImage failed!");
        return;
    }
    if (job->avData && job->avData->mediaType == 0) {
        emit writeFrameFinished(job);
        const int written = job->cur_idx;
        m_storeReports->pass([written] { emit DataManager::instance()->setWriterProgress(written); });
    }
    m_cur_job.reset();
    m_cur_job_mutex.unlock();
}

bool WriterWorker::writeVideoFrame(RenderJob& job)
{
    if (!m_ffmpeg_writer) {
        return false;
    }
    const cv::Mat& image = job.image;
    const int w = m_output_info.width, h = m_output_info.height;
    if (image.empty()) {
        return false;
    }
    if (image.channels() == 3) {
        return *m_ffmpeg_writer << image;
    }
    if (m_output_info.videoCodec == OutputInfo::CODEC_PRORES) {
        // The packed 4:2:2 words of the ProRes layouts, handed over as they are.
        const bool tenBit = image.elemSize() == 4;
        AVFrame* frame = packedFrame(image, w, h, tenBit ? int(AV_PIX_FMT_NONE) : int(AV_PIX_FMT_UYVY422));
        return frame && m_ffmpeg_writer->encode(frame, -1, -1.0, -1);
    }
    // 4:2:0 in one buffer of 1.5 H rows: Y, then U and V (I420) or interleaved UV (NV12).
    if (image.cols != w || image.rows != h * 3 / 2 || !image.isContinuous() || w % 2 || h % 2) {
        logE(kModule, __FUNCTION__, __LINE__, "frame %d: a %d x %d picture does not fit a %d x %d output\n", job.cur_idx,
            image.cols, image.rows, w, h);
        return false;
    }
    const int depth = image.depth();
    const cv::Mat y = image.rowRange(0, h);
    uchar* chroma = const_cast<uchar*>(image.ptr(h));
    if (m_output_info.colorMatrix != 0) {
        const cv::Mat uv(h / 2, w / 2, CV_MAKETYPE(depth, 2), chroma);
        return m_ffmpeg_writer->encode(y, uv, -1, -1.0, -1);
    }
    const size_t plane = size_t(w / 2) * size_t(h / 2) * image.elemSize();
    const cv::Mat u(h / 2, w / 2, CV_MAKETYPE(depth, 1), chroma);
    const cv::Mat v(h / 2, w / 2, CV_MAKETYPE(depth, 1), chroma + plane);
    return m_ffmpeg_writer->encode(y, u, v, -1, -1.0, -1);
}

bool WriterWorker::writePhoto(const QSharedPointer<RenderJob>& shared)
{
    RenderJob& job = *shared;
    const auto reportProgress = [this, &shared](int percent) {
        m_storeReports->pass([&] { emit DataManager::instance()->updateRenderProgress(shared, percent); });
    };
    const int format = m_output_info.imageFormat;
    const QString suffix = m_output_info.fileSuffix;
    const std::vector<std::string> filters = getFilters(suffix.toUpper());
    const auto meta = getImageMeta(job.renderConfig, format != OutputInfo::IMAGE_DNG);
    const SourceInfo& src = job.renderConfig.source_info;
    const bool photoSource = src.media_type != SourceInfo::MEDIA_TYPE_VIDEO;
    Exiv2::ExifData exif;
    std::string swVersion;
    Exiv2::DataBuf icc;
    const int rel = job.cur_idx - job.start_idx;
    if (photoSource) {
        std::string path = src.file_name.toUtf8().toStdString();
        if ((src.media_type == SourceInfo::MEDIA_TYPE_INTERVAL || src.media_type == SourceInfo::MEDIA_TYPE_RAW_INTERVAL)
            && !src.stream_files.isEmpty() && job.cur_idx >= 0 && job.cur_idx < src.stream_files.first().size()) {
            path = src.stream_files.first().at(job.cur_idx).toUtf8().toStdString();
        } else if (path.empty()) {
            path = firstFileOf(src).toUtf8().toStdString();
        }
        if (m_image_parser->parse(path)) {
            swVersion = m_image_parser->userComment("SW_VER");
            exif = velmor::MetadataHelper::exifData(m_image_parser->exifData(), filters);
            icc = std::move(m_image_parser->iccProfData());
        } else {
            logW(kModule, "process", __LINE__, "source photo %s has no readable metadata\n", path.c_str());
        }
    }
    const std::string comment = writerrules::photoComment(productOf(m_render_config), photoSource, swVersion, m_is_stitched);
    const int W = job.outputInfo.width, H = job.outputInfo.height;
    exif["Exif.Image.ImageWidth"] = uint32_t(W);
    exif["Exif.Image.ImageLength"] = uint32_t(H);
    exif["Exif.Photo.UserComment"] = "charset=Ascii " + comment;
    const std::vector<uint8_t> exifBlock = velmor::MetadataHelper::exifContent(exif);
    std::vector<uint8_t> xmpBlock;
    const bool bmff = m_output_info.isBmff();
    if (bmff) {
        xmpBlock = velmor::MetadataHelper::xmpContent(meta);
    }

    // Output path.
    const int mt = src.media_type;
    const bool perFrame = (format == OutputInfo::IMAGE_DNG || format == OutputInfo::IMAGE_EXR)
        ? mt == SourceInfo::MEDIA_TYPE_RAW_INTERVAL
        : (mt == SourceInfo::MEDIA_TYPE_VIDEO || mt == SourceInfo::MEDIA_TYPE_INTERVAL
            || mt == SourceInfo::MEDIA_TYPE_RAW_INTERVAL);
    QString outPath = m_output_info.outputFolder + "/" + m_output_info.fileName + suffix;
    if (perFrame && rel >= 0 && rel < m_output_info.sequenceFiles.size()) {
        outPath = m_output_info.sequenceFiles.at(rel);
    }
    m_output_info.outputFile = outPath;
    m_output_info.outputFileUtf8 = outPath.toUtf8().toStdString();
    const std::string path = m_output_info.outputFileUtf8;

    std::string templatePath = firstFileOf(src).toUtf8().toStdString();
    if (mt == SourceInfo::MEDIA_TYPE_RAW_INTERVAL && !src.stream_files.isEmpty() && job.cur_idx >= 0
        && job.cur_idx < src.stream_files.first().size()) {
        templatePath = src.stream_files.first().at(job.cur_idx).toUtf8().toStdString();
    }
    const velmor::DNGConfig dngConfig { true, 1, velmor::GainmapProcessMode(0), 1.0f, true, mt != SourceInfo::MEDIA_TYPE_RAW_BRACKET, true, true, true };
    Exiv2::XmpData xmp = velmor::MetadataHelper::xmpData(meta);
    auto writeOne = [&](const std::string& p, cv::Mat& image) -> bool {
        switch (format) {
        case OutputInfo::IMAGE_DNG: {
            velmor::DNGHelper dng;
            dng.setGPanoXMP(meta);
            dng.setImageUserComment(comment);
            if (!dng.writeDNG(templatePath, p, image, dngConfig)) {
                logW(kModule, "process", __LINE__, "write dng:%s failed\n", p.c_str());
                return false;
            }
            logI(kModule, "process", __LINE__, "write dng:%s success\n", p.c_str());
            return true;
        }
        case OutputInfo::IMAGE_EXR:
            if (!velmor::exr::exrHelper().writeRGB(p.c_str(), image)) {
                logE(kModule, "process", __LINE__, "OpenEXR file %s could not be written\n", p.c_str());
                return false;
            }
            return true;
        default:
            break;
        }
        if (bmff) {
            if (!velmor::ImageCodecManager::instance()->encode(image, imageInfo(image, p, exifBlock, xmpBlock))) {
                logE(kModule, "process", __LINE__, "writeImage failed!\n");
                return false;
            }
            return true;
        }
        if (!writeImageFile(p, image)) {
            logE(kModule, "process", __LINE__, "writeImage failed!\n");
            return false;
        }
        m_image_writer->setExifData(exif);
        m_image_writer->setXmpData(xmp);
        if (icc.size_ > 0) {
            Exiv2::DataBuf copy(icc.pData_, icc.size_);
            m_image_writer->setIccProfData(copy);
        }
        if (!m_image_writer->writeMetadata(p)) {
            logE(kModule, "process", __LINE__, "metadata of %s could not be written\n", p.c_str());
            return false;
        }
        return true;
    };

    if (!writeOne(path, job.image)) {
        return false;
    }
    const bool unstitched = job.outputInfo.unstitchedPano;
    reportProgress(unstitched ? 85 : 100);
    if (unstitched) {
        cv::Mat* lenses[2] = { &job.lensImage0, &job.lensImage1 };
        for (int i = 0; i < 2; ++i) {
            const std::string lensPath = (m_output_info.outputFolder + "/" + m_output_info.fileName
                + QString("_cam%1").arg(i) + suffix).toUtf8().toStdString();
            if (!writeOne(lensPath, *lenses[i])) {
                logE(kModule, "process", __LINE__, "writeImage failed for unstitched %d!\n", i);
                return false;
            }
            if (i == 0 && format != OutputInfo::IMAGE_DNG && format != OutputInfo::IMAGE_EXR) {
                reportProgress(95);
            }
        }
        reportProgress(100);
    }
    return true;
}

bool WriterWorker::prepareOutput(QSharedPointer<RenderJob> job)
{
    m_kept_path.clear();
    m_failed_file.clear();
    m_left = exportfailure::Leftover();
    m_told_read_only = false;
    m_free_at_look = -1;
    m_written_at_look = 0;
    m_next_space_look = 0;
    m_writing_clock.invalidate();
    m_failed.store(false);
    m_failure_cause.store(exportfailure::Unknown);
    m_stopped.store(true);
    m_end_job_count = 0;
    clearCurrentJob();
    {
        QMutexLocker lock(&m_job_queue_mutex);
        m_job_queue.clear();
        m_accepted_task = job ? job->outputInfo.taskId : QString();
    }
    if (!job) {
        return false;
    }
    m_output_info = job->outputInfo;
    m_render_config = job->renderConfig;
    bool ok = true;
    if (m_output_info.outputType != OutputInfo::OUTPUT_VIDEO) {
        m_output_info.fileSuffix = writerrules::photoSuffixFor(m_output_info.imageFormat, m_output_info.fileSuffix);
        if (!QDir(m_output_info.outputFolder).exists()) {
            logE(kModule, __FUNCTION__, __LINE__, "output folder %s does not exist\n",
                m_output_info.outputFolder.toUtf8().constData());
            ok = false;
        } else {
            removeStaleWorkingFiles();
        }
    } else {
        try {
            ok = prepareVideo(*job);
        } catch (const std::exception& e) {
            qDebug() << "open writer failed: " << QString::fromStdString(m_output_info.outputFileUtf8) << e.what();
            emit serviceError(2, QCoreApplication::translate("WriterWorker", "Open output writer crashed."));
            if (m_ffmpeg_writer) {
                m_ffmpeg_writer->release();
                m_ffmpeg_writer.reset();
            }
            removeWorkingFile();
            ok = false;
        }
    }
    if (!ok) {
        // Nothing is accepted for a failed export, and the task is told why.
        noteFailure(causeOfWriteFailure(0));
        handFailureToQueue();
        emit stitchFailed(m_output_info.taskId);
        return false;
    }
    m_is_stitched = m_render_config.isEquiMode() && SourceInfo::isMediaPanorama(m_render_config.source_info.media_kind);
    m_stopped.store(false);
    return true;
}

bool WriterWorker::prepareVideo(RenderJob& job)
{
    using namespace velmor::ffmpeg;
    m_ffmpeg_writer.reset();
    auto writer = std::make_shared<FFmpegWriterVideo>();
    m_ffmpeg_writer = writer;
    const SourceInfo& src = m_render_config.source_info;
    const int camera = cameraTypeOf(m_render_config);
    // This platform has no hardware encoder session: the CPU encoders (and their quality-based
    // rate control) are used wherever the rule would ask for one.
    const int wanted = writerrules::encodeDeviceFor(
        m_output_info.videoCodec, m_output_info.width, camera, m_output_info.youtubeMetaData);
    const int device = writerrules::kPlatformEncoder ? wanted : 0;
    m_output_info.encodeDevice = device;
    job.outputInfo.encodeDevice = device;
    writerrules::containerFor(m_output_info.videoCodec, m_output_info.fileSuffix, m_output_info.videoEncoder);
    WriterConfig config;
    config.deviceMode = device;
    config.threadCount = 0;
    config.customBoxes = { { "vfix", writerrules::kFixBoxSize } };

    m_fps = float(src.video_fps);
    m_start_frm_idx = m_render_config.start_frm_idx;
    m_cur_frm_idx = m_start_frm_idx;
    m_video_info = src.metadata ? src.metadata->videoInfo : velmor::VideoInfo();
    const velmor::Box& fix = m_video_info.fixBox;
    const std::string content = fix.found() && !fix.path.empty() ? velmor::BoxParser::getBoxContent(fix, 0) : std::string();
    m_capture_time = writerrules::captureTimeFrom(content, fix.tags, firstFileOf(src));

    m_output_info.outputFile = m_output_info.outputFolder + "/" + m_output_info.fileName + m_output_info.fileSuffix;
    m_output_info.outputFileUtf8 = m_output_info.outputFile.toUtf8().toStdString();
    const std::string& path = m_output_info.outputFileUtf8;
    // The file is written under a working name beside the final one and takes
    // its name when it is finished: an export that is killed midway leaves no
    // unplayable file under the final name. Working files left by such
    // exports are removed by the next export into that folder; the lock held
    // on this one keeps it from another export's clean-up however long this
    // export stalls.
    releaseWorkingLock();
    m_writing_path.clear();
    // A file of the final name that is there now is replaced by this export;
    // one that appears while it is written is not.
    m_final_before = stampOf(m_output_info.outputFile);
    if (QDir(m_output_info.outputFolder).exists()) {
        removeStaleWorkingFiles();
        m_writing_path = freeWorkingPathFor(m_output_info.outputFile).toUtf8().toStdString();
    }
    if (m_writing_path.empty() || !lockWorkingFile()
        || !writer->open(m_writing_path, config, writerrules::containerFormatOf(m_output_info.fileSuffix))) {
        qDebug() << "open ffmpeg_writer failed: " << QString::fromStdString(path);
        emit serviceError(2, QCoreApplication::translate("WriterWorker", "Open video writer failed."));
        writer->release();
        m_ffmpeg_writer.reset();
        removeWorkingFile();
        return false;
    }

    const int w = m_output_info.width, h = m_output_info.height;
    const writerrules::SphericalLayout layout = writerrules::sphericalLayoutFor(camera == velmor::ORVANE_TYPE_ZELKO,
        m_output_info.youtubeMetaData, m_render_config.isEquiMode(), src.isVR180Media(), src.isSingleMedia(),
        m_render_config.stereo_mode, w, h);
    if (!layout.map.empty() && writer->muxer) {
        writer->muxer->sphericalXml = velmor::getSphericalString(layout.map, 1024);
    }
    std::shared_ptr<OutputStream> video = writer->addVideoStream();
    if (!video) {
        throw std::runtime_error("no video stream");
    }
    video->set(CODEC_NAME, m_output_info.videoEncoder);
    video->set(WIDTH, w);
    video->set(HEIGHT, h);
    video->set(FPS, m_output_info.fps);
    video->set(PRESET, exportrates::kQualityPreset);
    video->set(SAMPLE_ASPECT_RATIO, layout.sampleAspect);
    video->set(STEREO_MODE, layout.stereoLayout);
    video->set(PROJECTION, layout.projection);
    // The read-back packs every layout (4:2:0 at 8 and 10 bits, the ProRes
    // words) in studio levels: black at code 16 (64), white at 235 (940). The
    // stream says so, and every player and the studio's own reader decode it
    // back to the rendered RGB.
    video->set(FULL_RANGE, writerrules::kExportFullRange);
    const int space = m_render_config.output_color_space;
    if (src.video_stream) {
        if (space == 0) {
            video->set(COLOR_SPACE, 1);
            video->set(COLOR_TRANSFER, 1);
            video->set(COLOR_PRIMARIES, 1);
        } else {
            video->set(COLOR_SPACE, 2);
            video->set(COLOR_TRANSFER, space == 1 ? 1 : 3);
            video->set(COLOR_PRIMARIES, 2);
            // Mastering-display data describes a display-referred (PQ) master; an
            // HLG stream is scene-referred and carries none, or tools take it for HDR10.
            if (writerrules::carriesMasteringDisplay(space)) {
                const double md[10] = { 0.708, 0.292, 0.170, 0.797, 0.131, 0.046, 0.3127, 0.3290, 0.02, 1200 };
                std::copy(md, md + 10, video->config.masteringDisplay);
                video->config.hasLuminance = true;
                video->config.hasPrimaries = true;
            }
        }
    }
    const bool tenBit = writerrules::tenBitVideo(space, src.media_type, src.bit_depth);
    video->set(HIGH_BIT_DEPTH, tenBit ? 1 : 0);
    video->set(PRORES_PIXEL_FORMAT, tenBit ? writerrules::fourcc('v', '2', '1', '0') : exportrates::kProRes8BitLayout);
    writerrules::applyRateControl(*video, m_output_info, device, src.isInterval());

    m_audio_index = -1;
    if (src.audio_stream && !m_output_info.muteAudio) {
        std::shared_ptr<OutputStream> audio = writer->addAudioStream();
        if (!audio) {
            throw std::runtime_error("no audio stream");
        }
        m_audio_index = int(writer->muxer->outputStreams().size()) - 1;
        audio->copyFrom(src.audio_stream);
        audio->config.frameRate = m_output_info.fps;
        if (src.has_ambisonic && !m_output_info.ambisonicAudio) {
            av_channel_layout_uninit(&audio->config.channelLayout);
            AVChannelLayout stereo = AV_CHANNEL_LAYOUT_STEREO;
            av_channel_layout_copy(&audio->config.channelLayout, &stereo);
        }
    }
    const int opened = writer->openOutputIO(true);
    if (opened < 0) {
        qDebug() << "ffmpeg_writer open output IO failed";
        emit serviceError(2, QCoreApplication::translate("WriterWorker", "Open video writer output IO failed."));
        writer->release();
        m_ffmpeg_writer.reset();
        removeWorkingFile();
        return false;
    }
    if (opened == 2) {
        m_output_info.encodeDevice = 0;
        job.outputInfo.encodeDevice = 0;
    }
    m_frames_written = 0;
    m_writing_clock.start();
    m_next_folder_check = kFolderCheckMs;
    return true;
}

void WriterWorker::removeWorkingFile()
{
    if (!m_writing_path.empty()) {
        QFile::remove(QString::fromStdString(m_writing_path));
    }
    releaseWorkingLock();
}

bool WriterWorker::lockWorkingFile()
{
    releaseWorkingLock();
    const QString path = QString::fromStdString(m_writing_path);
    m_writing_lock = lockFile(path, O_WRONLY | O_CREAT | O_TRUNC);
    if (m_writing_lock < 0) {
        logE(kModule, "prepareOutput", __LINE__, "working file %s could not be created and locked: %s\n",
            m_writing_path.c_str(), std::strerror(errno));
        m_writing_path.clear();
        return false;
    }
    return true;
}

void WriterWorker::releaseWorkingLock()
{
    if (m_writing_lock >= 0) {
        ::close(m_writing_lock);
        m_writing_lock = -1;
    }
}

QString WriterWorker::freeWorkingPathFor(const QString& finalPath)
{
    const QString usual = writerrules::workingPathFor(finalPath);
    const QString stem = usual.left(usual.size() - int(qstrlen(".writing")));
    QString path = usual;
    for (int n = 1; !removeLeftover(path); ++n) {
        path = QStringLiteral("%1.%2.writing").arg(stem).arg(n);
    }
    return path;
}

int WriterWorker::folderProblem() const
{
    const QByteArray folder = QFile::encodeName(m_output_info.outputFolder);
    struct stat st { };
    if (folder.isEmpty() || ::stat(folder.constData(), &st) != 0 || !S_ISDIR(st.st_mode)) {
        return exportfailure::FolderGone;
    }
    if (::access(folder.constData(), W_OK) != 0) {
        return exportfailure::FolderReadOnly;
    }
    return exportfailure::Unknown;
}

bool WriterWorker::folderStillTakesTheFile()
{
    if (!m_writing_clock.isValid() || m_writing_clock.elapsed() < m_next_folder_check) {
        return true;
    }
    m_next_folder_check = m_writing_clock.elapsed() + kFolderCheckMs;
    const int problem = folderProblem();
    if (problem == exportfailure::Unknown) {
        return true;
    }
    if (problem == exportfailure::FolderReadOnly) {
        // The open file still takes the frames (a file system that turned
        // read-only refuses them, and that write failure ends the export): the
        // export is finished into it, and kept under its working name when the
        // folder refuses the final one.
        if (!m_told_read_only) {
            logW(kModule, "process", __LINE__, "the output folder %s became read-only: %s is written to its end\n",
                m_output_info.outputFolder.toUtf8().constData(), m_writing_path.c_str());
            m_told_read_only = true;
        }
        return true;
    }
    logE(kModule, "process", __LINE__, "the output folder %s is gone\n",
        m_output_info.outputFolder.toUtf8().constData());
    noteFailure(problem);
    return false;
}

bool WriterWorker::roomForTheNextFrames(const RenderJob& job)
{
    if (!m_ffmpeg_writer || !m_ffmpeg_writer->muxer || m_writing_lock < 0 || !m_writing_clock.isValid()) {
        return true;
    }
    const qint64 written = m_ffmpeg_writer->muxer->bytesWritten();
    const qint64 need = spaceForTheNextFrames(job);
    const qint64 now = m_writing_clock.elapsed();
    // A look at the volume is cheap but not free (a network share answers
    // over the wire): it is taken every few seconds, and on every frame once
    // what was free at the last look, less what this file took since, comes
    // near what the next frames need.
    if (now < m_next_space_look
        && (m_free_at_look < 0 || m_free_at_look - (written - m_written_at_look) > kSpaceLookAheadFactor * need)) {
        return true;
    }
    m_next_space_look = now + kFolderCheckMs;
    struct statvfs volume { };
    if (::fstatvfs(m_writing_lock, &volume) != 0) {
        // Not known: a write that fails for want of space says it.
        logW(kModule, "process", __LINE__, "the free space of %s cannot be read: %s\n", m_writing_path.c_str(),
            std::strerror(errno));
        m_free_at_look = -1;
        return true;
    }
    m_free_at_look = qint64(volume.f_bavail) * qint64(volume.f_frsize);
    m_written_at_look = written;
    if (m_free_at_look >= need) {
        return true;
    }
    logW(kModule, "process", __LINE__,
        "%lld bytes are free beside %s, the next frames and the file's index need about %lld: the export ends "
        "after %d frames, before the disk is full\n",
        static_cast<long long>(m_free_at_look), m_writing_path.c_str(), static_cast<long long>(need), m_frames_written);
    noteFailure(exportfailure::DiskNearlyFull);
    return false;
}

qint64 WriterWorker::spaceForTheNextFrames(const RenderJob& job) const
{
    const velmor::ffmpeg::FFmpegMuxer& muxer = *m_ffmpeg_writer->muxer;
    // The video stream is the file's first; the others hold the sound.
    const velmor::ffmpeg::FFmpegMuxer::PacketTally video = muxer.packetsWritten(0);
    const velmor::ffmpeg::FFmpegMuxer::PacketTally all = muxer.packetsWritten();
    const bool intraOnly = m_output_info.videoCodec == OutputInfo::CODEC_PRORES;
    // Frames the encoder holds back (its look-ahead) reach the file with the
    // next ones, or when the file is finished.
    const qint64 held = std::max<qint64>(0, qint64(m_frames_written) - video.packets);
    const qint64 frames = held + kSpaceStretchFrames;
    // A key frame as the encoder wrote them, or before its first, a quarter
    // of the picture as it arrives (more than any of the encoders makes of
    // one); the stretch holds those of its groups of pictures and one more (a
    // change of scene).
    const qint64 key = video.keyPackets > 0 ? video.keyBytes / video.keyPackets + 1
                                            : qint64(job.image.total() * job.image.elemSize()) / 4 + 1;
    const qint64 gop = std::max(1, velmor::ffmpeg::defaultStreamConfig.gopSize);
    const qint64 keys = intraOnly ? frames : std::min(frames, (frames + gop - 1) / gop + 1);
    // A frame between key frames as the encoder wrote them; before its first,
    // what it wrote so far spread over the frames it was given (a guess that
    // errs low rather than end an export that fits for fear of a few frames).
    const qint64 between = video.packets - video.keyPackets;
    const qint64 other = intraOnly ? key
        : between > 0             ? (video.bytes - video.keyBytes) / between + 1
                                  : video.bytes / std::max<qint64>(1, m_frames_written) + 1;
    // The sound that comes with a frame.
    const qint64 sound = (all.bytes - video.bytes) / std::max<qint64>(1, video.packets);
    const qint64 index = kIndexBaseBytes + kIndexBytesPerPacket * (all.packets + 2 * frames);
    return (keys * key + (frames - keys) * other + frames * sound) * 3 / 2 + index + kSpaceSlackBytes;
}

void WriterWorker::markFailed(QString reason, int cause)
{
    logE(kModule, __FUNCTION__, __LINE__, "export fails: %s\n", reason.toUtf8().constData());
    noteFailure(cause);
    m_failed.store(true);
    m_stopped.store(true);
}

void WriterWorker::setWriteFaultForTests(WriteFault fault)
{
    std::lock_guard<std::mutex> lock(writeFaultMutex());
    writeFault() = std::move(fault);
}

void WriterWorker::setBeforeFinalNameForTests(BeforeFinalName hold)
{
    std::lock_guard<std::mutex> lock(writeFaultMutex());
    beforeFinalName() = std::move(hold);
}

QString WriterWorker::partialPathFor(const QString& finalPath)
{
    return firstFreePath(finalPath, QStringLiteral(" (partial)"), true);
}

QString WriterWorker::numberedPathFor(const QString& finalPath)
{
    return firstFreePath(finalPath, QString(), false);
}

WriterWorker::FileStamp WriterWorker::stampOf(const QString& path)
{
    FileStamp stamp;
    struct stat st { };
    if (::stat(QFile::encodeName(path).constData(), &st) != 0) {
        return stamp;
    }
    stamp.exists = true;
    stamp.folder = S_ISDIR(st.st_mode);
    stamp.device = quint64(st.st_dev);
    stamp.inode = quint64(st.st_ino);
    stamp.size = qint64(st.st_size);
    stamp.modifiedNs = qint64(st.st_mtim.tv_sec) * 1000000000LL + qint64(st.st_mtim.tv_nsec);
    return stamp;
}

void WriterWorker::removeStaleWorkingFiles() const
{
    const QDir folder(m_output_info.outputFolder);
    const QDateTime now = QDateTime::currentDateTimeUtc();
    const QFileInfoList entries
        = folder.entryInfoList({ QStringLiteral(".*.writing") }, QDir::Files | QDir::Hidden | QDir::NoDotAndDotDot);
    for (const QFileInfo& entry : entries) {
        // A file still growing may belong to another studio writing into this folder.
        if (entry.lastModified().toUTC().secsTo(now) < kStaleWorkingFileSecs) {
            continue;
        }
        if (removeLeftover(entry.absoluteFilePath())) {
            logW(kModule, "prepareOutput", __LINE__, "removed %s, left by an export that did not end\n",
                entry.absoluteFilePath().toUtf8().constData());
        }
    }
}

void WriterWorker::noteFailure(int cause)
{
    int none = exportfailure::Unknown;
    m_failure_cause.compare_exchange_strong(none, cause);
}

int WriterWorker::causeOfWriteFailure(int err) const
{
    if (err == ENOSPC || err == EDQUOT) {
        return exportfailure::DiskFull;
    }
    const QString folder = m_output_info.outputFolder;
    if (const int problem = folderProblem()) {
        return problem;
    }
    const QStorageInfo volume(folder);
    if (volume.isValid() && volume.bytesAvailable() >= 0 && volume.bytesAvailable() < kNearlyFullBytes) {
        return exportfailure::DiskFull;
    }
    return exportfailure::WriteFailed;
}

void WriterWorker::handFailureToQueue() const
{
    const int cause = m_failure_cause.load();
    QString detail;
    switch (cause) {
    case exportfailure::DiskFull:
    case exportfailure::DiskNearlyFull:
    case exportfailure::FolderGone:
    case exportfailure::FolderReadOnly:
        detail = m_output_info.outputFolder;
        break;
    case exportfailure::FinishedNotNamed:
        detail = m_kept_path;
        break;
    case exportfailure::SourceEndsEarly:
    case exportfailure::SoundFailed:
        detail = m_render_config.source_info.file_name;
        break;
    default:
        detail = !m_failed_file.isEmpty()
            ? m_failed_file
            : m_output_info.outputFolder + "/" + m_output_info.fileName + m_output_info.fileSuffix;
        break;
    }
    // A writer left behind tells the queue nothing: a note kept under the
    // task's identifier would be taken by a later run of the same task.
    m_storeReports->pass(
        [&] { exportfailure::note(m_output_info.taskId, exportfailure::Cause(cause), detail, m_left); });
}

void WriterWorker::finishVideoFile(bool canceled)
{
    qDebug() << "m_ffmpeg_writer release started!";
    const bool released = m_ffmpeg_writer->release();
    m_ffmpeg_writer.reset();
    m_writing_clock.invalidate();
    qDebug() << "m_ffmpeg_writer release finished!";
    if (!released) {
        logE(kModule, "cancelStitching", __LINE__, "the file %s could not be finished\n",
            m_output_info.outputFileUtf8.c_str());
        noteFailure(causeOfWriteFailure(0));
        m_failed.store(true);
    }
    const bool failed = m_failed.load();
    if (failed && m_frames_written == 0) {
        // Not one frame was written: there is nothing to keep.
        removeWorkingFile();
        m_writing_path.clear();
        return;
    }
    const std::string& path = m_writing_path;
    const QString working = QString::fromStdString(path);
    if (!released && !holdsFinishedMovie(working)) {
        // The file has no index (mostly for want of space to write it): no
        // player can read it, and kept it would only hold the space it takes.
        if (QFile::remove(working)) {
            logE(kModule, "cancelStitching", __LINE__, "%s could not be finished and was removed\n", path.c_str());
            m_left.unplayableRemoved = true;
        } else if (QFileInfo::exists(working)) {
            logE(kModule, "cancelStitching", __LINE__, "%s could not be finished nor removed\n", path.c_str());
        }
        releaseWorkingLock();
        m_writing_path.clear();
        return;
    }
    if (released) {
        const velmor::Box& fix = m_video_info.fixBox;
        const std::string content
            = fix.found() && !fix.path.empty() ? velmor::BoxParser::getBoxContent(fix, 0) : std::string();
        const std::string block
            = writerrules::fixBoxBlock(productOf(m_render_config), content, fix.tags, m_is_stitched);
        if (!writerrules::writeFixBox(path, block)) {
            logW(kModule, "cancelStitching", __LINE__, "no camera box in %s: tags not written\n", path.c_str());
        }
        uint32_t seconds = 0;
        if (writerrules::movieTime(m_capture_time, m_start_frm_idx, m_fps, seconds)) {
            if (!writerrules::writeMovieTime(path, seconds)) {
                logW(kModule, "cancelStitching", __LINE__, "no movie header in %s: time not written\n", path.c_str());
            }
        }
    }
    // A finished export takes the final name. A cancelled or failed one holds
    // the frames written before it ended: they are kept beside it, under a
    // name that says so, never over a file of the final name.
    const bool partial = canceled || failed;
    int err = 0;
    const QString target = nameTheFile(partial, &err);
    if (target.isEmpty()) {
        logE(kModule, "cancelStitching", __LINE__, "%s could not be renamed: %s\n", path.c_str(), std::strerror(err));
        if (QFileInfo::exists(working)) {
            // The file stays under its working name, which the clean-up of
            // later exports leaves alone when it holds a finished movie; the
            // queue says where it is.
            if (partial) {
                noteFailure(causeOfWriteFailure(err));
                m_left.keptPath = working;
                m_left.keptFrames = m_frames_written;
            } else {
                m_kept_path = working;
                noteFailure(exportfailure::FinishedNotNamed);
            }
        } else {
            noteFailure(causeOfWriteFailure(err));
        }
        m_failed.store(true);
        releaseWorkingLock();
        m_writing_path.clear();
        return;
    }
    releaseWorkingLock();
    m_writing_path.clear();
    if (partial) {
        logI(kModule, "cancelStitching", __LINE__, "the %d frames written before the %s were kept as %s\n",
            m_frames_written, failed ? "failure" : "cancel", target.toUtf8().constData());
        m_left.keptPath = target;
        m_left.keptFrames = m_frames_written;
    } else if (target != m_output_info.outputFile) {
        logW(kModule, "cancelStitching", __LINE__,
            "%s was written by another export while this one was: this one is kept as %s\n",
            m_output_info.outputFileUtf8.c_str(), target.toUtf8().constData());
        m_storeReports->pass([&] { exportfailure::noteWrittenAs(m_output_info.taskId, target); });
        m_output_info.outputFile = target;
        m_output_info.outputFileUtf8 = target.toUtf8().toStdString();
    }
    if (failed) {
        return;
    }
    if (m_output_info.useGpx && !m_capture_time.empty()) {
        const QFileInfo out(target);
        const std::string gpx = (out.absolutePath() + "/" + out.completeBaseName() + ".GPX").toUtf8().toStdString();
        int err = 0;
        if (!DataManager::writeGPXFile(m_render_config.source_info, gpx, m_start_frm_idx, m_cur_frm_idx, &err)) {
            logE(kModule, "cancelStitching", __LINE__, "GPX file %s could not be written: %s\n", gpx.c_str(),
                std::strerror(err));
            m_failed_file = QString::fromStdString(gpx);
            // The video is complete under its name and stays: the queue says
            // so beside the track's cause.
            m_left.finishedPath = target;
            noteFailure(causeOfWriteFailure(err));
            m_failed.store(true);
        }
    }
}

WriterWorker::Replaced WriterWorker::replaceTheFileOfBefore(int* err)
{
    const QString working = QString::fromStdString(m_writing_path);
    const QByteArray w = QFile::encodeName(working), f = QFile::encodeName(m_output_info.outputFile);
    // A folder under the final name is never replaced: the rename refuses it.
    if (m_final_before.folder) {
        if (std::rename(w.constData(), f.constData()) == 0) {
            return Replaced::Yes;
        }
        *err = errno;
        return Replaced::Failed;
    }
    // The two names are exchanged, not the old one overwritten: between the
    // look at the final name and the rename, another export of the name may
    // have put its file there, and that one is never removed.
    if (::renameat2(AT_FDCWD, w.constData(), AT_FDCWD, f.constData(), RENAME_EXCHANGE) != 0) {
        const int e = errno;
        if (e == ENOENT) {
            // The file of before went meanwhile: nothing to replace.
            return Replaced::NotThatFile;
        }
        if (e != EINVAL && e != ENOSYS && e != ENOTSUP) {
            *err = e;
            return Replaced::Failed;
        }
        // A file system that cannot exchange names: the name is replaced, as
        // the look just before found the file of before there.
        if (std::rename(w.constData(), f.constData()) == 0) {
            return Replaced::Yes;
        }
        *err = errno;
        return Replaced::Failed;
    }
    // The file that stood under the final name now has the working name.
    if (stampOf(working) == m_final_before) {
        if (::unlink(w.constData()) != 0) {
            logW(kModule, "cancelStitching", __LINE__, "the replaced %s could not be removed from %s: %s\n",
                m_output_info.outputFileUtf8.c_str(), m_writing_path.c_str(), std::strerror(errno));
        }
        return Replaced::Yes;
    }
    // Another file took the name since the look: it gets its name back.
    if (::renameat2(AT_FDCWD, w.constData(), AT_FDCWD, f.constData(), RENAME_EXCHANGE) != 0) {
        logE(kModule, "cancelStitching", __LINE__,
            "%s took the name of a file written meanwhile, which is kept as %s and could not get its name back: %s\n",
            m_output_info.outputFileUtf8.c_str(), m_writing_path.c_str(), std::strerror(errno));
        return Replaced::Yes;
    }
    return Replaced::NotThatFile;
}

QString WriterWorker::nameTheFile(bool partial, int* err)
{
    const QString working = QString::fromStdString(m_writing_path);
    const QString final = m_output_info.outputFile;
    *err = 0;
    // Free names are chosen before the rename, which refuses to replace what
    // another export put there in between: the next free name is taken then.
    auto firstFree = [&](const std::function<QString()>& freeName) {
        constexpr int kTries = 100;
        for (int i = 0; i < kTries; ++i) {
            const QString target = freeName();
            if (renameNoReplace(working, target)) {
                return target;
            }
            if ((*err = errno) != EEXIST) {
                break;
            }
        }
        return QString();
    };
    if (partial) {
        return firstFree([&] { return partialPathFor(final); });
    }
    // A re-export replaces the file that stood under its name when it began;
    // a file that took the name since (another export of the same name that
    // finished meanwhile) stays, and this export takes a numbered name.
    const FileStamp there = stampOf(final);
    const bool replace = there.exists && there == m_final_before;
    holdBeforeFinalName(final);
    if (replace) {
        switch (replaceTheFileOfBefore(err)) {
        case Replaced::Yes:
            return final;
        case Replaced::Failed:
            return QString();
        case Replaced::NotThatFile:
            break; // another file took the name meanwhile: it stays
        }
    }
    if (renameNoReplace(working, final)) {
        return final;
    }
    if ((*err = errno) != EEXIST) {
        return QString();
    }
    return firstFree([&] { return numberedPathFor(final); });
}

void WriterWorker::cancelStitching(bool canceled)
{
    QElapsedTimer timer;
    timer.start();
    const bool wasStopped = m_stopped.exchange(true);
    if (wasStopped && !m_failed.load() && !m_ffmpeg_writer) {
        // The export already ended (or never opened): a late cancel changes nothing.
        logD(kModule, __FUNCTION__, __LINE__, "cancel after the export ended ignored\n");
        return;
    }
    auto current = [this] {
        QMutexLocker lock(&m_cur_job_mutex);
        return bool(m_cur_job);
    };
    const bool video = m_output_info.outputType == OutputInfo::OUTPUT_VIDEO;
    if (video && m_ffmpeg_writer) {
        while (current()) {
            printf_output(__FILE__, "cancelStitching", __LINE__, "\nWriter job not finished!\n\n");
            QThread::msleep(20);
        }
        finishVideoFile(canceled);
    } else {
        qDebug() << "stitching canceled" << canceled;
        while (current()) {
            printf_output(__FILE__, "cancelStitching", __LINE__, "\nWriter job not finished!\n");
            QThread::msleep(100);
        }
    }
    clearJobQueue();
    clearCurrentJob();
    const QString task = m_output_info.taskId;
    if (m_failed.exchange(false)) {
        qDebug() << "stitching failed";
        handFailureToQueue();
        emit stitchFailed(task);
    } else if (canceled) {
        qDebug() << "stitching canceled";
        emit stitchCanceled(task);
    } else {
        qDebug() << "stitching finished";
        emit stitchFinished(task);
    }
    printf_output(__FILE__, "cancelStitching", __LINE__, "[cpu timer] ReleaseWriter %.2f ms\n", double(timer.nsecsElapsed()) / 1e6);
}

void WriterWorker::shutDown()
{
    exit(0);
    moveToThread(QCoreApplication::instance()->thread());
}
