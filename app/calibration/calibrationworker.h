#pragma once
// One camera family's rig calibration as the settings pages drive it: run it
// on the current item, throw the result away again, export it, and name the
// calibration store's folder and result file of a camera serial.
//
// The store: one folder per camera serial under "calibration" in the
// application data location. A serial names that folder, so only serials of
// letters, digits, '_' and '-' get one; any other serial (empty, ".", "..",
// with a separator) gets an empty path and nothing is created or removed.

#include <QObject>
#include <QString>
#include <functional>
#include <string>

struct RenderConfig;

class CalibrationWorker : public QObject {
    Q_OBJECT
public:
    using ProgressCallback = std::function<void(int)>;

    explicit CalibrationWorker(QObject* parent = nullptr);
    ~CalibrationWorker() override;

    // Installs the progress callback (replacing an earlier one).
    virtual void setProgress(ProgressCallback callback);
    // Calibrates the current item's camera; true when a result was produced
    // and applied. Blocks until the calibration has ended: callers run it on
    // a pool thread.
    virtual bool start() = 0;
    // Deletes the camera's calibration folder and undoes the calibration on
    // the loaded items.
    virtual bool reset() = 0;
    // Copies the result into a folder of the user's choice; the base class
    // does nothing and reports success.
    virtual bool output(QString outputPath);
    virtual QString calibrationFile(QString serial) const = 0;
    virtual QString calibrationFile() const = 0;
    // The camera's calibration folder, created when it does not exist.
    virtual QString calibrationPath(QString serial) const = 0;
    virtual QString calibrationPath() const = 0;

    // "<application data>/calibration".
    static QString calibrationRoot();
    // A serial that may name a folder: [A-Za-z0-9_-]+.
    static bool isValidSerial(const QString& serial);
    // The serial of a camera file's metadata as text: 8-bit characters up to
    // the first NUL byte.
    static QString serialText(const std::string& serial);
    // The current item's configuration; false (with a log line) when there is
    // no current item or it has no metadata.
    static bool currentConfigWithMetadata(RenderConfig& config);

protected:
    // The folder of a serial (created when missing), or empty for a serial
    // that may not name a folder.
    static QString folderOfSerial(const QString& serial);
    // The current item's serial, or empty (with "metadata is nullptr") when
    // the current item has no metadata.
    static bool currentSerial(QString& serial);

    ProgressCallback m_progress;
};
