#pragma once
// The application object and the values start-up reads for the rest of the
// run: the data folder, the bundle configuration ("config.json"), the
// hardware texts and a few run-wide flags. The VR180 switches are also
// reachable without an application object (the pipeline's tests run without).

#include "app/vemainuitype.h"

#include <QApplication>
#include <QSize>
#include <QString>
#include <QStringList>
#include <QThread>
#include <array>

class QWidget;


// The switches of the bundle configuration read by the shell.
struct BundleConfig {
    bool vr180Enable = false;
    bool vr180Reversed = false;
    std::array<int, 4> cacheMinVersion { { 0, 0, 0, 0 } }; // by eCacheType
    bool gpsRouteAllPoint = false;
    int gpsRouteDrawPoint = 0;
};

class VeApplication : public QApplication {
    Q_OBJECT
public:
    VeApplication(int& argc, char** argv);
    ~VeApplication() override;

    // The running application object, or null when there is none.
    static VeApplication* instance();

    // "../Resources/config.json" beside the executable's folder.
    static QString configFilePath();
    // Reads the bundle configuration into the members; false (with a warning
    // line) when the file is missing, unreadable or not JSON: the members
    // then keep their values.
    bool loadConfig();
    bool loadConfig(const QString& path);
    // The parsing rules, for any file; `config` keeps its values on failure.
    static bool readBundleConfig(const QString& path, BundleConfig& config);

    static bool isVR180Enable();
    static bool isVR180Reversed();
    static void setVR180Enable(bool enable);
    static void setVR180Reversed(bool reversed);

    void setStabEnhancing(bool enhancing);
    QWidget* getMainWindow() const { return m_mainWindow; }
    void setMainWindow(QWidget* window) { m_mainWindow = window; }

    // Collects the hardware texts on the global thread pool; they are handed
    // to this object on its own thread, all at once, and logged.
    void collectHardwareInfo();
    void setHardwareInfo(const QString& cpuId, const QString& diskId, const QString& motherboardId,
        const QString& cpuModel, const QString& gpuModel, const QString& uuid);

    // Values that depend on the edition.
    static QString editionDataFolder(); // appended to the documents location
    static QString editionSplashPicture(const QSize& firstScreen);
    static QStringList editionStyleSheets(); // by file name, in order
    static QString editionLanguageProject();
    static QString editionLanguageFolder();
    static bool editionOffersCrashFeedback();
    // The title of the message box shown when OpenGL 3.3 is missing.
    static QString editionOpenGLBoxTitle();

    QString m_dataPath;
    bool m_hideFov = true;
    bool m_pageSwitching = false;
    Qt::MouseButtons m_mouseButtons = Qt::NoButton;
    std::array<int, 4> m_cacheMinVersion { { 0, 0, 0, 0 } };
    bool m_gpsRouteAllPoint = false;
    int m_gpsRouteDrawPoint = 0;
    bool m_stabEnhancing = false;
    Qt::HANDLE m_mainThreadId = nullptr;
    QString m_uuid;
    QString m_cpuId;
    QString m_diskId;
    QString m_motherboardId;
    QString m_cpuModel;
    QString m_gpuModel;

private:
    QWidget* m_mainWindow = nullptr;
};
