/*
 * Reports the free bytes for a folder, from an installed probe if there is one and otherwise from
 * the system query.
 */
#include "app/calibration/calibrationspace.h"

#include "base/winsysteminfo.h"

#include <QMutex>
#include <QMutexLocker>

namespace calibration {

namespace {

QMutex& probeMutex()
{
    static QMutex mutex;
    return mutex;
}

FreeSpaceProbe& currentProbe()
{
    static FreeSpaceProbe probe;
    return probe;
}

} // namespace

void setFreeSpaceProbe(FreeSpaceProbe probe)
{
    QMutexLocker lock(&probeMutex());
    currentProbe() = std::move(probe);
}

qint64 freeSpace(const QString& folder)
{
    // Copied under the lock but called after its release, so a slow probe does not block
    // setFreeSpaceProbe.
    FreeSpaceProbe probe;
    {
        QMutexLocker lock(&probeMutex());
        probe = currentProbe();
    }
    return probe ? probe(folder) : velmor::WinSystemInfo::getFreeSpace(folder.toStdString());
}

} // namespace calibration
