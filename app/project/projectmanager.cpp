#include "app/project/projectmanager.h"

#include "app/project/data/datamanager.h"
#include "app/project/data/projectdatadeserialize.h"
#include "app/project/data/projectdataserialize.h"
#include "app/project/folderlook.h"
#include "app/project/saverecord.h"
#include "app/vepublicfunc.h"
#include "external/qt_module/basewidget/velanguagemanager.h"

#include <QCoreApplication>
#include <QDebug>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QJsonObject>
#include <QPixmap>
#include <QSet>
#include <QTime>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <fcntl.h>
#include <mutex>
#include <new>
#include <numeric>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <thread>
#include <tuple>
#include <unistd.h>

namespace {

using ThumbnailMakers = ProjectDataSerialize::ThumbnailMakers;

QString idText(const QUuid& id)
{
    return id.toString(QUuid::WithoutBraces);
}

// The folder of a record: the one the scan found it in, else its identifier's.
QString folderNameOf(const ProjectData& data)
{
    return ProjectDataDeserialize::isPlainFileName(data.folderName) ? data.folderName : idText(data.uuid);
}

void collectLostMedia(ProjectData& data)
{
    for (const ProjectItemData& item : data.vecItemData) {
        for (const QStringList& group : item.vecFilePath) {
            for (const QString& path : group) {
                if (!QFileInfo::exists(path)) {
                    data.vecLostMediaFile.append(path);
                }
            }
        }
    }
}

// A project folder copied by hand holds the identifier of its original, and
// identifiers are what the start page opens, renames and deletes by. Each
// entry gets its own: the folder named by the identifier keeps it (else the
// first folder in name order), every other one gets a new identifier, written
// into its project file when that file could be read (again: the scan keeps
// no file's content).
void giveCopiesTheirOwnIdentifier(QVector<ProjectData>& found)
{
    QVector<int> order(found.size());
    std::iota(order.begin(), order.end(), 0);
    std::stable_sort(order.begin(), order.end(), [&found](int a, int b) {
        const bool aOwn = found[a].folderName == idText(found[a].uuid);
        const bool bOwn = found[b].folderName == idText(found[b].uuid);
        if (aOwn != bOwn) {
            return aOwn;
        }
        return found[a].folderName < found[b].folderName;
    });
    // Folders named by their identifier come first, so they keep it.
    QSet<QUuid> seen;
    for (const int index : order) {
        ProjectData& data = found[index];
        if (!seen.contains(data.uuid)) {
            seen.insert(data.uuid); // the first entry of an identifier (the null one included) keeps it
            continue;
        }
        QUuid fresh;
        do {
            fresh = QUuid::createUuid();
        } while (seen.contains(fresh));
        const QString folder = ProjectDataSerialize::documentsDataFolder() + data.folderName;
        QJsonObject json;
        if (data.projectStatus != PROJECTDATA_STATUS_NO_FILE && data.projectStatus != PROJECTDATA_STATUS_UNREADABLE
            && ProjectDataDeserialize().readJsonFromFile(json, folder, data.folderName + kProjectFileSuffix)) {
            json.insert(QStringLiteral("uuid"), idText(fresh));
            if (ProjectDataSerialize().writeJsonToFile(json, folder, data.folderName + kProjectFileSuffix)) {
                qInfo().noquote() << "parseLocalExistProj. copied project " + folder + " now has its own identifier "
                        + idText(fresh);
            } else {
                qWarning().noquote() << "parseLocalExistProj. copied project " + folder
                        + " shares its identifier; its new identifier could not be written and holds for this run only";
            }
        }
        data.uuid = fresh;
        seen.insert(fresh);
    }
}

// The project's writer thread. Every save is handed over as a copy and
// written here, whatever its size (an item tracked over a long recording
// takes a second or more to write, and any write may stall on a slow share),
// the newest save of a folder replacing one of it still waiting, so that the
// caller, mostly the GUI thread with the store locked, returns at once. A
// change of the project file alone (the current item, the name, the logos)
// goes into the same queue: it joins a queued save of its folder, else it is
// written after the one being written. Whatever reads the project folders
// waits for the folder it reads; a save that fails is told the user where
// a window shows it, and one not told yet (no window shows it, the studio
// ending) is kept for the end's report. A project deleted on the start page
// is removed here too, after the saves of its folder handed over before it
// (a queued one is dropped), and only when the folder is still the one the
// delete saw; nothing writes its folder again in this run unless the scan
// finds a folder of its name on disk once the removal is done.
//
// The thread outlives the application object: what it is handed holds no
// type of the GUI's (the project file as its JSON object, the thumbnails as
// the store's pictures, made images only for the files not on disk yet),
// and the end of the program stops it before the process's own teardown
// (stop()). A save writes the files whose bytes differ from those on disk,
// and what is on the end's record is what is not on disk.

// What tells one file or folder from another put in its place: its inode
// and its generation (an inode number used again has another), and what no
// copy has: the time it was made (where the file system keeps it) and, for a
// file, its size and the times its content and its inode last changed (a
// copy keeps the first two at most, a file copied over in place keeps its
// inode).
struct FileId {
    bool exists = false;
    dev_t device = 0;
    ino_t inode = 0;
    uint32_t generation = 0; // 0 where the file system keeps none
    qint64 bornNs = 0; // 0 where the file system does not say
    off_t size = 0;
    qint64 changedNs = 0;
    qint64 statusNs = 0;

    static FileId of(const QString& path, bool withContent)
    {
        FileId id;
        struct statx st;
        if (::statx(AT_FDCWD, QFile::encodeName(path).constData(), AT_SYMLINK_NOFOLLOW,
                STATX_BASIC_STATS | STATX_BTIME, &st)
            != 0) {
            return id;
        }
        const auto ns = [](const struct statx_timestamp& t) { return qint64(t.tv_sec) * 1000000000 + t.tv_nsec; };
        id.exists = true;
        id.device = makedev(st.stx_dev_major, st.stx_dev_minor);
        id.inode = st.stx_ino;
        id.generation = inodeGeneration(path);
        if (st.stx_mask & STATX_BTIME) {
            id.bornNs = ns(st.stx_btime);
        }
        if (withContent) {
            id.size = off_t(st.stx_size);
            id.changedNs = ns(st.stx_mtime);
            id.statusNs = ns(st.stx_ctime);
        }
        return id;
    }
    bool operator==(const FileId& o) const
    {
        return exists == o.exists && device == o.device && inode == o.inode && generation == o.generation
            && bornNs == o.bornNs && size == o.size
            && changedNs == o.changedNs && statusNs == o.statusNs;
    }
    bool operator!=(const FileId& o) const { return !(*this == o); }
};

// A file's state as the record tells one from another.
QByteArray stampOf(const FileId& id)
{
    return QByteArray::number(quint64(id.device)) + ':' + QByteArray::number(quint64(id.inode)) + ':'
        + QByteArray::number(id.generation) + ':' + QByteArray::number(id.bornNs) + ':' + QByteArray::number(qint64(id.size)) + ':'
        + QByteArray::number(id.changedNs) + ':' + QByteArray::number(id.statusNs);
}

// An item of a save, as the user's messages name it.
struct ItemName {
    QUuid uuid;
    QString name; // the file name of its first file
};

QString firstFileName(const RenderConfig& config)
{
    const SourceInfo& source = config.source_info;
    return QFileInfo(!source.file_names_utf8.empty() ? QString::fromStdString(source.file_names_utf8.front())
                                                     : source.file_name)
        .fileName();
}

// The text of `key` in the user's language; in English where no language
// file is loaded.
QString userText(const QString& key, const QString& english)
{
    const QString text = velmor::VeLanguageManager::instance()->getValue(key);
    return text == key ? english : text;
}

// Why a save was not written: the end came first.
const char* const kCutByTheEnd = "the studio ended before they were written";

class ProjectWriter {
public:
    static ProjectWriter& instance()
    {
        static ProjectWriter* writer = new ProjectWriter(); // never destroyed: its thread may outlive main()
        return *writer;
    }

    struct Job {
        quint64 id = 0;
        // Found on the caller's thread: the last save is written while the
        // application object, which knows the documents folder, goes away.
        QString folder;
        QString name; // the project's
        QJsonObject file; // the project file
        QByteArray fieldsDigest; // of its fields, its modification time aside (SaveRecord::fieldsDigest)
        QVector<ItemName> itemNames; // the items the project file lists
        // Shared with the digest thread, never changed once handed over.
        std::shared_ptr<const std::vector<RenderConfig>> configs;
        std::vector<QString> itemPaths; // of each configuration's file; empty: none
        ThumbnailMakers thumbnails;
        QString refused; // why it cannot be written, known as it was handed over
        bool items = true; // false: the project file alone
        bool remove = false; // the folder's removal instead of a save
        // A removal's folder and project file as the delete saw them, and
        // all under the folder.
        FileId folderId;
        FileId fileId;
        FolderLook look;
        QString handedOver; // when, as the messages give it (made on the caller's thread)
        // The digests of the bytes each configuration's file holds once
        // written (empty: it cannot be), made off the caller's thread: what
        // differs from the disk is what the record names. Until they are
        // made, every item counts as not on disk.
        std::vector<QByteArray> digests;
        bool digested = false;
        bool digesting = false;
    };

    // A save of `record` (a copy of the caller's, its pictures left out),
    // made on the caller's thread.
    static Job handOver(ProjectData record, bool items)
    {
        Job job;
        job.folder = ProjectDataSerialize::projectFolder(record);
        job.name = record.projectName;
        for (ProjectItemData& item : record.vecItemData) {
            item.pixmap = QPixmap();
            job.itemNames.append({ item.uuid, QFileInfo(item.displayName).fileName() });
        }
        const QString beyond = ProjectDataDeserialize::projectLimitError(record);
        if (!beyond.isEmpty()) {
            // Nothing is written that the next scan would refuse.
            job.refused = ProjectManager::projectFilePath(record) + ": the project " + beyond
                + ", more than is read back";
        }
        job.file = ProjectDataSerialize().serialProjectData(record);
        job.fieldsDigest = SaveRecord::fieldsDigest(job.file);
        job.items = items;
        job.handedOver = QTime::currentTime().toString(QStringLiteral("HH:mm:ss"));
        return job;
    }

    bool busy()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return !m_queue.empty() || m_writing;
    }

    // Whether a removal of `folder` waits in the queue.
    bool removalQueuedFor(const QString& folder)
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return std::any_of(m_queue.begin(), m_queue.end(),
            [&folder](const Job& job) { return job.remove && job.folder == folder; });
    }

    // Whether a save of `folder` is queued or being written.
    bool busyWith(const QString& folder)
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return busyWithLocked(folder);
    }

    // The project file of the newest record handed over for `folder` while
    // it is still to be written in full; false when nothing of it is queued
    // or being written.
    bool pendingRecord(const QString& folder, QJsonObject* file)
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        const auto queued
            = std::find_if(m_queue.begin(), m_queue.end(), [&folder](const Job& job) { return job.folder == folder; });
        if (queued != m_queue.end()) {
            if (queued->remove) {
                return false;
            }
            *file = queued->file;
            return true;
        }
        if (m_writing && m_current.folder == folder && !m_current.remove) {
            *file = m_current.file;
            return true;
        }
        return false;
    }

    // A whole save: the item files, then the project file and the
    // thumbnails not in the folder yet.
    void submit(Job job, std::vector<RenderConfig> configs, ThumbnailMakers thumbnails)
    {
        for (const RenderConfig& config : configs) {
            QString error;
            const QString name = ProjectDataSerialize::itemFileName(config, &error);
            job.itemPaths.push_back(name.isEmpty() ? QString() : job.folder + "/renderconfig/" + name);
        }
        job.configs = std::make_shared<const std::vector<RenderConfig>>(std::move(configs));
        job.thumbnails = std::move(thumbnails);
        job.items = true;
        enqueue(std::move(job));
    }

    // The project file alone. Joined with a queued save of its folder, the
    // items stay those of that save (its item files are the ones written).
    void submitProjectFile(Job job)
    {
        job.items = false;
        enqueue(std::move(job));
    }

    // The removal of a deleted project's folder, after what is being written
    // into it; from now on nothing else is written there (see listable).
    // The folder and its project file are taken as they are now (or as the
    // save being written leaves them): a folder found in their place when
    // the removal comes is not the one deleted and is kept.
    void submitRemoval(const QString& folder)
    {
        Job job;
        job.folder = folder;
        job.remove = true;
        job.handedOver = QTime::currentTime().toString(QStringLiteral("HH:mm:ss"));
        job.folderId = FileId::of(folder, false);
        job.fileId = FileId::of(projectFileIn(folder), true);
        // The item files whose bytes this writer knows (the largest of the
        // folder) are not read again on the caller's thread.
        job.look = FolderLook::of(folder, [this](const QString& path, QByteArray* digest) {
            const FileId id = FileId::of(path, true);
            std::lock_guard<std::mutex> lock(m_mutex);
            QByteArray known;
            if (!m_record.fileDigest(path, stampOf(id), &known) || known.isEmpty()) {
                return false;
            }
            *digest = known;
            return true;
        });
        enqueue(std::move(job));
    }

    // The number of removals asked so far; a scan takes it before it
    // looks at the folders.
    quint64 removalsAsked()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_removalsAsked;
    }

    // Whether the removal of `folder` was asked after the scan that took
    // `since` began: what that scan saw of it may be gone or going.
    bool removalAskedSince(const QString& folder, quint64 since)
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_removalAskedAt.value(folder, 0) > since;
    }

    // Whether the last save of `folder` written failed (a later one that
    // lands clears it).
    bool lastSaveFailed(const QString& folder)
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_failedLast.contains(folder);
    }

    // Whether `folder` belongs to a project deleted in this run: nothing may
    // be written into it.
    bool removed(const QString& folder)
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_removed.contains(folder);
    }

    // For the scan that took `since` at its start, of a folder it found on
    // disk: false while its removal is queued or under way, and when it was
    // asked since the scan began (what the scan found may be the folder
    // being removed); it is not listed. Else whatever is found there from
    // now on is a project again (a removal refused, or a folder put back by
    // hand), and its saves are written.
    bool listable(const QString& folder, quint64 since)
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        const bool removing = (m_writing && m_current.remove && m_current.folder == folder)
            || std::any_of(m_queue.begin(), m_queue.end(),
                [&folder](const Job& job) { return job.remove && job.folder == folder; })
            || m_removalAskedAt.value(folder, 0) > since;
        if (removing) {
            return false;
        }
        m_removed.remove(folder);
        return true;
    }

    // Whether nothing is left to write after at most `ms`.
    bool waitIdle(int ms)
    {
        std::unique_lock<std::mutex> lock(m_mutex);
        return m_changed.wait_for(
            lock, std::chrono::milliseconds(ms), [this] { return m_queue.empty() && !m_writing; });
    }

    // Waits until nothing of `folder` is left to write, while `wanted`
    // holds, or at most `ms` without it; whether it is written.
    bool waitFolder(const QString& folder, int ms, const std::function<bool()>& wanted)
    {
        const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
        std::unique_lock<std::mutex> lock(m_mutex);
        while (busyWithLocked(folder)) {
            if (wanted ? !wanted() : std::chrono::steady_clock::now() >= until) {
                return false;
            }
            m_changed.wait_for(lock, std::chrono::milliseconds(100));
        }
        return true;
    }

    // The end of the program. From now on what is not on disk yet (the
    // failures not told, the saves queued or being written) is kept through
    // `keep`: at once, and again each time a save lands, one is handed over
    // or a failure is told, so that the process may end at any moment and
    // the next start tells what was lost. Later calls change nothing.
    void recordAtEnd(ProjectManager::EndRecord keep)
    {
        {
            std::unique_lock<std::mutex> lock(m_mutex);
            if (m_atEnd) {
                return;
            }
            m_atEnd = true;
            // The saves handed over are compared with the disk first (their
            // digests made), for a while at most: a copy of what is on disk
            // (the quit's own save) is never on the record.
            m_changed.wait_for(
                lock, std::chrono::milliseconds(ProjectManager::stopGraceMs()), [this] { return digestsMadeLocked(); });
            m_keep = std::move(keep);
        }
        // Once the program's statics go (after its main), nothing is
        // recorded any more; one being kept is finished first.
        static std::once_flag once;
        std::call_once(once, [] { std::atexit([] { instance().stopRecords(); }); });
        keepRecord();
    }

    // The last record, of the state as the program ends (a save that landed
    // and has not been taken off yet is taken off here); none after it.
    void stopRecords() { keepRecord(true); }

    // The end of the program's last word to the writer, before the
    // process's own teardown: from now on no file is begun. A save that
    // needs no write (its files already hold it, as the quit's own copy of
    // the last edit mostly does) still lands; one being written is given up
    // at its next file (the previous files stay whole), unless its last
    // file is written, which is then put in place. Waits up to `graceMs`
    // for the thread to rest; when it does not (a write held up by the
    // disk), nothing it writes is put in place from now on. Either way the
    // end's last record is kept, and what is cut is on it. Whether the
    // thread rests: when not, it must not outlive the process's teardown.
    bool stop(int graceMs)
    {
        bool parked = false;
        {
            std::unique_lock<std::mutex> lock(m_mutex);
            if (m_stopped) {
                return (m_parked && m_digesterParked) || !m_started;
            }
            m_stopped = true;
            m_stopping = true;
            m_changed.notify_all();
            parked = !m_started || m_changed.wait_for(lock, std::chrono::milliseconds(graceMs), [this] {
                return m_parked && m_digesterParked;
            });
        }
        if (!parked) {
            // A rename under way ends first, then none follows.
            std::unique_lock<std::timed_mutex> commit(m_commitMutex, std::defer_lock);
            (void)commit.try_lock_for(std::chrono::milliseconds(1000));
            m_sealed = true;
        }
        stopRecords();
        return parked;
    }

    // The one wait of the end: the first call starts it, every call waits
    // only for what is left of the same `ms`, asking `goOn` (when given)
    // about every 50 ms; when it says no, the end's wait is over for every
    // later call too. Whether nothing is left to write.
    bool waitAtEnd(int ms, const std::function<bool()>& goOn)
    {
        std::unique_lock<std::mutex> lock(m_mutex);
        if (!m_endBegun) {
            m_endBegun = true;
            m_endDeadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
        }
        while (!m_queue.empty() || m_writing) {
            const auto now = std::chrono::steady_clock::now();
            if (now >= m_endDeadline) {
                return false;
            }
            if (goOn) {
                lock.unlock();
                const bool go = goOn();
                lock.lock();
                if (!go) {
                    m_endDeadline = std::chrono::steady_clock::now(); // the end's wait is over
                    return m_queue.empty() && !m_writing;
                }
            }
            m_changed.wait_until(lock, std::min(m_endDeadline, now + std::chrono::milliseconds(50)));
        }
        return true;
    }

    // The saves that failed and were not told yet, for the end's message;
    // each is given once. They stay on the end's record until toldAtEnd().
    QStringList takeFailed()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_record.takeForMessage([this](const SaveRecord::Entry& entry) { return coveredLocked(entry); });
    }

    // The failures takeFailed gave were shown: they are off the record.
    void toldAtEnd()
    {
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_record.toldShown();
        }
        keepRecord();
    }

    // On the GUI thread: shows the failures not told yet where a window the
    // user sees takes them; each one shown is off the record, the others
    // stay for a later window, the end's message and the next start.
    void showUntold()
    {
        std::vector<quint64> ids;
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            for (const SaveRecord::Failure& failed : m_record.untold()) {
                ids.push_back(failed.id);
            }
        }
        for (const quint64 id : ids) {
            showUntold(id);
        }
    }

    // What is not on disk now: one line per project folder (its newest
    // save covers its earlier ones), and the names of the projects still
    // being saved.
    QStringList unsaved(QStringList* saving = nullptr)
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        QStringList lines;
        for (const SaveRecord::Entry& entry : unsavedLocked(saving)) {
            lines << entry.text();
        }
        return lines;
    }

private:
    static QString projectFileIn(const QString& folder)
    {
        return folder + "/" + folder.mid(folder.lastIndexOf('/') + 1) + kProjectFileSuffix;
    }
    // Whether a save still to be written holds the edits of `failed`.
    bool coveredLocked(const SaveRecord::Entry& failed) const
    {
        const auto covers = [&failed](const Job& job) {
            return !job.remove && job.folder == failed.folder && (job.items || !failed.items);
        };
        return (m_writing && !m_landed && covers(m_current)) || std::any_of(m_queue.begin(), m_queue.end(), covers);
    }

    // What of the save `job` is not on disk, as far as the record knows
    // the disk (`why`: why not): the items whose files differ (all of them
    // while its digests are not made), and the project file's own fields
    // (its modification time aside).
    SaveRecord::Entry entryLocked(const Job& job, const QString& why) const
    {
        SaveRecord::Entry entry;
        entry.project = job.name;
        entry.folder = job.folder;
        entry.handedOver = job.handedOver;
        entry.why = why;
        entry.items = job.items;
        entry.projectPath = SaveRecord::projectFileIn(job.folder);
        entry.projectDigest = job.fieldsDigest;
        if (job.items && job.configs) {
            for (size_t i = 0; i < job.configs->size(); ++i) {
                const QString& path = job.itemPaths[i];
                const QUuid uuid((*job.configs)[i].source_info.uuid);
                if (path.isEmpty() && (*job.configs)[i].source_info.uuid.isEmpty()) {
                    continue; // the slot of a deleted item
                }
                const auto listed = std::find_if(job.itemNames.begin(), job.itemNames.end(),
                    [&uuid](const ItemName& item) { return item.uuid == uuid; });
                const QByteArray digest
                    = job.digested && i < job.digests.size() ? job.digests[i] : QByteArray();
                entry.lost.append({ uuid,
                    listed != job.itemNames.end() ? listed->name : firstFileName((*job.configs)[i]), path, digest });
            }
        }
        m_record.reduce(entry);
        return entry;
    }

    // Whether anything of `job` is not on disk.
    bool notOnDiskLocked(const Job& job) const { return entryLocked(job, QString()).any(); }

    std::vector<SaveRecord::Entry> unsavedLocked(QStringList* saving) const
    {
        std::vector<SaveRecord::Entry> lost;
        for (const SaveRecord::Failure& failed : m_record.untold()) {
            if (!coveredLocked(failed.entry)) {
                lost.push_back(failed.entry);
            }
        }
        const auto add = [&lost, saving](const SaveRecord::Entry& entry) {
            lost.push_back(entry);
            if (saving && !saving->contains(entry.project)) {
                *saving << entry.project;
            }
        };
        const auto unfinished = [this, &add](const Job& job) {
            if (job.remove || m_removed.contains(job.folder)) {
                return; // nothing of the user's is lost: the folder stays, or its project was deleted
            }
            const SaveRecord::Entry entry = entryLocked(job, QString::fromLatin1(kCutByTheEnd));
            if (entry.any()) {
                add(entry); // else its files hold the save
            }
        };
        // The queued save of a folder holds every change of the one being
        // written, unless it is of the project file alone.
        const bool currentCovered = std::any_of(m_queue.begin(), m_queue.end(),
            [this](const Job& job) { return job.folder == m_current.folder && (job.items || !m_current.items); });
        if (m_writing && !m_landed && !currentCovered) {
            unfinished(m_current);
        }
        for (SaveRecord::Entry cut : m_record.cutByTheEnd()) {
            if (!m_removed.contains(cut.folder) && m_record.reduce(cut)) {
                add(cut);
            }
        }
        std::for_each(m_queue.begin(), m_queue.end(), unfinished);
        return lost;
    }

    // Hands what is not on disk to the end's record, when there is one.
    // Records are kept in the order their states were taken.
    void keepRecord(bool last = false)
    {
        std::lock_guard<std::mutex> recordLock(m_recordMutex);
        ProjectManager::EndRecord keep;
        QStringList lines;
        QStringList saving;
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            if (!m_keep) {
                return;
            }
            keep = m_keep;
            for (const SaveRecord::Entry& entry : unsavedLocked(&saving)) {
                lines << entry.kept();
            }
        }
        try {
            keep(lines, saving);
        } catch (const std::exception& e) {
            qWarning().noquote() << QStringLiteral("the end's record of the unsaved edits could not be kept: ")
                    + QString::fromLocal8Bit(e.what());
        }
        if (last) {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_keep = nullptr;
        }
    }

    bool busyWithLocked(const QString& folder) const
    {
        return (m_writing && m_current.folder == folder)
            || std::any_of(m_queue.begin(), m_queue.end(), [&folder](const Job& job) { return job.folder == folder; });
    }

    void enqueue(Job job)
    {
        const quint64 id = enqueueLocked(std::move(job));
        {
            // At the end, a save goes on the record once it is compared with
            // the disk (for a while at most; the record before it stands
            // meanwhile): a copy of what is on disk (the application
            // object's own save) is never on it.
            std::unique_lock<std::mutex> lock(m_mutex);
            if (m_keep && !m_stopping) {
                m_changed.wait_for(lock, std::chrono::milliseconds(ProjectManager::stopGraceMs()),
                    [this, id] { return digestMadeLocked(id); });
            }
        }
        keepRecord();
    }

    // Whether a save is compared with the disk as far as the record goes
    // before its turn: its digests made (when it has items), and what its
    // folder's project file holds read.
    bool digested(const Job& job) const
    {
        return job.remove
            || ((!job.items || !job.configs || job.digested) && m_record.knowsProjectFile(job.folder));
    }

    // Whether every save still to be written has its digests.
    bool digestsMadeLocked() const
    {
        return std::all_of(m_queue.begin(), m_queue.end(), [this](const Job& job) { return digested(job); })
            && (!m_writing || m_landed || digested(m_current));
    }

    // Whether the save `id` has its digests, or is no longer waiting (it
    // landed, or a newer one took its place).
    bool digestMadeLocked(quint64 id) const
    {
        const auto queued
            = std::find_if(m_queue.begin(), m_queue.end(), [id](const Job& job) { return job.id == id; });
        if (queued != m_queue.end()) {
            return digested(*queued);
        }
        return !m_writing || m_current.id != id || m_landed || digested(m_current);
    }

    // The identifier of the save now waiting, 0 when it is not written.
    quint64 enqueueLocked(Job job)
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        job.id = ++m_lastId;
        if (job.remove) {
            m_removed.insert(job.folder);
            m_removalAskedAt[job.folder] = ++m_removalsAsked;
        } else if (m_removed.contains(job.folder)) {
            qInfo().noquote() << "the project was deleted, its save is not written: " + job.folder;
            return 0;
        }
        const quint64 id = job.id;
        const auto same = std::find_if(
            m_queue.begin(), m_queue.end(), [&job](const Job& queued) { return queued.folder == job.folder; });
        if (same == m_queue.end()) {
            m_queue.push_back(std::move(job));
        } else if (job.remove) {
            *same = std::move(job); // a save still waiting is of no use any more
        } else if (!job.items && same->items) {
            // The newer project fields over the queued save's items.
            job.file.insert(QStringLiteral("vecItemData"), same->file.value(QStringLiteral("vecItemData")));
            same->file = std::move(job.file);
            same->fieldsDigest = SaveRecord::fieldsDigest(same->file);
            same->name = job.name;
            same->handedOver = job.handedOver;
            if (same->refused.isEmpty()) {
                same->refused = job.refused;
            }
        } else {
            *same = std::move(job); // the newer copy holds every change of the older one
        }
        if (!m_started) {
            m_started = true;
            std::thread([this] { run(); }).detach();
            std::thread([this] { digestQueued(); }).detach();
        }
        m_changed.notify_all();
        return id;
    }

    void run()
    {
        std::unique_lock<std::mutex> lock(m_mutex);
        for (;;) {
            m_changed.wait(lock, [this] { return !m_queue.empty() || m_stopping; });
            if (m_queue.empty()) {
                // The end: the thread rests for good, outside everything the
                // process's teardown takes away.
                m_parked = true;
                m_changed.notify_all();
                m_changed.wait(lock, [] { return false; });
            }
            Job job = std::move(m_queue.front());
            m_queue.pop_front();
            // What others may look at meanwhile, apart from what is written.
            m_current = Job();
            m_current.id = job.id;
            m_current.folder = job.folder;
            m_current.name = job.name;
            m_current.file = job.file;
            m_current.fieldsDigest = job.fieldsDigest;
            m_current.itemNames = job.itemNames;
            m_current.configs = job.configs;
            m_current.itemPaths = job.itemPaths;
            m_current.digests = job.digests;
            m_current.digested = job.digested;
            m_current.digesting = job.digesting;
            m_current.items = job.items;
            m_current.remove = job.remove;
            m_current.handedOver = job.handedOver;
            m_writing = true;
            const bool stopping = m_stopping;
            lock.unlock();
            const QString why = job.remove ? (stopping ? QString::fromLatin1(kCutByTheEnd) : removeFolder(job))
                                           : write(job);
            FileId folderNow;
            FileId fileNow;
            FolderLook lookNow;
            if (!job.remove) {
                folderNow = FileId::of(job.folder, false);
                fileNow = FileId::of(projectFileIn(job.folder), true);
                if (removalQueuedFor(job.folder)) {
                    lookNow = FolderLook::of(job.folder);
                }
            }
            lock.lock();
            if (why == QLatin1String(kCutByTheEnd)) {
                // Cut by the end: what it holds stays on the record (a
                // removal asked for loses nothing, the folder stays).
                if (!job.remove) {
                    m_record.cut(entryLocked(m_current, QString::fromLatin1(kCutByTheEnd)));
                }
            } else {
                landed(job, why, folderNow, fileNow, lookNow);
            }
            // Off the end's record before anyone waiting learns that it is
            // written (the process may end right after).
            m_landed = true;
            lock.unlock();
            keepRecord();
            lock.lock();
            m_landed = false;
            m_writing = false;
            m_current = Job();
            m_changed.notify_all();
        }
    }

    // The outcome of `job` (not cut by the end), with the lock held: `why`
    // it failed, else empty.
    void landed(
        const Job& job, const QString& why, const FileId& folderNow, const FileId& fileNow, const FolderLook& lookNow)
    {
        // An earlier failure this save covers is superseded by its outcome.
        m_record.landed(job.folder, job.items, job.remove, why.isEmpty());
        if (job.remove) {
            m_failedLast.remove(job.folder);
            if (!why.isEmpty()) {
                tellNotRemoved(why);
            }
            return;
        }
        // A removal asked while this was written removes what it leaves,
        // no more: the folder the delete saw (or the one this save made,
        // when there was none), with the project file this save wrote. A
        // folder put in place of the one the delete saw, or a project file
        // of the user's where this save wrote none, stays what the delete
        // did not see.
        for (Job& queued : m_queue) {
            if (!queued.remove || queued.folder != job.folder) {
                continue;
            }
            const bool madeHere = !queued.folderId.exists;
            if (madeHere || queued.folderId == folderNow) {
                queued.folderId = folderNow;
                if (why.isEmpty() || madeHere) {
                    queued.fileId = fileNow;
                    if (lookNow.taken()) { // else asked after this save was written, and seen so
                        queued.look = lookNow;
                    }
                }
            }
        }
        if (why.isEmpty()) {
            m_failedLast.remove(job.folder);
            return;
        }
        m_failedLast.insert(job.folder);
        if (m_removed.contains(job.folder)) {
            // Its project was deleted meanwhile: nothing the user keeps is
            // lost.
            qInfo().noquote() << "a save of a deleted project failed, not told: " + why;
        } else {
            tell(job, why);
        }
    }

    // The files on disk stay those of the previous save; the user is told
    // on the GUI thread, and the next change saves everything again. Until
    // a window shows it, the failure waits for the end's report.
    // A failure of the same edits told already (the editor's teardown or
    // the way back saving them again) is not told again.
    void tell(const Job& job, const QString& why)
    {
        qWarning().noquote() << QStringLiteral("project not saved: ") + why;
        const quint64 id = ++m_lastId;
        if (!m_record.failed(id, entryLocked(job, why))) {
            return;
        }
        QCoreApplication* app = QCoreApplication::instance();
        if (app && !QCoreApplication::closingDown()) {
            QMetaObject::invokeMethod(
                app, [this, id] { showUntold(id); }, Qt::QueuedConnection);
        }
    }

    static void tellNotRemoved(const QString& why)
    {
        qWarning().noquote() << QStringLiteral("project not deleted: ") + why;
        QCoreApplication* app = QCoreApplication::instance();
        if (app && !QCoreApplication::closingDown()) {
            QMetaObject::invokeMethod(
                app,
                [why] {
                    VePublicFunc::showInformation(userText(QStringLiteral("Project_Delete_Failed"),
                        QStringLiteral("The project could not be deleted: %1"))
                                                      .arg(why));
                },
                Qt::QueuedConnection);
        }
    }

    // On the GUI thread: the failure `id`, not told yet, shown where a
    // window the user sees takes it; whether one did (it is then off the
    // record). At the end the end's message tells it: the windows are going.
    bool showUntold(quint64 id)
    {
        QString project;
        QString why;
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            const SaveRecord::Failure* found = m_record.untold(id);
            if (!found || m_atEnd) {
                return false;
            }
            project = found->entry.project;
            why = found->entry.why;
        }
        const QString text = userText(QStringLiteral("Project_Save_Failed"),
            QStringLiteral("The last edits of the project \"%1\" could not be saved: %2\nThe project keeps its "
                           "previous save."))
                                 .arg(project, why);
        if (!VePublicFunc::showInformation(text)) {
            qInfo().noquote() << "no window shows the failed save now; it is told later: " + why;
            return false;
        }
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_record.told(id);
        }
        keepRecord();
        return true;
    }

    // Removes a deleted project's folder: only a folder itself (no link),
    // directly under the documents data folder, with a plain name, and only
    // the one the delete saw (a folder or project file put in its place,
    // the user's backup copied back, is kept). Empty when it is gone (or
    // refused, which is logged), else why not.
    static QString removeFolder(const Job& job)
    {
        const QString& folder = job.folder;
        const int cut = folder.lastIndexOf('/');
        const QString name = folder.mid(cut + 1);
        const QString root = folder.left(cut + 1);
        const QFileInfo info(folder);
        if (!info.exists() && !info.isSymLink()) {
            return QString(); // nothing left of it
        }
        if (!ProjectDataDeserialize::isPlainFileName(name) || !info.isDir() || info.isSymLink()
            || QFileInfo(info.canonicalPath()).canonicalFilePath() != QFileInfo(root).canonicalFilePath()) {
            qWarning().noquote() << "deleteLocalProj. not a project folder, kept: " + folder;
            return QString();
        }
        if (FileId::of(folder, false) != job.folderId || FileId::of(projectFileIn(folder), true) != job.fileId
            || !job.look.covers(FolderLook::of(folder))) {
            qWarning().noquote() << (job.look.complete()
                    ? "deleteLocalProj. not the folder that was deleted (put back or replaced), kept: "
                    : "deleteLocalProj. too many files in it to tell it from one put back, kept: ")
                    + folder;
            return QString();
        }
        if (!QDir(info.absoluteFilePath()).removeRecursively()) {
            return info.absoluteFilePath() + QStringLiteral(": some of its files could not be removed");
        }
        return QString();
    }

    // The digest of the file at `path` as it is on disk now (empty when
    // there is none), read again only when the file is another than the
    // one last looked at; what is known of it from now on.
    QByteArray onDisk(const QString& path)
    {
        const FileId id = FileId::of(path, true);
        QByteArray digest;
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            if (!id.exists) {
                m_record.forgetFile(path);
                return QByteArray();
            }
            if (m_record.fileDigest(path, stampOf(id), &digest)) {
                return digest;
            }
        }
        digest = ProjectDataSerialize::fileDigest(path);
        std::lock_guard<std::mutex> lock(m_mutex);
        m_record.knowFile(path, stampOf(id), digest);
        return digest;
    }

    // What the project file in `folder` holds now, its modification time
    // aside, as what is known of it from now on (none that can be read,
    // when it cannot be), unless `unlessKnown` and something is known of
    // it meanwhile (the writer's word stands).
    void readProjectFile(const QString& folder, bool unlessKnown = false)
    {
        const QString name = folder.mid(folder.lastIndexOf('/') + 1) + kProjectFileSuffix;
        QJsonObject disk;
        const bool read
            = QFileInfo(folder + "/" + name).isFile() && ProjectDataDeserialize().readJsonFromFile(disk, folder, name);
        const QByteArray digest = read ? SaveRecord::fieldsDigest(disk) : QByteArray();
        std::lock_guard<std::mutex> lock(m_mutex);
        if (!unlessKnown || !m_record.knowsProjectFile(folder)) {
            m_record.knowProjectFile(folder, digest);
        }
    }

    // The digests of what the files of `configs` would hold.
    static std::vector<QByteArray> digestsOf(const std::vector<RenderConfig>& configs)
    {
        std::vector<QByteArray> digests;
        for (const RenderConfig& config : configs) {
            digests.push_back(ProjectDataSerialize::itemDigest(config));
        }
        return digests;
    }

    // The digest thread: makes the digests of the saves waiting in the
    // queue while the writer thread writes (a save waiting behind a long
    // write names only the items it changes), and reads the digests of
    // their files on disk not known yet, and what their project files hold
    // (a save waiting for its turn that writes nothing new is no edit lost).
    void digestQueued()
    {
        std::unique_lock<std::mutex> lock(m_mutex);
        const auto waiting = [this]() -> Job* {
            for (Job& job : m_queue) {
                if (job.remove || job.digesting) {
                    continue;
                }
                if ((job.items && job.configs && !job.digested) || !m_record.knowsProjectFile(job.folder)) {
                    return &job;
                }
            }
            return nullptr;
        };
        for (;;) {
            m_changed.wait(lock, [&] { return m_stopping || waiting(); });
            if (m_stopping) {
                m_digesterParked = true;
                m_changed.notify_all();
                m_changed.wait(lock, [] { return false; }); // rests for good, as the writer thread
            }
            Job* job = waiting();
            const bool digesting = job->items && job->configs && !job->digested;
            job->digesting = digesting;
            const quint64 id = job->id;
            const QString folder = job->folder;
            const std::shared_ptr<const std::vector<RenderConfig>> configs = job->configs;
            const std::vector<QString> paths = job->itemPaths;
            lock.unlock();
            if (!digesting) {
                readProjectFile(folder, true);
                lock.lock();
                m_changed.notify_all();
                lock.unlock();
                keepRecord();
                lock.lock();
                continue;
            }
            std::vector<QByteArray> digests;
            try {
                digests = digestsOf(*configs);
            } catch (const std::exception& e) {
                qWarning().noquote() << "the digests of a save could not be made: " + QString::fromLocal8Bit(e.what());
                digests.assign(configs->size(), QByteArray());
            }
            for (const QString& path : paths) {
                bool known = path.isEmpty();
                {
                    std::lock_guard<std::mutex> check(m_mutex);
                    known = known || m_record.knowsFile(path);
                }
                if (!known) {
                    const FileId found = FileId::of(path, true);
                    const QByteArray digest = found.exists ? ProjectDataSerialize::fileDigest(path) : QByteArray();
                    std::lock_guard<std::mutex> store(m_mutex);
                    if (found.exists && !m_record.knowsFile(path)) {
                        m_record.knowFile(path, stampOf(found), digest); // the writer's word, when it has one, stands
                    }
                }
            }
            readProjectFile(folder, true);
            lock.lock();
            Job* same = nullptr;
            for (Job& queued : m_queue) {
                if (queued.id == id) {
                    same = &queued;
                }
            }
            if (!same && m_writing && m_current.id == id) {
                same = &m_current;
            }
            if (same) {
                same->digests = std::move(digests);
                same->digested = true;
                same->digesting = false;
            }
            m_changed.notify_all();
            lock.unlock();
            keepRecord();
            lock.lock();
        }
    }

    // Compares `job` with the files on disk (its item files by the digest
    // of their bytes, the project file by its fields): `write` says which
    // configurations differ. What it finds is what the record tells from
    // now on.
    void compare(Job& job, std::vector<bool>& write)
    {
        {
            // The digest thread may be making its digests.
            std::unique_lock<std::mutex> lock(m_mutex);
            m_changed.wait(lock, [this] { return !m_current.digesting; });
            if (m_current.digested) {
                job.digests = m_current.digests;
                job.digested = true;
            }
        }
        if (!job.digested && job.configs) {
            job.digests = digestsOf(*job.configs);
            job.digested = true;
        }
        const size_t count = job.configs ? job.configs->size() : 0;
        write.assign(count, false);
        for (size_t i = 0; i < count; ++i) {
            const QString& path = job.itemPaths[i];
            if (path.isEmpty()) {
                QString error;
                ProjectDataSerialize::itemFileName((*job.configs)[i], &error);
                write[i] = !error.isEmpty(); // its save says why it cannot be written
                continue;
            }
            write[i] = job.digests[i].isEmpty() || job.digests[i] != onDisk(path);
        }
        readProjectFile(job.folder);
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            if (m_current.id == job.id) {
                m_current.digests = job.digests;
                m_current.digested = true;
            }
            m_changed.notify_all();
        }
        keepRecord();
    }

    // Writes the files of `job` whose bytes differ from those on disk: the
    // item files that changed and, with anything changed, the project file
    // (its time follows the edits); the thumbnails not there yet. Empty
    // when written (or nothing was to be), else why not.
    QString write(Job& job)
    {
        if (!job.refused.isEmpty()) {
            qWarning().noquote() << "ProjectDataSerialize. save proj failed, nothing replaced. " + job.refused;
            return job.refused;
        }
        try {
            std::vector<bool> changed;
            compare(job, changed);
            bool holds = false;
            {
                std::lock_guard<std::mutex> lock(m_mutex);
                holds = notOnDiskLocked(job);
            }
            if (holds) {
                std::vector<RenderConfig> items;
                std::vector<std::pair<QString, QByteArray>> written;
                for (size_t i = 0; i < changed.size(); ++i) {
                    if (changed[i]) {
                        items.push_back((*job.configs)[i]); // a copy: the digest thread may read them
                        written.push_back({ job.itemPaths[i], job.digests[i] });
                    }
                }
                ProjectDataSerialize writer;
                const QString folder = job.folder;
                const auto goOn = [this, &folder] {
                    std::lock_guard<std::mutex> lock(m_mutex);
                    return !m_stopping && !m_removed.contains(folder);
                };
                const auto putInPlace = [this, &job, &written](const std::function<bool()>& commitAll) {
                    std::lock_guard<std::timed_mutex> commit(m_commitMutex);
                    if (m_sealed) {
                        return false;
                    }
                    {
                        // A project deleted meanwhile gets nothing put into its folder
                        // (the user may have put one of their own in its place).
                        std::lock_guard<std::mutex> lock(m_mutex);
                        if (m_removed.contains(job.folder)) {
                            return false;
                        }
                    }
                    if (!commitAll()) {
                        return false;
                    }
                    std::vector<FileId> ids;
                    for (const auto& file : written) {
                        ids.push_back(FileId::of(file.first, true));
                    }
                    // On disk: known so, and off the record before the end's
                    // last one may be taken.
                    {
                        std::lock_guard<std::mutex> lock(m_mutex);
                        for (size_t i = 0; i < written.size(); ++i) {
                            m_record.knowFile(written[i].first, stampOf(ids[i]), written[i].second);
                        }
                        m_record.knowProjectFile(job.folder, job.fieldsDigest);
                        m_record.landed(job.folder, job.items, false, true);
                        m_landed = true;
                    }
                    // The end's record follows the disk at once, before the
                    // thumbnails are written and synced.
                    keepRecord();
                    return true;
                };
                if (!writer.saveFilesInto(folder, job.file, items, goOn, putInPlace)) {
                    {
                        std::lock_guard<std::mutex> lock(m_mutex);
                        if (m_stopping && !m_removed.contains(folder)) {
                            return QString::fromLatin1(kCutByTheEnd);
                        }
                    }
                    return writer.errorString();
                }
            }
            if (job.items) {
                ProjectDataSerialize::saveMissingThumbnails(job.thumbnails, job.folder);
            }
            return QString();
        } catch (const std::exception& e) {
            // Nothing may end the thread: the staged files are gone with
            // their owners, the previous files are whole.
            return job.folder + ": " + QString::fromLocal8Bit(e.what());
        }
    }

    std::mutex m_mutex;
    std::condition_variable m_changed;
    std::deque<Job> m_queue;
    Job m_current; // the job being written (without its items' edits), while m_writing
    bool m_writing = false;
    bool m_landed = false; // the job being written is on disk or done, its record being kept
    bool m_started = false;
    quint64 m_lastId = 0;
    QSet<QString> m_removed; // the folders of the projects deleted in this run
    quint64 m_removalsAsked = 0;
    QHash<QString, quint64> m_removalAskedAt; // the number of each folder's last removal
    QSet<QString> m_failedLast; // the folders whose last save failed
    ProjectManager::EndRecord m_keep; // the end's record, once the end has begun
    bool m_atEnd = false; // the end has begun: failures wait for its message
    std::mutex m_recordMutex; // one record kept at a time, in order
    bool m_endBegun = false;
    std::chrono::steady_clock::time_point m_endDeadline;
    bool m_stopping = false; // the end's last word: no file is begun
    bool m_stopped = false; // stop() was called
    bool m_parked = false; // the thread rests for good
    std::timed_mutex m_commitMutex; // held while staged files are put in place
    std::atomic<bool> m_sealed { false }; // nothing is put in place any more
    // What is on disk, as the writer and the digest thread last read or
    // wrote it, and what is lost (failures not told, saves the end cut).
    SaveRecord m_record;
    bool m_digesterParked = false; // the digest thread rests for good
};

// How long a scan or a removal waits for the saves being written before it
// goes on without them.
constexpr int kSaveWaitMs = 30000;

// Lets the saves being written finish before the program ends, within the
// end's one wait (nothing more when the studio's own end has waited).
void finishSavesOnExit()
{
    ProjectManager::finishSaves();
    const bool rests = ProjectManager::stopSaves();
    for (const QString& line : ProjectWriter::instance().unsaved()) {
        qWarning().noquote() << line;
    }
    if (!rests) {
        // The writer thread is held up in a write: the process ends before
        // its teardown would run under it; what it cut is on the record.
        std::fprintf(stderr, "a project save is still being written as the program ends; it ends without it\n");
        std::fflush(nullptr);
        ::_exit(EXIT_FAILURE);
    }
}

// Waits until nothing of the folder of `record` is left to write: while
// `wanted` holds (the caller shows that it waits and may give up), or
// without it for a while. Whether it is written.
bool folderWritten(const ProjectData& record, const std::function<bool()>& wanted)
{
    const QString folder = ProjectDataSerialize::projectFolder(record);
    if (ProjectWriter::instance().waitFolder(folder, kSaveWaitMs, wanted)) {
        return true;
    }
    qWarning().noquote() << "loadCurProjDataAndRenderConfig. a save of the project is still being written, not read: "
            + folder;
    return false;
}

// The open of a project whose save is not written yet: refused for now
// (its files are not those of its last save), nothing moved.
ProjectManager::LoadResult stillBeingWritten(const ProjectData& record)
{
    ProjectManager::LoadResult failed;
    failed.report.failedPath = ProjectManager::projectFilePath(record);
    failed.report.failedCause = QStringLiteral("its last save is still being written");
    failed.report.passing = true;
    return failed;
}

// The open of a project deleted on the start page: refused, nothing moved.
ProjectManager::LoadResult deletedProject(const ProjectData& record)
{
    ProjectManager::LoadResult failed;
    failed.report.failedPath = ProjectManager::projectFilePath(record);
    failed.report.failedCause = QStringLiteral("the project was deleted");
    return failed;
}

// Waits for the saves being written before `what` reads or changes the
// project folders; whether they are all written.
bool savesWritten(const char* what)
{
    if (ProjectWriter::instance().waitIdle(kSaveWaitMs)) {
        return true;
    }
    qWarning().noquote() << QString::fromLatin1(what) + ": a project save is still being written after "
            + QString::number(kSaveWaitMs / 1000) + " s";
    return false;
}

} // namespace

std::atomic<int> ProjectManager::s_endSaveWaitMs { ProjectManager::kEndSaveWaitMs };

ProjectManager* ProjectManager::instance()
{
    static ProjectManager* manager = new ProjectManager();
    return manager;
}

ProjectManager::ProjectManager()
{
    qRegisterMetaType<ProjectData>("ProjectData");
    DataManager::setProjectSaveHook([this](velmor::PbMutexList<RenderConfig>& configs) { saveCurProjData(configs); });
    VePublicFunc::setCacheProjectFolderProvider([this]() { return curProjFolder(); });
    qAddPostRoutine(finishSavesOnExit);
}

bool ProjectManager::waitForSaves(int ms)
{
    return ProjectWriter::instance().waitIdle(ms);
}

int ProjectManager::stopGraceMs()
{
    return std::min(kStopGraceMs, s_endSaveWaitMs.load() / 10);
}

bool ProjectManager::stopSaves(int graceMs)
{
    if (ProjectWriter::instance().stop(graceMs < 0 ? stopGraceMs() : graceMs)) {
        return true;
    }
    qWarning().noquote() << QStringLiteral("a project save is still being written as the program ends: it is cut");
    return false;
}

void ProjectManager::showUntoldFailures()
{
    ProjectWriter::instance().showUntold();
}

bool ProjectManager::finishSaves(const std::function<bool()>& goOn)
{
    if (ProjectWriter::instance().waitAtEnd(s_endSaveWaitMs.load(), goOn)) {
        return true;
    }
    qWarning().noquote() << QStringLiteral("a project save is still being written at the end of the wait for it");
    return false;
}

void ProjectManager::recordAtEnd(EndRecord keep)
{
    ProjectWriter::instance().recordAtEnd(std::move(keep));
}

QStringList ProjectManager::takeUnsaved()
{
    return ProjectWriter::instance().takeFailed();
}

void ProjectManager::toldUnsaved()
{
    ProjectWriter::instance().toldAtEnd();
}

QStringList ProjectManager::projectsBeingSaved()
{
    QStringList saving;
    ProjectWriter::instance().unsaved(&saving);
    return saving;
}

void ProjectManager::setEndSaveWaitForTest(int ms)
{
    s_endSaveWaitMs.store(ms);
}

bool ProjectManager::savesPending()
{
    return ProjectWriter::instance().busy();
}

bool ProjectManager::saveBeingWritten(const ProjectData& record)
{
    return ProjectWriter::instance().busyWith(ProjectDataSerialize::projectFolder(record));
}

bool ProjectManager::lastSaveFailed(const ProjectData& record)
{
    return ProjectWriter::instance().lastSaveFailed(ProjectDataSerialize::projectFolder(record));
}

ProjectData ProjectManager::curProjDataCopy() const
{
    QMutexLocker lock(&m_mutex);
    return m_curProjData;
}

QUuid ProjectManager::curProjUuid() const
{
    QMutexLocker lock(&m_mutex);
    return m_curProjData.uuid;
}

QString ProjectManager::curProjFolder() const
{
    QMutexLocker lock(&m_mutex);
    if (m_curProjData.uuid.isNull()) {
        return QString();
    }
    const QString folder = ProjectDataSerialize::documentsDataFolder() + folderNameOf(m_curProjData);
    // Nothing (a thumbnail, a result cache) makes a deleted project's folder again.
    return ProjectWriter::instance().removed(folder) ? QString() : folder;
}

QVector<ProjectData> ProjectManager::vecExistProjData() const
{
    QMutexLocker lock(&m_listMutex);
    return m_vecExistProjData;
}

QString ProjectManager::getCurSourceItem() const
{
    QMutexLocker lock(&m_mutex);
    return idText(m_curProjData.defaultItem);
}

QString ProjectManager::newProjectName(const QDateTime& time, int language)
{
    return time.toString(language == 2 || language == 3 ? QStringLiteral("yyyyMMdd") : QStringLiteral("MMddyyyy"));
}

QString ProjectManager::checkFileNameExist(QString name) const
{
    QMutexLocker lock(&m_listMutex);
    const auto used = [this](const QString& candidate) {
        return std::any_of(m_vecExistProjData.begin(), m_vecExistProjData.end(),
            [&](const ProjectData& p) { return p.projectName == candidate; });
    };
    QString candidate = name;
    for (int n = 1; used(candidate); ++n) {
        candidate = name + QStringLiteral("(%1)").arg(n);
    }
    return candidate;
}

void ProjectManager::createNewProjData()
{
    QMutexLocker lock(&m_mutex);
    createNewProjDataLocked();
}

void ProjectManager::createNewProjDataLocked()
{
    m_curProjData.uuid = QUuid::createUuid();
    m_curProjData.folderName = idText(m_curProjData.uuid);
    m_curProjData.createTime = QDateTime::currentDateTime();
    m_curProjData.lastModifyTime = QDateTime::currentDateTime();
    m_curProjData.projectName = checkFileNameExist(
        newProjectName(m_curProjData.createTime, velmor::VeLanguageManager::instance()->getCurLanguage()));
    m_curProjData.vecCustomLogo.clear();
    // The icon and the shown item belong to the previous project's items.
    m_curProjData.iconPath.clear();
    m_curProjData.defaultItem = QUuid();
    m_curProjData.projectStatus = PROJECTDATA_STATUS_NORMAL;
    m_curProjData.vecLostMediaFile.clear();
    velmor::PbMutexList<RenderConfig> none;
    saveCurProjData(none);
}

namespace {
// A project whose editor was left before an item of it was shown (during its
// first import) has no icon: its card would keep the sample picture. The
// thumbnail of its shown item, else of its first item with one, is its icon.
void takeIconFromItems(ProjectData& project, const QSet<QUuid>& pictured)
{
    if (!project.iconPath.isEmpty()) {
        return;
    }
    const QString folder = ProjectDataSerialize::projectFolder(project);
    const auto hasThumbnail = [&folder, &pictured](const ProjectItemData& item) {
        return !item.uuid.isNull()
            && (pictured.contains(item.uuid)
                || QFileInfo::exists(
                    folder + QStringLiteral("/") + item.uuid.toString(QUuid::WithoutBraces) + QStringLiteral(".jpg")));
    };
    const ProjectItemData* chosen = nullptr;
    for (const ProjectItemData& item : project.vecItemData) {
        if (hasThumbnail(item) && (!chosen || item.uuid == project.defaultItem)) {
            chosen = &item;
        }
    }
    if (chosen) {
        project.iconPath = chosen->uuid.toString(QUuid::WithoutBraces) + QStringLiteral(".jpg");
    }
}
} // namespace

void ProjectManager::saveCurProjData(velmor::PbMutexList<RenderConfig>& configs)
{
    QMutexLocker lock(&m_mutex);
    if (m_curProjData.uuid.isNull()) {
        createNewProjDataLocked();
    }
    m_curProjData.vecItemData.clear();
    std::vector<RenderConfig> copies;
    ThumbnailMakers thumbnails;
    QSet<QUuid> pictured; // the items with a thumbnail, while the project has no icon
    for (int i = 0; i < configs.size(); ++i) {
        RenderConfig config;
        if (!configs.at(i, config)) {
            break;
        }
        const SourceInfo& source = config.source_info;
        ProjectItemData item;
        item.uuid = QUuid(source.uuid);
        if (!item.uuid.isNull()) {
            item.displayName = !source.file_names_utf8.empty()
                ? QString::fromStdString(source.file_names_utf8.front())
                : source.file_name;
            if (!source.thumbnail.empty()) {
                cv::Mat picture = source.thumbnail;
                if (static_cast<int>(source.media_kind) == 7 && picture.cols >= 2) {
                    picture = picture(cv::Rect(0, 0, picture.cols / 2, picture.rows));
                }
                // The store's pixels are shared, not copied: a thumbnail there
                // is replaced, never drawn over. The writer thread makes the
                // image only when the item's file is not on disk yet, so a
                // save costs nothing here for the thumbnails already written.
                thumbnails.append({ item.uuid, [picture] { return VePublicFunc::MatToQImage(picture).copy(); } });
                // A picture of a kind no image is made of is no icon either:
                // a corner of it tells, at no cost.
                if (m_curProjData.iconPath.isEmpty() && picture.dims == 2
                    && !VePublicFunc::MatToQImage(picture(cv::Rect(0, 0, 1, 1))).isNull()) {
                    pictured.insert(item.uuid);
                }
            }
            item.vecFilePath = source.stream_files;
            m_curProjData.vecItemData.append(item);
        }
        copies.push_back(std::move(config));
    }
    takeIconFromItems(m_curProjData, pictured);
    if (m_curProjData.projectName.isEmpty()) {
        m_curProjData.projectName = QStringLiteral("unkown name");
    }
    if (m_curProjData.createTime.isNull()) {
        m_curProjData.createTime = QDateTime::currentDateTime();
    }
    m_curProjData.lastModifyTime = QDateTime::currentDateTime();
    ProjectWriter& background = ProjectWriter::instance();
    if (background.removed(ProjectDataSerialize::projectFolder(m_curProjData))) {
        qInfo().noquote() << "the project was deleted, its save is not written: "
                + ProjectDataSerialize::projectFolder(m_curProjData);
        return;
    }
    // Every save is written by the writer thread from copies, however small:
    // any write may stall (a slow share, a stalled mount), and the caller is
    // mostly the GUI thread with the store locked. A failure is told there.
    // The record goes as its project file's object, without pictures of the
    // GUI's kind: the thread may outlive the application object.
    background.submit(ProjectWriter::handOver(m_curProjData, true), std::move(copies), std::move(thumbnails));
}

QString ProjectManager::projectFilePath(const ProjectData& data)
{
    const QString folder = folderNameOf(data);
    return ProjectDataSerialize::documentsDataFolder() + folder + "/" + folder + kProjectFileSuffix;
}

QString ProjectManager::moveAside(const QString& path, QString* error)
{
    return ProjectDataSerialize::moveAside(path, error);
}

ProjectManager::LoadReport ProjectManager::lastLoadReport() const
{
    QMutexLocker lock(&m_mutex);
    return m_lastLoad;
}

bool ProjectManager::loadCurProjDataAndRenderConfig(QUuid uuid)
{
    LoadResult result = knownForLoad(uuid);
    if (result.ok) {
        result = readProject(result.record);
    }
    return adoptLoad(result);
}

ProjectManager::LoadResult ProjectManager::knownForLoad(QUuid uuid) const
{
    LoadResult result;
    const ProjectData found = getProjDataByUUid(uuid);
    if (found.uuid.isNull() || found.uuid != uuid || found.projectStatus == PROJECTDATA_STATUS_NO_FILE
        || found.projectStatus == PROJECTDATA_STATUS_UNREADABLE) {
        qInfo().noquote() << "ProjectManager. get projectdata width uuid faild. " + uuid.toString();
        if (!found.uuid.isNull() && found.uuid == uuid) {
            result.report.failedPath = projectFilePath(found);
            result.report.failedCause = found.readError;
            result.report.passing = found.readErrorPassing;
        }
        return result;
    }
    result.ok = true;
    result.record = found;
    return result;
}

ProjectManager::LoadResult ProjectManager::readProject(const ProjectData& record, const std::function<bool()>& wanted)
{
    LoadResult result;
    if (!folderWritten(record, wanted)) {
        return wanted && !wanted() ? LoadResult() : stillBeingWritten(record);
    }
    if (ProjectWriter::instance().removed(ProjectDataSerialize::projectFolder(record))) {
        return deletedProject(record); // nothing of it is read or moved
    }
    // What a save cut short (a kill, a full disk, the end) left beside the
    // files goes; what a save of this run is filling stays.
    ProjectDataSerialize::removeLeftovers(ProjectDataSerialize::projectFolder(record));
    result.record = record;
    const QString configFolder
        = ProjectDataSerialize::documentsDataFolder() + folderNameOf(record) + QStringLiteral("/renderconfig/");
    // A link in place of the item folder is not read through: the items
    // whose files lie behind it are told, and the link is kept aside.
    const bool linkedFolder = ProjectDataSerialize::isSymLink(configFolder);
    QVector<UnreadableItem> unreadable;
    try {
        // One budget for all the item files: each is read within what the ones
        // before it left.
        ProjectDataDeserialize::ProjectBudget budget = ProjectDataDeserialize::projectBudget();
        const auto givenUp = [&wanted, &configFolder] {
            if (wanted && !wanted()) {
                qInfo().noquote() << "loadCurProjDataAndRenderConfig. open given up, nothing moved: " + configFolder;
                return true;
            }
            return false;
        };
        for (const ProjectItemData& item : record.vecItemData) {
            if (givenUp()) {
                return LoadResult();
            }
            const QString fileName = idText(item.uuid) + QStringLiteral(".json");
            UnreadableItem lost;
            lost.uuid = item.uuid;
            lost.displayName = item.displayName;
            lost.path = configFolder + fileName;
            if (linkedFolder) {
                if (QFileInfo::exists(lost.path)) {
                    lost.cause = QStringLiteral("renderconfig: not a folder but a symbolic link");
                    unreadable.append(lost);
                }
                continue;
            }
            RenderConfig config;
            ProjectDataDeserialize reader;
            if (!reader.readRenderConfigFile(config, configFolder, fileName, &budget)) {
                if (reader.passingFailure() || reader.overBudget() || reader.outOfMemory()) {
                    // The file may be sound: nothing is moved, nothing opens. A
                    // cause that passes may be gone at the next try; a project
                    // past its budget, or memory that ran out, makes the project
                    // unreadable.
                    qWarning().noquote() << "loadCurProjDataAndRenderConfig. item file not read"
                            + QString(reader.passingFailure() ? " for now" : "")
                            + ", the project is not opened: " + lost.path + " (" + reader.errorString() + ")";
                    LoadResult failed;
                    failed.report.failedPath = lost.path;
                    failed.report.failedCause = reader.errorString();
                    failed.report.passing = reader.passingFailure();
                    return failed;
                }
                if (reader.fileMissing()) {
                    continue; // no edits were saved for it
                }
                // The item starts from defaults, and its next save would write
                // over the file: it is moved aside first, and the user is told.
                lost.cause = reader.errorString();
                unreadable.append(lost);
                continue;
            }
            // Moved into its place (QMap::insert would copy it).
            result.configs[item.uuid] = std::move(config);
        }
        if (givenUp()) {
            return LoadResult();
        }
        QString folderKept;
        QString folderError;
        if (linkedFolder && !unreadable.isEmpty()) {
            folderKept = moveAside(configFolder.chopped(1), &folderError);
        }
        for (UnreadableItem& lost : unreadable) {
            if (linkedFolder) {
                lost.keptAs = folderKept.isEmpty() ? QString() : folderKept + "/" + QFileInfo(lost.path).fileName();
                lost.moveError = folderError;
            } else {
                lost.keptAs = moveAside(lost.path, &lost.moveError);
            }
            if (lost.keptAs.isEmpty()) {
                qWarning().noquote() << "loadCurProjDataAndRenderConfig. unreadable item file not moved aside: "
                        + lost.path + " (" + lost.moveError + ")";
            } else {
                qWarning().noquote() << "loadCurProjDataAndRenderConfig. unreadable item file kept as " + lost.keptAs;
            }
        }
        result.report.unreadableItems = unreadable;
        result.ok = true;
        return result;
    } catch (const std::bad_alloc&) {
        // What was read is let go, and the files stay as they are.
        LoadResult failed;
        failed.report.failedPath = projectFilePath(record);
        failed.report.failedCause = ProjectDataDeserialize::outOfMemoryError();
        qWarning().noquote() << "loadCurProjDataAndRenderConfig. the project is not opened: " + failed.report.failedPath
                + " (" + failed.report.failedCause + ")";
        return failed;
    }
}

bool ProjectManager::adoptLoad(const LoadResult& result)
{
    QMutexLocker lock(&m_mutex);
    if (result.ok && ProjectWriter::instance().removed(ProjectDataSerialize::projectFolder(result.record))) {
        // Deleted while its files were read: no editor opens on it.
        qInfo().noquote() << "loadCurProjDataAndRenderConfig. the project was deleted, not opened: "
                + ProjectDataSerialize::projectFolder(result.record);
        m_lastLoad = deletedProject(result.record).report;
        return false;
    }
    m_lastLoad = result.report;
    if (!result.ok) {
        return false;
    }
    m_curProjData = result.record;
    m_mapRenderConfig = result.configs;
    return true;
}

void ProjectManager::udpateOneProjData(ProjectData data, QUuid uuid)
{
    ProjectData known;
    bool inList = false;
    {
        QMutexLocker lock(&m_listMutex);
        for (const ProjectData& p : m_vecExistProjData) {
            if (p.uuid == uuid) {
                known = p;
                inList = true;
                break;
            }
        }
    }
    // A project made since the last scan is not listed yet, but it is the
    // current one: its changes (custom logos) are written all the same.
    const bool isCurrent = !uuid.isNull() && curProjUuid() == uuid;
    if (!inList && !isCurrent) {
        return;
    }
    if (inList && known.projectStatus == PROJECTDATA_STATUS_UNREADABLE) {
        // Its project file could not be read: a record written from what
        // the scan knows would replace every item it lists.
        qWarning().noquote() << "udpateOneProjData. project file unreadable, not rewritten: " + projectFilePath(known);
        return;
    }
    if (data.folderName.isEmpty()) {
        data.folderName = inList ? known.folderName : curProjDataCopy().folderName;
    }
    data.lastModifyTime = QDateTime::currentDateTime();
    const QString beyond = ProjectDataDeserialize::projectLimitError(data);
    if (!beyond.isEmpty()) {
        // The next scan would refuse it: the file on disk stays.
        qWarning().noquote() << "udpateOneProjData. save proj failed, the project " + beyond + ": "
                + projectFilePath(data);
        return;
    }
    // Under the manager's lock: the record handed over and the current one
    // hold the same items, and a delete is either seen or comes after.
    QMutexLocker current(&m_mutex);
    if (m_curProjData.uuid == uuid) {
        // The items are those of the last save handed over, whatever the
        // caller's copy holds.
        data.vecItemData = m_curProjData.vecItemData;
    }
    const QString folder = ProjectDataSerialize::documentsDataFolder() + folderNameOf(data);
    ProjectWriter& background = ProjectWriter::instance();
    if (background.removed(folder)) {
        qInfo().noquote() << "udpateOneProjData. the project was deleted, not rewritten: " + folder;
        return;
    }
    // Written by the writer thread, after (or with) a save of the folder
    // handed over before: the caller does not wait for it, and a failure is
    // told as a save's.
    background.submitProjectFile(ProjectWriter::handOver(data, false));
    {
        QMutexLocker lock(&m_listMutex);
        for (ProjectData& p : m_vecExistProjData) {
            if (p.uuid == uuid) {
                p = data;
                break;
            }
        }
    }
    if (m_curProjData.uuid == uuid) {
        m_curProjData = data;
    }
}

void ProjectManager::setCurSourceItem(const QString& itemUuid)
{
    ProjectData copy;
    {
        QMutexLocker lock(&m_mutex);
        m_curProjData.defaultItem = QUuid(itemUuid);
        m_curProjData.iconPath = itemUuid.isEmpty() ? QString() : itemUuid + QStringLiteral(".jpg");
        copy = m_curProjData;
    }
    udpateOneProjData(copy, copy.uuid);
}

void ProjectManager::parseLocalExistProj()
{
    ProjectWriter& writer = ProjectWriter::instance();
    const quint64 since = writer.removalsAsked(); // before anything of the folders is seen
    savesWritten("parseLocalExistProj");
    const QString root = ProjectDataSerialize::documentsDataFolder();
    const QFileInfoList folders = QDir(root).entryInfoList(QDir::Dirs | QDir::NoDotAndDotDot, QDir::Time);
    QVector<ProjectData> found;
    for (const QFileInfo& folder : folders) {
        const QString name = folder.fileName();
        if (name.startsWith('.')) {
            continue;
        }
        ProjectData data;
        data.folderName = name;
        const QString path = root + name + "/" + name + kProjectFileSuffix;
        qDebug().noquote() << "parseLocalExistProj. projName:" + path;
        ProjectDataDeserialize reader;
        QJsonObject json;
        QJsonObject pending;
        if (!writer.listable(root + name, since)) {
            continue; // deleted, its removal still to come
        }
        if (writer.pendingRecord(root + name, &pending)) {
            // Its last save is still being written: the files on disk are
            // older than it, the record handed over is the project.
            reader.deserialProjectData(data, pending);
            data.folderName = name;
            data.vecLostMediaFile.clear();
            data.projectStatus = data.vecItemData.isEmpty() ? PROJECTDATA_STATUS_EMPTY : PROJECTDATA_STATUS_NORMAL;
        } else if (!QFileInfo::exists(path) && !ProjectDataSerialize::isSymLink(path)) {
            data.projectStatus = PROJECTDATA_STATUS_NO_FILE;
            data.uuid = QUuid(name);
            data.readError = QString::fromLocal8Bit(std::strerror(ENOENT));
        } else if (!reader.readJsonFromFile(json, root + name + "/", name + kProjectFileSuffix)
            || !reader.deserialProjectData(data, json)) {
            data = ProjectData();
            data.folderName = name;
            data.projectStatus = PROJECTDATA_STATUS_UNREADABLE;
            data.uuid = QUuid(name);
            data.readError
                = reader.errorString().isEmpty() ? QStringLiteral("the file holds no project") : reader.errorString();
            data.readErrorPassing = reader.passingFailure();
        } else {
            data.projectStatus = data.vecItemData.isEmpty() ? PROJECTDATA_STATUS_EMPTY : PROJECTDATA_STATUS_NORMAL;
        }
        found.append(data);
    }
    giveCopiesTheirOwnIdentifier(found);
    std::stable_sort(found.begin(), found.end(), [](const ProjectData& a, const ProjectData& b) {
        if (a.lastModifyTime.isValid() != b.lastModifyTime.isValid()) {
            return a.lastModifyTime.isValid();
        }
        // Times are kept to the second: equal ones (projects made or saved
        // within one) keep an order of their own, not the folders' listing,
        // which any file written in a folder reorders.
        return std::make_tuple(a.lastModifyTime, a.createTime, a.folderName)
            > std::make_tuple(b.lastModifyTime, b.createTime, b.folderName);
    });
    for (ProjectData& data : found) {
        collectLostMedia(data);
        if (!data.vecLostMediaFile.isEmpty()) {
            data.projectStatus = PROJECTDATA_STATUS_MEDIA_MISSING;
        }
    }
    {
        // A delete takes this lock while it asks for the removal: one asked
        // while the folders were read is seen here, and its project is not
        // listed again.
        QMutexLocker lock(&m_listMutex);
        found.erase(std::remove_if(found.begin(), found.end(),
                        [&](const ProjectData& data) {
                            return writer.removalAskedSince(root + folderNameOf(data), since);
                        }),
            found.end());
        m_vecExistProjData = found;
    }
    for (const ProjectData& data : found) {
        emit s_parseLocalExistProj(data);
    }
    emit s_parseLocalExistProjComplete();
}

void ProjectManager::deleteLocalProj(QVector<QUuid> uuids)
{
    const QString root = ProjectDataSerialize::documentsDataFolder();
    // Under the manager's lock: a save of the current project looks at the
    // removals before it is handed over, and an open is adopted either
    // before the removal is asked or not at all. Under the list's lock the
    // records go and their removals are asked in one step, so that a scan
    // storing its list either sees the removal or is replaced after.
    QMutexLocker current(&m_mutex);
    QMutexLocker lock(&m_listMutex);
    QStringList folders;
    // One entry per identifier, the one getProjDataByUUid() answers with
    // (the scan gives every entry an identifier of its own), and only its
    // own folder: a copy and its original are never removed together.
    for (const QUuid& uuid : uuids) {
        for (int i = 0; i < m_vecExistProjData.size(); ++i) {
            if (m_vecExistProjData[i].uuid == uuid) {
                const QString name = folderNameOf(m_vecExistProjData[i]);
                if (!folders.contains(name)) {
                    folders.append(name);
                }
                m_vecExistProjData.removeAt(i);
                break;
            }
        }
    }
    // Removed by the writer thread after the saves of the folder handed over
    // before (the page does not wait for them), and never written again.
    for (const QString& name : folders) {
        ProjectWriter::instance().submitRemoval(root + name);
    }
}

ProjectData ProjectManager::getProjDataByUUid(QUuid uuid) const
{
    QMutexLocker lock(&m_listMutex);
    for (const ProjectData& p : m_vecExistProjData) {
        if (p.uuid == uuid) {
            return p;
        }
    }
    return ProjectData();
}

ProjectData ProjectManager::getProjDataByIndex(int index) const
{
    QMutexLocker lock(&m_listMutex);
    return index >= 0 && index < m_vecExistProjData.size() ? m_vecExistProjData[index] : ProjectData();
}

void ProjectManager::recheckLostMediaFile(ProjectData& data)
{
    ProjectData work = getProjDataByUUid(data.uuid);
    if (work.projectStatus == PROJECTDATA_STATUS_NORMAL || work.projectStatus == PROJECTDATA_STATUS_MEDIA_MISSING) {
        work.vecLostMediaFile.clear();
        collectLostMedia(work);
        work.projectStatus
            = work.vecLostMediaFile.isEmpty() ? PROJECTDATA_STATUS_NORMAL : PROJECTDATA_STATUS_MEDIA_MISSING;
    }
    {
        QMutexLocker lock(&m_listMutex);
        for (ProjectData& p : m_vecExistProjData) {
            if (p.uuid == work.uuid) {
                p = work;
            }
        }
    }
    data = work;
}
