/*
 * Puts a project on disk: one project file, one JSON file per item under "renderconfig" and the
 * missing JPG thumbnails. A save copies the items out of the shared list, then stages each file:
 * its text runs through a sink that counts it against a cap into a temporary file beside the
 * target, which is then synced. When all are staged the renames follow, in the order of staging.
 * An item's frame records are moved out of its configuration before the rest becomes a JSON tree
 * and are spliced into the text on its way out, so writing an item empties its frames. Shared by
 * the whole process are the set of temporary names in use and the two test hooks, behind mutexes.
 */
#include "app/project/data/projectdataserialize.h"

#include "app/project/data/projectdatadeserialize.h"
#include "app/veapplication.h"
#include "ve_common/std_utils/regularfile.h"

#include <QCryptographicHash>
#include <QDebug>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QMap>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <QSet>
#include <QStandardPaths>

#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstring>
#include <fcntl.h>
#include <memory>
#include <mutex>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

// The project file is named after its folder: a folder "/data/Trip" holds "Trip.veproj".
// removeLeftovers spells the same suffix out in its pattern, so the two have to change together.
const char* const kProjectFileSuffix = ".veproj";
// Whole seconds without a time zone: milliseconds and the zone of a QDateTime are lost in the
// file.
const char* const kProjectTimeFormat = "yyyy-MM-dd hh:mm:ss";

namespace {

// Guards both hooks below, which a test may set while another thread saves.
std::mutex g_writerMutex;
ProjectDataSerialize::Writer g_writer;
ProjectDataSerialize::Sync g_sync;

// Returns a copy, so the hook runs after the lock is released; a hook that blocks or sets another
// hook does not hold up or deadlock the others.
ProjectDataSerialize::Writer currentWriter()
{
    std::lock_guard<std::mutex> lock(g_writerMutex);
    return g_writer;
}

// As currentWriter(): the copy is called without the lock held.
ProjectDataSerialize::Sync currentSync()
{
    std::lock_guard<std::mutex> lock(g_writerMutex);
    return g_sync;
}

// The temporary files this process is filling: what an interrupted save
// left behind is every other file of their kind (removeLeftovers).
std::mutex g_stagingMutex;
// Full paths, compared as text. A save enters the path it builds from its target and
// removeLeftovers looks up folder + "/" + name, so both have to spell a folder the same way for a
// file in use to be recognised.
QSet<QString> g_staging;

// Strips trailing slashes first, so "/p/renderconfig/" and "/p/renderconfig" both give
// "/p/renderconfig/x.json". The size check keeps a lone "/" from being reduced to nothing.
QString joinPath(const QString& dir, const QString& fileName)
{
    QString folder = dir;
    while (folder.size() > 1 && folder.endsWith('/')) {
        folder.chop(1);
    }
    return folder + "/" + fileName;
}

// A null identifier does not become an empty text but the all-zero form
// "00000000-0000-0000-0000-000000000000", so callers that care test for null before they call.
QString uuidText(const QUuid& id)
{
    return id.toString(QUuid::WithoutBraces);
}

// An invalid time is written as an empty text, so the key is present in the file either way.
QString timeText(const QDateTime& t)
{
    return t.isValid() ? t.toString(kProjectTimeFormat) : QString();
}

// The widening to double is exact, so narrowing what is read back gives the same float. The text
// may look longer than expected: 0.1f comes out as 0.10000000149011612.
QJsonValue number(float v)
{
    return QJsonValue(double(v));
}

// Takes in what a file would hold and keeps only its digest.
class DigestDevice : public QIODevice {
public:
    DigestDevice()
        : m_hash(QCryptographicHash::Sha1)
    {
        // QIODevice refuses writes on a device that is not open, so it opens itself and can be
        // handed to a sink at once.
        open(QIODevice::WriteOnly);
    }
    QByteArray result() const { return m_hash.result(); }

protected:
    qint64 readData(char*, qint64) override { return -1; }
    // Reports the full size each time, so the sink does not take a digest for a write cut short.
    qint64 writeData(const char* data, qint64 size) override
    {
        m_hash.addData(data, static_cast<int>(size));
        return size;
    }

private:
    QCryptographicHash m_hash;
};

} // namespace

// One file written in full beside its target, then renamed over it. The
// rename replaces whatever is at the target's place, a symbolic link itself
// rather than the file it names (QSaveFile would write to the link's target,
// even create it when the link dangles), and the temporary file is made
// without following anything either.
class ProjectStagedFile {
public:
    // Only remembers the target; nothing is on the disk before open().
    explicit ProjectStagedFile(QString target)
        : m_target(std::move(target))
    {
    }
    // Dropping the object is how a save is abandoned: the temporary file goes with it. After a
    // successful commit() m_temp is empty and nothing is removed.
    ~ProjectStagedFile() { cancel(); }
    // One owner per temporary file: a copy's destructor would delete the file the other is still
    // writing.
    ProjectStagedFile(const ProjectStagedFile&) = delete;
    ProjectStagedFile& operator=(const ProjectStagedFile&) = delete;

    // Creates the temporary file; false with errorString() set.
    bool open()
    {
        // Splits "/p/a.json" into "/p/" and "a.json". Without a slash the index is -1, the folder
        // part is empty and the file lies in the current folder. Keeping both names in one folder
        // keeps them on one file system, which the rename needs.
        const int slash = m_target.lastIndexOf('/');
        const QString dir = m_target.left(slash + 1);
        const QString name = m_target.mid(slash + 1);
        // A name that is taken, by this process or on the disk, leads to another random one; any
        // other error ends the loop at once, as a new name would not cure it.
        for (int attempt = 0; attempt < 100; ++attempt) {
            // For "/p/a.json" this gives something like "/p/.a.json.1f3c.tmp": a leading dot and
            // one to eight lower-case hex digits. removeLeftovers recognises exactly this shape,
            // so a change here needs one there.
            const QString temp = dir + "." + name + "."
                + QString::number(QRandomGenerator::global()->generate(), 16) + QStringLiteral(".tmp");
            const QByteArray encoded = QFile::encodeName(temp);
            {
                // Known as being filled before it exists: the removal of
                // leftovers never takes it.
                std::lock_guard<std::mutex> lock(g_stagingMutex);
                if (g_staging.contains(temp)) {
                    continue;
                }
                g_staging.insert(temp);
            }
            // 0666 less the umask, as any new file of the user's.
            const int fd = ::open(encoded.constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0666);
            // O_EXCL makes the kernel refuse an existing name, a link included, so a descriptor
            // means that this call made the file.
            if (fd < 0) {
                // Kept before forget(), whose locking and set removal may change errno.
                const int error = errno;
                forget(temp);
                if (error == EEXIST) {
                    continue;
                }
                m_error = QString::fromLocal8Bit(std::strerror(error));
                return false;
            }
            // A file that is replaced keeps its permissions.
            struct stat st;
            // lstat looks at the target itself, so a link there does not lend the mode of the file
            // it names. The mask keeps the permission bits and drops the file type; fchmod is not
            // subject to the umask, as the mode given to open() was.
            if (::lstat(QFile::encodeName(m_target).constData(), &st) == 0 && S_ISREG(st.st_mode)) {
                ::fchmod(fd, st.st_mode & 07777);
            }
            // Set before QFile takes the descriptor, so that cancel() finds the file to delete
            // should that fail.
            m_temp = temp;
            // AutoCloseHandle passes the descriptor on only when the open succeeds; on failure it
            // is still this function's to close.
            if (!m_file.open(fd, QIODevice::WriteOnly, QFileDevice::AutoCloseHandle)) {
                ::close(fd);
                m_error = m_file.errorString();
                cancel();
                return false;
            }
            return true;
        }
        m_error = QStringLiteral("no free temporary name");
        return false;
    }
    // Each call marks the file unsynced, whether or not anything is then written. A reference kept
    // beyond flush() does not do so, so whoever holds one has to finish writing before flush().
    QIODevice& device()
    {
        m_synced = false; // what is written from now on is synced at the commit
        return m_file;
    }
    QString fileName() const { return m_target; }
    // Taken after flush() when an item is charged to the budget, so that it covers all the text.
    qint64 size() const { return m_file.size(); }
    // The cause recorded here comes first, as it names the step that failed; QFile's own error
    // fills in only when none was recorded.
    QString errorString() const
    {
        return m_error.isEmpty() && m_file.error() != QFileDevice::NoError ? m_file.errorString() : m_error;
    }
    // Writes out what is buffered and syncs it to the disk: a full disk
    // shows here, before anything is renamed.
    bool flush()
    {
        // Two stages: QFile's buffer goes to the system first, then fsync sends it to the disk. An
        // fsync without the first would miss what is still buffered.
        if (!m_file.flush()) {
            if (m_error.isEmpty()) {
                m_error = m_file.error() != QFileDevice::NoError ? m_file.errorString()
                                                                 : QString::fromLocal8Bit(std::strerror(errno));
            }
            return false;
        }
        // The hook runs in addition to the real sync and just before it, with the path of the
        // target, not of the temporary file.
        if (const ProjectDataSerialize::Sync sync = currentSync()) {
            sync(m_target);
        }
        if (::fsync(m_file.handle()) != 0) {
            m_synced = false;
            if (m_error.isEmpty()) {
                m_error = m_file.error() != QFileDevice::NoError ? m_file.errorString()
                                                                 : QString::fromLocal8Bit(std::strerror(errno));
            }
            return false;
        }
        m_synced = true;
        return true;
    }
    // Renames the temporary file over the target (a link there is moved
    // aside first, or, should that fail, replaced itself), synced first
    // unless that was its last step.
    bool commit()
    {
        // An empty m_temp means that open() failed or that the file was already committed or
        // cancelled. A file from stageFile is synced by then, so its commit has no data left to
        // write; one filled directly, as a thumbnail is, gets its flush here.
        if (m_temp.isEmpty() || (!m_synced && !flush())) {
            cancel();
            return false;
        }
        m_file.close();
        const QByteArray target = QFile::encodeName(m_target);
        // The rename alone would destroy a link at the target. Moving it aside first keeps it for
        // the user; failing that, the save still goes ahead.
        if (ProjectDataSerialize::isSymLink(m_target)) {
            QString error;
            const QString kept = ProjectDataSerialize::moveAside(m_target, &error);
            if (kept.isEmpty()) {
                qWarning().noquote() << "a symbolic link was at " + m_target + "; it could not be moved aside (" + error
                        + ") and is replaced by the file itself";
            } else {
                qWarning().noquote() << "a symbolic link was at " + m_target + "; the file is written in its place, "
                        "the link is kept as " + kept;
            }
        }
        // Within one folder a rename is atomic: a reader opening the target gets the old file or
        // the new one in full.
        if (::rename(QFile::encodeName(m_temp).constData(), target.constData()) != 0) {
            m_error = QString::fromLocal8Bit(std::strerror(errno));
            cancel();
            return false;
        }
        // The temporary name no longer exists, so it leaves the set, and clearing m_temp keeps the
        // destructor from deleting anything.
        forget(m_temp);
        m_temp.clear();
        return true;
    }
    // Removes the temporary file; the target stays as it was.
    void cancel()
    {
        // May be called repeatedly: failure paths call it and the destructor does so again,
        // finding the file closed and m_temp empty.
        if (m_file.isOpen()) {
            m_file.close();
        }
        if (!m_temp.isEmpty()) {
            ::unlink(QFile::encodeName(m_temp).constData());
            // Leaves the set only after the unlink, so removeLeftovers does not compete for a file
            // that is still being given up.
            forget(m_temp);
            m_temp.clear();
        }
    }

private:
    // Takes g_stagingMutex itself, which is not recursive: calling it with that lock held would
    // deadlock.
    static void forget(const QString& temp)
    {
        std::lock_guard<std::mutex> lock(g_stagingMutex);
        g_staging.remove(temp);
    }

    QString m_target;
    // Not empty just while this object owns a temporary file; commit(), cancel() and the
    // destructor go by it.
    QString m_temp;
    QFile m_file;
    QString m_error;
    bool m_synced = false; // all that was written is on the disk
};

// Renames what is at `path` to the first free name and returns that name: "a.json.unreadable",
// then "a.json.unreadable(2)", "(3)" and so on. On failure the result is empty and `error`, which
// must not be null, says why.
QString ProjectDataSerialize::moveAside(const QString& path, QString* error)
{
    const QByteArray from = QFile::encodeName(path);
    constexpr int kMaxKept = 1000;
    for (int n = 1; n <= kMaxKept; ++n) {
        const QString target
            = path + QStringLiteral(".unreadable") + (n == 1 ? QString() : QStringLiteral("(%1)").arg(n));
        const QByteArray to = QFile::encodeName(target);
        // With RENAME_NOREPLACE a taken name fails with EEXIST instead of being overwritten, so
        // earlier kept copies survive. A rename acts on a link itself, not on what it names.
        int rc = ::renameat2(AT_FDCWD, from.constData(), AT_FDCWD, to.constData(), RENAME_NOREPLACE);
        if (rc != 0 && (errno == EINVAL || errno == ENOSYS)) {
            // A file system without no-replace renames: look first.
            struct stat st;
            if (::lstat(to.constData(), &st) == 0) {
                // Makes the name found by looking count as the kernel's own refusal would: rc is
                // still not 0, so the loop goes on to the next number.
                errno = EEXIST;
            } else {
                rc = ::rename(from.constData(), to.constData());
            }
        }
        if (rc == 0) {
            return target;
        }
        // Only a taken name is worth another number. Anything else, such as a missing source or a
        // folder without write permission, would fail the same way each time.
        if (errno != EEXIST) {
            *error = QString::fromLocal8Bit(std::strerror(errno));
            return QString();
        }
    }
    *error = QStringLiteral("%1 earlier unreadable copies are in the way").arg(kMaxKept);
    return QString();
}

// True for dangling links too, since the link itself is examined; false when nothing is there or
// it cannot be looked at.
bool ProjectDataSerialize::isSymLink(const QString& path)
{
    QString folder = path;
    // With a trailing slash lstat follows the link and reports the folder behind it, so
    // "/p/renderconfig/" would not be seen as a link. Callers do pass such paths.
    while (folder.size() > 1 && folder.endsWith('/')) {
        folder.chop(1);
    }
    struct stat st;
    return ::lstat(QFile::encodeName(folder).constData(), &st) == 0 && S_ISLNK(st.st_mode);
}

// Checks that each part of `relative` below the project is a real folder, not a link or a file.
// For "a/b" it looks at project/a and then project/a/b. With `make` missing parts are created.
// False with an empty `why` means that a part does not exist; otherwise `why` names the part and
// the cause. The project folder itself may be a link.
bool ProjectDataSerialize::isOwnFolder(const QString& project, const QString& relative, bool make, QString* why)
{
    QString folder = project;
    while (folder.size() > 1 && folder.endsWith('/')) {
        folder.chop(1);
    }
    if (make) {
        // The result is not looked at here: should the folder still be missing, the mkdir of the
        // first part below fails and gives the reason.
        QDir().mkpath(folder);
    }
    QString part;
    // Empty parts are skipped, so "a//b" and "/a/b/" are walked as "a/b". `part` grows as the
    // relative path for messages, `folder` as the full path to examine.
    for (const QString& name : relative.split('/', Qt::SkipEmptyParts)) {
        part = part.isEmpty() ? name : part + "/" + name;
        folder += "/" + name;
        const QByteArray encoded = QFile::encodeName(folder);
        struct stat st;
        // Not stat: a link to a folder has to show up as a link and fail the folder test below.
        int rc = ::lstat(encoded.constData(), &st);
        if (rc != 0 && errno == ENOENT && make) {
            // Made here (or by another writer meanwhile), then looked at again.
            if (::mkdir(encoded.constData(), 0777) != 0 && errno != EEXIST) {
                *why = part + ": " + QString::fromLocal8Bit(std::strerror(errno));
                return false;
            }
            // Needed even after a successful mkdir, as `st` is not filled yet; after EEXIST it
            // also finds out whether the other writer made a folder or something else.
            rc = ::lstat(encoded.constData(), &st);
        } else if (rc != 0 && errno == ENOENT) {
            // Nothing there is an answer rather than an error, which the caller tells apart by the
            // empty text.
            why->clear();
            return false;
        }
        if (rc != 0) {
            *why = part + ": " + QString::fromLocal8Bit(std::strerror(errno));
            return false;
        }
        if (!S_ISDIR(st.st_mode)) {
            *why = part + ": not a folder but " + QString::fromLatin1(velmor::fileKindName(st.st_mode));
            return false;
        }
    }
    return true;
}

// The single-file form of staging: `write` fills the temporary file, and the target changes only
// when it returns true and the sync and rename succeed. `error` must not be null.
bool ProjectDataSerialize::writeOwnFile(
    const QString& path, const std::function<bool(QIODevice&)>& write, QString* error)
{
    ProjectStagedFile file(path);
    if (!file.open()) {
        *error = file.errorString();
        return false;
    }
    // The commit is not reached when `write` returns false. A callback can fail without a device
    // error, hence the general text.
    if (!write(file.device()) || !file.commit()) {
        *error = file.errorString().isEmpty() ? QStringLiteral("write failed") : file.errorString();
        file.cancel();
        return false;
    }
    return true;
}

ProjectDataSerialize::ProjectDataSerialize(QObject* parent)
    : QObject(parent)
{
}

// An empty function restores the device's own write. A sink takes its copy when it is made, so a
// change reaches the next file, not one being written.
void ProjectDataSerialize::setWriterForTest(Writer writer)
{
    std::lock_guard<std::mutex> lock(g_writerMutex);
    g_writer = std::move(writer);
}

// Looked up at each flush(), so unlike the writer it also takes effect for files already open.
void ProjectDataSerialize::setSyncForTest(Sync sync)
{
    std::lock_guard<std::mutex> lock(g_writerMutex);
    g_sync = std::move(sync);
}

// Returns how many files it removed. ".a.json.1f3c.tmp" goes; "a.json", ".a.txt.1f3c.tmp" and a
// name in g_staging stay. A file that cannot be removed is logged and not counted.
int ProjectDataSerialize::removeLeftovers(const QString& folder)
{
    // ".<file>.<random hex>.tmp", as a staged project file, item file or
    // thumbnail is named beside its place.
    static const QRegularExpression leftover(QStringLiteral("^\\..+\\.(json|veproj|jpg)\\.[0-9a-f]{1,8}\\.tmp$"));
    int removed = 0;
    // Project files and thumbnails are staged in the first folder, item files in the second;
    // subfolders are not searched otherwise.
    for (const QString& dir : { folder, folder + QStringLiteral("/renderconfig") }) {
        if (isSymLink(dir)) {
            continue; // nothing is removed behind a link
        }
        // Hidden is needed because the names begin with a dot. The list is only a first choice:
        // each file is examined again under the lock before it goes.
        const QStringList names = QDir(dir).entryList(QDir::Files | QDir::Hidden | QDir::System | QDir::NoSymLinks);
        for (const QString& name : names) {
            if (!leftover.match(name).hasMatch()) {
                continue;
            }
            const QString path = dir + "/" + name;
            const QByteArray encoded = QFile::encodeName(path);
            // Taken for each file rather than for the whole folder, so a save in another thread
            // waits for one unlink at most before it can enter its name.
            std::lock_guard<std::mutex> lock(g_stagingMutex); // no save starts filling it meanwhile
            struct stat st;
            if (g_staging.contains(path) || ::lstat(encoded.constData(), &st) != 0 || !S_ISREG(st.st_mode)) {
                continue;
            }
            if (::unlink(encoded.constData()) == 0) {
                ++removed;
                qInfo().noquote() << "an interrupted save's leftover removed: " + path;
            } else {
                qWarning().noquote() << "an interrupted save's leftover could not be removed: " + path + " ("
                        + QString::fromLocal8Bit(std::strerror(errno)) + ")";
            }
        }
    }
    return removed;
}

// The result ends with a slash, which projectFolder relies on when it appends the folder name
// directly.
QString ProjectDataSerialize::documentsDataFolder()
{
    QString folder;
    // The application's own data path comes first; without an application object, or with an empty
    // path, the user's documents folder is used.
    if (VeApplication* app = VeApplication::instance()) {
        folder = app->m_dataPath;
    }
    if (folder.isEmpty()) {
        folder
            = QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation) + VeApplication::editionDataFolder();
    }
    if (!folder.endsWith('/')) {
        folder += '/';
    }
    return folder;
}

// Builds the content of the project file. QJsonObject keeps its keys sorted, so the order of these
// assignments does not show in the file.
QJsonObject ProjectDataSerialize::serialProjectData(ProjectData& data)
{
    QJsonObject o;
    o["uuid"] = uuidText(data.uuid);
    o["product"] = data.product;
    o["productVersion"] = data.productVersion;
    o["projectName"] = data.projectName;
    o["createTime"] = timeText(data.createTime);
    o["lastModifyTime"] = timeText(data.lastModifyTime);
    o["iconPath"] = data.iconPath;
    o["defaultItem"] = uuidText(data.defaultItem);
    QJsonArray logos;
    for (const QString& l : data.vecCustomLogo) {
        logos.append(l);
    }
    o["vecCustomLogo"] = logos;
    QJsonArray items;
    // Not const, as the output slots are reached through outputSlot(), which hands out references
    // that can be written to.
    for (ProjectItemData& item : data.vecItemData) {
        items.append(serialProjectItemData(item));
    }
    o["vecItemData"] = items;
    o["outputParams"] = serialProjectOutputParams(data.outputParams);
    return o;
}

// Lists the item's identifier, name and paths only. Its pixmap becomes a JPG through
// saveMissingThumbnails and its settings go to a file of their own.
QJsonObject ProjectDataSerialize::serialProjectItemData(ProjectItemData& item)
{
    QJsonObject o;
    o["uuid"] = uuidText(item.uuid);
    o["displayName"] = item.displayName;
    QJsonArray groups;
    // One inner array per group, so the grouping survives: two groups give [["a", "b"], ["c"]].
    for (const QStringList& g : item.vecFilePath) {
        groups.append(QJsonArray::fromStringList(g));
    }
    o["vecFilePath"] = groups;
    return o;
}

// The names drive serialProjectOutputParams. A new slot has to be added here, in outputSlotKeys
// and in outputSlot; missing in the last, it would silently stand for qndVideo.
QStringList ProjectDataSerialize::outputSlotNames()
{
    return { "zelkoPhoto", "zelkoVideo", "camPhoto", "camVideo", "qndPhoto", "qndVideo" };
}

// Which fields a slot puts in the file. An unknown slot gives an empty list. Each key listed has
// to be known to outputSlotField.
QStringList ProjectDataSerialize::outputSlotKeys(const QString& slot)
{
    static const QMap<QString, QStringList> keys {
        { "zelkoPhoto", { "imageFormat" } },
        { "zelkoVideo", { "bitrateType", "bitrate", "youtubeMetaData" } },
        { "camPhoto", { "width", "height", "imageFormat", "unstitchedPano", "dngFormat", "heifFormat" } },
        { "camVideo",
            { "width", "height", "outputType", "videoCodec", "bitrateType", "bitrate", "prores", "ambisonicAudio",
                "muteAudio", "useGpx" } },
        { "qndPhoto", { "width", "height", "imageFormat", "dngFormat" } },
        { "qndVideo", { "width", "height", "outputType", "videoCodec", "bitrateType", "bitrate", "prores" } },
    };
    return keys.value(slot);
}

OutputParamSlot& ProjectDataSerialize::outputSlot(OutputParams& p, const QString& slot)
{
    if (slot == "zelkoPhoto")
        return p.zelkoPhoto;
    if (slot == "zelkoVideo")
        return p.zelkoVideo;
    if (slot == "camPhoto")
        return p.camPhoto;
    if (slot == "camVideo")
        return p.camVideo;
    if (slot == "qndPhoto")
        return p.qndPhoto;
    // The last slot is not compared by name, so any text not matched above ends here as well.
    return p.qndVideo;
}

// Maps a key to the member behind it: `number` or `flag` points into `slot` and is valid as long
// as the slot lives. For an unknown key both stay unset.
ProjectDataSerialize::SlotField ProjectDataSerialize::outputSlotField(OutputParamSlot& slot, const QString& k)
{
    OutputInfo& o = slot.output;
    SlotField f;
    if (k == "imageFormat")
        f.number = &o.imageFormat;
    else if (k == "bitrateType")
        f.number = &o.bitrateType;
    else if (k == "bitrate")
        f.number = &o.bitrate;
    else if (k == "width")
        f.number = &o.width;
    else if (k == "height")
        f.number = &o.height;
    else if (k == "outputType")
        f.number = &o.outputType;
    else if (k == "videoCodec")
        f.number = &o.videoCodec;
    else if (k == "prores")
        f.number = &o.prores;
    else if (k == "dngFormat")
        f.number = &slot.dngFormat;
    else if (k == "heifFormat")
        f.number = &slot.heifFormat;
    else if (k == "youtubeMetaData")
        f.flag = &o.youtubeMetaData;
    else if (k == "unstitchedPano")
        f.flag = &o.unstitchedPano;
    else if (k == "ambisonicAudio")
        f.flag = &o.ambisonicAudio;
    else if (k == "muteAudio")
        f.flag = &o.muteAudio;
    else if (k == "useGpx")
        f.flag = &o.useGpx;
    return f;
}

QJsonObject ProjectDataSerialize::serialProjectOutputParams(OutputParams& p)
{
    QJsonObject o;
    for (const QString& name : outputSlotNames()) {
        OutputParamSlot& slot = outputSlot(p, name);
        // The absence of a slot's key is what tells an unset slot from one whose values are all
        // zero.
        if (!slot.isSet) {
            continue; // unset slots are not written
        }
        QJsonObject s;
        for (const QString& key : outputSlotKeys(name)) {
            const SlotField f = outputSlotField(slot, key);
            // Without a number the flag is dereferenced unchecked, which holds because each key in
            // outputSlotKeys has a branch in outputSlotField. A key added to the list alone would
            // crash here.
            s[key] = f.number ? QJsonValue(*f.number) : QJsonValue(*f.flag);
        }
        o[name] = s;
    }
    return o;
}

// appendFrame writes these same seven keys by hand for frames; a field added or renamed here has
// to be changed there too.
QJsonObject ProjectDataSerialize::serialMainViewParams(RenderConfig::MainViewParams& v)
{
    QJsonObject o;
    o["roll"] = number(v.roll);
    o["pitch"] = number(v.pitch);
    o["yaw"] = number(v.yaw);
    o["fov"] = number(v.fov);
    o["center_pos"] = number(v.center_pos);
    o["projection_weight"] = number(v.projection_weight);
    o["smooth_param"] = number(v.smooth_param);
    return o;
}

// An item file gets its key frames from appendFrame instead; this form is what serialRenderConfig
// uses for frames still in the configuration. Both have to give the same keys.
QJsonObject ProjectDataSerialize::serialKeyFrame(RenderConfig::KeyFrame& f)
{
    QJsonObject o;
    o["main_view"] = serialMainViewParams(f.main_view);
    o["smooth_mode"] = f.smooth_mode;
    o["frm_idx"] = f.frm_idx;
    o["is_tracking_frame"] = f.is_tracking_frame;
    return o;
}

QJsonObject ProjectDataSerialize::serialTrackingFrame(RenderConfig::TrackingFrame& f)
{
    QJsonObject o;
    o["main_view"] = serialMainViewParams(f.main_view);
    o["frm_idx"] = f.frm_idx;
    return o;
}

// The position of "trackframes" matters to writeItemText, which looks for it at the third level of
// indentation, and it has to be present even when empty.
QJsonObject ProjectDataSerialize::serialTrackingSegment(RenderConfig::TrackingSegment& s)
{
    QJsonObject o;
    QJsonArray frames;
    for (RenderConfig::TrackingFrame& f : s.trackframes) {
        frames.append(serialTrackingFrame(f));
    }
    o["trackframes"] = frames;
    // The dot is part of a flat key: the box is not a nested object.
    o["preprare_bbox.x"] = s.preprare_bbox.x;
    o["preprare_bbox.y"] = s.preprare_bbox.y;
    o["preprare_bbox.width"] = s.preprare_bbox.width;
    o["preprare_bbox.height"] = s.preprare_bbox.height;
    o["trk_stab_mode"] = s.trk_stab_mode;
    o["start_idx"] = s.start_idx;
    o["end_idx"] = s.end_idx;
    o["valid_start_idx"] = s.valid_start_idx;
    o["valid_end_idx"] = s.valid_end_idx;
    return o;
}

QJsonObject ProjectDataSerialize::serialSpeedEffect(RenderConfig::SpeedEffect& e)
{
    QJsonObject o;
    o["speed_mode"] = e.speed_mode;
    o["speed_ratio"] = e.speed_ratio;
    o["start_idx"] = e.start_idx;
    o["end_idx"] = e.end_idx;
    return o;
}

QJsonObject ProjectDataSerialize::serialVRDisplayParams(RenderConfig::VRDisplayParams& p)
{
    QJsonObject o;
    o["pitch"] = number(p.pitch);
    o["yaw"] = number(p.yaw);
    o["h_fov"] = number(p.h_fov);
    return o;
}

QJsonObject ProjectDataSerialize::serialGpsCellInfo(RenderConfig::GpsCellInfo& c)
{
    QJsonObject o;
    o["enable"] = c.enable;
    o["x"] = number(c.x);
    o["y"] = number(c.y);
    o["w"] = number(c.w);
    o["alignHorz"] = c.alignHorz;
    o["alignVert"] = c.alignVert;
    return o;
}

QJsonObject ProjectDataSerialize::serialGpsParams(RenderConfig::GpsSwitch& g)
{
    QJsonObject o;
    o["is_enable"] = g.is_enable;
    // The one cell whose key differs from its member: logoIcon is stored as "orvaneIcon".
    o["orvaneIcon"] = serialGpsCellInfo(g.logoIcon);
    o["date"] = serialGpsCellInfo(g.date);
    o["speedometer"] = serialGpsCellInfo(g.speedometer);
    o["timer"] = serialGpsCellInfo(g.timer);
    o["compass"] = serialGpsCellInfo(g.compass);
    o["gpsRoute"] = serialGpsCellInfo(g.gpsRoute);
    o["latAndLon"] = serialGpsCellInfo(g.latAndLon);
    o["distance"] = serialGpsCellInfo(g.distance);
    o["elevation"] = serialGpsCellInfo(g.elevation);
    o["slope"] = serialGpsCellInfo(g.slope);
    return o;
}

QJsonArray ProjectDataSerialize::serialDefringeManualParams(std::vector<cv::Vec3b>& colors)
{
    QJsonArray a;
    for (const cv::Vec3b& c : colors) {
        // Two hex digits a channel, padded with 0, in stored order without swapping: (255, 10, 0)
        // becomes "#ff0a00". The conversion to int makes arg() format a number rather than a
        // character.
        a.append(QStringLiteral("#%1%2%3")
                     .arg(int(c[0]), 2, 16, QChar('0'))
                     .arg(int(c[1]), 2, 16, QChar('0'))
                     .arg(int(c[2]), 2, 16, QChar('0')));
    }
    return a;
}

QJsonArray ProjectDataSerialize::serialColorAdjustParams(std::vector<float>& values)
{
    QJsonArray a;
    for (float v : values) {
        a.append(double(v));
    }
    return a;
}

// The identifier in source_info is not among the keys; the file name carries it. For an item file
// the frame arrays arrive here already emptied, yet their keys are still written, because
// writeItemText fills the frames in at those places.
QJsonObject ProjectDataSerialize::serialRenderConfig(RenderConfig& c)
{
    QJsonObject o;
    auto frames = [this](std::vector<RenderConfig::KeyFrame>& v) {
        QJsonArray a;
        for (RenderConfig::KeyFrame& k : v) {
            a.append(serialKeyFrame(k));
        }
        return a;
    };
    o["rig_fn"] = c.rig_fn;
    o["keyframes_equi"] = frames(c.keyframes_equi);
    o["mainview_params_equi"] = serialMainViewParams(c.mainview_params_equi);
    o["vrdisplay_params"] = serialVRDisplayParams(c.vrdisplay_params);
    o["gps_switch"] = serialGpsParams(c.gps_switch);
    o["keyframes"] = frames(c.keyframes);
    o["mainview_params_reframe"] = serialMainViewParams(c.mainview_params_reframe);
    o["use_key_frames"] = c.use_key_frames;
    o["gravity_correction"] = c.gravity_correction;
    o["optical_flow_on"] = c.optical_flow_on;
    o["with_optical_flow_on"] = c.with_optical_flow_on;
    o["use_dynamic_stitch"] = c.use_dynamic_stitch;
    o["with_dynamic_stitch"] = c.with_dynamic_stitch;
    o["use_closeup_optimization"] = c.use_closeup_optimization;
    o["use_mask"] = c.use_mask;
    o["use_cylinder_projection_mode"] = c.use_cylinder_projection_mode;
    o["lens_cover_mode"] = c.lens_cover_mode;
    o["lsc_mode"] = c.lsc_mode;
    o["use_advanced_stitch_options"] = c.use_advanced_stitch_options;
    o["seam_width"] = c.seam_width;
    o["use_shell_optimization"] = c.use_shell_optimization;
    o["do_flip"] = c.do_flip;
    o["use_visual_stab"] = c.use_visual_stab;
    o["deepisp_preview"] = c.deepisp_preview;
    o["stereo_mode"] = c.stereo_mode;
    o["parallax_adjust"] = c.parallax_adjust;
    o["parallel_eye_translation"] = c.parallel_eye_translation;
    o["show_3Dpreview"] = c.show_3Dpreview;
    o["do_rectification"] = c.do_rectification;
    o["proj_mode"] = c.proj_mode;
    o["stab_mode"] = c.stab_mode;
    o["color_correction_on"] = c.color_correction_on;
    o["defringe_on"] = c.defringe_on;
    o["aspect_ratio"] = number(c.aspect_ratio);
    o["aspect_ratio_equi"] = number(c.aspect_ratio_equi);
    o["aspect_ratio_reframe"] = number(c.aspect_ratio_reframe);
    o["dst_width"] = c.dst_width;
    o["dst_height"] = c.dst_height;
    o["track_width"] = c.track_width;
    o["track_height"] = c.track_height;
    o["wind_noise_reduction"] = c.wind_noise_reduction;
    o["noise_reduction_level"] = c.noise_reduction_level;
    o["fps"] = c.fps;
    o["em_videoType"] = c.em_videoType;
    QJsonArray speeds;
    for (RenderConfig::SpeedEffect& e : c.speed_effects) {
        speeds.append(serialSpeedEffect(e));
    }
    o["speed_effects"] = speeds;
    o["cur_frm_idx"] = c.cur_frm_idx;
    o["start_frm_idx"] = c.start_frm_idx;
    o["end_frm_idx"] = c.end_frm_idx;
    QJsonArray segments;
    for (RenderConfig::TrackingSegment& s : c.track_segments) {
        segments.append(serialTrackingSegment(s));
    }
    o["track_segments"] = segments;
    o["track_segment_idx"] = c.track_segment_idx;
    o["cur_LUT"] = c.cur_LUT;
    o["output_color_space"] = c.output_color_space;
    o["refIdx"] = c.refIdx;
    o["defringe_manual_mode"] = c.defringe_manual_mode;
    o["defringe_fill_color_neighbourhood"] = c.defringe_fill_color_neighbourhood;
    o["defringe_use_chroma_similarity"] = c.defringe_use_chroma_similarity;
    o["defringe_manual_color_total"] = serialDefringeManualParams(c.defringe_info.colors);
    o["use_lut"] = c.use_lut;
    o["lut_strength"] = number(c.lut_strength);
    o["use_color_adjust"] = c.use_color_adjust;
    o["color_adjust_params"] = serialColorAdjustParams(c.color_adjust_params);
    o["logo_path"] = QString::fromStdString(c.logo_path);
    o["logo_fov"] = number(c.logo_fov);
    o["logo_rotation"] = number(c.logo_rotation);
    o["logo_is_top"] = c.logo_is_top;
    return o;
}

// Gathers a file's text and hands it to the file in pieces of up to 1 MiB
// (through the test seam when one is set), counting what it wrote against
// the largest file the studio reads back.
class ProjectChunkSink {
public:
    // `throughSeam`: the test seam writes the pieces when one is set (a
    // file on disk); else they go to the device itself (a digest).
    ProjectChunkSink(QIODevice& device, qint64 cap, bool throughSeam = true)
        : m_device(device)
        , m_cap(cap)
        , m_writer(throughSeam ? currentWriter() : ProjectDataSerialize::Writer())
    {
        // Room for a full piece up front, so that gathering small appends does not regrow the
        // buffer again and again.
        m_buffer.reserve(kChunk);
    }
    // The total counts what is handed in, before it is written, so a file past the cap stops
    // early; exactly `cap` bytes still fit. After the first failure all further appends are
    // refused, so a caller may check late without leaving a gap in the text.
    bool append(const char* data, qint64 size)
    {
        if (m_failed) {
            return false;
        }
        m_total += size;
        if (m_total > m_cap) {
            m_tooLarge = true;
            m_failed = true;
            return false;
        }
        m_buffer.append(data, static_cast<int>(size));
        // Small appends only gather and report success; a write error therefore shows at a later
        // append or at the final flush().
        return m_buffer.size() < kChunk || flush();
    }
    bool append(const QByteArray& bytes) { return append(bytes.constData(), bytes.size()); }
    bool append(const char* text) { return append(text, static_cast<qint64>(std::strlen(text))); }
    // Has to be called once more at the end, or the last piece of less than 1 MiB stays in memory.
    // With nothing gathered it succeeds.
    bool flush()
    {
        if (m_failed) {
            return false;
        }
        if (m_buffer.isEmpty()) {
            return true;
        }
        // Cleared so that an errno left by some earlier call is not reported as the cause of this
        // write.
        errno = 0;
        const bool written
            = m_writer ? m_writer(m_device, m_buffer) : m_device.write(m_buffer) == qint64(m_buffer.size());
        if (!written && errno != 0) {
            // A write cut short (a full disk) leaves the device without an
            // error of its own: the system's cause is kept.
            m_cause = QString::fromLocal8Bit(std::strerror(errno));
        }
        // Emptied on failure too: the text is lost then, and m_failed keeps anything from being
        // written after the gap.
        m_buffer.clear();
        m_failed = !written;
        return written;
    }
    bool tooLarge() const { return m_tooLarge; }
    // Why a write failed, as the system said; empty when it said nothing.
    QString cause() const { return m_cause; }

private:
    static constexpr int kChunk = 1024 * 1024;
    QIODevice& m_device;
    const qint64 m_cap;
    const ProjectDataSerialize::Writer m_writer;
    QByteArray m_buffer;
    qint64 m_total = 0;
    bool m_failed = false;
    bool m_tooLarge = false;
    QString m_cause;
};

namespace {

// Gives the shortest text that reads back as the same double, with a point whatever the locale:
// 0.5 gives "0.5" and 90 gives "90".
void appendNumber(QByteArray& out, double v)
{
    if (!std::isfinite(v)) {
        out += "null"; // as Qt writes it; it reads back as the fallback
        return;
    }
    // The longest such text has 24 characters, as in "-2.2250738585072014e-308", so to_chars does
    // not run out of room and its error code needs no check.
    char text[32];
    const auto r = std::to_chars(text, text + sizeof text, v);
    out.append(text, static_cast<int>(r.ptr - text));
}

void appendNumber(QByteArray& out, int32_t v)
{
    // Enough for "-2147483648", which has 11 characters.
    char text[16];
    const auto r = std::to_chars(text, text + sizeof text, v);
    out.append(text, static_cast<int>(r.ptr - text));
}

// One key frame or tracked view as Qt's indented writer lays it out (keys
// in order), its opening brace at `indent`.
void appendFrame(QByteArray& out, const QByteArray& indent, const RenderConfig::MainViewParams& v, int32_t frame,
    const RenderConfig::KeyFrame* key)
{
    // `key` is null for a tracked view, which then has no "is_tracking_frame" and no
    // "smooth_mode". The hand-written order (frm_idx, is_tracking_frame, main_view, smooth_mode)
    // is the sorted one that QJsonObject would give.
    out += indent;
    out += "{\n";
    out += indent;
    out += "    \"frm_idx\": ";
    appendNumber(out, frame);
    out += ",\n";
    if (key) {
        out += indent;
        out += key->is_tracking_frame ? "    \"is_tracking_frame\": true,\n" : "    \"is_tracking_frame\": false,\n";
    }
    out += indent;
    out += "    \"main_view\": {\n";
    // Sorted by name for the same reason, not in the order of the struct.
    const std::pair<const char*, float> fields[] = { { "center_pos", v.center_pos }, { "fov", v.fov },
        { "pitch", v.pitch }, { "projection_weight", v.projection_weight }, { "roll", v.roll },
        { "smooth_param", v.smooth_param }, { "yaw", v.yaw } };
    for (size_t i = 0; i < sizeof fields / sizeof fields[0]; ++i) {
        out += indent;
        out += "        \"";
        out += fields[i].first;
        out += "\": ";
        appendNumber(out, double(fields[i].second));
        out += i + 1 < sizeof fields / sizeof fields[0] ? ",\n" : "\n";
    }
    out += indent;
    // The comma belongs here only when "smooth_mode" follows; after the last member JSON allows
    // none.
    out += key ? "    },\n" : "    }\n";
    if (key) {
        out += indent;
        out += "    \"smooth_mode\": ";
        appendNumber(out, key->smooth_mode);
        out += "\n";
    }
    out += indent;
    // No line break after the brace: the caller knows whether a comma comes first.
    out += "}";
}

// The frame arrays of one item, taken out of its configuration so that the
// rest turns into a small JSON tree.
struct ItemFrames {
    std::vector<RenderConfig::KeyFrame> keyframes;
    std::vector<RenderConfig::KeyFrame> keyframesEqui;
    std::vector<std::vector<RenderConfig::TrackingFrame>> segments;

    // Changes `c`: its frame arrays are empty afterwards and nothing puts them back. A caller that
    // still needs the frames has to pass a copy.
    explicit ItemFrames(RenderConfig& c)
        : keyframes(std::move(c.keyframes))
        , keyframesEqui(std::move(c.keyframes_equi))
    {
        c.keyframes.clear();
        c.keyframes_equi.clear();
        for (RenderConfig::TrackingSegment& s : c.track_segments) {
            // One entry per segment, empty ones included, in the order of track_segments;
            // writeItemText pairs them with the text by that order.
            segments.push_back(std::move(s.trackframes));
            s.trackframes.clear();
        }
    }
};

// Writes `text` (the indented text of the item's tree, its frame arrays
// empty) with each frame array filled in at its place: the top level's
// "keyframes" and "keyframes_equi", then each segment's "trackframes".
bool writeItemText(ProjectChunkSink& sink, const QByteArray& text, const ItemFrames& frames, QString* error)
{
    // The first byte of `text` not yet handed on. It only moves forward, so the arrays have to be
    // filled in the order in which they stand in the sorted text: "keyframes", "keyframes_equi",
    // then those within "track_segments".
    int from = 0;
    QByteArray piece;
    const auto fill = [&](const char* key, int level, auto&& writeElements) {
        const QByteArray indent(4 * level, ' ');
        // An empty array as Qt's indented writer lays it out, with the line break before the key.
        // A string value cannot imitate it, since line breaks are escaped in JSON text, and the
        // closing quote keeps "keyframes" from matching "keyframes_equi".
        const QByteArray empty = "\n" + indent + "\"" + key + "\": [\n" + indent + "]";
        const int at = text.indexOf(empty, from);
        if (at < 0) {
            *error = QStringLiteral("no place for %1 in the item's text").arg(QLatin1String(key));
            return false;
        }
        // For "keyframes" at level 1 `empty` is 25 bytes long; less 4 of indentation and the
        // bracket, `inside` is at + 20. The closing bracket is left for the next piece of text.
        const int inside = at + empty.size() - indent.size() - 1; // just after "[\n"
        if (!sink.append(text.constData() + from, inside - from)) {
            return false;
        }
        const QByteArray elementIndent(4 * (level + 1), ' ');
        if (!writeElements(elementIndent)) {
            return false;
        }
        from = inside;
        return true;
    };
    // Elements are gathered in pieces of some 64 kB, then handed on.
    const auto flushPiece = [&](bool last) {
        // The last element forces the piece out, so that it comes before the text that follows the
        // array. An empty array adds nothing and leaves `piece` empty.
        if (!last && piece.size() < 64 * 1024) {
            return true;
        }
        const bool ok = sink.append(piece);
        piece.clear();
        return ok;
    };
    const auto keyElements = [&](const std::vector<RenderConfig::KeyFrame>& keys) {
        return [&](const QByteArray& indent) {
            for (size_t i = 0; i < keys.size(); ++i) {
                appendFrame(piece, indent, keys[i].main_view, keys[i].frm_idx, &keys[i]);
                piece += i + 1 < keys.size() ? ",\n" : "\n";
                if (!flushPiece(i + 1 == keys.size())) {
                    return false;
                }
            }
            return true;
        };
    };
    if (!fill("keyframes", 1, keyElements(frames.keyframes))
        || !fill("keyframes_equi", 1, keyElements(frames.keyframesEqui))) {
        return false;
    }
    for (const std::vector<RenderConfig::TrackingFrame>& tracked : frames.segments) {
        // Level 3 counts from the top object: "track_segments" is at level 1, a segment's brace at
        // 2, its keys at 3. The same text stands once in each segment, and the search from `from`
        // finds the next one each time.
        const bool ok = fill("trackframes", 3, [&](const QByteArray& indent) {
            for (size_t i = 0; i < tracked.size(); ++i) {
                appendFrame(piece, indent, tracked[i].main_view, tracked[i].frm_idx, nullptr);
                piece += i + 1 < tracked.size() ? ",\n" : "\n";
                if (!flushPiece(i + 1 == tracked.size())) {
                    return false;
                }
            }
            return true;
        });
        if (!ok) {
            return false;
        }
    }
    // The remainder starts with the closing bracket of the last array filled.
    return sink.append(text.constData() + from, text.size() - from) && sink.flush();
}

} // namespace

// Returns a file complete and synced but not yet in place, or null with m_errorString set. The
// caller commits it; letting it go deletes the temporary file and leaves the target alone.
std::unique_ptr<ProjectStagedFile> ProjectDataSerialize::stageFile(const QString& dir, const QString& fileName,
    qint64 cap, const std::function<bool(ProjectChunkSink&, QString*)>& produce)
{
    // A folder that could not be made shows at the open below.
    QDir().mkpath(dir);
    const QString path = joinPath(dir, fileName);
    // The temporary file lies in the same folder and replaces the old file
    // only on commit, so a failed or interrupted save leaves it untouched.
    auto file = std::make_unique<ProjectStagedFile>(path);
    if (!file->open()) {
        qWarning().noquote() << "openg file failed. " + path + " (" + file->errorString() + ")";
        m_errorString = path + ": " + file->errorString();
        return nullptr;
    }
    ProjectChunkSink sink(file->device(), cap);
    QString why;
    // `produce` returning true says only that its text was accepted; the sink may still hold the
    // last piece.
    const bool written = produce(sink, &why) && sink.flush();
    if (!written || !file->flush()) {
        // The most telling cause wins: the cap first, then what `produce` said, the file's own
        // error, the system's cause from the sink, and last a general text.
        QString reason = why;
        if (sink.tooLarge()) {
            // The studio writes nothing it would not read back.
            reason = QStringLiteral("the file would be larger than %1 MiB, which is more than is read back")
                         .arg(cap / (1024 * 1024));
        } else if (reason.isEmpty()) {
            reason = !file->errorString().isEmpty() ? file->errorString()
                : !sink.cause().isEmpty()           ? sink.cause()
                                                    : QStringLiteral("write failed");
        }
        file->cancel();
        qWarning().noquote() << "write file failed, the previous file is kept. " + path + " (" + reason + ")";
        m_errorString = path + ": " + reason;
        return nullptr;
    }
    return file;
}

std::unique_ptr<ProjectStagedFile> ProjectDataSerialize::stageJsonFile(
    const QJsonObject& json, const QString& dir, const QString& fileName)
{
    // An empty object is refused, so an existing file is not replaced by one without content.
    if (json.isEmpty() || dir.isEmpty() || fileName.isEmpty()) {
        qWarning() << "jsonObj or filePath or fileName is empty";
        m_errorString = QStringLiteral("nothing to write");
        return nullptr;
    }
    return stageFile(dir, fileName, ProjectDataDeserialize::kMaxFileBytes, [&json](ProjectChunkSink& sink, QString* why) {
        *why = ProjectDataDeserialize::treeLimitError(json);
        // The limits are checked on the tree before any text is made, so a tree that fails them
        // costs no conversion.
        return why->isEmpty() && sink.append(QJsonDocument(json).toJson(QJsonDocument::Indented));
    });
}

// Leaves `config` without its frames. `tree` takes the cost that the reader would count for the
// rest of the item, which the caller charges to the budget.
bool ProjectDataSerialize::writeItemBytes(RenderConfig& config, ProjectChunkSink& sink, qint64* tree, QString* why)
{
    // The frames (some 500 bytes each in the file, hundreds of thousands for
    // a long tracked clip) are written straight from their records; only
    // the rest becomes a JSON tree.
    const qint64 count = viewFrameCount(config);
    if (count > ProjectDataDeserialize::kMaxViewFrames) {
        *why = QStringLiteral("the item holds more than %1 tracked and key frames, more than are read back")
                   .arg(ProjectDataDeserialize::kMaxViewFrames);
        return false;
    }
    // Has to come before serialRenderConfig: with the frames still inside, they would be built as
    // a tree after all and writeItemText would find no empty arrays to fill.
    const ItemFrames frames(config);
    const QJsonObject json = serialRenderConfig(config);
    *why = ProjectDataDeserialize::treeLimitError(json, tree);
    return why->isEmpty() && writeItemText(sink, QJsonDocument(json).toJson(QJsonDocument::Indented), frames, why);
}

std::unique_ptr<ProjectStagedFile> ProjectDataSerialize::stageRenderConfigFile(
    RenderConfig& config, const QString& dir, const QString& fileName, ProjectDataDeserialize::ProjectBudget& budget)
{
    // Counted now, as writing empties the frames and a later count would give 0.
    const qint64 count = viewFrameCount(config);
    qint64 tree = 0;
    auto file = stageFile(
        dir, fileName, ProjectDataDeserialize::kMaxItemFileBytes, [&](ProjectChunkSink& sink, QString* why) {
            // An item past its own limit is left to writeItemBytes, whose message names that
            // limit. Here the item alone would be acceptable but the project has too little left.
            if (count <= ProjectDataDeserialize::kMaxViewFrames && count > budget.frames) {
                // Known before anything is written.
                *why = budget.spend(0, count, 0) + ", more than is read back";
                return false;
            }
            return writeItemBytes(config, sink, &tree, why);
        });
    if (!file) {
        return nullptr;
    }
    // The size and the tree cost are known only once the text is written, so the item is charged
    // at the end. When it does not fit, nothing is taken from the budget.
    const QString beyond = budget.spend(file->size(), count, tree);
    if (!beyond.isEmpty()) {
        m_errorString = file->fileName() + ": " + beyond + ", more than is read back";
        qWarning().noquote() << "write file failed, the previous file is kept. " + m_errorString;
        return nullptr; // its temporary file goes with it
    }
    return file;
}

bool ProjectDataSerialize::commitStaged(ProjectStagedFile& file)
{
    if (!file.commit()) {
        qWarning().noquote() << "write file failed, the previous file is kept. " + file.fileName() + " ("
                + file.errorString() + ")";
        m_errorString = file.fileName() + ": " + file.errorString();
        return false;
    }
    return true;
}

// Saves one file by itself, staged and committed at once, outside any project save and its budget.
bool ProjectDataSerialize::writeJsonToFile(QJsonObject& json, QString dir, QString fileName)
{
    m_errorString.clear();
    std::unique_ptr<ProjectStagedFile> file = stageJsonFile(json, dir, fileName);
    return file && commitStaged(*file);
}

QString ProjectDataSerialize::errorString() const
{
    return m_errorString;
}

bool ProjectDataSerialize::saveProjData(ProjectData& project, velmor::PbMutexList<RenderConfig>& configs)
{
    return saveProjDataInto(projectFolder(project), project, configs);
}

// Saves into the given folder, which need not be the project's usual one. An item whose identifier
// cannot name a file does not stop the others: they are saved and the result is still false.
bool ProjectDataSerialize::saveProjDataInto(
    const QString& folder, ProjectData& project, velmor::PbMutexList<RenderConfig>& configs)
{
    m_errorString.clear();
    std::vector<RenderConfig> items;
    QString badName;
    const int count = configs.size();
    for (int i = 0; i < count; ++i) {
        RenderConfig config;
        {
            // Locked anew for each item, so other users of the list get a turn between two copies.
            std::lock_guard<std::mutex> lock(configs.mutex());
            // The list may have shrunk since it was counted; what is left has been copied already.
            if (static_cast<size_t>(i) >= configs.values().size()) {
                break;
            }
            // A copy, turned into text once the list is free again: a long
            // tracked clip takes a while to write.
            config = configs.values()[static_cast<size_t>(i)];
        }
        QString why;
        // An empty name has two meanings: without a reason the slot has no identifier and is
        // skipped quietly, with one the identifier is unusable and the save is reported as failed
        // at the end.
        if (itemFileName(config, &why).isEmpty()) {
            if (!why.isEmpty()) {
                qWarning().noquote() << "save proj failed. " + why;
                badName = why;
            }
            continue; // the slot of a deleted item: the project lists it no more
        }
        items.push_back(std::move(config));
    }
    // Nothing is written that the next scan would refuse.
    const QString fileName = folder.mid(folder.lastIndexOf('/') + 1) + kProjectFileSuffix;
    const QString beyond = ProjectDataDeserialize::projectLimitError(project);
    if (!beyond.isEmpty()) {
        qWarning().noquote() << "ProjectDataSerialize. save proj failed, nothing replaced. "
                + joinPath(folder, fileName) + " " + beyond;
        m_errorString = joinPath(folder, fileName) + ": the project " + beyond + ", more than is read back";
        return false;
    }
    if (!saveFilesInto(folder, serialProjectData(project), items)) {
        return false;
    }
    // After the files are in place, and without effect on the result: a thumbnail that fails is
    // only logged.
    saveMissingThumbnails(project, folder);
    if (!badName.isEmpty()) {
        // Set last, because saveFilesInto clears the error text when it starts.
        m_errorString = badName; // the others are saved
        return false;
    }
    return true;
}

// Gives "<identifier>.json", or an empty text. `error`, which must not be null, is then empty for
// a missing identifier and filled for one that is no plain file name, such as "../x".
QString ProjectDataSerialize::itemFileName(const RenderConfig& config, QString* error)
{
    error->clear();
    const QString& id = config.source_info.uuid;
    if (id.isEmpty()) {
        return QString();
    }
    // Brace-less names: the loader looks for "<uuid>.json". A text that is
    // no identifier still names the file, but only as a plain name inside
    // the folder.
    const QUuid parsed(id);
    // A valid identifier is written anew, so one with braces or capital letters leads to the same
    // file as its plain form.
    QString name = parsed.isNull() ? id : uuidText(parsed);
    name.remove('{').remove('}');
    if (!ProjectDataDeserialize::isPlainFileName(name)) {
        *error = QStringLiteral("an item identifier names no file: ") + name;
        return QString();
    }
    return name + ".json";
}

// Stages all files, then commits them. `goOn` is asked before each file and may stop the save;
// `putInPlace` receives the commit step and decides whether and around what it runs. `items` lose
// their frames. An empty `projectFile` saves the items alone.
bool ProjectDataSerialize::saveFilesInto(const QString& folder, const QJsonObject& projectFile,
    std::vector<RenderConfig>& items, const std::function<bool()>& goOn, const PutInPlace& putInPlace)
{
    m_errorString.clear();
    // `folder` is expected without a trailing slash: "/data/Trip" gives "Trip", whereas
    // "/data/Trip/" would give an empty name.
    const QString folderName = folder.mid(folder.lastIndexOf('/') + 1);
    const QString fileName = folderName + kProjectFileSuffix;
    const QString configFolder = folder + "/renderconfig/";
    const auto givenUp = [&goOn, this, &folder] {
        // Without a `goOn` the save runs to its end.
        if (goOn && !goOn()) {
            m_errorString = folder + QStringLiteral(": the save was given up before it was written");
            return true;
        }
        return false;
    };
    if (givenUp()) {
        return false;
    }
    if (isSymLink(configFolder)) {
        // The item files go into the project, never into the folder a link
        // names: the link is kept aside and a folder made in its place.
        QString error;
        // Passed without the trailing slash, so that the rename concerns the link itself and not
        // the folder behind it.
        const QString kept = moveAside(folder + "/renderconfig", &error);
        if (kept.isEmpty()) {
            qWarning().noquote() << "save proj failed. " + configFolder + " is a symbolic link that cannot be moved ("
                    + error + ")";
            m_errorString = folder + "/renderconfig: not a folder but a symbolic link (" + error + ")";
            return false;
        }
        qWarning().noquote() << "save proj. " + configFolder + " was a symbolic link, kept as " + kept;
    }
    // Makes the folder for items even when there are none to save. When the project folder does
    // not exist yet, stageFile makes what it needs.
    if (QFileInfo::exists(folder)) {
        QDir().mkpath(configFolder);
    }

    // All or nothing: every file is first written in full beside its target;
    // only when all of them are complete are they put in place, the
    // configurations first and the project file last. A failed write leaves
    // every previous file as it was, and an interruption between two renames
    // leaves a project file that names only items whose configuration is on
    // disk.
    std::vector<std::unique_ptr<ProjectStagedFile>> staged;
    // The item files together stay within what an open reads.
    ProjectDataDeserialize::ProjectBudget budget = ProjectDataDeserialize::projectBudget();
    for (RenderConfig& config : items) {
        QString why;
        const QString name = itemFileName(config, &why);
        // Here a missing identifier is an error as well; saveProjDataInto has sorted such slots
        // out before.
        if (name.isEmpty()) {
            m_errorString = why.isEmpty() ? QStringLiteral("an item without identifier") : why;
            return false;
        }
        if (givenUp()) {
            return false; // the staged files go with their owners
        }
        // The same budget runs down from item to item, so an item that would fit alone can fail
        // because of those before it.
        auto file = stageRenderConfigFile(config, configFolder, name, budget);
        if (!file) {
            qWarning().noquote() << "save proj failed, nothing replaced. " + joinPath(configFolder, name);
            return false;
        }
        staged.push_back(std::move(file));
    }
    if (!projectFile.isEmpty()) {
        if (givenUp()) {
            return false;
        }
        auto file = stageJsonFile(projectFile, folder, fileName);
        if (!file) {
            qWarning().noquote() << "ProjectDataSerialize. save proj failed, nothing replaced. "
                    + joinPath(folder, fileName);
            return false;
        }
        // Added last, which is what puts it last in the commit order.
        staged.push_back(std::move(file));
    }
    const auto commitAll = [this, &staged] {
        for (const std::unique_ptr<ProjectStagedFile>& file : staged) {
            if (!commitStaged(*file)) {
                // What was not put in place yet keeps its previous file;
                // above all the project file is not replaced.
                return false;
            }
        }
        return true;
    };
    // False from `putInPlace` can mean that it declined or that a commit failed. A failed commit
    // has set m_errorString, so an empty one shows that nothing was attempted.
    if (putInPlace ? !putInPlace(commitAll) : !commitAll()) {
        if (m_errorString.isEmpty()) {
            m_errorString = folder + QStringLiteral(": the save was given up before it was written");
        }
        return false;
    }
    return true;
}

// Digest of the bytes a save of this configuration would write, made by the same code, so it
// equals fileDigest() of the file when nothing changed. Empty when the item is beyond the limits.
QByteArray ProjectDataSerialize::itemDigest(const RenderConfig& config)
{
    RenderConfig copy = config; // its frames are taken out as it is written
    DigestDevice digest;
    // The test hook is passed over: it stands for writes to a disk, and none happens here.
    ProjectChunkSink sink(digest, ProjectDataDeserialize::kMaxItemFileBytes, false);
    qint64 tree = 0;
    QString why;
    ProjectDataSerialize writer;
    if (!writer.writeItemBytes(copy, sink, &tree, &why) || !sink.flush()) {
        return QByteArray();
    }
    return digest.result();
}

// Digest of a file's content, or empty when it is missing, a link, no regular file, larger than an
// item file may be, or unreadable. An empty result thus says nothing about the content.
QByteArray ProjectDataSerialize::fileDigest(const QString& path)
{
    // O_NONBLOCK keeps the open from waiting on a named pipe that nobody writes to; the fstat on
    // the descriptor then turns it away.
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
    if (fd < 0) {
        return QByteArray();
    }
    struct stat st;
    QFile file;
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_size > ProjectDataDeserialize::kMaxItemFileBytes
        || !file.open(fd, QIODevice::ReadOnly, QFileDevice::AutoCloseHandle)) {
        ::close(fd);
        return QByteArray();
    }
    DigestDevice digest;
    QByteArray piece;
    while (!(piece = file.read(1024 * 1024)).isEmpty()) {
        digest.write(piece);
    }
    // An empty piece ends the loop both at the end of the file and on a read error; without this
    // check the digest of half a file would pass for that of the whole.
    if (file.error() != QFileDevice::NoError) {
        return QByteArray();
    }
    return digest.result();
}

// The three overloads form a chain: pixmaps become images, images become functions that return
// them, and the last one writes. This one handles QPixmap, which belongs to the GUI thread; the
// other two do not need it.
void ProjectDataSerialize::saveMissingThumbnails(const ProjectData& project, const QString& folder)
{
    Thumbnails thumbnails;
    for (const ProjectItemData& item : project.vecItemData) {
        if (!item.pixmap.isNull()) {
            thumbnails.append({ item.uuid, item.pixmap.toImage() });
        }
    }
    saveMissingThumbnails(thumbnails, folder);
}

void ProjectDataSerialize::saveMissingThumbnails(const Thumbnails& thumbnails, const QString& folder)
{
    ThumbnailMakers makers;
    makers.reserve(thumbnails.size());
    for (const auto& thumbnail : thumbnails) {
        const QImage image = thumbnail.second;
        // The lambda holds its own QImage, which shares the pixels, so it does not depend on
        // `thumbnails` staying alive.
        makers.append({ thumbnail.first, [image] { return image; } });
    }
    saveMissingThumbnails(makers, folder);
}

// Takes functions instead of images so that an image is made only when its JPG is missing. An
// existing thumbnail is not refreshed.
void ProjectDataSerialize::saveMissingThumbnails(const ThumbnailMakers& thumbnails, const QString& folder)
{
    for (const auto& thumbnail : thumbnails) {
        // Null identifiers would all lead to the same all-zero file name.
        if (thumbnail.first.isNull() || !thumbnail.second) {
            continue;
        }
        const QString jpg = folder + "/" + uuidText(thumbnail.first) + ".jpg";
        // A link there, dangling or not, counts as a thumbnail: it is
        // neither replaced nor written through.
        if (QFileInfo::exists(jpg) || isSymLink(jpg)) {
            continue;
        }
        // One attempt per thumbnail: an exception from a maker costs that picture only, and the
        // loop goes on.
        try {
            const QImage image = thumbnail.second();
            if (image.isNull()) {
                continue;
            }
            ProjectStagedFile file(jpg);
            // On a failure at any of the three steps the destructor of `file` removes what was
            // begun.
            if (!file.open() || !image.save(&file.device(), "JPG") || !file.commit()) {
                qWarning().noquote() << "thumbnail not saved: " + jpg + " (" + file.errorString() + ")";
            }
        } catch (...) {
            qWarning().noquote() << "thumbnail not saved: " + jpg;
        }
    }
}

// Key frames of both lists and the tracked views of all segments, the sum that kMaxViewFrames and
// the budget are measured against. It reads the vectors, so it has to run before ItemFrames
// empties them.
qint64 ProjectDataSerialize::viewFrameCount(const RenderConfig& c)
{
    qint64 n = qint64(c.keyframes.size()) + qint64(c.keyframes_equi.size());
    for (const RenderConfig::TrackingSegment& s : c.track_segments) {
        n += qint64(s.trackframes.size());
    }
    return n;
}

QString ProjectDataSerialize::projectFolder(const ProjectData& project)
{
    // A project found in a folder of another name (copied by hand) keeps
    // writing into its own folder, never into the folder of its identifier.
    const bool ownFolder = ProjectDataDeserialize::isPlainFileName(project.folderName);
    return documentsDataFolder() + (ownFolder ? project.folderName : uuidText(project.uuid));
}

