#pragma once
// The process-wide registry of calibration workers, one per camera type that
// can be calibrated: 4, 7 and 8 (the 360 cameras, each its own worker
// object) and 5 (the stereo camera).

#include "ve_cv_core/orvane/orvane_type.h"

#include <QObject>
#include <memory>

class CalibrationWorker;
class CalibrationManagerPrivate;

class CalibrationManager : public QObject {
    Q_OBJECT
public:
    // Built on first use, on the GUI thread.
    static CalibrationManager* instance();

    // The worker of a camera type, or an empty pointer.
    std::shared_ptr<CalibrationWorker> worker(velmor::OrvaneType type) const;
    // Puts another worker in place for a camera type (stand-ins in tests);
    // an empty pointer removes the type's worker.
    void setWorker(velmor::OrvaneType type, std::shared_ptr<CalibrationWorker> worker);

private:
    CalibrationManager();
    ~CalibrationManager() override;

    std::shared_ptr<CalibrationManagerPrivate> d;
};
