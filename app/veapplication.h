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
#include <functional>
#include <memory>

class QMouseEvent;
class QRect;
class QWidget;
class VeApplicationPrivate;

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
    // What notify needs of the editor window: the screen rectangle of its
    // floating panorama window (presses inside it are not copied) and the
    // receiver of the mouse copies. Set together with the window.
    void setMainWindowMouseHooks(std::function<QRect()> fovPanoPos, std::function<void(QMouseEvent*)> onMouseEvent);

    // Copies mouse presses, releases and moves to the editor window (in its
    // coordinates) while one exists, then delivers the event normally.
    bool notify(QObject* receiver, QEvent* event) override;
    // Whether the GUI thread delivers the current event from inside the
    // handler of another one (a processEvents() or a nested loop below it):
    // the code of that handler is still on the stack.
    bool handlerBelow() const;

    // True when an OpenGL 3.3 context (core, else compatibility profile) can
    // be made current on an offscreen surface.
    static bool checkOpenGL();

    // The studio's start-up road, built with the program (ve_app_startup):
    // createServices() makes the logger and the application-wide singletons
    // and runs right after construction; init() is the start-up sequence
    // (false: no OpenGL 3.3, the program ends); onMainUiChange() switches
    // between the start page, the editor and quitting.
    void createServices();
    bool init();
    void bindConnect();
    void onMainUiChange(EM_MAINUI_TYPE type);
    QWidget* getProjectWidget() const;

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
    // The switches asked for, in order, each once no dialog's loop runs
    // below it; the wait for that (true: go on all the same); the switch.
    void runMainUiChanges();
    bool waitForLoops(EM_MAINUI_TYPE type);
    void switchMainUi(EM_MAINUI_TYPE type);

    friend class VeApplicationPrivate;
    std::shared_ptr<VeApplicationPrivate> d;
    QWidget* m_mainWindow = nullptr;
};
