#pragma once
// The names one folder listing holds, for building partner paths: a partner
// is looked up first by its exact name and then with the letter case of its
// suffix ignored, so that "_02.mp4" is found beside "_01.MP4" on a file system
// that tells letter cases apart.

#include <QFileInfoList>
#include <QHash>
#include <QSet>
#include <QString>

class ListedNames {
public:
    explicit ListedNames(const QFileInfoList& listing)
    {
        m_exact.reserve(listing.size());
        m_folded.reserve(listing.size());
        for (const QFileInfo& info : listing) {
            const QString path = info.filePath();
            m_exact.insert(path);
            m_folded.insert(foldedKey(path), path);
        }
    }

    bool contains(const QString& path) const { return m_exact.contains(path) || m_folded.contains(foldedKey(path)); }

    // The listed path of that name; the path itself when none is listed.
    QString resolve(const QString& path) const
    {
        if (m_exact.contains(path)) {
            return path;
        }
        return m_folded.value(foldedKey(path), path);
    }

private:
    static QString foldedKey(const QString& path)
    {
        const int slash = path.lastIndexOf(QLatin1Char('/'));
        const int dot = path.lastIndexOf(QLatin1Char('.'));
        if (dot <= slash) {
            return path;
        }
        return path.left(dot + 1) + path.mid(dot + 1).toLower();
    }

    QSet<QString> m_exact;
    QHash<QString, QString> m_folded;
};
