#pragma once
// Calibration worker of the stereo camera (type 5). start() runs the
// calibration tool "Test.CalibSfm" (installed beside the studio's executable)
// on the current item's first media file:
//
//   Test.CalibSfm -work_img MEDIA -output_txt FOLDER/refined_SERIAL.txt
//                 -stats_txt FOLDER/refined_status_SERIAL.txt
//
// The program is addressed by its absolute path and given each path as one
// argument (no shell). The run failed when the tool is missing, does not
// start, crashes, exits with a non-zero status, outlives the time limit,
// prints one of its failure texts, or leaves no readable rig text file. The
// run belongs to the session of the work that started it
// (base/worksession.h): once that session or its owner is gone the tool is
// stopped, and the rig file name lands in that session only.

#include "app/calibration/calibrationworker.h"

#include <QStringList>
#include <memory>

class OrvaneZelkoCalibrationWorkerPrivate;

class OrvaneZelkoCalibrationWorker : public CalibrationWorker {
    Q_OBJECT
public:
    explicit OrvaneZelkoCalibrationWorker(QObject* parent = nullptr);
    ~OrvaneZelkoCalibrationWorker() override;

    bool start() override;
    // Deletes the folder and clears the current item's rig file name only.
    bool reset() override;
    QString calibrationFile(QString serial) const override;
    QString calibrationFile() const override;
    QString calibrationPath(QString serial) const override;
    QString calibrationPath() const override;

    // The tool's program file: "Test.CalibSfm" in the application's folder
    // unless another one was set.
    QString toolPath() const;
    void setToolPath(const QString& path);
    // Longest run of the tool (default 15 minutes); it is killed after it.
    void setTimeLimit(int milliseconds);
    int timeLimit() const;

    // Texts in the tool's standard output that mean the run failed.
    static const QStringList& failureTexts();
    static QString toolName();

private:
    friend class OrvaneZelkoCalibrationWorkerPrivate;
    QString calibrationStatusFile(int index) const;
    QString calibrationStatusFile() const;

    std::shared_ptr<OrvaneZelkoCalibrationWorkerPrivate> d;
};
