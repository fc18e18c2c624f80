#pragma once
// The process-wide keeper of projects: the current project with the saved
// configuration of each of its items, and the projects found on disk.
// Creating the manager installs the store's autosave: every edit stored with
// saving requested rewrites the current project's folder.

#include "app/project/data/projectdata.h"
#include "app/project/data/renderconfig.h"
#include "base/pbmutexlist.h"

#include <QMap>
#include <QMutex>
#include <QObject>
#include <QRecursiveMutex>
#include <QStringList>
#include <QUuid>
#include <QVector>

#include <atomic>
#include <functional>

class ProjectManager : public QObject {
    Q_OBJECT
public:
    static ProjectManager* instance();

    // The current record itself, for the GUI thread. Other threads use
    // curProjDataCopy() or curProjUuid(), which take the lock.
    ProjectData& getCurProjData() { return m_curProjData; }
    ProjectData curProjDataCopy() const;
    QUuid curProjUuid() const;
    // The folder of the current project, ending without "/"; empty without
    // one, and when it was deleted on the start page (nothing writes there).
    QString curProjFolder() const;

    QMap<QUuid, RenderConfig>& curMapRenderConfig() { return m_mapRenderConfig; }
    // A copy of the known-project list (the scan may be filling it).
    QVector<ProjectData> vecExistProjData() const;

    QString getCurSourceItem() const;
    void setCurSourceItem(const QString& itemUuid);
    QString checkFileNameExist(QString name) const;

    void createNewProjData();
    // Rebuilds the current record's items from `configs` and saves the
    // project: a copy of the record (its project file's object), the
    // configurations and the new thumbnails (images) is handed to the
    // project's writer thread, whatever its size, and the caller returns at
    // once (nothing of the project's files is written on the caller's
    // thread). The writer writes the files whose bytes differ from those on
    // disk. A failed save is told the user where a window shows it.
    void saveCurProjData(velmor::PbMutexList<RenderConfig>& configs);
    // Waits up to `ms` for the saves and removals handed to the writer
    // thread; whether none is left. Scans wait for them (up to 30 s, off the
    // GUI thread); an open
    // waits for those of its own folder (while its caller wants it, else up
    // to 30 s, then it is refused as still being written); a scan lists a
    // project still being written with the record handed over.
    static bool waitForSaves(int ms);
    // The end of the program has one wait for the saves handed to the
    // writer thread: the first call of finishSaves starts it, and every
    // call waits only for what is left of the same kEndSaveWaitMs, asking
    // `goOn` (when given) about every 50 ms; when it says no, the wait is
    // over, for the later calls too.
    // Whether nothing is left to write.
    static bool finishSaves(const std::function<bool()>& goOn = {});
    // How long the end of the program waits for the saves, in all.
    static constexpr int kEndSaveWaitMs = 30000;
    // The end's last step, before the process's own teardown (the writer
    // thread must not run into it): from now on the writer begins no file.
    // A save whose files hold it already lands; one being written is given
    // up at its next file, unless its last one is written; the end's last
    // record is kept. Waits up to `graceMs` for the thread to rest; whether
    // it does. When it does not (a write held up by the disk), nothing is
    // put in place any more, and the process must end before its teardown.
    // Later calls change nothing more. Without `graceMs`, stopGraceMs().
    static bool stopSaves(int graceMs = -1);
    // The grace of stopSaves: a tenth of the end's wait, at most
    // kStopGraceMs.
    static int stopGraceMs();
    static constexpr int kStopGraceMs = 3000;
    // On the GUI thread: the saves that failed and were not told yet, shown
    // where a window the user sees takes them (VePublicFunc::showInformation);
    // the others stay for a later window, the end's message and the next
    // start's record.
    static void showUntoldFailures();
    // What is not on disk at the end, kept through a record that outlives
    // the process: one entry per project (SaveRecord::Entry::kept: its
    // project, folder, the items whose edits are not on disk with the
    // digests of what the save writes, its project file's change, and why:
    // a failure not told yet, or a save not written yet), which the next
    // start checks against the disk (SaveRecord::stillLost), and the names
    // of the projects still being saved.
    using EndRecord = std::function<void(const QStringList& lines, const QStringList& saving)>;
    // From now on `keep` gets what is not on disk: at once, and again each
    // time a save's files are in place (before its thumbnails and before
    // any wait learns of it), one is handed over or a failure is told. A save handed over goes on the record once it is
    // compared with the disk (the caller waits up to stopGraceMs() for that),
    // so that a copy of what is on disk is never on it. Only the first call
    // counts.
    static void recordAtEnd(EndRecord keep);
    // The saves that failed and were not told yet, for the end's message;
    // each is given once, and it stays on the record until toldUnsaved().
    static QStringList takeUnsaved();
    static void toldUnsaved();
    // The names of the projects whose saves are queued or being written.
    static QStringList projectsBeingSaved();
    // Shortens the end's wait, for tests.
    static void setEndSaveWaitForTest(int ms);
    // Whether a save is queued or being written in the background.
    static bool savesPending();
    // Whether a save of the folder of `record` is queued or being written
    // (an open of it waits for that).
    static bool saveBeingWritten(const ProjectData& record);
    // Whether the last save of the folder of `record` that was written
    // failed (it was told the user); false once a later one lands.
    static bool lastSaveFailed(const ProjectData& record);
    // Opens a known project at once: knownForLoad, readProject and adoptLoad
    // on the caller's thread.
    bool loadCurProjDataAndRenderConfig(QUuid uuid);

    // An item whose saved edits the last load could not read: it opens with
    // default settings, and its file is moved aside (never written over) so
    // that nothing on disk is lost.
    struct UnreadableItem {
        QUuid uuid;
        QString displayName; // the item's first file
        QString path; // the item file that could not be read
        QString cause;
        QString keptAs; // where the file was moved; empty when it could not be
        QString moveError; // why it could not be moved (it then stays at `path`)
    };
    // What the last loadCurProjDataAndRenderConfig has to tell the user: the
    // project or item file it could not read and why (on failure), or the
    // items whose edits could not be read (on success).
    struct LoadReport {
        QString failedPath;
        QString failedCause;
        // The failure has a cause that passes (too many open files, an
        // interrupted call): nothing was changed, and a later try may work.
        bool passing = false;
        QVector<UnreadableItem> unreadableItems;
    };
    LoadReport lastLoadReport() const;

    // An open in its steps, for a caller that reads the files off its own
    // thread: the known record (knownForLoad, ok false with the report for
    // an unknown project or one whose file is missing or unreadable), its
    // item files read (readProject, on any thread), then the result taken
    // over (adoptLoad).
    struct LoadResult {
        bool ok = false;
        ProjectData record;
        QMap<QUuid, RenderConfig> configs;
        LoadReport report;
    };
    LoadResult knownForLoad(QUuid uuid) const;
    // Reads the item files of a record that knownForLoad gave; touches
    // nothing of the manager. Unreadable item files are moved aside once all
    // are read, and only while `wanted` (when given) holds: an open given up
    // moves nothing. A file that cannot be read for a passing cause fails
    // the whole open and moves nothing, and so do item files that pass the
    // project's budget together (ProjectDataDeserialize::ProjectBudget) and
    // memory that runs out: the project is then told unreadable. `wanted`
    // is asked before each item file and once all are read.
    static LoadResult readProject(const ProjectData& record, const std::function<bool()>& wanted = {});
    // A successful result becomes the current project with its
    // configurations; either way its report is the last one. Its `ok`.
    bool adoptLoad(const LoadResult& result);

    // The project file of a known record.
    static QString projectFilePath(const ProjectData& data);
    // Moves the file (of any type) at `path` to `path`.unreadable, or, when
    // that name is taken, `path`.unreadable(2), (3), ...; never replaces a
    // file. The new path, or empty with `error` set.
    static QString moveAside(const QString& path, QString* error);
    // Rewrites the project file of a known (or the current) project from
    // `data`; the current project's items stay those of its last save. The
    // file is handed to the writer thread (behind a save of its folder
    // queued or being written) and the caller returns at once; the record
    // is taken as it is handed over, and a failed write is told as a save's.
    void udpateOneProjData(ProjectData data, QUuid uuid);
    void parseLocalExistProj();
    // Takes the projects off the list and hands the removal of their folders
    // to the writer thread, after the saves of those folders handed over
    // before; the caller returns at once. No save of a deleted project is
    // written after (its folder is not made again), a save of it that fails
    // is not told, no open of it is adopted, and a scan does not list it
    // when its removal was asked before the scan stored its list. A folder
    // that is not the one the delete saw when the removal comes (put back or
    // replaced by hand: another folder or project file, a copy with its times
    // kept) is kept, and a save of it being written puts nothing in place. A
    // removal that fails is told.
    void deleteLocalProj(QVector<QUuid> uuids);
    ProjectData getProjDataByUUid(QUuid uuid) const;
    ProjectData getProjDataByIndex(int index) const;
    void recheckLostMediaFile(ProjectData& data);

    // The name of a new project made at `time` under the interface language
    // `language` (2 and 3: the Chinese languages, year first).
    static QString newProjectName(const QDateTime& time, int language);

signals:
    void s_parseLocalExistProj(const ProjectData& data);
    void s_parseLocalExistProjComplete();

private:
    ProjectManager();
    static std::atomic<int> s_endSaveWaitMs;
    void createNewProjDataLocked();

    ProjectData m_curProjData;
    QMap<QUuid, RenderConfig> m_mapRenderConfig;
    QVector<ProjectData> m_vecExistProjData;
    LoadReport m_lastLoad;
    mutable QRecursiveMutex m_mutex; // current record and configuration map
    mutable QMutex m_listMutex; // known-project list
};
