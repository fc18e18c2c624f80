#pragma once
// What of the user's project edits is on disk, what is waiting to be written
// and what is lost, kept in one place. The project's writer tells it what it
// reads and writes; the end keeps its entries for the next start, which
// checks each against the disk: an edit whose files hold it is never told
// lost, whenever the process ended (a kill at the landing, a signal during
// the end's wait between two renames).
//
// Not locked: its owner (the writer) holds its own lock around every call.

#include <QByteArray>
#include <QHash>
#include <QJsonObject>
#include <QString>
#include <QStringList>
#include <QUuid>
#include <QVector>

#include <utility>
#include <vector>

class SaveRecord {
public:
    // An item of a save: the file it writes and the digest of the bytes it
    // writes there (empty when that cannot be known: it counts as not on
    // disk).
    struct Item {
        QUuid uuid;
        QString name; // the file name of its first file, as the user's messages name it
        QString path;
        QByteArray digest;
    };

    // One save of one project that is not on disk, or not all of it.
    struct Entry {
        QString project;
        QString folder;
        QString handedOver; // when, as the messages give it
        QString why; // why it is not on disk: a failure's cause, or the end came first
        bool items = false; // a whole save (else the project file alone)
        QVector<Item> lost; // the items whose files do not hold it
        QStringList landed; // names of the items it wrote that are on disk
        bool projectFileLost = false; // the project file does not hold its fields
        QString projectPath;
        QByteArray projectDigest; // of its fields, the modification time aside

        // Whether anything of it is not on disk.
        bool any() const { return !lost.isEmpty() || projectFileLost; }
        // The user's line.
        QString text() const;
        // The entry as the end keeps it, one string; read back by fromKept,
        // which is false for a line of another kind (an earlier run's text).
        QString kept() const;
        static bool fromKept(const QString& kept, Entry* entry);
        // Checks the entry against the files on disk now: what holds the
        // save's bytes is off it. Whether anything is still not on disk.
        bool checkDisk();
        // Whether `other` (of the same folder) holds every edit of this one
        // that is not on disk.
        bool heldBy(const Entry& other) const;
    };

    // A project file's fields but its modification time (which follows
    // every save whose files differ), and their digest.
    static QJsonObject fieldsOf(QJsonObject file);
    static QByteArray fieldsDigest(const QJsonObject& file);
    // The project file of the project folder `folder`.
    static QString projectFileIn(const QString& folder);

    // The next start: the entries the last run kept, checked against the
    // disk; the lines of what is still lost (a line of an earlier kind as
    // it is).
    static QStringList stillLost(const QStringList& kept);

    // --- What is on disk, as the writer and the digest thread last read or
    // wrote it. `stamp` tells one state of a file from another (its owner's
    // identity of the file: inode, size, times).
    bool knowsFile(const QString& path) const { return m_files.contains(path); }
    // The digest known for `path` while it is in the state `stamp`; false
    // when that state is not known.
    bool fileDigest(const QString& path, const QByteArray& stamp, QByteArray* digest) const;
    void knowFile(const QString& path, const QByteArray& stamp, const QByteArray& digest);
    void forgetFile(const QString& path) { m_files.remove(path); }
    bool knowsProjectFile(const QString& folder) const { return m_projectFiles.contains(folder); }
    // What the project file of `folder` holds: the digest of its fields
    // (fieldsDigest; empty when it holds none that can be read).
    void knowProjectFile(const QString& folder, const QByteArray& digest) { m_projectFiles.insert(folder, digest); }
    void forgetProjectFile(const QString& folder) { m_projectFiles.remove(folder); }

    // What of `save` is not on disk as far as the record knows the disk:
    // its items whose digests differ from the files' (all while not known),
    // and its project file's fields. Whether anything is.
    bool reduce(Entry& save) const;

    // --- What is lost: failures not told yet, and saves the end cut.
    struct Failure {
        quint64 id = 0;
        Entry entry;
        bool shown = false; // given to the end's message
    };
    // A failure of `entry` (reduced): kept to be told, unless a failure
    // told already holds all of it (the same edit failing again: the
    // editor's teardown, the way back's save); whether it is to be told.
    bool failed(quint64 id, const Entry& entry);
    const std::vector<Failure>& untold() const { return m_untold; }
    const Failure* untold(quint64 id) const;
    // A failure was told the user (a window showed it).
    void told(quint64 id);
    // The failures given to the end's message: told.
    void toldShown();
    // The failures the end's message takes, each once; `covered` says
    // which a save still to be written holds.
    template <typename Covered>
    QStringList takeForMessage(const Covered& covered)
    {
        QStringList lines;
        for (Failure& failure : m_untold) {
            if (!failure.shown && !covered(failure.entry)) {
                failure.shown = true;
                lines << failure.entry.text();
            }
        }
        return lines;
    }
    // A save of `folder` came to its end (`items`: a whole one; `removal`:
    // the folder's removal; `written`: its files are in place): the
    // failures not told that it covers are superseded by its outcome, and
    // once it is written, the ones told lost nothing any more.
    void landed(const QString& folder, bool items, bool removal, bool written);
    // A save the end cut before it was written.
    void cut(const Entry& entry) { m_cut.push_back(entry); }
    const std::vector<Entry>& cutByTheEnd() const { return m_cut; }

private:
    QHash<QString, std::pair<QByteArray, QByteArray>> m_files; // path: stamp, digest
    QHash<QString, QByteArray> m_projectFiles; // folder: the digest of its project file's fields
    std::vector<Failure> m_untold;
    std::vector<Entry> m_told; // failures told, until a save of their folder lands
    std::vector<Entry> m_cut;
};
