#pragma once
// Calibration worker of the 360 cameras (types 4, 7 and 8). It computes
// nothing itself: start() sends a calibration request for the current frame
// to the render worker through DataManager, waits for that request's own
// outcome (a calibration ticket, never another run's) and spreads an
// accepted rig to the other items of the same camera. The run belongs to the
// session of the work that started it (base/worksession.h): it stops
// waiting once that session or its owner is gone, and what it writes into
// the store lands in that session only.
//
// Store files: FOLDER/SERIAL_refined.xml (the result the import applies) and
// FOLDER/cache/refined.txt (what output() exports), both written by the
// render worker.

#include "app/calibration/calibrationworker.h"

#include <memory>

class OrvaneCalibrationWorkerPrivate;

class OrvaneCalibrationWorker : public CalibrationWorker {
    Q_OBJECT
public:
    explicit OrvaneCalibrationWorker(QObject* parent = nullptr);
    ~OrvaneCalibrationWorker() override;

    // Runs on a pool thread; the worker's own thread keeps processing events.
    // False at once when the request cannot be made (no current item, no
    // metadata, playback running) or is let go of unanswered, within a poll
    // step when the run is no longer wanted, and after the time limit when no
    // outcome arrives.
    bool start() override;
    bool reset() override;
    // Copies FOLDER/cache/refined.txt into outputPath as "refined.txt",
    // replacing an older one only once the copy is complete.
    bool output(QString outputPath) override;
    QString calibrationFile(QString serial) const override;
    QString calibrationFile() const override;
    QString calibrationPath(QString serial) const override;
    QString calibrationPath() const override;

    // Longest wait of start() for the outcome (default 15 minutes).
    void setTimeLimit(int milliseconds);
    int timeLimit() const;

private:
    friend class OrvaneCalibrationWorkerPrivate;
    QString cachePath() const;
    QString calibrationCacheFile() const;

    std::shared_ptr<OrvaneCalibrationWorkerPrivate> d;
};
