// Asks the web service whether a newer version exists, remembers a version the
// user chose to skip and downloads the announced package into the update
// folder. The package is kept only when its length equals the announced size
// and its SHA-256 and MD5 digests match the announced ones; it is then handed
// to the user (never started by the program).
#pragma once

#include <QObject>
#include <QString>
#include <functional>
#include <memory>

namespace velmor {

class UpdateWorkerPrivate;

class UpdateWorker : public QObject {
    Q_OBJECT
public:
    enum EM_UPDATE_ERROR_TYPE {
        EM_NO_ERROR = 0,
        EM_NETWORK_ERROR = 1, // transfer failed, stalled or refused
        EM_INVALID_PACKAGE = 2, // size or digest differs from the announcement
        EM_PATH_NOT_EXISTS = 3,
        EM_PATH_NOT_WRITABLE = 4,
        EM_NO_SPACE = 5,
    };
    Q_ENUM(EM_UPDATE_ERROR_TYPE)

    explicit UpdateWorker(QObject* parent = nullptr);
    // Stops a running download and waits for it to end.
    ~UpdateWorker() override;

    // Configuration files: a user copy (read first, the only one written) and
    // the read-only shipped file. Defaults: "config.json" in the application's
    // configuration location and next to the program's resources. Set before
    // init().
    void setConfigFiles(const QString& userFile, const QString& shippedFile);
    // Time without progress after which a check or a download gives up
    // (15,000 ms unless set).
    void setStallTimeout(int ms);

    void init();
    void checkSoftwareVersion();
    void setIgnoreVersion(int code);
    int ignoredVersion() const;

    void setTitle(const QString& title);
    QString getTitle() const;
    void setUpdatePath(const QString& folder);
    QString getUpdatePath() const;
    void setVersion(int code);
    int getVersion() const;
    void setLanguage(const QString& language);
    QString getLanguage() const;
    void setTenantId(const QString& id);
    QString checkAddress() const;

    EM_UPDATE_ERROR_TYPE checkCondition() const;
    // Starts the download on the global thread pool and returns at once.
    void download(std::function<void(int)> progress);
    void stopDownload();
    // Path of the verified package (empty when there is none). Starts nothing:
    // the caller shows the file to the user.
    QString update() const;
    // Path of the package file in the update folder.
    QString packagePath() const;

    // Whether `code` is a newer version than `current` (plain integer order).
    static bool isNewer(int current, int code);
    // HTTPS, or plain HTTP to the loopback address only.
    static bool isAllowedAddress(const QString& address);

signals:
    void showLatestDialog();
    void showUpdateDialog(bool ignored, int versionCode, const QString& text);
    // The service could not be asked or gave no usable answer; not the same
    // as "this is the latest version".
    void checkFailed(const QString& reason);
    void downloadStateChanged(bool downloading, velmor::UpdateWorker::EM_UPDATE_ERROR_TYPE error);

private:
    friend class UpdateWorkerPrivate;
    std::shared_ptr<UpdateWorkerPrivate> d;
};

} // namespace velmor
