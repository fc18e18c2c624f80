// The process-wide loader of the studio's networks. It owns the tracking
// worker, the two learned-ISP handles and the two denoise handles, fills them
// from the scrambled model files of the model folder (ModelFolder::path(),
// "../Models" beside the executable unless set otherwise) on the back end
// chosen for the machine, and hands the ready objects over by signals.
//
// The tracking models load once, on the initializer's own thread (its slot is
// reached through a queued connection); the learned-ISP and denoise models
// load on the caller's thread (direct connections from the render worker),
// before every pass that runs them. A signal is emitted only when its models
// loaded; every failure is a log line that names the file or the step.
//
// The scrambling keeps the model files from being read as plain networks; it
// is not a protection of them.
#pragma once

#include <QString>
#include <QStringList>
#include <QThread>

#include <memory>
#include <mutex>
#include <string>

namespace velmor {
class TrackingWorker;
class DeepIspHandle;
class DeepDenoiseHandle;
} // namespace velmor

class ModelInitializer : public QThread {
    Q_OBJECT
public:
    // The single instance, created (and its thread started) on the first call.
    static ModelInitializer* instance();
    ~ModelInitializer() override;

    // Model files, relative to the model folder.
    // The tracker's three networks, then the object detector's.
    static QStringList trackingModelFiles();
    // The learned ISP's files for a back-end code (plain network or its
    // denoising variant); empty for a code without model files here.
    static QStringList ispModelFiles(int backend, bool denoiseVariant);
    // The denoise network's files for a back-end code, small or big network.
    static QStringList denoiseModelFiles(int backend, bool big);
    // The model folder's path of a relative model file name.
    static QString modelFilePath(const QString& relative);

    // Reads a model file whole and unscrambles it with the default key.
    // False (with a log line naming the file) when the file is missing,
    // unreadable, empty or larger than 512 MiB; `out` is then empty.
    static bool loadEncryptedModel(const QString& path, std::string& out);

    // The tracking worker of the first tracking request (null before it). It
    // is touched only on the initializer's thread.
    velmor::TrackingWorker* currentTrackingWorker() const { return trackingWorker; }

public slots:
    void initTrackingModel(float confidence_tresh, float high_level_confidence_threshold, int backend_type);
    void initDeepIspModel(int deviceId, int width, int height);
    void initDeepDenoiseModel(int deviceId, int width, int height);

signals:
    void trackingModelInited(velmor::TrackingWorker* tracking_worker);
    void ispModelInited(velmor::DeepIspHandle* deepisp_handle, velmor::DeepIspHandle* deepisp_handle_denoise);
    void denoiseModelInited(
        velmor::DeepDenoiseHandle* deepdenoise_handle_small, velmor::DeepDenoiseHandle* deepdenoise_handle_big);

private:
    ModelInitializer();
    // Initialises one learned-ISP handle for `code` from its files; 0 on success.
    int initIspHandle(velmor::DeepIspHandle& handle, int code, bool denoiseVariant, int width, int height);
    static void stopThread();
    // Logs the tracking files that are not installed, once for each set of
    // them (every editor's preview asks again).
    void noteMissingTrackingModels(const QStringList& absent);

    velmor::TrackingWorker* trackingWorker = nullptr;
    std::mutex m_missingTrackingMutex;
    QStringList m_missingTrackingNoted;
    std::unique_ptr<velmor::DeepIspHandle> deepIspHandle;
    std::unique_ptr<velmor::DeepIspHandle> deepIspHandleDenoise;
    std::unique_ptr<velmor::DeepDenoiseHandle> deepDenoiseHandleSmall;
    std::unique_ptr<velmor::DeepDenoiseHandle> deepDenoiseHandleBig;
};
