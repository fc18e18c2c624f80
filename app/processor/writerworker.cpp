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
#include "media_io/ffmpeg/mp4additions.h"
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
#include <QRegularExpression>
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
// frame is written: the one written now and the next.
constexpr qint64 kSpaceStretchFrames = 2;
// The file system's own rounding to blocks and bookkeeping.
constexpr qint64 kSpaceSlackBytes = 64 << 10;
// freeOnVolume() of a volume that reports no size.
constexpr qint64 kVolumeUnsized = -2;

// An exclusive lock on `path` for the caller, taken without waiting: a
// descriptor >= 0 holding it, or -1 when the file cannot be opened, is no
// regular file (a named pipe at the working name would block a plain open
// for good), is a symbolic link (opened for reading, never followed) or
// another open file holds the lock (*held then tells which).
int lockFile(const QString& path, int flags, bool* held = nullptr)
{
    if (held) {
        *held = false;
    }
    const QByteArray name = QFile::encodeName(path);
    const int fd = (flags & O_ACCMODE) == O_RDONLY
        ? velmor::openOwnRegularFileForReading(name.constData())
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

// How the studio's muxer begins every movie it writes, up to the header of
// its media data: the file type box it gives an MP4 of H.264, one of H.265,
// a QuickTime movie, each followed by the padding box it puts before the
// media data. The media data's header (its size, then "mdat") follows.
const QByteArray kMovieStarts[] = {
    QByteArray("\0\0\0\x20" "ftypisom\0\0\x02\0" "isomiso2avc1mp41" "\0\0\0\x08" "free", 40),
    QByteArray("\0\0\0\x1c" "ftypisom\0\0\x02\0" "isomiso2mp41" "\0\0\0\x08" "free", 36),
    QByteArray("\0\0\0\x14" "ftypqt  \0\0\x02\0" "qt  " "\0\0\0\x08" "wide", 28),
};

// Whether `head`, the first bytes of a file, begin as the studio's muxer
// begins a movie: one of its starts, then the media data's header.
bool beginsAsTheStudiosMovie(const QByteArray& head)
{
    for (const QByteArray& start : kMovieStarts) {
        if (head.startsWith(start) && head.size() >= start.size() + 8 && head.mid(start.size() + 4, 4) == "mdat") {
            return true;
        }
    }
    return false;
}

// Why the file at `path` (`st` its status, `fd` it opened) is no working file
// an export of the studio's made: empty when it is one. Such a file is named
// for a movie the studio writes (".<name>.mp4.writing", or numbered
// ".<name>.mp4.2.writing"), is this user's alone and begins as every movie
// the studio's muxer writes does, its brands and boxes in its order (empty
// when the export was killed before it wrote anything): another program's
// movie or a photo of the same family under such a name is none.
QString notAWorkingFile(const QString& path, const struct stat& st, int fd)
{
    static const QRegularExpression shape(QStringLiteral("^\\..+\\.(mp4|mov)(\\.[0-9]+)?\\.writing$"),
        QRegularExpression::CaseInsensitiveOption);
    if (!shape.match(QFileInfo(path).fileName()).hasMatch()) {
        return QStringLiteral("its name is none the studio gives a movie it writes");
    }
    if (!S_ISREG(st.st_mode) || st.st_uid != ::geteuid() || st.st_nlink != 1) {
        return QStringLiteral("it is not a regular file of this user's alone");
    }
    QByteArray head(64, '\0');
    const ssize_t got = ::pread(fd, head.data(), size_t(head.size()), 0);
    if (got == 0) {
        return QString();
    }
    head.truncate(int(std::max<ssize_t>(got, 0)));
    if (!beginsAsTheStudiosMovie(head)) {
        return QStringLiteral("it does not begin as a movie the studio writes");
    }
    return QString();
}

// Removes a working file of the studio's (see notAWorkingFile()) that no
// process holds and that holds no finished movie; true when it is gone (or
// was not there). Anything else at the name, a symbolic link (dangling or
// not) as much as a named pipe or a user's own file, is no working file of
// the studio's: it stays, and the name is not free.
bool removeLeftover(const QString& path)
{
    struct stat st { };
    if (::lstat(QFile::encodeName(path).constData(), &st) != 0) {
        return true; // nothing known there: the exclusive create tells
    }
    if (S_ISLNK(st.st_mode)) {
        logW(kModule, "prepareOutput", __LINE__, "%s is a symbolic link, no working file: kept and passed over\n",
            path.toUtf8().constData());
        return false;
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
    // Looked into through the descriptor locked, whatever is at the name by now.
    struct stat opened { };
    const QString problem = ::fstat(fd, &opened) != 0 ? QString::fromLocal8Bit(std::strerror(errno))
                                                       : notAWorkingFile(path, opened, fd);
    if (!problem.isEmpty()) {
        logI(kModule, "prepareOutput", __LINE__, "%s is no working file of the studio's (%s): kept\n",
            path.toUtf8().constData(), problem.toUtf8().constData());
    } else if (holdsFinishedMovie(QString::fromStdString(velmor::descriptorPath(fd)))) {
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

WriterWorker::BeforeFinalName& beforeReadBack()
{
    static WriterWorker::BeforeFinalName damage;
    return damage;
}

// Calls the test hook `which` with `path`, outside the lock.
void callTestHook(WriterWorker::BeforeFinalName& which, const QString& path)
{
    WriterWorker::BeforeFinalName hook;
    {
        std::lock_guard<std::mutex> lock(writeFaultMutex());
        hook = which;
    }
    if (hook) {
        hook(path);
    }
}

void holdBeforeFinalName(const QString& finalPath)
{
    callTestHook(beforeFinalName(), finalPath);
}

WriterWorker::WriteFault& writeFault()
{
    static WriterWorker::WriteFault fault;
    return fault;
}

WriterWorker::VolumeTraits& volumeTraitsForTests()
{
    static WriterWorker::VolumeTraits traits;
    return traits;
}

WriterWorker::VolumeTraits volumeTraits()
{
    std::lock_guard<std::mutex> lock(writeFaultMutex());
    return volumeTraitsForTests();
}

// The free bytes of the volume of the open file `fd`: -1 when not known,
// kVolumeUnsized when the volume reports no size.
qint64 freeOnVolume(int fd, const WriterWorker::VolumeTraits& traits)
{
    struct statvfs volume { };
    if (::fstatvfs(fd, &volume) != 0) {
        logW(kModule, "process", __LINE__, "the free space of an export's volume cannot be read: %s\n",
            std::strerror(errno));
        return -1;
    }
    if (volume.f_blocks == 0 || !traits.reportsSize) {
        return kVolumeUnsized;
    }
    return qint64(volume.f_bavail) * qint64(volume.f_frsize);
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

// Encodes the image in the format of the path's extension into `bytes`.
bool encodeImage(const std::string& path, const cv::Mat& image, std::vector<uchar>& bytes)
{
    const size_t dot = path.rfind('.');
    if (image.empty() || dot == std::string::npos) {
        logE(kModule, __FUNCTION__, __LINE__, "imencode failed!\n");
        return false;
    }
    try {
        if (!cv::imencode(path.substr(dot), image, bytes)) {
            logE(kModule, __FUNCTION__, __LINE__, "imencode failed!\n");
            return false;
        }
    } catch (const cv::Exception& e) {
        logE(kModule, __FUNCTION__, __LINE__, "imencode failed! %s\n", e.what());
        return false;
    }
    return true;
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
    QString outPath = m_output_info.outputFolder + "/" + m_output_info.fileName + suffix;
    if (photosPerFrame() && rel >= 0 && rel < m_output_info.sequenceFiles.size()) {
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
    // Writes the photo into `file`, a new file beside its name `p`.
    auto writeInto = [&](velmor::FileBeside& file, const std::string& p, cv::Mat& image) -> bool {
        if (format == OutputInfo::IMAGE_EXR) {
            if (!velmor::exr::exrHelper().writeRGB(file.path().c_str(), image)) {
                logE(kModule, "process", __LINE__, "OpenEXR file %s could not be written\n", p.c_str());
                return false;
            }
            return true;
        }
        if (bmff) {
            if (!velmor::ImageCodecManager::instance()->encode(
                    image, imageInfo(image, file.path(), exifBlock, xmpBlock))) {
                logE(kModule, "process", __LINE__, "writeImage failed!\n");
                return false;
            }
            return true;
        }
        std::vector<uchar> bytes;
        if (!encodeImage(p, image, bytes)) {
            logE(kModule, "process", __LINE__, "writeImage failed!\n");
            return false;
        }
        m_image_writer->setExifData(exif);
        m_image_writer->setXmpData(xmp);
        if (icc.size_ > 0) {
            Exiv2::DataBuf copy(icc.pData_, icc.size_);
            m_image_writer->setIccProfData(copy);
        }
        // The metadata goes into the encoded photo before it is written at all.
        if (!m_image_writer->writeMetadata(bytes, file, p)) {
            logE(kModule, "process", __LINE__, "metadata of %s could not be written\n", p.c_str());
            return false;
        }
        return true;
    };
    auto writeOne = [&](const std::string& p, cv::Mat& image) -> bool {
        if (format == OutputInfo::IMAGE_DNG) {
            // The DNG writer writes beside the name and renames over it itself.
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
        // Every photo is written whole, metadata and all, beside its name and
        // renamed over it: a link at the name is replaced, never written
        // through, and a photo that fails leaves the name as it was.
        velmor::FileBeside file(p);
        std::string why;
        if (file.open(&why) != 0) {
            logE(kModule, "process", __LINE__, "%s cannot be created: %s\n", p.c_str(), why.c_str());
            return false;
        }
        if (!writeInto(file, p, image)) {
            return false;
        }
        if (file.commit(&why) != 0) {
            logE(kModule, "process", __LINE__, "%s could not take its name: %s\n", p.c_str(), why.c_str());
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
            const std::string lensPath = lensPhotoName(i).toUtf8().toStdString();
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
    m_replaced_at.clear();
    m_failed_file.clear();
    m_left = exportfailure::Leftover();
    m_told_read_only = false;
    m_free_at_look = -1;
    m_written_at_look = 0;
    m_next_space_look = 0;
    m_watch_free_space = false;
    m_bounded_short_of_a_key = false;
    m_volume_unsized = false;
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
            ok = mayTakeThePhotoNames();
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

bool WriterWorker::photosPerFrame() const
{
    const int format = m_output_info.imageFormat;
    const int mt = m_render_config.source_info.media_type;
    return (format == OutputInfo::IMAGE_DNG || format == OutputInfo::IMAGE_EXR)
        ? mt == SourceInfo::MEDIA_TYPE_RAW_INTERVAL
        : (mt == SourceInfo::MEDIA_TYPE_VIDEO || mt == SourceInfo::MEDIA_TYPE_INTERVAL
            || mt == SourceInfo::MEDIA_TYPE_RAW_INTERVAL);
}

QString WriterWorker::lensPhotoName(int lens) const
{
    return m_output_info.outputFolder + "/" + m_output_info.fileName + QString("_cam%1").arg(lens)
        + m_output_info.fileSuffix;
}

bool WriterWorker::mayTakeThePhotoNames()
{
    QVector<QString> names;
    if (photosPerFrame()) {
        names = m_output_info.sequenceFiles;
    }
    if (names.isEmpty()) {
        names.append(m_output_info.outputFolder + "/" + m_output_info.fileName + m_output_info.fileSuffix);
    }
    if (m_output_info.unstitchedPano) {
        names << lensPhotoName(0) << lensPhotoName(1);
    }
    // Every name is asked before the first photo is written: a folder that
    // lets nothing go would keep the photos written before a refused one.
    for (const QString& name : names) {
        m_output_info.outputFile = name;
        m_output_info.outputFileUtf8 = name.toUtf8().toStdString();
        if (!mayWriteInTheFolder(nullptr)) {
            return false;
        }
    }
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
    m_unnamed = false;
    // A file of the final name that is there now is replaced by this export;
    // one that appears while it is written is not.
    m_final_before = stampOf(m_output_info.outputFile);
    bool unnamed = false;
    bool made = false;
    if (QDir(m_output_info.outputFolder).exists() && mayWriteInTheFolder(&unnamed)) {
        removeStaleWorkingFiles();
        if (unnamed) {
            made = makeUnnamedWorkingFile();
        } else {
            m_writing_path = freeWorkingPathFor(m_output_info.outputFile).toUtf8().toStdString();
            made = !m_writing_path.empty() && lockWorkingFile();
        }
    }
    if (!made || !mayTakeTheFinalName()
        || !writer->open(m_writing_path, config, writerrules::containerFormatOf(m_output_info.fileSuffix))) {
        qDebug() << "open ffmpeg_writer failed: " << QString::fromStdString(path);
        emit serviceError(2, QCoreApplication::translate("WriterWorker", "Open video writer failed."));
        writer->release();
        m_ffmpeg_writer.reset();
        removeWorkingFile();
        return false;
    }
    // The muxer writes the working file just made, never what is at its name.
    if (writer->muxer) {
        writer->muxer->writeInto(m_writing_lock);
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
    // An unnamed one goes when it is let go.
    if (!m_writing_path.empty() && !m_unnamed) {
        QFile::remove(QString::fromStdString(m_writing_path));
    }
    releaseWorkingLock();
}

bool WriterWorker::mayWriteInTheFolder(bool* unnamed)
{
    std::string why;
    const int cause = velmor::mayWriteInFolderOf(m_output_info.outputFileUtf8, unnamed, &why);
    if (cause == 0) {
        return true;
    }
    refuseTheFinalName(cause, why);
    return false;
}

bool WriterWorker::makeUnnamedWorkingFile()
{
    // Made in the folder without a name, it can be neither followed through
    // a link nor taken by another; linked under its name once it has one.
    const QByteArray folder = QFile::encodeName(m_output_info.outputFolder);
    m_writing_lock = ::open(folder.constData(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0666);
    if (m_writing_lock < 0) {
        const int cause = errno;
        refuseTheFinalName(cause == EISDIR || cause == EINVAL ? EOPNOTSUPP : cause,
            std::string("the folder is append-only, and its volume cannot make a file without a name there: ")
                + std::strerror(cause));
        return false;
    }
    m_unnamed = true;
    m_writing_path = velmor::descriptorPath(m_writing_lock);
    logI(kModule, "prepareOutput", __LINE__, "%s is in an append-only folder: it is written without a name until done\n",
        m_output_info.outputFileUtf8.c_str());
    return true;
}

void WriterWorker::refuseTheFinalName(int cause, const std::string& why)
{
    logE(kModule, "prepareOutput", __LINE__, "%s would not be written: %s\n", m_output_info.outputFileUtf8.c_str(),
        why.c_str());
    m_left.nameRefusal = QString::fromLocal8Bit(std::strerror(cause));
    m_failed_file = m_output_info.outputFile;
    noteFailure(exportfailure::WriteFailed);
}

bool WriterWorker::nameWorkingFile(const QString& target) const
{
    if (!m_unnamed) {
        return renameNoReplace(QString::fromStdString(m_writing_path), target);
    }
    // A link is never made over a name that is taken.
    return ::linkat(AT_FDCWD, m_writing_path.c_str(), AT_FDCWD, QFile::encodeName(target).constData(),
               AT_SYMLINK_FOLLOW)
        == 0;
}

bool WriterWorker::lockWorkingFile()
{
    releaseWorkingLock();
    const QString path = QString::fromStdString(m_writing_path);
    // Made anew, never opened through a link or over a file put there since
    // the name was found free.
    m_writing_lock = lockFile(path, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW);
    if (m_writing_lock < 0) {
        logE(kModule, "prepareOutput", __LINE__, "working file %s could not be created and locked: %s\n",
            m_writing_path.c_str(), std::strerror(errno));
        m_writing_path.clear();
        return false;
    }
    return true;
}

bool WriterWorker::mayTakeTheFinalName()
{
    std::string why;
    const int cause = velmor::mayTakeOverFileAt(m_output_info.outputFileUtf8, &why);
    if (cause == 0) {
        return true;
    }
    refuseTheFinalName(cause, why);
    return false;
}

void WriterWorker::releaseWorkingLock()
{
    if (m_writing_lock >= 0) {
        ::close(m_writing_lock);
        m_writing_lock = -1;
    }
    m_unnamed = false;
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
    if (!m_ffmpeg_writer || !m_ffmpeg_writer->muxer || m_writing_lock < 0 || !m_writing_clock.isValid()
        || m_volume_unsized) {
        return true;
    }
    velmor::ffmpeg::FFmpegMuxer& muxer = *m_ffmpeg_writer->muxer;
    qint64 key = 0;
    const qint64 need = spaceForTheNextFrames(job, &key);
    const WriterWorker::VolumeTraits traits = volumeTraits();
    if (m_bounded_short_of_a_key && muxer.packetsDropped() > 0) {
        // A key frame came that the room left did not hold.
        endBeforeTheDiskFills(need, 0);
        return false;
    }
    // Room for the next frames and a key frame lets the file grow freely
    // again (another program may have given room back).
    auto unbound = [&] {
        if (m_bounded_short_of_a_key) {
            muxer.endWithin(0);
            m_bounded_short_of_a_key = false;
        }
        return true;
    };
    if (!m_watch_free_space && traits.holdsRoomAhead) {
        // The room is held on the volume ahead of the file, so nothing else
        // takes it: the frames grow into it and finishing is certain to fit.
        if (muxer.roomHeldAhead() >= need) {
            return unbound();
        }
        int err = muxer.holdRoomAhead(need + need / 2);
        if (err == ENOSPC || err == EDQUOT) {
            err = muxer.holdRoomAhead(need);
        }
        if (err == 0) {
            return unbound();
        }
        if (err == ENOSPC || err == EDQUOT) {
            const qint64 free = freeOnVolume(m_writing_lock, traits);
            if (boundShortOfAKey(need, key, holdWhatIsLeft(free))) {
                return true;
            }
            endBeforeTheDiskFills(need, free);
            return false;
        }
        logI(kModule, "process", __LINE__,
            "the volume of %s holds no room ahead of a file (%s): its free space is watched instead\n",
            m_writing_path.c_str(), std::strerror(err));
        m_watch_free_space = true;
    }
    const qint64 written = muxer.lengthToCome();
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
    m_free_at_look = freeOnVolume(m_writing_lock, traits);
    m_written_at_look = written;
    if (m_free_at_look == kVolumeUnsized) {
        // Some drivers (FUSE ones among them) report a volume of no size:
        // its free space tells nothing, and a write that fails for want of
        // space ends the export.
        logW(kModule, "process", __LINE__, "the volume of %s reports no size: the export ends only when a write fails\n",
            m_writing_path.c_str());
        m_volume_unsized = true;
        m_free_at_look = -1;
        return true;
    }
    if (m_free_at_look < 0) {
        return true;
    }
    // What the file was handed and still holds in its buffers takes its
    // share of the free space yet.
    m_free_at_look = std::max<qint64>(0, m_free_at_look - (written - muxer.lengthOnVolume()));
    if (m_free_at_look >= need) {
        return unbound();
    }
    if (boundShortOfAKey(need, key, m_free_at_look - kSpaceSlackBytes)) {
        return true;
    }
    endBeforeTheDiskFills(need, m_free_at_look);
    return false;
}

bool WriterWorker::boundShortOfAKey(qint64 need, qint64 key, qint64 room)
{
    if (room < need - key) {
        return false;
    }
    velmor::ffmpeg::FFmpegMuxer& muxer = *m_ffmpeg_writer->muxer;
    muxer.endWithin(muxer.lengthToCome() + room);
    if (!m_bounded_short_of_a_key) {
        logI(kModule, "process", __LINE__,
            "%lld bytes are left beside %s, short of the next frames and a key frame (%lld): the file ends within "
            "them\n",
            static_cast<long long>(room), m_writing_path.c_str(), static_cast<long long>(need));
    }
    m_bounded_short_of_a_key = true;
    return true;
}

qint64 WriterWorker::holdWhatIsLeft(qint64 free)
{
    velmor::ffmpeg::FFmpegMuxer& muxer = *m_ffmpeg_writer->muxer;
    for (qint64 more = free; more > kSpaceSlackBytes; more = more * 3 / 4) {
        if (muxer.holdRoomAhead(muxer.roomHeldAhead() + more) == 0) {
            break;
        }
    }
    return muxer.roomHeldAhead();
}

void WriterWorker::endBeforeTheDiskFills(qint64 need, qint64 free)
{
    velmor::ffmpeg::FFmpegMuxer& muxer = *m_ffmpeg_writer->muxer;
    const qint64 length = muxer.lengthToCome();
    // What the volume has left is held for finishing the file where the
    // volume holds room ahead.
    const qint64 room = !m_watch_free_space && volumeTraits().holdsRoomAhead
        ? holdWhatIsLeft(free)
        : std::max<qint64>(0, free - kSpaceSlackBytes);
    // The frames the encoder still holds go in as far as they fit; the file's
    // index always does.
    muxer.endWithin(length + room);
    logW(kModule, "process", __LINE__,
        "%lld bytes are left beside %s, the next frames and the file's index need about %lld: the export ends "
        "after %d frames, before the disk is full\n",
        static_cast<long long>(room), m_writing_path.c_str(), static_cast<long long>(need), m_frames_written);
    noteFailure(exportfailure::DiskNearlyFull);
}

namespace {

// The mean bytes of a frame at the video stream's chosen rate (0 for a
// quality level, which sets no rate).
qint64 chosenRateFrameBytes(const velmor::ffmpeg::FFmpegMuxer& muxer)
{
    const auto& streams = muxer.outputStreams();
    if (streams.empty() || !streams.front()) {
        return 0;
    }
    const velmor::ffmpeg::StreamConfig& config = streams.front()->config;
    const qint64 rate = config.bitRate > 0 ? config.bitRate : config.maxRate;
    return rate > 0 && config.frameRate > 0 ? qint64(double(rate) / 8.0 / config.frameRate) : 0;
}

} // namespace

qint64 WriterWorker::spaceForTheNextFrames(const RenderJob& job, qint64* key) const
{
    using velmor::ffmpeg::FFmpegMuxer;
    const FFmpegMuxer& muxer = *m_ffmpeg_writer->muxer;
    // The video stream is the file's first; the others hold the sound.
    const FFmpegMuxer::PacketTally video = muxer.packetsWritten(0);
    const FFmpegMuxer::PacketTally all = muxer.packetsWritten();
    // Frames the encoder holds back (its look-ahead) reach the file with the
    // next ones, or when the file is finished; with the stretch until the
    // next look.
    const qint64 held = std::max<qint64>(0, qint64(m_frames_written) - video.packets);
    const qint64 frames = held + kSpaceStretchFrames;
    // A frame at what the frames between key frames cost over the last
    // second of packets: a picture that got busier costs what it costs now,
    // not what its calm start did. While the first key frame is all the file
    // has, the frames after it cost what a chosen rate gives them, or nothing
    // yet: costed at that key frame they would end an export with room for
    // half of it at its first look, and the next frame tells what they cost.
    const qint64 recent = muxer.recentPacketBytes(0);
    const qint64 frame = (recent > 0 ? recent : chosenRateFrameBytes(muxer)) + 1;
    // One key frame on top, as the next group of pictures may begin among
    // them: at what the file's key frames cost, before the first a quarter of
    // the picture as it arrives (more than any of the encoders makes of one).
    const qint64 keyFrame = video.keyPackets > 0 ? video.keyBytes / video.keyPackets + 1
                                                 : qint64(job.image.total() * job.image.elemSize()) / 4 + 1;
    // The sound that comes with a frame handed (its packets reach the file
    // ahead of the frames the encoder holds).
    const qint64 sound = (all.bytes - video.bytes) / std::max<qint64>(1, m_frames_written);
    // While the file holds no more frames than the encoder does (a disk with
    // room for a few), the key frame and the held frames may be left out:
    // ended now, the export would keep nothing of what fits, so the file is
    // bound to end within the room instead and the held frames go in as far
    // as it takes them. Later the export ends while all it was handed fits.
    *key = video.packets <= held ? keyFrame + held * (frame + sound) : 0;
    return frames * (frame + sound) + keyFrame + FFmpegMuxer::indexBytesFor(all.packets + frames) + kSpaceSlackBytes;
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

void WriterWorker::setBeforeReadBackForTests(BeforeFinalName damage)
{
    std::lock_guard<std::mutex> lock(writeFaultMutex());
    beforeReadBack() = std::move(damage);
}

void WriterWorker::setVolumeTraitsForTests(VolumeTraits traits)
{
    std::lock_guard<std::mutex> lock(writeFaultMutex());
    volumeTraitsForTests() = traits;
}

QString WriterWorker::partialPathFor(const QString& finalPath)
{
    return firstFreePath(finalPath, QStringLiteral(" (partial)"), true);
}

QString WriterWorker::numberedPathFor(const QString& finalPath)
{
    const QFileInfo info(finalPath);
    static const QRegularExpression numbered(QStringLiteral("^(.+)\\([0-9]+\\)$"));
    const QRegularExpressionMatch m = numbered.match(info.completeBaseName());
    if (!m.hasMatch()) {
        return firstFreePath(finalPath, QString(), false);
    }
    const QString suffix = info.suffix().isEmpty() ? QString() : "." + info.suffix();
    return firstFreePath(info.path() + "/" + m.captured(1) + suffix, QString(), false);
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
    // And what photos and tracks left that were being written beside their names.
    velmor::FileBeside::removeLeftovers(
        QFile::encodeName(m_output_info.outputFolder).toStdString(), kStaleWorkingFileSecs);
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
    // A volume that reports no size (0 blocks) tells nothing of its free space.
    const QStorageInfo volume(folder);
    if (volume.isValid() && volume.bytesTotal() > 0 && volume.bytesAvailable() >= 0
        && volume.bytesAvailable() < kNearlyFullBytes) {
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
    const std::shared_ptr<velmor::ffmpeg::FFmpegMuxer> muxer = m_ffmpeg_writer->muxer;
    if (muxer) {
        // The camera box's tags and the recording time go in with the
        // container additions, through the descriptor the file is written by:
        // a folder that stopped taking files meanwhile still lets them in.
        const velmor::Box& fix = m_video_info.fixBox;
        const std::string content
            = fix.found() && !fix.path.empty() ? velmor::BoxParser::getBoxContent(fix, 0) : std::string();
        muxer->customBoxContents
            = { writerrules::fixBoxBlock(productOf(m_render_config), content, fix.tags, m_is_stitched) };
        uint32_t seconds = 0;
        muxer->movieTime
            = writerrules::movieTime(m_capture_time, m_start_frm_idx, m_fps, seconds) ? int64_t(seconds) : -1;
    }
    qDebug() << "m_ffmpeg_writer release started!";
    const bool released = m_ffmpeg_writer->release();
    const int inFile = muxer ? int(muxer->finishedVideoPackets()) : m_frames_written;
    const int64_t leftOut = muxer ? muxer->packetsDropped() : 0;
    m_ffmpeg_writer.reset();
    m_writing_clock.invalidate();
    qDebug() << "m_ffmpeg_writer release finished!";
    if (!released) {
        logE(kModule, "cancelStitching", __LINE__, "the file %s could not be finished\n",
            m_output_info.outputFileUtf8.c_str());
        noteFailure(causeOfWriteFailure(0));
        m_failed.store(true);
    }
    if (leftOut > 0) {
        logW(kModule, "cancelStitching", __LINE__,
            "%lld packets the encoder still held did not fit beside %s: it keeps %d of the %d frames written\n",
            static_cast<long long>(leftOut), m_writing_path.c_str(), inFile, m_frames_written);
    }
    if (m_failed.load() && m_frames_written == 0) {
        // Not one frame was written: there is nothing to keep.
        removeWorkingFile();
        m_writing_path.clear();
        return;
    }
    const std::string& path = m_writing_path;
    const QString working = QString::fromStdString(path);
    // The file is read back from its volume before anything is said of it: a
    // file whose index does not read back is never reported finished.
    callTestHook(beforeReadBack(), working);
    const velmor::ffmpeg::Mp4Index index = velmor::ffmpeg::Mp4Additions::readBack(path);
    if (!index.problem.empty()) {
        // No index (mostly for want of space to write it), or one the volume
        // does not give back: no player can read the file, and kept it would
        // only hold the space it takes.
        logE(kModule, "cancelStitching", __LINE__, "%s does not read back: %s\n", path.c_str(), index.problem.c_str());
        if (released) {
            noteFailure(exportfailure::WriteFailed);
            m_failed.store(true);
        }
        // An export ended before the disk was full that could not be
        // finished all the same (another program took the room) says so.
        int nearlyFull = exportfailure::DiskNearlyFull;
        m_failure_cause.compare_exchange_strong(nearlyFull, exportfailure::DiskFull);
        // An unnamed one goes when it is let go.
        if (m_unnamed || QFile::remove(working)) {
            logE(kModule, "cancelStitching", __LINE__, "%s could not be finished and was removed\n", path.c_str());
            m_left.unplayableRemoved = true;
        } else if (QFileInfo::exists(working)) {
            logE(kModule, "cancelStitching", __LINE__, "%s could not be finished nor removed\n", path.c_str());
        }
        releaseWorkingLock();
        m_writing_path.clear();
        return;
    }
    const int kept = int(index.videoSamples);
    if (kept != inFile) {
        logE(kModule, "cancelStitching", __LINE__, "%s reads back with %d frames of the %d written into it\n",
            path.c_str(), kept, inFile);
        noteFailure(exportfailure::WriteFailed);
        m_failed.store(true);
    }
    const bool failed = m_failed.load();
    // A finished export takes the final name. A cancelled or failed one holds
    // the frames written before it ended: they are kept beside it, under a
    // name that says so, never over a file of the final name.
    const bool partial = canceled || failed;
    int err = 0;
    const QString target = nameTheFile(partial, &err);
    if (target.isEmpty()) {
        logE(kModule, "cancelStitching", __LINE__, "%s could not be renamed: %s\n", path.c_str(), std::strerror(err));
        // An unnamed one has no working name to stay under: it goes.
        if (!m_unnamed && QFileInfo::exists(working)) {
            // The file stays under its working name, which the clean-up of
            // later exports leaves alone when it holds a finished movie; the
            // queue says where it is.
            if (partial) {
                noteFailure(causeOfWriteFailure(err));
                m_left.keptPath = working;
                m_left.keptFrames = kept;
            } else {
                m_kept_path = working;
                m_left.nameRefusal = QString::fromLocal8Bit(std::strerror(err));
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
    // Read back once more under the name it took: a volume whose rename does
    // not keep the file as it was never gets it reported finished, and the
    // file that stood under the name before gets its name back.
    callTestHook(beforeReadBack(), target);
    const std::string targetUtf8 = target.toUtf8().toStdString();
    const velmor::ffmpeg::Mp4Index named = velmor::ffmpeg::Mp4Additions::readBack(targetUtf8);
    const bool readsBack = named.problem.empty() && named.videoSamples == index.videoSamples;
    if (!readsBack) {
        logE(kModule, "cancelStitching", __LINE__, "%s does not read back under its name: %s\n", targetUtf8.c_str(),
            named.problem.empty() ? "it holds another number of frames" : named.problem.c_str());
        noteFailure(exportfailure::WriteFailed);
        m_failed.store(true);
        if (QFile::remove(target)) {
            logE(
                kModule, "cancelStitching", __LINE__, "%s could not be finished and was removed\n", targetUtf8.c_str());
            m_left.unplayableRemoved = true;
        } else if (QFileInfo::exists(target)) {
            logE(kModule, "cancelStitching", __LINE__, "%s could not be finished nor removed\n", targetUtf8.c_str());
        }
    }
    settleTheFileOfBefore(!readsBack);
    releaseWorkingLock();
    m_writing_path.clear();
    if (!readsBack) {
        return;
    }
    if (partial) {
        logI(kModule, "cancelStitching", __LINE__, "the %d frames written before the %s were kept as %s\n", kept,
            failed ? "failure" : "cancel", target.toUtf8().constData());
        m_left.keptPath = target;
        m_left.keptFrames = kept;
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
    // The file that stood under the final name now has the working name,
    // where it waits until the new file reads back under its name.
    if (stampOf(working) == m_final_before) {
        m_replaced_at = working;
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

bool WriterWorker::writeIntoTheFileOfBefore(int* err)
{
    const QByteArray working = QFile::encodeName(QString::fromStdString(m_writing_path));
    std::string why;
    const velmor::UniqueFd from(velmor::openOwnRegularFileForReading(working.constData(), &why));
    if (!from || (*err = velmor::writeInPlace(m_output_info.outputFileUtf8, from.get(), &why)) != 0) {
        if (!from) {
            *err = errno;
        }
        logE(kModule, "cancelStitching", __LINE__, "%s could not be written: %s\n", m_output_info.outputFileUtf8.c_str(),
            why.c_str());
        return false;
    }
    if (::unlink(working.constData()) != 0) {
        logW(kModule, "cancelStitching", __LINE__, "%s was copied into %s but could not be removed: %s\n",
            m_writing_path.c_str(), m_output_info.outputFileUtf8.c_str(), std::strerror(errno));
    }
    logI(kModule, "cancelStitching", __LINE__, "%s was written into the file of before, which keeps its owner\n",
        m_output_info.outputFileUtf8.c_str());
    return true;
}

void WriterWorker::settleTheFileOfBefore(bool keep)
{
    const QString from = m_replaced_at;
    m_replaced_at.clear();
    if (from.isEmpty()) {
        return;
    }
    const std::string fromUtf8 = from.toUtf8().toStdString();
    if (!keep) {
        if (::unlink(QFile::encodeName(from).constData()) != 0) {
            logW(kModule, "cancelStitching", __LINE__, "the replaced %s could not be removed from %s: %s\n",
                m_output_info.outputFileUtf8.c_str(), fromUtf8.c_str(), std::strerror(errno));
        }
        return;
    }
    if (!renameNoReplace(from, m_output_info.outputFile)) {
        logE(kModule, "cancelStitching", __LINE__, "the earlier %s could not get its name back and is kept as %s: %s\n",
            m_output_info.outputFileUtf8.c_str(), fromUtf8.c_str(), std::strerror(errno));
    }
}

QString WriterWorker::nameTheFile(bool partial, int* err)
{
    const QString final = m_output_info.outputFile;
    *err = 0;
    // Free names are chosen before the rename, which refuses to replace what
    // another export put there in between: the next free name is taken then.
    auto firstFree = [&](const std::function<QString()>& freeName) {
        constexpr int kTries = 100;
        for (int i = 0; i < kTries; ++i) {
            const QString target = freeName();
            if (nameWorkingFile(target)) {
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
        // The file of before is replaced as writing it in place would: one
        // this user may not write stays; one the new file cannot be given
        // the owner and attributes of (a team mate's) is written into.
        std::string why;
        velmor::TakeOver how = velmor::TakeOver::Rename;
        const std::string finalName = QFile::encodeName(final).toStdString();
        if ((*err = velmor::takeOverFileAt(finalName, m_writing_lock, &why, &how)) != 0) {
            logE(kModule, "cancelStitching", __LINE__, "%s is not replaced: %s\n", m_output_info.outputFileUtf8.c_str(),
                why.c_str());
            return QString();
        }
        if (how == velmor::TakeOver::InPlace) {
            return writeIntoTheFileOfBefore(err) ? final : QString();
        }
        switch (replaceTheFileOfBefore(err)) {
        case Replaced::Yes:
            return final;
        case Replaced::Failed:
            return QString();
        case Replaced::NotThatFile:
            break; // another file took the name meanwhile: it stays
        }
    }
    if (nameWorkingFile(final)) {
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
