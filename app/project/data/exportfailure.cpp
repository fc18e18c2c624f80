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
};

// Failures are rare and taken at once: the table stays small. Bounded anyway,
// so a queue that never takes its notes cannot grow it without end.
constexpr int kMaxNotes = 256;

QMutex& lock()
{
    static QMutex mutex;
    return mutex;
}

QHash<QString, Noted>& notes()
{
    static QHash<QString, Noted> table;
    return table;
}

} // namespace

void note(const QString& taskId, Cause cause, const QString& detail)
{
    QMutexLocker guard(&lock());
    QHash<QString, Noted>& table = notes();
    if (table.size() >= kMaxNotes && !table.contains(taskId)) {
        table.clear();
    }
    table.insert(taskId, Noted { cause, detail });
}

Cause take(const QString& taskId, QString* detail)
{
    QMutexLocker guard(&lock());
    const Noted noted = notes().take(taskId);
    if (detail) {
        *detail = noted.detail;
    }
    return noted.cause;
}

} // namespace exportfailure
