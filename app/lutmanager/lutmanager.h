#pragma once
// Keeps the downloadable LUTs of the user in step with the LUT service.
//
// One check (request()) asks the service for its catalogue, compares every
// entry with the catalogue saved by the previous check and with the files in
// <application data>/Luts/Cloud/, downloads what is new or changed, checks
// its size and MD5, unwraps the per-file AES key with the deployment's RSA
// key, decrypts (AES-128-GCM) and stores the LUT, saves the catalogue as
// "info.json" there and emits s_lutCheckComplete(). The stored files are
// data only: they are read by the LUT readers, never executed.
//
// The endpoint and the key file come from "config.json" in the resources
// folder beside the executable ("<executable folder>/../Resources/"):
//   { "luts": { "url": "https://.../app/res/v1/list", "key_file": "lutkey.pem" } }
// A relative "key_file" is taken from the folder of "config.json"; without a
// readable key, encrypted entries are skipped with a log line.
#include <QByteArray>
#include <QMap>
#include <QObject>
#include <QString>
#include <memory>

class LutManagerPrivate;

class LutManager : public QObject {
    Q_OBJECT

public:
    struct LutInfo {
        QString title; // file name on disk, extension included
        QString fileMd5; // MD5 of the download, lower-case hexadecimal
        int fileSize = 0; // byte size of the download
        QString fileUrl; // where to fetch it (same scheme, host and port as the endpoint)
        QString fileAesId; // Base64 of the RSA-OAEP-wrapped AES-128 key; empty: stored as is
    };
    struct ReqLutListRet {
        int code = 0;
        QString msg;
        QMap<QString, LutInfo> lutList; // by title
    };

    // Largest download accepted, whatever the catalogue announces.
    static constexpr qint64 kMaxDownloadBytes = 64LL * 1024 * 1024;
    // Largest catalogue reply accepted.
    static constexpr qint64 kMaxCatalogueBytes = 8LL * 1024 * 1024;

    // The application uses instance(); separate objects are for tests.
    explicit LutManager(QObject* parent = nullptr);
    ~LutManager() override;

    // The one instance of the process, made on first use (any thread).
    static LutManager* instance();
    // Runs instance()->request() as a task of Qt's global thread pool.
    static void startCheck();

    // One complete check; blocks the calling thread (run it off the GUI
    // thread). True when the catalogue came with HTTP status 200. Emits
    // s_lutCheckComplete() once at its end, whatever the outcome. A second
    // call while one runs waits for the first to end. When the program
    // quits (velmor::NetworkQuit) every transfer of the check is cancelled
    // at once: what was not downloaded is tried again by the next check.
    bool request();

    // Where "config.json" is read from (default: beside the executable as
    // described above).
    void setConfigFile(const QString& path);
    QString configFile() const;
    // Endpoint in use (the built-in default until a configuration names one).
    QString endpoint() const;
    // Longest pause between two pieces of a transfer before it is given up
    // (catalogue: at most 3,000 ms), and the longest a download may take.
    void setTransferTimeouts(int stallMs, int totalMs);

    // The local catalogue file and the place of an entry's file.
    static QString getLocalJsonFile();
    static QString getLocalLutFile(const LutInfo& info);
    // Whether a title may become a file name: a plain name (no separator, not
    // hidden, no control characters) ending in .cube, .look or .bin.
    static bool isAcceptableTitle(const QString& title);

    // Parses a catalogue reply into `out`, adding and replacing entries by
    // title. Wrong types read as 0 or empty. Always true.
    static bool analysisJson(const QByteArray& json, ReqLutListRet& out);

    int lastStatusCode() const;

signals:
    void s_lutCheckComplete();

private:
    friend class LutManagerPrivate;
    bool loadLocalJson();
    bool saveLocalJson(const QStringList& failedTitles);
    bool checkLocal(const LutInfo& info) const;
    bool download(const LutInfo& info);
    bool decode(const LutInfo& info, const QByteArray& data, QByteArray& plain);
    // Creates the folders that lead to filePath.
    static bool makeSureDir(const QString& filePath);
    // Writes a temporary file beside `path` and renames it over `path` once
    // it is complete; logged under `step` when anything fails.
    static bool storeFile(const char* step, const QString& path, const QByteArray& bytes);

    std::shared_ptr<LutManagerPrivate> d;
    int statusCode = 0;
    QByteArray replyData;
    ReqLutListRet serverList;
    ReqLutListRet localList;
};
