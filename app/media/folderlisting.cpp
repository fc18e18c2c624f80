/*
 * Takes one snapshot of a folder's files and answers name, key and stem lookups from it. The
 * constructor stamps the folder, lists it and splits each path; the hash indexes are filled by the
 * first lookup that needs them, under the mutex. Index results are positions in the entry list,
 * which does not change after construction. isCurrent() compares a fresh stamp with the stored one
 * to tell whether the snapshot can still be used.
 */
#include "app/media/folderlisting_p.h"

#include "app/media/orvaneworker.h"

#include <QDir>
#include <QFile>

#include <sys/stat.h>
#include <time.h>

namespace {
// Changes this close before a listing may hide behind an unchanged time.
constexpr qint64 kSettleNs = 2'000'000'000LL;

// Wall-clock time, because it is compared with file times. The cast comes before the
// multiplication so that the product is computed in 64 bits.
qint64 nowNs()
{
    struct timespec now;
    clock_gettime(CLOCK_REALTIME, &now);
    return qint64(now.tv_sec) * 1'000'000'000LL + now.tv_nsec;
}
} // namespace

FolderListing::FolderListing(const QString& folder)
    : m_folder(folder)
{
    qint64 changedNs = 0;
    // Stamped before listing: a change made in between then shows as a different stamp later,
    // whereas the reverse order would hide it.
    m_stamp = folderStamp(folder, &changedNs);
    // Decided once: a folder changed at 10.0 s and listed at 11.5 s stays unsettled for good,
    // while one listed at 12.5 s is settled. An unreadable folder has an empty stamp and never
    // settles.
    m_settled = !m_stamp.isEmpty() && changedNs + kSettleNs < nowNs();
    m_infos = QDir(folder).entryInfoList(QDir::Files | QDir::Hidden, QDir::Unsorted);
    m_entries.reserve(m_infos.size());
    for (const QFileInfo& info : qAsConst(m_infos)) {
        const QString path = info.filePath();
        m_entries.append(Entry { path, OrvaneWorker::baseName(path), OrvaneWorker::suffix(path) });
    }
}

QByteArray FolderListing::folderStamp(const QString& folder, qint64* changedNs)
{
    struct stat st;
    if (::stat(QFile::encodeName(folder).constData(), &st) != 0) {
        return QByteArray();
    }
    // On failure the function has already returned and the caller's value is untouched.
    if (changedNs != nullptr) {
        // Adding, removing or renaming an entry moves the modification time.
        *changedNs = qint64(st.st_mtim.tv_sec) * 1'000'000'000LL + st.st_mtim.tv_nsec;
    }
    // Device and inode tell apart another folder at the same path. The status change time also
    // moves when the modification time is set back by hand.
    return QByteArray::number(qulonglong(st.st_dev)) + ':' + QByteArray::number(qulonglong(st.st_ino)) + ':'
        + QByteArray::number(qlonglong(st.st_mtim.tv_sec)) + '.' + QByteArray::number(qlonglong(st.st_mtim.tv_nsec))
        + ':' + QByteArray::number(qlonglong(st.st_ctim.tv_sec)) + '.'
        + QByteArray::number(qlonglong(st.st_ctim.tv_nsec));
}

bool FolderListing::isCurrent(const QString& folder, const QString& pickedPath) const
{
    if (!m_settled || folder != m_folder || folderStamp(folder) != m_stamp) {
        return false;
    }
    // A file written within the clock tick of the listing leaves the stamp
    // as it was; a picked file the listing lacks shows it.
    buildNames();
    // Read without the lock: buildNames() fills the sets once under it and they are not changed
    // afterwards.
    return m_exact.contains(pickedPath);
}

// Lowers the suffix only: "/card/A.B/CLIP.MP4" gives "/card/A.B/CLIP.mp4". In "/card/A.B/CLIP" the
// last dot lies before the slash, so the path is returned unchanged.
QString FolderListing::foldedKey(const QString& path)
{
    const int slash = path.lastIndexOf(QLatin1Char('/'));
    const int dot = path.lastIndexOf(QLatin1Char('.'));
    if (dot <= slash) {
        return path;
    }
    return path.left(dot + 1) + path.mid(dot + 1).toLower();
}

void FolderListing::buildNames() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    if (m_namesBuilt) {
        return;
    }
    m_exact.reserve(m_entries.size());
    m_folded.reserve(m_entries.size());
    for (const Entry& entry : m_entries) {
        m_exact.insert(entry.path);
        // Names that differ only in suffix case share a key, and the one listed last wins.
        m_folded.insert(foldedKey(entry.path), entry.path);
    }
    m_namesBuilt = true;
}

bool FolderListing::contains(const QString& path) const
{
    buildNames();
    return m_exact.contains(path) || m_folded.contains(foldedKey(path));
}

QString FolderListing::resolve(const QString& path) const
{
    buildNames();
    if (m_exact.contains(path)) {
        return path;
    }
    // With only "/card/CLIP.MP4" listed, "/card/CLIP.mp4" resolves to the listed spelling.
    return m_folded.value(foldedKey(path), path);
}

QVector<int> FolderListing::entriesByKey(
    const QString& indexName, const std::function<QString(const Entry&)>& keyOf, const QString& key) const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    auto found = m_keyIndexes.find(indexName);
    if (found == m_keyIndexes.end()) {
        QHash<QString, QVector<int>> index;
        for (int i = 0; i < m_entries.size(); ++i) {
            // keyOf runs with the mutex held, so it must not call a lookup of this object. Later
            // calls with the same indexName ignore their keyOf, so a name must stand for one key
            // rule.
            index[keyOf(m_entries.at(i))].append(i);
        }
        found = m_keyIndexes.insert(indexName, index);
    }
    // An unknown key gives an empty vector.
    return found.value().value(key);
}

QVector<int> FolderListing::entriesContaining(const QString& stem, int pathSize, const QString& suffix) const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    const int length = stem.size();
    // One index per stem length, path length and suffix: 8, 30 and "mp4" give "8/30/mp4".
    const QString indexName = QStringLiteral("%1/%2/").arg(length).arg(pathSize) + suffix;
    auto found = m_stemIndexes.find(indexName);
    if (found == m_stemIndexes.end()) {
        // Every distinct stretch of that length of each fitting base name.
        QHash<QString, QVector<int>> index;
        for (int i = 0; i < m_entries.size(); ++i) {
            const Entry& entry = m_entries.at(i);
            if (entry.path.size() != pathSize || entry.suffix != suffix) {
                continue;
            }
            // The set keeps a position from being added twice: "ABABAB" holds "AB" three times at
            // length 2. A base name shorter than the stem yields no stretch.
            QSet<QString> stretches;
            for (int at = 0; at + length <= entry.base.size(); ++at) {
                stretches.insert(entry.base.mid(at, length));
            }
            for (const QString& stretch : qAsConst(stretches)) {
                index[stretch].append(i);
            }
        }
        found = m_stemIndexes.insert(indexName, index);
    }
    return found.value().value(stem);
}
