/*
 * Keeps two process-wide tables keyed by task id, one for failure notes and one for substitute
 * file names, both guarded by a single mutex. Taking removes the entry, so a second take finds
 * nothing.
 */
#include "app/project/data/exportfailure.h"

#include <QHash>
#include <QMutex>
#include <QMutexLocker>

#include <utility>

namespace exportfailure {
namespace {

struct Noted {
    Cause cause = Unknown;
    QString detail;
    Leftover left;
};

// Failures are rare and taken at once: the table stays small. Bounded anyway,
// so a queue that never takes its notes cannot grow it without end.
constexpr int kMaxNotes = 256;

QMutex& lock()
{
    static QMutex mutex;
    return mutex;
}

// The reference is used only while lock() is held, since the table itself has no locking.
QHash<QString, Noted>& notes()
{
    static QHash<QString, Noted> table;
    return table;
}

QHash<QString, QString>& writtenNames()
{
    static QHash<QString, QString> table;
    return table;
}

template <typename T> void insertBounded(QHash<QString, T>& table, const QString& taskId, const T& value)
{
    // With 256 entries, a 257th task id empties the whole table first; noting an id already
    // present just replaces its value.
    if (table.size() >= kMaxNotes && !table.contains(taskId)) {
        table.clear();
    }
    table.insert(taskId, value);
}

} // namespace

void note(const QString& taskId, Cause cause, const QString& detail, const Leftover& left)
{
    QMutexLocker guard(&lock());
    insertBounded(notes(), taskId, Noted { cause, detail, left });
}

Cause take(const QString& taskId, QString* detail, Leftover* left)
{
    QMutexLocker guard(&lock());
    // For an absent id QHash::take returns a default Noted, so the outputs are overwritten with
    // empty values.
    const Noted noted = notes().take(taskId);
    if (detail) {
        *detail = noted.detail;
    }
    if (left) {
        *left = noted.left;
    }
    return noted.cause;
}

void noteWrittenAs(const QString& taskId, const QString& path)
{
    QMutexLocker guard(&lock());
    insertBounded(writtenNames(), taskId, path);
}

QString takeWrittenAs(const QString& taskId)
{
    QMutexLocker guard(&lock());
    return writtenNames().take(taskId);
}

} // namespace exportfailure
