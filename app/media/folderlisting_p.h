#pragma once
// One listing of a card folder, kept by a worker while the folder stays as
// it was, so that grouping a whole card one pick after another lists the
// folder once instead of once per pick. Besides the listing it answers the
// lookups the workers make per pick from indexes built on first use:
// files by a key of their own (a recording's sequence name), files whose base
// name contains a stem, and partner names with the letter case of their
// suffix ignored.

#include <QFileInfoList>
#include <QHash>
#include <QSet>
#include <QString>
#include <QVector>

#include <functional>
#include <memory>
#include <mutex>

class FolderListing {
public:
    struct Entry {
        QString path;
        QString base;
        QString suffix;
    };

    // Lists the folder now; the stamp is the folder's identity and change time.
    explicit FolderListing(const QString& folder);

    const QString& folder() const { return m_folder; }
    const QFileInfoList& infos() const { return m_infos; }
    const QVector<Entry>& entries() const { return m_entries; }
    // Whether the folder is still the one listed, unchanged, and holds the
    // picked file. A folder changed shortly before it was listed is never
    // current: a change within the file system's time resolution (up to two
    // seconds on the FAT cards of cameras) would leave its time as it was.
    bool isCurrent(const QString& folder, const QString& pickedPath) const;

    // Exact name first, then with the suffix's letter case ignored.
    bool contains(const QString& path) const;
    // The listed path of that name; the path itself when none is listed.
    QString resolve(const QString& path) const;
    // Positions, in listing order, of the entries whose key is `key`; the
    // index of `indexName` is built once with `keyOf`.
    QVector<int> entriesByKey(
        const QString& indexName, const std::function<QString(const Entry&)>& keyOf, const QString& key) const;
    // Positions, in listing order, of the entries of that path length and
    // suffix whose base name contains the stem.
    QVector<int> entriesContaining(const QString& stem, int pathSize, const QString& suffix) const;

    // Stamp of a folder: device, inode and change times; empty when it
    // cannot be read. `changedNs` receives its modification time.
    static QByteArray folderStamp(const QString& folder, qint64* changedNs = nullptr);

private:
    static QString foldedKey(const QString& path);
    void buildNames() const;

    QString m_folder;
    QByteArray m_stamp;
    bool m_settled = false;
    QFileInfoList m_infos;
    QVector<Entry> m_entries;

    mutable std::mutex m_mutex;
    mutable bool m_namesBuilt = false;
    mutable QSet<QString> m_exact;
    mutable QHash<QString, QString> m_folded;
    mutable QHash<QString, QHash<QString, QVector<int>>> m_keyIndexes;
    mutable QHash<QString, QHash<QString, QVector<int>>> m_stemIndexes;
};
