// A camera card's folder for the media-grouping tests and benchmarks: empty
// files with the names a camera writes, in a temporary folder.
#pragma once

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMap>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

#include <fcntl.h>
#include <sys/stat.h>
#include <time.h>

namespace vetest {

class CardFolder {
public:
    CardFolder() = default;

    bool isValid() const { return m_dir.isValid(); }
    QString folder() const { return m_dir.path(); }
    QString path(const QString& name) const { return m_dir.path() + QLatin1Char('/') + name; }

    // Creates empty files; false when one cannot be created.
    bool add(const QStringList& names)
    {
        for (const QString& name : names) {
            QFile file(path(name));
            if (!file.open(QIODevice::WriteOnly)) {
                return false;
            }
        }
        return true;
    }
    bool add(const QString& name) { return add(QStringList { name }); }
    bool remove(const QString& name) { return QFile::remove(path(name)); }

    // Dates the folder back, as a card folder written long before its import.
    bool age(int seconds = 3600)
    {
        struct timespec times[2];
        clock_gettime(CLOCK_REALTIME, &times[0]);
        times[0].tv_sec -= seconds;
        times[1] = times[0];
        return ::utimensat(AT_FDCWD, QFile::encodeName(folder()).constData(), times, 0) == 0;
    }

    // Full paths of names, in the given order.
    QStringList paths(const QStringList& names) const
    {
        QStringList out;
        for (const QString& name : names) {
            out.append(path(name));
        }
        return out;
    }

    // Name, size, modification time and permissions of every entry, to show
    // that grouping changed nothing.
    QMap<QString, QString> state() const
    {
        QMap<QString, QString> out;
        const QFileInfoList entries
            = QDir(folder()).entryInfoList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
        for (const QFileInfo& info : entries) {
            out.insert(info.fileName(),
                QStringLiteral("%1 %2 %3")
                    .arg(info.size())
                    .arg(info.lastModified().toMSecsSinceEpoch())
                    .arg(int(info.permissions())));
        }
        return out;
    }

private:
    QTemporaryDir m_dir;
};

} // namespace vetest
