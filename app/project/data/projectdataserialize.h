#pragma once
// Project folder files: the project file "<uuid>.veproj", one render
// configuration file per item in "renderconfig/" and the item thumbnails.
// Every file is replaced atomically: the new text goes to a temporary file in
// the same folder, which is renamed over the old one only once complete. A
// save never writes through a symbolic link: a link at a file's place (or in
// place of the "renderconfig" folder) is moved aside and the file written in
// its place.

#include "app/project/data/projectdata.h"
#include "app/project/data/projectdatadeserialize.h"
#include "app/project/data/renderconfig.h"
#include "base/pbmutexlist.h"

#include <QImage>
#include <QJsonArray>
#include <QJsonObject>
#include <QObject>
#include <QPair>
#include <QUuid>
#include <QVector>

#include <functional>
#include <memory>
#include <vector>

class QIODevice;
class ProjectStagedFile;
class ProjectChunkSink;

// Extension of project files (with its dot) and the date-time format of the files.
extern const char* const kProjectFileSuffix;
extern const char* const kProjectTimeFormat;

class ProjectDataSerialize : public QObject {
    Q_OBJECT
public:
    explicit ProjectDataSerialize(QObject* parent = nullptr);

    // The folder holding every project folder; ends with "/". The application's
    // data path when set, else the documents location and the edition folder.
    static QString documentsDataFolder();

    QJsonObject serialProjectData(ProjectData& data);
    QJsonObject serialProjectItemData(ProjectItemData& item);
    QJsonObject serialProjectOutputParams(OutputParams& params);

    QJsonObject serialRenderConfig(RenderConfig& config);
    QJsonObject serialMainViewParams(RenderConfig::MainViewParams& view);
    QJsonObject serialKeyFrame(RenderConfig::KeyFrame& frame);
    QJsonObject serialTrackingFrame(RenderConfig::TrackingFrame& frame);
    QJsonObject serialTrackingSegment(RenderConfig::TrackingSegment& segment);
    QJsonObject serialSpeedEffect(RenderConfig::SpeedEffect& effect);
    QJsonObject serialVRDisplayParams(RenderConfig::VRDisplayParams& params);
    QJsonObject serialGpsParams(RenderConfig::GpsSwitch& gps);
    QJsonObject serialGpsCellInfo(RenderConfig::GpsCellInfo& cell);
    QJsonArray serialDefringeManualParams(std::vector<cv::Vec3b>& colors);
    QJsonArray serialColorAdjustParams(std::vector<float>& values);

    // Writes the indented text of `json` to dir + "/" + fileName; false (and a
    // log line) when nothing or not everything could be written, in which case
    // the previous file is left byte for byte.
    bool writeJsonToFile(QJsonObject& json, QString dir, QString fileName);

    // Writes every configuration file, the project file and missing
    // thumbnails. The files are replaced together: when one cannot be written
    // in full (a full disk), none is replaced and the result is false with
    // errorString() saying why. A configuration whose item identifier names no
    // file is left out (false as well); the others are saved.
    bool saveProjData(ProjectData& project, velmor::PbMutexList<RenderConfig>& configs);

    // saveProjData into `folder`, the project's folder as projectFolder()
    // gave it (for a writer that is not to look up the documents folder).
    bool saveProjDataInto(const QString& folder, ProjectData& project, velmor::PbMutexList<RenderConfig>& configs);

    // The last step of a save, for its caller to allow: `commitAll` puts
    // every staged file in place (whether all are); false refuses, and
    // nothing is replaced.
    using PutInPlace = std::function<bool(const std::function<bool()>& commitAll)>;
    // The files of a save that are to be written, into `folder`: the item
    // files of `items` and, unless `projectFile` is empty, the project file,
    // as saveProjDataInto writes them (all staged in full beside their
    // places, then put in place together, the items first). `goOn` (when
    // given) is asked before each file is staged: when it says no, the save
    // is given up with nothing replaced. Takes the frames out of `items`.
    bool saveFilesInto(const QString& folder, const QJsonObject& projectFile, std::vector<RenderConfig>& items,
        const std::function<bool()>& goOn = {}, const PutInPlace& putInPlace = {});
    // The name of an item's file in "renderconfig/": its identifier without
    // braces and ".json". Empty for the slot of a deleted item (no
    // identifier), and with `error` set when the identifier names no file.
    static QString itemFileName(const RenderConfig& config, QString* error);
    // A digest of the bytes the item file of `config` holds once written
    // (nothing is written); empty when the item cannot be written.
    static QByteArray itemDigest(const RenderConfig& config);
    // The same digest of the regular file at `path` (no link followed);
    // empty when there is none or it cannot be read.
    static QByteArray fileDigest(const QString& path);
    // Removes what interrupted saves left in the project folder `folder` and
    // its "renderconfig" folder: the temporary files of project files, item
    // files and thumbnails that no save of this process is filling. The
    // number removed.
    static int removeLeftovers(const QString& folder);
    // Writes the thumbnail of each item that has one and whose
    // "<uuid>.jpg" is not in `folder` (the project's) yet, the last step of
    // saveProjData; a failure is logged and passed over.
    static void saveMissingThumbnails(const ProjectData& project, const QString& folder);
    // The same for pictures taken off the items (any thread may write them).
    using Thumbnails = QVector<QPair<QUuid, QImage>>;
    static void saveMissingThumbnails(const Thumbnails& thumbnails, const QString& folder);
    // The same for pictures made only when their file is missing: an item
    // whose thumbnail is on disk costs no conversion.
    using ThumbnailMakers = QVector<QPair<QUuid, std::function<QImage()>>>;
    static void saveMissingThumbnails(const ThumbnailMakers& thumbnails, const QString& folder);
    // The key frames and tracked views of an item, which its file holds
    // some 500 bytes of each.
    static qint64 viewFrameCount(const RenderConfig& config);
    // The folder saveProjData writes `project` into: the one it was found
    // in, else its identifier's; without a trailing "/".
    static QString projectFolder(const ProjectData& project);

    // Why the last writeJsonToFile() or saveProjData() failed (the path and
    // the system's reason); empty after a success.
    QString errorString() const;

    // The six export-page slots of "outputParams" in file order, the keys
    // stored for each, and the member a key names (an int or a bool).
    static QStringList outputSlotNames();
    static QStringList outputSlotKeys(const QString& slot);
    static OutputParamSlot& outputSlot(OutputParams& params, const QString& slot);
    struct SlotField {
        int32_t* number = nullptr;
        bool* flag = nullptr;
    };
    static SlotField outputSlotField(OutputParamSlot& slot, const QString& key);

    // Moves the file (of any type, a link itself and not its target) at
    // `path` to `path`.unreadable, or, when that name is taken,
    // `path`.unreadable(2), (3), ...; never replaces a file. The new path,
    // or empty with `error` set.
    static QString moveAside(const QString& path, QString* error);
    // Whether a symbolic link (dangling or not) is at `path`.
    static bool isSymLink(const QString& path);
    // Whether `relative` ("cache/StabEnhance") is, part by part, a folder of
    // the project folder `project` itself, so that what is written or
    // removed there stays in the project: no part is a symbolic link (to a
    // folder out of the project, or to nothing) or anything but a folder.
    // With `make`, the project folder and the parts not there yet are made;
    // without, a part not there makes it false with `why` empty. False
    // otherwise, `why` naming the part and what it is ("cache: not a folder
    // but a symbolic link"); what stands at a part's place is left as it is.
    static bool isOwnFolder(const QString& project, const QString& relative, bool make, QString* why);
    // Writes a file of the studio's own as the project files are written:
    // `write` fills a temporary file beside `path`, which then replaces what
    // is at `path` (a link there is moved aside, never written through).
    // False, with `error` set, when it could not be written in full; the
    // previous file is then kept.
    static bool writeOwnFile(const QString& path, const std::function<bool(QIODevice&)>& write, QString* error);

    // Test seam: replaces the step that writes the bytes into the opened
    // temporary file (return false to simulate a failed write). Empty restores it.
    using Writer = std::function<bool(QIODevice& file, const QByteArray& bytes)>;
    static void setWriterForTest(Writer writer);
    // Test seam: runs before each file written is synced to the disk (a slow
    // disk's sync), with the path the file is written for. Empty removes it.
    using Sync = std::function<void(const QString& path)>;
    static void setSyncForTest(Sync sync);

private:
    // Writes `json` completely into a temporary file beside dir/fileName and
    // returns it open for commit (null, logged, with errorString() set, when
    // it could not be written in full; nothing is left behind then).
    std::unique_ptr<ProjectStagedFile> stageJsonFile(const QJsonObject& json, const QString& dir, const QString& fileName);
    // Writes what `produce` gives into a temporary file beside dir/fileName,
    // at most `cap` bytes (the largest file of its kind that is read back),
    // and returns it open for commit, as stageJsonFile.
    std::unique_ptr<ProjectStagedFile> stageFile(const QString& dir, const QString& fileName, qint64 cap,
        const std::function<bool(ProjectChunkSink&, QString*)>& produce);
    // Writes an item file as stageJsonFile writes serialRenderConfig's
    // object, the frames of tracked views and key frames straight from
    // their records, and spends it from `budget` (the project's, as the
    // open reads it); refuses an item that does not fit. Takes the frames
    // out of `config`.
    std::unique_ptr<ProjectStagedFile> stageRenderConfigFile(RenderConfig& config, const QString& dir,
        const QString& fileName, ProjectDataDeserialize::ProjectBudget& budget);
    // The bytes of the item file of `config` into `sink` (the frames taken
    // out of `config`), `tree` the size of its JSON tree; false with `why`.
    bool writeItemBytes(RenderConfig& config, ProjectChunkSink& sink, qint64* tree, QString* why);
    // Puts a staged file in its place; false (logged, errorString() set)
    // when it could not be, the previous file then left as it was.
    bool commitStaged(ProjectStagedFile& file);

    QString m_errorString;
};
