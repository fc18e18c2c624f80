/*
 * Holds the calibration workers in a map keyed by camera type, which the constructor fills and
 * worker() reads. setWorker() can change the map at run time and no lock guards it, so callers
 * must not let such a change overlap with other calls.
 */
#include "app/calibration/calibrationmanager.h"

#include "app/calibration/orvanecalibrationworker.h"
#include "app/calibration/orvanezelkocalibrationworker.h"

#include <QMap>

class CalibrationManagerPrivate {
public:
    explicit CalibrationManagerPrivate(CalibrationManager* owner)
        : q(owner)
    {
    }

    CalibrationManager* q;
    QMap<velmor::OrvaneType, std::shared_ptr<CalibrationWorker>> workers;
};

CalibrationManager* CalibrationManager::instance()
{
    static CalibrationManager manager;
    return &manager;
}

CalibrationManager::CalibrationManager()
    : d(std::make_shared<CalibrationManagerPrivate>(this))
{
    // Each type gets an object of its own, so state kept in one worker does not reach another
    // type.
    d->workers.insert(velmor::ORVANE_TYPE_TARVO, std::make_shared<OrvaneCalibrationWorker>());
    d->workers.insert(velmor::ORVANE_TYPE_TARVO_MAX, std::make_shared<OrvaneCalibrationWorker>());
    d->workers.insert(velmor::ORVANE_TYPE_DREMI, std::make_shared<OrvaneCalibrationWorker>());
    d->workers.insert(velmor::ORVANE_TYPE_ZELKO, std::make_shared<OrvaneZelkoCalibrationWorker>());
}

CalibrationManager::~CalibrationManager() = default;

std::shared_ptr<CalibrationWorker> CalibrationManager::worker(velmor::OrvaneType type) const
{
    // An unknown type yields an empty pointer. The returned copy keeps its worker alive even if
    // setWorker replaces the entry meanwhile.
    return d->workers.value(type);
}

void CalibrationManager::setWorker(velmor::OrvaneType type, std::shared_ptr<CalibrationWorker> worker)
{
    if (worker) {
        d->workers.insert(type, std::move(worker));
    } else {
        d->workers.remove(type);
    }
}
