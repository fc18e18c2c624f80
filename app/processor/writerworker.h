#pragma once
// The sink of the export pipeline, on a thread of its own: prepareOutput
// opens the export's file (container, encoder, device, reserved camera box,
// recording time, spherical and stereo description, colour, depth, rate,
// sound); process writes one rendered frame, sound unit or photo per call;
// cancelStitching finishes the file (trailer, camera tags, movie time, GPX)
// and reports the export finished, cancelled or failed. A video is written
// under a working name, locked while it is written, and only a complete export
// takes the final name: a cancelled or failed one keeps its frames under a
// name that says they are partial, and any earlier file of the final name
// stays untouched, and so does a file of the final name that another export
// finished while this one was written: this one then takes a numbered name.
// The worker never deletes a playable output file; one that could not be
// finished (no index, mostly for want of space) is removed, as nothing can
// read it. While a video is written its folder is checked every few seconds:
// a folder removed ends the export at once rather than at its end; a folder
// made read-only does not, as the open file still takes the frames (the
// finished file stays under its working name and the queue is told where).
// The room the file's next frames, the frames the encoder holds back and its
// index need is held on its volume ahead of the file (its free space is
// watched instead where the volume cannot hold room): when the volume no
// longer has it, the export ends there as a cancel ends it, the file is bound
// to end within what is left, and its frames so far are kept playable, as
// many of the held ones as fit. Every finished file is read back from its
// volume before anyone is told it is finished.
//
// The coordinator calls appendJob and prepareOutput directly on its own
// thread; every other slot runs on the writer's thread.

#include "app/project/data/exportfailure.h"
#include "app/project/data/outputinfo.h"
#include "app/project/data/renderconfig.h"
#include "media_io/metadata/videoinfo.h"

#include <QElapsedTimer>
#include <QList>
#include <QMutex>
#include <QSharedPointer>
#include <QString>
#include <QThread>

#include <atomic>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

class CallGate;
struct RenderJob;
namespace cv {
class Mat;
}
namespace velmor {
class ImageParser;
class ImageWriter;
struct ImageInfo;
namespace ffmpeg {
class FFmpegWriterVideo;
}
} // namespace velmor

class WriterWorker : public QThread {
    Q_OBJECT
public:
    using ServiceName = int; // 2: the writer

    WriterWorker();
    ~WriterWorker() override;

    // Coordinator's thread: queues a job and posts one process() for it;
    // dropped while no export is open.
    void appendJob(QSharedPointer<RenderJob> job);

    // Any thread but the writer's: the owner leaves this writer behind (its
    // thread is stuck in a write; it is never freed). From here on it reports
    // nothing to the store, whose progress signals the next pipeline's render
    // worker and queue take; a report in progress (a number handed on) is
    // waited for.
    void leaveBehind();

    // Queued video-unit jobs (jobs without a decoded unit are not counted).
    int getVideoJobCountInQueue();
    void clearCurrentJob();
    void clearJobQueue();
    void mkpath(QString path);

    // Photo metadata.
    std::vector<std::string> getFilters(const QString& suffix) const;
    std::vector<std::pair<std::string, std::string>> getImageMeta(RenderConfig& config, bool prefixed);
    velmor::ImageInfo imageInfo(const cv::Mat& image, const std::string& path, const std::vector<unsigned char>& exif,
        const std::vector<unsigned char>& xmp) const;

    // State for tests.
    bool isStopped() const { return m_stopped.load(); }
    int encodeDevice() const { return m_output_info.encodeDevice; }
    const OutputInfo& outputInfo() const { return m_output_info; }
    const std::string& captureTime() const { return m_capture_time; }
    bool isStitched() const { return m_is_stitched; }
    int startFrame() const { return m_start_frm_idx; }
    int currentFrame() const { return m_cur_frm_idx; }
    bool hasOpenWriter() const { return bool(m_ffmpeg_writer); }

    // Tests: asked before each video frame is written, with the frame's
    // index; a non-zero errno value fails that write as the file system
    // would (ENOSPC: the disk is full). Empty: no fault.
    using WriteFault = std::function<int(int frameIndex)>;
    static void setWriteFaultForTests(WriteFault fault);
    // Tests: called with the final path just before a finished export takes
    // its name (after the worker has looked at what stands there), as if the
    // export were held there. Empty: nothing.
    using BeforeFinalName = std::function<void(const QString& finalPath)>;
    static void setBeforeFinalNameForTests(BeforeFinalName hold);
    // Tests: what the volume of the open file is taken to be able to do, as
    // volumes that cannot do it are (a driver without preallocation, one
    // that reports no size). Default: what the volume itself does.
    struct VolumeTraits {
        bool holdsRoomAhead = true; // room can be allocated past the file's end
        bool reportsSize = true; // its statistics tell its size (a FUSE driver may report 0 blocks)
    };
    static void setVolumeTraitsForTests(VolumeTraits traits);
    // Tests: called with the working path once the video file is finished,
    // just before it is read back (as a volume that loses what was written
    // would leave it). Empty: nothing.
    static void setBeforeReadBackForTests(BeforeFinalName damage);
    // A cancelled export's frames are kept under this name beside the final
    // one (base name, " (partial)", and a number when that name is taken).
    static QString partialPathFor(const QString& finalPath);
    // A finished export whose name another file took while it was written is
    // kept under this name (base name and the first free number, "clip(1).mp4");
    // a name that ends in such a number already takes the next free number of
    // its base ("clip(1).mp4" gives "clip(2).mp4", not "clip(1)(1).mp4").
    static QString numberedPathFor(const QString& finalPath);

signals:
    void writerJobQueueTooMuch(bool tooMuch);
    void writeFrameFinished(QSharedPointer<RenderJob> job);
    void writeFrameFailed();
    void stitchFinished(QString taskId);
    void stitchCanceled(QString taskId);
    void serviceError(int service, QString text);
    // The export ended without a complete file: a frame, sound unit, photo or
    // metadata could not be written, or the output could not be opened.
    void stitchFailed(QString taskId);

public slots:
    void process();
    [[nodiscard]] bool prepareOutput(QSharedPointer<RenderJob> job);
    void cancelStitching(bool canceled);
    // Another stage failed (e.g. the sound converter): the export ends as
    // failed; `cause` is an exportfailure::Cause (0: not known).
    void markFailed(QString reason, int cause = 0);
    void shutDown();

private:
    void getCurrentJobFromQueue();
    // Needs m_cur_job_mutex held; releases it.
    void resetProcess(const char* reason);
    bool prepareVideo(RenderJob& job);
    bool writeVideoFrame(RenderJob& job);
    bool writePhoto(const QSharedPointer<RenderJob>& job);
    void finishVideoFile(bool canceled);
    // Removes this export's own working file while it holds no frame (its
    // output could not be opened, or it failed before its first frame) and
    // lets go of its lock.
    void removeWorkingFile();
    // Creates the working file and takes its lock for the export's whole life;
    // false when it cannot be created or another process holds it.
    bool lockWorkingFile();
    // Whether the output folder takes the export, as its own flags tell
    // before anything is made in it: false (the cause noted) for an immutable
    // folder, or an append-only one with a file under the name already,
    // which cannot be replaced. In an append-only folder, which lets nothing
    // in it be renamed or removed, the working file is made without a name
    // (*unnamed true) and linked under its name when it is done.
    bool mayWriteInTheFolder(bool* unnamed);
    // The same for every name a photo export takes (each frame's of a
    // sequence, the lenses' of an unstitched photo), before the first is
    // written: false (the refused name's cause noted) when one is refused.
    bool mayTakeThePhotoNames();
    // Whether each frame of the photo export takes its own name of the
    // sequence's.
    bool photosPerFrame() const;
    // The name of lens `lens`'s photo of an unstitched photo export.
    QString lensPhotoName(int lens) const;
    // Makes the unnamed working file in the output folder; false when the
    // volume cannot (the cause noted).
    bool makeUnnamedWorkingFile();
    // Notes that the final name is refused for `cause` (`why` logged).
    void refuseTheFinalName(int cause, const std::string& why);
    // Gives the working file the name `target` unless something stands
    // there: false with errno EEXIST then, and nothing is replaced.
    bool nameWorkingFile(const QString& target) const;
    // Whether the finished file may take the place of the file of its name
    // there now, as it will be asked at the end: a file the user may not
    // write is refused before anything is encoded (false, the cause noted).
    bool mayTakeTheFinalName();
    void releaseWorkingLock();
    // Working files that exports killed midway left in the output folder:
    // removed when no process holds them, they are not new and they hold no
    // finished movie (one whose final name could not be taken is kept); only
    // files of the studio's own shape go (a user's hidden file of such a
    // name stays, logged), and so it is with the folders of photos and
    // tracks written beside their names.
    void removeStaleWorkingFiles() const;
    // The working name for `finalPath`: its usual name, or a numbered one when
    // that is held by another export, holds a finished movie or is no working
    // file of the studio's.
    static QString freeWorkingPathFor(const QString& finalPath);
    // Why the output folder takes no more files (exportfailure::FolderGone,
    // FolderReadOnly), or 0 while it is there and writable.
    int folderProblem() const;
    // Checks the folder every few seconds of writing; false (with the cause
    // noted) when the export has to end.
    bool folderStillTakesTheFile();
    // Notes why the export fails (the first cause found holds).
    void noteFailure(int cause);
    // Why a write failed: a full disk when `err` says so or the folder's
    // volume has (next to) nothing left, else a write failure.
    int causeOfWriteFailure(int err) const;
    // Notes the cause, with the file or folder it concerns, for the queue
    // that the failure report is about to reach.
    void handFailureToQueue() const;
    // Whether the volume of the open file still holds the next stretch of
    // frames, the frames the encoder holds back and the file's index: that
    // room is held on the volume ahead of the file (where the volume can),
    // else its free space is watched. False (with the cause noted) when the
    // export has to end before the disk fills; the file is then bound to end
    // within what is left, so finishing it always fits.
    bool roomForTheNextFrames(const RenderJob& job);
    // The bytes the next stretch of frames, the frames the encoder still
    // holds back, a key frame and the file's index will take; *key tells how
    // much of it may be left out (the key frame and the held frames, while
    // the file holds no more frames than the encoder; else 0).
    qint64 spaceForTheNextFrames(const RenderJob& job, qint64* key) const;
    // Where `room` holds the next frames but not what may be left out among
    // them (`need` less `key`): the file is bound to end within that room (a
    // frame past it is left out, and the export ends at the next frame), and
    // the export goes on. False when the room does not hold that much.
    bool boundShortOfAKey(qint64 need, qint64 key, qint64 room);
    // The volume's free space held ahead of the file, as much of it as the
    // volume gives (its own bookkeeping takes some): the room held.
    qint64 holdWhatIsLeft(qint64 free);
    // Ends the export at this frame for want of room (`need` bytes): what the
    // volume has left goes to finishing the file.
    void endBeforeTheDiskFills(qint64 need, qint64 free);
    // Gives the finished (or, when `partial`, the cut-short) working file its
    // name; the name it took, or empty with *err set when it could not.
    QString nameTheFile(bool partial, int* err);
    // Writes the finished working file into the file of before, which keeps
    // its owner, group and attributes (one the new file cannot be given
    // them), and removes the working file: false with *err set when it could
    // not (the working file then stays).
    bool writeIntoTheFileOfBefore(int* err);
    // Gives the finished working file the final name in place of the file
    // that stood there when the export began. NotThatFile when that file is
    // gone or another took its place meanwhile (nothing is replaced then);
    // Failed with *err set when the folder refuses. Where the two names are
    // exchanged, the file of before stays under the working name
    // (m_replaced_at) until the new one reads back under its name.
    enum class Replaced { Yes, NotThatFile, Failed };
    Replaced replaceTheFileOfBefore(int* err);
    // The file of before, once the new file read back under its name: removed
    // when `keep` is false, otherwise given its name back.
    void settleTheFileOfBefore(bool keep);

    // What stood under the final name when the export began.
    struct FileStamp {
        bool exists = false;
        bool folder = false;
        quint64 device = 0, inode = 0;
        qint64 size = 0, modifiedNs = 0;
        bool operator==(const FileStamp& o) const
        {
            return exists == o.exists && folder == o.folder && device == o.device && inode == o.inode && size == o.size
                && modifiedNs == o.modifiedNs;
        }
    };
    static FileStamp stampOf(const QString& path);

    bool m_is_stitched = false;
    float m_fps = 0.f;
    int m_start_frm_idx = 0;
    int m_cur_frm_idx = 0;
    velmor::VideoInfo m_video_info;
    std::string m_capture_time;
    OutputInfo m_output_info;
    RenderConfig m_render_config;
    std::shared_ptr<velmor::ffmpeg::FFmpegWriterVideo> m_ffmpeg_writer;
    QSharedPointer<RenderJob> m_cur_job;
    QMutex m_cur_job_mutex;
    QList<QSharedPointer<RenderJob>> m_job_queue;
    QMutex m_job_queue_mutex;
    // The export being written; frames and end marks of another (one that
    // ended or failed while its frames were still on their way) are dropped.
    QString m_accepted_task; // guarded by m_job_queue_mutex
    int m_audio_index = -1; // the sound stream of the open file
    std::string m_writing_path; // the open file's working name (UTF-8); empty when none
    int m_frames_written = 0; // video frames in the open file
    int m_writing_lock = -1; // descriptor holding the working file's lock; -1 when none
    // The working file has no name (m_writing_path is its descriptor's): in a
    // folder that lets nothing be renamed or removed, it is made unnamed and
    // linked under its name once it has one, and goes when it is let go.
    bool m_unnamed = false;
    QElapsedTimer m_writing_clock; // since the video file was opened
    qint64 m_next_folder_check = 0; // ms on m_writing_clock
    QString m_kept_path; // where an export that could not take its name was kept
    QString m_failed_file; // the file a failure concerns when it is not the export's own (its GPX track)
    exportfailure::Leftover m_left; // what a failed export left, for the queue
    FileStamp m_final_before; // the final name's file when the export began
    QString m_replaced_at; // where the file of before waits while the new one is read back; empty when nowhere
    bool m_told_read_only = false; // the folder's turning read-only is logged once
    // The free space of the open file's volume at the last look (-1: not
    // known), the file's length then, and when to look again (ms on m_writing_clock).
    qint64 m_free_at_look = -1;
    qint64 m_written_at_look = 0;
    qint64 m_next_space_look = 0;
    bool m_watch_free_space = false; // the volume holds no room ahead: its free space is watched
    bool m_bounded_short_of_a_key = false; // the file ends within a room short of a key frame
    bool m_volume_unsized = false; // the volume reports no size: a failed write ends the export
    int m_end_job_count = 0;
    std::atomic<bool> m_stopped { true };
    std::atomic<bool> m_failed { false };
    std::atomic<int> m_failure_cause { 0 }; // exportfailure::Cause of the failing export
    // The reports to the store pass it; leaveBehind() closes it.
    std::shared_ptr<CallGate> m_storeReports;
    std::unique_ptr<velmor::ImageParser> m_image_parser;
    std::unique_ptr<velmor::ImageWriter> m_image_writer;
};
